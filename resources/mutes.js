'use strict';
// Muted words and accounts, for the whole deck. A muted post is hidden in
// every column, which counts what it hides and can show it on request.
// Needs the cards (to read what a card shows) and onChange, called after
// the lists changed; gives the lists and what reads and changes them.
(window.QuorvelParts = window.QuorvelParts || {}).mutes = function ({ cardReady, cardSearchText, el, t, onChange }) {

  const WORD_MAX = 100;
  const LIST_MAX = 500;
  let re = null;           // the muted words as one pattern, or null
  let accounts = new Set(); // lower case, without "@"

  const M = {
    words: [],
    accounts: [],
    version: 0,             // changes whenever the lists change
  };

  const escape = (s) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

  // Letters and digits of scripts written without spaces between words:
  // there, a word is found inside the run of letters around it.
  const UNSPACED = /[\p{Script=Han}\p{Script=Hiragana}\p{Script=Katakana}\p{Script=Thai}\p{Script=Lao}\p{Script=Khmer}\p{Script=Myanmar}\p{Script=Tibetan}]/u;
  const WORD_CHAR = /[\p{L}\p{N}_]/u;

  // The pattern of one muted word or phrase. At an end that is a letter of
  // a script written with spaces, it matches whole words only ("rust" mutes
  // "Rust!" but not "trust"); at an end written without spaces (日本語) or
  // that is no letter at all ("(", an emoji), it matches inside words too.
  function wordPattern(w) {
    const ends = Array.from(w);
    const bounded = (c) => WORD_CHAR.test(c) && !UNSPACED.test(c);
    return (bounded(ends[0]) ? '(?<![\\p{L}\\p{N}_])' : '') + escape(w) +
      (bounded(ends[ends.length - 1]) ? '(?![\\p{L}\\p{N}_])' : '');
  }

  function compile() {
    accounts = new Set(M.accounts);
    re = M.words.length ? new RegExp(M.words.map(wordPattern).join('|'), 'iu') : null;
    M.version++;
  }

  // Splits what a user typed ("spoilers, @someone, #tag") into muted words
  // and accounts; an "@name" of a valid handle is an account.
  M.parse = function (text) {
    const out = { words: [], accounts: [] };
    for (const part of String(text).split(/[,\n]/)) {
      const v = part.trim().replace(/\s+/g, ' ');
      if (!v || v.length > WORD_MAX) continue;
      const a = /^@([A-Za-z0-9_]{1,50})$/.exec(v);
      if (a) out.accounts.push(a[1].toLowerCase());
      else out.words.push(v.toLowerCase());
    }
    return out;
  };

  // Replaces both lists with valid, unique entries; true when they changed.
  M.set = function (words, accts) {
    const w = [...new Set((Array.isArray(words) ? words : []).filter((x) => typeof x === 'string')
      .map((x) => x.trim().replace(/\s+/g, ' ').toLowerCase()).filter((x) => x && x.length <= WORD_MAX))].slice(0, LIST_MAX);
    const a = [...new Set((Array.isArray(accts) ? accts : []).filter((x) => typeof x === 'string')
      .map((x) => x.trim().replace(/^@/, '').toLowerCase()).filter((x) => /^[a-z0-9_]{1,50}$/.test(x)))].slice(0, LIST_MAX);
    if (w.join('\n') === M.words.join('\n') && a.join('\n') === M.accounts.join('\n')) return false;
    M.words = w;
    M.accounts = a;
    compile();
    return true;
  };

  // Whether a drawn card is muted; worked out once per card and list.
  M.hides = function (art) {
    if (!re && !accounts.size) return false;
    if (art._mutedAt === M.version) return art._muted;
    // A card still due has no post drawn in it yet: muting reads the post.
    cardReady(art);
    const handle = (art._handle || '').replace(/^@/, '').toLowerCase();
    art._muted = accounts.has(handle) || (re !== null && re.test(cardSearchText(art)));
    art._mutedAt = M.version;
    return art._muted;
  };

  // Adds to the lists; onChange applies them to every column and saves
  // them with the deck's layout.
  M.add = function (words, accts) {
    return M.change(M.words.concat(words || []), M.accounts.concat(accts || []));
  };

  M.change = function (words, accts) {
    if (!M.set(words, accts)) return false;
    render();
    onChange();
    return true;
  };

  // The lists in the settings dialog: one removable chip a word or account.
  function render() {
    const list = document.getElementById('mute-list');
    if (!list) return;
    const items = M.words.map((w) => ['w', w, w]).concat(M.accounts.map((a) => ['a', a, '@' + a]));
    list.replaceChildren(...items.map(([kind, value, label]) => {
      const li = el('li', 'chip');
      li.appendChild(el('span', 'chip-text', label));
      const x = el('button', 'btn btn-icon btn-small', '\u2715');
      x.type = 'button';
      x.setAttribute('aria-label', t('mutes.unmute', { what: label }));
      x.addEventListener('click', () => {
        const next = li.nextElementSibling || li.previousElementSibling;
        if (kind === 'w') M.change(M.words.filter((v) => v !== value), M.accounts);
        else M.change(M.words, M.accounts.filter((v) => v !== value));
        const focus = next && list.contains(next) ? next.querySelector('button') : document.getElementById('mute-input');
        if (focus) focus.focus();
      });
      li.appendChild(x);
      return li;
    }));
    document.getElementById('mute-empty').hidden = items.length > 0;
  }

  M.wire = function () {
    const input = document.getElementById('mute-input');
    document.getElementById('mute-form').addEventListener('submit', (e) => {
      e.preventDefault();
      const p = M.parse(input.value);
      input.value = '';
      M.add(p.words, p.accounts);
    });
    render();
  };

  M.toLayout = () => ({ palavras: M.words.slice(), contas: M.accounts.slice() });
  M.fromLayout = (v) => {
    const o = v && typeof v === 'object' && !Array.isArray(v) ? v : {};
    const changed = M.set(o.palavras, o.contas);
    render();
    return changed;
  };

  compile();
  return M;
};
