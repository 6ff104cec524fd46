'use strict';
// The service key on first run and after each save: the welcome says what
// the key is and where to get one, and a key just saved is checked by the
// next refresh: "Key saved, checking…", then whether it works, or why not
// in plain words with what to do. With no column yet, the check waits for
// the first column's refresh. The words show in the settings dialog and in
// the welcome, and in a toast once neither is on show.
// Needs the deck, the settings (to open them) and the page's helpers;
// gives { wire, saved }.
(window.QuorvelParts = window.QuorvelParts || {}).keyCheck = function ({ deck, openSettings, t, toast }) {

  // What a refresh's outcome says about the key: works, or refused with
  // what to do. Any other outcome leaves the key unchecked, and the check
  // goes on with the next refresh.
  const VERDICTS = {
    ok: 'keycheck.works',
    vazio: 'keycheck.works',
    chave_recusada: 'keycheck.refused',
    chave_invalida: 'keycheck.invalid',
    sem_chave: 'keycheck.missing',
  };

  // The check under way: the column whose refresh answers it (null: the
  // first column to answer); whether that column's refresh under way
  // started before the key was saved, so that its answer does not count;
  // and whether only an answer about the key is waited for (the check
  // already said it could not tell yet).
  let check = null;

  function site() { return t('service.site'); }
  const siteName = () => new URL(site()).host;

  function say(text, opts) {
    const line = document.getElementById('key-check');
    const welcome = document.getElementById('welcome-key-check');
    for (const n of [line, welcome]) {
      n.textContent = text;
      n.hidden = !text;
      n.classList.toggle('warn', !!(opts && opts.warn));
    }
    const seen = !document.getElementById('settings').hidden || !document.getElementById('welcome').hidden;
    if (text && opts && opts.toast && !seen) {
      toast(text, { error: !!opts.warn,
                    action: opts.warn ? { label: t('action.settings'), run: () => openSettings(true) } : null });
    }
  }

  // A key was saved (hasKey) or cleared: the deck knows, and the columns
  // that failed run again; one of them, or the first column, checks it.
  function saved(hasKey) {
    deck.setHasKey(hasKey);
    if (!hasKey) {
      check = null;
      say(t('settings.keyCleared'));
      return;
    }
    const cols = deck.columns;
    if (!cols.length) {
      check = { col: null, stale: false, quiet: false };
      say(t('keycheck.later'));
      return;
    }
    const idle = cols.find((c) => !c.pending);
    check = { col: idle || cols[0], stale: !idle, quiet: false };
    say(t('keycheck.checking'));
    if (idle) deck.refresh(idle, true);
    deck.retryFailed();
  }

  function verdict(col, reason) {
    const key = reason === null ? VERDICTS[col.estado] : undefined;
    if (key) {
      check = null;
      const works = key === 'keycheck.works';
      say(t(key, { site: siteName() }), { toast: true, warn: !works });
      return;
    }
    // Not an answer about the key: the next refresh of any column that
    // gives one checks it.
    check = { col: null, stale: false, quiet: true };
    say(t('keycheck.notYet', { reason: reason || t('estado.' + col.estado) }), { toast: true });
  }

  function onEstado(col) {
    if (!check) return;
    if (check.col === null) {
      if (check.quiet && !VERDICTS[col.estado]) return;
      check.col = col;
    }
    if (col !== check.col) return;
    if (check.stale) {
      check.stale = false;
      deck.refresh(col, true);
      return;
    }
    verdict(col, null);
  }

  // A refresh that could not start or never answered.
  function onChange() {
    const col = check && check.col;
    if (!col || check.stale || col.pending || !col.refreshFailed) return;
    if (!deck.columns.includes(col)) { check.col = null; return; }
    verdict(col, col.status);
  }

  return {
    saved,
    wire() {
      const a = document.getElementById('welcome-site');
      a.href = site();
      a.textContent = siteName();
      deck.onEstado(onEstado);
      deck.onChange(onChange);
    },
  };
};
