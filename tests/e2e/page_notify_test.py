"""End-to-end tests of desktop notifications of new posts: asked for in a
column's menu, kept in the deck's layout, one per column and refresh while
the reader is not looking at the column, and a click that shows the column
at its new posts (see page_test.py for the backends; the real program's go
to the test kit's stand-in notification server)."""
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from page_cards import card, page  # noqa: E402
from page_case import H, PageCase, column, eventually, setUpModule, tearDownModule  # noqa: E402,F401

NO_SERVICE = 'notificar_novas_postagens: notifications: the desktop has no notification service'

TWELVE = [column('c%d' % i, '@user%d' % i, cards=page(3, 'k%d-' % i)) for i in range(1, 13)]


def notify_on(*ids, columns=TWELVE):
    """A layout of the columns in their order, those of ids notifying."""
    return {'colunas': [dict({'id': c['id']}, **({'notificar': True} if c['id'] in ids else {})) for c in columns]}


class Notifications(PageCase):
    def setUp(self):
        super().setUp()
        self.cover = None

    def tearDown(self):
        self.uncover()

    def look_away(self):
        """Another window takes the screen, and the focus, from the deck's."""
        if H.name != 'real':
            self.s.js("document.hasFocus = () => false")
            return
        from notify_test import cover_the_screen
        self.cover = cover_the_screen()
        self.s.wait("return !document.hasFocus()")

    def uncover(self):
        if self.cover:
            self.cover.kill()
            self.cover.wait()
            self.cover = None

    def menu_check(self, index):
        return "document.querySelectorAll('.column')[%d].querySelector('.col-menu input[type=checkbox]')" % index

    def test_the_menu_turns_them_on_and_off_and_the_layout_keeps_the_choice(self):
        self.start(key='k', columns=TWELVE[:2], layout={'colunas': [{'id': 'c1', 'outro': 1}, {'id': 'c2', 'notificar': True}]})
        self.settled()
        self.assertEqual(self.s.js("return Quorvel.deck.columns.map(c => c.notify)"), [False, True])
        self.s.click('.column:nth-child(1) .col-menu-btn')
        self.assertEqual(self.s.js("return " + self.menu_check(0) + ".parentElement.textContent"), 'Notify me of new posts')
        self.s.click('.column:nth-child(1) .col-menu .menu-check input')
        self.shot('notify-menu-item')
        self.s.wait("return !Quorvel.deck.isSaving()")
        self.assertEqual(H.stored_layout()['colunas'][0], {'id': 'c1', 'outro': 1, 'largura': 'm', 'intervalo': 5, 'notificar': True})
        self.s.click('.column:nth-child(1) .col-menu .menu-check input')
        self.s.wait("return !Quorvel.deck.isSaving()")
        self.assertNotIn('notificar', H.stored_layout()['colunas'][0])
        self.restart()
        self.settled()
        self.assertEqual(self.s.js("return Quorvel.deck.columns.map(c => c.notify)"), [False, True])
        self.assertEqual(self.s.js("return [...document.querySelectorAll('.col-menu .menu-check input')].map(c => c.checked)"),
                         [False, True])

    def test_one_notification_a_refresh_for_posts_not_shown_before(self):
        self.start(key='k', columns=[column('c1', '@nasa', cards=page(3, 'a')), column('c2', 'rust', True, cards=page(2, 'r'))],
                   layout=notify_on('c1', columns=[{'id': 'c1'}, {'id': 'c2'}]))
        self.settled()
        self.look_away()
        # The first fill of this run is no news, whatever it brings.
        self.push('c1', [card(0, 'n'), card(1, 'n')] + page(3, 'a'))
        self.push('c2', page(2, 'x') + page(2, 'r'))
        # Later ones are: one notification for three new posts (a muted one
        # does not count), none for a column that did not ask.
        self.s.js("Quorvel.mutes.set([], ['grace'])")
        long_text = 'Liftoff &amp; <b>all</b> systems go. ' + 'The crew reports a smooth ride to orbit. ' * 8
        new = [card(2, 'z', text=long_text), card(1, 'z'), card(3, 'z'), card(4, 'z')]
        self.push('c1', new + [card(0, 'n'), card(1, 'n')] + page(3, 'a'))
        self.push('c2', page(1, 'y') + page(2, 'x'))
        sent = eventually(H.notified)
        self.assertEqual(len(sent), 1, sent)
        self.assertEqual(sent[0]['summary'], '@nasa: 3 new posts')
        body = sent[0]['body']
        self.assertTrue(body.startswith('Liftoff & all systems go. The crew reports'), body)
        self.assertTrue(body.endswith('\u2026') and len(body) <= 160, body)
        self.assertNotIn('<', body)
        # A later page appended, or a page with nothing new, is no news; one
        # new post is.
        self.push('c1', page(3, 'older'), append=True)
        self.push('c1', new + [card(0, 'n')])
        self.push('c1', [card(5, 'one')] + new)
        sent = eventually(lambda: len(H.notified()) > 1 and H.notified())
        self.assertEqual([n['summary'] for n in sent], ['@nasa: 3 new posts', '@nasa: 1 new post'])
        # Nor is the first fill after a restart.
        self.uncover()
        self.restart()
        self.settled()
        self.look_away()
        self.push('c1', [card(4, 'after')] + new)
        self.s.js("return new Promise(r => setTimeout(r, 500))")
        self.assertEqual(len(H.notified()), 2)

    def test_none_while_the_reader_looks_at_the_column(self):
        self.start(key='k', columns=TWELVE, layout=notify_on('c1', 'c10'))
        self.settled()
        self.assertTrue(self.s.js("return document.hasFocus()"))
        for c in ('c1', 'c10'):
            self.push(c, page(3, c + '-'))
        # The window has the focus: the first column is on screen, the tenth
        # is not.
        self.push('c1', page(1, 'c1-new') + page(3, 'c1-'))
        self.push('c10', page(2, 'c10-new') + page(3, 'c10-'))
        sent = eventually(H.notified)
        self.s.js("return new Promise(r => setTimeout(r, 500))")
        self.assertEqual([n['summary'] for n in H.notified()], ['@user10: 2 new posts'])
        # Another window in front: the first column's news is told too.
        self.look_away()
        self.push('c1', page(1, 'c1-newer') + page(1, 'c1-new'))
        sent = eventually(lambda: len(H.notified()) > 1 and H.notified())
        self.assertEqual([n['summary'] for n in sent], ['@user10: 2 new posts', '@user1: 1 new post'])

    def test_a_click_raises_the_window_and_shows_the_column_at_its_new_posts(self):
        self.start(key='k', columns=TWELVE, layout=notify_on('c11'))
        self.settled()
        self.push('c11', page(30, 'old'))
        # The reader had scrolled down that column, and is in another window.
        self.s.js("const f = Quorvel.deck.columns[10].feed; f.scrollTop = f.scrollHeight / 2")
        self.look_away()
        self.push('c11', [card(3, 'new'), card(4, 'new')] + page(30, 'old'))
        eventually(H.notified)
        self.s.js("document.querySelector('.column .col-refresh').focus()")
        H.click_notification(0)
        if H.name == 'real':
            from notify_test import wait_for_top
            self.assertEqual(wait_for_top('Quorvel Enterprise Pro'), 'Quorvel Enterprise Pro')
        shown = self.s.wait("""
            const a = document.activeElement, sec = a && a.closest('.column');
            if (!sec || sec._column.id !== 'c11') return null;
            const r = sec.getBoundingClientRect();
            return {card: a.classList.contains('card') && Quorvel.deck.columns[10].entryOf(a).key,
                    top: sec._column.feed.scrollTop, whole: r.left >= 0 && r.right <= innerWidth,
                    marker: !sec.querySelector('.new-marker').hidden};""")
        self.assertEqual(shown, {'card': 'new3', 'top': 0, 'whole': True, 'marker': False})
        self.shot('notify-after-click')

    def test_a_desktop_without_a_notification_service_is_said_once(self):
        self.start(key='k', columns=TWELVE[:1], layout=notify_on('c1', columns=TWELVE[:1]), fail={'notificar_novas_postagens': NO_SERVICE})
        self.settled()
        self.look_away()
        self.push('c1', page(3, 'a'))
        for n in range(2):
            self.push('c1', [card(n, 'new%d' % n)] + page(3, 'a'))
            self.s.wait("return window.__calls.filter(c => c[0] === 'notificar_novas_postagens').length === %d" % (n + 1))
        self.assertEqual(self.toasts(), ['Desktop notifications can\u2019t be shown: the desktop has no notification service.'])
        self.assertFalse(self.s.js("return !!document.querySelector('.toast-error')"))


if __name__ == '__main__':
    unittest.main(verbosity=2)
