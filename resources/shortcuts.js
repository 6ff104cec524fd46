'use strict';
// The keyboard shortcuts, in the order the help lists them: the keys (each
// in a <kbd>; what stands between keys, such as " / " or " + ", is written
// with a blank on each side) and the text that says what they do. The help
// dialog is drawn from this table, and so is README.md's table of shortcuts
// (scripts/readme_shortcuts.py, which a test runs), so the two never differ.
// Needs the page's texts; gives { table, render }.
(window.QuorvelParts = window.QuorvelParts || {}).shortcuts = function ({ el, t }) {
  // The table is JSON, so that the README's script reads it as it stands.
  const table = [
    {"keys": ["j", " / ", "k"], "text": "help.cards"},
    {"keys": ["h", " / ", "l"], "text": "help.columns"},
    {"keys": ["1", " … ", "9"], "text": "help.jump"},
    {"keys": ["Tab"], "text": "help.tab"},
    {"keys": ["←", " / ", "→"], "text": "help.arrows"},
    {"keys": ["Enter", " / ", "o"], "text": "help.open"},
    {"keys": ["m"], "text": "help.menu"},
    {"keys": ["c"], "text": "help.copy"},
    {"keys": ["p", " / ", "a"], "text": "help.author"},
    {"keys": ["r"], "text": "help.refresh"},
    {"keys": ["n"], "text": "help.add"},
    {"keys": ["/"], "text": "help.filter"},
    {"keys": ["Alt", " + ", "←", " / ", "→"], "text": "help.move"},
    {"keys": ["Ctrl", " + ", "Z", " / ", "u"], "text": "help.undo"},
    {"keys": ["Ctrl", " + ", "+", " / ", "−", " / ", "0"], "text": "help.size"},
    {"keys": ["Esc"], "text": "help.escape"},
    {"keys": ["?"], "text": "help.help"}
  ];
  const between = (k) => k.length > 1 && k.startsWith(' ') && k.endsWith(' ');

  // Draws the table into the help's list (a <dl>).
  function render(list) {
    const items = [];
    for (const { keys, text } of table) {
      const dt = el('dt');
      for (const k of keys) {
        if (between(k)) dt.append(k);
        else dt.appendChild(el('kbd', null, k));
      }
      items.push(dt, el('dd', null, t(text)));
    }
    list.replaceChildren(...items);
  }

  return { table, render };
};
