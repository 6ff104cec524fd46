'use strict';
// Settings: theme, text size and the service key.
// Needs the bridge calls, the dialogs, and two callbacks: onKeySaved(hasKey)
// after a key was saved (it says so to the user), and keyringLocked(),
// whether columns found the keyring locked. Gives the settings' state and
// what loads and changes it.
(window.QuorvelParts = window.QuorvelParts || {}).settings = function ({ call, dialogs, errorText, isBusy, keyringLocked, onKeySaved, t, toast, tryCall }) {

  const THEMES = ['dark', 'light', 'contrast'];
  const FONT_STEPS = [9, 10, 11, 12, 13, 14, 15, 16, 18, 20, 22, 24];
  const DEFAULT_FONT = 12;
  // The longest key the credential store takes (the native side says so too).
  const MAX_KEY_BYTES = 4096;

  const S = {
    theme: 'dark',
    font: DEFAULT_FONT,
  };

  function applyTheme(theme) {
    S.theme = THEMES.includes(theme) ? theme : 'dark';
    document.documentElement.dataset.theme = S.theme;
    for (const r of document.querySelectorAll('input[name=theme]')) r.checked = r.value === S.theme;
  }

  function applyFont(n) {
    S.font = n;
    const shown = Math.min(40, Math.max(6, n));
    document.documentElement.style.setProperty('--scale', String(shown / DEFAULT_FONT));
    document.getElementById('font-value').textContent = t('settings.points', { n });
    document.getElementById('font-smaller').disabled = n <= FONT_STEPS[0];
    document.getElementById('font-larger').disabled = n >= FONT_STEPS[FONT_STEPS.length - 1];
  }

  function fontNote(text) {
    const note = document.getElementById('font-note');
    note.textContent = text || '';
    note.hidden = !text;
  }

  // Reads the saved theme and text size and shows them. False, showing
  // nothing and saying nothing, when the database is held by another
  // program: the start asks again.
  S.load = async function () {
    const read = (name) => Promise.resolve().then(() => window.Api[name]()).then((v) => ({ v }), (e) => ({ e }));
    const [theme, font] = await Promise.all([read('obter_tema'), read('obter_tamanho_fonte')]);
    if (isBusy(theme.e) || isBusy(font.e)) return false;
    if (theme.e) toast(t('fail.readTheme'), { error: true, details: 'obter_tema: ' + errorText(theme.e) });
    applyTheme(theme.e ? 'dark' : theme.v);
    if (typeof font.v === 'number' && Number.isInteger(font.v)) {
      applyFont(font.v);
      fontNote('');
    } else {
      applyFont(DEFAULT_FONT);
      fontNote(t('settings.fontUnreadable', { n: DEFAULT_FONT }));
      if (font.e) toast(t('fail.readFont'), { error: true, details: 'obter_tamanho_fonte: ' + errorText(font.e) });
      else toast(t('settings.fontUnusable', { n: DEFAULT_FONT }), { error: true });
    }
    return true;
  };

  async function chooseTheme(theme) {
    const before = S.theme;
    applyTheme(theme);
    // A theme that could not be saved stays for this session.
    if (before === S.theme) return;
    await call({ say: t('fail.saveTheme'),
                   retry: () => call(t('fail.saveThemeAgain'), 'salvar_tema', S.theme).catch(() => {}) },
                 'salvar_tema', S.theme).catch(() => {});
  }

  // dir: +1 larger, -1 smaller, 0 back to the default.
  S.stepFont = async function (dir) {
    const cur = S.font;
    let next;
    if (dir > 0) next = FONT_STEPS.find((x) => x > cur);
    else if (dir < 0) next = FONT_STEPS.slice().reverse().find((x) => x < cur);
    else next = DEFAULT_FONT;
    if (next === undefined || next === cur) return;
    applyFont(next);
    try {
      await call({ say: t('fail.saveFont'),
                     retry: () => call(t('fail.saveFontAgain'), 'salvar_tamanho_fonte', S.font).catch(() => {}) },
                   'salvar_tamanho_fonte', next);
      fontNote('');
    } catch (e) { /* kept for this session */ }
  };

  S.open = async function (focusKey) {
    const box = document.getElementById('settings');
    const input = document.getElementById('key-input');
    setKeyVisible(false);
    dialogs.open(box, focusKey ? input : document.querySelector('input[name=theme]:checked') || undefined, S.close);
    const key = await tryCall(t('fail.readKey'), null, 'obter_api_key');
    if (!box.hidden && input.value === '' && typeof key === 'string') input.value = key;
    // A locked keyring reads as no key: say why the field is empty.
    const locked = key === null && keyringLocked();
    document.getElementById('key-note').textContent = t(locked ? 'settings.keyLocked' : 'settings.keyNote');
  };

  S.close = function () {
    const input = document.getElementById('key-input');
    dialogs.close(document.getElementById('settings'));
    input.value = '';
    setKeyVisible(false);
  };

  function setKeyVisible(show) {
    const input = document.getElementById('key-input');
    const b = document.getElementById('key-toggle');
    input.type = show ? 'text' : 'password';
    b.textContent = t(show ? 'settings.hide' : 'settings.show');
    b.setAttribute('aria-pressed', String(show));
  }

  async function saveKey(e) {
    e.preventDefault();
    const input = document.getElementById('key-input');
    const value = input.value;
    // The native side refuses it too; this says why in plain words.
    if (new TextEncoder().encode(value.trim()).length > MAX_KEY_BYTES) {
      toast(t('settings.keyTooLong'), { error: true });
      return;
    }
    try {
      await call(t('fail.saveKey'), 'salvar_api_key', value);
    } catch (err) { return; }
    setKeyVisible(false);
    // What was saved is said by the one who checks it.
    onKeySaved(value.trim() !== '');
  }

  S.wire = function () {
    for (const r of document.querySelectorAll('input[name=theme]')) {
      r.addEventListener('change', () => { if (r.checked) chooseTheme(r.value); });
    }
    document.getElementById('font-smaller').addEventListener('click', () => S.stepFont(-1));
    document.getElementById('font-larger').addEventListener('click', () => S.stepFont(1));
    document.getElementById('key-toggle').addEventListener('click', () => {
      setKeyVisible(document.getElementById('key-input').type === 'password');
    });
    document.getElementById('key-form').addEventListener('submit', saveKey);
    document.getElementById('settings-close').addEventListener('click', S.close);
    document.getElementById('open-settings').addEventListener('click', () => S.open(false));
    document.getElementById('settings').addEventListener('mousedown', (e) => { if (e.target.id === 'settings') S.close(); });
    applyTheme('dark');
    applyFont(DEFAULT_FONT);
  };
  return S;
};
