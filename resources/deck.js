'use strict';
// The deck: loading it, adding, removing and ordering columns, pushes from
// the native side, keyboard, and start-up.
//
// The store keeps columns in the order they were saved and nothing else
// about them, so the page keeps its own per-column settings in the column
// id ("<unique part>.<width letter><minutes>") and keeps the order by saving
// again: when the order or a setting changes, every column from the first
// changed place onward is saved under a fresh id (with its cached cards) and
// its old row removed. Each column is saved before its old row goes, so an
// interrupted rewrite can leave a column twice but never lose one.
(function () {
  const Q = window.Quorvel;
  const STAGGER_MS = 400;
  const UNDO_MS = 8000;

  const deck = (Q.deck = {
    columns: [],
    storedOrder: [],   // ids in the store's row order, as far as the page knows
    aliases: new Map(), // earlier ids of rewritten columns, for late pushes
    hasKey: false,
    el: null,
  });

  function suffixFor(col) { return '.' + col.width + col.every; }

  function freshId(col) {
    const r = new Uint8Array(6);
    crypto.getRandomValues(r);
    let id;
    do {
      id = 'q' + Date.now().toString(36) + Array.from(r, (b) => b.toString(16).padStart(2, '0')).join('') + suffixFor(col);
      r[0] = (r[0] + 1) & 255;
    } while (deck.findColumn(id) || deck.storedOrder.includes(id));
    return id;
  }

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
    return deck.columns.find((c) => c.id === key) || deck.aliases.get(key) || null;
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
      col.updateHealth();
    }
  };

  deck.refreshAll = function (byUser) {
    deck.columns.forEach((c, i) => setTimeout(() => deck.refresh(c, byUser === true), i * STAGGER_MS));
  };

  deck.keyArrived = function () {
    deck.columns.filter((c) => !c.entries.length).forEach((c, i) => setTimeout(() => deck.refresh(c), i * STAGGER_MS));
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
    const col = new Q.Column(deck, { id: '', titulo, search, width: 'm', every: 5, saved: true });
    col.setId(freshId(col));
    col.status = 'Not refreshed yet';
    deck.columns.push(col);
    deck.el.appendChild(col.el);
    deck.updateWelcome();
    col.el.scrollIntoView({ inline: 'nearest', block: 'nearest' });
    try {
      await Q.call('Saving the column \u201c' + titulo + '\u201d', 'salvar_coluna_banco', col.id, titulo, search);
      deck.storedOrder.push(col.id);
      col.saved = true;
    } catch (e) {
      col.saved = false;
      col.updateHealth();
    }
    deck.refresh(col);
    return col;
  };

  deck.remove = async function (col) {
    const index = deck.columns.indexOf(col);
    if (index < 0) return;
    const hadFocus = col.el.contains(document.activeElement);
    deck.columns.splice(index, 1);
    col.el.remove();
    col.stop();
    try {
      await Q.call('Removing the column \u201c' + col.titulo + '\u201d', 'remover_coluna_banco', col.id);
    } catch (e) {
      deck.columns.splice(Math.min(index, deck.columns.length), 0, col);
      place(col, deck.columns.indexOf(col));
      col.schedule();
      return;
    }
    deck.storedOrder = deck.storedOrder.filter((id) => id !== col.id);
    deck.updateWelcome();
    if (hadFocus) {
      const near = deck.columns[Math.min(index, deck.columns.length - 1)];
      if (near) near.refreshBtn.focus();
      else document.getElementById('add-input').focus();
    }
    Q.toast('Removed \u201c' + col.titulo + '\u201d.', {
      ms: UNDO_MS,
      action: { label: 'Undo', run: () => deck.undoRemove(col, index) },
    });
  };

  deck.undoRemove = function (col, index) {
    if (deck.columns.includes(col)) return;
    const at = Math.min(index, deck.columns.length);
    deck.columns.splice(at, 0, col);
    place(col, at);
    col.menu.hidden = true;
    col.schedule();
    deck.updateWelcome();
    col.refreshBtn.focus();
    deck.sync();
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
    deck.sync();
  };

  deck.setWidth = function (col, w) {
    if (!Q.WIDTHS[w] || col.width === w) return;
    col.width = w;
    col.applyWidth();
    deck.sync();
  };

  deck.setInterval = function (col, n) {
    if (!Q.INTERVALS.includes(n) || col.every === n) return;
    col.every = n;
    col.applyWidth();
    col.schedule();
    deck.sync();
  };

  // Brings the store in line with the deck (see the top of this file).
  let syncing = null;
  let syncAgain = false;
  deck.sync = function () {
    if (syncing) { syncAgain = true; return syncing; }
    syncing = (async () => {
      do {
        syncAgain = false;
        const present = new Set(deck.columns.map((c) => c.id));
        const stored = deck.storedOrder.filter((id) => present.has(id));
        let k = 0;
        while (k < deck.columns.length && k < stored.length &&
               deck.columns[k].id === stored[k] && deck.columns[k].id.endsWith(suffixFor(deck.columns[k]))) k++;
        const tail = deck.columns.slice(k);
        try {
          for (const col of tail) {
            if (!deck.columns.includes(col)) continue;
            const oldId = col.id;
            const newId = freshId(col);
            await Q.call('Keeping the column order', 'salvar_coluna_banco', newId, col.titulo, col.search);
            deck.storedOrder.push(newId);
            col.setId(newId);
            deck.aliases.set(oldId, col);
            if (Array.isArray(col.lastFirstPage) && col.lastFirstPage.length) {
              await Q.call('Keeping the saved copy of \u201c' + col.titulo + '\u201d', 'atualizar_cache_coluna', newId, col.lastFirstPage);
            }
            if (deck.storedOrder.includes(oldId)) {
              await Q.call('Keeping the column order', 'remover_coluna_banco', oldId);
              deck.storedOrder = deck.storedOrder.filter((id) => id !== oldId);
            }
            col.saved = true;
            col.updateHealth();
          }
        } catch (e) {
          syncAgain = false;
        }
      } while (syncAgain);
      syncing = null;
    })();
    return syncing;
  };

  deck.isSyncing = () => syncing !== null;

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
    const photo = t.closest('.card-photo, .card-avatar[data-href]');
    if (photo) {
      if (photo.dataset.src) Q.lightbox.open(photo.dataset.src);
      else openLink(photo.dataset.href);
      return;
    }
    const a = t.closest('a');
    if (a) {
      e.preventDefault();
      if (a.dataset.href) openLink(a.dataset.href);
      return;
    }
    const card = t.closest('.card');
    if (!card) return;
    if (t.closest('.card-time, .card-more')) { openLink(card.dataset.link); return; }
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
    Q.watchCards(deck.el);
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

    const [, , key, rows] = await Promise.all([
      Q.call('Preparing the database', 'iniciar_base_dados').catch(() => {}),
      Q.settings.load(),
      Q.tryCall('Reading the key', null, 'obter_api_key'),
      Q.tryCall('Loading the saved columns', [], 'carregar_colunas_salvas'),
    ]);
    deck.hasKey = typeof key === 'string' && key.trim() !== '';
    const frag = document.createDocumentFragment();
    for (const row of Array.isArray(rows) ? rows : []) {
      if (!row || typeof row !== 'object') continue;
      const id = idText(row.id);
      if (id === null || deck.findColumn(id)) continue;
      let cards = null;
      let state = 'Not refreshed yet';
      if (typeof row.cache === 'string' && row.cache !== '') {
        try {
          const v = parseCache(row.cache);
          if (Array.isArray(v)) { cards = v; state = 'From the saved copy'; } else state = 'Saved copy unreadable';
        } catch (e) { state = 'Saved copy unreadable'; }
      }
      const s = settingsFromId(id);
      let col;
      try {
        col = new Q.Column(deck, { id, titulo: Q.textOf(row.titulo), search: !!row.eh_pesquisa, width: s.width, every: s.every, cards, cacheState: state, restDelay: null });
      } catch (e) { continue; }
      deck.columns.push(col);
      deck.storedOrder.push(id);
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
    if (deck.columns.length) deck.refreshAll();
    else if (!deck.hasKey) document.getElementById('welcome-key').focus();
    else input.focus();
    setInterval(() => deck.columns.forEach((c) => c.updateHealth()), 30000);
  }

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();
})();
