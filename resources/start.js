'use strict';
// Start-up: the page's parts are wired, then the deck is drawn from its
// saved copies and layout at once, and refreshed.
(function () {
  const Q = window.Quorvel;
  const deck = Q.deck;

  async function start() {
    // Marks for measuring the start (tests/e2e/page_startup.py prints them).
    performance.mark('quorvel-start');
    deck.el = document.getElementById('deck');
    Q.settings.wire();
    Q.viewer.wire();
    Q.dialogs.wire();
    Q.input.wire();
    Q.watchCards(deck.el);
    Q.menu.wire();
    Q.mutes.wire();
    Q.transfer.wire();

    // The key lives in the credential store, which may be slow to answer or
    // locked: the deck is drawn from its saved copies without waiting for it.
    const keyRead = Q.tryCall(Q.t('fail.readKey'), null, 'obter_api_key');
    const [, , rows, layout] = await Promise.all([
      Q.call(Q.t('fail.database'), 'iniciar_base_dados').catch(() => {}),
      Q.settings.load(),
      // The saved copies come read, their long strings in pieces: the page
      // never parses megabytes of text in one go.
      Q.tryCall(Q.t('fail.loadColumns'), null, 'carregar_colunas_com_cartoes'),
      Q.tryCall(Q.t('fail.readLayout'), undefined, 'obter_layout_deck'),
    ]);
    performance.mark('quorvel-saved-read');
    if (Q.isObject(layout)) deck.layoutBase = layout;
    deck.layoutUnread = layout === undefined;
    deck.rowsUnread = rows === null;
    // Muted lists that are missing or unreadable are no mutes; they never
    // keep a column from being drawn.
    Q.mutes.fromLayout(Q.isObject(layout) ? layout.silenciados : null);
    const going = new Map();   // id -> title, of removals to finish
    for (const id of Q.isObject(layout) && Array.isArray(layout.removendo) ? layout.removendo : []) {
      if (deck.idText(id) !== null) going.set(deck.idText(id), '');
    }
    for (const row of Array.isArray(rows) ? rows : []) {
      if (Q.isObject(row) && going.has(deck.idText(row.id))) going.set(deck.idText(row.id), Q.textOf(row.titulo));
    }
    const frag = document.createDocumentFragment();
    for (const { id, row, width, every, lastGood } of deck.arrange(rows, layout, going)) {
      let cards = null;
      let state = Q.t('status.notRefreshed');
      if (Array.isArray(row.cartoes)) {
        cards = row.cartoes;
        state = '';
      } else if (row.cartoes === false) state = Q.t('status.copyUnreadable');
      let col;
      try {
        col = new Q.Column(deck, { id, titulo: Q.textOf(row.titulo), search: !!row.eh_pesquisa, width, every, lastGood, cards, cacheState: state, restDelay: null, lazy: true });
      } catch (e) { continue; }
      deck.columns.push(col);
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
    deck.el.appendChild(frag);
    deck.updateWelcome();
    for (const c of deck.columns) {
      if (left >= window.innerWidth) break;
      for (const e of c.entries) Q.cardReady(e.el);
      left += (Q.COLUMN_REM[c.width] * scale + 0.5) * rem;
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
    for (const [id, titulo] of going) deck.finishRemoval(id, titulo);
    if (deck.columns.length) deck.refreshAll();
    setInterval(() => deck.columns.forEach((c) => c.updateHealth()), 30000);
    const key = await keyRead;
    // A key saved from the settings meanwhile stands.
    deck.hasKey = deck.hasKey || (typeof key === 'string' && key.trim() !== '');
    deck.updateWelcome();
    if (!deck.columns.length && document.activeElement === document.body) {
      if (!deck.hasKey) document.getElementById('welcome-key').focus();
      else document.getElementById('add-input').focus();
    }
  }

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();
})();
