"""End-to-end tests of the column strip: with more columns than the window
shows, the top bar's buttons and the keys 1 to 9 bring a column into view
and the focus into it, and h and l never leave the focused column cut at the
window's edge (see page_test.py for the backends)."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from page_cards import page  # noqa: E402
from page_case import ENTER, RIGHT, H, PageCase, column, setUpModule, tearDownModule  # noqa: E402,F401
from page_daily_test import CONTRAST  # noqa: E402

TWELVE = [column('c%d' % i, '@user%d' % i if i % 3 else 'news %d today' % i, i % 3 == 0, cards=page(3, 'k%d-' % i))
          for i in range(1, 13)]

# Where the focus is (the index of its column) and whether that column is
# whole within the window.
FOCUSED = """
const sec = document.activeElement && document.activeElement.closest('.column');
if (!sec) return null;
const r = sec.getBoundingClientRect();
return {index: Quorvel.deck.columns.indexOf(sec._column), left: r.left, right: r.right, width: innerWidth,
        whole: r.left >= 0 && r.right <= innerWidth};
"""

ITEMS = "return [...document.querySelectorAll('#column-strip button')].map(b => b.getAttribute('aria-label'))"


class Strip(PageCase):
    def start(self, **state):
        super().start(**state)
        # The window the deck is tried at: 1600 by 1000.
        self.s.post('/window/rect', {'width': 1600, 'height': 1000})
        self.s.wait("return innerWidth === 1600")

    def focused(self):
        return self.s.js(FOCUSED)

    def test_the_strip_names_each_column_and_a_click_brings_it_into_view(self):
        self.start(key='k', columns=TWELVE)
        self.settled()
        self.assertEqual(self.s.js("return innerWidth"), 1600)
        on_screen = self.s.js("return Quorvel.deck.columns.filter(c => c.el.getBoundingClientRect().right <= innerWidth).length")
        self.assertEqual(on_screen, 4)
        # A landmark of its own, one button per column naming it and its state.
        self.s.wait("return !document.getElementById('column-strip').hidden")
        self.assertEqual(self.s.js("const n = document.getElementById('column-strip');"
                                   "return [n.tagName, n.getAttribute('aria-label')]"), ['NAV', 'Jump to a column'])
        self.push('c2', page(20, 'k2-'))
        self.s.js("const f = Quorvel.deck.columns[1].feed; f.scrollTop = f.scrollHeight")
        self.push('c2', page(2, 'new2-') + page(20, 'k2-'))
        self.status('c5', 'chave_recusada')
        labels = self.s.wait("const l = " + ITEMS[7:] + "; return l[1].includes('new') && l")
        self.assertEqual(len(labels), 12)
        self.assertEqual(labels[0], 'Column 1, @user1, last refresh failed')   # offline here
        self.status('c1', 'ok')
        self.status('c2', 'ok')
        labels = self.s.wait("const l = " + ITEMS[7:] + "; return !l[0].includes('failed') && !l[1].includes('failed') && l")
        self.assertEqual(labels[:3], ['Column 1, @user1', 'Column 2, @user2, 2 new posts',
                                      'Column 3, news 3 today, last refresh failed'])
        self.assertEqual(labels[4], 'Column 5, @user5, last refresh failed')
        self.assertEqual(self.s.js("return [...document.querySelectorAll('#column-strip .strip-initials')]"
                                   ".slice(0, 3).map(e => e.textContent)"), ['US', 'US', 'N3'])
        self.shot('strip')
        for theme in ('dark', 'light', 'contrast'):
            self.s.js("document.documentElement.dataset.theme = arguments[0]", theme)
            self.assertEqual(self.s.js(CONTRAST), [], theme)
        self.shot('strip-contrast-theme')
        self.s.js("document.documentElement.dataset.theme = 'dark'")
        # A click on the tenth brings it whole into view, the focus in it.
        self.s.click('#column-strip li:nth-child(10) button')
        at = self.focused()
        self.assertEqual(at['index'], 9, at)
        self.assertTrue(at['whole'], at)
        self.shot('strip-after-click')
        # One Tab stop, the button last used; the arrows move along the strip.
        self.assertEqual(self.s.js("return [...document.querySelectorAll('#column-strip button')]"
                                   ".map((b, i) => b.tabIndex === 0 ? i : -1).filter(i => i >= 0)"), [9])
        self.s.js("document.querySelector('#column-strip [tabindex=\"0\"]').focus()")
        self.s.keys(RIGHT + ENTER)
        at = self.focused()
        self.assertEqual(at['index'], 10, at)
        self.assertTrue(at['whole'], at)

    def test_keys_1_to_9_then_h_and_l_never_leave_the_focused_column_cut(self):
        self.start(key='k', columns=TWELVE)
        self.settled()
        self.s.js("document.getElementById('deck').focus()")
        for n in [9, 1, 5, 8, 2, 7]:
            self.s.keys(str(n))
            at = self.focused()
            self.assertEqual(at['index'], n - 1, (n, at))
            self.assertTrue(at['whole'], (n, at))
        # Across the whole deck and back, a column at a time.
        for key, index in [('l', 7)] + [('l', i) for i in range(8, 12)] + [('l', 11)] + \
                          [('h', i) for i in range(10, -1, -1)] + [('h', 0)]:
            self.s.keys(key)
            at = self.focused()
            self.assertEqual(at['index'], index, (key, at))
            self.assertTrue(at['whole'], (key, at))
        # Digits typed into a field are text, not jumps.
        self.s.click('#add-input')
        self.s.keys('3')
        self.assertEqual(self.s.js("return [document.activeElement.id, document.activeElement.value]"), ['add-input', '3'])

    def test_no_strip_while_every_column_fits(self):
        self.start(key='k', columns=TWELVE[:3])
        self.settled()
        self.s.js("return new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)))")
        self.assertTrue(self.s.js("return document.getElementById('column-strip').hidden"))
        self.s.type('#add-input', '@one_more')
        self.s.click('#add-button')
        self.s.type('#add-input', '@and_another')
        self.s.click('#add-button')
        self.s.wait("return !document.getElementById('column-strip').hidden")
        self.assertEqual(len(self.s.js(ITEMS)), 5)


if __name__ == '__main__':
    unittest.main(verbosity=2)
