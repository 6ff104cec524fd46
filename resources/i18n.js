'use strict';
// The page in the user's language. Every text the page shows comes from one
// table per language (strings_en.js, strings_pt_BR.js), chosen from the
// system's locale; numbers and times are formatted for that locale. Post
// cards are shown as they came, never translated.
(function () {
  const Q = window.Quorvel;
  const tables = Q.strings || {};

  function pick(locale) {
    const l = String(locale || '').toLowerCase();
    return l === 'pt' || l.startsWith('pt-') || l.startsWith('pt_') ? 'pt-BR' : 'en';
  }

  Q.lang = pick(navigator.language);
  const table = tables[Q.lang] || tables.en;
  const numbers = new Intl.NumberFormat(Q.lang);
  const plurals = new Intl.PluralRules(Q.lang);
  const relative = new Intl.RelativeTimeFormat(Q.lang, { numeric: 'always', style: 'short' });

  Q.num = (n) => numbers.format(n);

  // t('key', { name: value }): the text for key with {name} filled in
  // (numbers formatted). A text given as { one, other } is chosen by the
  // number in vars.n.
  Q.t = function (key, vars) {
    let s = table[key];
    if (s === undefined) s = tables.en[key];
    if (s === undefined) return key;
    if (typeof s === 'object') s = s[plurals.select(vars && typeof vars.n === 'number' ? vars.n : 0)] || s.other;
    if (!vars) return s;
    return s.replace(/\{(\w+)\}/g, (m, k) => {
      if (!(k in vars)) return m;
      const v = vars[k];
      return typeof v === 'number' ? numbers.format(v) : String(v);
    });
  };

  // "just now", "5 min ago", "2 hr ago", in the page's language.
  Q.ago = function (ms) {
    if (!ms) return '';
    const s = Math.max(0, Math.round((Date.now() - ms) / 1000));
    if (s < 45) return Q.t('time.justNow');
    const m = Math.round(s / 60);
    if (m < 60) return relative.format(-m, 'minute');
    const h = Math.floor(m / 60);
    if (h < 24) return relative.format(-h, 'hour');
    return relative.format(-Math.floor(h / 24), 'day');
  };

  // The fixed texts of the document: data-t="key" sets an element's text,
  // data-t-attr="attr:key attr:key" its attributes.
  Q.translate = function (root) {
    for (const e of root.querySelectorAll('[data-t]')) e.textContent = Q.t(e.dataset.t);
    for (const e of root.querySelectorAll('[data-t-attr]')) {
      for (const pair of e.dataset.tAttr.split(/\s+/)) {
        const i = pair.indexOf(':');
        if (i > 0) e.setAttribute(pair.slice(0, i), Q.t(pair.slice(i + 1)));
      }
    }
  };

  document.documentElement.lang = Q.lang;
  Q.translate(document);
})();
