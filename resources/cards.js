'use strict';
// One post card. Every field but `text` is drawn as text; `text` is markup
// made by the native side and passes through the markup filter.
(function () {
  const Q = window.Quorvel;
  const el = Q.el;

  function initials(name, handle) {
    const src = (name || handle.replace(/^@/, '') || '?').trim();
    const parts = src.split(/\s+/).filter(Boolean);
    const chars = parts.length > 1 ? [parts[0], parts[1]] : [src];
    return chars.map((p) => Array.from(p)[0] || '').join('').toUpperCase() || '?';
  }

  function avatarFallback(box, name, handle) {
    box.textContent = '';
    box.classList.add('card-avatar-fallback');
    box.textContent = initials(name, handle);
  }

  function countText(v) {
    const t = Q.textOf(v);
    return t === '' ? '0' : t;
  }

  // Builds the card element. `card` may be of any shape; a card that is not
  // an object gives null (skipped by the caller).
  Q.buildCard = function (card) {
    if (!card || typeof card !== 'object' || Array.isArray(card)) return null;
    const name = Q.textOf(card.name);
    const handle = Q.textOf(card.handle);
    const time = Q.textOf(card.time);
    const link = Q.httpsUrl(card.link_post);

    const art = el('article', 'card');
    art.tabIndex = 0;
    art.setAttribute('aria-label', [name || handle || 'Post', handle && name ? handle : '', time].filter(Boolean).join(', '));
    if (link) art.dataset.link = link;

    const av = el('div', 'card-avatar');
    av.setAttribute('aria-hidden', 'true');
    const avatarUrl = Q.imageUrl(card.avatar);
    if (avatarUrl) {
      const img = el('img');
      img.alt = '';
      img.loading = 'lazy';
      img.decoding = 'async';
      img.referrerPolicy = 'no-referrer';
      img.addEventListener('error', () => avatarFallback(av, name, handle), { once: true });
      img.src = avatarUrl;
      av.appendChild(img);
    } else {
      avatarFallback(av, name, handle);
    }
    art.appendChild(av);

    const body = el('div', 'card-body');
    const head = el('div', 'card-head');
    head.appendChild(el('span', 'card-name', name));
    head.appendChild(el('span', 'card-handle', handle));
    let timeEl;
    if (link) {
      timeEl = el('button', 'card-time', time);
      timeEl.type = 'button';
      timeEl.title = 'Open the post in the browser';
    } else {
      timeEl = el('span', 'card-time', time);
    }
    head.appendChild(timeEl);
    body.appendChild(head);

    const text = el('div', 'card-text');
    text.appendChild(Q.markupFragment(card.text));
    body.appendChild(text);

    const photo = Q.imageUrl(card.midia_url);
    if (photo) {
      const b = el('button', 'card-photo');
      b.type = 'button';
      b.dataset.src = photo;
      b.setAttribute('aria-label', 'Show the picture larger');
      const img = el('img');
      img.alt = '';
      img.loading = 'lazy';
      img.decoding = 'async';
      img.referrerPolicy = 'no-referrer';
      img.addEventListener('error', () => { b.classList.add('card-photo-broken'); }, { once: true });
      img.src = photo;
      b.appendChild(img);
      body.appendChild(b);
    }

    // One text run for the three counts keeps a card light to lay out.
    const replies = countText(card.replies);
    const rts = countText(card.rts);
    const likes = countText(card.likes);
    const counts = el('div', 'card-counts', '\u21a9 ' + replies + '\u2003\u21c4 ' + rts + '\u2003\u2665 ' + likes);
    counts.setAttribute('role', 'group');
    counts.setAttribute('aria-label', replies + ' replies, ' + rts + ' reposts, ' + likes + ' likes');
    body.appendChild(counts);
    art.appendChild(body);

    art._search = (name + '\n' + handle + '\n' + text.textContent).toLowerCase();
    return art;
  };

  // Signature of a card's drawn content: an unchanged card keeps its element.
  Q.cardSignature = function (card) {
    try { return JSON.stringify(card); } catch (e) { return String(Math.random()); }
  };
})();
