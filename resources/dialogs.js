'use strict';
// Dialogs: focus moves in, stays in, and goes back to where it came from;
// Esc closes the one on top. The keyboard shortcuts' list is one of them.
(function () {
  const Q = window.Quorvel;

  const openDialogs = [];
  Q.openDialog = function (box, first) {
    box.hidden = false;
    openDialogs.push({ box, back: document.activeElement });
    (first || box.querySelector('button, input, select')).focus();
  };
  Q.closeDialog = function (box) {
    const i = openDialogs.findIndex((d) => d.box === box);
    if (i < 0) return;
    const d = openDialogs.splice(i, 1)[0];
    box.hidden = true;
    if (d.back && d.back.isConnected) d.back.focus();
  };
  Q.topDialog = function () { return openDialogs.length ? openDialogs[openDialogs.length - 1].box : null; };
  Q.trapTab = function (e) {
    const box = Q.topDialog();
    if (!box) return;
    const items = Array.from(box.querySelectorAll('button, input, select, [tabindex]')).filter((x) => !x.disabled && x.tabIndex >= 0 && x.getClientRects().length > 0);
    if (!items.length) return;
    const first = items[0];
    const last = items[items.length - 1];
    if (!box.contains(document.activeElement)) { e.preventDefault(); first.focus(); }
    else if (e.shiftKey && document.activeElement === first) { e.preventDefault(); last.focus(); }
    else if (!e.shiftKey && document.activeElement === last) { e.preventDefault(); first.focus(); }
  };

  // Closes whatever dialog is on top; true when one was open.
  Q.closeTop = function () {
    const box = Q.topDialog();
    if (!box) return false;
    if (box.id === 'settings') Q.settings.close();
    else if (box.id === 'lightbox') Q.viewer.close();
    else Q.closeDialog(box);
    return true;
  };

  Q.dialogs = {
    wire() {
      document.getElementById('help-close').addEventListener('click', () => Q.closeDialog(document.getElementById('help')));
      document.getElementById('help').addEventListener('mousedown', (e) => { if (e.target.id === 'help') Q.closeDialog(e.target); });
      document.getElementById('open-help').addEventListener('click', () => Q.openDialog(document.getElementById('help')));
    },
  };
})();
