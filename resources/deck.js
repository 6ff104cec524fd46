'use strict';
// The deck's state and its saving: its columns, adding, removing and
// ordering them, their refreshes, the deck's notices, and the two calls the
// native side makes into the page. This file is the one owner of that
// state: everything else reads it and changes it through what it gives.
//
// A column's id never changes once it is saved, and the page never writes a
// column's cached cards: the refresh writes them. The order of the columns,
// their widths and intervals, and when each last refreshed with success live
// in the deck's layout (obter_layout_deck / salvar_layout_deck):
//   { "colunas": [ { "id": "...", "largura": "m", "intervalo": 5,
//                    "ultimo_sucesso": <ms since 1970> }, ... ],
//     "removendo": [ ids of columns removed whose rows are still to go ],
//     "silenciados": { "palavras": [ muted words ], "contas": [ muted accounts ] } }
// Members the page does not know, of the layout or of an entry, are kept as
// they were read whenever the page saves it again.
//
// Needs the page's helpers, the cards, the columns, the mutes, the deck's
// element (root), and openSettings(focusKey), which shows the settings
// dialog.
(window.QuorvelParts = window.QuorvelParts || {}).deck = function ({
  ACTIONS, call, cardReady, Column, COLUMN_REM, el, ESTADOS, INTERVALS, isObject, mutes, openSettings, root, t,
  textOf, toast, WIDTHS,
}) {
  const STAGGER_MS = 400;
  const UNDO_KEEP = 20;

  // The deck's state. Only the functions below assign it.
  let columns = [];
  let layoutBase = {};      // the layout as last read or saved
  let hasKey = false;
  const deckEl = root;
  // Set when the stored layout could not be read at start: until a read
  // succeeds, the page does not write over it. A layout whose text is not
  // readable at all is written over, as the start said.
  let layoutUnread = false;
  // Set when the saved columns could not be listed at start.
  let rowsUnread = false;
  const removing = new Map();   // id -> timer of its deletion (0: under way or failed)
  const removed = [];           // removals Ctrl+Z can undo, the last one last
  const retryQueued = new Set();
  const timing = { undoMs: 15000, keyringRetryMs: 15000 };

  function freshId() {
    const r = new Uint8Array(6);
    crypto.getRandomValues(r);
    let id;
    do {
      id = 'q' + Date.now().toString(36) + Array.from(r, (b) => b.toString(16).padStart(2, '0')).join('');
      r[0] = (r[0] + 1) & 255;
    } while (findColumn(id) || removing.has(id));
    return id;
  }

  // Width and interval that decks of earlier versions kept at the end of the
  // column id ("<unique part>.<width letter><minutes>"); read once, when no
  // layout names the column. The id itself stays as it is.
  function settingsFromId(id) {
    const m = /\.([nmw])(\d{1,2})$/.exec(id);
    return m ? { width: m[1], every: Number(m[2]) } : { width: 'm', every: 5 };
  }

  function idText(v) {
    if (typeof v === 'string') return v;
    if (typeof v === 'number' && Number.isFinite(v)) return String(v);
    return null;
  }

  function findColumn(id) {
    const key = idText(id);
    if (key === null) return null;
    return columns.find((c) => c.id === key) || null;
  }

  // The saved rows in the layout's order: rows it names first, in its order
  // (a repeated or unknown name is skipped), then rows it does not name, in
  // row order; rows whose ids are in `going` are left out. Each with its
  // settings: the layout's where usable, else what an earlier version kept
  // in the id, else the defaults.
  function arrange(rows, layout, going) {
    const byId = new Map();
    for (const row of Array.isArray(rows) ? rows : []) {
      if (!isObject(row)) continue;
      const id = idText(row.id);
      if (id !== null && !byId.has(id) && !going.has(id)) byId.set(id, row);
    }
    const out = [];
    const place = (id, entry) => {
      const s = settingsFromId(id);
      const e = isObject(entry) ? entry : {};
      out.push({
        id,
        row: byId.get(id),
        width: Object.hasOwn(WIDTHS, e.largura) ? e.largura : s.width,
        every: INTERVALS.includes(e.intervalo) ? e.intervalo : s.every,
        lastGood: Number.isFinite(e.ultimo_sucesso) && e.ultimo_sucesso > 0 ? e.ultimo_sucesso : 0,
      });
      byId.delete(id);
    };
    const entries = isObject(layout) && Array.isArray(layout.colunas) ? layout.colunas : [];
    for (const entry of entries) {
      const id = isObject(entry) ? idText(entry.id) : null;
      if (id !== null && byId.has(id)) place(id, entry);
    }
    for (const id of Array.from(byId.keys())) place(id, null);
    return out;
  }

  // The layout for the deck as it stands, on top of the one read or saved
  // last, so that members the page does not know stay.
  function layoutNow() {
    const base = isObject(layoutBase) ? layoutBase : {};
    const known = new Map();
    for (const e of Array.isArray(base.colunas) ? base.colunas : []) {
      const id = isObject(e) ? idText(e.id) : null;
      if (id !== null && !known.has(id)) known.set(id, e);
    }
    const layout = Object.assign({}, base);
    layout.colunas = columns.map((c) => {
      const e = Object.assign({}, known.get(c.id), { id: c.id, largura: c.width, intervalo: c.every });
      known.delete(c.id);
      if (c.lastGood) e.ultimo_sucesso = c.lastGood;
      return e;
    });
    // The saved columns could not be listed at start: those the deck lacks
    // keep their place and settings for the next start.
    if (rowsUnread) layout.colunas.push(...known.values());
    if (removing.size) layout.removendo = Array.from(removing.keys());
    else delete layout.removendo;
    layout.silenciados = mutes.toLayout();
    return layout;
  }

  // Writes the layout; calls made while a write is under way are folded
  // into one more write after it. Resolves to whether the write that holds
  // the deck as it stood at the call succeeded; `what` says, should it fail,
  // what could not be done.
  let layoutSaving = null;
  let layoutAgain = false;
  let layoutWhat = null;
  function saveLayout(what) {
    if (what) layoutWhat = what;
    if (layoutSaving) { layoutAgain = true; return layoutSaving; }
    layoutSaving = (async () => {
      let ok;
      do {
        layoutAgain = false;
        if (layoutUnread && !(await readLayoutAgain())) {
          // Written over, the stored order, widths and mutes would be lost.
          if (layoutWhat) toast(layoutWhat, { error: true, details: t('fail.readLayout') });
          layoutWhat = null;
          ok = false;
          break;
        }
        const layout = layoutNow();
        const say = layoutWhat || t('fail.layout');
        layoutWhat = null;
        try {
          await call(say, 'salvar_layout_deck', layout);
          layoutBase = layout;
          ok = true;
        } catch (e) {
          ok = false;   // said in a toast; the next change writes it again
        }
      } while (layoutAgain);
      layoutSaving = null;
      return ok;
    })();
    return layoutSaving;
  }

  async function readLayoutAgain() {
    let stored;
    try {
      stored = await window.Api.obter_layout_deck();
    } catch (e) {
      if (!/not readable/.test(e && e.message)) return false;
      stored = null;
    }
    layoutUnread = false;
    if (!isObject(stored)) return true;
    // What the start would have drawn: the stored order, widths and
    // intervals, and the stored mutes beside any added since.
    layoutBase = stored;
    const arranged = arrange(columns.map((c) => ({ id: c.id })), stored, new Map());
    const byId = new Map(columns.map((c) => [c.id, c]));
    const entries = new Set((Array.isArray(stored.colunas) ? stored.colunas : []).map((e) => (isObject(e) ? idText(e.id) : null)));
    columns = arranged.map(({ id, width, every, lastGood }) => {
      const col = byId.get(id);
      if (entries.has(id)) col.configure({ width, every, lastGood });
      deckEl.appendChild(col.el);
      return col;
    });
    const s = isObject(stored.silenciados) ? stored.silenciados : {};
    changed();
    mutes.change((Array.isArray(s.palavras) ? s.palavras : []).concat(mutes.words),
                 (Array.isArray(s.contas) ? s.contas : []).concat(mutes.accounts));
    return true;
  }

  // "@name" or a bare name is a profile; anything else (a blank, "#", an
  // operator) is a search.
  function classify(value) {
    const v = value.trim();
    if (!v) return null;
    return /^@?[A-Za-z0-9_]{1,50}$/.test(v) ? 'profile' : 'search';
  }

  function place(col, index) {
    const next = columns[index + 1];
    deckEl.insertBefore(col.el, next ? next.el : null);
  }

  // A refresh the user asked for goes through the button's operation; the
  // page's own (first load, timers) through the fetch of its kind.
  async function refresh(col, byUser) {
    if (!columns.includes(col)) return;
    col.beginLoading();
    const what = { say: t('fail.refresh', { title: col.titulo }), retry: () => refresh(col, true) };
    try {
      if (byUser) await call(what, 'forcar_atualizacao_botao', col.titulo, col.id, col.search);
      else await call(what, col.search ? 'buscar_na_rede' : 'buscar_feed_perfil', col.titulo, col.id, '');
    } catch (e) {
      col.refreshNotStarted();
    }
  }

  // Every column, or those of `cols`, one after the other.
  function refreshAll(byUser, cols) {
    (cols || columns).forEach((c, i) => setTimeout(() => refresh(c, byUser === true), i * STAGGER_MS));
  }

  // Runs again every column whose last refresh failed (a new key may be
  // what they lacked), one after another; a column already waiting for its
  // turn is not queued twice.
  function retryFailed(cols) {
    (cols || columns).filter((c) => c.failed() && !c.pending && !retryQueued.has(c))
      .forEach((c, i) => {
        retryQueued.add(c);
        setTimeout(() => { retryQueued.delete(c); refresh(c, true); }, i * STAGGER_MS);
      });
  }

  // A locked keyring is opened outside the deck (the desktop's prompt, a
  // login). While columns wait on it, the deck reads the key again each
  // time the window comes back to the front and every so often (a read of a
  // locked keyring is one quick call and shows no prompt); once it gives
  // the key, the columns that waited refresh.
  let keyringTimer = 0;
  let keyringAsking = false;
  const lockedOut = () => columns.filter((c) => c.estado === 'chave_bloqueada');
  async function askKeyringAgain() {
    if (keyringAsking || !lockedOut().some((c) => !c.pending && !retryQueued.has(c))) return;
    keyringAsking = true;
    let key = null;
    try { key = await window.Api.obter_api_key(); } catch (e) { /* read again next time */ }
    keyringAsking = false;
    if (typeof key !== 'string' || key.trim() === '') return;
    hasKey = true;
    retryFailed(lockedOut());
  }
  function watchKeyring() {
    if (keyringTimer || !lockedOut().length) return;
    keyringTimer = setTimeout(() => { keyringTimer = 0; askKeyringAgain(); watchKeyring(); }, timing.keyringRetryMs);
  }

  // What a status line's or a notice's button does.
  function runAction(action, cols) {
    if (action === 'settings') openSettings(true);
    else if (action === 'retry') retryFailed(cols);
  }

  // The deck's notices: a reason that is the deck's (offline, the key) and
  // that several columns share is said once, above the deck, instead of in
  // each of them.
  let covered = new Set();
  const noticeCovers = (estado) => covered.has(estado);
  function updateNotices() {
    const by = new Map();
    for (const c of columns) {
      if (!c.estado || !ESTADOS[c.estado].deck) continue;
      if (!by.has(c.estado)) by.set(c.estado, []);
      by.get(c.estado).push(c);
    }
    const next = new Set(Array.from(by.keys()).filter((k) => by.get(k).length > 1));
    const box = document.getElementById('deck-notices');
    const shown = new Map(Array.from(box.children, (n) => [n.dataset.estado, n]));
    for (const [estado, node] of shown) if (!next.has(estado)) node.remove();
    for (const estado of next) {
      if (shown.has(estado)) continue;
      const said = ESTADOS[estado];
      const n = el('div', 'deck-notice');
      n.dataset.estado = estado;
      n.appendChild(el('span', 'deck-notice-text', t('estado.' + estado + '.deck')));
      const b = el('button', 'btn btn-small', t(ACTIONS[said.action]));
      b.type = 'button';
      b.addEventListener('click', () => runAction(said.action, columns.filter((c) => c.estado === estado)));
      n.appendChild(b);
      box.appendChild(n);
    }
    box.hidden = next.size === 0;
    covered = next;
    columns.forEach((c) => c.updateHealth());
  }

  // What makes two columns the same: a profile whatever its "@" and case,
  // a search whatever its case.
  function sameKey(titulo, search) {
    const v = titulo.trim().toLowerCase();
    return search ? 's:' + v : 'p:' + v.replace(/^@/, '');
  }

  function find(titulo, search) {
    const key = sameKey(titulo, search);
    return columns.find((c) => sameKey(c.titulo, c.search) === key) || null;
  }

  // Who follows the deck: each listener is called once a frame at most,
  // after the columns, their order or what they show of their state
  // changed.
  const listeners = [];
  let changeFrame = 0;
  function changed() {
    if (changeFrame || !listeners.length) return;
    changeFrame = requestAnimationFrame(() => {
      changeFrame = 0;
      for (const fn of listeners) fn();
    });
  }

  // What each column asks of the deck (see Column).
  const host = {
    changed,
    refresh,
    runAction,
    setWidth,
    setInterval: setEvery,
    move,
    remove,
    noticeCovers,
    estadoChanged() { updateNotices(); watchKeyring(); },
    hasKey: () => hasKey,
    firstPageShown() { saveLayout(); },   // the saved copy's age
  };

  // opts (all optional): search (else told from the value), width, every,
  // quiet (many columns at once: no toast, no scrolling, and no refresh,
  // which the caller staggers). Gives the new column, or null.
  async function add(value, opts) {
    opts = opts || {};
    const titulo = value.trim();
    const kind = classify(titulo);
    if (!kind) return null;
    const search = opts.search !== undefined ? !!opts.search : kind === 'search';
    const same = find(titulo, search);
    if (same) {
      if (opts.quiet) return null;
      toast(t('deck.already', { title: titulo }));
      same.el.scrollIntoView({ inline: 'nearest', block: 'nearest' });
      same.refreshBtn.focus();
      return null;
    }
    const col = new Column(host, { id: freshId(), titulo, search, width: opts.width || 'm',
                                   every: opts.every !== undefined ? opts.every : 5,
                                   cacheState: t('status.notRefreshed') });
    columns.push(col);
    deckEl.appendChild(col.el);
    updateWelcome();
    if (!opts.quiet) col.el.scrollIntoView({ inline: 'nearest', block: 'nearest' });
    try {
      await call(t('fail.saveColumn', { title: titulo }), 'salvar_coluna_banco', col.id, titulo, search);
      col.setSaved(true);
      saveLayout();
    } catch (e) {
      col.setSaved(false);
    }
    if (!opts.quiet) refresh(col);
    return col;
  }

  // Removing takes two steps, so that Undo brings the column back as it was,
  // saved copy included: the layout first notes the column as going
  // ("removendo"), and its row is deleted once the toast's time to undo has
  // passed. A row still noted as going at the next start is deleted then.
  // Undone later than that (Ctrl+Z keeps the last removals), the column is
  // saved again and refreshed to make a new saved copy.
  const deleting = new Map();   // id -> the deletion of its row, while under way
  async function finishRemoval(id, titulo) {
    removing.set(id, 0);
    const done = call(t('fail.removeColumn', { title: titulo }), 'remover_coluna_banco', id).then(() => true, () => false);
    deleting.set(id, done);
    const ok = await done;
    deleting.delete(id);
    if (!ok) return;   // still noted as going: the next start tries again
    removing.delete(id);
    saveLayout();
  }

  async function remove(col) {
    const index = columns.indexOf(col);
    if (index < 0) return;
    const hadFocus = col.el.contains(document.activeElement);
    columns.splice(index, 1);
    col.el.remove();
    col.stop();
    removing.set(col.id, 0);
    updateNotices();
    updateWelcome();
    if (hadFocus) {
      const near = columns[Math.min(index, columns.length - 1)];
      if (near) near.refreshBtn.focus();
      else document.getElementById('add-input').focus();
    }
    if (!(await saveLayout(t('fail.removeColumn', { title: col.titulo })))) {
      // Not noted as going: the column stays.
      removing.delete(col.id);
      columns.splice(Math.min(index, columns.length), 0, col);
      place(col, columns.indexOf(col));
      col.schedule();
      updateNotices();
      updateWelcome();
      return;
    }
    removing.set(col.id, setTimeout(() => finishRemoval(col.id, col.titulo), timing.undoMs));
    // The toast says how to undo from the keyboard; Ctrl+Z (or u) brings
    // back the last removed column even after the toast has gone.
    const undo = { col, index, toast: null };
    removed.push(undo);
    if (removed.length > UNDO_KEEP) removed.shift();
    undo.toast = toast(t('deck.removed', { title: col.titulo }), {
      ms: timing.undoMs,
      action: { label: t('toast.undo'), keys: 'Control+Z', run: () => undoRemove(col, index) },
    });
  }

  function undoLast() {
    const last = removed.pop();
    if (!last) return false;
    if (last.toast) last.toast.close();
    undoRemove(last.col, last.index);
    return true;
  }

  async function undoRemove(col, index) {
    const i = removed.findIndex((r) => r.col === col);
    if (i >= 0) removed.splice(i, 1);
    if (columns.includes(col)) return;
    let timer = removing.get(col.id);
    // Undone while its row is being deleted: it comes back once that is
    // over, saved again if the row went.
    if (deleting.has(col.id)) {
      await deleting.get(col.id);
      if (columns.includes(col)) return;
      timer = removing.get(col.id);
    }
    clearTimeout(timer);
    removing.delete(col.id);
    const at = Math.min(index, columns.length);
    columns.splice(at, 0, col);
    place(col, at);
    col.toggleMenu(false);
    col.schedule();
    updateWelcome();
    updateNotices();
    col.refreshBtn.focus();
    if (timer === undefined) {
      try {
        await call(t('fail.saveColumn', { title: col.titulo }), 'salvar_coluna_banco', col.id, col.titulo, col.search);
      } catch (e) {
        col.setSaved(false);
      }
      refresh(col);
    }
    saveLayout();
  }

  function move(col, delta, toIndex) {
    const from = columns.indexOf(col);
    if (from < 0) return;
    let to = toIndex !== undefined ? toIndex : from + delta;
    to = Math.max(0, Math.min(columns.length - 1, to));
    if (to === from) return;
    const focus = document.activeElement;
    columns.splice(from, 1);
    columns.splice(to, 0, col);
    place(col, to);
    if (focus && focus.isConnected) focus.focus({ preventScroll: true });
    col.el.scrollIntoView({ inline: 'nearest', block: 'nearest' });
    changed();
    saveLayout();
  }

  function setWidth(col, w) {
    if (!Object.hasOwn(WIDTHS, w) || col.width === w) return;
    col.configure({ width: w });
    saveLayout();
  }

  function setEvery(col, n) {
    if (!INTERVALS.includes(n) || col.every === n) return;
    col.configure({ every: n });
    saveLayout();
  }

  function updateWelcome() {
    const empty = columns.length === 0;
    document.getElementById('welcome').hidden = !empty;
    deckEl.hidden = empty;
    document.getElementById('refresh-all').hidden = empty;
    const step = document.getElementById('welcome-step-key');
    step.classList.toggle('done', hasKey);
    document.getElementById('welcome-key').textContent = t(hasKey ? 'welcome.changeKey' : 'welcome.enterKey');
    changed();
  }

  // Whether a key is saved, as the start read it or the settings saved it.
  function setHasKey(value) {
    hasKey = value;
    updateWelcome();
  }

  // Draws the deck from what the start read: the saved columns with their
  // saved copies (null: they could not be listed) and the layout (undefined:
  // it could not be read; null: there is none). Then finishes the removals
  // the previous run left and refreshes every column.
  function draw(rows, layout) {
    if (isObject(layout)) layoutBase = layout;
    layoutUnread = layout === undefined;
    rowsUnread = rows === null;
    // Muted lists that are missing or unreadable are no mutes; they never
    // keep a column from being drawn.
    mutes.fromLayout(isObject(layout) ? layout.silenciados : null);
    const going = new Map();   // id -> title, of removals to finish
    for (const id of isObject(layout) && Array.isArray(layout.removendo) ? layout.removendo : []) {
      if (idText(id) !== null) going.set(idText(id), '');
    }
    for (const row of Array.isArray(rows) ? rows : []) {
      if (isObject(row) && going.has(idText(row.id))) going.set(idText(row.id), textOf(row.titulo));
    }
    const frag = document.createDocumentFragment();
    for (const { id, row, width, every, lastGood } of arrange(rows, layout, going)) {
      let cards = null;
      let state = t('status.notRefreshed');
      if (Array.isArray(row.cartoes)) {
        cards = row.cartoes;
        state = '';
      } else if (row.cartoes === false) state = t('status.copyUnreadable');
      let col;
      try {
        col = new Column(host, { id, titulo: textOf(row.titulo), search: !!row.eh_pesquisa, width, every, lastGood, cards, cacheState: state, restDelay: null, lazy: true });
      } catch (e) { continue; }
      columns.push(col);
      frag.appendChild(col.el);
    }
    performance.mark('quorvel-columns-built');
    // The first screenful of the columns on screen is filled before the
    // first paint; the other columns fill theirs as they come into view.
    // Where the columns stand is reckoned from their widths (deck.css), not
    // read off a layout: the first frame then lays out the deck once.
    const rem = parseFloat(getComputedStyle(document.documentElement).fontSize) || 16;
    const scale = parseFloat(document.documentElement.style.getPropertyValue('--scale')) || 1;
    let left = 0.5 * rem;
    deckEl.appendChild(frag);
    updateWelcome();
    for (const c of columns) {
      if (left >= window.innerWidth) break;
      for (const e of c.entries) cardReady(e.el);
      left += (COLUMN_REM[c.width] * scale + 0.5) * rem;
    }
    performance.mark('quorvel-deck-drawn');
    // The rest of each saved copy once the first screen is on show.
    requestAnimationFrame(() => {
      performance.mark('quorvel-deck-painted');
      columns.forEach((c, i) => {
        if (c.restTimer === -1) c.restTimer = setTimeout(() => c.drawRest(), 16 * (i + 1));
      });
    });
    // A deck of an earlier version: its settings, read from the ids, become
    // its layout. (Not when the layout could not be read: that one may still
    // hold the order.)
    if (layout === null && columns.length) saveLayout();
    // Removals the previous run did not finish.
    for (const [id, titulo] of going) finishRemoval(id, titulo);
    if (columns.length) refreshAll();
    setInterval(() => columns.forEach((c) => c.updateHealth()), 30000);
  }

  // The mutes changed: every column shows what they hide, and the deck's
  // layout keeps them.
  function mutesChanged() {
    for (const c of columns) c.applyFilter();
    saveLayout();
  }

  // The stored layout is to be read again before the deck writes over it.
  function rereadLayout() { layoutUnread = true; }

  // Timing of the deck's own waits, for tests: undoMs (time to undo a
  // removal before the row goes), keyringRetryMs (how often a locked
  // keyring is asked again).
  function tune(values) {
    for (const k of Object.keys(timing)) if (typeof values[k] === 'number') timing[k] = values[k];
  }

  window.addEventListener('focus', askKeyringAgain);
  document.addEventListener('visibilitychange', () => { if (!document.hidden) askKeyringAgain(); });

  // The push from the native side. Anything of an unexpected shape is
  // ignored or drawn as well as it can be; nothing in it runs.
  window.renderizarFeedPerfil = function (p) {
    try {
      if (!p || typeof p !== 'object') return;
      const col = findColumn(p.id_coluna);
      if (!col) return;
      col.push(p.tweets, p.append === true);
    } catch (e) {
      toast(t('fail.draw'), { error: true, details: e && e.message ? e.message : String(e) });
    }
  };

  // What a refresh came to, after its push: {id_coluna, estado, detalhe}.
  window.renderizarEstadoColuna = function (s) {
    if (!isObject(s) || typeof s.estado !== 'string') return;
    const col = findColumn(s.id_coluna);
    if (!col) return;
    col.setEstado(s.estado, typeof s.detalhe === 'string' ? s.detalhe : '');
  };

  return {
    // What the deck holds, read only: a copy of the list of columns.
    get columns() { return columns.slice(); },
    get el() { return deckEl; },
    get hasKey() { return hasKey; },
    idText,
    findColumn,
    classify,
    find,
    draw,
    add,
    remove,
    undoLast,
    move,
    setWidth,
    setInterval: setEvery,
    refresh,
    refreshAll,
    retryFailed,
    runAction,
    saveLayout,
    isSaving: () => layoutSaving !== null,
    onChange(fn) { listeners.push(fn); },
    keyringLocked: () => lockedOut().length > 0,
    setHasKey,
    mutesChanged,
    rereadLayout,
    tune,
  };
};
