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

  // The fixed part of every card, cloned: much cheaper than building each
  // element anew when a push brings a hundred cards.
  let proto = null;
  function prototype() {
    if (proto) return proto;
    proto = el('article', 'card');
    proto.tabIndex = 0;
    const av = el('div', 'card-avatar');
    av.setAttribute('aria-hidden', 'true');
    proto.appendChild(av);
    const body = el('div', 'card-body');
    const head = el('div', 'card-head');
    const time = el('button', 'card-time');
    time.type = 'button';
    time.title = 'Open the post in the browser';
    head.appendChild(time);
    const who = el('div', 'card-who');
    who.appendChild(el('span', 'card-name'));
    who.appendChild(el('span', 'card-handle'));
    head.appendChild(who);
    body.appendChild(head);
    body.appendChild(el('div', 'card-text'));
    const counts = el('div', 'card-counts');
    counts.setAttribute('role', 'group');
    body.appendChild(counts);
    proto.appendChild(body);
    return proto;
  }

  function lazyImage(src, onError) {
    const img = el('img');
    img.alt = '';
    img.loading = 'lazy';
    img.decoding = 'async';
    img.referrerPolicy = 'no-referrer';
    img.addEventListener('error', onError, { once: true });
    img.src = src;
    return img;
  }

  // Builds the card element. `card` may be of any shape; a card that is not
  // an object gives null (skipped by the caller).
  Q.buildCard = function (card) {
    if (!card || typeof card !== 'object' || Array.isArray(card)) return null;
    const name = Q.textOf(card.name);
    const handle = Q.textOf(card.handle);
    const time = Q.textOf(card.time);
    const link = Q.httpsUrl(card.link_post);

    const art = prototype().cloneNode(true);
    const av = art.firstChild;
    const body = av.nextSibling;
    const head = body.firstChild;
    let timeEl = head.firstChild;
    const who = timeEl.nextSibling;
    const text = head.nextSibling;
    const counts = text.nextSibling;

    art.setAttribute('aria-label', [name || handle || 'Post', handle && name ? handle : '', time].filter(Boolean).join(', '));
    if (link) {
      art.dataset.link = link;
    } else {
      const plain = el('span', 'card-time');
      timeEl.replaceWith(plain);
      timeEl = plain;
    }
    timeEl.textContent = time;
    who.firstChild.textContent = name;
    who.lastChild.textContent = handle;

    const avatarUrl = Q.imageUrl(card.avatar);
    if (avatarUrl) av.appendChild(lazyImage(avatarUrl, () => avatarFallback(av, name, handle)));
    else avatarFallback(av, name, handle);

    text.appendChild(Q.markupFragment(card.text));

    const photo = Q.imageUrl(card.midia_url);
    if (photo) {
      const b = el('button', 'card-photo');
      b.type = 'button';
      b.dataset.src = photo;
      b.setAttribute('aria-label', 'Show the picture larger');
      b.appendChild(lazyImage(photo, () => b.classList.add('card-photo-broken')));
      body.insertBefore(b, counts);
    }

    // One text run for the three counts keeps a card light to lay out.
    const replies = countText(card.replies);
    const rts = countText(card.rts);
    const likes = countText(card.likes);
    counts.textContent = '\u21a9 ' + replies + '\u2003\u21c4 ' + rts + '\u2003\u2665 ' + likes;
    counts.setAttribute('aria-label', replies + ' replies, ' + rts + ' reposts, ' + likes + ' likes');

    art._search = (name + '\n' + handle + '\n' + text.textContent).toLowerCase();
    return art;
  };

  // Signature of a card's drawn content: an unchanged card keeps its element.
  Q.cardSignature = function (card) {
    try { return JSON.stringify(card); } catch (e) { return String(Math.random()); }
  };
})();
