'use strict';
// One column of the deck: its cards, its health line, its own settings.
// Needs the cards, the mutes and the page's helpers; gives the column's
// constants and the Column class. A column tells the deck what the user
// asks of it through the `host` it is made with (see Column).
(window.QuorvelParts = window.QuorvelParts || {}).columns = function ({ ago, announce, buildCard, cardKey, cardReady, cardSearchText, el, icon, layOut, mutes, parkCard, Roving, sameCard, setCard, t }) {

  const MAX_CARDS = 200;
  const FIRST_SCREEN = 12;
  const WIDTHS = { n: 'column.narrow', m: 'column.medium', w: 'column.wide' };
  // Their widths in rem at the default text size (deck.css, .column.w-*).
  const COLUMN_REM = { n: 18, m: 23, w: 31 };
  const INTERVALS = [0, 1, 2, 5, 15];
  // A refresh whose worker fails never answers; stop waiting after this long.
  const REFRESH_GIVE_UP_MS = 75000;

  // What the native side says about a refresh (renderizarEstadoColuna): what
  // fixes it ('settings' or 'retry'), whether the line stays plain, and
  // whether the reason is the deck's rather than the column's, so that one
  // notice stands for it when several columns share it. The words are the
  // string tables' 'estado.<name>' (the column's line) and
  // 'estado.<name>.deck' (the notice).
  const ESTADOS = {
    ok: { quiet: true },
    vazio: { quiet: true },
    sem_chave: { action: 'settings', deck: true },
    chave_bloqueada: { action: 'retry', deck: true },
    chave_invalida: { action: 'settings', deck: true },
    chave_recusada: { action: 'settings', deck: true },
    limite: { action: 'retry', deck: true },
    servico_falhou: { action: 'retry' },
    sem_rede: { action: 'retry', deck: true },
    tempo_esgotado: { action: 'retry' },
    certificado: { action: 'retry', deck: true },
    resposta_invalida: { action: 'retry' },
  };
  const ACTIONS = { settings: 'action.settings', retry: 'toast.retry' };

  let serial = 0;

  class Column {
    // host: what the column asks of the deck, each given the column:
    //   refresh(col, byUser), runAction(action, cols), setWidth(col, w),
    //   setInterval(col, n), move(col, delta), remove(col),
    //   estadoChanged(col) (after a refresh said what it came to),
    //   noticeCovers(estado) (a deck notice says it for every column),
    //   hasKey(), firstPageShown(col) (a refresh brought a new first page),
    //   everyChanged(col) (its interval changed),
    //   newPosts(col, entries) (that page held posts the column had not
    //   shown, after an earlier one in this run), setNotify(col, on),
    //   changed(col) (what the column shows of its state changed: its line,
    //   its new posts, its failure).
    // opts: { id, titulo, search, width, every, notify, cards (array or null),
    //         cacheState, lastGood (when the saved copy was made, or 0),
    //         lazy (the first screenful is filled by the caller, or as it
    //         comes into view) }
    constructor(host, opts) {
      this.host = host;
      this.id = opts.id;
      this.titulo = opts.titulo;
      this.search = !!opts.search;
      this.width = Object.hasOwn(WIDTHS, opts.width) ? opts.width : 'm';
      this.every = INTERVALS.includes(opts.every) ? opts.every : 5;
      this.notify = opts.notify === true;   // desktop notifications of new posts
      this.entries = [];          // { key, card, el }
      this.current = null;        // the entry that is the feed's Tab stop
      this.lastFirstPage = null;  // the list the store holds as cache
      this.lastGood = opts.lastGood || 0;   // when the cards shown last came back
      this.live = false;          // whether that was in this run
      this.estado = '';           // what the last refresh came to (ESTADOS)
      this.detalhe = '';
      this.lastAppend = false;    // whether the last push added a later page
      this.refreshFailed = false; // the last refresh never started or never answered
      this.pending = 0;
      this.giveUpTimer = 0;
      this.filter = '';
      this.showMuted = false;     // muted cards on show, marked
      this.status = '';
      this.statusWarn = false;    // the status tells of a failure
      this.saved = opts.saved !== false;
      this.uid = 'col' + ++serial;
      this.build();
      this.restTimer = 0;
      if (Array.isArray(opts.cards) && opts.cards.length) {
        // The first screenful at once, the rest of the saved copy right after.
        this.lastFirstPage = opts.cards;
        this.draw(this.entriesFor(opts.cards, new Map(), FIRST_SCREEN), false, opts.lazy ? 0 : FIRST_SCREEN);
        if (opts.cards.length > FIRST_SCREEN) {
          // The deck schedules the rest itself when it passes restDelay null.
          this.restTimer = opts.restDelay === null ? -1 : setTimeout(() => this.drawRest(), opts.restDelay || 0);
        }
      }
      this.status = opts.cacheState || '';
      // Stays until a refresh brings cards, whatever else happens.
      this.cacheNote = opts.cacheState === t('status.copyUnreadable') ? opts.cacheState : '';
      if (this.cacheNote) this.status = '';
      this.updateHealth();
      this.applyWidth();
    }

    get kindLabel() { return t(this.search ? 'column.search' : 'column.profile'); }

    build() {
      const sec = el('section', 'column');
      sec.setAttribute('aria-labelledby', this.uid + '-title');
      sec._column = this;

      const head = el('header', 'col-head');
      head.draggable = true;
      head.title = t('column.drag');
      const kind = el('span', 'col-kind ' + (this.search ? 'kind-search' : 'kind-profile'), this.search ? '#' : '@');
      kind.setAttribute('aria-hidden', 'true');
      head.appendChild(kind);
      const titleBox = el('div', 'col-title-box');
      const title = el('h2', 'col-title');
      title.id = this.uid + '-title';
      title.title = this.titulo;
      title.appendChild(el('span', 'visually-hidden', this.kindLabel + ': '));
      title.appendChild(el('span', 'col-title-text', this.titulo));
      titleBox.appendChild(title);
      titleBox.appendChild(el('span', 'col-kind-label', this.kindLabel));
      head.appendChild(titleBox);

      const actions = el('div', 'col-actions');
      actions.setAttribute('role', 'toolbar');
      actions.setAttribute('aria-label', t('column.tools', { title: this.titulo }));
      this.refreshBtn = this.button(actions, 'col-refresh', 'refresh', t('column.refresh', { title: this.titulo }), () => this.host.refresh(this, true));
      this.filterBtn = this.button(actions, 'col-filter-btn', 'filter', t('column.filter', { title: this.titulo }), () => this.toggleFilter());
      this.menuBtn = this.button(actions, 'col-menu-btn', 'more', t('column.options', { title: this.titulo }), () => this.toggleMenu());
      this.menuBtn.setAttribute('aria-expanded', 'false');
      head.appendChild(actions);
      sec.appendChild(head);

      // Not a live region: its clock text changes every half minute. Real
      // changes (new posts, a failure) are announced by the deck instead.
      this.healthEl = el('div', 'col-health');
      this.healthText = el('span', 'col-health-text');
      this.healthEl.appendChild(this.healthText);
      this.healthAction = el('button', 'btn btn-small col-health-action');
      this.healthAction.type = 'button';
      this.healthAction.tabIndex = -1;
      this.healthAction.hidden = true;
      this.healthAction.addEventListener('click', () => this.host.runAction(this.healthAction.dataset.action, [this]));
      this.healthEl.appendChild(this.healthAction);
      sec.appendChild(this.healthEl);

      this.filterBox = el('div', 'col-filter');
      this.filterBox.hidden = true;
      this.filterInput = el('input');
      this.filterInput.type = 'search';
      this.filterInput.placeholder = t('column.filterPlaceholder');
      this.filterInput.setAttribute('aria-label', t('column.filter', { title: this.titulo }));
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
      this.marker.tabIndex = -1;
      this.marker.hidden = true;
      this.marker.addEventListener('click', () => {
        const keys = this.marker.contains(document.activeElement);
        this.feed.scrollTop = 0;
        this.hideMarker();
        // From the keyboard, the reader goes on at the newest post.
        const first = keys && this.entries.find((e) => !e.el.hidden);
        if (first) { this.setCurrent(first); first.el.focus({ preventScroll: true }); }
      });
      sec.appendChild(this.marker);

      this.emptyEl = el('p', 'col-empty', t('column.empty'));
      sec.appendChild(this.emptyEl);

      this.feed = el('div', 'col-feed');
      this.feed.setAttribute('role', 'feed');
      this.feed.setAttribute('aria-busy', 'false');
      this.feed.setAttribute('aria-labelledby', this.uid + '-title');
      this.feed.addEventListener('scroll', () => { if (this.feed.scrollTop < 8) this.hideMarker(); }, { passive: true });
      this.feed.addEventListener('focusin', (e) => { const en = this.entryOf(e.target); if (en) this.setCurrent(en); });
      sec.appendChild(this.feed);
      this.el = sec;
      // The column's buttons are one Tab stop, its current card the other.
      this.tools = new Roving(sec, () => this.toolItems());
      this.tools.update();
    }

    // The column's buttons on show, in the order the arrow keys go: the
    // header's, then those of its health line, its new posts and its
    // muted posts.
    toolItems() {
      const list = [this.refreshBtn, this.filterBtn, this.menuBtn];
      if (!this.healthAction.hidden) list.push(this.healthAction);
      if (!this.marker.hidden) list.push(this.marker);
      if (this.mutedEl && !this.mutedEl.hidden) list.push(this.mutedBtn);
      return list;
    }

    button(parent, cls, name, label, run) {
      const b = el('button', 'btn btn-icon ' + cls);
      b.appendChild(icon(name));
      b.type = 'button';
      b.tabIndex = -1;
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
      wl.appendChild(el('span', null, t('column.width')));
      const ws = el('select');
      for (const [k, v] of Object.entries(WIDTHS)) {
        const o = el('option', null, t(v));
        o.value = k;
        ws.appendChild(o);
      }
      ws.value = this.width;
      ws.addEventListener('change', () => this.host.setWidth(this, ws.value));
      wl.appendChild(ws);
      m.appendChild(wl);
      this.widthSelect = ws;

      const il = el('label', 'menu-row');
      il.appendChild(el('span', null, t('column.every')));
      const is = el('select');
      for (const n of INTERVALS) {
        const o = el('option', null, n === 0 ? t('column.off') : t('column.everyN', { n }));
        o.value = String(n);
        is.appendChild(o);
      }
      is.value = String(this.every);
      is.addEventListener('change', () => this.host.setInterval(this, Number(is.value)));
      il.appendChild(is);
      m.appendChild(il);
      this.intervalSelect = is;

      const nl = el('label', 'menu-row menu-check');
      const nc = el('input');
      nc.type = 'checkbox';
      nc.checked = this.notify;
      nc.addEventListener('change', () => this.host.setNotify(this, nc.checked));
      nl.appendChild(nc);
      nl.appendChild(el('span', null, t('column.notify')));
      m.appendChild(nl);
      this.notifyCheck = nc;

      const moves = el('div', 'menu-row menu-buttons');
      const left = el('button', 'btn btn-small', t('column.left'));
      left.type = 'button';
      left.addEventListener('click', () => this.host.move(this, -1));
      const right = el('button', 'btn btn-small', t('column.right'));
      right.type = 'button';
      right.addEventListener('click', () => this.host.move(this, 1));
      moves.appendChild(left);
      moves.appendChild(right);
      m.appendChild(moves);

      const rm = el('button', 'btn btn-small btn-danger col-remove', t('column.remove'));
      rm.type = 'button';
      rm.addEventListener('click', () => this.host.remove(this));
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

    // A filter shows its matches from the top; clearing it goes back to the
    // card the reader was on before filtering.
    setFilter(text) {
      const f = text.trim().toLowerCase();
      if (f === this.filter) return;
      if (!this.filter && f) this.beforeFilter = this.topCard();
      this.filter = f;
      this.applyFilter();
      if (f) {
        this.feed.scrollTop = 0;
      } else {
        const back = this.beforeFilter;
        this.beforeFilter = null;
        if (back && this.entries.includes(back)) this.feed.scrollTop = back.el.offsetTop;
      }
    }

    // The first card at least partly on show.
    topCard() {
      const top = this.feed.scrollTop;
      if (top <= 8) return null;
      return this.entries.find((e) => !e.el.hidden && e.el.offsetTop + e.el.offsetHeight > top) || null;
    }

    // `atTop`: the feed is known to be scrolled to its top.
    applyFilter(atTop) {
      const f = this.filter;
      let shown = 0;
      let muted = 0;
      for (const e of this.entries) {
        const mute = mutes.hides(e.el);
        if (mute) muted++;
        const hide = (mute && !this.showMuted) || (f !== '' && !cardSearchText(e.el).includes(f));
        if (e.el.hidden !== hide) e.el.hidden = hide;
        e.el.classList.toggle('card-muted', mute && this.showMuted);
        if (!hide) shown++;
      }
      this.showMutedCount(muted);
      this.emptyEl.hidden = shown > 0;
      this.keepCurrent(atTop);
      const empty = t(this.entries.length && f ? 'column.noMatch' : 'column.empty');
      if (this.emptyEl.textContent !== empty) this.emptyEl.textContent = empty;
    }

    // "3 muted · Show": muted posts are hidden, counted, and shown on request.
    showMutedCount(n) {
      if (!n && !this.mutedEl) return;
      if (!this.mutedEl) {
        this.mutedEl = el('div', 'col-muted');
        this.mutedText = el('span');
        this.mutedBtn = el('button', 'btn btn-small');
        this.mutedBtn.type = 'button';
        this.mutedBtn.tabIndex = -1;
        this.mutedBtn.addEventListener('click', () => {
          this.showMuted = !this.showMuted;
          this.applyFilter();
        });
        this.mutedEl.append(this.mutedText, ' ', this.mutedBtn);
        this.el.insertBefore(this.mutedEl, this.emptyEl);
      }
      this.mutedEl.hidden = !n;
      this.mutedText.textContent = t('mutes.count', { n });
      this.mutedBtn.textContent = t(this.showMuted ? 'mutes.hide' : 'mutes.show');
      this.mutedBtn.setAttribute('aria-expanded', String(this.showMuted));
      this.tools.update();
    }

    // New settings from the deck: width, interval, notifications and when
    // the cards last came back, each left as it is when not given.
    configure({ width, every, lastGood, notify }) {
      if (width !== undefined && Object.hasOwn(WIDTHS, width)) this.width = width;
      if (notify !== undefined) this.notify = notify === true;
      const again = every !== undefined && INTERVALS.includes(every) && every !== this.every;
      if (again) this.every = every;
      if (lastGood > this.lastGood) this.lastGood = lastGood;
      this.applyWidth();
      if (again) this.host.everyChanged(this);
    }

    // Whether the column's row is stored.
    setSaved(saved) {
      this.saved = saved;
      this.updateHealth();
    }

    // A refresh that could not even be started.
    refreshNotStarted() {
      this.endLoading();
      this.status = t('status.couldNotStart');
      this.statusWarn = true;
      this.refreshFailed = true;
      this.updateHealth();
    }

    applyWidth() {
      this.el.classList.remove('w-n', 'w-m', 'w-w');
      this.el.classList.add('w-' + this.width);
      this.widthSelect.value = this.width;
      this.intervalSelect.value = String(this.every);
      this.notifyCheck.checked = this.notify;
    }

    // The column leaves the deck: its own timers end.
    stop() {
      clearTimeout(this.restTimer);
      this.restTimer = 0;
      clearTimeout(this.giveUpTimer);
    }

    // A refresh of the column is asked for (it may wait its turn in the
    // deck's queue) or under way; the deck has at most one of each column.
    beginLoading() {
      if (this.pending) return;
      this.pending = 1;
      this.refreshFailed = false;
      this.setBusy(true);
      clearTimeout(this.giveUpTimer);
      this.giveUpTimer = setTimeout(() => {
        this.pending = 0;
        this.setBusy(false);
        this.status = t('status.noAnswer');
        this.statusWarn = true;
        this.refreshFailed = true;
        this.updateHealth();
      }, REFRESH_GIVE_UP_MS);
      this.updateHealth();
    }

    endLoading() {
      this.pending = 0;
      clearTimeout(this.giveUpTimer);
      this.setBusy(false);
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

    // The words for what the last refresh came to.
    estadoText() {
      if (this.estado === 'vazio' && this.lastAppend) return t('estado.vazio.more');
      return this.estado && this.estado !== 'ok' ? t('estado.' + this.estado) : '';
    }

    // What the native side said about this column's last refresh; it comes
    // right after the refresh's push, and says more than an empty push can.
    setEstado(estado, detalhe) {
      this.estado = Object.hasOwn(ESTADOS, estado) ? estado : 'servico_falhou';
      this.detalhe = detalhe;
      this.status = '';
      this.statusWarn = !ESTADOS[this.estado].quiet;
      this.refreshFailed = false;
      this.host.estadoChanged(this);
      this.updateHealth();
      const words = this.estadoText();
      if (words && words !== this.announced && !this.host.noticeCovers(this.estado)) {
        announce(t('column.said', { title: this.titulo, status: words }), this.uid);
      }
      this.announced = words;
    }

    // The age of the cards on show: made by a refresh in this run, or the
    // saved copy from an earlier one (its age unknown when an earlier
    // version made it).
    ageText() {
      if (this.live) return t('status.updated', { ago: ago(this.lastGood) });
      if (!this.lastFirstPage) return '';
      if (!this.lastGood) return t('status.savedCopy');
      return t('status.savedCopyFrom', { ago: ago(this.lastGood) });
    }

    updateHealth() {
      const parts = [];
      let action = '';
      if (this.pending) parts.push(t('status.refreshing'));
      if (!this.saved) parts.push(t('status.notSaved'));
      if (this.status) {
        parts.push(this.status);
        if (this.refreshFailed) action = 'retry';
      } else if (this.estado && this.host.noticeCovers(this.estado)) {
        // The deck's notice gives the reason in full, and what to do.
        parts.push(t('estado.' + this.estado + '.short'));
      } else if (this.estado) {
        const words = this.estadoText();
        if (words) parts.push(words);
        action = ESTADOS[this.estado].action || '';
      }
      if (this.cacheNote) parts.push(this.cacheNote);
      const age = this.ageText();
      if (age) parts.push(age);
      const line = parts.join(' \u00b7 ');
      if (this.healthText.textContent !== line) this.healthText.textContent = line;
      const tip = this.estado && this.estado !== 'ok' ? this.detalhe : '';
      if (this.healthEl.title !== tip) this.healthEl.title = tip;
      this.healthAction.hidden = !action;
      if (action) {
        this.healthAction.dataset.action = action;
        this.healthAction.textContent = t(ACTIONS[action]);
      }
      this.healthEl.classList.toggle('warn', !this.saved || !!this.cacheNote || this.statusWarn);
      this.tools.update();
      this.host.changed(this);
    }

    // Entries for at most `limit` cards of a list: deduplicated by id, an
    // unchanged card keeping its entry and element, cards of an unusable
    // shape skipped. A new entry gets its element when it is drawn. The
    // result's `total` counts the list's cards, drawn or not.
    entriesFor(list, reuse, limit) {
      const out = [];
      const seen = new Set();
      for (const card of list) {
        if (!card || typeof card !== 'object' || Array.isArray(card)) continue;
        const key = cardKey(card);
        if (seen.has(key)) continue;
        seen.add(key);
        if (out.length >= limit) continue;
        const old = reuse.get(key);
        out.push(old && sameCard(old.card, card) ? old : { key, card, el: null });
      }
      out.total = seen.size;
      return out;
    }

    // The rest of the saved copy, after the first screenful.
    drawRest() {
      if (!this.restTimer) return;
      clearTimeout(this.restTimer);
      this.restTimer = 0;
      const reuse = new Map(this.entries.map((e) => [e.key, e]));
      const next = this.entriesFor(this.lastFirstPage, reuse, MAX_CARDS);
      this.cutFrom = next.total > next.length ? next.total : 0;
      this.draw(next, true, 0);
    }

    // A push for this column.
    push(tweets, append) {
      this.drawRest();
      this.endLoading();
      this.lastAppend = append;
      const list = Array.isArray(tweets) ? tweets : [];
      const reuse = new Map(this.entries.map((e) => [e.key, e]));
      const fresh = this.entriesFor(list, reuse, append ? Infinity : MAX_CARDS);
      if (!fresh.length) {
        // An empty answer can mean an outage or no key: never clear cards for it.
        if (append) this.status = t('status.nothingMore');
        else if (!this.host.hasKey()) this.status = t('status.noKey');
        else this.status = t('status.nothing');
        if (!append && this.entries.length) this.status = t('status.showingEarlier', { status: this.status });
        this.statusWarn = true;
        // The status that follows says why, in place of this.
        if (this.status !== this.announced) announce(t('column.said', { title: this.titulo, status: this.status }), this.uid);
        this.announced = this.status;
        this.updateHealth();
        return;
      }
      this.announced = '';
      const added = fresh.reduce((n, e) => n + (reuse.has(e.key) ? 0 : 1), 0);
      if (added) announce(t('column.added', { title: this.titulo, n: added }));
      // Posts new to the column: only a first page after one shown in this
      // run counts (not the first fill, nor the one after a restart).
      const known = !append && this.live;
      let next;
      if (append) {
        this.cutFrom = 0;
        next = this.entries.concat(fresh.filter((e) => !reuse.has(e.key)));
        if (next.length > MAX_CARDS) next = next.slice(next.length - MAX_CARDS);
      } else {
        this.lastFirstPage = list;
        this.cacheNote = '';
        this.cutFrom = fresh.total > fresh.length ? fresh.total : 0;
        next = fresh;
        this.lastGood = Date.now();
        this.live = true;
        this.host.firstPageShown(this);
      }
      this.status = '';
      this.statusWarn = false;
      // A column in view shows its first screenful at once; one out of view
      // fills its cards when it comes into view.
      const inView = !this.entries.length || this.entries.some((e) => e.el._shown);
      this.draw(next, true, inView ? FIRST_SCREEN : 0);
      this.updateHealth();
      if (known && added) {
        const news = next.filter((e) => !reuse.has(e.key) && !mutes.hides(e.el));
        if (news.length) this.host.newPosts(this, news);
      }
    }

    // Gives every new entry of `next` an element: one of the column's own
    // leaving cards, filled in place where it stands, else one of its parked
    // cards, else a new one. The first `eager` entries are filled at once,
    // the others when they come near the screen (setCard in cards.js). Returns the
    // entries that could be drawn.
    elementsFor(next, old, eager) {
      const kept = new Set(next);
      const focused = document.activeElement;
      const free = [];
      for (const e of old) {
        // The card the reader is on is never turned into another post.
        if (!kept.has(e) && !e.el.contains(focused)) free.push(e.el);
      }
      for (const n of this.feed.querySelectorAll(':scope > .card-parked')) free.push(n);
      let used = 0;
      const drawn = [];
      for (const e of next) {
        if (!e.el) {
          const now = drawn.length < eager;
          try {
            if (used < free.length) {
              setCard(free[used], e.card, now);
              e.el = free[used++];
            } else {
              e.el = buildCard(e.card, now);
            }
          } catch (err) {
            e.el = null;
          }
          if (!e.el) continue;
        }
        drawn.push(e);
      }
      return drawn;
    }

    // Replaces the drawn cards, keeping the card the reader is on in place,
    // and fills the first `eager` of them at once (see elementsFor). The
    // page's layout is read before anything is written, and after only
    // when the reader has scrolled: reading it after the writes would lay
    // out the whole column then and again for the frame.
    draw(next, keepPosition, eager) {
      const feed = this.feed;
      let anchor = null;
      let anchorOffset = 0;
      const scrolled = keepPosition && feed.scrollTop > 8;
      if (scrolled) {
        anchor = this.topCard();
        if (anchor) anchorOffset = anchor.el.offsetTop - feed.scrollTop;
      }
      const before = new Set(this.entries.map((e) => e.key));
      const focused = document.activeElement;
      next = this.elementsFor(next, this.entries, eager);
      this.entries = next;
      // The feed's children in the order of `next`, moving as few as the
      // usual pushes need: none when a page replaces a page or one is
      // appended. Cards left over stay at the end, parked: taking a card out
      // of the page and putting it back costs more than filling it.
      let ref = feed.firstChild;
      const total = String(next.length);
      for (let i = 0; i < next.length; i++) {
        const n = next[i].el;
        if (n === ref) ref = ref.nextSibling;
        else feed.insertBefore(n, ref);
        const pos = String(i + 1);
        if (n.getAttribute('aria-posinset') !== pos) n.setAttribute('aria-posinset', pos);
        if (n.getAttribute('aria-setsize') !== total) n.setAttribute('aria-setsize', total);
      }
      // A page longer than a column holds says so at its end.
      if (this.cutFrom > next.length) {
        if (!this.endEl) this.endEl = el('p', 'col-end');
        this.endEl.textContent = t('column.cut', { n: next.length, total: this.cutFrom });
        if (this.endEl === ref) ref = ref.nextSibling;
        else feed.insertBefore(this.endEl, ref);
      } else if (this.endEl) {
        if (this.endEl === ref) ref = ref.nextSibling;
        this.endEl.remove();
      }
      for (; ref; ref = ref.nextSibling) if (ref._isCard) parkCard(ref);
      this.applyFilter(!scrolled);
      if (focused && focused !== document.activeElement && feed.contains(focused)) focused.focus({ preventScroll: true });

      if (anchor && next.includes(anchor)) {
        // Cards never drawn have only an estimated height; those added above
        // the reader are laid out for real so that the position holds.
        let added = 0;
        for (const e of next) {
          if (e === anchor) break;
          if (!before.has(e.key)) { added++; layOut(e.el); }
        }
        feed.scrollTop = anchor.el.offsetTop - anchorOffset;
        if (added) this.showMarker(added + (this.markerCount || 0));
      } else if (!scrolled) {
        this.hideMarker();
      }
    }

    showMarker(n) {
      this.markerCount = n;
      this.marker.textContent = t('column.newAbove', { n });
      this.marker.setAttribute('aria-label', t('column.newAboveLabel', { n }));
      this.marker.hidden = false;
      this.tools.update();
      this.host.changed(this);
    }

    hideMarker() {
      if (this.marker.hidden) return;
      this.markerCount = 0;
      this.marker.hidden = true;
      this.tools.update();
      this.host.changed(this);
    }

    // Roving focus: the feed is one Tab stop, its current card; j/k move
    // it. The current card stays while it is drawn and not filtered out.
    setCurrent(entry) {
      if (this.current === entry) return;
      if (this.current) this.current.el.tabIndex = -1;
      this.current = entry;
      if (entry) cardReady(entry.el).tabIndex = 0;
    }

    keepCurrent(atTop) {
      const c = this.current;
      if (c && !c.el.hidden && this.entries.includes(c)) return;
      if (c) { this.current = null; c.el.tabIndex = -1; }
      this.setCurrent((!atTop && this.topCard()) || this.entries.find((e) => !e.el.hidden) || null);
    }

    // Scrolls the deck so that the whole column is on show: the nearest
    // way, or its start when it is wider than the deck.
    reveal() {
      const deck = this.el.parentElement;
      if (!deck) return;
      const pad = parseFloat(getComputedStyle(deck).paddingLeft) || 0;
      const left = this.el.offsetLeft - pad;
      const right = this.el.offsetLeft + this.el.offsetWidth + pad - deck.clientWidth;
      if (left < deck.scrollLeft || right > left) deck.scrollLeft = left;
      else if (right > deck.scrollLeft) deck.scrollLeft = right;
    }

    // Focus into this column where the reader left it: the current card if
    // it is in view, else the first card in view; the feed does not scroll.
    focusIn() {
      const c = this.current;
      let target = null;
      if (c && !c.el.hidden) {
        const top = this.feed.scrollTop;
        const bottom = top + this.feed.clientHeight;
        if (c.el.offsetTop < bottom && c.el.offsetTop + c.el.offsetHeight > top) target = c;
      }
      target = target || this.topCard() || this.entries.find((e) => !e.el.hidden);
      if (!target) { this.tools.focus(); return; }
      this.setCurrent(target);
      target.el.focus({ preventScroll: true });
    }

    entryOf(node) {
      const card = node && node.closest ? node.closest('.card') : null;
      return card ? this.entries.find((e) => e.el === card) || null : null;
    }

    visibleCards() {
      return this.entries.filter((e) => !e.el.hidden).map((e) => e.el);
    }
  }

  return { ACTIONS, COLUMN_REM, ESTADOS, FIRST_SCREEN, INTERVALS, MAX_CARDS, REFRESH_GIVE_UP_MS, WIDTHS, Column };
};
