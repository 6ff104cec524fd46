'use strict';
// The column strip: with more columns than the window shows, the top bar
// holds one small button per column (its initials, its count of new posts,
// a mark when its last refresh failed) that brings the column into view and
// the focus into it; keys 1 to 9 do the same for the first nine columns.
// Hidden while every column fits. The strip is one Tab stop: the arrow
// keys, Home and End move along its buttons. It reads the deck through what
// the deck gives (its columns and onChange) and changes nothing of it.
// Needs the deck, the dialogs and the page's helpers; gives { wire, jump }.
(window.QuorvelParts = window.QuorvelParts || {}).strip = function ({ deck, dialogs, el, isTyping, t }) {

  let nav = null;
  let list = null;
  const items = new Map();   // column -> { li, button, text, count, mark, said }
  let frame = 0;
  let sizes = null;          // watches the deck and its columns for a new width
  const watched = new Set();
  let current = null;        // the column whose button is the strip's Tab stop

  // Two letters for a column: of its first two words, else of its one word.
  function initials(titulo) {
    const words = titulo.replace(/[@#]/g, ' ').trim().split(/\s+/).filter(Boolean);
    const chars = words.length > 1 ? [Array.from(words[0])[0], Array.from(words[1])[0]] : Array.from(words[0] || '?').slice(0, 2);
    return chars.join('').toUpperCase();
  }

  // Brings the column into view and the focus into it, as h and l do.
  function jump(col) {
    col.focusIn();
    col.reveal();
  }

  function itemFor(col) {
    let it = items.get(col);
    if (it) return it;
    const li = el('li');
    const button = el('button', 'strip-item ' + (col.search ? 'kind-search' : 'kind-profile'));
    button.type = 'button';
    const text = el('span', 'strip-initials', initials(col.titulo));
    text.setAttribute('aria-hidden', 'true');
    const count = el('span', 'strip-count');
    count.setAttribute('aria-hidden', 'true');
    const mark = el('span', 'strip-mark', '!');
    mark.setAttribute('aria-hidden', 'true');
    button.append(text, count, mark);
    button.tabIndex = -1;
    button.addEventListener('click', () => jump(col));
    button.addEventListener('focus', () => setCurrent(col));
    li.appendChild(button);
    it = { li, button, count, mark, said: '' };
    items.set(col, it);
    return it;
  }

  // What the button says: the column, its new posts, its failure.
  function label(col, i, n, failed) {
    const parts = [t('strip.item', { n: i + 1, title: col.titulo, kind: col.kindLabel })];
    if (n) parts.push(t('strip.new', { n }));
    if (failed) parts.push(t('strip.failed'));
    return parts.join(', ');
  }

  function setCurrent(col) {
    if (current === col) return;
    const before = items.get(current);
    if (before) before.button.tabIndex = -1;
    current = col;
    const it = items.get(col);
    if (it) it.button.tabIndex = 0;
  }

  function render() {
    frame = 0;
    const cols = deck.columns;
    const fits = deck.el.hidden || deck.el.scrollWidth <= deck.el.clientWidth + 1;
    nav.hidden = fits || cols.length < 2;
    const kept = new Set(cols);
    for (const [col, it] of items) if (!kept.has(col)) { it.li.remove(); items.delete(col); }
    for (const col of watched) if (!kept.has(col)) { sizes.unobserve(col.el); watched.delete(col); }
    for (const col of cols) if (!watched.has(col)) { sizes.observe(col.el); watched.add(col); }
    if (nav.hidden) return;
    if (!kept.has(current)) current = null;
    // Where the columns stand is read before anything is written: a read
    // after a write would lay the deck out again, once for every column.
    const view = deck.el.getBoundingClientRect();
    const shown = cols.map((col) => {
      const r = col.el.getBoundingClientRect();
      return r.right > view.left + 1 && r.left < view.right - 1;
    });
    let ref = list.firstChild;
    cols.forEach((col, i) => {
      const it = itemFor(col);
      if (it.li === ref) ref = ref.nextSibling;
      else list.insertBefore(it.li, ref);
      const n = col.marker.hidden ? 0 : col.markerCount || 0;
      const failed = col.failed();
      const said = label(col, i, n, failed);
      if (it.said !== said) {
        it.said = said;
        it.button.setAttribute('aria-label', said);
        it.button.title = said;
        if (i < 9) it.button.setAttribute('aria-keyshortcuts', String(i + 1));
        else it.button.removeAttribute('aria-keyshortcuts');
        it.count.textContent = n ? (n > 99 ? '99+' : String(n)) : '';
        it.count.hidden = !n;
        it.mark.hidden = !failed;
        it.button.classList.toggle('failed', failed);
      }
      // The columns on show are marked, so the strip tells where the deck is.
      if (it.button.classList.contains('in-view') !== shown[i]) it.button.classList.toggle('in-view', shown[i]);
    });
    const stop = current || cols[0];
    current = null;
    setCurrent(stop);
  }

  function onStripKey(e) {
    const cols = deck.columns;
    const at = cols.indexOf(current);
    const to = { ArrowLeft: at - 1, ArrowRight: at + 1, Home: 0, End: cols.length - 1 }[e.key];
    if (to === undefined || e.altKey || e.ctrlKey || e.metaKey) return;
    e.preventDefault();
    const col = cols[Math.max(0, Math.min(cols.length - 1, to))];
    if (col && items.has(col)) items.get(col).button.focus();
  }

  function later() {
    if (!frame) frame = requestAnimationFrame(render);
  }

  function onKey(e) {
    if (e.key < '1' || e.key > '9' || e.key.length !== 1) return;
    if (e.ctrlKey || e.metaKey || e.altKey || e.defaultPrevented || dialogs.top() || isTyping(e.target)) return;
    if (document.getElementById('popup-menu') && !document.getElementById('popup-menu').hidden) return;
    const col = deck.columns[Number(e.key) - 1];
    if (!col) return;
    e.preventDefault();
    jump(col);
  }

  return {
    jump,
    wire() {
      nav = document.getElementById('column-strip');
      list = nav.querySelector('ul');
      deck.onChange(later);
      deck.el.addEventListener('scroll', later, { passive: true });
      sizes = new ResizeObserver(later);
      sizes.observe(deck.el);
      document.addEventListener('keydown', onKey);
      nav.addEventListener('keydown', onStripKey);
      later();
    },
  };
};
