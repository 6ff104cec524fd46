'use strict';
// Dialogs: focus moves in, stays in, and goes back to where it came from;
// Esc closes the one on top. The keyboard shortcuts' list is one of them.
// Needs nothing; gives { open, close, top, trapTab, closeTop, wire }.
(window.QuorvelParts = window.QuorvelParts || {}).dialogs = function () {
  const openDialogs = [];

  // Shows box and moves the focus to `first` (else its first control).
  // `onClose`, when given, is how Esc closes it (the dialog's own closing,
  // which ends with close(box)); else Esc closes it plainly.
  function open(box, first, onClose) {
    box.hidden = false;
    openDialogs.push({ box, back: document.activeElement, onClose: onClose || null });
    document.body.classList.add('modal-open');
    (first || box.querySelector('button, input, select')).focus();
  }

  function close(box) {
    const i = openDialogs.findIndex((d) => d.box === box);
    if (i < 0) return;
    const d = openDialogs.splice(i, 1)[0];
    box.hidden = true;
    if (!openDialogs.length) document.body.classList.remove('modal-open');
    if (d.back && d.back.isConnected) d.back.focus();
  }

  function top() { return openDialogs.length ? openDialogs[openDialogs.length - 1].box : null; }

  function trapTab(e) {
    const box = top();
    if (!box) return;
    const items = Array.from(box.querySelectorAll('button, input, select, [tabindex]')).filter((x) => !x.disabled && x.tabIndex >= 0 && x.getClientRects().length > 0);
    if (!items.length) return;
    const first = items[0];
    const last = items[items.length - 1];
    if (!box.contains(document.activeElement)) { e.preventDefault(); first.focus(); }
    else if (e.shiftKey && document.activeElement === first) { e.preventDefault(); last.focus(); }
    else if (!e.shiftKey && document.activeElement === last) { e.preventDefault(); first.focus(); }
  }

  // Closes whatever dialog is on top; true when one was open.
  function closeTop() {
    const d = openDialogs[openDialogs.length - 1];
    if (!d) return false;
    if (d.onClose) d.onClose();
    else close(d.box);
    return true;
  }

  function wire() {
    const help = document.getElementById('help');
    document.getElementById('help-close').addEventListener('click', () => close(help));
    help.addEventListener('mousedown', (e) => { if (e.target === help) close(help); });
    document.getElementById('open-help').addEventListener('click', () => open(help));
  }

  return { open, close, top, trapTab, closeTop, wire };
};
