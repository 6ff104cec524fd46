'use strict';
// The deck's state and its saving: its columns, adding, removing and
// ordering them, their refreshes, the deck's notices, and the two calls the
// native side makes into the page.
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
(function () {
  const Q = window.Quorvel;
  const STAGGER_MS = 400;
  const UNDO_MS = 15000;
  const UNDO_KEEP = 20;

  const deck = (Q.deck = {
    columns: [],
    layoutBase: {},   // the layout as last read or saved
    hasKey: false,
    el: null,
  });

  function freshId() {
    const r = new Uint8Array(6);
    crypto.getRandomValues(r);
    let id;
    do {
      id = 'q' + Date.now().toString(36) + Array.from(r, (b) => b.toString(16).padStart(2, '0')).join('');
      r[0] = (r[0] + 1) & 255;
    } while (deck.findColumn(id) || deck.removing.has(id));
    return id;
  }

  // Width and interval that decks of earlier versions kept at the end of the
  // column id ("<unique part>.<width letter><minutes>"); read once, when no
  // layout names the column. The id itself stays as it is.
  function settingsFromId(id) {
    const m = /\.([nmw])(\d{1,2})$/.exec(id);
    return m ? { width: m[1], every: Number(m[2]) } : { width: 'm', every: 5 };
  }

  const idText = (deck.idText = function (v) {
    if (typeof v === 'string') return v;
    if (typeof v === 'number' && Number.isFinite(v)) return String(v);
    return null;
  });

  deck.findColumn = function (id) {
    const key = idText(id);
    if (key === null) return null;
    return deck.columns.find((c) => c.id === key) || null;
  };

  const isObject = Q.isObject;

  // The saved rows in the layout's order: rows it names first, in its order
  // (a repeated or unknown name is skipped), then rows it does not name, in
  // row order; rows whose ids are in `going` are left out. Each with its
  // settings: the layout's where usable, else what an earlier version kept
  // in the id, else the defaults.
  deck.arrange = function (rows, layout, going) {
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
        width: Object.hasOwn(Q.WIDTHS, e.largura) ? e.largura : s.width,
        every: Q.INTERVALS.includes(e.intervalo) ? e.intervalo : s.every,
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
  };

  // The layout for the deck as it stands, on top of the one read or saved
  // last, so that members the page does not know stay.
  deck.layoutNow = function () {
    const base = isObject(deck.layoutBase) ? deck.layoutBase : {};
    const known = new Map();
    for (const e of Array.isArray(base.colunas) ? base.colunas : []) {
      const id = isObject(e) ? idText(e.id) : null;
      if (id !== null && !known.has(id)) known.set(id, e);
    }
    const layout = Object.assign({}, base);
    layout.colunas = deck.columns.map((c) => {
      const e = Object.assign({}, known.get(c.id), { id: c.id, largura: c.width, intervalo: c.every });
      known.delete(c.id);
      if (c.lastGood) e.ultimo_sucesso = c.lastGood;
      return e;
    });
    // The saved columns could not be listed at start: those the deck lacks
    // keep their place and settings for the next start.
    if (deck.rowsUnread) layout.colunas.push(...known.values());
    if (deck.removing.size) layout.removendo = Array.from(deck.removing.keys());
    else delete layout.removendo;
    layout.silenciados = Q.mutes.toLayout();
    return layout;
  };

  // Writes the layout; calls made while a write is under way are folded
  // into one more write after it. Resolves to whether the write that holds
  // the deck as it stood at the call succeeded; `what` says, should it fail,
  // what could not be done.
  let layoutSaving = null;
  let layoutAgain = false;
  let layoutWhat = null;
  deck.saveLayout = function (what) {
    if (what) layoutWhat = what;
    if (layoutSaving) { layoutAgain = true; return layoutSaving; }
    layoutSaving = (async () => {
      let ok;
      do {
        layoutAgain = false;
        if (deck.layoutUnread && !(await readLayoutAgain())) {
          // Written over, the stored order, widths and mutes would be lost.
          if (layoutWhat) Q.toast(layoutWhat, { error: true, details: Q.t('fail.readLayout') });
          layoutWhat = null;
          ok = false;
          break;
        }
        const layout = deck.layoutNow();
        const say = layoutWhat || Q.t('fail.layout');
        layoutWhat = null;
        try {
          await Q.call(say, 'salvar_layout_deck', layout);
          deck.layoutBase = layout;
          ok = true;
        } catch (e) {
          ok = false;   // said in a toast; the next change writes it again
        }
      } while (layoutAgain);
      layoutSaving = null;
      return ok;
    })();
    return layoutSaving;
  };

  deck.isSaving = () => layoutSaving !== null;

  // Set when the stored layout could not be read at start: until a read
  // succeeds, the page does not write over it. A layout whose text is not
  // readable at all is written over, as the start said.
  deck.layoutUnread = false;
  deck.rowsUnread = false;
  async function readLayoutAgain() {
    let stored;
    try {
      stored = await window.Api.obter_layout_deck();
    } catch (e) {
      if (!/not readable/.test(e && e.message)) return false;
      stored = null;
    }
    deck.layoutUnread = false;
    if (!isObject(stored)) return true;
    // What the start would have drawn: the stored order, widths and
    // intervals, and the stored mutes beside any added since.
    deck.layoutBase = stored;
    const arranged = deck.arrange(deck.columns.map((c) => ({ id: c.id })), stored, new Map());
    const byId = new Map(deck.columns.map((c) => [c.id, c]));
    const entries = new Set((Array.isArray(stored.colunas) ? stored.colunas : []).map((e) => (isObject(e) ? idText(e.id) : null)));
    deck.columns = arranged.map(({ id, width, every, lastGood }) => {
      const col = byId.get(id);
      if (entries.has(id)) {
        col.width = width;
        col.every = every;
        if (lastGood > col.lastGood) col.lastGood = lastGood;
        col.applyWidth();
        col.schedule();
      }
      deck.el.appendChild(col.el);
      return col;
    });
    const s = isObject(stored.silenciados) ? stored.silenciados : {};
    Q.mutes.change((Array.isArray(s.palavras) ? s.palavras : []).concat(Q.mutes.words),
                   (Array.isArray(s.contas) ? s.contas : []).concat(Q.mutes.accounts));
    return true;
  }

  // "@name" or a bare name is a profile; anything else (a blank, "#", an
  // operator) is a search.
  deck.classify = function (value) {
    const v = value.trim();
    if (!v) return null;
    return /^@?[A-Za-z0-9_]{1,50}$/.test(v) ? 'profile' : 'search';
  };

  function place(col, index) {
    const next = deck.columns[index + 1];
    deck.el.insertBefore(col.el, next ? next.el : null);
  }

  // A refresh the user asked for goes through the button's operation; the
  // page's own (first load, timers) through the fetch of its kind.
  deck.refresh = async function (col, byUser) {
    if (!deck.columns.includes(col)) return;
    col.beginLoading();
    const what = { say: Q.t('fail.refresh', { title: col.titulo }), retry: () => deck.refresh(col, true) };
    try {
      if (byUser) await Q.call(what, 'forcar_atualizacao_botao', col.titulo, col.id, col.search);
      else await Q.call(what, col.search ? 'buscar_na_rede' : 'buscar_feed_perfil', col.titulo, col.id, '');
    } catch (e) {
      col.endLoading();
      col.status = Q.t('status.couldNotStart');
      col.statusWarn = true;
      col.refreshFailed = true;
      col.updateHealth();
    }
  };

  // Every column, or those of `cols`, one after the other.
  deck.refreshAll = function (byUser, cols) {
    (cols || deck.columns).forEach((c, i) => setTimeout(() => deck.refresh(c, byUser === true), i * STAGGER_MS));
  };

  // Runs again every column whose last refresh failed (a new key may be
  // what they lacked), one after another; a column already waiting for its
  // turn is not queued twice.
  deck.retryFailed = function (cols) {
    (cols || deck.columns).filter((c) => c.failed() && !c.pending && !c.retryQueued)
      .forEach((c, i) => {
        c.retryQueued = true;
        setTimeout(() => { c.retryQueued = false; deck.refresh(c, true); }, i * STAGGER_MS);
      });
  };

  // A locked keyring is opened outside the deck (the desktop's prompt, a
  // login). While columns wait on it, the deck reads the key again each
  // time the window comes back to the front and every so often (a read of a
  // locked keyring is one quick call and shows no prompt); once it gives
  // the key, the columns that waited refresh.
  deck.keyringRetryMs = 15000;
  let keyringTimer = 0;
  let keyringAsking = false;
  const lockedOut = () => deck.columns.filter((c) => c.estado === 'chave_bloqueada');
  async function askKeyringAgain() {
    if (keyringAsking || !lockedOut().some((c) => !c.pending && !c.retryQueued)) return;
    keyringAsking = true;
    let key = null;
    try { key = await window.Api.obter_api_key(); } catch (e) { /* read again next time */ }
    keyringAsking = false;
    if (typeof key !== 'string' || key.trim() === '') return;
    deck.hasKey = true;
    deck.retryFailed(lockedOut());
  }
  deck.watchKeyring = function () {
    if (keyringTimer || !lockedOut().length) return;
    keyringTimer = setTimeout(() => { keyringTimer = 0; askKeyringAgain(); deck.watchKeyring(); }, deck.keyringRetryMs);
  };
  window.addEventListener('focus', askKeyringAgain);
  document.addEventListener('visibilitychange', () => { if (!document.hidden) askKeyringAgain(); });

  // What a status line's or a notice's button does.
  deck.runAction = function (action, cols) {
    if (action === 'settings') Q.settings.open(true);
    else if (action === 'retry') deck.retryFailed(cols);
  };

  // The deck's notices: a reason that is the deck's (offline, the key) and
  // that several columns share is said once, above the deck, instead of in
  // each of them.
  let covered = new Set();
  deck.noticeCovers = (estado) => covered.has(estado);
  deck.updateNotices = function () {
    const by = new Map();
    for (const c of deck.columns) {
      if (!c.estado || !Q.ESTADOS[c.estado].deck) continue;
      if (!by.has(c.estado)) by.set(c.estado, []);
      by.get(c.estado).push(c);
    }
    const next = new Set(Array.from(by.keys()).filter((k) => by.get(k).length > 1));
    const box = document.getElementById('deck-notices');
    const shown = new Map(Array.from(box.children, (n) => [n.dataset.estado, n]));
    for (const [estado, node] of shown) if (!next.has(estado)) node.remove();
    for (const estado of next) {
      if (shown.has(estado)) continue;
      const said = Q.ESTADOS[estado];
      const n = Q.el('div', 'deck-notice');
      n.dataset.estado = estado;
      n.appendChild(Q.el('span', 'deck-notice-text', Q.t('estado.' + estado + '.deck')));
      const b = Q.el('button', 'btn btn-small', Q.t(Q.ACTIONS[said.action]));
      b.type = 'button';
      b.addEventListener('click', () => deck.runAction(said.action, deck.columns.filter((c) => c.estado === estado)));
      n.appendChild(b);
      box.appendChild(n);
    }
    box.hidden = next.size === 0;
    covered = next;
    deck.columns.forEach((c) => c.updateHealth());
  };


  // What makes two columns the same: a profile whatever its "@" and case,
  // a search whatever its case.
  function sameKey(titulo, search) {
    const t = titulo.trim().toLowerCase();
    return search ? 's:' + t : 'p:' + t.replace(/^@/, '');
  }

  deck.find = function (titulo, search) {
    const key = sameKey(titulo, search);
    return deck.columns.find((c) => sameKey(c.titulo, c.search) === key) || null;
  };

  // opts (all optional): search (else told from the value), width, every,
  // quiet (many columns at once: no toast, no scrolling, and no refresh,
  // which the caller staggers). Gives the new column, or null.
  deck.add = async function (value, opts) {
    opts = opts || {};
    const titulo = value.trim();
    const kind = deck.classify(titulo);
    if (!kind) return null;
    const search = opts.search !== undefined ? !!opts.search : kind === 'search';
    const same = deck.find(titulo, search);
    if (same) {
      if (opts.quiet) return null;
      Q.toast(Q.t('deck.already', { title: titulo }));
      same.el.scrollIntoView({ inline: 'nearest', block: 'nearest' });
      same.refreshBtn.focus();
      return null;
    }
    const col = new Q.Column(deck, { id: freshId(), titulo, search, width: opts.width || 'm',
                                     every: opts.every !== undefined ? opts.every : 5, saved: true });
    col.status = Q.t('status.notRefreshed');
    deck.columns.push(col);
    deck.el.appendChild(col.el);
    deck.updateWelcome();
    if (!opts.quiet) col.el.scrollIntoView({ inline: 'nearest', block: 'nearest' });
    try {
      await Q.call(Q.t('fail.saveColumn', { title: titulo }), 'salvar_coluna_banco', col.id, titulo, search);
      col.saved = true;
      deck.saveLayout();
    } catch (e) {
      col.saved = false;
      col.updateHealth();
    }
    if (!opts.quiet) deck.refresh(col);
    return col;
  };

  // Removing takes two steps, so that Undo brings the column back as it was,
  // saved copy included: the layout first notes the column as going
  // ("removendo"), and its row is deleted once the toast's time to undo has
  // passed. A row still noted as going at the next start is deleted then.
  // Undone later than that (Ctrl+Z keeps the last removals), the column is
  // saved again and refreshed to make a new saved copy.
  deck.undoMs = UNDO_MS;
  deck.removing = new Map();   // id -> timer of its deletion (0: under way or failed)

  deck.finishRemoval = async function (id, titulo) {
    deck.removing.set(id, 0);
    try {
      await Q.call(Q.t('fail.removeColumn', { title: titulo }), 'remover_coluna_banco', id);
    } catch (e) {
      return;   // still noted as going: the next start tries again
    }
    deck.removing.delete(id);
    deck.saveLayout();
  };

  deck.remove = async function (col) {
    const index = deck.columns.indexOf(col);
    if (index < 0) return;
    const hadFocus = col.el.contains(document.activeElement);
    deck.columns.splice(index, 1);
    col.el.remove();
    col.stop();
    deck.removing.set(col.id, 0);
    deck.updateNotices();
    deck.updateWelcome();
    if (hadFocus) {
      const near = deck.columns[Math.min(index, deck.columns.length - 1)];
      if (near) near.refreshBtn.focus();
      else document.getElementById('add-input').focus();
    }
    if (!(await deck.saveLayout(Q.t('fail.removeColumn', { title: col.titulo })))) {
      // Not noted as going: the column stays.
      deck.removing.delete(col.id);
      deck.columns.splice(Math.min(index, deck.columns.length), 0, col);
      place(col, deck.columns.indexOf(col));
      col.schedule();
      deck.updateNotices();
      deck.updateWelcome();
      return;
    }
    deck.removing.set(col.id, setTimeout(() => deck.finishRemoval(col.id, col.titulo), deck.undoMs));
    // The toast says how to undo from the keyboard; Ctrl+Z (or u) brings
    // back the last removed column even after the toast has gone.
    const undo = { col, index, toast: null };
    removed.push(undo);
    if (removed.length > UNDO_KEEP) removed.shift();
    undo.toast = Q.toast(Q.t('deck.removed', { title: col.titulo }), {
      ms: deck.undoMs,
      action: { label: Q.t('toast.undo'), keys: 'Control+Z', run: () => deck.undoRemove(col, index) },
    });
  };

  const removed = [];
  deck.undoLast = function () {
    const last = removed.pop();
    if (!last) return false;
    if (last.toast) last.toast.close();
    deck.undoRemove(last.col, last.index);
    return true;
  };

  deck.undoRemove = async function (col, index) {
    const i = removed.findIndex((r) => r.col === col);
    if (i >= 0) removed.splice(i, 1);
    if (deck.columns.includes(col)) return;
    const timer = deck.removing.get(col.id);
    if (timer === 0) return;   // its row is being deleted; Ctrl+Z can bring it back after
    clearTimeout(timer);
    deck.removing.delete(col.id);
    const at = Math.min(index, deck.columns.length);
    deck.columns.splice(at, 0, col);
    place(col, at);
    col.menu.hidden = true;
    col.schedule();
    deck.updateWelcome();
    deck.updateNotices();
    col.refreshBtn.focus();
    if (timer === undefined) {
      try {
        await Q.call(Q.t('fail.saveColumn', { title: col.titulo }), 'salvar_coluna_banco', col.id, col.titulo, col.search);
      } catch (e) {
        col.saved = false;
        col.updateHealth();
      }
      deck.refresh(col);
    }
    deck.saveLayout();
  };

  deck.move = function (col, delta, toIndex) {
    const from = deck.columns.indexOf(col);
    if (from < 0) return;
    let to = toIndex !== undefined ? toIndex : from + delta;
    to = Math.max(0, Math.min(deck.columns.length - 1, to));
    if (to === from) return;
    const focus = document.activeElement;
    deck.columns.splice(from, 1);
    deck.columns.splice(to, 0, col);
    place(col, to);
    if (focus && focus.isConnected) focus.focus({ preventScroll: true });
    col.el.scrollIntoView({ inline: 'nearest', block: 'nearest' });
    deck.saveLayout();
  };

  deck.setWidth = function (col, w) {
    if (!Object.hasOwn(Q.WIDTHS, w) || col.width === w) return;
    col.width = w;
    col.applyWidth();
    deck.saveLayout();
  };

  deck.setInterval = function (col, n) {
    if (!Q.INTERVALS.includes(n) || col.every === n) return;
    col.every = n;
    col.applyWidth();
    col.schedule();
    deck.saveLayout();
  };

  deck.updateWelcome = function () {
    const empty = deck.columns.length === 0;
    document.getElementById('welcome').hidden = !empty;
    deck.el.hidden = empty;
    document.getElementById('refresh-all').hidden = empty;
    const step = document.getElementById('welcome-step-key');
    step.classList.toggle('done', deck.hasKey);
    document.getElementById('welcome-key').textContent = Q.t(deck.hasKey ? 'welcome.changeKey' : 'welcome.enterKey');
  };

  // The push from the native side. Anything of an unexpected shape is
  // ignored or drawn as well as it can be; nothing in it runs.
  window.renderizarFeedPerfil = function (p) {
    try {
      if (!p || typeof p !== 'object') return;
      const col = deck.findColumn(p.id_coluna);
      if (!col) return;
      col.push(p.tweets, p.append === true);
    } catch (e) {
      Q.toast(Q.t('fail.draw'), { error: true, details: e && e.message ? e.message : String(e) });
    }
  };

  // What a refresh came to, after its push: {id_coluna, estado, detalhe}.
  window.renderizarEstadoColuna = function (s) {
    if (!isObject(s) || typeof s.estado !== 'string') return;
    const col = deck.findColumn(s.id_coluna);
    if (!col) return;
    col.setEstado(s.estado, typeof s.detalhe === 'string' ? s.detalhe : '');
  };
})();
