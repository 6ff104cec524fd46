'use strict';
// Input: keys, clicks on cards and in their text, the post's actions,
// dragging columns, and the add box.
// Needs the deck, its dialogs, menus, viewer and settings; gives { wire }.
(window.QuorvelParts = window.QuorvelParts || {}).input = function ({
  call, cardReady, copyText, deck, dialogs, el, httpsUrl, isTab, isTyping, menu, mutes, settings, t, toast, viewer,
}) {

  function openLink(url) {
    const href = httpsUrl(url);
    if (!href) return;
    call(t('fail.openLink'), 'abrir_link_externo', href).catch(() => {});
  }

  function currentColumn() {
    const a = document.activeElement;
    const sec = a && a.closest ? a.closest('.column') : null;
    return sec ? sec._column : null;
  }

  function moveCard(dir) {
    const col = currentColumn() || deck.columns[0];
    if (!col) return;
    const card = document.activeElement && document.activeElement.closest && document.activeElement.closest('.card');
    if (!card) { col.focusIn(); return; }
    const cards = col.visibleCards();
    const next = cards[cards.indexOf(card) + dir];
    if (next) { cardReady(next).focus(); next.scrollIntoView({ block: 'nearest' }); }
  }

  // Columns keep their reading position; at either end nothing moves.
  function moveColumnFocus(dir) {
    const col = currentColumn();
    const to = col ? deck.columns.indexOf(col) + dir : 0;
    const next = deck.columns[to];
    if (!next) return;
    next.focusIn();
    next.reveal();
  }

  // What a post offers, from its menu, its keys or its text.
  const NETWORK = 'https://x.com';
  function authorOf(card) {
    const m = /^@?([A-Za-z0-9_]{1,50})$/.exec((card._handle || '').trim());
    return m ? m[1] : null;
  }

  const cardActions = {
    open(card) { openLink(card.dataset.link); },
    async copy(card) {
      if (!card.dataset.link) return;
      if (await copyText(card.dataset.link)) toast(t('menu.copied'));
      else toast(t('menu.copyFailed'), { error: true });
    },
    profile(card) { const a = authorOf(card); if (a) openLink(NETWORK + '/' + a); },
    addAuthor(card) { const a = authorOf(card); if (a) deck.add('@' + a); },
  };

  function openCardMenu(card, anchor) {
    const items = [];
    if (card.dataset.link) {
      items.push({ label: t('menu.open'), hint: 'o', run: () => cardActions.open(card) });
      items.push({ label: t('menu.copy'), hint: 'c', run: () => cardActions.copy(card) });
    }
    if (authorOf(card)) {
      items.push({ label: t('menu.authorProfile'), hint: 'p', run: () => cardActions.profile(card) });
      items.push({ label: t('menu.addAuthor'), hint: 'a', run: () => cardActions.addAuthor(card) });
      items.push({ label: t('menu.mute', { name: authorOf(card) }), run: () => mutes.add([], [authorOf(card)]) });
    }
    if (items.length) menu.open(anchor || card, t('card.actions'), items);
  }

  function openTextMenu(a) {
    if (a.dataset.mention) {
      const name = a.dataset.mention;
      menu.open(a, '@' + name, [
        { label: t('menu.openProfile'), run: () => openLink(NETWORK + '/' + name) },
        { label: t('menu.addColumn'), run: () => deck.add('@' + name) },
      ]);
    } else if (a.dataset.tag) {
      const tag = a.dataset.tag;
      menu.open(a, '#' + tag, [
        { label: t('menu.open'), run: () => openLink(NETWORK + '/hashtag/' + encodeURIComponent(tag)) },
        { label: t('menu.addColumn'), run: () => deck.add('#' + tag) },
      ]);
    }
  }

  // The controls inside a card, in order. The card itself is its feed's
  // one Tab stop; the right and left arrows walk from it through these and
  // back, and Tab leaves the card from any of them.
  function cardControls(card) {
    return Array.from(card.querySelectorAll('button, a[role]')).filter((x) => x.getClientRects().length > 0);
  }

  function arrowInCard(e, card) {
    const list = [card].concat(cardControls(card));
    const i = list.indexOf(document.activeElement);
    const to = list[i + (e.key === 'ArrowRight' ? 1 : -1)];
    e.preventDefault();
    if (i >= 0 && to) to.focus();
  }

  function onKey(e) {
    if (isTab(e) && dialogs.top()) { dialogs.trapTab(e); return; }
    if (e.key === 'Escape') {
      if (dialogs.closeTop()) { e.preventDefault(); return; }
      if (e.target.id === 'add-input') { e.target.value = ''; updateHint(); e.target.blur(); return; }
      // From a control inside a card back to the card.
      const inCard = e.target.closest && e.target.closest('.card');
      if (inCard && e.target !== inCard) { e.preventDefault(); inCard.focus(); return; }
      const col = currentColumn();
      if (col && !col.menu.hidden) { col.toggleMenu(false); col.menuBtn.focus(); }
      return;
    }
    if ((e.ctrlKey || e.metaKey) && !e.altKey) {
      // Text size as in a browser, wherever the focus is.
      const dir = { '+': 1, '=': 1, '-': -1, '_': -1, '0': 0 }[e.key];
      if (dir !== undefined) { e.preventDefault(); settings.stepFont(dir); return; }
      if ((e.key === 'z' || e.key === 'Z') && !e.shiftKey && !isTyping(e.target) && !dialogs.top()) {
        if (deck.undoLast()) e.preventDefault();
        return;
      }
    }
    const card = !dialogs.top() && e.target.closest ? e.target.closest('.card') : null;
    if (dialogs.top() || e.ctrlKey || e.metaKey || isTyping(e.target)) return;
    if (card && !e.altKey && !e.shiftKey && (e.key === 'ArrowRight' || e.key === 'ArrowLeft')) { arrowInCard(e, card); return; }
    if (e.altKey) {
      if (e.key === 'ArrowLeft' || e.key === 'ArrowRight') {
        const col = currentColumn();
        if (col) { e.preventDefault(); deck.move(col, e.key === 'ArrowLeft' ? -1 : 1); }
      }
      return;
    }
    // A control in a post's text acts on Enter and Space, as a button would.
    if (card && e.target !== card && e.target.matches('a[role]') && (e.key === 'Enter' || e.key === ' ')) {
      e.preventDefault();
      e.target.click();
      return;
    }
    // The card's keys work wherever the focus is in the card; Enter on a
    // control inside does that control's job.
    const onCard = !!card;
    const col = currentColumn();
    switch (e.key) {
      case 'j': moveCard(1); break;
      case 'k': moveCard(-1); break;
      case 'h': moveColumnFocus(-1); break;
      case 'l': moveColumnFocus(1); break;
      case 'r': if (col) deck.refresh(col, true); else return; break;
      case 'n': document.getElementById('add-input').focus(); break;
      case 'u': if (!deck.undoLast()) return; break;
      case '/': (col || deck.columns[0]) && (col || deck.columns[0]).openFilter(); break;
      case '?': dialogs.open(document.getElementById('help')); break;
      case 'Enter': if (card && e.target === card) cardActions.open(card); else return; break;
      case 'o': if (onCard) cardActions.open(card); else return; break;
      case 'c': if (onCard) cardActions.copy(card); else return; break;
      case 'p': if (onCard) cardActions.profile(card); else return; break;
      case 'a': if (onCard) cardActions.addAuthor(card); else return; break;
      case 'm': case 'ContextMenu': if (onCard) openCardMenu(card, card.querySelector('.card-more')); else return; break;
      case 'F10': if (onCard && e.shiftKey) openCardMenu(card, card.querySelector('.card-more')); else return; break;
      default: return;
    }
    e.preventDefault();
  }

  // Clicks on a card act on what was clicked; a click elsewhere on the card
  // only puts the focus on it.
  function onDeckClick(e) {
    const target = e.target;
    const card = target.closest('.card');
    if (!card) return;
    const photo = target.closest('.card-photo');
    if (photo) {
      if (photo.dataset.href) openLink(photo.dataset.href);
      else if (photo.classList.contains('card-photo-broken')) cardActions.open(card);
      else viewer.open(card.closest('.column')._column, photo);
      return;
    }
    // An avatar the page did not load, and the rest of a long post, open in
    // the browser.
    const avatar = target.closest('.card-avatar[data-href]');
    if (avatar) { openLink(avatar.dataset.href); return; }
    if (target.closest('.card-show-all')) { cardActions.open(card); return; }
    const a = target.closest('a');
    if (a) {
      e.preventDefault();
      if (a.dataset.href) openLink(a.dataset.href);
      else openTextMenu(a);
      return;
    }
    if (target.closest('.card-more')) { openCardMenu(card, target.closest('.card-more')); return; }
    if (target.closest('.card-time')) cardActions.open(card);
  }

  function onDeckContextMenu(e) {
    const card = e.target.closest && e.target.closest('.card');
    if (!card || e.target.closest('a') || !window.getSelection().isCollapsed) return;
    e.preventDefault();
    card.focus({ preventScroll: true });
    openCardMenu(card, card.querySelector('.card-more'));
  }

  // Dragging a column by its header; a bar marks where it will land.
  let dragged = null;
  let mark = null;

  // Where a drop at clientX puts the dragged column: its new index and the
  // column it lands before (null: at the end).
  function dropPlace(clientX) {
    const others = deck.columns.filter((c) => c !== dragged);
    let before = others.findIndex((c) => {
      const r = c.el.getBoundingClientRect();
      return clientX < r.left + r.width / 2;
    });
    if (before < 0) before = others.length;
    return { to: before, beforeCol: others[before] || null };
  }

  function showMark(place) {
    if (!mark) {
      mark = el('div', 'drop-mark');
      mark.setAttribute('aria-hidden', 'true');
    }
    const from = deck.columns.indexOf(dragged);
    if (place.to === from) { mark.remove(); return; }
    const ref = place.beforeCol ? place.beforeCol.el : deck.columns[deck.columns.length - 1].el;
    const gap = parseFloat(getComputedStyle(deck.el).columnGap) || 0;
    const x = place.beforeCol ? ref.offsetLeft - gap / 2 : ref.offsetLeft + ref.offsetWidth + gap / 2;
    mark.style.left = x + 'px';
    if (!mark.isConnected) deck.el.appendChild(mark);
  }

  function endDrag() {
    if (dragged) dragged.el.classList.remove('dragging');
    dragged = null;
    if (mark) mark.remove();
  }

  function wireDrag() {
    deck.el.addEventListener('dragstart', (e) => {
      const head = e.target.closest && e.target.closest('.col-head');
      if (!head) return;
      dragged = head.parentElement._column;
      e.dataTransfer.effectAllowed = 'move';
      e.dataTransfer.setData('text/plain', dragged.titulo);
      dragged.el.classList.add('dragging');
    });
    deck.el.addEventListener('dragend', endDrag);
    deck.el.addEventListener('dragover', (e) => {
      if (!dragged) return;
      e.preventDefault();
      showMark(dropPlace(e.clientX));
    });
    deck.el.addEventListener('drop', (e) => {
      if (!dragged) return;
      e.preventDefault();
      const col = dragged;
      const place = dropPlace(e.clientX);
      endDrag();
      deck.move(col, 0, place.to);
    });
  }

  function updateHint() {
    const input = document.getElementById('add-input');
    const hint = document.getElementById('add-hint');
    const kind = deck.classify(input.value);
    const v = input.value.trim();
    document.getElementById('add-button').disabled = !kind;
    hint.className = 'add-hint' + (kind ? ' kind-' + kind : '');
    if (!kind) hint.textContent = '';
    else if (kind === 'profile') hint.textContent = t('hint.profile', { name: v.replace(/^@/, '') });
    else hint.textContent = t('hint.search', { text: v });
    document.getElementById('add-button').textContent = t(kind === 'search' ? 'add.search' : kind === 'profile' ? 'add.profile' : 'add.button');
  }

  return {
    wire() {
      const input = document.getElementById('add-input');
      input.addEventListener('input', updateHint);
      document.getElementById('add-form').addEventListener('submit', (e) => {
        e.preventDefault();
        const v = input.value;
        if (!deck.classify(v)) return;
        input.value = '';
        updateHint();
        deck.add(v);
      });
      document.getElementById('refresh-all').addEventListener('click', () => deck.refreshAll(true));
      document.getElementById('welcome-key').addEventListener('click', () => settings.open(true));
      document.getElementById('welcome-column').addEventListener('click', () => input.focus());
      document.addEventListener('keydown', onKey);
      deck.el.addEventListener('click', onDeckClick);
      deck.el.addEventListener('contextmenu', onDeckContextMenu);
      // Nothing dropped on the window may replace the page.
      window.addEventListener('dragover', (e) => { if (!dragged) e.preventDefault(); });
      window.addEventListener('drop', (e) => { if (!dragged) e.preventDefault(); });
      // Links anywhere on the page go to the browser, never replace the page.
      document.addEventListener('click', (e) => {
        const a = e.target.closest && e.target.closest('a[href]');
        if (!a || a.getAttribute('href').startsWith('#') || e.defaultPrevented) return;
        e.preventDefault();
        openLink(a.href);
      });
      wireDrag();
    },
  };
};
