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
//                    "ultimo_sucesso": <ms since 1970>,
//                    "notificar": true (desktop notifications of its new posts) }, ... ],
//     "removendo": [ ids of columns removed whose rows are still to go ],
//     "silenciados": { "palavras": [ muted words ], "contas": [ muted accounts ] } }
// Members the page does not know, of the layout or of an entry, are kept as
// they were read whenever the page saves it again.
//
// Needs the page's helpers and language, the cards, the columns, the mutes,
// the refresh scheduler, the deck's element (root), and
// openSettings(focusKey), which shows the settings dialog.
(window.QuorvelParts = window.QuorvelParts || {}).deck = function ({
  ACTIONS, call, cardReady, Column, COLUMN_REM, el, ESTADOS, INTERVALS, isObject, lang, mutes, openSettings, root,
  scheduler, t, textOf, toast, WIDTHS,
}) {
  const UNDO_KEEP = 20;
  // A refresh that brought a new first page changes the saved copy's age in
  // the layout; that alone is written at most this often.
  const AGE_SAVE_MS = 30000;
  // What the native side stores of a layout (salvar_layout_deck): its text
  // at most 1 MiB, nested at most 64 deep. Members the page does not know
  // are kept only while the whole stays within a little less.
  const LAYOUT_MAX_BYTES = (1 << 20) - 16 * 1024;
  const LAYOUT_MAX_DEPTH = 64;

  // The deck's state. Only the functions below assign it.
  let columns = [];
  let layoutBase = {};      // the layout as last read or saved
  let hasKey = false;
  const deckEl = root;
  // Whether the saved columns have been drawn. Until then (the start could
  // not list them) the deck holds only what the user adds meanwhile, and
  // writes no layout: the stored one still names the saved columns.
  let drawn = false;
  let layoutWanted = false;     // a layout write waits for the drawing
  // Set when the stored layout could not be read: until a read succeeds,
  // the page does not write over it. A layout whose text is not readable at
  // all is written over, as the start said.
  let layoutUnread = false;
  const removing = new Map();   // id -> timer of its deletion (0: under way or failed)
  const removed = [];           // removals Ctrl+Z can undo, the last one last
  const timing = { undoMs: 15000, keyringRetryMs: 15000, minuteMs: 60000 };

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
        notify: e.notificar === true,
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

  // The size of v as the native side writes it (ASCII JSON text: ", " and
  // ": " between parts, every character past ASCII as a \u escape), a
  // little over for numbers, whose digits it may write otherwise.
  function textSize(v) {
    if (typeof v === 'string') {
      let n = 2;
      for (let i = 0; i < v.length; i++) {
        const c = v.charCodeAt(i);
        n += c >= 0x20 && c < 0x7f ? (c === 34 || c === 92 ? 2 : 1) : c === 8 || c === 9 || c === 10 || c === 12 || c === 13 ? 2 : 6;
      }
      return n;
    }
    if (typeof v === 'number') return Number.isFinite(v) ? String(v).length + 4 : 9;
    if (typeof v === 'boolean') return v ? 4 : 5;
    if (v === null || typeof v !== 'object') return 4;
    let n = 2;
    let first = true;
    if (Array.isArray(v)) {
      for (const x of v) { n += textSize(x) + (first ? 0 : 2); first = false; }
      return n;
    }
    for (const k of Object.keys(v)) {
      if (v[k] === undefined) continue;
      n += textSize(k) + 2 + textSize(v[k]) + (first ? 0 : 2);
      first = false;
    }
    return n;
  }

  // How deep v nests: 0 for a plain value, 1 for an array or object of
  // plain values.
  function depthOf(v) {
    if (v === null || typeof v !== 'object') return 0;
    let d = 0;
    for (const x of Array.isArray(v) ? v : Object.values(v)) d = Math.max(d, depthOf(x));
    return d + 1;
  }

  // Members of the layout and of a column's entry that are the deck's own;
  // any other member was written by another program or another version.
  const OWN = new Set(['colunas', 'removendo', 'silenciados']);
  const OWN_ENTRY = new Set(['id', 'largura', 'intervalo', 'ultimo_sucesso', 'notificar']);

  // The sizes of the members the page does not know, worked out once for
  // each layout read or saved.
  let foreignOf = { base: null, top: [], entries: new Map() };
  function foreign(base) {
    if (foreignOf.base === base) return foreignOf;
    const measure = (o, own, level) => Object.keys(o).filter((k) => !own.has(k) && o[k] !== undefined)
      .map((k) => ({ k, v: o[k], size: textSize(k) + 4 + textSize(o[k]), depth: level + depthOf(o[k]) }));
    const entries = new Map();
    for (const e of Array.isArray(base.colunas) ? base.colunas : []) {
      const id = isObject(e) ? idText(e.id) : null;
      if (id !== null && !entries.has(id)) entries.set(id, measure(e, OWN_ENTRY, 3));
    }
    foreignOf = { base, top: measure(base, OWN, 1), entries };
    return foreignOf;
  }

  // The layout for the deck as it stands. Members the page does not know,
  // of the layout read or saved last and of its entries, are kept while
  // the whole stays within what the native side stores; past that they are
  // left out (said once), never the deck's own columns and settings.
  let droppedSaid = false;
  function layoutNow() {
    const base = isObject(layoutBase) ? layoutBase : {};
    const layout = {};
    layout.colunas = columns.map((c) => {
      const e = { id: c.id, largura: c.width, intervalo: c.every };
      if (c.lastGood) e.ultimo_sucesso = c.lastGood;
      if (c.notify) e.notificar = true;
      return e;
    });
    if (removing.size) layout.removendo = Array.from(removing.keys());
    layout.silenciados = mutes.toLayout();
    const extra = foreign(base);
    let size = textSize(layout);
    let dropped = false;
    const keep = (into, m) => {
      if (m.depth <= LAYOUT_MAX_DEPTH && size + m.size <= LAYOUT_MAX_BYTES) {
        into[m.k] = m.v;
        size += m.size;
      } else {
        dropped = true;
      }
    };
    layout.colunas.forEach((e) => (extra.entries.get(e.id) || []).forEach((m) => keep(e, m)));
    extra.top.forEach((m) => keep(layout, m));
    if (dropped && !droppedSaid) {
      droppedSaid = true;
      toast(t('deck.foreignDropped'));
    }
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
    clearTimeout(ageTimer);
    ageTimer = 0;
    ageSavedAt = Date.now();
    if (!drawn) {
      // Written now, the layout would name only what was added meanwhile;
      // it is written once the saved columns are drawn.
      layoutWanted = true;
      return Promise.resolve(true);
    }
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

  // The saved copy's age alone is written at most once in AGE_SAVE_MS: a
  // deck of many columns would otherwise write its layout at every refresh.
  let ageTimer = 0;
  let ageSavedAt = -Infinity;
  function saveAge() {
    if (ageTimer) return;
    const wait = ageSavedAt + AGE_SAVE_MS - Date.now();
    if (wait <= 0) saveLayout();
    else ageTimer = setTimeout(() => saveLayout(), wait);
  }

  // Reads the stored layout again; false when it still can't be read (a
  // stored text that is no layout at all reads as none).
  async function readLayoutAgain() {
    let stored;
    try {
      stored = await window.Api.obter_layout_deck();
    } catch (e) {
      if (!/not readable/.test(e && e.message)) return false;
      stored = null;
    }
    takeLayout(stored);
    return true;
  }

  // The stored layout, read late (it could not be read when the deck was
  // drawn), or null when there is none: the deck takes the stored order,
  // widths and intervals, and the stored mutes beside any added since.
  function takeLayout(stored) {
    if (!layoutUnread) return;
    layoutUnread = false;
    if (!isObject(stored)) return;
    // What the start would have drawn: the stored order, widths and
    // intervals, and the stored mutes beside any added since.
    layoutBase = stored;
    const arranged = arrange(columns.map((c) => ({ id: c.id })), stored, new Map());
    const byId = new Map(columns.map((c) => [c.id, c]));
    const entries = new Set((Array.isArray(stored.colunas) ? stored.colunas : []).map((e) => (isObject(e) ? idText(e.id) : null)));
    columns = arranged.map(({ id, width, every, lastGood, notify }) => {
      const col = byId.get(id);
      if (entries.has(id)) col.configure({ width, every, lastGood, notify });
      deckEl.appendChild(col.el);
      return col;
    });
    changed();
    const s = isObject(stored.silenciados) ? stored.silenciados : {};
    mutes.change((Array.isArray(s.palavras) ? s.palavras : []).concat(mutes.words),
                 (Array.isArray(s.contas) ? s.contas : []).concat(mutes.accounts));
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

  // Asks for a refresh of col; it starts when the scheduler gives it its
  // turn (startRefresh). byUser: the user asked, so it goes first.
  function refresh(col, byUser) {
    if (columns.includes(col) && scheduler.request(col, byUser === true)) col.beginLoading();
  }

  // The scheduler's turn for col: the user's refresh goes through the
  // button's operation, the page's own (first load, timers) through the
  // fetch of its kind. Resolves once the native side started it.
  async function startRefresh(col, byUser) {
    if (!columns.includes(col)) throw new Error('gone');
    col.beginLoading();
    const what = { say: t('fail.refresh', { title: col.titulo }), retry: () => refresh(col, true) };
    try {
      if (byUser) await call(what, 'forcar_atualizacao_botao', col.titulo, col.id, col.search);
      else await call(what, col.search ? 'buscar_na_rede' : 'buscar_feed_perfil', col.titulo, col.id, '');
    } catch (e) {
      col.refreshNotStarted();
      throw e;
    }
  }

  // Every column, or those of `cols`, in order.
  function refreshAll(byUser, cols) {
    for (const c of cols || columns) refresh(c, byUser === true);
  }

  // Runs again every column whose last refresh failed (a new key may be
  // what they lacked); one already waiting for its turn is not asked twice.
  function retryFailed(cols) {
    for (const c of cols || columns) if (c.failed() && !c.pending) refresh(c, true);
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
    if (keyringAsking || !lockedOut().some((c) => !c.pending)) return;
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

  // Brings col into view and puts the focus in it, where the reader left it.
  function show(col) {
    if (!columns.includes(col)) return;
    col.el.scrollIntoView({ inline: 'nearest', block: 'nearest' });
    col.focusIn();
  }

  // The deck's notices: a reason that is the deck's (offline, the key) and
  // that several columns share is said once, above the deck, naming the
  // columns it covers (up to three by name, else a count that opens their
  // list), instead of in full in each of them; each keeps a short line.
  // Which reasons are covered is known at once; the notices are drawn once
  // a frame at most, so that a deck of many columns coming back does not
  // redraw them for every column.
  const NAMES_SHOWN = 3;
  let covered = new Set();
  let noticesFrame = 0;
  const noticeCovers = (estado) => covered.has(estado);
  function failingBy() {
    const by = new Map();
    for (const c of columns) {
      if (!c.estado || !ESTADOS[c.estado].deck) continue;
      if (!by.has(c.estado)) by.set(c.estado, []);
      by.get(c.estado).push(c);
    }
    return by;
  }
  function updateNotices() {
    const by = failingBy();
    const next = new Set(Array.from(by.keys()).filter((k) => by.get(k).length > 1));
    const flipped = new Set([...covered, ...next].filter((k) => covered.has(k) !== next.has(k)));
    covered = next;
    if (flipped.size) for (const c of columns) if (flipped.has(c.estado)) c.updateHealth();
    if (!noticesFrame) noticesFrame = requestAnimationFrame(drawNotices);
  }
  const list = new Intl.ListFormat(lang, { type: 'conjunction' });
  function drawNotices() {
    noticesFrame = 0;
    const by = failingBy();
    const box = document.getElementById('deck-notices');
    const shown = new Map(Array.from(box.querySelectorAll(':scope > .deck-notice[data-estado]'), (n) => [n.dataset.estado, n]));
    for (const [estado, node] of shown) if (!covered.has(estado)) node.remove();
    for (const estado of covered) {
      const cols = by.get(estado) || [];
      const names = cols.map((c) => c.titulo);
      const key = names.join('\n');
      let n = shown.get(estado);
      if (n && n._names === key) continue;
      const said = ESTADOS[estado];
      const open = n ? n.querySelector('.deck-notice-which[aria-expanded="true"]') !== null : false;
      const fresh = el('div', 'deck-notice');
      fresh.dataset.estado = estado;
      fresh._names = key;
      const text = el('span', 'deck-notice-text', t('estado.' + estado + '.deck', { n: cols.length }));
      fresh.appendChild(text);
      if (cols.length <= NAMES_SHOWN) {
        text.append(' ', el('span', 'deck-notice-names', list.format(names)));
      } else {
        const which = el('button', 'btn btn-small deck-notice-which', t('notice.which', { n: cols.length }));
        which.type = 'button';
        const ul = el('ul', 'deck-notice-list');
        ul.id = 'deck-notice-list-' + estado;
        ul.hidden = !open;
        which.setAttribute('aria-controls', ul.id);
        which.setAttribute('aria-expanded', String(open));
        which.addEventListener('click', () => {
          ul.hidden = !ul.hidden;
          which.setAttribute('aria-expanded', String(!ul.hidden));
        });
        for (const c of cols) {
          const li = el('li');
          const go = el('button', 'btn btn-small', c.titulo);
          go.type = 'button';
          go.addEventListener('click', () => show(c));
          li.appendChild(go);
          ul.appendChild(li);
        }
        fresh.append(which, ul);
      }
      const b = el('button', 'btn btn-small', t(ACTIONS[said.action]));
      b.type = 'button';
      b.addEventListener('click', () => runAction(said.action, columns.filter((c) => c.estado === estado)));
      fresh.appendChild(b);
      if (n) n.replaceWith(fresh);
      else box.appendChild(fresh);
    }
    box.hidden = box.children.length === 0;
  }

  // A notice of the deck's own, not a column's: its saved columns could
  // not be read yet (text null: gone). The technical reasons wait behind
  // "Details".
  function startNotice(text, details) {
    const box = document.getElementById('deck-notices');
    let n = box.querySelector(':scope > .deck-notice-start');
    if (text === null) {
      if (n) n.remove();
      box.hidden = box.children.length === 0;
      return;
    }
    if (!n) {
      n = el('div', 'deck-notice deck-notice-start');
      const more = el('button', 'btn btn-small', t('toast.details'));
      more.type = 'button';
      more.setAttribute('aria-expanded', 'false');
      const p = el('p', 'deck-notice-details');
      p.id = 'deck-notice-start-details';
      p.hidden = true;
      more.setAttribute('aria-controls', p.id);
      more.addEventListener('click', () => {
        p.hidden = !p.hidden;
        more.setAttribute('aria-expanded', String(!p.hidden));
      });
      n.append(el('span', 'deck-notice-text'), more, p);
      box.prepend(n);
    }
    n.firstChild.textContent = text;
    n.lastChild.textContent = details || '';
    box.hidden = false;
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
  const newPostsListeners = [];
  const estadoListeners = [];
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
    estadoChanged(col) {
      updateNotices();
      watchKeyring();
      for (const fn of estadoListeners) fn(col);
    },
    everyChanged(col) { scheduler.track(col, col.every * timing.minuteMs); },
    newPosts(col, entries) { for (const fn of newPostsListeners) fn(col, entries); },
    setNotify,
    hasKey: () => hasKey,
    firstPageShown: saveAge,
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
    scheduler.track(col, col.every * timing.minuteMs);
    updateWelcome();
    if (!opts.quiet) col.el.scrollIntoView({ inline: 'nearest', block: 'nearest' });
    // Before the saved columns are drawn, the database is held by another
    // program: the column is stored with them, once they are read.
    if (drawn && (await saveColumn(col))) saveLayout();
    else if (!drawn) col.setSaved(false);
    if (!opts.quiet) refresh(col);
    return col;
  }

  // Stores col's row; false (said in a toast, and on its line) when it
  // could not be.
  async function saveColumn(col) {
    try {
      await call(t('fail.saveColumn', { title: col.titulo }), 'salvar_coluna_banco', col.id, col.titulo, col.search);
      col.setSaved(true);
      return true;
    } catch (e) {
      col.setSaved(false);
      return false;
    }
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
    scheduler.forget(col);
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
      scheduler.track(col, col.every * timing.minuteMs);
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
    scheduler.track(col, col.every * timing.minuteMs);
    updateWelcome();
    updateNotices();
    col.refreshBtn.focus();
    if (timer === undefined) {
      await saveColumn(col);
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

  function setNotify(col, on) {
    if (col.notify === !!on) return;
    col.configure({ notify: !!on });
    saveLayout();
  }

  function updateWelcome() {
    const empty = columns.length === 0;
    // Until the saved columns are drawn, the deck is not known to be empty.
    document.getElementById('welcome').hidden = !empty || !drawn;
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

  // Draws the deck's saved columns, once the start could list them: rows,
  // the saved columns with their saved copies, and the layout (undefined:
  // it could not be read yet; null: there is none). Columns the user added
  // while the list could not be read stay, after the saved ones. Then
  // finishes the removals the previous run left and refreshes the columns,
  // those on screen first.
  function draw(rows, layout) {
    if (drawn) return;
    drawn = true;
    if (isObject(layout)) layoutBase = layout;
    layoutUnread = layout === undefined;
    const meanwhile = columns;
    // Muted lists that are missing or unreadable are no mutes; they never
    // keep a column from being drawn. Words muted meanwhile stay.
    const stored = isObject(layout) && isObject(layout.silenciados) ? layout.silenciados : {};
    mutes.fromLayout({
      palavras: (Array.isArray(stored.palavras) ? stored.palavras : []).concat(mutes.words),
      contas: (Array.isArray(stored.contas) ? stored.contas : []).concat(mutes.accounts),
    });
    const going = new Map();   // id -> title, of removals to finish
    for (const id of isObject(layout) && Array.isArray(layout.removendo) ? layout.removendo : []) {
      if (idText(id) !== null) going.set(idText(id), '');
    }
    for (const row of Array.isArray(rows) ? rows : []) {
      if (isObject(row) && going.has(idText(row.id))) going.set(idText(row.id), textOf(row.titulo));
    }
    const already = new Map(meanwhile.map((c) => [c.id, c]));
    const saved = [];
    for (const { id, row, width, every, lastGood, notify } of arrange(rows, layout, going)) {
      if (already.has(id)) continue;   // added meanwhile, and saved since
      let cards = null;
      let state = t('status.notRefreshed');
      if (Array.isArray(row.cartoes)) {
        cards = row.cartoes;
        state = '';
      } else if (row.cartoes === false) state = t('status.copyUnreadable');
      let col;
      try {
        col = new Column(host, { id, titulo: textOf(row.titulo), search: !!row.eh_pesquisa, width, every, lastGood, notify, cards, cacheState: state, restDelay: null, lazy: true });
      } catch (e) { continue; }
      saved.push(col);
    }
    columns = saved.concat(meanwhile);
    performance.mark('quorvel-columns-built');
    const frag = document.createDocumentFragment();
    for (const c of columns) frag.appendChild(c.el);
    deckEl.appendChild(frag);
    updateWelcome();
    // The first screenful of the columns on screen is filled before the
    // first paint; the other columns fill theirs as they come into view.
    // Where the columns stand is reckoned from their widths (deck.css), not
    // read off a layout: the first frame then lays out the deck once.
    const rem = parseFloat(getComputedStyle(document.documentElement).fontSize) || 16;
    const scale = parseFloat(document.documentElement.style.getPropertyValue('--scale')) || 1;
    let left = 0.5 * rem;
    let onScreen = 0;
    for (const c of columns) {
      if (left >= window.innerWidth) break;
      for (const e of c.entries) cardReady(e.el);
      left += (COLUMN_REM[c.width] * scale + 0.5) * rem;
      onScreen++;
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
    // its layout; a deck that gained columns meanwhile keeps them. (Not when
    // the layout could not be read: that one may still hold the order.)
    if (layoutWanted || meanwhile.length || (layout === null && columns.length)) saveLayout();
    layoutWanted = false;
    // A column added while the database was held could not be stored then.
    for (const c of meanwhile) if (!c.saved) saveColumn(c);
    // Removals the previous run did not finish.
    for (const [id, titulo] of going) finishRemoval(id, titulo);
    // Those on screen first: the scheduler spreads the rest, and their
    // timers with them.
    for (const c of saved) scheduler.track(c, c.every * timing.minuteMs);
    const shown = columns.slice(0, onScreen);
    refreshAll(false, shown.concat(saved.filter((c) => !shown.includes(c))));
  }

  // The mutes changed: every column shows what they hide, and the deck's
  // layout keeps them.
  function mutesChanged() {
    for (const c of columns) c.applyFilter();
    saveLayout();
  }

  // The stored layout is to be read again before the deck writes over it
  // (as when it could not be read at start).
  function rereadLayout() { layoutUnread = true; }

  // Timing of the deck's own waits, for tests: undoMs (time to undo a
  // removal before the row goes), keyringRetryMs (how often a locked
  // keyring is asked again), minuteMs (how long a minute of the columns'
  // intervals lasts).
  function tune(values) {
    for (const k of Object.keys(timing)) if (typeof values[k] === 'number') timing[k] = values[k];
    if (typeof values.minuteMs === 'number') for (const c of columns) scheduler.track(c, c.every * timing.minuteMs);
  }

  setInterval(() => columns.forEach((c) => c.updateHealth()), 30000);
  window.addEventListener('focus', askKeyringAgain);
  document.addEventListener('visibilitychange', () => { if (!document.hidden) askKeyringAgain(); });

  // The push from the native side. Anything of an unexpected shape is
  // ignored or drawn as well as it can be; nothing in it runs.
  window.renderizarFeedPerfil = function (p) {
    try {
      if (!p || typeof p !== 'object') return;
      const col = findColumn(p.id_coluna);
      if (!col) return;
      scheduler.finished(col);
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
    scheduler.finished(col);
    if (s.estado === 'limite') scheduler.limited(col);
    else if (s.estado === 'ok' || s.estado === 'vazio') scheduler.succeeded(col);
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
    takeLayout,
    startNotice,
    startRefresh,
    show,
    add,
    remove,
    undoLast,
    move,
    setWidth,
    setInterval: setEvery,
    setNotify,
    refresh,
    refreshAll,
    retryFailed,
    runAction,
    saveLayout,
    isSaving: () => layoutSaving !== null,
    onChange(fn) { listeners.push(fn); },
    // fn(col, entries): a refresh of col brought posts it had not shown in
    // this run, newest first (see Column.push).
    onNewPosts(fn) { newPostsListeners.push(fn); },
    // fn(col): the native side said what a refresh of col came to.
    onEstado(fn) { estadoListeners.push(fn); },
    keyringLocked: () => lockedOut().length > 0,
    setHasKey,
    mutesChanged,
    rereadLayout,
    tune,
  };
};
