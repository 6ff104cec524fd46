'use strict';
// A small menu of actions next to what opened it (a post, a name, a tag).
// One element serves every menu; arrows move, Enter runs, Escape or Tab
// closes and puts the focus back.
// Needs the page's helpers; gives { open, close, isOpen, wire }.
(window.QuorvelParts = window.QuorvelParts || {}).menu = function ({ el, isTab }) {
  let box = null;
  let opener = null;

  function items() { return Array.from(box.querySelectorAll('[role=menuitem]')); }

  function close(restore) {
    if (!box || box.hidden) return;
    box.hidden = true;
    box.replaceChildren();
    const back = opener;
    opener = null;
    if (restore && back && back.isConnected) back.focus({ preventScroll: true });
  }

  function onKey(e) {
    const list = items();
    const i = list.indexOf(document.activeElement);
    let to = -1;
    if (e.key === 'ArrowDown') to = (i + 1) % list.length;
    else if (e.key === 'ArrowUp') to = (i - 1 + list.length) % list.length;
    else if (e.key === 'Home') to = 0;
    else if (e.key === 'End') to = list.length - 1;
    else if (e.key === 'Escape' || isTab(e)) { e.preventDefault(); e.stopPropagation(); close(true); return; }
    else return;
    e.preventDefault();
    e.stopPropagation();
    list[to].focus();
  }

  const menu = {
    // items: [{ label, hint (a key, shown), run }]; anchor: the element the
    // menu belongs to, focused again when it closes.
    open(anchor, label, entries) {
      box = box || document.getElementById('popup-menu');
      close(false);
      opener = anchor;
      box.setAttribute('aria-label', label);
      for (const it of entries) {
        const b = el('button', 'menu-item');
        b.type = 'button';
        b.setAttribute('role', 'menuitem');
        b.tabIndex = -1;
        b.appendChild(el('span', 'menu-label', it.label));
        if (it.hint) {
          b.appendChild(el('kbd', 'menu-key', it.hint));
          b.setAttribute('aria-keyshortcuts', it.hint);
        }
        b.addEventListener('click', () => { close(true); it.run(); });
        box.appendChild(b);
      }
      box.hidden = false;
      const r = anchor.getBoundingClientRect();
      const w = box.offsetWidth;
      const h = box.offsetHeight;
      const left = Math.max(8, Math.min(r.left, window.innerWidth - w - 8));
      const top = r.bottom + h + 8 <= window.innerHeight ? r.bottom + 4 : Math.max(8, r.top - h - 4);
      box.style.left = left + 'px';
      box.style.top = top + 'px';
      items()[0].focus();
    },
    close,
    isOpen() { return !!box && !box.hidden; },
    wire() {
      box = document.getElementById('popup-menu');
      box.addEventListener('keydown', onKey);
      document.addEventListener('mousedown', (e) => {
        if (menu.isOpen() && !box.contains(e.target)) close(false);
      }, true);
      window.addEventListener('resize', () => close(false));
    },
  };
  return menu;
};
