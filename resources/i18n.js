'use strict';
// The page in the user's language. Every text the page shows comes from one
// table per language (strings_en.js, strings_pt_BR.js), chosen from the
// languages the system gives the page; numbers and times are formatted for
// that language. Post cards are shown as they came, never translated.
// Needs the tables by language tag and the user's languages, in order of
// preference; gives the chosen language and its formatting.
(window.QuorvelParts = window.QuorvelParts || {}).i18n = function ({ tables, languages }) {
  // The first of the user's languages that has a table; English else.
  function pick(list) {
    for (const locale of list) {
      const l = String(locale || '').toLowerCase();
      if (l === 'pt' || l.startsWith('pt-') || l.startsWith('pt_')) return 'pt-BR';
      if (l === 'en' || l.startsWith('en-') || l.startsWith('en_')) return 'en';
    }
    return 'en';
  }

  const lang = pick(languages);
  const table = tables[lang] || tables.en;
  const numbers = new Intl.NumberFormat(lang);
  const plurals = new Intl.PluralRules(lang);
  const relative = new Intl.RelativeTimeFormat(lang, { numeric: 'always', style: 'short' });

  const num = (n) => numbers.format(n);

  // t('key', { name: value }): the text for key with {name} filled in
  // (numbers formatted). A text given as { one, other } is chosen by the
  // number in vars.n.
  function t(key, vars) {
    let s = table[key];
    if (s === undefined) s = tables.en[key];
    if (s === undefined) return key;
    // A count that is not a number ("1.2K") takes the form for many.
    if (typeof s === 'object') s = (vars && typeof vars.n === 'number' && s[plurals.select(vars.n)]) || s.other;
    if (!vars) return s;
    return s.replace(/\{(\w+)\}/g, (m, k) => {
      if (!(k in vars)) return m;
      const v = vars[k];
      return typeof v === 'number' ? numbers.format(v) : String(v);
    });
  }

  // "just now", "5 min ago", "2 hr ago", in the page's language.
  function ago(ms) {
    if (!ms) return '';
    const s = Math.max(0, Math.round((Date.now() - ms) / 1000));
    if (s < 45) return t('time.justNow');
    const m = Math.round(s / 60);
    if (m < 60) return relative.format(-m, 'minute');
    const h = Math.floor(m / 60);
    if (h < 24) return relative.format(-h, 'hour');
    return relative.format(-Math.floor(h / 24), 'day');
  }

  // A post's day as the native side writes it, its English month and day
  // ("Dec 16 "), in the page's language ("16 de dez."); any other text as
  // it came.
  const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];
  const days = new Intl.DateTimeFormat(lang, { month: 'short', day: 'numeric', timeZone: 'UTC' });
  function day(text) {
    const m = /^\s*([A-Z][a-z]{2}) (\d{1,2})\s*$/.exec(text);
    const month = m ? MONTHS.indexOf(m[1]) : -1;
    const d = m ? Number(m[2]) : 0;
    // A leap year, so that Feb 29 is a day.
    if (month < 0 || d < 1 || d > new Date(Date.UTC(2000, month + 1, 0)).getUTCDate()) return text;
    return days.format(Date.UTC(2000, month, d));
  }

  // The fixed texts of the document: data-t="key" sets an element's text,
  // data-t-attr="attr:key attr:key" its attributes.
  function translate(root) {
    for (const e of root.querySelectorAll('[data-t]')) e.textContent = t(e.dataset.t);
    for (const e of root.querySelectorAll('[data-t-attr]')) {
      for (const pair of e.dataset.tAttr.split(/\s+/)) {
        const i = pair.indexOf(':');
        if (i > 0) e.setAttribute(pair.slice(0, i), t(pair.slice(i + 1)));
      }
    }
  }

  return { lang, t, num, ago, day, translate };
};
