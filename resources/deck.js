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
  const UNDO_MS = 8000;
  // Success times are saved together rather than one refresh at a time.
  const SUCCESS_SAVE_MS = 3000;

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
  // into one more write after it.
  let layoutSaving = null;
  let layoutAgain = false;
  let successTimer = 0;
  deck.saveLayout = function () {
    clearTimeout(successTimer);
    successTimer = 0;
    if (layoutSaving) { layoutAgain = true; return layoutSaving; }
    layoutSaving = (async () => {
      do {
        layoutAgain = false;
        const layout = deck.layoutNow();
        try {
          await Q.call('Saving the column layout', 'salvar_layout_deck', layout);
          deck.layoutBase = layout;
        } catch (e) {
          // Said in a toast; the next change writes it again.
        }
      } while (layoutAgain);
      layoutSaving = null;
    })();
    return layoutSaving;
  };

  deck.isSaving = () => layoutSaving !== null || successTimer !== 0;

  deck.noteSuccess = function () {
    if (!successTimer) successTimer = setTimeout(deck.saveLayout, SUCCESS_SAVE_MS);
  };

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
    const what = 'Refreshing \u201c' + col.titulo + '\u201d';
    try {
      if (byUser) await Q.call(what, 'forcar_atualizacao_botao', col.titulo, col.id, col.search);
      else await Q.call(what, col.search ? 'buscar_na_rede' : 'buscar_feed_perfil', col.titulo, col.id, '');
    } catch (e) {
      col.endLoading();
      col.status = 'Refresh could not start';
      col.refreshFailed = true;
      col.updateHealth();
    }
  };

  deck.refreshAll = function (byUser) {
    deck.columns.forEach((c, i) => setTimeout(() => deck.refresh(c, byUser === true), i * STAGGER_MS));
  };

  // Runs again every column whose last refresh failed (a new key may be
  // what they lacked).
  deck.retryFailed = function (cols) {
    (cols || deck.columns).filter((c) => c.failed() && !c.pending)
      .forEach((c, i) => setTimeout(() => deck.refresh(c, true), i * STAGGER_MS));
  };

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
      n.appendChild(Q.el('span', 'deck-notice-text', said.deck));
      const b = Q.el('button', 'btn btn-small', Q.ACTIONS[said.action]);
      b.type = 'button';
      b.addEventListener('click', () => deck.runAction(said.action, deck.columns.filter((c) => c.estado === estado)));
      n.appendChild(b);
      box.appendChild(n);
    }
    box.hidden = next.size === 0;
    covered = next;
    deck.columns.forEach((c) => c.updateHealth());
  };

  deck.add = async function (value) {
    const titulo = value.trim();
    const kind = deck.classify(titulo);
    if (!kind) return;
    const search = kind === 'search';
    const same = deck.columns.find((c) => c.search === search && c.titulo.toLowerCase() === titulo.toLowerCase());
    if (same) {
      Q.toast('\u201c' + titulo + '\u201d is already in the deck.');
      same.el.scrollIntoView({ inline: 'nearest', block: 'nearest' });
      same.refreshBtn.focus();
      return;
    }
    const col = new Q.Column(deck, { id: freshId(), titulo, search, width: 'm', every: 5, saved: true });
    col.status = 'Not refreshed yet';
    deck.columns.push(col);
    deck.el.appendChild(col.el);
    deck.updateWelcome();
    col.el.scrollIntoView({ inline: 'nearest', block: 'nearest' });
    try {
      await Q.call('Saving the column \u201c' + titulo + '\u201d', 'salvar_coluna_banco', col.id, titulo, search);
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
  // ("removendo"), and its row is deleted once the chance to undo has passed.
  // A row still noted as going at the next start is deleted then.
  deck.undoMs = UNDO_MS;
  deck.removing = new Map();   // id -> timer of its deletion (0: under way or failed)

  async function finishRemoval(id, titulo) {
    deck.removing.set(id, 0);
    try {
      await Q.call('Removing the column \u201c' + titulo + '\u201d', 'remover_coluna_banco', id);
    } catch (e) {
      return;   // still noted as going: the next start tries again
    }
    deck.removing.delete(id);
    deck.saveLayout();
  }

  deck.remove = function (col) {
    const index = deck.columns.indexOf(col);
    if (index < 0) return;
    const hadFocus = col.el.contains(document.activeElement);
    deck.columns.splice(index, 1);
    col.el.remove();
    col.stop();
    deck.removing.set(col.id, setTimeout(() => finishRemoval(col.id, col.titulo), deck.undoMs));
    deck.saveLayout();
    deck.updateNotices();
    deck.updateWelcome();
    if (hadFocus) {
      const near = deck.columns[Math.min(index, deck.columns.length - 1)];
      if (near) near.refreshBtn.focus();
      else document.getElementById('add-input').focus();
    }
    Q.toast('Removed \u201c' + col.titulo + '\u201d.', {
      ms: deck.undoMs,
      action: { label: 'Undo', run: () => deck.undoRemove(col, index) },
    });
  };

  deck.undoRemove = async function (col, index) {
    if (deck.columns.includes(col)) return;
    const timer = deck.removing.get(col.id);
    if (timer === 0) return;   // too late: the row is being deleted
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
      // Its row is gone: saved again under the same id, and refreshed to
      // make a new saved copy.
      try {
        await Q.call('Saving the column \u201c' + col.titulo + '\u201d', 'salvar_coluna_banco', col.id, col.titulo, col.search);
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
    document.getElementById('welcome-key').textContent = deck.hasKey ? 'Change key' : 'Enter key';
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
      Q.toast('A column update could not be drawn: ' + (e && e.message ? e.message : e), { error: true });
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
    Q.call('Opening the link', 'abrir_link_externo', href).catch(() => {});
  }

  function currentColumn() {
    const a = document.activeElement;
    const sec = a && a.closest ? a.closest('.column') : null;
    return sec ? sec._column : null;
  }

  function focusCard(col, which) {
    const cards = col.visibleCards();
    if (!cards.length) { col.refreshBtn.focus(); return; }
    const c = which === 'last' ? cards[cards.length - 1] : cards[0];
    c.focus();
  }

  function moveCard(dir) {
    const a = document.activeElement;
    const card = a && a.closest ? a.closest('.card') : null;
    const col = currentColumn() || deck.columns[0];
    if (!col) return;
    if (!card) { focusCard(col, 'first'); return; }
    const cards = col.visibleCards();
    const i = cards.indexOf(card);
    const next = cards[i + dir];
    if (next) { next.focus(); next.scrollIntoView({ block: 'nearest' }); }
  }

  function moveColumnFocus(dir) {
    const col = currentColumn();
    const i = col ? deck.columns.indexOf(col) : -1;
    const next = deck.columns[Math.max(0, Math.min(deck.columns.length - 1, i + dir))];
    if (next) { focusCard(next, 'first'); next.el.scrollIntoView({ inline: 'nearest', block: 'nearest' }); }
  }

  function onKey(e) {
    if (e.key === 'Tab' && Q.topDialog()) { Q.trapTab(e); return; }
    if (e.key === 'Escape') {
      if (Q.closeTop()) { e.preventDefault(); return; }
      if (e.target.id === 'add-input') { e.target.value = ''; updateHint(); e.target.blur(); return; }
      const col = currentColumn();
      if (col && !col.menu.hidden) { col.toggleMenu(false); col.menuBtn.focus(); }
      return;
    }
    if (Q.topDialog() || e.ctrlKey || e.metaKey || Q.isTyping(e.target)) return;
    if (e.altKey) {
      if (e.key === 'ArrowLeft' || e.key === 'ArrowRight') {
        const col = currentColumn();
        if (col) { e.preventDefault(); deck.move(col, e.key === 'ArrowLeft' ? -1 : 1); }
      }
      return;
    }
    const col = currentColumn();
    switch (e.key) {
      case 'j': moveCard(1); break;
      case 'k': moveCard(-1); break;
      case 'h': moveColumnFocus(-1); break;
      case 'l': moveColumnFocus(1); break;
      case 'r': if (col) deck.refresh(col, true); else return; break;
      case 'n': document.getElementById('add-input').focus(); break;
      case '/': (col || deck.columns[0]) && (col || deck.columns[0]).openFilter(); break;
      case '?': Q.openDialog(document.getElementById('help')); break;
      case 'Enter': {
        const card = e.target.closest && e.target.closest('.card');
        if (card && card === e.target) openLink(card.dataset.link);
        else return;
        break;
      }
      default: return;
    }
    e.preventDefault();
  }

  function onDeckClick(e) {
    const t = e.target;
    const photo = t.closest('.card-photo');
    if (photo) { Q.lightbox.open(photo.dataset.src); return; }
    const a = t.closest('a');
    if (a) {
      e.preventDefault();
      if (a.dataset.href) openLink(a.dataset.href);
      return;
    }
    const card = t.closest('.card');
    if (!card) return;
    if (t.closest('.card-time')) { openLink(card.dataset.link); return; }
    if (t.closest('button, input, select')) return;
    const sel = window.getSelection();
    if (sel && !sel.isCollapsed && card.contains(sel.anchorNode)) return;
    openLink(card.dataset.link);
  }

  // Dragging a column by its header.
  let dragged = null;
  function wireDrag() {
    deck.el.addEventListener('dragstart', (e) => {
      const head = e.target.closest && e.target.closest('.col-head');
      if (!head) return;
      dragged = head.parentElement._column;
      e.dataTransfer.effectAllowed = 'move';
      e.dataTransfer.setData('text/plain', dragged.titulo);
      dragged.el.classList.add('dragging');
    });
    deck.el.addEventListener('dragend', () => {
      if (dragged) dragged.el.classList.remove('dragging');
      dragged = null;
    });
    deck.el.addEventListener('dragover', (e) => { if (dragged) e.preventDefault(); });
    deck.el.addEventListener('drop', (e) => {
      if (!dragged) return;
      e.preventDefault();
      const sec = e.target.closest && e.target.closest('.column');
      const over = sec ? sec._column : null;
      if (!over || over === dragged) return;
      const r = over.el.getBoundingClientRect();
      let to = deck.columns.indexOf(over);
      const from = deck.columns.indexOf(dragged);
      const after = e.clientX > r.left + r.width / 2;
      if (after && to < from) to++;
      if (!after && to > from) to--;
      deck.move(dragged, 0, to);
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
    else if (kind === 'profile') hint.textContent = 'Profile: @' + v.replace(/^@/, '');
    else hint.textContent = 'Search: ' + v;
    document.getElementById('add-button').textContent = kind === 'search' ? 'Add search' : kind === 'profile' ? 'Add profile' : 'Add';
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

    const [, , key, rows, layout] = await Promise.all([
      Q.call('Preparing the database', 'iniciar_base_dados').catch(() => {}),
      Q.settings.load(),
      Q.tryCall('Reading the key', null, 'obter_api_key'),
      Q.tryCall('Loading the saved columns', [], 'carregar_colunas_salvas'),
      Q.tryCall('Reading the column layout', undefined, 'obter_layout_deck'),
    ]);
    deck.hasKey = typeof key === 'string' && key.trim() !== '';
    if (isObject(layout)) deck.layoutBase = layout;
    const going = new Map();
    for (const id of isObject(layout) && Array.isArray(layout.removendo) ? layout.removendo : []) {
      if (idText(id) !== null) going.set(idText(id), '');
    }
    for (const row of Array.isArray(rows) ? rows : []) {
      if (isObject(row) && going.has(idText(row.id))) going.set(idText(row.id), Q.textOf(row.titulo));
    }
    const frag = document.createDocumentFragment();
    for (const { id, row, width, every, lastGood } of deck.arrange(rows, layout, going)) {
      let cards = null;
      let state = 'Not refreshed yet';
      if (typeof row.cache === 'string' && row.cache !== '') {
        try {
          const v = parseCache(row.cache);
          if (Array.isArray(v)) { cards = v; state = ''; } else state = 'Saved copy unreadable';
        } catch (e) { state = 'Saved copy unreadable'; }
      }
      let col;
      try {
        col = new Q.Column(deck, { id, titulo: Q.textOf(row.titulo), search: !!row.eh_pesquisa, width, every, lastGood, cards, cacheState: state, restDelay: null });
      } catch (e) { continue; }
      deck.columns.push(col);
      frag.appendChild(col.el);
    }
    deck.el.appendChild(frag);
    deck.updateWelcome();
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
    else if (!deck.hasKey) document.getElementById('welcome-key').focus();
    else input.focus();
    setInterval(() => deck.columns.forEach((c) => c.updateHealth()), 30000);
  }

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();
})();
