'use strict';
// Start-up: the one place where the page's parts are made and given what
// each uses; then the deck is drawn from its saved copies and layout at
// once, and refreshed. Each script before this one registers one part on
// window.QuorvelParts (a function of what it needs, giving one object).
// Classic scripts, not ES modules: loaded from the page's file: origin with
// the web view's default settings, a module script (by src, inline with an
// import, or a dynamic import()) never runs and reports nothing; tried in
// this program on WebKitGTK 2.50. Allowing file access from file URLs would
// load them, and would let the page read other local files.
(function () {
  const P = window.QuorvelParts;

  const i18n = P.i18n({ tables: { en: P['strings.en'], 'pt-BR': P['strings.pt-BR'] },
                        languages: navigator.languages && navigator.languages.length ? navigator.languages : [navigator.language] });
  const saving = P.saving({ t: i18n.t });
  const util = P.util({ t: i18n.t, watchCall: saving.watch });
  const cards = P.cards({ ...util, day: i18n.day, num: i18n.num, t: i18n.t });
  // The deck is made after the parts it uses; those that call back into it
  // reach it through `deck`, set below before anything can call.
  let deck = null;
  let settings = null;
  const mutes = P.mutes({ ...util, ...cards, t: i18n.t, onChange: () => deck.mutesChanged() });
  const columns = P.columns({ ...util, ...cards, ...P.roving(), ago: i18n.ago, mutes, t: i18n.t });
  const dialogs = P.dialogs();
  const shortcuts = P.shortcuts({ ...util, t: i18n.t });
  const menu = P.menu(util);
  const viewer = P.viewer({ cardReady: cards.cardReady, dialogs, t: i18n.t });
  const scheduler = P.scheduler({ start: (col, byUser) => deck.startRefresh(col, byUser) });
  deck = P.deck({ ...util, ...cards, ...columns, lang: i18n.lang, mutes, root: document.getElementById('deck'), scheduler,
                  t: i18n.t, openSettings: (focusKey) => settings.open(focusKey) });
  const keyCheck = P.keyCheck({ ...util, deck, t: i18n.t, openSettings: (focusKey) => settings.open(focusKey) });
  settings = P.settings({
    ...util, dialogs, t: i18n.t,
    keyringLocked: deck.keyringLocked,
    onKeySaved: keyCheck.saved,
  });
  const transfer = P.transfer({ ...util, ...columns, deck, mutes, t: i18n.t });
  const input = P.input({ ...util, ...cards, deck, dialogs, menu, mutes, settings, t: i18n.t, viewer });
  const notify = P.notify({ ...util, ...cards, deck, dialogs, t: i18n.t });
  const strip = P.strip({ ...util, deck, dialogs, t: i18n.t });

  // For tests and for looking into a running page; the page itself never
  // goes through it.
  window.Quorvel = Object.freeze({ i18n, util, cards, columns, mutes, scheduler, deck, settings, transfer, keyCheck, notify, strip, saving });

  document.documentElement.lang = i18n.lang;
  i18n.translate(document);
  shortcuts.render(document.querySelector('#help .shortcuts'));

  async function start() {
    // Marks for measuring the start (tests/e2e/page_startup.py prints them).
    performance.mark('quorvel-start');
    settings.wire();
    viewer.wire();
    dialogs.wire();
    input.wire();
    cards.watchCards(deck.el);
    menu.wire();
    mutes.wire();
    transfer.wire();
    keyCheck.wire();
    notify.wire();
    strip.wire();

    // The key lives in the credential store, which may be slow to answer or
    // locked: the deck is drawn from its saved copies without waiting for it.
    util.tryCall(i18n.t('fail.readKey'), null, 'obter_api_key').then((key) => {
      // A key saved from the settings meanwhile stands.
      deck.setHasKey(deck.hasKey || (typeof key === 'string' && key.trim() !== ''));
      placeFocus();
    });
    await readSaved();
  }

  // An empty deck starts on its first step: entering the key, or once one
  // is saved, adding a column; unless the reader went elsewhere already.
  function placeFocus() {
    const welcome = document.getElementById('welcome');
    const key = document.getElementById('welcome-key');
    const at = document.activeElement;
    if (welcome.hidden || (at !== document.body && at !== key)) return;
    (deck.hasKey ? document.getElementById('add-input') : key).focus();
  }

  // What the deck was saved with: the saved columns with their saved
  // copies (read on the native side: the page never parses megabytes of
  // text in one go), the layout, the theme and the text size. Another
  // program may hold the database for a while (a backup, a sync tool, a
  // second copy): what could not be read is asked for again, a little
  // later each time, while the page says so once and works meanwhile; the
  // deck is drawn as soon as its columns are read. Resolves once the
  // columns are drawn.
  async function readSaved() {
    const quiet = (name) => Promise.resolve().then(() => window.Api[name]()).then((v) => ({ v }), (e) => ({ e }));
    let dbReady = false;
    let settingsRead = false;
    let rowsRead = false;
    let layoutRead = false;
    let rows = null;
    let layout;
    for (let pause = 1000, first = true; ; pause = Math.min(5000, pause * 2), first = false) {
      const failed = [];
      const note = (r) => { if (r.e) failed.push(util.errorText(r.e)); return !r.e; };
      await Promise.all([
        dbReady || quiet('iniciar_base_dados').then((r) => {
          // A failure other than a held database is said, once, and not asked again.
          if (!r.e || !util.isBusy(r.e)) dbReady = true;
          if (r.e && !util.isBusy(r.e)) util.toast(i18n.t('fail.database'), { error: true, details: 'iniciar_base_dados: ' + util.errorText(r.e) });
          note(r);
        }),
        settingsRead || settings.load().then((ok) => { settingsRead = ok; }),
        rowsRead || quiet('carregar_colunas_com_cartoes').then((r) => { if (note(r)) { rows = r.v; rowsRead = true; } }),
        layoutRead || quiet('obter_layout_deck').then((r) => {
          if (r.e && !/not readable/.test(util.errorText(r.e))) { note(r); return; }
          // A stored layout that is no layout at all is said once, and
          // written over when the deck is saved.
          if (r.e) util.toast(i18n.t('fail.readLayout'), { error: true, details: 'obter_layout_deck: ' + util.errorText(r.e) });
          layout = r.e ? null : r.v;
          layoutRead = true;
        }),
      ]);
      if (first) performance.mark('quorvel-saved-read');
      if (rowsRead) {
        // Drawn in the rows' order when the layout is still to come; the
        // layout, once read, puts them in their places.
        deck.draw(rows, layoutRead ? layout : undefined);
        if (layoutRead) deck.takeLayout(layout);
        placeFocus();
      }
      if (first) document.body.classList.add('ready');
      if (rowsRead && layoutRead && settingsRead && dbReady) {
        deck.startNotice(null);
        return;
      }
      deck.startNotice(i18n.t(rowsRead ? 'start.retryLayout' : 'start.retry'), failed.join('; '));
      await new Promise((resolve) => setTimeout(resolve, pause));
    }
  }

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();
})();
