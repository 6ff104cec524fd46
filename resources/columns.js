'use strict';
// One column of the deck: its cards, its health line, its own settings.
(function () {
  const Q = window.Quorvel;
  const el = Q.el;

  Q.MAX_CARDS = 200;
  Q.FIRST_SCREEN = 12;
  Q.WIDTHS = { n: 'Narrow', m: 'Medium', w: 'Wide' };
  Q.INTERVALS = [0, 1, 2, 5, 15];
  // A refresh whose worker fails never answers; stop waiting after this long.
  Q.REFRESH_GIVE_UP_MS = 75000;

  // What the native side says about a refresh (renderizarEstadoColuna), in
  // words: the column's line, what fixes it ('settings' or 'retry'), and for
  // reasons that are the deck's rather than the column's, the one notice
  // that stands for them when several columns share them.
  Q.ESTADOS = {
    ok: { text: '' },
    vazio: { text: 'No posts came back', quiet: true },
    sem_chave: { text: 'No key saved', action: 'settings',
      deck: 'No key is saved, so columns can\u2019t refresh.' },
    chave_bloqueada: { text: 'The keyring is locked: unlock it to refresh', action: 'retry',
      deck: 'The system keyring is locked. Unlock it, then try again.' },
    chave_invalida: { text: 'The saved key has characters that can\u2019t be sent', action: 'settings',
      deck: 'The saved key has characters that can\u2019t be sent. Enter it again in Settings.' },
    chave_recusada: { text: 'The service refused the key', action: 'settings',
      deck: 'The service refused your key. Check it in Settings.' },
    limite: { text: 'Too many requests: the service asks to wait', action: 'retry',
      deck: 'The service is limiting requests. Wait a little, then try again.' },
    servico_falhou: { text: 'The service failed', action: 'retry' },
    sem_rede: { text: 'Offline', action: 'retry',
      deck: 'You\u2019re offline. Columns show their saved copies.' },
    tempo_esgotado: { text: 'The service took too long to answer', action: 'retry' },
    certificado: { text: 'The service\u2019s certificate was refused', action: 'retry',
      deck: 'The service\u2019s certificate was refused: the connection may be intercepted.' },
    resposta_invalida: { text: 'The service\u2019s answer could not be read', action: 'retry' },
  };
  Q.ACTIONS = { settings: 'Open settings', retry: 'Try again' };

  let serial = 0;

  class Column {
    // opts: { id, titulo, search, width, every, cards (array or null),
    //         cacheState, lastGood (time the saved copy was made, or 0) }
    constructor(deck, opts) {
      this.deck = deck;
      this.id = opts.id;
      this.titulo = opts.titulo;
      this.search = !!opts.search;
      this.width = Object.hasOwn(Q.WIDTHS, opts.width) ? opts.width : 'm';
      this.every = Q.INTERVALS.includes(opts.every) ? opts.every : 5;
      this.entries = [];          // { key, card, el }
      this.lastFirstPage = null;  // the list the store holds as cache
      this.lastGood = opts.lastGood || 0;   // when the cards shown last came back
      this.live = false;          // whether that was in this run
      this.estado = '';           // what the last refresh came to (Q.ESTADOS)
      this.detalhe = '';
      this.lastAppend = false;    // whether the last push added a later page
      this.refreshFailed = false; // the last refresh never started or never answered
      this.pending = 0;
      this.giveUpTimer = 0;
      this.autoTimer = 0;
      this.filter = '';
      this.status = '';
      this.saved = opts.saved !== false;
      this.uid = 'col' + ++serial;
      this.build();
      this.restTimer = 0;
      this.restReuse = null;
      if (Array.isArray(opts.cards) && opts.cards.length) {
        // The first screenful at once, the rest of the saved copy right after.
        this.lastFirstPage = opts.cards;
        this.draw(this.entriesFor(opts.cards.slice(0, Q.FIRST_SCREEN), new Map()), false);
        if (opts.cards.length > Q.FIRST_SCREEN) {
          // The deck schedules the rest itself when it passes restDelay null.
          this.restTimer = opts.restDelay === null ? -1 : setTimeout(() => this.drawRest(), opts.restDelay || 0);
        }
      }
      this.status = opts.cacheState || '';
      // Stays until a refresh brings cards, whatever else happens.
      this.cacheNote = opts.cacheState === 'Saved copy unreadable' ? opts.cacheState : '';
      if (this.cacheNote) this.status = '';
      this.updateHealth();
      this.applyWidth();
      this.schedule();
    }

    get kindLabel() { return this.search ? 'Search' : 'Profile'; }

    build() {
      const sec = el('section', 'column');
      sec.setAttribute('aria-labelledby', this.uid + '-title');
      sec._column = this;

      const head = el('header', 'col-head');
      head.draggable = true;
      head.title = 'Drag to move the column';
      const kind = el('span', 'col-kind ' + (this.search ? 'kind-search' : 'kind-profile'), this.search ? '#' : '@');
      kind.setAttribute('aria-hidden', 'true');
      head.appendChild(kind);
      const titleBox = el('div', 'col-title-box');
      const title = el('h2', 'col-title');
      title.id = this.uid + '-title';
      title.appendChild(el('span', 'visually-hidden', this.kindLabel + ': '));
      title.appendChild(el('span', 'col-title-text', this.titulo));
      titleBox.appendChild(title);
      titleBox.appendChild(el('span', 'col-kind-label', this.search ? 'Search' : 'Profile'));
      head.appendChild(titleBox);

      const actions = el('div', 'col-actions');
      this.refreshBtn = this.button(actions, 'col-refresh', '\u21bb', 'Refresh ' + this.titulo, () => this.deck.refresh(this, true));
      this.filterBtn = this.button(actions, 'col-filter-btn', '\u2315', 'Filter ' + this.titulo, () => this.toggleFilter());
      this.menuBtn = this.button(actions, 'col-menu-btn', '\u22ee', 'Options for ' + this.titulo, () => this.toggleMenu());
      this.menuBtn.setAttribute('aria-expanded', 'false');
      head.appendChild(actions);
      sec.appendChild(head);

      this.healthEl = el('div', 'col-health');
      this.healthEl.setAttribute('aria-live', 'polite');
      this.healthText = el('span', 'col-health-text');
      this.healthEl.appendChild(this.healthText);
      this.healthAction = el('button', 'btn btn-small col-health-action');
      this.healthAction.type = 'button';
      this.healthAction.hidden = true;
      this.healthAction.addEventListener('click', () => this.deck.runAction(this.healthAction.dataset.action, [this]));
      this.healthEl.appendChild(this.healthAction);
      sec.appendChild(this.healthEl);

      this.filterBox = el('div', 'col-filter');
      this.filterBox.hidden = true;
      this.filterInput = el('input');
      this.filterInput.type = 'search';
      this.filterInput.placeholder = 'Filter this column';
      this.filterInput.setAttribute('aria-label', 'Filter ' + this.titulo);
      this.filterInput.addEventListener('input', () => this.setFilter(this.filterInput.value));
      this.filterInput.addEventListener('keydown', (e) => {
        if (e.key === 'Escape') { e.stopPropagation(); this.closeFilter(); }
      });
      this.filterBox.appendChild(this.filterInput);
      sec.appendChild(this.filterBox);

      this.menu = this.buildMenu();
      this.menuBtn.setAttribute('aria-controls', this.menu.id);
      sec.appendChild(this.menu);

      this.marker = el('button', 'new-marker');
      this.marker.type = 'button';
      this.marker.hidden = true;
      this.marker.addEventListener('click', () => { this.feed.scrollTop = 0; this.hideMarker(); });
      sec.appendChild(this.marker);

      this.emptyEl = el('p', 'col-empty', 'No posts to show yet.');
      sec.appendChild(this.emptyEl);

      this.feed = el('div', 'col-feed');
      this.feed.setAttribute('role', 'feed');
      this.feed.setAttribute('aria-busy', 'false');
      this.feed.setAttribute('aria-labelledby', this.uid + '-title');
      this.feed.addEventListener('scroll', () => { if (this.feed.scrollTop < 8) this.hideMarker(); }, { passive: true });
      sec.appendChild(this.feed);
      this.el = sec;
    }

    button(parent, cls, symbol, label, run) {
      const b = el('button', 'btn btn-icon ' + cls, symbol);
      b.type = 'button';
      b.setAttribute('aria-label', label);
      b.title = label;
      b.addEventListener('click', run);
      parent.appendChild(b);
      return b;
    }

    buildMenu() {
      const m = el('div', 'col-menu');
      m.id = this.uid + '-menu';
      m.hidden = true;

      const wl = el('label', 'menu-row');
      wl.appendChild(el('span', null, 'Width'));
      const ws = el('select');
      for (const [k, v] of Object.entries(Q.WIDTHS)) {
        const o = el('option', null, v);
        o.value = k;
        ws.appendChild(o);
      }
      ws.value = this.width;
      ws.addEventListener('change', () => this.deck.setWidth(this, ws.value));
      wl.appendChild(ws);
      m.appendChild(wl);
      this.widthSelect = ws;

      const il = el('label', 'menu-row');
      il.appendChild(el('span', null, 'Refresh by itself'));
      const is = el('select');
      for (const n of Q.INTERVALS) {
        const o = el('option', null, n === 0 ? 'Off' : 'Every ' + n + ' min');
        o.value = String(n);
        is.appendChild(o);
      }
      is.value = String(this.every);
      is.addEventListener('change', () => this.deck.setInterval(this, Number(is.value)));
      il.appendChild(is);
      m.appendChild(il);
      this.intervalSelect = is;

      const moves = el('div', 'menu-row menu-buttons');
      const left = el('button', 'btn btn-small', '\u2190 Move left');
      left.type = 'button';
      left.addEventListener('click', () => this.deck.move(this, -1));
      const right = el('button', 'btn btn-small', 'Move right \u2192');
      right.type = 'button';
      right.addEventListener('click', () => this.deck.move(this, 1));
      moves.appendChild(left);
      moves.appendChild(right);
      m.appendChild(moves);

      const rm = el('button', 'btn btn-small btn-danger col-remove', 'Remove column');
      rm.type = 'button';
      rm.addEventListener('click', () => this.deck.remove(this));
      m.appendChild(rm);
      return m;
    }

    toggleMenu(force) {
      const open = force !== undefined ? force : this.menu.hidden;
      this.menu.hidden = !open;
      this.menuBtn.setAttribute('aria-expanded', String(open));
      if (open) this.widthSelect.focus();
    }

    toggleFilter() {
      if (this.filterBox.hidden) this.openFilter();
      else this.closeFilter();
    }

    openFilter() {
      this.filterBox.hidden = false;
      this.filterBtn.classList.add('active');
      this.filterInput.focus();
      this.filterInput.select();
    }

    closeFilter() {
      this.filterInput.value = '';
      this.setFilter('');
      this.filterBox.hidden = true;
      this.filterBtn.classList.remove('active');
      this.filterBtn.focus();
    }

    setFilter(text) {
      this.filter = text.trim().toLowerCase();
      this.applyFilter();
    }

    applyFilter() {
      const f = this.filter;
      let shown = 0;
      for (const e of this.entries) {
        const hide = f !== '' && !Q.cardSearchText(e.el).includes(f);
        if (e.el.hidden !== hide) e.el.hidden = hide;
        if (!hide) shown++;
      }
      this.emptyEl.hidden = shown > 0;
      this.emptyEl.textContent = this.entries.length && f ? 'No card matches the filter.' : 'No posts to show yet.';
    }

    applyWidth() {
      this.el.classList.remove('w-n', 'w-m', 'w-w');
      this.el.classList.add('w-' + this.width);
      this.widthSelect.value = this.width;
      this.intervalSelect.value = String(this.every);
    }

    // Auto-refresh on this column's own interval.
    schedule() {
      clearInterval(this.autoTimer);
      this.autoTimer = 0;
      if (this.every > 0) {
        this.autoTimer = setInterval(() => { if (!this.pending) this.deck.refresh(this); }, this.every * 60000);
      }
    }

    stop() {
      clearTimeout(this.restTimer);
      this.restTimer = 0;
      clearInterval(this.autoTimer);
      clearTimeout(this.giveUpTimer);
      this.autoTimer = 0;
    }

    beginLoading() {
      this.pending++;
      this.refreshFailed = false;
      this.setBusy(true);
      clearTimeout(this.giveUpTimer);
      this.giveUpTimer = setTimeout(() => {
        this.pending = 0;
        this.setBusy(false);
        this.status = 'No answer from the refresh';
        this.refreshFailed = true;
        this.updateHealth();
      }, Q.REFRESH_GIVE_UP_MS);
      this.updateHealth();
    }

    endLoading() {
      this.pending = Math.max(0, this.pending - 1);
      if (!this.pending) {
        clearTimeout(this.giveUpTimer);
        this.setBusy(false);
      }
    }

    setBusy(busy) {
      this.feed.setAttribute('aria-busy', String(busy));
      this.el.classList.toggle('loading', busy);
    }

    // Whether the last refresh failed, so that a new key or "Try again" should
    // run it again.
    failed() {
      return this.refreshFailed || (this.estado !== '' && this.estado !== 'ok' && this.estado !== 'vazio');
    }

    // What the native side said about this column's last refresh.
    setEstado(estado, detalhe) {
      this.estado = Object.hasOwn(Q.ESTADOS, estado) ? estado : 'servico_falhou';
      this.detalhe = detalhe;
      this.status = '';
      this.refreshFailed = false;
      this.deck.updateNotices();
    }

    // The age of the cards on show: made by a refresh in this run, or the
    // saved copy from an earlier one (its age unknown when an earlier
    // version made it).
    ageText() {
      if (this.live) return 'updated ' + Q.ago(this.lastGood);
      if (!this.lastFirstPage) return '';
      if (!this.lastGood) return 'saved copy';
      const ago = Q.ago(this.lastGood);
      return 'saved copy from ' + (ago === 'just now' ? 'moments ago' : ago);
    }

    updateHealth() {
      const parts = [];
      let action = '';
      let warn = !this.saved || !!this.cacheNote;
      if (this.pending) parts.push('Refreshing\u2026');
      if (!this.saved) parts.push('Not saved: gone after a restart');
      const said = this.estado && Q.ESTADOS[this.estado];
      if (this.status) {
        parts.push(this.status);
        warn = warn || /^(No |Nothing)/.test(this.status);
        if (this.refreshFailed) action = 'retry';
      } else if (said && said.text) {
        let text = said.text;
        if (this.estado === 'vazio' && this.lastAppend) text = 'No more posts came back';
        // A reason the deck's notice already gives is not repeated here.
        if (!this.deck.noticeCovers(this.estado)) {
          parts.push(text);
          action = said.action || '';
        }
        warn = warn || !said.quiet;
      }
      if (this.cacheNote) parts.push(this.cacheNote);
      const age = this.ageText();
      if (age) parts.push(age);
      const t = parts.join(' \u00b7 ');
      if (this.healthText.textContent !== t) this.healthText.textContent = t;
      const tip = this.estado && this.estado !== 'ok' ? this.detalhe : '';
      if (this.healthEl.title !== tip) this.healthEl.title = tip;
      this.healthAction.hidden = !action;
      if (action) {
        this.healthAction.dataset.action = action;
        this.healthAction.textContent = Q.ACTIONS[action];
      }
      this.healthEl.classList.toggle('warn', warn);
    }

    // Entries for a list of cards: deduplicated by id, elements reused when a
    // card is unchanged, cards of an unusable shape skipped.
    entriesFor(list, reuse) {
      const out = [];
      const seen = new Set();
      for (const card of list) {
        if (!card || typeof card !== 'object' || Array.isArray(card)) continue;
        const key = Q.cardKey(card);
        if (seen.has(key)) continue;
        seen.add(key);
        const old = reuse.get(key);
        if (old && Q.sameCard(old.card, card)) { out.push(old); continue; }
        let node;
        try { node = Q.buildCard(card); } catch (e) { node = null; }
        if (node) out.push({ key, card, el: node });
      }
      return out;
    }

    drawRest() {
      if (!this.restTimer) return;
      clearTimeout(this.restTimer);
      this.restTimer = 0;
      const held = this.restReuse;
      const reuse = new Map(held || []);
      this.restReuse = null;
      for (const e of this.entries) reuse.set(e.key, e);
      const all = this.entriesFor(this.lastFirstPage, reuse);
      const next = all.length > Q.MAX_CARDS ? all.slice(0, Q.MAX_CARDS) : all;
      this.draw(next, true);
      const drawn = new Set(next);
      this.retire(all, drawn);
      if (held) this.retire(held.values(), drawn);
    }

    // Cards built or drawn that are not in `kept` have left for good and go
    // back to be filled with other posts; those a pending drawRest may still
    // take stay as they are.
    retire(entries, kept) {
      const held = this.restReuse;
      const gone = [];
      for (const e of entries) {
        if (!kept.has(e) && !(held && held.get(e.key) === e)) gone.push(e.el);
      }
      if (gone.length) Q.recycleCards(gone);
    }

    // A push for this column.
    push(tweets, append) {
      this.drawRest();
      this.endLoading();
      this.lastAppend = append;
      const list = Array.isArray(tweets) ? tweets : [];
      const reuse = new Map(this.entries.map((e) => [e.key, e]));
      // A new first page for a reader at the top: the first screenful now,
      // the rest in the next task, so the column answers at once.
      const quick = !append && list.length > Q.FIRST_SCREEN && this.feed.scrollTop <= 8 &&
                    !this.feed.contains(document.activeElement);
      let fresh = this.entriesFor(quick ? list.slice(0, Q.FIRST_SCREEN) : list, reuse);
      if (quick && !fresh.length) fresh = this.entriesFor(list, reuse);
      if (!fresh.length) {
        // An empty answer can mean an outage or no key: never clear cards for it.
        if (append) this.status = 'Nothing more came back';
        else if (!this.deck.hasKey) this.status = 'No key saved';
        else this.status = 'Nothing came back';
        if (!append && this.entries.length) this.status += ', showing earlier cards';
        this.updateHealth();
        return;
      }
      let next;
      if (append) {
        next = this.entries.concat(fresh.filter((e) => !reuse.has(e.key)));
        if (next.length > Q.MAX_CARDS) next = next.slice(next.length - Q.MAX_CARDS);
      } else {
        this.lastFirstPage = list;
        this.cacheNote = '';
        next = fresh.length > Q.MAX_CARDS ? fresh.slice(0, Q.MAX_CARDS) : fresh;
        this.lastGood = Date.now();
        this.live = true;
        this.deck.noteSuccess();
      }
      this.status = '';
      if (quick && fresh.length <= Q.FIRST_SCREEN) {
        this.restReuse = reuse;
        this.restTimer = setTimeout(() => this.drawRest(), 0);
      }
      this.draw(next, true);
      this.retire(fresh, new Set(next));
      this.updateHealth();
    }

    // Replaces the drawn cards, keeping the card the reader is on in place.
    draw(next, keepPosition) {
      const feed = this.feed;
      let anchor = null;
      let anchorOffset = 0;
      const scrolled = keepPosition && feed.scrollTop > 8;
      if (scrolled) {
        const top = feed.scrollTop;
        for (const e of this.entries) {
          if (!e.el.hidden && e.el.offsetTop + e.el.offsetHeight > top) {
            anchor = e;
            anchorOffset = e.el.offsetTop - top;
            break;
          }
        }
      }
      const before = new Set(this.entries.map((e) => e.key));
      const focused = document.activeElement;
      const old = this.entries;
      this.entries = next;
      const nodes = new Array(next.length);
      const total = String(next.length);
      for (let i = 0; i < next.length; i++) {
        const n = next[i].el;
        n.setAttribute('aria-posinset', String(i + 1));
        n.setAttribute('aria-setsize', total);
        nodes[i] = n;
      }
      feed.replaceChildren(...nodes);
      this.retire(old, new Set(next));
      this.applyFilter();
      if (focused && focused !== document.activeElement && feed.contains(focused)) focused.focus({ preventScroll: true });

      if (anchor && anchor.el.isConnected) {
        // Cards never drawn have only an estimated height; those added above
        // the reader are laid out for real so that the position holds.
        let added = 0;
        for (const e of next) {
          if (e === anchor) break;
          if (!before.has(e.key)) { added++; e.el.classList.add('laid-out'); }
        }
        feed.scrollTop = anchor.el.offsetTop - anchorOffset;
        if (added) this.showMarker(added + (this.markerCount || 0));
      } else if (!scrolled) {
        this.hideMarker();
      }
    }

    showMarker(n) {
      this.markerCount = n;
      this.marker.textContent = '\u2191 ' + n + ' new';
      this.marker.setAttribute('aria-label', n + ' new posts above. Go to the top');
      this.marker.hidden = false;
    }

    hideMarker() {
      this.markerCount = 0;
      this.marker.hidden = true;
    }

    visibleCards() {
      return this.entries.filter((e) => !e.el.hidden).map((e) => e.el);
    }
  }

  Q.Column = Column;
})();
