"""End-to-end tests of reading the deck all day: the filter, moving between
columns and cards by keyboard, the quote's layout, the text size, long names,
Tab stops, undo, what screen readers hear and what the page says when
something fails. Real key presses (see page_test.py for the backends)."""
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from page_cards import card, page, quote_block  # noqa: E402
from page_case import (CTRL, ENTER, ESC, LEFT, RIGHT, SHIFT, TAB, H, PageCase, column, eventually,  # noqa: E402,F401
                       setUpModule, tearDownModule)

FOCUSED = ("const a = document.activeElement; const c = a.closest('.column');"
           "return [c ? Quorvel.deck.columns.indexOf(c._column) : -1, a.getAttribute('aria-posinset'),"
           "        c ? Math.round(c._column.feed.scrollTop) : null]")

class Reading(PageCase):
    def test_a_filter_shows_its_matches_from_the_top(self):
        cards = page(200, 'f')
        cards[150]['text'] = 'The zebra crossing'
        self.start(key='k', columns=[column('c1', '@ada', cards=cards)])
        self.settled()
        self.s.wait("return Quorvel.deck.columns[0].entries.length === 200")
        self.s.js("const f = Quorvel.deck.columns[0].feed; f.scrollTop = f.scrollHeight")
        self.s.js("Quorvel.deck.columns[0].focusIn()")
        before = self.s.js(FOCUSED)
        self.assertGreater(before[2], 5000)
        self.s.keys('/')
        self.s.keys('zebra')
        shown = self.s.js("const c = Quorvel.deck.columns[0], f = c.feed.getBoundingClientRect();"
                          "return c.visibleCards().map(e => { const r = e.getBoundingClientRect();"
                          "  return [e.querySelector('.card-text').textContent, r.top >= f.top - 1 && r.bottom <= f.bottom + 1]; })"
                          ".concat([[c.feed.scrollTop]])")
        self.assertEqual(shown, [['The zebra crossing', True], [0]])
        self.shot('filter-one-match')
        self.s.keys('s')
        self.assertEqual(self.s.js("const e = Quorvel.deck.columns[0].emptyEl; return [e.hidden, e.textContent]"),
                         [False, 'No cards match'])
        self.s.keys(ESC)
        # Back where the reader was before filtering.
        self.assertEqual(len(self.s.js("return Quorvel.deck.columns[0].visibleCards()")), 200)
        self.assertAlmostEqual(self.s.js(FOCUSED)[2], before[2], delta=400)

    def test_a_column_out_of_view_shows_the_pushed_posts_once_seen(self):
        # A push to a column out of view fills its cards only when they come
        # into sight; until then nothing of the posts they showed may be
        # seen or heard, and whatever reads a card finds the new post.
        self.start(key='k', columns=[column('c%d' % i, '@u%d' % i, cards=page(30, 'c%d-' % i)) for i in range(8)])
        self.settled()
        fresh = [card(i, 'n', text='Fresh post %d' % i, name='New Author') for i in range(30)]
        self.push('c7', fresh)
        shown = ("const c = Quorvel.deck.columns[7];"
                 "return c.entries.map((e) => [e.el.getAttribute('aria-label'), e.el.innerText])")
        for label, text in self.s.js(shown):
            self.assertTrue(label.startswith('New Author'), label)
            self.assertTrue(text == '' or 'Fresh post' in text, text)
        # Found by the filter far down the column, and drawn once in view.
        self.s.js("const c = Quorvel.deck.columns[7]; c.openFilter(); c.setFilter('fresh post 27')")
        self.assertEqual(self.s.js("return Quorvel.deck.columns[7].visibleCards()"
                                   ".map((c) => c.querySelector('.card-text').textContent)"), ['Fresh post 27'])
        self.s.js("const c = Quorvel.deck.columns[7]; c.closeFilter(); c.el.scrollIntoView()")
        self.assertTrue(eventually(lambda: self.s.js(
            "const c = Quorvel.deck.columns[7]; return c.entries.slice(0, 3).every((e) => e.el.innerText.includes('Fresh post'))")))
        self.shot('pushed-out-of-view-then-seen')

    def test_a_picture_that_failed_is_not_asked_for_again(self):
        gone = 'https://pbs.twimg.com/media/gone.jpg'
        self.start(key='k', columns=[column('c1', '@ada', cards=[card(0, 'a', midia_url=gone)])])
        self.s.wait("return document.querySelectorAll('.card-photo-broken').length === 1")
        # Another post with the same picture shows the note at once, with
        # no new request.
        state = self.s.js(
            "const [a, b] = arguments; renderizarFeedPerfil(a); renderizarFeedPerfil(b);"
            "return [...document.querySelectorAll('.card-photo')].map((p) =>"
            " [p.classList.contains('card-photo-broken'), p.querySelector('img').hasAttribute('src')])",
            {'id_coluna': 'c1', 'username': 'x', 'tweets': [card(1, 'b')], 'append': False},
            {'id_coluna': 'c1', 'username': 'x', 'tweets': [card(2, 'c', midia_url=gone)], 'append': False})
        self.assertEqual(state, [[True, False]])

    def test_moving_between_columns_keeps_each_reading_position(self):
        self.start(key='k', columns=[column('c%d' % i, 'col%d' % i, cards=page(40, 'p%d' % i)) for i in range(3)])
        self.settled()
        self.s.js("document.activeElement.blur()")
        self.s.keys('j' * 16)
        first = self.s.js(FOCUSED)
        self.assertEqual(first[:2], [0, '16'])
        self.assertGreater(first[2], 0)
        self.s.keys('l')
        self.assertEqual(self.s.js(FOCUSED), [1, '1', 0])
        self.s.keys('jj')
        self.s.keys('h')
        self.assertEqual(self.s.js(FOCUSED), first)
        self.s.keys('l')
        self.assertEqual(self.s.js(FOCUSED), [1, '3', 0])
        self.s.keys('l')
        self.s.keys('j' * 12)
        last = self.s.js(FOCUSED)
        self.s.keys('l')
        self.assertEqual(self.s.js(FOCUSED), last)
        self.assertGreater(last[2], 0)

    def test_a_quote_has_no_blank_lines_around_it(self):
        q = card(0, 'q', text='Hello there' + quote_block('Grace Hopper', '@grace', 'Quoted\nsecond line'))
        self.start(key='k', columns=[column('c1', '@ada', cards=[q])])
        gaps = self.s.js(
            "const t = document.querySelector('.card-text'), q = t.querySelector('.mt-2');"
            "const r = document.createRange(); r.selectNodeContents(t.firstChild);"
            "const line = r.getBoundingClientRect(), qr = q.getBoundingClientRect(), tr = t.getBoundingClientRect();"
            "const p = q.querySelector('p').getBoundingClientRect(), lh = parseFloat(getComputedStyle(q.querySelector('p')).lineHeight);"
            "return [qr.top - line.bottom, tr.bottom - qr.bottom, Math.round(p.height / lh), parseFloat(getComputedStyle(t).lineHeight)]")
        self.assertGreaterEqual(gaps[0], 0)
        self.assertLess(gaps[0], gaps[3] / 2)  # the quote's own small margin, no line
        self.assertLessEqual(abs(gaps[1]), 1)
        self.assertEqual(gaps[2], 2)          # the quoted text keeps its own line break
        self.shot('quote')

    def test_text_size_scales_the_whole_column_from_the_keyboard(self):
        q = card(0, 'q', text='Hi' + quote_block('Grace', '@grace', 'quoted'))
        self.start(key='k', columns=[column('c1', '@ada', cards=[q])])
        sizes = ("return ['.col-title', '.col-kind-label', '.card-name', '.card-handle', '.card-time', '.card-text',"
                 "        '.card-text .text-gray-400', '.card-counts', '.col-health-action'].map(s => parseFloat(getComputedStyle("
                 "        document.querySelector(s)).fontSize))")
        base = self.s.js(sizes)
        self.s.js("document.querySelector('.card').focus()")
        self.s.keys('=' * 8, modifier=CTRL)
        self.assertEqual(self.s.js("return document.getElementById('font-value').textContent"), '24 pt')
        for b, n in zip(base, self.s.js(sizes)):
            self.assertAlmostEqual(n / b, 2, delta=0.03)
        self.shot('text-24pt')
        self.s.keys('-', modifier=CTRL)
        self.assertEqual(self.s.js("return document.getElementById('font-value').textContent"), '22 pt')
        self.s.keys('0', modifier=CTRL)
        self.assertEqual(self.s.js(sizes), base)
        self.assertEqual(eventually(lambda: H.stored_prefs()['tamanho_fonte'] == '12'), True)

    def test_long_names_give_way_before_the_handle_and_are_whole_on_hover(self):
        title = 'a very long search about the history of programming languages and their compilers'
        names = [('Ada ' * 30, '@ada_lovelace'), ('Katherine Johnson of the Langley Research Center', '@katherine_johnson'),
                 ('Margaret Hamilton, Apollo Guidance Computer', '@margaret_h_apollo'), ('Grace', '@grace'),
                 ('Al', '@' + 'a' * 49)]
        self.start(key='k', columns=[column('c1', title, True, cards=[
            card(i, 'n', name=n, handle=h, time='recente' if i == 0 else 'Dec 16 ') for i, (n, h) in enumerate(names)])])
        self.assertEqual(self.s.js("return Quorvel.deck.columns[0].width"), 'm')
        fit = self.s.js("return [...document.querySelectorAll('.card')].map((c) => {"
                        "  const h = c.querySelector('.card-handle'), n = c.querySelector('.card-name'), w = c.querySelector('.card-who');"
                        "  return [h.scrollWidth <= h.clientWidth, n.scrollWidth <= n.clientWidth, n.clientWidth > 0,"
                        "          h.getBoundingClientRect().right <= w.getBoundingClientRect().right + 0.5, w.title]; })")
        self.assertEqual(fit, [[True, False, True, True, names[0][0] + ' @ada_lovelace'],
                               [True, False, True, True, ' '.join(names[1])],
                               [True, False, True, True, ' '.join(names[2])],
                               [True, True, True, True, 'Grace @grace'],
                               # A handle too long for the line alone is cut too.
                               [False, True, True, True, ' '.join(names[4])]])
        # Screen readers hear both whole.
        self.assertEqual(self.s.js("return document.querySelectorAll('.card')[1].getAttribute('aria-label')"),
                         ', '.join(names[1]) + ', Dec 16')
        self.assertEqual(self.s.js("const t = document.querySelector('.col-title'); return [t.title, t.textContent]"),
                         [title, 'Search: ' + title])
        self.assertEqual(self.s.js("return document.querySelector('.card-time').textContent"), 'just now')
        self.shot('long-name')


class KeyboardAndScreenReaders(PageCase):
    def test_a_deck_of_ten_columns_takes_two_tab_stops_a_column(self):
        self.start(key='k', columns=[column('c%d' % i, 'col%d' % i, cards=page(30, 'p%d' % i)) for i in range(10)])
        self.settled()
        # One column's refresh failed on its own: its line has a button too.
        self.status(self.col_id(4), 'servico_falhou')
        self.s.js("window.__stops = []; document.addEventListener('focusin', (e) => { const t = e.target;"
                  "  const c = t.closest('.column'); window.__stops.push((c ? Quorvel.deck.columns.indexOf(c._column) : 'top')"
                  "  + ':' + (t.classList.contains('card') ? 'card' : t.closest('[role=toolbar]') ? 'tools' : t.className || t.id || t.tagName)); });"
                  "document.activeElement.blur()")
        self.s.keys(TAB * 40)
        stops = self.s.js("return window.__stops")
        cycle = stops[:stops.index(stops[0], 1)] if stops[0] in stops[1:] else stops
        # The top bar (with the column strip, one stop, when the columns do
        # not all fit; and the deck's notice, when the refreshes fail alike:
        # its action and the button that lists the columns it names), then
        # per column its buttons as one stop and its current card, whatever
        # the cards held.
        notices = self.s.js("return [...document.querySelectorAll('#deck-notices:not([hidden]) button')]"
                            ".filter(b => b.getClientRects().length).length")
        self.assertLessEqual(notices, 2)
        strip = self.s.js("return document.getElementById('column-strip').hidden ? 0 : 1")
        self.assertEqual(len(cycle), 5 + strip + notices + 10 * 2, cycle)
        self.assertEqual([s for s in cycle if s[0].isdigit()], [s for i in range(10) for s in ('%d:tools' % i, '%d:card' % i)])
        # From the column's stop the arrows go through its buttons, its
        # line's included; the stop stays where the reader left it.
        self.s.js("document.querySelectorAll('.col-refresh')[4].focus()")
        self.s.keys(RIGHT * 3)
        self.assertEqual(self.s.js("return document.activeElement.className"), 'btn btn-small col-health-action')
        self.s.keys(RIGHT)
        self.assertIn('col-refresh', self.s.js("return document.activeElement.className"))
        self.s.keys(LEFT * 3)
        self.assertIn('col-filter-btn', self.s.js("return document.activeElement.className"))
        self.s.keys(TAB)
        self.assertEqual(self.s.js("return document.activeElement.getAttribute('aria-posinset')"), '1')
        self.s.keys(TAB, modifier=SHIFT)
        self.assertIn('col-filter-btn', self.s.js("return document.activeElement.className"))
        # From the card, the arrows go through its links and buttons and
        # back; Tab leaves the card for the next column.
        self.s.js("document.querySelector('.column .card').focus()")
        self.s.keys(RIGHT * 2)
        self.assertEqual(self.s.js("return document.activeElement.className"), 'card-time')
        self.s.keys(LEFT)
        self.assertEqual(self.s.js("return document.activeElement.className"), 'card-more')
        self.s.keys(LEFT)
        self.assertEqual(self.s.js("return document.activeElement.className"), 'card')
        self.s.keys(RIGHT + TAB)
        self.assertEqual(self.s.js("const a = document.activeElement; return [Quorvel.deck.columns.indexOf(a.closest('.column')._column),"
                                   " !!a.closest('[role=toolbar]')]"), [1, True])
        # The help says so.
        self.s.keys('?')
        self.assertIn('two stops a column', self.s.js("return document.getElementById('help').textContent"))

    def test_undo_a_removal_from_the_keyboard(self):
        self.start(key='k', columns=[column('a', 'a', cards=page(2, 'a')), column('b', 'b'), column('c', 'c')])
        self.settled()
        # Undone within the time to undo however slow the machine is (an
        # undo after the row went is the daily suite's).
        self.s.js("Quorvel.deck.tune({undoMs: 600000})")
        for undo_key in (('z', CTRL), ('u', None)):
            self.s.js("Quorvel.deck.columns[1].toggleMenu(true); document.querySelectorAll('.col-remove')[1].focus()")
            self.s.keys(ENTER)
            self.assertTrue(eventually(lambda: self.toasts() and 'Ctrl+Z' in self.toasts()[-1]), self.toasts())
            self.assertEqual(self.layout_ids(), ['a', 'c'])
            self.assertTrue(self.s.js("return document.activeElement.closest('.column') !== null"))
            self.s.keys(undo_key[0], modifier=undo_key[1])
            self.s.wait("return Quorvel.deck.columns.length === 3 && !Quorvel.deck.isSaving()")
            self.assertEqual(self.col_ids(), ['a', 'b', 'c'])
            self.assertEqual(self.layout_ids(), ['a', 'b', 'c'])
            self.assertEqual(self.stored_titles(), ['a', 'b', 'c'])

    def test_screen_readers_hear_changes_not_the_clock(self):
        self.start(key='k', columns=[column('c%d' % i, 'col%d' % i, cards=page(3, 'p%d' % i)) for i in range(12)])
        # The first refreshes (which fail: nothing answers here) are over.
        self.s.wait("return Quorvel.deck.columns.every(c => c.announced)", 20)
        for i in range(12):
            self.push('c%d' % i, page(3, 'p%d' % i))
        time.sleep(1.2)
        self.s.js("window.__heard = []; const seen = (n) => { const e = n.nodeType === 1 ? n : n.parentElement;"
                  "  const live = e && e.closest('[aria-live], [role=status], [role=alert], [role=log]');"
                  "  if (live) window.__heard.push(live.id + ': ' + live.textContent); };"
                  "new MutationObserver((ms) => ms.forEach((m) => seen(m.target)))"
                  "  .observe(document.body, {subtree: true, childList: true, characterData: true})")
        # A minute and a half of the clock, as the page's timer runs it.
        health = self.s.js("const real = Date.now; let shift = 0; Date.now = () => real() + shift; const out = [];"
                           "for (let i = 0; i < 3; i++) { shift += 30000;"
                           "  Quorvel.deck.columns.forEach((c) => c.updateHealth());"
                           "  out.push(document.querySelector('.col-health').textContent); }"
                           "Date.now = real; return out")
        self.assertEqual(len(set(health)), 3, health)
        time.sleep(1.2)
        self.assertEqual(self.s.js("return window.__heard"), [])
        self.push('c4', page(2, 'new') + page(3, 'p4'))
        self.push('c5', [])
        heard = eventually(lambda: self.s.js("return window.__heard"), 3)
        self.assertEqual(heard, ['announcer: col4: 2 new posts. col5: Nothing came back, showing earlier cards'])
        self.assertIsNone(self.s.js("return document.querySelector('.col-health').closest('[aria-live]')"))


class Messages(PageCase):
    def test_a_failure_is_said_plainly_with_details_behind_a_toggle(self):
        self.start(key='k', columns=[column('c1', '@ada', cards=page(2, 'a'))],
                   fail={'salvar_tema': 'salvar_tema: database: BEGIN IMMEDIATE: database is locked'})
        self.s.click('#open-settings')
        self.s.click('input[value=light]')
        self.s.wait("return document.querySelectorAll('.toast-error').length === 1")
        self.assertEqual(self.toasts(), ['Couldn\u2019t save the theme. It stays for now; '
                                         'the previous one comes back next time.'])
        self.assertEqual(self.s.js("return document.documentElement.dataset.theme"), 'light')
        self.assertTrue(self.s.js("return document.querySelector('.toast-details').hidden"))
        self.s.click('.toast-more')
        self.assertEqual(self.s.js("const d = document.querySelector('.toast-details'); return [d.hidden, d.textContent]"),
                         [False, 'salvar_tema: salvar_tema: database: BEGIN IMMEDIATE: database is locked'])
        self.shot('failure-details')
        buttons = self.s.js("return [...document.querySelectorAll('.toast button')].map(b => b.textContent)")
        self.assertIn('Try again', buttons)

    def test_a_cut_page_says_so_and_a_drag_shows_where_the_column_lands(self):
        self.start(key='k', columns=[column('c1', 'a', cards=page(250, 'p')), column('c2', 'b'), column('c3', 'c')])
        self.s.wait("return Quorvel.deck.columns[0].entries.length === 200")
        self.assertEqual(self.s.js("const f = Quorvel.deck.columns[0].feed; return f.lastElementChild.textContent"),
                         'Showing the newest 200 of 250')
        drag = ("const [from, x, kind] = arguments; const dt = new DataTransfer();"
                "const head = document.querySelectorAll('.col-head')[from];"
                "if (kind === 'dragstart') head.dispatchEvent(new DragEvent('dragstart', {bubbles: true, dataTransfer: dt}));"
                "const at = document.elementFromPoint(x, 300);"
                "at.dispatchEvent(new DragEvent(kind === 'dragstart' ? 'dragover' : kind, {bubbles: true, cancelable: true, clientX: x, clientY: 300, dataTransfer: dt}));")
        cols = self.s.js("return [...document.querySelectorAll('.column')].map(c => { const r = c.getBoundingClientRect(); return [r.left, r.right]; })")
        x = cols[2][1] - 20
        self.s.js(drag, 0, x, 'dragstart')
        mark = self.s.js("const m = document.querySelector('.drop-mark'); return m && m.getBoundingClientRect().left")
        self.assertAlmostEqual(mark, cols[2][1] + 4, delta=6)
        self.shot('drag-mark')
        self.s.js(drag, 0, x, 'drop')
        self.assertEqual(self.col_ids(), ['b', 'c', 'a'])
        self.assertIsNone(self.s.js("return document.querySelector('.drop-mark')"))


if __name__ == '__main__':
    unittest.main(verbosity=2)
