'use strict';
// The picture viewer: one column's pictures, one at a time, with the
// previous and next ones a key away.
// Needs the cards and the dialogs; gives { open, step, close, wire }.
(window.QuorvelParts = window.QuorvelParts || {}).viewer = function ({ cardReady, dialogs, t }) {

  let col = null;
  let shown = null; // the photo button of the picture on show

  function pictures() {
    if (!col) return [];
    const out = [];
    for (const e of col.entries) {
      if (e.el.hidden) continue;
      const b = cardReady(e.el).querySelector('.card-photo');
      if (b && !b.hidden && !b.classList.contains('card-photo-broken')) out.push(b);
    }
    return out;
  }

  function show(btn) {
    shown = btn;
    const list = pictures();
    const i = list.indexOf(btn);
    document.getElementById('lightbox-img').src = btn.dataset.src;
    document.getElementById('lightbox-prev').disabled = i <= 0;
    document.getElementById('lightbox-next').disabled = i < 0 || i >= list.length - 1;
    document.getElementById('lightbox-count').textContent = list.length > 1 ? t('viewer.count', { i: i + 1, n: list.length }) : '';
  }

  const viewer = {
    // btn: a card's photo button, in column `column`.
    open(column, btn) {
      col = column;
      show(btn);
      dialogs.open(document.getElementById('lightbox'), document.getElementById('lightbox-close'), viewer.close);
    },
    step(dir) {
      const list = pictures();
      const next = list[list.indexOf(shown) + dir];
      if (next) show(next);
    },
    close() {
      const back = shown;
      dialogs.close(document.getElementById('lightbox'));
      document.getElementById('lightbox-img').removeAttribute('src');
      // Back to the picture last on show, which may not be the first one.
      if (back && back.isConnected) back.focus();
      col = null;
      shown = null;
    },
    wire() {
      const box = document.getElementById('lightbox');
      document.getElementById('lightbox-close').addEventListener('click', () => viewer.close());
      document.getElementById('lightbox-prev').addEventListener('click', () => viewer.step(-1));
      document.getElementById('lightbox-next').addEventListener('click', () => viewer.step(1));
      box.addEventListener('click', (e) => { if (e.target === box) viewer.close(); });
      box.addEventListener('keydown', (e) => {
        if (e.key === 'ArrowLeft' || e.key === 'ArrowRight') {
          e.preventDefault();
          viewer.step(e.key === 'ArrowLeft' ? -1 : 1);
        }
      });
    },
  };
  return viewer;
};
