'use strict';
// The deck: loading it, adding, removing and ordering columns, pushes from
// the native side, keyboard, and start-up.
//
// A column's id never changes once it is saved, and the page never writes a
// column's cached cards: the refresh writes them. The order of the columns,
// their widths and intervals, and when each last refreshed with success live
// in the deck's layout (obter_layout_deck / salvar_layout_deck):
//   { "colunas": [ { "id": "...", "largura": "m", "intervalo": 5,
//                    "ultimo_sucesso": <ms since 1970> }, ... ],
//     "removendo": [ ids of columns removed whose rows are still to go ] }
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

  function idText(v) {
    if (typeof v === 'string') return v;
    if (typeof v === 'number' && Number.isFinite(v)) return String(v);
    return null;
  }

  deck.findColumn = function (id) {
    const key = idText(id);
    if (key === null) return null;
    return deck.columns.find((c) => c.id === key) || null;
  };

  const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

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
      if (c.lastGood) e.ultimo_sucesso = c.lastGood;
      return e;
    });
    if (deck.removing.size) layout.removendo = Array.from(deck.removing.keys());
    else delete layout.removendo;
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

  // The saved copy is ASCII JSON that may hold the words NaN and Infinity,
  // which JSON.parse refuses: read them as null.
  function parseCache(text) {
    try { return JSON.parse(text); } catch (e) { /* try the tolerant form */ }
    const fixed = text.replace(/"(?:[^"\\]|\\.)*"|-?Infinity|NaN/g, (m) => (m[0] === '"' ? m : 'null'));
    return JSON.parse(fixed);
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

  deck.refreshAll = function (byUser) {
    deck.columns.forEach((c, i) => setTimeout(() => deck.refresh(c, byUser === true), i * STAGGER_MS));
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

  deck.add = async function (value) {
    const titulo = value.trim();
    const kind = deck.classify(titulo);
    if (!kind) return;
    const search = kind === 'search';
    const same = deck.find(titulo, search);
    if (same) {
      Q.toast(Q.t('deck.already', { title: titulo }));
      same.el.scrollIntoView({ inline: 'nearest', block: 'nearest' });
      same.refreshBtn.focus();
      return;
    }
    const col = new Q.Column(deck, { id: freshId(), titulo, search, width: 'm', every: 5, saved: true });
    col.status = Q.t('status.notRefreshed');
    deck.columns.push(col);
    deck.el.appendChild(col.el);
    deck.updateWelcome();
    col.el.scrollIntoView({ inline: 'nearest', block: 'nearest' });
    try {
      await Q.call(Q.t('fail.saveColumn', { title: titulo }), 'salvar_coluna_banco', col.id, titulo, search);
      col.saved = true;
      deck.saveLayout();
    } catch (e) {
      col.saved = false;
      col.updateHealth();
    }
    deck.refresh(col);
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

  async function finishRemoval(id, titulo) {
    deck.removing.set(id, 0);
    try {
      await Q.call(Q.t('fail.removeColumn', { title: titulo }), 'remover_coluna_banco', id);
    } catch (e) {
      return;   // still noted as going: the next start tries again
    }
    deck.removing.delete(id);
    deck.saveLayout();
  }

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
    deck.removing.set(col.id, setTimeout(() => finishRemoval(col.id, col.titulo), deck.undoMs));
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

  function openLink(url) {
    const href = Q.httpsUrl(url);
    if (!href) return;
    Q.call(Q.t('fail.openLink'), 'abrir_link_externo', href).catch(() => {});
  }

  function currentColumn() {
    const a = document.activeElement;
    const sec = a && a.closest ? a.closest('.column') : null;
    return sec ? sec._column : null;
  }

  function moveCard(dir) {
    const col = currentColumn() || deck.columns[0];
    if (!col) return;
    const card = document.activeElement && document.activeElement.closest && document.activeElement.closest('.card');
    if (!card) { col.focusIn(); return; }
    const cards = col.visibleCards();
    const next = cards[cards.indexOf(card) + dir];
    if (next) { Q.cardReady(next).focus(); next.scrollIntoView({ block: 'nearest' }); }
  }

  // Columns keep their reading position; at either end nothing moves.
  function moveColumnFocus(dir) {
    const col = currentColumn();
    const to = col ? deck.columns.indexOf(col) + dir : 0;
    const next = deck.columns[to];
    if (!next) return;
    next.focusIn();
    next.el.scrollIntoView({ inline: 'nearest', block: 'nearest' });
  }

  // What a post offers, from its menu, its keys or its text.
  const NETWORK = 'https://x.com';
  function authorOf(card) {
    const m = /^@?([A-Za-z0-9_]{1,50})$/.exec((card._handle || '').trim());
    return m ? m[1] : null;
  }

  async function copyText(text) {
    try {
      await navigator.clipboard.writeText(text);
      return true;
    } catch (e) { /* the fallback below works without the clipboard API */ }
    const back = document.activeElement;
    const ta = Q.el('textarea', 'visually-hidden');
    ta.value = text;
    document.body.appendChild(ta);
    ta.select();
    let ok = false;
    try { ok = document.execCommand('copy'); } catch (e) { ok = false; }
    ta.remove();
    if (back && back.isConnected) back.focus({ preventScroll: true });
    return ok;
  }

  const cardActions = {
    open(card) { openLink(card.dataset.link); },
    async copy(card) {
      if (!card.dataset.link) return;
      if (await copyText(card.dataset.link)) Q.toast(Q.t('menu.copied'));
      else Q.toast(Q.t('menu.copyFailed'), { error: true });
    },
    profile(card) { const a = authorOf(card); if (a) openLink(NETWORK + '/' + a); },
    addAuthor(card) { const a = authorOf(card); if (a) deck.add('@' + a); },
  };

  function openCardMenu(card, anchor) {
    const items = [];
    if (card.dataset.link) {
      items.push({ label: Q.t('menu.open'), hint: 'o', run: () => cardActions.open(card) });
      items.push({ label: Q.t('menu.copy'), hint: 'c', run: () => cardActions.copy(card) });
    }
    if (authorOf(card)) {
      items.push({ label: Q.t('menu.authorProfile'), hint: 'p', run: () => cardActions.profile(card) });
      items.push({ label: Q.t('menu.addAuthor'), hint: 'a', run: () => cardActions.addAuthor(card) });
    }
    if (items.length) Q.menu.open(anchor || card, Q.t('card.actions'), items);
  }

  function openTextMenu(a) {
    if (a.dataset.mention) {
      const name = a.dataset.mention;
      Q.menu.open(a, '@' + name, [
        { label: Q.t('menu.openProfile'), run: () => openLink(NETWORK + '/' + name) },
        { label: Q.t('menu.addColumn'), run: () => deck.add('@' + name) },
      ]);
    } else if (a.dataset.tag) {
      const tag = a.dataset.tag;
      Q.menu.open(a, '#' + tag, [
        { label: Q.t('menu.open'), run: () => openLink(NETWORK + '/hashtag/' + encodeURIComponent(tag)) },
        { label: Q.t('menu.addColumn'), run: () => deck.add('#' + tag) },
      ]);
    }
  }

  // The controls inside a card, in order; the card itself is its feed's
  // one Tab stop, and Tab walks these while the focus is in the card.
  function cardControls(card) {
    return Array.from(card.querySelectorAll('button, a[role]')).filter((x) => x.getClientRects().length > 0);
  }

  function tabInCard(e, card) {
    const list = cardControls(card);
    const a = document.activeElement;
    const i = a === card ? -1 : list.indexOf(a);
    let to = null;
    if (!e.shiftKey && i + 1 < list.length) to = list[i + 1];
    else if (e.shiftKey && i > 0) to = list[i - 1];
    else if (e.shiftKey && i === 0) to = card;
    if (!to) return; // leaves the card the way Tab goes
    e.preventDefault();
    to.focus();
  }

  function onKey(e) {
    if (Q.isTab(e) && Q.topDialog()) { Q.trapTab(e); return; }
    if (e.key === 'Escape') {
      if (Q.closeTop()) { e.preventDefault(); return; }
      if (e.target.id === 'add-input') { e.target.value = ''; updateHint(); e.target.blur(); return; }
      const col = currentColumn();
      if (col && !col.menu.hidden) { col.toggleMenu(false); col.menuBtn.focus(); }
      return;
    }
    if ((e.ctrlKey || e.metaKey) && !e.altKey) {
      // Text size as in a browser, wherever the focus is.
      const dir = { '+': 1, '=': 1, '-': -1, '_': -1, '0': 0 }[e.key];
      if (dir !== undefined) { e.preventDefault(); Q.settings.stepFont(dir); return; }
      if ((e.key === 'z' || e.key === 'Z') && !e.shiftKey && !Q.isTyping(e.target) && !Q.topDialog()) {
        if (deck.undoLast()) e.preventDefault();
        return;
      }
    }
    const card = !Q.topDialog() && e.target.closest ? e.target.closest('.card') : null;
    if (card && Q.isTab(e) && !e.altKey && !e.ctrlKey) { tabInCard(e, card); return; }
    if (Q.topDialog() || e.ctrlKey || e.metaKey || Q.isTyping(e.target)) return;
    if (e.altKey) {
      if (e.key === 'ArrowLeft' || e.key === 'ArrowRight') {
        const col = currentColumn();
        if (col) { e.preventDefault(); deck.move(col, e.key === 'ArrowLeft' ? -1 : 1); }
      }
      return;
    }
    // A control in a post's text acts on Enter and Space, as a button would.
    if (card && e.target !== card && e.target.matches('a[role]') && (e.key === 'Enter' || e.key === ' ')) {
      e.preventDefault();
      e.target.click();
      return;
    }
    const onCard = card && e.target === card;
    const col = currentColumn();
    switch (e.key) {
      case 'j': moveCard(1); break;
      case 'k': moveCard(-1); break;
      case 'h': moveColumnFocus(-1); break;
      case 'l': moveColumnFocus(1); break;
      case 'r': if (col) deck.refresh(col, true); else return; break;
      case 'n': document.getElementById('add-input').focus(); break;
      case 'u': if (!deck.undoLast()) return; break;
      case '/': (col || deck.columns[0]) && (col || deck.columns[0]).openFilter(); break;
      case '?': Q.openDialog(document.getElementById('help')); break;
      case 'Enter': case 'o': if (onCard) cardActions.open(card); else return; break;
      case 'c': if (onCard) cardActions.copy(card); else return; break;
      case 'p': if (onCard) cardActions.profile(card); else return; break;
      case 'a': if (onCard) cardActions.addAuthor(card); else return; break;
      case 'm': case 'ContextMenu': if (onCard) openCardMenu(card, card.querySelector('.card-more')); else return; break;
      case 'F10': if (onCard && e.shiftKey) openCardMenu(card, card.querySelector('.card-more')); else return; break;
      default: return;
    }
    e.preventDefault();
  }

  // Clicks on a card act on what was clicked; a click elsewhere on the card
  // only puts the focus on it.
  function onDeckClick(e) {
    const t = e.target;
    const card = t.closest('.card');
    if (!card) return;
    const photo = t.closest('.card-photo');
    if (photo) {
      if (photo.dataset.href) openLink(photo.dataset.href);
      else if (photo.classList.contains('card-photo-broken')) cardActions.open(card);
      else Q.viewer.open(card.closest('.column')._column, photo);
      return;
    }
    // An avatar the page did not load, and the rest of a long post, open in
    // the browser.
    const avatar = t.closest('.card-avatar[data-href]');
    if (avatar) { openLink(avatar.dataset.href); return; }
    if (t.closest('.card-show-all')) { cardActions.open(card); return; }
    const a = t.closest('a');
    if (a) {
      e.preventDefault();
      if (a.dataset.href) openLink(a.dataset.href);
      else openTextMenu(a);
      return;
    }
    if (t.closest('.card-more')) { openCardMenu(card, t.closest('.card-more')); return; }
    if (t.closest('.card-time')) cardActions.open(card);
  }

  function onDeckContextMenu(e) {
    const card = e.target.closest && e.target.closest('.card');
    if (!card || e.target.closest('a') || !window.getSelection().isCollapsed) return;
    e.preventDefault();
    card.focus({ preventScroll: true });
    openCardMenu(card, card.querySelector('.card-more'));
  }

  // Dragging a column by its header; a bar marks where it will land.
  let dragged = null;
  let mark = null;

  // Where a drop at clientX puts the dragged column: its new index and the
  // column it lands before (null: at the end).
  function dropPlace(clientX) {
    const others = deck.columns.filter((c) => c !== dragged);
    let before = others.findIndex((c) => {
      const r = c.el.getBoundingClientRect();
      return clientX < r.left + r.width / 2;
    });
    if (before < 0) before = others.length;
    return { to: before, beforeCol: others[before] || null };
  }

  function showMark(place) {
    if (!mark) {
      mark = Q.el('div', 'drop-mark');
      mark.setAttribute('aria-hidden', 'true');
    }
    const from = deck.columns.indexOf(dragged);
    if (place.to === from) { mark.remove(); return; }
    const ref = place.beforeCol ? place.beforeCol.el : deck.columns[deck.columns.length - 1].el;
    const gap = parseFloat(getComputedStyle(deck.el).columnGap) || 0;
    const x = place.beforeCol ? ref.offsetLeft - gap / 2 : ref.offsetLeft + ref.offsetWidth + gap / 2;
    mark.style.left = x + 'px';
    if (!mark.isConnected) deck.el.appendChild(mark);
  }

  function endDrag() {
    if (dragged) dragged.el.classList.remove('dragging');
    dragged = null;
    if (mark) mark.remove();
  }

  function wireDrag() {
    deck.el.addEventListener('dragstart', (e) => {
      const head = e.target.closest && e.target.closest('.col-head');
      if (!head) return;
      dragged = head.parentElement._column;
      e.dataTransfer.effectAllowed = 'move';
      e.dataTransfer.setData('text/plain', dragged.titulo);
      dragged.el.classList.add('dragging');
    });
    deck.el.addEventListener('dragend', endDrag);
    deck.el.addEventListener('dragover', (e) => {
      if (!dragged) return;
      e.preventDefault();
      showMark(dropPlace(e.clientX));
    });
    deck.el.addEventListener('drop', (e) => {
      if (!dragged) return;
      e.preventDefault();
      const col = dragged;
      const place = dropPlace(e.clientX);
      endDrag();
      deck.move(col, 0, place.to);
    });
  }

  function updateHint() {
    const input = document.getElementById('add-input');
    const hint = document.getElementById('add-hint');
    const kind = deck.classify(input.value);
    const v = input.value.trim();
    document.getElementById('add-button').disabled = !kind;
    hint.className = 'add-hint' + (kind ? ' kind-' + kind : '');
    if (!kind) hint.textContent = '';
    else if (kind === 'profile') hint.textContent = Q.t('hint.profile', { name: v.replace(/^@/, '') });
    else hint.textContent = Q.t('hint.search', { text: v });
    document.getElementById('add-button').textContent = Q.t(kind === 'search' ? 'add.search' : kind === 'profile' ? 'add.profile' : 'add.button');
  }

  async function start() {
    deck.el = document.getElementById('deck');
    Q.settings.wire();
    const input = document.getElementById('add-input');
    input.addEventListener('input', updateHint);
    document.getElementById('add-form').addEventListener('submit', (e) => {
      e.preventDefault();
      const v = input.value;
      if (!deck.classify(v)) return;
      input.value = '';
      updateHint();
      deck.add(v);
    });
    document.getElementById('refresh-all').addEventListener('click', () => deck.refreshAll(true));
    document.getElementById('welcome-key').addEventListener('click', () => Q.settings.open(true));
    document.getElementById('welcome-column').addEventListener('click', () => input.focus());
    document.addEventListener('keydown', onKey);
    deck.el.addEventListener('click', onDeckClick);
    Q.watchCards(deck.el);
    deck.el.addEventListener('contextmenu', onDeckContextMenu);
    Q.menu.wire();
    // Nothing dropped on the window may replace the page.
    window.addEventListener('dragover', (e) => { if (!dragged) e.preventDefault(); });
    window.addEventListener('drop', (e) => { if (!dragged) e.preventDefault(); });
    // Links anywhere on the page go to the browser, never replace the page.
    document.addEventListener('click', (e) => {
      const a = e.target.closest && e.target.closest('a[href]');
      if (!a || a.getAttribute('href').startsWith('#') || e.defaultPrevented) return;
      e.preventDefault();
      openLink(a.href);
    });
    wireDrag();

    // The key lives in the credential store, which may be slow to answer or
    // locked: the deck is drawn from its saved copies without waiting for it.
    const keyRead = Q.tryCall(Q.t('fail.readKey'), null, 'obter_api_key');
    const [, , rows, layout] = await Promise.all([
      Q.call(Q.t('fail.database'), 'iniciar_base_dados').catch(() => {}),
      Q.settings.load(),
      Q.tryCall(Q.t('fail.loadColumns'), [], 'carregar_colunas_salvas'),
      Q.tryCall(Q.t('fail.readLayout'), undefined, 'obter_layout_deck'),
    ]);
    if (isObject(layout)) deck.layoutBase = layout;
    const going = new Map();   // id -> title, of removals to finish
    for (const id of isObject(layout) && Array.isArray(layout.removendo) ? layout.removendo : []) {
      if (idText(id) !== null) going.set(idText(id), '');
    }
    for (const row of Array.isArray(rows) ? rows : []) {
      if (isObject(row) && going.has(idText(row.id))) going.set(idText(row.id), Q.textOf(row.titulo));
    }
    const frag = document.createDocumentFragment();
    for (const { id, row, width, every, lastGood } of deck.arrange(rows, layout, going)) {
      let cards = null;
      let state = Q.t('status.notRefreshed');
      if (typeof row.cache === 'string' && row.cache !== '') {
        try {
          const v = parseCache(row.cache);
          if (Array.isArray(v)) { cards = v; state = ''; } else state = Q.t('status.copyUnreadable');
        } catch (e) { state = Q.t('status.copyUnreadable'); }
      }
      let col;
      try {
        col = new Q.Column(deck, { id, titulo: Q.textOf(row.titulo), search: !!row.eh_pesquisa, width, every, lastGood, cards, cacheState: state, restDelay: null, lazy: true });
      } catch (e) { continue; }
      deck.columns.push(col);
      frag.appendChild(col.el);
    }
    deck.el.appendChild(frag);
    deck.updateWelcome();
    // The first screenful of the columns on screen is filled before the
    // first paint; the other columns fill theirs as they come into view.
    // (The deck is laid out here while its cards are still empty: cheap.)
    const edge = deck.el.getBoundingClientRect().right;
    for (const c of deck.columns) {
      if (c.el.getBoundingClientRect().left < edge) for (const e of c.entries) Q.cardReady(e.el);
    }
    performance.mark('quorvel-deck-drawn');
    // The rest of each saved copy once the first screen is on show.
    requestAnimationFrame(() => {
      performance.mark('quorvel-deck-painted');
      deck.columns.forEach((c, i) => {
        if (c.restTimer === -1) c.restTimer = setTimeout(() => c.drawRest(), 16 * (i + 1));
      });
    });
    document.body.classList.add('ready');
    // A deck of an earlier version: its settings, read from the ids, become
    // its layout. (Not when the layout could not be read: that one may still
    // hold the order.)
    if (layout === null && deck.columns.length) deck.saveLayout();
    // Removals the previous run did not finish.
    for (const [id, titulo] of going) finishRemoval(id, titulo);
    if (deck.columns.length) deck.refreshAll();
    setInterval(() => deck.columns.forEach((c) => c.updateHealth()), 30000);
    const key = await keyRead;
    // A key saved from the settings meanwhile stands.
    deck.hasKey = deck.hasKey || (typeof key === 'string' && key.trim() !== '');
    deck.updateWelcome();
    if (!deck.columns.length && document.activeElement === document.body) {
      if (!deck.hasKey) document.getElementById('welcome-key').focus();
      else input.focus();
    }
  }

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();
})();
