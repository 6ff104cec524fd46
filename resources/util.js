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
  function copyClean(src, dst) {
    for (const node of src.childNodes) {
      if (node.nodeType === Node.TEXT_NODE) {
        dst.appendChild(document.createTextNode(node.data));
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
        }
        copyClean(node, el);
        dst.appendChild(el);
      }
    }
  }
  const ENTITIES = { '&amp;': '&', '&lt;': '<', '&gt;': '>', '&quot;': '"', '&#x27;': "'", '&#39;': "'" };
  // Puts a post's markup into `box`, replacing what it held. Plain escaped
  // text, most posts, skips the markup parser and becomes one text node.
  Q.setMarkup = function (box, html) {
    if (typeof html !== 'string' || html === '') { box.textContent = ''; return; }
    if (html.indexOf('<') < 0) {
      if (html.indexOf('&') < 0) { box.textContent = html; return; }
      const rest = html.replace(/&(?:amp|lt|gt|quot|#x27|#39);/g, '');
      if (!/&[#A-Za-z0-9]+;/.test(rest)) {
        box.textContent = html.replace(/&(?:amp|lt|gt|quot|#x27|#39);/g, (m) => ENTITIES[m]);
        return;
      }
    }
    parser.innerHTML = html;
    const frag = document.createDocumentFragment();
    copyClean(parser.content, frag);
    parser.innerHTML = '';
    box.replaceChildren(frag);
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
    t.appendChild(Q.el('span', 'toast-text', message));
    let timer = 0;
    const close = () => { clearTimeout(timer); t.remove(); };
    if (opts.action) {
      const b = Q.el('button', 'btn btn-small', opts.action.label);
      b.type = 'button';
      b.addEventListener('click', () => { close(); opts.action.run(); });
      t.appendChild(b);
    }
    const x = Q.el('button', 'btn btn-icon btn-small', '\u2715');
    x.type = 'button';
    x.setAttribute('aria-label', 'Dismiss');
    x.addEventListener('click', close);
    t.appendChild(x);
    box.appendChild(t);
    while (box.children.length > 5) box.firstElementChild.remove();
    timer = setTimeout(close, opts.ms || (opts.error ? 9000 : 5000));
    return { close, el: t };
  };

  function errorText(e) {
    if (e && typeof e.message === 'string' && e.message) return e.message;
    if (typeof e === 'string' && e) return e;
    return 'no reason given';
  }

  // The native side says "the disk is full" when a write found no room.
  const isDiskFull = (e) => /\bthe disk is full\b/.test(errorText(e));

  // Calls a bridge operation. A rejected call, a missing bridge or a missing
  // operation shows "<what> failed: <reason>" and rejects with the error.
  Q.call = async function (what, name, ...args) {
    try {
      const api = window.Api;
      if (!api || typeof api[name] !== 'function') throw new Error('the bridge to Quorvel is not available');
      return await api[name](...args);
    } catch (e) {
      if (isDiskFull(e)) {
        // Nothing the deck does frees the room: say what will.
        Q.toast(what + ' failed: the disk is full. Free some space on it, then try again.', { error: true, ms: 20000 });
      } else {
        Q.toast(what + ' failed: ' + errorText(e), { error: true });
      }
      throw e;
    }
  };

  // Like Q.call, for callers that go on after a failure: resolves to
  // `fallback` instead of rejecting (the toast has been shown).
  Q.tryCall = async function (what, fallback, name, ...args) {
    try { return await Q.call(what, name, ...args); } catch (e) { return fallback; }
  };

  Q.ago = function (ms) {
    if (!ms) return '';
    const s = Math.max(0, Math.round((Date.now() - ms) / 1000));
    if (s < 45) return 'just now';
    const m = Math.round(s / 60);
    if (m < 60) return m + ' min ago';
    const h = Math.floor(m / 60);
    if (h < 24) return h + ' h ago';
    return Math.floor(h / 24) + ' d ago';
  };

  Q.isTyping = function (t) {
    if (!t || !t.tagName) return false;
    const tag = t.tagName;
    return tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT' || t.isContentEditable;
  };
})();
