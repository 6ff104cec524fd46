'use strict';
// Several controls that make one Tab stop, as a toolbar does: the control
// last used is the stop (tabIndex 0), the others are reached from it with
// the left and right arrows, Home and End. A column's buttons are one such
// stop, so that crossing the deck with Tab costs a few presses a column.
// Needs nothing; gives { Roving }.
(window.QuorvelParts = window.QuorvelParts || {}).roving = function () {
  const STEP = { ArrowLeft: -1, ArrowRight: 1 };

  class Roving {
    // root: the element whose focus and keys it follows; items(): the
    // controls of the set now on show, in order. Each control is made with
    // tabIndex -1; the set gives one of them 0.
    constructor(root, items) {
      this.items = items;
      this.stop = null;
      root.addEventListener('focusin', (e) => {
        if (e.target !== this.stop && this.items().includes(e.target)) this.setStop(e.target);
      });
      root.addEventListener('keydown', (e) => this.onKey(e));
    }

    setStop(item) {
      if (this.stop === item) return;
      if (this.stop) this.stop.tabIndex = -1;
      this.stop = item;
      if (item) item.tabIndex = 0;
    }

    // After a control of the set was shown or hidden: the stop stays on
    // one on show.
    update() {
      const list = this.items();
      if (!list.includes(this.stop)) this.setStop(list[0] || null);
    }

    focus() {
      this.update();
      if (this.stop) this.stop.focus();
    }

    onKey(e) {
      if (e.altKey || e.ctrlKey || e.metaKey || e.shiftKey) return;
      const list = this.items();
      const i = list.indexOf(e.target);
      if (i < 0) return;
      let to;
      if (Object.hasOwn(STEP, e.key)) to = (i + STEP[e.key] + list.length) % list.length;
      else if (e.key === 'Home') to = 0;
      else if (e.key === 'End') to = list.length - 1;
      else return;
      e.preventDefault();
      list[to].focus();
    }
  }

  return { Roving };
};
