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
    box.textContent = initials(name, handle);
    box.classList.add('card-avatar-fallback');
  }

  function countText(v) {
    const t = Q.textOf(v);
    return t === '' ? '0' : t;
  }

  // One listener for every card image: an avatar that fails falls back to
  // initials, a photo that fails hides itself.
  function onImageError(e) {
    const img = e.currentTarget;
    const box = img.parentNode;
    if (!box) return;
    if (box.classList.contains('card-avatar')) {
      const art = box.parentNode;
      avatarFallback(box, art ? art._name || '' : '', art ? art._handle || '' : '');
    } else {
      box.classList.add('card-photo-broken');
    }
  }

  function lazyImage() {
    const img = el('img');
    img.alt = '';
    img.loading = 'lazy';
    img.decoding = 'async';
    img.referrerPolicy = 'no-referrer';
    img.addEventListener('error', onImageError);
    return img;
  }

  function setImage(box, src) {
    let img = box.firstChild;
    if (!img || img.nodeName !== 'IMG') {
      box.textContent = '';
      img = lazyImage();
      box.appendChild(img);
    }
    if (img.getAttribute('src') !== src) img.src = src;
  }

  function timeButton() {
    const time = el('button', 'card-time');
    time.type = 'button';
    time.title = 'Open the post in the browser';
    return time;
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
    head.appendChild(timeButton());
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

  // Cards that have left the deck for good, kept to be filled with new
  // posts. A card dropped from the document lives on until the script
  // engine's next full collection, which does not see the memory a card
  // holds in the document engine; a deck taking a hundred new cards a
  // minute would grow by thousands of dead cards between collections.
  const spare = [];
  const SPARE_MAX = 400;
  Q.recycleCards = function (els) {
    for (const art of els) {
      if (spare.length >= SPARE_MAX) return;
      if (art && art._isCard && !art._spare && !art.isConnected) {
        art._spare = true;
        spare.push(art);
      }
    }
  };

  // Fills a card element (new or recycled) with one post.
  function fill(art, card) {
    const name = Q.textOf(card.name);
    const handle = Q.textOf(card.handle);
    const time = Q.textOf(card.time);
    const link = Q.httpsUrl(card.link_post);

    const av = art.firstChild;
    const body = av.nextSibling;
    const head = body.firstChild;
    let timeEl = head.firstChild;
    const who = timeEl.nextSibling;
    const text = head.nextSibling;
    let counts = text.nextSibling;

    art.className = 'card';
    art.hidden = false;
    art._name = name;
    art._handle = handle;
    art.setAttribute('aria-label', [name || handle || 'Post', handle && name ? handle : '', time].filter(Boolean).join(', '));
    if (link) art.dataset.link = link;
    else delete art.dataset.link;
    if (!!link !== (timeEl.nodeName === 'BUTTON')) {
      const other = link ? timeButton() : el('span', 'card-time');
      timeEl.replaceWith(other);
      timeEl = other;
    }
    timeEl.textContent = time;
    who.firstChild.textContent = name;
    who.lastChild.textContent = handle;

    const avatarUrl = Q.imageUrl(card.avatar);
    if (avatarUrl) {
      av.classList.remove('card-avatar-fallback');
      setImage(av, avatarUrl);
    } else {
      avatarFallback(av, name, handle);
    }

    Q.setMarkup(text, card.text);

    const photo = Q.imageUrl(card.midia_url);
    let photoBtn = counts.classList.contains('card-photo') ? counts : null;
    if (photoBtn) counts = photoBtn.nextSibling;
    if (photo) {
      if (!photoBtn) {
        photoBtn = el('button', 'card-photo');
        photoBtn.type = 'button';
        photoBtn.setAttribute('aria-label', 'Show the picture larger');
        body.insertBefore(photoBtn, counts);
      }
      if (photoBtn.dataset.src !== photo) {
        photoBtn.classList.remove('card-photo-broken');
        photoBtn.dataset.src = photo;
      }
      setImage(photoBtn, photo);
    } else if (photoBtn) {
      photoBtn.remove();
    }

    // One text run for the three counts keeps a card light to lay out.
    const replies = countText(card.replies);
    const rts = countText(card.rts);
    const likes = countText(card.likes);
    counts.textContent = '\u21a9 ' + replies + '\u2003\u21c4 ' + rts + '\u2003\u2665 ' + likes;
    counts.setAttribute('aria-label', replies + ' replies, ' + rts + ' reposts, ' + likes + ' likes');

    art._search = null;
  }

  // Builds the card element, from a recycled one when there is one. `card`
  // may be of any shape; a card that is not an object gives null (skipped by
  // the caller).
  Q.buildCard = function (card) {
    if (!card || typeof card !== 'object' || Array.isArray(card)) return null;
    let art = spare.pop();
    if (art) {
      art._spare = false;
    } else {
      art = prototype().cloneNode(true);
      art._isCard = true;
    }
    fill(art, card);
    return art;
  };

  // The lower-case text a filter looks in: name, handle and post text. Made
  // when a filter first needs it, so cards carry no copy of it otherwise.
  Q.cardSearchText = function (art) {
    if (typeof art._search !== 'string') {
      const body = art.firstChild.nextSibling;
      const who = body.firstChild.lastChild;
      art._search = (who.firstChild.textContent + '\n' + who.lastChild.textContent + '\n' +
                     body.firstChild.nextSibling.textContent).toLowerCase();
    }
    return art._search;
  };

  // Whether two cards draw the same: an unchanged card keeps its element.
  const DRAWN = ['name', 'handle', 'avatar', 'text', 'midia_url', 'link_post', 'time', 'replies', 'rts', 'likes'];
  Q.sameCard = function (a, b) {
    if (a === b) return true;
    for (const f of DRAWN) {
      const x = a[f];
      const y = b[f];
      if (x === y) continue;
      if (!x || !y || typeof x !== 'object' || typeof y !== 'object') return false;
      try {
        if (JSON.stringify(x) !== JSON.stringify(y)) return false;
      } catch (e) {
        return false;
      }
    }
    return true;
  };
})();
