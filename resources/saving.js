'use strict';
// Says in the top bar that a change the user made is being saved, from the
// moment it is asked for until the write is over: a write that waits on a
// database another program holds can take seconds before it succeeds or
// fails. The deck's own writes (the time of a refresh that brought posts,
// a removal finished after its time to undo) go unsaid: said each time,
// they would fill what screen readers say.
// Needs the page's texts; gives watch(name, promise), which the bridge
// wrapper calls for every operation (util.js).
(window.QuorvelParts = window.QuorvelParts || {}).saving = function ({ t }) {
  // The operations that store a change the user made.
  const WRITES = new Set(['salvar_layout_deck', 'salvar_coluna_banco', 'remover_coluna_banco', 'salvar_tema',
                          'salvar_tamanho_fonte', 'salvar_api_key']);
  // A quick write still shows for this long, rather than as a flicker.
  const SHOWN_AT_LEAST_MS = 500;
  // A write that starts this soon after a key press, a click or a drop is
  // the user's change.
  const USER_MS = 1500;

  let lastInput = -Infinity;
  for (const type of ['keydown', 'pointerdown', 'change', 'drop', 'submit']) {
    document.addEventListener(type, () => { lastInput = performance.now(); }, { capture: true, passive: true });
  }

  let under = 0;
  let shownAt = 0;
  let hideTimer = 0;

  // The status is a polite live region that is always there: its words
  // appear when a write starts (and are said once), and go when the last
  // write ends.
  function box() { return document.getElementById('saving'); }

  function begin() {
    under++;
    clearTimeout(hideTimer);
    hideTimer = 0;
    const b = box();
    if (b && !b.textContent) {
      b.textContent = t('saving.now');
      shownAt = Date.now();
    }
  }

  function end() {
    under = Math.max(0, under - 1);
    if (under || hideTimer) return;
    hideTimer = setTimeout(() => {
      hideTimer = 0;
      const b = box();
      if (!under && b) b.textContent = '';
    }, Math.max(0, shownAt + SHOWN_AT_LEAST_MS - Date.now()));
  }

  function watch(name, promise) {
    if (!WRITES.has(name) || performance.now() - lastInput > USER_MS) return;
    begin();
    promise.then(end, end);
  }

  return { watch, busy: () => under > 0 };
};
