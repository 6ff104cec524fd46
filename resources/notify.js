'use strict';
// Desktop notifications of new posts, for the columns that ask for them
// (the column's menu; off by default, kept in the deck's layout). A refresh
// that brings a column posts it had not shown before gives one notification
// for that column, unless the reader is looking at it: the window has the
// focus and the column is on screen. A click on the notification raises the
// window (the native side) and calls mostrarColuna, which shows the column
// at its new posts.
// Needs the deck, the dialogs and the page's helpers; gives { wire }.
(window.QuorvelParts = window.QuorvelParts || {}).notify = function ({ cardReady, deck, dialogs, isObject, setMarkup, t, textOf, toast }) {

  // The body is a short look at the first new post, not the post.
  const BODY_MAX = 160;
  const MARKUP_MAX = 2000;

  const firstNew = new Map();   // column id -> key of its first new post, as last notified
  let unavailableSaid = false;

  // The post's text as plain text on one line, shortened at a word where
  // one is near; the quoted post, if any, is left out.
  function plainText(card) {
    const box = document.createElement('div');
    setMarkup(box, typeof card.text === 'string' ? card.text : '', MARKUP_MAX);
    for (const block of box.querySelectorAll('div')) block.remove();
    let s = box.textContent.replace(/\s+/g, ' ').trim();
    if (!s) s = textOf(card.name).trim() || textOf(card.handle).trim();
    const chars = Array.from(s);
    if (chars.length <= BODY_MAX) return s;
    let cut = chars.slice(0, BODY_MAX - 1).join('');
    const space = cut.lastIndexOf(' ');
    if (space > BODY_MAX * 0.6) cut = cut.slice(0, space);
    return cut.replace(/[\s.,;:!?-]+$/, '') + '\u2026';
  }

  // Whether at least half of the column is within the window.
  function onScreen(col) {
    const r = col.el.getBoundingClientRect();
    const seen = Math.min(r.right, window.innerWidth) - Math.max(r.left, 0);
    return r.width > 0 && seen >= r.width / 2;
  }

  function watched(col) {
    return document.visibilityState === 'visible' && document.hasFocus() && onScreen(col);
  }

  async function newPosts(col, entries) {
    if (!col.notify || !entries.length || watched(col)) return;
    firstNew.set(col.id, entries[0].key);
    const title = t('column.added', { title: col.titulo, n: entries.length });
    try {
      const api = window.Api;
      if (!api || typeof api.notificar_novas_postagens !== 'function') throw new Error(t('fail.noBridge'));
      await api.notificar_novas_postagens(col.id, title, plainText(entries[0].card));
    } catch (e) {
      // A desktop without a notification service says so on every call:
      // the reader hears it once, and the columns go on as they are.
      if (unavailableSaid) return;
      unavailableSaid = true;
      toast(t('notify.unavailable'), { details: 'notificar_novas_postagens: ' + (e && e.message ? e.message : String(e)) });
    }
  }

  // Brings the column into view at the top of its feed, the focus on the
  // first new post the last notification told of (else its first card).
  function show(col) {
    for (let i = 0; i < 4 && dialogs.top(); i++) dialogs.closeTop();
    col.toggleMenu(false);
    col.reveal();
    col.feed.scrollTop = 0;
    col.hideMarker();
    const key = firstNew.get(col.id);
    const shown = col.entries.filter((e) => !e.el.hidden);
    const entry = shown.find((e) => e.key === key) || shown[0];
    if (!entry) { col.refreshBtn.focus(); return; }
    col.setCurrent(entry);
    cardReady(entry.el).focus({ preventScroll: true });
    entry.el.scrollIntoView({ block: 'nearest' });
  }

  return {
    wire() {
      deck.onNewPosts(newPosts);
      window.mostrarColuna = function (a) {
        if (!isObject(a)) return;
        const col = deck.findColumn(a.id_coluna);
        if (col) show(col);
      };
    },
  };
};
