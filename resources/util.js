'use strict';
// Shared helpers of the page: the bridge wrapper, toasts, safe text and links.
// Needs the page's texts (t) and watchCall(name, promise), told of every
// bridge call made; gives one object of helpers.
(window.QuorvelParts = window.QuorvelParts || {}).util = function ({ t, watchCall }) {
  const U = {};

  // Plain text for a value that should be a string; never markup.
  U.textOf = function (v) {
    if (v === null || v === undefined) return '';
    if (typeof v === 'string') return v;
    // NaN and Infinity, which a saved copy may hold, are no text to show.
    if (typeof v === 'number') return Number.isFinite(v) ? String(v) : '';
    if (typeof v === 'boolean' || typeof v === 'bigint') return String(v);
    try { return JSON.stringify(v); } catch (e) { return ''; }
  };

  // The key a card is deduplicated by: strings and numbers of the same digits
  // name the same post. An id no real post has, of more than KEY_MAX
  // characters, is known by its length and head: to use the whole of it as
  // a key, the engine would join it, if it came in pieces.
  const KEY_MAX = 1024;
  U.cardKey = function (card) {
    const id = card.id;
    if (typeof id === 'string' && id.length > KEY_MAX) return 'l:' + id.length + ':' + id.slice(0, KEY_MAX);
    if (typeof id === 'string' || typeof id === 'number') return String(id);
    try { return 'j:' + JSON.stringify(id); } catch (e) { return 'j:?'; }
  };

  // Addresses longer than this are not used: no real link or picture comes
  // near it, and parsing one of megabytes would hold the page.
  const MAX_ADDRESS = 8192;

  // Only https addresses leave the page, for links and for images alike: the
  // rule the window holds links to as well (opens_in_browser, web_window.h).
  U.httpsUrl = function (v) {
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

  // Where a card's picture may come from. Gives { src } for an address the
  // page loads; { host, href } for one it does not load, naming its host,
  // with href the address to open in the browser (null when that is not
  // https); null when there is no usable address.
  U.imageSource = function (v) {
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
  U.imageUrl = function (v) {
    const source = U.imageSource(v);
    return source && source.src ? source.src : null;
  };

  // At most `max` UTF-16 units of `s`, never half of a surrogate pair.
  // The slice is taken first: a long string that reached the page in pieces
  // is joined by the engine on the first read of a character, a copy of
  // megabytes, while a slice of its head is not.
  U.clip = function (s, max) {
    if (s.length <= max) return s;
    const head = s.slice(0, max);
    const c = head.charCodeAt(max - 1);
    return c >= 0xd800 && c <= 0xdbff ? head.slice(0, max - 1) : head;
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
        let text = node.data;
        if (isBlock(node.nextSibling)) text = text.replace(/\s+$/, '');
        if (isBlock(node.previousSibling)) text = text.replace(/^\s+/, '');
        if (text) dst.appendChild(document.createTextNode(text));
      } else if (node.nodeType === Node.ELEMENT_NODE) {
        const tag = node.tagName;
        if (DROP_WITH_CONTENT.has(tag)) continue;
        if (!ALLOWED.has(tag)) { copyClean(node, dst); continue; }
        const el = document.createElement(tag.toLowerCase());
        const cls = node.getAttribute('class');
        if (cls) el.setAttribute('class', cls);
        if (tag === 'A') {
          const href = U.httpsUrl(node.getAttribute('href'));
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

  const escapeHtml = (s) => s.replace(/[&<>"]/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;' })[c]);
  // Plain text as markup in which addresses, @names and #tags are the same
  // controls linkifyText makes, for the markup parser to build; null when
  // the text holds none.
  function linkHtml(text) {
    if (!MAYBE.test(text)) return null;
    TOKENS.lastIndex = 0;
    let m;
    let from = 0;
    let out = null;
    while ((m = TOKENS.exec(text)) !== null) {
      let start = m.index;
      let a;
      if (m[1]) {
        const href = escapeHtml(m[1]);
        a = '<a class="text-link" tabindex="-1" role="link" data-href="' + href + '">' + href + '</a>';
      } else if (m[3]) {
        start += m[2].length;
        a = '<a class="text-mention" tabindex="-1" role="button" aria-haspopup="menu" data-mention="' + m[3] + '">@' + m[3] + '</a>';
      } else {
        start += m[4].length;
        const tag = escapeHtml(m[5]);
        a = '<a class="text-mention" tabindex="-1" role="button" aria-haspopup="menu" data-tag="' + tag + '">#' + tag + '</a>';
      }
      out = (out || '') + escapeHtml(text.slice(from, start)) + a;
      from = TOKENS.lastIndex;
    }
    return out === null ? null : out + escapeHtml(text.slice(from));
  }
  function textHtml(text) {
    const html = linkHtml(text);
    return html === null ? escapeHtml(text) : html;
  }

  // A long text goes in parts of about TEXT_PART characters, each a block
  // the engine lays out only when it comes near the screen (.text-part in
  // deck.css): a post of 25,000 characters would otherwise cost tens of
  // milliseconds of layout in one frame, wherever it stands. A part ends
  // after a line break where one is near, else after the end of a
  // sentence (it then reads as a new paragraph), else after a space.
  const TEXT_PART = 1000;
  const SENTENCE_END = /[.!?\u2026]\s|[\u3002\uff01\uff1f]/g;
  function partsHtml(text) {
    if (text.length <= TEXT_PART) return textHtml(text);
    let out = '';
    for (let from = 0; from < text.length;) {
      let end = Math.min(from + TEXT_PART, text.length);
      if (end < text.length) {
        const near = text.slice(from + (TEXT_PART >> 1), end);
        let cut = near.lastIndexOf('\n');
        if (cut < 0) {
          // The last one (exec ends at null, which sets lastIndex back to 0).
          for (let m; (m = SENTENCE_END.exec(near)) !== null;) cut = m.index + m[0].length - 1;
        }
        if (cut < 0) cut = Math.max(near.lastIndexOf(' '), near.lastIndexOf('\t'));
        const c = text.charCodeAt(end - 1);
        if (cut >= 0) end = from + (TEXT_PART >> 1) + cut + 1;
        else if (c >= 0xd800 && c <= 0xdbff) end--;
      }
      out += '<span class="text-part">' + textHtml(text.slice(from, end)) + '</span>';
      from = end;
    }
    return out;
  }

  const ENTITIES = { '&amp;': '&', '&lt;': '<', '&gt;': '>', '&quot;': '"', '&#x27;': "'", '&#39;': "'" };
  // Escaped text as the native side writes it, read back; null when it holds
  // an entity the native side does not write (the parser knows them all).
  function unescape(html) {
    if (html.indexOf('&') < 0) return html;
    const rest = html.replace(/&(?:amp|lt|gt|quot|#x27|#39);/g, '');
    if (/&[#A-Za-z0-9]+;/.test(rest)) return null;
    return html.replace(/&(?:amp|lt|gt|quot|#x27|#39);/g, (m) => ENTITIES[m]);
  }

  // The quote block exactly as the native side writes it after the post
  // text. Its texts are escaped: none holds a "<", so none can open a tag.
  const NATIVE_QUOTE = new RegExp('^([^<]*)\\n {28}<div class="mt-2 p-2 rounded border border-white/10 bg-white/5 ' +
    'text-\\[11px\\] leading-tight">\\n {32}<div class="flex items-center gap-1 font-bold text-white opacity-80 ' +
    'mb-0\\.5">\\n {36}<span>([^<]*)</span> <span class="text-gray-500 font-normal">([^<]*)</span>\\n {32}</div>' +
    '\\n {32}<p class="text-gray-400">([^<]*)</p>\\n {28}</div>\\n {28}$');

  function quoteHtml(q) {
    const parts = q.slice(1).map(unescape);
    if (parts.includes(null)) return null;
    // White space before a block is the markup's layout, not the post's.
    return partsHtml(parts[0].replace(/\s+$/, '')) +
      '<div class="mt-2 p-2 rounded border border-white/10 bg-white/5 text-[11px] leading-tight">' +
      '<div class="flex items-center gap-1 font-bold text-white opacity-80 mb-0.5"><span>' + textHtml(parts[1]) +
      '</span> <span class="text-gray-500 font-normal">' + textHtml(parts[2]) + '</span></div>' +
      '<p class="text-gray-400">' + partsHtml(parts[3]) + '</p></div>';
  }

  // At most `max` characters of markup; an entity cut in two is left out.
  function cutMarkup(html, max) {
    const s = U.clip(html, max);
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
  // nearly every post, are therefore drawn as text or as markup for the
  // parser, their controls included; other markup goes through the filter.
  U.setMarkup = function (box, html, max) {
    if (typeof html !== 'string' || html === '') { box.textContent = ''; return false; }
    const cut = html.length > max;
    if (cut) html = cutMarkup(html, max);
    if (html.indexOf('<') < 0) {
      const text = unescape(html);
      if (text !== null) {
        const marked = text.length > TEXT_PART ? partsHtml(text) : linkHtml(text);
        if (marked === null) box.textContent = text;
        else box.innerHTML = marked;
        return cut;
      }
    } else {
      const q = NATIVE_QUOTE.exec(html);
      const marked = q && quoteHtml(q);
      if (marked) {
        box.innerHTML = marked;
        return cut;
      }
    }
    parser.innerHTML = html;
    const frag = document.createDocumentFragment();
    copyClean(parser.content, frag);
    parser.innerHTML = '';
    box.replaceChildren(frag);
    linkify(box);
    return cut;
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
  U.icon = function (name) {
    const svg = document.createElementNS(SVG, 'svg');
    svg.setAttribute('viewBox', '0 0 24 24');
    svg.setAttribute('class', 'icon icon-' + name);
    svg.setAttribute('aria-hidden', 'true');
    const path = document.createElementNS(SVG, 'path');
    path.setAttribute('d', ICONS[name]);
    svg.appendChild(path);
    return svg;
  };

  U.isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

  U.el = function (tag, cls, text) {
    const e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
  };

  // Toasts: short messages; errors stay a little longer.
  U.toast = function (message, opts) {
    opts = opts || {};
    const box = document.getElementById('toasts');
    if (!box) return null;
    const toast = U.el('div', 'toast' + (opts.error ? ' toast-error' : ''));
    if (opts.error) toast.setAttribute('role', 'alert');
    const body = U.el('div', 'toast-body');
    body.appendChild(U.el('span', 'toast-text', message));
    toast.appendChild(body);
    let timer = 0;
    const close = () => { clearTimeout(timer); toast.remove(); };
    if (opts.details) {
      // The technical text, for a report; hidden until asked for.
      const more = U.el('button', 'btn btn-small toast-more', t('toast.details'));
      more.type = 'button';
      more.setAttribute('aria-expanded', 'false');
      const p = U.el('p', 'toast-details', opts.details);
      p.hidden = true;
      more.addEventListener('click', () => {
        p.hidden = !p.hidden;
        more.setAttribute('aria-expanded', String(!p.hidden));
        clearTimeout(timer);
      });
      body.appendChild(p);
      toast.appendChild(more);
    }
    if (opts.action) {
      const b = U.el('button', 'btn btn-small', opts.action.label);
      b.type = 'button';
      if (opts.action.keys) b.setAttribute('aria-keyshortcuts', opts.action.keys);
      b.addEventListener('click', () => { close(); opts.action.run(); });
      toast.appendChild(b);
    }
    const x = U.el('button', 'btn btn-icon btn-small', '\u2715');
    x.type = 'button';
    x.setAttribute('aria-label', t('toast.dismiss'));
    x.addEventListener('click', close);
    toast.appendChild(x);
    box.appendChild(toast);
    while (box.children.length > 5) box.firstElementChild.remove();
    timer = setTimeout(close, opts.ms || (opts.error ? 9000 : 5000));
    return { close, el: toast };
  };

  // Says something to screen readers through the page's one live region.
  // What comes within a second is said together, once; a later text with
  // the same key takes the place of an earlier one not yet said.
  let said = [];
  let sayTimer = 0;
  U.announce = function (text, key) {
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
    return t('fail.noReason');
  }

  U.errorText = errorText;

  // The native side says "the disk is full" when a write found no room.
  const isDiskFull = (e) => /\bthe disk is full\b/.test(errorText(e));

  // Whether a failed call met the database held by another program (a
  // backup, a second copy): it is let go of in a while.
  U.isBusy = (e) => /\bdatabase (table )?is locked\b|\bdatabase is busy\b/.test(errorText(e));

  // Calls a bridge operation. A rejected call, a missing bridge or a missing
  // operation shows `what` (what failed, in plain words: a string, or
  // { say, retry } to offer "Try again"), with the technical reason behind
  // "Details", and rejects with the error.
  U.call = async function (what, name, ...args) {
    try {
      const api = window.Api;
      if (!api || typeof api[name] !== 'function') throw new Error(t('fail.noBridge'));
      const answer = Promise.resolve(api[name](...args));
      if (watchCall) watchCall(name, answer);
      return await answer;
    } catch (e) {
      const o = typeof what === 'string' ? { say: what } : what;
      // Nothing the deck does frees room on a full disk: say what will.
      U.toast(isDiskFull(e) ? o.say + ' ' + t('fail.diskFull') : o.say, {
        error: true,
        details: name + ': ' + errorText(e),
        action: o.retry ? { label: t('toast.retry'), run: o.retry } : null,
      });
      throw e;
    }
  };

  // Like U.call, for callers that go on after a failure: resolves to
  // `fallback` instead of rejecting (the toast has been shown).
  U.tryCall = async function (what, fallback, name, ...args) {
    try { return await U.call(what, name, ...args); } catch (e) { return fallback; }
  };

  // Puts text on the clipboard; false when neither way works. The focus
  // stays where it was.
  U.copyText = async function (text) {
    try {
      await navigator.clipboard.writeText(text);
      return true;
    } catch (e) { /* the fallback below works without the clipboard API */ }
    const back = document.activeElement;
    const ta = U.el('textarea', 'visually-hidden');
    ta.value = text;
    document.body.appendChild(ta);
    ta.select();
    let ok = false;
    try { ok = document.execCommand('copy'); } catch (e) { ok = false; }
    ta.remove();
    if (back && back.isConnected) back.focus({ preventScroll: true });
    return ok;
  };

  // Shift+Tab may arrive with the key "Unidentified" (X11's ISO_Left_Tab).
  U.isTab = (e) => e.key === 'Tab' || e.code === 'Tab';

  U.isTyping = function (target) {
    if (!target || !target.tagName) return false;
    const tag = target.tagName;
    return tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT' || target.isContentEditable;
  };
  return U;
};
