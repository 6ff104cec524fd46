"""End-to-end tests of cards that behave like posts: links, names and tags
in their text, the date and the keys that open a post, the per-post menu,
and the picture viewer. Real clicks and key presses (see page_test.py for
the backends)."""
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from page_cards import card, page, quote_block  # noqa: E402
from page_case import (CTRL, DOWN, ENTER, ESC, LEFT, RIGHT, SHIFT, TAB, H, PageCase, column,  # noqa: E402,F401
                       eventually, setUpModule, tearDownModule)

PHOTO = ('data:image/svg+xml,%3Csvg xmlns=%22http://www.w3.org/2000/svg%22 viewBox=%220 0 16 9%22%3E'
         '%3Crect width=%2216%22 height=%229%22 fill=%22%23COLOR%22/%3E%3C/svg%3E')


def opened_after(count):
    return eventually(lambda: len(H.opened()) >= count and H.opened())


class TextAndClicks(PageCase):
    def test_addresses_names_and_tags_in_text(self):
        text = ('see https://example.com/a?b=1, and http://plain.example too; ask @NASA or '
                'mail a@b.com about #space &amp; #2024 &lt;b&gt;')
        self.start(key='k', columns=[column('c1', '@ada', cards=[card(0, 't', text=text)])])
        self.settled()
        controls = self.s.js("return [...document.querySelectorAll('.card-text a')].map(a => a.textContent)")
        self.assertEqual(controls, ['https://example.com/a?b=1', '@NASA', '#space'])
        self.assertEqual(self.s.js("return document.querySelector('.card-text').textContent"),
                         text.replace('&amp;', '&').replace('&lt;', '<').replace('&gt;', '>'))
        self.s.click('.card-text .text-link')
        self.assertEqual(opened_after(1), ['https://example.com/a?b=1'])

        # A name: a menu of two actions; adding it makes a profile column.
        self.s.click('.card-text [data-mention]')
        self.assertEqual(self.s.js("return [...document.querySelectorAll('#popup-menu [role=menuitem]')]"
                                   ".map(b => b.textContent)"), ['Open profile', 'Add as a column'])
        self.assertEqual(self.s.js("return document.activeElement.textContent"), 'Open profile')
        self.shot('name-menu')
        self.s.keys(DOWN)
        self.s.keys(ENTER)
        self.s.wait("return Quorvel.deck.columns.length === 2")
        self.assertEqual(self.col_ids(), ['@ada', '@NASA'])
        self.assertTrue(self.s.js("return document.getElementById('popup-menu').hidden"))

        # A tag: its column is a search; its page opens in the browser.
        self.s.click('.card-text [data-tag]')
        self.s.click('#popup-menu [role=menuitem]:last-child')
        self.s.wait("return Quorvel.deck.columns.length === 3")
        self.assertEqual(self.s.js("return Quorvel.deck.columns.map(c => c.search)"), [False, False, True])
        self.s.click('.card-text [data-tag]')
        self.s.click('#popup-menu [role=menuitem]:first-child')
        self.assertEqual(opened_after(2)[1], 'https://x.com/hashtag/space')
        # Escape closes a menu and gives the focus back.
        self.s.click('.card-text [data-mention]')
        self.s.keys(ESC)
        self.assertTrue(self.s.js("return document.getElementById('popup-menu').hidden"))
        self.assertEqual(self.s.js("return document.activeElement.dataset.mention"), 'NASA')

    def test_a_long_text_is_drawn_in_parts_to_its_limit(self):
        # Lines with links and tags, cut at the page's limit; a wall of words
        # without a line break; and a long post quoting another.
        lines = ''.join('Line %d of a long post, #tag%d https://example.com/%d\n' % (i, i, i) for i in range(700))
        wall = 'word ' * 1900
        quoted = quote_block('Grace Hopper', '@grace', 'Quoted. ' * 400)
        prose = ('Some words here and there ' * 5 + 'end. ') * 25
        emoji = 'a' + '\U0001f600' * 800
        self.start(key='k', columns=[column('c1', '@ada', cards=[
            card(0, 't', text=lines), card(1, 't', text=wall), card(2, 't', text=prose + quoted),
            card(3, 't', text=emoji)])])
        self.settled()
        drawn = self.s.js(
            "return [...document.querySelectorAll('.card-text')].map(t => ["
            " t.textContent, [...t.querySelectorAll('.text-part')].map(p => p.textContent),"
            " t.querySelectorAll('.text-part .text-link').length, !t.closest('.card').querySelector('.card-show-all').hidden])")
        text, parts, links, more = drawn[0]
        self.assertEqual(text, lines[:25000])
        self.assertEqual(''.join(parts), text)
        self.assertTrue(all(len(p) <= 1000 and p.endswith('\n') for p in parts[:-1]), [len(p) for p in parts])
        self.assertEqual(links, text.count('https://'))
        self.assertTrue(more)
        text, parts, links, more = drawn[1]
        self.assertEqual(text, wall)
        self.assertEqual(''.join(parts), wall)
        self.assertTrue(all(500 < len(p) <= 1000 and p.endswith(' ') for p in parts[:-1]), [len(p) for p in parts])
        self.assertFalse(more)
        text, parts, links, more = drawn[2]
        self.assertEqual(len(parts), 8)
        # Prose ends its parts after a sentence.
        self.assertEqual(''.join(parts[:4]), prose.rstrip())
        self.assertTrue(all(p.endswith('end. ') for p in parts[:3]), parts[:3])
        self.assertEqual(self.s.js("return document.querySelectorAll('.card-text .mt-2 p .text-part').length"), 4)
        # No space to end a part after: never between the halves of a pair.
        text, parts, links, more = drawn[3]
        self.assertEqual(text, emoji)
        self.assertEqual([len(p.encode('utf-16-le')) // 2 for p in parts], [999, 602])
        self.shot('long-texts-in-parts')

        # A refresh that brings the post again, changed only beyond what is
        # drawn, leaves its card as it was; a change within it redraws it.
        mark = "document.querySelector('.card-text .text-part')._mark = 1; return true"
        marked = "return !!document.querySelector('.card-text .text-part')._mark"
        self.s.js(mark)
        cards = [card(0, 't', text=lines + 'more'), card(1, 't', text=wall), card(2, 't', text=prose + quoted)]
        self.push('c1', cards)
        self.assertTrue(self.s.js(marked))
        cards[0]['text'] = 'Changed. ' + lines
        self.push('c1', cards)
        self.assertFalse(self.s.js(marked))
        self.assertEqual(self.s.js("return document.querySelector('.card-text').textContent"), cards[0]['text'][:25000])

    def test_a_click_on_a_card_focuses_it_and_the_date_opens_it(self):
        self.start(key='k', columns=[column('c1', '@ada', cards=page(3, 'c'))])
        self.settled()
        self.s.click('.card:nth-child(2) .card-text')
        self.s.click('.card:nth-child(2) .card-name')
        self.assertEqual(self.s.js("return document.activeElement.getAttribute('aria-posinset')"), '2')
        time.sleep(0.3)
        self.assertEqual(H.opened(), [])
        self.s.click('.card:nth-child(2) .card-time')
        self.assertEqual(opened_after(1), ['https://x.com/grace/status/1001'])
        self.s.js("document.querySelector('.card:nth-child(3)').focus()")
        self.s.keys(ENTER)
        self.s.keys('o')
        self.assertEqual(opened_after(3)[1:], ['https://x.com/alan/status/1002'] * 2)

    def test_post_menu_and_its_keys(self):
        self.start(key='k', columns=[column('c1', '@ada', cards=page(2, 'm'))])
        self.settled()
        self.s.click('.card:nth-child(1) .card-more')
        items = self.s.js("return [...document.querySelectorAll('#popup-menu [role=menuitem]')]"
                          ".map(b => [b.querySelector('.menu-label').textContent, b.getAttribute('aria-keyshortcuts')])")
        self.assertEqual(items, [['Open in browser', 'o'], ['Copy link', 'c'], ['Open author\u2019s profile', 'p'],
                                 ['Add author as a column', 'a'], ['Mute @ada', None]])
        self.shot('post-menu')
        # Copy link, then paste it where a user would.
        self.s.keys(DOWN)
        self.s.keys(ENTER)
        self.s.wait("return [...document.querySelectorAll('.toast-text')].some(t => t.textContent === 'Link copied.')")
        self.assertEqual(self.s.js("return document.activeElement.className"), 'card-more')
        self.s.click('#add-input')
        self.s.keys('v', modifier=CTRL)
        self.assertEqual(self.s.js("return document.getElementById('add-input').value"),
                         'https://x.com/ada/status/1000')
        self.s.js("document.getElementById('add-input').value = ''")
        # The same actions from the keyboard, on the focused card.
        self.s.js("document.querySelector('.card:nth-child(2)').focus()")
        self.s.keys('p')
        self.assertEqual(opened_after(1), ['https://x.com/grace'])
        self.s.keys('a')
        self.s.wait("return Quorvel.deck.columns.length === 2")
        self.assertEqual(self.col_ids(), ['@ada', '@grace'])
        self.s.js("document.querySelector('.card:nth-child(2)').focus()")
        self.s.keys('m')
        self.assertEqual(self.s.js("return document.activeElement.getAttribute('role')"), 'menuitem')
        self.s.keys(TAB)
        self.assertTrue(self.s.js("return document.getElementById('popup-menu').hidden"))
        self.assertEqual(self.s.js("return document.activeElement.className"), 'card-more')


class Pictures(PageCase):
    def test_viewer_keeps_focus_and_steps_through_the_column(self):
        photos = [card(i, 'v', midia_url=PHOTO.replace('COLOR', c)) for i, c in enumerate(['aa0000', '00aa00', '0000aa'])]
        self.start(key='k', columns=[column('c1', '@ada', cards=[photos[0], card(5, 'v'), photos[1], photos[2]])])
        self.settled()
        self.s.click('.card:nth-child(3) .card-photo')
        src = "return document.getElementById('lightbox-img').getAttribute('src')"
        self.assertEqual(self.s.js(src), photos[1]['midia_url'])
        self.assertEqual(self.s.js("return document.getElementById('lightbox-count').textContent"), '2 / 3')
        self.shot('viewer')
        inside = "return document.getElementById('lightbox').contains(document.activeElement)"
        for _ in range(5):
            self.s.keys(TAB)
            self.assertTrue(self.s.js(inside))
        self.s.keys(TAB, modifier=SHIFT)
        self.assertTrue(self.s.js(inside))
        self.s.keys(RIGHT)
        self.assertEqual(self.s.js(src), photos[2]['midia_url'])
        self.s.keys(RIGHT)
        self.assertEqual(self.s.js(src), photos[2]['midia_url'])
        self.s.keys(LEFT + LEFT + LEFT)
        self.assertEqual(self.s.js(src), photos[0]['midia_url'])
        self.s.keys(ESC)
        self.assertTrue(self.s.js("return document.getElementById('lightbox').hidden"))
        # Back on the picture last shown.
        self.assertEqual(self.s.js("return document.activeElement.closest('.card').getAttribute('aria-posinset')"), '1')

    def test_a_picture_that_fails_leaves_a_note_leading_to_the_post(self):
        self.start(key='k', columns=[column('c1', '@ada', cards=[card(0, 'b', midia_url='data:image/png;base64,AAAA'),
                                                               card(1, 'b', midia_url=PHOTO.replace('COLOR', '123456'))])])
        self.settled()
        self.s.wait("return document.querySelectorAll('.card-photo-broken').length === 1")
        note = self.s.js("const b = document.querySelector('.card-photo-broken'); const r = b.getBoundingClientRect();"
                         "return [b.textContent, r.height > 10, b.getAttribute('aria-label')]")
        self.assertEqual(note, ['The picture could not be loaded \u00b7 Open the post', True,
                                'The picture could not be loaded. Open the post in the browser'])
        self.shot('broken-picture')
        self.s.click('.card-photo-broken')
        self.assertEqual(opened_after(1), ['https://x.com/ada/status/1000'])
        self.assertTrue(self.s.js("return document.getElementById('lightbox').hidden"))
        # The viewer skips it.
        self.s.click('.card:nth-child(2) .card-photo')
        self.assertEqual(self.s.js("return document.getElementById('lightbox-count').textContent"), '')
        self.s.keys(ESC)


if __name__ == '__main__':
    unittest.main(verbosity=2)
