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

  // Addresses longer than this are not used: no real link or picture comes
  // near it, and parsing one of megabytes would hold the page.
  const MAX_ADDRESS = 8192;

  // Only https addresses leave the page, for links and for images alike.
  Q.httpsUrl = function (v) {
    if (typeof v !== 'string' || v === '' || v.length > MAX_ADDRESS) return null;
    let u;
    try { u = new URL(v); } catch (e) { return null; }
    return u.protocol === 'https:' ? u.href : null;
  };

  // The hosts card images may come from are those of the page's own
  // Content-Security-Policy (img-src), so that the list lives in one place
  // and the engine enforces it too. Only https on the default port; inline
  // images (data:) reach no host and are allowed when the policy allows them.
  function imagePolicy() {
    const meta = document.querySelector('meta[http-equiv="Content-Security-Policy"]');
    const hosts = new Set();
    let inline = false;
    const directive = meta ? meta.content.split(';').map((d) => d.trim().split(/\s+/)).find((d) => d[0] === 'img-src') : null;
    for (const source of directive ? directive.slice(1) : []) {
      const m = /^https:\/\/([a-z0-9.-]+)$/.exec(source);
      if (m) hosts.add(m[1]);
      else if (source === 'data:') inline = true;
    }
    return { hosts, inline };
  }
  const IMAGES = imagePolicy();
  Q.imageHosts = () => Array.from(IMAGES.hosts);

  // Where a card's picture may come from. Gives { src } for an address the
  // page loads; { host, href } for one it does not load, naming its host,
  // with href the address to open in the browser (null when that is not
  // https); null when there is no usable address.
  Q.imageSource = function (v) {
    if (typeof v !== 'string' || v === '' || v.length > MAX_ADDRESS) return null;
    if (/^data:/i.test(v)) {
      return IMAGES.inline && /^data:image\/(png|jpeg|gif|webp|svg\+xml)[;,]/i.test(v) ? { src: v } : null;
    }
    let u;
    try { u = new URL(v); } catch (e) { return null; }
    if (!u.host) return null;
    if (u.protocol === 'https:' && u.port === '' && !u.username && !u.password && IMAGES.hosts.has(u.hostname)) {
      return { src: u.href };
    }
    return { host: u.host, href: u.protocol === 'https:' ? u.href : null };
  };

  // The address of an image the page loads, or null.
  Q.imageUrl = function (v) {
    const source = Q.imageSource(v);
    return source && source.src ? source.src : null;
  };

  // At most `max` UTF-16 units of `s`, never half of a surrogate pair.
  Q.clip = function (s, max) {
    if (s.length <= max) return s;
    const c = s.charCodeAt(max - 1);
    return s.slice(0, c >= 0xd800 && c <= 0xdbff ? max - 1 : max);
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
  // Escaped text with no markup: one text node, when it holds only the
  // entities the native side writes. False when it needs the parser.
  function setEscaped(box, html) {
    if (html.indexOf('&') < 0) { box.textContent = html; return true; }
    const rest = html.replace(/&(?:amp|lt|gt|quot|#x27|#39);/g, '');
    if (/&[#A-Za-z0-9]+;/.test(rest)) return false;
    box.textContent = html.replace(/&(?:amp|lt|gt|quot|#x27|#39);/g, (m) => ENTITIES[m]);
    return true;
  }

  // The quote block exactly as the native side writes it after the post
  // text. Its texts are escaped: none holds a "<", so none can open a tag.
  const NATIVE_QUOTE = new RegExp('^([^<]*)\\n {28}<div class="mt-2 p-2 rounded border border-white/10 bg-white/5 ' +
    'text-\\[11px\\] leading-tight">\\n {32}<div class="flex items-center gap-1 font-bold text-white opacity-80 ' +
    'mb-0\\.5">\\n {36}<span>([^<]*)</span> <span class="text-gray-500 font-normal">([^<]*)</span>\\n {32}</div>' +
    '\\n {32}<p class="text-gray-400">([^<]*)</p>\\n {28}</div>\\n {28}$');

  // At most `max` characters of markup; an entity cut in two is left out.
  function cutMarkup(html, max) {
    const s = Q.clip(html, max);
    const amp = s.lastIndexOf('&');
    return amp >= 0 && amp > s.length - 12 && s.indexOf(';', amp) < 0 ? s.slice(0, amp) : s;
  }

  // Puts a post's markup into `box`, replacing what it held, and draws at
  // most `max` characters of it; true when the post was cut.
  //
  // A node made by the markup parser or by textContent, never touched from
  // script, is freed as soon as it leaves the page; a node that script has
  // touched lives on until the script engine's next full collection, which
  // does not see what the node holds. Plain text and the native quote block,
  // nearly every post, are therefore drawn without script touching a node;
  // other markup goes through the filter.
  Q.setMarkup = function (box, html, max) {
    if (typeof html !== 'string' || html === '') { box.textContent = ''; return false; }
    const cut = html.length > max;
    if (cut) html = cutMarkup(html, max);
    if (html.indexOf('<') < 0) {
      if (setEscaped(box, html)) return cut;
    } else {
      const q = NATIVE_QUOTE.exec(html);
      if (q) {
        box.innerHTML = q[1] + '<div class="mt-2 p-2 rounded border border-white/10 bg-white/5 text-[11px] leading-tight">' +
          '<div class="flex items-center gap-1 font-bold text-white opacity-80 mb-0.5"><span>' + q[2] +
          '</span> <span class="text-gray-500 font-normal">' + q[3] + '</span></div><p class="text-gray-400">' + q[4] +
          '</p></div>';
        return cut;
      }
    }
    parser.innerHTML = html;
    const frag = document.createDocumentFragment();
    copyClean(parser.content, frag);
    parser.innerHTML = '';
    box.replaceChildren(frag);
    return cut;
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

  // Calls a bridge operation. A rejected call, a missing bridge or a missing
  // operation shows "<what> failed: <reason>" and rejects with the error.
  Q.call = async function (what, name, ...args) {
    try {
      const api = window.Api;
      if (!api || typeof api[name] !== 'function') throw new Error('the bridge to Quorvel is not available');
      return await api[name](...args);
    } catch (e) {
      Q.toast(what + ' failed: ' + errorText(e), { error: true });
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
