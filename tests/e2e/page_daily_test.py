"""End-to-end tests of what a daily reader runs into: pictures of posts
that came in above the reader, colours that can be told apart in every
theme, a card's keys wherever the focus is in it, the deck's scrollbars
under its dialogs, and what the page shows while a change is being saved
(see page_test.py for the backends). Real key presses and clicks."""
import os
import sqlite3
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from page_cards import AVATAR, card, page, quote_block  # noqa: E402
from page_case import ARTIFACTS, CTRL, ESC, ENTER, H, PageCase, column, eventually, setUpModule, tearDownModule  # noqa: E402,F401

# What each card's avatar shows: 'picture' (an address, loaded), 'initials'
# (the initials drawn in its place) or 'blank' (neither).
AVATARS = r"""
return arguments[0].map((key) => {
  const e = Quorvel.deck.columns[0].entries.find((x) => x.key === key);
  const av = e.el.querySelector('.card-avatar'), img = av.querySelector('img');
  const after = getComputedStyle(av, '::after');
  if (after.content && after.content !== 'none' && after.content !== 'normal' && after.display !== 'none') return 'initials';
  if (img.getAttribute('src') && img.complete && img.naturalWidth > 0 && getComputedStyle(img).display !== 'none') return 'picture';
  return 'blank';
});
"""

# Contrast of what is on show, worked out from the page's computed styles:
# every text (pseudo-elements' and fields' included) against its effective
# background, the backgrounds and opacities up the tree composited, at
# least 4.5:1; every mark that carries meaning (the focus ring around each
# control, warning and failure marks, the kinds' badges, borders that show
# a state, icons) at least 3:1 against what is on either side of it.
# Returns what falls short. A disabled control is exempt (inactive).
CONTRAST = r"""
const parse = (s) => {
  const m = (s || '').match(/[\d.]+/g);
  if (!m || /transparent/.test(s)) return [0, 0, 0, 0];
  const v = m.map(Number);
  return [v[0], v[1], v[2], v.length > 3 ? v[3] : 1];
};
const over = (f, a, b) => f.map((v, i) => a * v + (1 - a) * b[i]);
const lum = (c) => { const l = c.map((v) => { v /= 255; return v <= 0.04045 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4); });
                     return 0.2126 * l[0] + 0.7152 * l[1] + 0.0722 * l[2]; };
const ratio = (a, b) => { const [hi, lo] = [lum(a), lum(b)].sort((x, y) => y - x); return (hi + 0.05) / (lo + 0.05); };
const chainOf = (el) => { const c = []; for (let e = el; e; e = e.parentElement) c.push(e); return c.reverse(); };
// The colour behind el's content, and el's opacity as drawn.
const cache = new Map();
function backdrop(el) {
  if (cache.has(el)) return cache.get(el);
  let bg = [255, 255, 255], opacity = 1;
  for (const e of chainOf(el)) {
    const st = getComputedStyle(e);
    const c = parse(st.backgroundColor);
    if (c[3] > 0) bg = over(c.slice(0, 3), c[3], bg);
    opacity *= Number(st.opacity);
  }
  const out = { bg, opacity };
  cache.set(el, out);
  return out;
}
const shown = (el) => el.getClientRects().length && !el.closest('.visually-hidden, [hidden]') &&
                      getComputedStyle(el).visibility === 'visible';
const inactive = (el) => !!el.closest(':disabled');
const bad = [];
const seen = new Set();
function check(what, el, colour, against, need) {
  const f = parse(colour);
  if (f[3] === 0) return;
  const { opacity } = backdrop(el);
  for (const bg of against) {
    const c = over(f.slice(0, 3), f[3] * opacity, bg);
    const r = ratio(c, bg);
    const key = what + (el.className && el.className.baseVal === undefined ? ' .' + el.className : '');
    if (r < need && !seen.has(key)) { seen.add(key); bad.push([key, Math.round(r * 100) / 100]); }
  }
}
const name = (el) => (el.id ? '#' + el.id : el.tagName.toLowerCase()) + ' ' + (el.textContent || el.value || '').trim().slice(0, 25);
for (const el of document.querySelectorAll('body *')) {
  if (!shown(el) || inactive(el)) continue;
  const st = getComputedStyle(el);
  const { bg } = backdrop(el);
  const outside = el.parentElement ? backdrop(el.parentElement).bg : bg;
  // Text.
  if ([...el.childNodes].some((n) => n.nodeType === 3 && n.data.trim())) check('text ' + name(el), el, st.color, [bg], 4.5);
  if (el.matches('input:not([type=radio]):not([type=checkbox]), textarea, select')) {
    check('field ' + name(el), el, st.color, [bg], 4.5);
    if (el.placeholder) check('placeholder ' + name(el), el, getComputedStyle(el, '::placeholder').color, [bg], 4.5);
  }
  for (const pseudo of ['::before', '::after']) {
    const ps = getComputedStyle(el, pseudo);
    if (ps.display === 'none' || !/^["a-z]/.test(ps.content) || ps.content === 'none' || ps.content === 'normal' || ps.content === '""') continue;
    const pbg = parse(ps.backgroundColor);
    check('text ' + pseudo + ' ' + name(el), el, ps.color, [pbg[3] > 0 ? over(pbg.slice(0, 3), pbg[3], bg) : bg], 4.5);
  }
  // The focus ring: drawn around a control, on what is behind it; inside a
  // card, on the card.
  if (el.matches('button, input, select, textarea, a[role], [tabindex]:not([tabindex="-1"]), .card, [tabindex="-1"].card')) {
    const focus = getComputedStyle(document.documentElement).getPropertyValue('--focus');
    check('focus ring ' + name(el), el, focus, [el.classList.contains('card') ? bg : outside], 3);
  }
  // Marks that carry meaning.
  if (el.matches('.toast-error, .deck-notice, .btn.active, .segmented label:has(input:checked), .col-kind, .btn-danger'))
    check('border ' + name(el), el, st.borderLeftColor, [bg, outside], 3);
  if (el.matches('.card-avatar[data-href]'))
    check('outline ' + name(el), el, st.outlineColor, parseFloat(st.outlineOffset) < 0 ? [bg] : [outside], 3);
  if (el.matches('.card-muted')) check('muted mark ' + name(el), el, st.boxShadow.replace(/\)\s.*$/, ')'), [bg], 3);
  if (el.matches('.col-health') && el.closest('.column.loading'))
    check('loading mark ' + name(el), el, getComputedStyle(el, '::before').backgroundColor, [bg], 3);
  if (el.matches('svg.icon')) check('icon ' + name(el.closest('button') || el), el, st.stroke, [bg], 3);
}
return bad;
"""

THEMES = ('dark', 'light', 'contrast')

# A point on the screen where a column's scrollbar lies under the box
# (selector), inside the box's padding (no text there), with the colour
# the box has there as #rrggbb (its background's, else the one given);
# null when no scrollbar lies under it.
UNDER = r"""
const box = document.querySelector(arguments[0]).getBoundingClientRect();
const bg = getComputedStyle(document.querySelector(arguments[0])).backgroundColor.match(/\d+/g).map(Number);
const colour = arguments[1] || '#' + bg.slice(0, 3).map((v) => v.toString(16).padStart(2, '0')).join('');
const top = window.screenY + (window.outerHeight - window.innerHeight);
for (const f of document.querySelectorAll('.col-feed')) {
  const r = f.getBoundingClientRect();
  const x = r.left + f.clientLeft + f.clientWidth + 3;
  const y = box.bottom - 3;
  if (f.scrollHeight > f.clientHeight && x > box.left + 2 && x < box.right - 2 && y > r.top && y < r.bottom)
    return [Math.round(window.screenX + x), Math.round(top + y), colour];
}
return null;
"""


def pixel(path, x, y):
    """The colour of one pixel of a screenshot, as #rrggbb."""
    out = subprocess.run(['convert', path, '-format', '%%[hex:p{%d,%d}]' % (x, y), 'info:'],
                         check=True, capture_output=True, text=True).stdout.strip()
    return '#' + out[:6].lower()


class Daily(PageCase):
    def test_new_posts_reached_through_the_marker_show_their_avatars(self):
        self.start(key='k', columns=[column('c1', '@ada', cards=page(40, 'o'))])
        self.settled()
        # Down the column with the keys, as a reader goes.
        self.s.js("document.activeElement.blur()")
        self.s.keys('j' * 14)
        self.assertGreater(self.s.js("return Quorvel.deck.columns[0].feed.scrollTop"), 600)
        fresh = [card(i, 'n', avatar=AVATAR.replace('COLOR', c)) for i, c in enumerate(('123456', '654321', 'abcdef'))]
        fresh.append(card(3, 'n', avatar=None))
        keys = [c['id'] for c in fresh]
        self.push('c1', fresh + page(40, 'o'))
        self.assertFalse(self.s.js("return Quorvel.deck.columns[0].marker.hidden"))
        self.s.click('.new-marker')
        self.assertEqual(self.s.js("return Quorvel.deck.columns[0].feed.scrollTop"), 0)
        want = ['picture', 'picture', 'picture', 'initials']
        self.assertEqual(eventually(lambda: self.s.js(AVATARS, keys) == want and want) or self.s.js(AVATARS, keys), want)
        self.shot('new-posts-avatars')
        # Away and back with the keys: still drawn.
        self.s.js("Quorvel.deck.columns[0].focusIn()")
        self.s.keys('j' * 30)
        self.s.keys('k' * 30)
        self.assertEqual(self.s.js("return Quorvel.deck.columns[0].feed.scrollTop"), 0)
        self.assertEqual(eventually(lambda: self.s.js(AVATARS, keys) == want and want) or self.s.js(AVATARS, keys), want)

    def test_every_text_and_mark_meets_contrast_in_every_theme(self):
        cards = page(8, 'c')
        cards[0] = card(0, 'c', text='see https://example.com and @nasa #tag' + quote_block('Grace', '@grace', 'quoted'),
                        midia_url='data:image/png;base64,AAAA')
        cards[1] = card(1, 'c', avatar=None)                               # initials
        cards[2] = card(2, 'c', avatar='https://elsewhere.example/a.png')  # initials, a link to the picture
        cards[3] = card(3, 'c', photo=True, midia_url=page(3)[2]['midia_url'])
        self.start(key='k', columns=[column('c1', '@ada', cards=cards), column('c2', 'rust lang', True, cards=page(3, 'r')),
                                     column('c3', '@grace', cards=page(2, 'g')), column('c4', '@alan', cards=page(2, 'a'))],
                   fail={'salvar_tema': 'database is locked'})
        self.settled()
        self.s.js("Quorvel.deck.tune({keyringRetryMs: 600000})")
        # A deck notice for two columns, a warning in a column's line with
        # its button, muted posts on show, a filter open, posts above the
        # reader, a refresh under way, a change being saved.
        self.status(self.col_id(2), 'sem_rede')
        self.status(self.col_id(3), 'sem_rede')
        self.status(self.col_id(1), 'servico_falhou')
        self.s.js("Quorvel.mutes.add([], ['kj']); const c = Quorvel.deck.columns[0]; c.showMuted = true; c.applyFilter();"
                  "Quorvel.deck.columns[1].openFilter(); Quorvel.deck.columns[2].showMarker(3);"
                  "Quorvel.deck.columns[3].beginLoading(); document.getElementById('saving').textContent = 'Saving\u2026'")
        self.assertTrue(self.notices())
        self.s.wait("return document.querySelector('.card-photo-broken') && document.querySelector('.card-muted')"
                    " && document.querySelector('.card-avatar[data-href]')")

        def every_theme(state):
            for theme in THEMES:
                self.s.js("document.documentElement.dataset.theme = arguments[0]", theme)
                self.assertEqual(self.s.js(CONTRAST), [], '%s, %s' % (state, theme))
                self.shot('contrast-%s-%s' % (state, theme))

        every_theme('deck')
        # A failure in a toast with its details, in the settings dialog.
        self.s.click('#open-settings')
        self.s.click('input[value=light]')
        self.s.wait("return document.querySelector('.toast-error')")
        self.s.click('.toast-more')
        every_theme('settings')
        self.s.keys(ESC)
        # The column's menu and a post's menu.
        self.s.js("Quorvel.deck.columns[0].toggleMenu(true)")
        self.s.js("document.querySelector('.card').focus()")
        self.s.keys('m')
        self.assertTrue(self.s.js("return !document.getElementById('popup-menu').hidden"))
        every_theme('menus')

    def test_a_cards_keys_work_wherever_the_focus_is_in_it(self):
        self.start(key='k', columns=[column('c1', '@ada', cards=page(3, 'k'))])
        self.settled()
        post, profile = card(0)['link_post'], 'https://x.com/ada'
        # After Esc from the card's menu the focus is on the menu's button.
        self.s.js("document.querySelector('.card').focus()")
        self.s.keys('m')
        self.s.wait("return !document.getElementById('popup-menu').hidden")
        self.s.keys(ESC)
        self.assertEqual(self.s.js("return document.activeElement.className"), 'card-more')
        self.s.keys('p')
        self.assertEqual(eventually(lambda: H.opened()), [profile])
        self.s.keys('o')
        self.assertEqual(eventually(lambda: len(H.opened()) == 2 and H.opened()), [profile, post])
        # Enter on the button does the button's job: the menu.
        self.s.keys(ENTER)
        self.assertTrue(self.s.js("return !document.getElementById('popup-menu').hidden"))
        self.s.keys(ESC)
        # After a click on the date (which opens the post) the focus is on the date.
        self.s.click('.card .card-time')
        self.assertEqual(eventually(lambda: len(H.opened()) == 3 and H.opened()[2]), post)
        self.assertEqual(self.s.js("return document.activeElement.className"), 'card-time')
        self.s.keys('p')
        self.assertEqual(eventually(lambda: len(H.opened()) == 4 and H.opened()[3]), profile)
        self.s.keys('m')
        self.assertTrue(self.s.js("return !document.getElementById('popup-menu').hidden"))
        self.s.keys(ESC)
        self.s.keys('c')
        self.assertTrue(eventually(lambda: self.toasts()), 'c copies the link and says so')
        # Esc from a control goes back to the card, whose keys still work.
        self.s.keys(ESC)
        self.assertEqual(self.s.js("return document.activeElement.className"), 'card')
        self.s.keys('j')
        self.assertEqual(self.s.js("return document.activeElement.getAttribute('aria-posinset')"), '2')

    def test_the_decks_scrollbars_stay_under_dialogs_menus_and_the_viewer(self):
        self.start(key='k', columns=[column('c%d' % i, 'col%d' % i, cards=page(30, 'p%d' % i)) for i in range(6)])
        self.settled()
        # Scrollbars the page draws, in their place among its layers (they
        # take room beside what they scroll); the engine's own would be
        # drawn over everything.
        self.assertEqual(self.s.js("const f = document.querySelector('.col-feed'), d = document.getElementById('deck');"
                                   "return [f.offsetWidth - f.clientWidth > 0, d.offsetHeight - d.clientHeight > 0]"), [True, True])
        # The picture on show is that of page(): its lower part is #335577.
        for opener, box, colour in (('#open-settings', '#settings .dialog', None), ('#open-help', '#help .dialog', None),
                                    ('.card-photo:not([hidden])', '#lightbox-img', '#335577'), (None, '#popup-menu', None)):
            if opener:
                self.s.click(opener)
            else:
                self.s.js("document.querySelector('.card').focus()")
                self.s.keys('m')
            # A column's scrollbar that lies under the box: on the screen,
            # the box's own colour there.
            spot = self.s.js(UNDER, box, colour)
            self.assertIsNotNone(spot, box)
            name = box.strip('#.').replace(' ', '-')
            self.shot('scrollbar-under-' + name)
            self.assertEqual(pixel(os.path.join(ARTIFACTS, 'page-scrollbar-under-%s.png' % name), spot[0], spot[1]),
                             spot[2], box)
            self.s.keys(ESC)

    def test_a_change_that_waits_on_a_locked_database_says_it_is_being_saved(self):
        self.start(key='k', columns=[column('c1', '@ada', cards=page(2, 's'))])
        self.settled()
        saving = "const s = document.getElementById('saving'); return [s.textContent, s.getClientRects().length > 0]"
        self.assertEqual(self.s.js(saving)[0], '')
        # Another program holds the database's write lock.
        other = sqlite3.connect(H.app.db_path, timeout=5, isolation_level=None) if H.name == 'real' else None
        try:
            if other:
                other.execute('BEGIN IMMEDIATE')
            self.s.click('#open-settings')
            self.s.click('input[value=light]')
            self.assertEqual(eventually(lambda: self.s.js(saving)[0]), 'Saving\u2026')
            self.assertTrue(self.s.js(saving)[1])
            self.assertEqual(self.s.js("return document.getElementById('saving').getAttribute('role')"), 'status')
            self.shot('saving-while-locked')
            if other:
                # Still waiting: nothing said yet, nothing stored.
                self.assertEqual(self.toasts(), [])
                self.assertIsNone(H.stored_prefs()['tema'])
                # The write gives up on the lock: the failure is said and
                # the status goes.
                self.s.wait("return document.querySelector('.toast-error')", 30)
                self.assertEqual(self.s.js(saving)[0], '')
        finally:
            if other:
                other.rollback() if other.in_transaction else None
                other.close()
        # Without the lock the change is saved, and the status goes.
        self.s.click('input[value=contrast]')
        self.assertEqual(eventually(lambda: H.stored_prefs()['tema'] == 'contrast' and self.s.js(saving)[0] == '', 15), True)

    def test_undo_while_the_removed_columns_row_is_being_deleted(self):
        if H.name != 'real':
            self.skipTest('needs the real database')
        self.start(key='k', columns=[column('a', 'a', cards=page(2, 'a')), column('b', 'b'), column('c', 'c')])
        self.settled()
        self.s.js("Quorvel.deck.tune({undoMs: 300})")
        self.s.js("Quorvel.deck.columns[1].toggleMenu(true); document.querySelectorAll('.col-remove')[1].focus()")
        self.s.keys(ENTER)
        self.assertTrue(eventually(lambda: self.layout_ids() == ['a', 'c']))
        # Another program holds the write lock when the row's deletion starts.
        other = sqlite3.connect(H.app.db_path, timeout=5, isolation_level=None)
        try:
            other.execute('BEGIN IMMEDIATE')
            self.assertTrue(eventually(lambda: self.calls('remover_coluna_banco')))
            self.s.keys('z', modifier=CTRL)
        finally:
            other.rollback()
            other.close()
        # Back once the deletion is over, saved again.
        self.s.wait("return Quorvel.deck.columns.length === 3 && !Quorvel.deck.isSaving() && !document.getElementById('saving').textContent", 20)
        self.assertEqual(self.col_ids(), ['a', 'b', 'c'])
        self.assertEqual(eventually(lambda: self.stored_titles() == ['a', 'c', 'b'] and self.layout_ids() == ['a', 'b', 'c']), True,
                         (self.stored_titles(), self.layout_ids()))


if __name__ == '__main__':
    unittest.main(verbosity=2)
