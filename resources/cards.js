'use strict';
// One post card. Every field but `text` is drawn as text; `text` is markup
// made by the native side and passes through the markup filter.
//
// A card element is made once, from a prototype, and filled again and again
// with other posts: filling adds or drops no element of its own, so a push
// leaves nothing behind for the script engine to collect (see setMarkup in util.js).
// What one card may cost to draw is bounded, whatever a post holds.
(window.QuorvelParts = window.QuorvelParts || {}).cards = function ({ clip, day, el, httpsUrl, imageSource, num, setMarkup, t, textOf }) {
  // Characters of a post's text that are drawn; the rest is a click away
  // ("Show all" opens the post in the browser). The stored and pushed card
  // keeps its whole text.
  const MAX_TEXT = 25000;
  // Characters of a name, handle, time or count that are drawn.
  const MAX_FIELD = 200;

  function field(v) {
    return clip(textOf(v), MAX_FIELD);
  }

  function initials(name, handle) {
    const src = (name || handle.replace(/^@/, '') || '?').trim();
    const parts = src.split(/\s+/).filter(Boolean);
    const chars = parts.length > 1 ? [parts[0], parts[1]] : [src];
    return chars.map((p) => Array.from(p)[0] || '').join('').toUpperCase() || '?';
  }

  // The initials stand in for an avatar that is missing, failed or not
  // loaded; worked out only then.
  function showInitials(art, cls) {
    const av = art.firstChild;
    const text = initials(art._name, art._handle);
    if (av.dataset.initials !== text) av.dataset.initials = text;
    av.classList.add(cls);
  }

  // A count: plain digits are a number, written the locale's way; anything
  // else ("1.2K") is shown as it came.
  function countOf(v) {
    const text = field(v);
    if (text === '') return 0;
    return /^\d{1,15}$/.test(text) ? Number(text) : text;
  }
  const countText = (n) => (typeof n === 'number' ? num(n) : n);

  // A picture that can't be shown keeps its place as a note: why, and what a
  // click does, opening `href` (a picture the page does not load) or else
  // the post.
  function photoPlaceholder(btn, reason, href) {
    const art = btn.closest('.card');
    const link = !!(art && art.dataset.link);
    btn.classList.add('card-photo-broken');
    if (href) btn.dataset.href = href;
    else delete btn.dataset.href;
    const note = btn.lastChild;
    const action = href ? 'card.openThePicture' : link ? 'card.openThePost' : null;
    // What a click does reads as a link.
    if (action) note.replaceChildren(reason + ' \u00b7 ', el('span', 'card-photo-action', t(action)));
    else note.textContent = reason;
    if (href) btn.setAttribute('aria-label', t('card.pictureOpenNote', { reason }));
    else btn.setAttribute('aria-label', link ? t('card.pictureNote', { reason }) : reason);
  }

  function clearPhotoPlaceholder(btn) {
    btn.classList.remove('card-photo-broken');
    delete btn.dataset.href;
    btn.lastChild.textContent = '';
    btn.setAttribute('aria-label', t('card.showPicture'));
  }

  // Addresses that failed to load lately. A card showing one again shows
  // the failure at once rather than asking anew: every failed load costs
  // the page about as much as drawing a card, and a deck shows the same
  // avatars all day. Asked for again after a while.
  const FAILED_FOR_MS = 5 * 60000;
  const FAILED_KEEP = 1000;
  const failed = new Map();   // address -> when it failed

  function failedLately(src) {
    const at = failed.get(src);
    if (at === undefined) return false;
    if (Date.now() - at < FAILED_FOR_MS) return true;
    failed.delete(src);
    return false;
  }

  // An avatar that fails falls back to initials, a photo that fails leaves
  // a note. Neither element goes away.
  function showFailed(img) {
    const box = img.parentNode;
    if (!box) return;
    if (box.classList.contains('card-avatar')) showInitials(box.parentNode, 'card-avatar-broken');
    else photoPlaceholder(box, t('card.pictureFailed'));
  }

  // One listener for every card image.
  function onImageError(e) {
    const img = e.currentTarget;
    const src = img.getAttribute('src');
    if (src) {
      if (failed.size >= FAILED_KEEP) failed.delete(failed.keys().next().value);
      failed.set(src, Date.now());
    }
    showFailed(img);
  }

  function image() {
    const img = el('img');
    img.alt = '';
    img.decoding = 'async';
    img.referrerPolicy = 'no-referrer';
    img.addEventListener('error', onImageError);
    return img;
  }

  // A card's pictures load only while the card is on screen (or about to
  // be). The engine says when a card's content stops or starts being
  // skipped; cards out of sight keep the address they will load. This
  // replaces loading="lazy", whose watch over every image not yet loaded
  // costs each frame the more the deck holds.
  const WATCHED = 'oncontentvisibilityautostatechange' in HTMLElement.prototype;
  const FILL_AHEAD = 4;

  function setSrc(img, src, load) {
    const now = img.getAttribute('src');
    if (now === src) return;
    if (src !== null && load && !failedLately(src)) {
      img.src = src;
      return;
    }
    if (now !== null) img.removeAttribute('src');
    if (src !== null && load) showFailed(img);
  }

  // Gives the card's images their addresses when it is shown. A card out of
  // sight lets go of its photo (it loads again from the cache if the card
  // comes back) and of a picture of an earlier post; avatars, few and
  // shared by many cards, stay.
  function syncImages(art) {
    setSrc(art._avatarImg, art._avatarSrc, art._shown);
    setSrc(art._photoImg, art._shown ? art._photoSrc : null, true);
  }

  function onVisibility(e) {
    const art = e.target;
    if (!art._isCard) return;
    art._shown = !e.skipped;
    if (!art._shown) {
      syncImages(art);
      return;
    }
    if (art._due) fillCard(art, art._due);
    else syncImages(art);
    // The engine tells only once a card is on screen: the next few are
    // filled now, so that scrolling finds them drawn.
    let next = art.nextElementSibling;
    for (let i = 0; i < FILL_AHEAD && next && next._isCard; i++, next = next.nextElementSibling) cardReady(next);
  }

  // Starts loading card pictures as cards come into sight within `root`.
  function watchCards(root) {
    if (WATCHED) root.addEventListener('contentvisibilityautostatechange', onVisibility, true);
  }

  // What a picture's source draws as: its address, or the host it was not
  // loaded from; '' for none.
  function sourceKey(source) {
    if (!source) return '';
    return source.src ? source.src : '\n' + source.host + '\n' + (source.href || '');
  }

  // The avatar: the picture when its address is allowed, else the initials;
  // an address on another host is named and can be opened in the browser.
  function fillAvatar(art, av, source) {
    const src = source && source.src ? source.src : null;
    art._avatarSrc = src;
    av.classList.remove('card-avatar-broken');
    if (src === null) showInitials(art, 'card-avatar-fallback');
    else av.classList.remove('card-avatar-fallback');
    if (source && source.host) {
      const note = t(source.href ? 'card.avatarOpenNote' : 'card.avatarBlocked', { host: source.host });
      av.title = note;
      av.setAttribute('aria-label', note);
      av.removeAttribute('aria-hidden');
      if (source.href) av.dataset.href = source.href;
      else delete av.dataset.href;
    } else if (av.hasAttribute('title')) {
      av.removeAttribute('title');
      av.removeAttribute('aria-label');
      av.setAttribute('aria-hidden', 'true');
      delete av.dataset.href;
    }
  }

  // The photo: hidden when the post has none; the placeholder, naming the
  // host, when its address is not allowed.
  function fillPhoto(art, btn, source) {
    const src = source && source.src ? source.src : null;
    art._photoSrc = src;
    if (btn.hidden !== !source) btn.hidden = !source;
    if (!source) return;
    if (src) {
      clearPhotoPlaceholder(btn);
      btn.dataset.src = src;
    } else {
      delete btn.dataset.src;
      photoPlaceholder(btn, t('card.pictureBlocked', { host: source.host }), source.href);
    }
  }

  function timeButton() {
    const time = el('button', 'card-time');
    time.type = 'button';
    time.title = t('card.openPost');
    time.tabIndex = -1;
    return time;
  }

  function button(cls, text) {
    const b = el('button', cls, text);
    b.type = 'button';
    b.tabIndex = -1;
    return b;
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
    const more = button('card-more', '\u22ef');
    more.title = t('card.actions');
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
    const all = button('btn btn-small card-show-all', t('card.showAll'));
    all.title = t('card.showAllTitle');
    all.hidden = true;
    body.appendChild(all);
    const photo = button('card-photo');
    photo.setAttribute('aria-label', t('card.showPicture'));
    photo.hidden = true;
    photo.appendChild(el('span', 'card-photo-note'));
    body.appendChild(photo);
    const counts = el('div', 'card-counts');
    counts.setAttribute('role', 'group');
    body.appendChild(counts);
    proto.appendChild(body);
    return proto;
  }

  // A new card element: the prototype's copy, with its two images (listeners
  // do not survive cloning) and a note of what it shows.
  function make() {
    const art = prototype().cloneNode(true);
    art._isCard = true;
    art._shown = !WATCHED;
    art._avatarImg = art.firstChild.appendChild(image());
    const photo = art.querySelector('.card-photo');
    art._photoImg = photo.insertBefore(image(), photo.firstChild);
    art._avatarSrc = null;
    art._photoSrc = null;
    art._name = '';
    art._handle = '';
    art._d = { label: '', link: null, time: '', text: '', cut: false, avatar: null, photo: '', counts: '' };
    art._due = null;
    return art;
  }

  // A card with no post to show stays where it is, at the end of its
  // column, parked: not drawn, and out of the focus order, until a push
  // fills it again. A card taken out of the page would live on until the
  // script engine's next full collection, which does not see the memory it
  // holds.
  function parkCard(art) {
    if (art.className === 'card-parked') return;
    art.className = 'card-parked';
    art.tabIndex = -1;
    art._due = null;
    art._shown = !WATCHED;
    setSrc(art._avatarImg, null, false);
    setSrc(art._photoImg, null, false);
  }

  // A post's time comes as its English month and day ("Dec 16 "), or as
  // "recente" for a post without a date; both are said in the page's words.
  // Anything else is shown as it came.
  function timeOf(card) {
    const time = field(card.time);
    return time === 'recente' ? t('time.justNow') : day(time);
  }

  // What a card is called: its author and its time.
  function labelOf(card, name = field(card.name), handle = field(card.handle), time = timeOf(card)) {
    return [name || handle || t('card.post'), handle && name ? handle : '', time].filter(Boolean).join(', ');
  }

  // Fills a card element (new or parked) with one post. Only what differs
  // from the post it showed is written: every write to the page costs the
  // engine more work than a comparison here.
  function fillCard(art, card) {
    art._due = null;
    const d = art._d;
    const name = field(card.name);
    const handle = field(card.handle);
    const time = timeOf(card);
    const link = httpsUrl(card.link_post);

    const av = art.firstChild;
    const body = av.nextSibling;
    const head = body.firstChild;
    let timeEl = head.firstChild.nextSibling;
    const who = timeEl.nextSibling;
    const text = head.nextSibling;
    const all = text.nextSibling;
    const photo = all.nextSibling;
    const counts = photo.nextSibling;

    if (art.className !== 'card') art.className = 'card';
    if (art.hidden) art.hidden = false;
    const label = labelOf(card, name, handle, time);
    if (d.label !== label) art.setAttribute('aria-label', (d.label = label));
    if (d.link !== link) {
      if (link) art.dataset.link = link;
      else delete art.dataset.link;
      if (!!link !== (timeEl.nodeName === 'BUTTON')) {
        const other = link ? timeButton() : el('span', 'card-time');
        other.textContent = d.time;
        timeEl.replaceWith(other);
        timeEl = other;
      }
      d.link = link;
    }
    if (d.time !== time) timeEl.textContent = d.time = time;
    const named = art._name !== name || art._handle !== handle;
    if (art._name !== name) who.firstChild.textContent = art._name = name;
    if (art._handle !== handle) who.lastChild.textContent = art._handle = handle;
    // Either may be cut to fit the column; the whole of both on hover.
    if (named) who.title = name && handle ? name + ' ' + handle : name || handle;

    const avatar = imageSource(card.avatar);
    const avatarKey = sourceKey(avatar);
    if (d.avatar !== avatarKey) {
      d.avatar = avatarKey;
      fillAvatar(art, av, avatar);
    } else if (named && (art._avatarSrc === null || av.classList.contains('card-avatar-broken'))) {
      showInitials(art, art._avatarSrc === null ? 'card-avatar-fallback' : 'card-avatar-broken');
    }
    if (!drawsSame(d.text, card.text)) {
      d.text = card.text;
      d.cut = setMarkup(text, card.text, MAX_TEXT);
    }
    if (all.hidden !== !(d.cut && link)) all.hidden = !(d.cut && link);
    const picture = imageSource(card.midia_url);
    const pictureKey = sourceKey(picture);
    if (d.photo !== pictureKey) {
      d.photo = pictureKey;
      fillPhoto(art, photo, picture);
    } else if (photo.classList.contains('card-photo-broken')) {
      // The same note as for the post before, worded for this one's link.
      if (art._photoSrc === null) fillPhoto(art, photo, picture);
      else photoPlaceholder(photo, t('card.pictureFailed'));
    }
    syncImages(art);

    // One text run for the three counts keeps a card light to lay out.
    const replies = countOf(card.replies);
    const rts = countOf(card.rts);
    const likes = countOf(card.likes);
    const shown = '\u21a9 ' + countText(replies) + '\u2003\u21c4 ' + countText(rts) + '\u2003\u2665 ' + countText(likes);
    if (d.counts !== shown) {
      d.counts = shown;
      counts.textContent = shown;
      counts.setAttribute('aria-label', t('card.counts', {
        replies: t('card.replies', { n: replies }), rts: t('card.reposts', { n: rts }), likes: t('card.likes', { n: likes }) }));
    }

    art._search = null;
    art._mutedAt = -1;
  }

  // Gives a card element (new or parked) its post. A card out of sight is
  // filled when it comes near the screen, not now: a push to a column out
  // of view, as most of a wide deck is, then costs next to nothing, and so
  // do the cards far down a column. Until then it shows nothing of the post
  // it held before (`card-due`), and anything that reads a card's content
  // fills it first (cardReady). `now` fills it at once wherever it is.
  function setCard(art, card, now) {
    if (now || art._shown) { fillCard(art, card); return; }
    if (art.className !== 'card card-due') art.className = 'card card-due';
    if (art.hidden) art.hidden = false;
    const label = labelOf(card);
    if (art._d.label !== label) art.setAttribute('aria-label', (art._d.label = label));
    art._due = card;
    art._search = null;
  }

  // The card element as it will be seen, its post filled in if it was due.
  function cardReady(art) {
    if (art._due) fillCard(art, art._due);
    return art;
  }

  // Lays a card out for real wherever it stands, its post filled in: the
  // column does so for cards added above the reader, so that the reading
  // position holds. Such a card is drawn, on screen or not, and the engine
  // no longer says when it comes into sight: its pictures are given their
  // addresses now (the card is about to be seen, just above the reader).
  function layOut(art) {
    cardReady(art);
    art.classList.add('laid-out');
    art._shown = true;
    syncImages(art);
    return art;
  }

  // A new card element for a post. `card` may be of any shape; a card that
  // is not an object gives null (skipped by the caller).
  function buildCard(card, now) {
    if (!card || typeof card !== 'object' || Array.isArray(card)) return null;
    const art = make();
    setCard(art, card, now);
    return art;
  }

  // The lower-case text a filter looks in: name, handle and post text. Made
  // when a filter first needs it, so cards carry no copy of it otherwise.
  function cardSearchText(art) {
    cardReady(art);
    if (typeof art._search !== 'string') {
      const body = art.firstChild.nextSibling;
      const who = body.firstChild.lastChild;
      art._search = (who.firstChild.textContent + '\n' + who.lastChild.textContent + '\n' +
                     body.firstChild.nextSibling.textContent).toLowerCase();
    }
    return art._search;
  }

  // Whether two values of a card's field draw the same. No field draws more
  // than its first MAX_TEXT characters (and whether there are more), so
  // two longer strings are compared by that much of their head: comparing
  // them whole would make the engine join both, when they reached the page
  // in pieces, a copy of megabytes for a post shown cut.
  const HEAD = MAX_TEXT + 1;
  function drawsSame(x, y) {
    if (typeof x === 'string' && typeof y === 'string' && x.length > HEAD && y.length > HEAD) {
      return x.slice(0, HEAD) === y.slice(0, HEAD);
    }
    return x === y;
  }

  // Whether two cards draw the same: an unchanged card keeps its element.
  const DRAWN = ['name', 'handle', 'avatar', 'text', 'midia_url', 'link_post', 'time', 'replies', 'rts', 'likes'];
  function sameCard(a, b) {
    if (a === b) return true;
    for (const f of DRAWN) {
      const x = a[f];
      const y = b[f];
      if (drawsSame(x, y)) continue;
      if (!x || !y || typeof x !== 'object' || typeof y !== 'object') return false;
      try {
        if (JSON.stringify(x) !== JSON.stringify(y)) return false;
      } catch (e) {
        return false;
      }
    }
    return true;
  }

  return { MAX_TEXT, watchCards, parkCard, fillCard, setCard, cardReady, layOut, buildCard, cardSearchText, drawsSame, sameCard };
};
