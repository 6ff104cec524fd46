'use strict';
// Start-up: the one place where the page's parts are made and given what
// each uses; then the deck is drawn from its saved copies and layout at
// once, and refreshed. Each script before this one registers one part on
// window.QuorvelParts (a function of what it needs, giving one object).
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
  const menu = P.menu(util);
  const viewer = P.viewer({ cardReady: cards.cardReady, dialogs, t: i18n.t });
  deck = P.deck({ ...util, ...cards, ...columns, mutes, root: document.getElementById('deck'), t: i18n.t,
                  openSettings: (focusKey) => settings.open(focusKey) });
  settings = P.settings({
    ...util, dialogs, t: i18n.t,
    keyringLocked: deck.keyringLocked,
    onKeySaved(hasKey) {
      deck.setHasKey(hasKey);
      if (hasKey) deck.retryFailed();
    },
  });
  const transfer = P.transfer({ ...util, ...columns, deck, mutes, t: i18n.t });
  const input = P.input({ ...util, ...cards, deck, dialogs, menu, mutes, settings, t: i18n.t, viewer });

  // For tests and for looking into a running page; the page itself never
  // goes through it.
  window.Quorvel = Object.freeze({ i18n, util, cards, columns, mutes, deck, settings, transfer, saving });

  document.documentElement.lang = i18n.lang;
  i18n.translate(document);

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

    // The key lives in the credential store, which may be slow to answer or
    // locked: the deck is drawn from its saved copies without waiting for it.
    const keyRead = util.tryCall(i18n.t('fail.readKey'), null, 'obter_api_key');
    const [, , rows, layout] = await Promise.all([
      util.call(i18n.t('fail.database'), 'iniciar_base_dados').catch(() => {}),
      settings.load(),
      // The saved copies come read, their long strings in pieces: the page
      // never parses megabytes of text in one go.
      util.tryCall(i18n.t('fail.loadColumns'), null, 'carregar_colunas_com_cartoes'),
      util.tryCall(i18n.t('fail.readLayout'), undefined, 'obter_layout_deck'),
    ]);
    performance.mark('quorvel-saved-read');
    deck.draw(rows, layout);
    document.body.classList.add('ready');
    const key = await keyRead;
    // A key saved from the settings meanwhile stands.
    deck.setHasKey(deck.hasKey || (typeof key === 'string' && key.trim() !== ''));
    if (!deck.columns.length && document.activeElement === document.body) {
      if (!deck.hasKey) document.getElementById('welcome-key').focus();
      else document.getElementById('add-input').focus();
    }
  }

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();
})();
