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

  // A count of plain digits is written the locale's way; anything else as
  // it came.
  function countText(v) {
    const t = Q.textOf(v);
    if (t === '') return '0';
    return /^\d{1,15}$/.test(t) ? Q.num(Number(t)) : t;
  }

  // A picture that can't be shown keeps its place as a note that leads to
  // the post instead.
  Q.photoPlaceholder = function (btn, reason) {
    const art = btn.closest('.card');
    const link = !!(art && art.dataset.link);
    btn.classList.add('card-photo-broken');
    let note = btn.lastChild;
    if (!note || note.nodeName !== 'SPAN') {
      note = el('span', 'card-photo-note');
      btn.appendChild(note);
    }
    note.textContent = link ? reason + ' \u00b7 ' + Q.t('card.openThePost') : reason;
    btn.setAttribute('aria-label', link ? Q.t('card.pictureNote', { reason }) : reason);
  };

  function clearPhotoPlaceholder(btn) {
    btn.classList.remove('card-photo-broken');
    if (btn.lastChild && btn.lastChild.nodeName === 'SPAN') btn.lastChild.remove();
    btn.setAttribute('aria-label', Q.t('card.showPicture'));
  }

  // One listener for every card image: an avatar that fails falls back to
  // initials, a photo that fails leaves a note.
  function onImageError(e) {
    const img = e.currentTarget;
    const box = img.parentNode;
    if (!box) return;
    if (box.classList.contains('card-avatar')) {
      const art = box.parentNode;
      avatarFallback(box, art ? art._name || '' : '', art ? art._handle || '' : '');
    } else {
      Q.photoPlaceholder(box, Q.t('card.pictureFailed'));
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
    time.title = Q.t('card.openPost');
    time.tabIndex = -1;
    return time;
  }

  // The fixed part of every card, cloned: much cheaper than building each
  // element anew when a push brings a hundred cards.
  let proto = null;
  function prototype() {
    if (proto) return proto;
    proto = el('article', 'card');
    proto.tabIndex = -1;
    const av = el('div', 'card-avatar');
    av.setAttribute('aria-hidden', 'true');
    proto.appendChild(av);
    const body = el('div', 'card-body');
    const head = el('div', 'card-head');
    const more = el('button', 'card-more', '\u22ef');
    more.type = 'button';
    more.tabIndex = -1;
    more.title = Q.t('card.actions');
    more.setAttribute('aria-label', more.title);
    more.setAttribute('aria-haspopup', 'menu');
    head.appendChild(more);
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
        art.tabIndex = -1;
        spare.push(art);
      }
    }
  };

  // Fills a card element (new or recycled) with one post.
  function fill(art, card) {
    const name = Q.textOf(card.name);
    const handle = Q.textOf(card.handle);
    // A post without a date comes as "recente"; said in the page's words.
    const rawTime = Q.textOf(card.time);
    const time = rawTime === 'recente' ? Q.t('time.justNow') : rawTime;
    const link = Q.httpsUrl(card.link_post);

    const av = art.firstChild;
    const body = av.nextSibling;
    const head = body.firstChild;
    let timeEl = head.firstChild.nextSibling;
    const who = timeEl.nextSibling;
    const text = head.nextSibling;
    let counts = text.nextSibling;

    art.className = 'card';
    art.hidden = false;
    art._name = name;
    art._handle = handle;
    art.setAttribute('aria-label', [name || handle || Q.t('card.post'), handle && name ? handle : '', time].filter(Boolean).join(', '));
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
        photoBtn.tabIndex = -1;
        photoBtn.setAttribute('aria-label', Q.t('card.showPicture'));
        body.insertBefore(photoBtn, counts);
      }
      if (photoBtn.dataset.src !== photo) {
        clearPhotoPlaceholder(photoBtn);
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
    counts.setAttribute('aria-label', Q.t('card.counts', { replies, rts, likes }));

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
