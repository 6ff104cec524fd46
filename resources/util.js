'use strict';
// Shared helpers of the page: the bridge wrapper, toasts, safe text and links.
(function () {
  const Q = (window.Quorvel = window.Quorvel || {});

  // Plain text for a value that should be a string; never markup.
  Q.textOf = function (v) {
    if (v === null || v === undefined) return '';
    if (typeof v === 'string') return v;
    if (typeof v === 'number' || typeof v === 'boolean' || typeof v === 'bigint') return String(v);
    try { return JSON.stringify(v); } catch (e) { return ''; }
  };

  // The key a card is deduplicated by: strings and numbers of the same digits
  // name the same post.
  Q.cardKey = function (card) {
    const id = card.id;
    if (typeof id === 'string' || typeof id === 'number') return String(id);
    try { return 'j:' + JSON.stringify(id); } catch (e) { return 'j:?'; }
  };

  // Only https addresses leave the page, for links and for images alike.
  Q.httpsUrl = function (v) {
    if (typeof v !== 'string' || v === '') return null;
    let u;
    try { u = new URL(v); } catch (e) { return null; }
    return u.protocol === 'https:' ? u.href : null;
  };

  // Images may also come inline; nothing else is fetched.
  Q.imageUrl = function (v) {
    if (typeof v === 'string' && /^data:image\/(png|jpeg|gif|webp|svg\+xml)[;,]/i.test(v)) return v;
    return Q.httpsUrl(v);
  };

  // The native side escapes the post text and adds a quote block of divs and
  // spans. Anything beyond that plain structure is dropped rather than
  // trusted: the markup is parsed inertly and rebuilt from allowed parts.
  const ALLOWED = new Set(['DIV', 'SPAN', 'BR', 'B', 'STRONG', 'I', 'EM', 'P', 'A', 'U', 'S', 'SMALL', 'SUB', 'SUP']);
  const DROP_WITH_CONTENT = new Set(['SCRIPT', 'STYLE', 'TEMPLATE', 'NOSCRIPT', 'IFRAME', 'OBJECT', 'EMBED', 'SVG', 'MATH', 'TITLE', 'TEXTAREA', 'SELECT', 'HEAD']);
  const parser = document.createElement('template');
  // Line breaks and indentation around a block (the quote's markup) are
  // layout of the markup, not of the post: with the post's own line breaks
  // kept they would show as blank lines.
  const isBlock = (n) => n !== null && n.nodeType === Node.ELEMENT_NODE && (n.tagName === 'DIV' || n.tagName === 'P');
  function copyClean(src, dst) {
    for (const node of src.childNodes) {
      if (node.nodeType === Node.TEXT_NODE) {
        let t = node.data;
        if (isBlock(node.nextSibling)) t = t.replace(/\s+$/, '');
        if (isBlock(node.previousSibling)) t = t.replace(/^\s+/, '');
        if (t) dst.appendChild(document.createTextNode(t));
      } else if (node.nodeType === Node.ELEMENT_NODE) {
        const tag = node.tagName;
        if (DROP_WITH_CONTENT.has(tag)) continue;
        if (!ALLOWED.has(tag)) { copyClean(node, dst); continue; }
        const el = document.createElement(tag.toLowerCase());
        const cls = node.getAttribute('class');
        if (cls) el.setAttribute('class', cls);
        if (tag === 'A') {
          const href = Q.httpsUrl(node.getAttribute('href'));
          if (href) el.dataset.href = href;
          el.className += ' text-link';
          el.setAttribute('role', 'link');
          el.tabIndex = -1;
        }
        copyClean(node, el);
        dst.appendChild(el);
      }
    }
  }
  // Addresses, @names and #tags in a post's text become controls: an https
  // address a link to the browser, a name or a tag a small menu of actions.
  // They are not Tab stops of their own; the card's Tab handling reaches them.
  const TOKENS = /(https:\/\/[^\s<>"]*[^\s<>".,;:!?)\]}'])|(^|[^\p{L}\p{N}_@/])@([A-Za-z0-9_]{1,15})(?![\p{L}\p{N}_@])|(^|[^\p{L}\p{N}_&#/])#(\p{L}[\p{L}\p{N}_]*|[\p{N}_]+\p{L}[\p{L}\p{N}_]*)/gu;
  const MAYBE = /https:|[@#]/;
  function control(cls, text) {
    const a = document.createElement('a');
    a.className = cls;
    a.tabIndex = -1;
    a.textContent = text;
    return a;
  }
  function linkifyText(node) {
    const text = node.data;
    TOKENS.lastIndex = 0;
    let m;
    let from = 0;
    let frag = null;
    while ((m = TOKENS.exec(text)) !== null) {
      frag = frag || document.createDocumentFragment();
      let start = m.index;
      let a;
      if (m[1]) {
        a = control('text-link', m[1]);
        a.setAttribute('role', 'link');
        a.dataset.href = m[1];
      } else if (m[3]) {
        start += m[2].length;
        a = control('text-mention', '@' + m[3]);
        a.setAttribute('role', 'button');
        a.setAttribute('aria-haspopup', 'menu');
        a.dataset.mention = m[3];
      } else {
        start += m[4].length;
        a = control('text-mention', '#' + m[5]);
        a.setAttribute('role', 'button');
        a.setAttribute('aria-haspopup', 'menu');
        a.dataset.tag = m[5];
      }
      if (start > from) frag.appendChild(document.createTextNode(text.slice(from, start)));
      frag.appendChild(a);
      from = TOKENS.lastIndex;
    }
    if (!frag) return;
    if (from < text.length) frag.appendChild(document.createTextNode(text.slice(from)));
    node.replaceWith(frag);
  }
  function linkify(box) {
    if (!MAYBE.test(box.textContent)) return;
    const walker = document.createTreeWalker(box, NodeFilter.SHOW_TEXT);
    const nodes = [];
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      if (!n.parentNode.closest('a')) nodes.push(n);
    }
    for (const n of nodes) linkifyText(n);
  }

  const ENTITIES = { '&amp;': '&', '&lt;': '<', '&gt;': '>', '&quot;': '"', '&#x27;': "'", '&#39;': "'" };
  // Puts a post's markup into `box`, replacing what it held. Plain escaped
  // text, most posts, skips the markup parser and becomes one text node.
  Q.setMarkup = function (box, html) {
    if (typeof html !== 'string' || html === '') { box.textContent = ''; return; }
    if (html.indexOf('<') < 0) {
      if (html.indexOf('&') < 0) { box.textContent = html; linkify(box); return; }
      const rest = html.replace(/&(?:amp|lt|gt|quot|#x27|#39);/g, '');
      if (!/&[#A-Za-z0-9]+;/.test(rest)) {
        box.textContent = html.replace(/&(?:amp|lt|gt|quot|#x27|#39);/g, (m) => ENTITIES[m]);
        linkify(box);
        return;
      }
    }
    parser.innerHTML = html;
    const frag = document.createDocumentFragment();
    copyClean(parser.content, frag);
    parser.innerHTML = '';
    box.replaceChildren(frag);
    linkify(box);
  };

  // Line icons of one size and weight, drawn in the text colour.
  const ICONS = {
    refresh: 'M20 11a8 8 0 1 0-2.3 5.7M20 4v7h-7',
    filter: 'M4 5h16l-6 7.5V19l-4-2v-4.5z',
    more: 'M12 5h.01M12 12h.01M12 19h.01',
    close: 'M6 6l12 12M18 6L6 18',
    prev: 'M15 5l-7 7 7 7',
    next: 'M9 5l7 7-7 7',
  };
  const SVG = 'http://www.w3.org/2000/svg';
  Q.icon = function (name) {
    const svg = document.createElementNS(SVG, 'svg');
    svg.setAttribute('viewBox', '0 0 24 24');
    svg.setAttribute('class', 'icon icon-' + name);
    svg.setAttribute('aria-hidden', 'true');
    const path = document.createElementNS(SVG, 'path');
    path.setAttribute('d', ICONS[name]);
    svg.appendChild(path);
    return svg;
  };

  Q.el = function (tag, cls, text) {
    const e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
  };

  // Toasts: short messages; errors stay a little longer.
  Q.toast = function (message, opts) {
    opts = opts || {};
    const box = document.getElementById('toasts');
    if (!box) return null;
    const t = Q.el('div', 'toast' + (opts.error ? ' toast-error' : ''));
    if (opts.error) t.setAttribute('role', 'alert');
    const body = Q.el('div', 'toast-body');
    body.appendChild(Q.el('span', 'toast-text', message));
    t.appendChild(body);
    let timer = 0;
    const close = () => { clearTimeout(timer); t.remove(); };
    if (opts.details) {
      // The technical text, for a report; hidden until asked for.
      const more = Q.el('button', 'btn btn-small toast-more', Q.t('toast.details'));
      more.type = 'button';
      more.setAttribute('aria-expanded', 'false');
      const p = Q.el('p', 'toast-details', opts.details);
      p.hidden = true;
      more.addEventListener('click', () => {
        p.hidden = !p.hidden;
        more.setAttribute('aria-expanded', String(!p.hidden));
        clearTimeout(timer);
      });
      body.appendChild(p);
      t.appendChild(more);
    }
    if (opts.action) {
      const b = Q.el('button', 'btn btn-small', opts.action.label);
      b.type = 'button';
      if (opts.action.keys) b.setAttribute('aria-keyshortcuts', opts.action.keys);
      b.addEventListener('click', () => { close(); opts.action.run(); });
      t.appendChild(b);
    }
    const x = Q.el('button', 'btn btn-icon btn-small', '\u2715');
    x.type = 'button';
    x.setAttribute('aria-label', Q.t('toast.dismiss'));
    x.addEventListener('click', close);
    t.appendChild(x);
    box.appendChild(t);
    while (box.children.length > 5) box.firstElementChild.remove();
    timer = setTimeout(close, opts.ms || (opts.error ? 9000 : 5000));
    return { close, el: t };
  };

  // Says something to screen readers through the page's one live region.
  // What comes within a second is said together, once; a later text with
  // the same key takes the place of an earlier one not yet said.
  let said = [];
  let sayTimer = 0;
  Q.announce = function (text, key) {
    const i = key === undefined ? -1 : said.findIndex((x) => x.key === key);
    if (i >= 0) said[i].text = text;
    else said.push({ text, key });
    if (sayTimer) return;
    sayTimer = setTimeout(() => {
      const box = document.getElementById('announcer');
      if (box) box.textContent = said.map((x) => x.text).join('. ');
      said = [];
      sayTimer = 0;
    }, 1000);
  };

  function errorText(e) {
    if (e && typeof e.message === 'string' && e.message) return e.message;
    if (typeof e === 'string' && e) return e;
    return Q.t('fail.noReason');
  }

  // Calls a bridge operation. A rejected call, a missing bridge or a missing
  // operation shows `what` (what failed, in plain words: a string, or
  // { say, retry } to offer "Try again"), with the technical reason behind
  // "Details", and rejects with the error.
  Q.call = async function (what, name, ...args) {
    try {
      const api = window.Api;
      if (!api || typeof api[name] !== 'function') throw new Error(Q.t('fail.noBridge'));
      return await api[name](...args);
    } catch (e) {
      const o = typeof what === 'string' ? { say: what } : what;
      Q.toast(o.say, {
        error: true,
        details: name + ': ' + errorText(e),
        action: o.retry ? { label: Q.t('toast.retry'), run: o.retry } : null,
      });
      throw e;
    }
  };

  // Like Q.call, for callers that go on after a failure: resolves to
  // `fallback` instead of rejecting (the toast has been shown).
  Q.tryCall = async function (what, fallback, name, ...args) {
    try { return await Q.call(what, name, ...args); } catch (e) { return fallback; }
  };

  // Shift+Tab may arrive with the key "Unidentified" (X11's ISO_Left_Tab).
  Q.isTab = (e) => e.key === 'Tab' || e.code === 'Tab';

  Q.isTyping = function (t) {
    if (!t || !t.tagName) return false;
    const tag = t.tagName;
    return tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT' || t.isContentEditable;
  };
})();
