"""End-to-end tests of what the deck keeps for itself: muted words and
accounts, and the deck as a text to export and import (see page_test.py for
the backends)."""
import glob
import json
import os
import sqlite3
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from page_cards import card, page  # noqa: E402
from page_case import ENTER, H, PageCase, column, eventually, setUpModule, tearDownModule  # noqa: E402,F401

SHOWN = "return Quorvel.deck.columns.map(c => c.visibleCards().map(e => e.querySelector('.card-handle').textContent))"


def cards_of(prefix):
    return [card(0, prefix), card(1, prefix, text='No spoiler here, really'), card(2, prefix),
            card(3, prefix, text='Spoilers ahead'), card(4, prefix, text='#SPOILER alert')]


class LockAfterStart(threading.Thread):
    """Another program that takes the database's lock as soon as the next
    start of the program has prepared its database (its banner is out),
    before the page reads anything, and holds it until released."""

    def __init__(self, home, db_path):
        super().__init__(daemon=True)
        self.home, self.db_path = home, db_path
        self.before = set(glob.glob(os.path.join(home, 'app-*', 'stdout.log')))
        self.locked = threading.Event()
        self.done = threading.Event()
        self.start()

    def run(self):
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and not self.done.is_set():
            for path in set(glob.glob(os.path.join(self.home, 'app-*', 'stdout.log'))) - self.before:
                with open(path, encoding='utf-8', errors='replace') as f:
                    if '[SISTEMA]' not in f.read():
                        continue
                con = sqlite3.connect(self.db_path, isolation_level=None, timeout=10)
                con.execute('BEGIN EXCLUSIVE')
                self.locked.set()
                self.done.wait(60)
                con.execute('ROLLBACK')
                con.close()
                return
            time.sleep(0.005)

    def release(self):
        self.done.set()
        self.join(10)


class Mutes(PageCase):
    def test_muted_words_and_accounts_are_hidden_counted_and_kept(self):
        self.start(key='k', columns=[column('c1', '@ada', cards=cards_of('a')), column('c2', 'news', True, cards=cards_of('b'))])
        self.settled()
        self.s.click('#open-settings')
        self.s.type('#mute-input', 'Spoiler, @Grace, ')
        self.s.keys(ENTER)
        self.assertEqual(self.s.js("return [...document.querySelectorAll('#mute-list .chip-text')].map(e => e.textContent)"),
                         ['spoiler', '@grace'])
        self.shot('mutes-settings')
        self.s.click('#settings-close')
        # Whole words in any case: "Spoilers" stays, "#SPOILER" goes.
        self.assertEqual(self.s.js(SHOWN), [['@ada', '@alan', '@kj']] * 2)
        self.assertEqual(self.s.js("return [...document.querySelectorAll('.col-muted span')].map(e => e.textContent)"),
                         ['2 muted posts', '2 muted posts'])
        self.s.click('.column:nth-child(2) .col-muted button')
        self.assertEqual(len(self.s.js(SHOWN)[1]), 5)
        self.assertEqual(self.s.js("return document.querySelectorAll('.column:nth-child(2) .card-muted').length"), 2)
        self.shot('mutes-shown')
        self.s.click('.column:nth-child(2) .col-muted button')
        self.assertEqual(len(self.s.js(SHOWN)[1]), 3)
        # A new push is muted as it comes; the lists outlive a restart.
        self.push('c1', [card(7, 'n', text='big spoiler'), card(8, 'n')])
        self.assertEqual(self.s.js(SHOWN)[0], ['@alan'])
        self.restart()
        self.settled()
        self.assertEqual(self.s.js(SHOWN), [['@ada', '@alan', '@kj']] * 2)
        # From a post's menu, and undone from the settings.
        self.s.click('.column:nth-child(1) .card .card-more')
        self.s.click('#popup-menu [role=menuitem]:last-child')
        self.assertEqual(self.s.js(SHOWN), [['@alan', '@kj']] * 2)
        self.s.click('#open-settings')
        self.s.js("document.querySelectorAll('#mute-list .chip button')[0].focus()")
        self.s.keys(ENTER)
        self.assertEqual(self.s.js("return [...document.querySelectorAll('#mute-list .chip-text')].map(e => e.textContent)"),
                         ['@grace', '@ada'])
        self.assertEqual(self.s.js(SHOWN)[0], ['@alan', '@kj', '@linus'])
        self.s.wait("return !Quorvel.deck.isSaving()")
        self.assertEqual(H.stored_layout()['silenciados'], {'palavras': [], 'contas': ['grace', 'ada']})

    def test_words_without_spaces_and_marks_mute_inside_words(self):
        # Scripts written without spaces between words, and marks that are
        # not letters, are found inside words; other words whole.
        texts = ['\u65e5\u672c\u8a9e\u306e\u6295\u7a3f', '(parenthesis opens', 'Rust \U0001f980 crabs', 'trust me', 'nothing here']
        self.start(key='k', columns=[column('c1', '@ada', cards=[card(i, 'm', text=x) for i, x in enumerate(texts)])],
                   layout={'colunas': [{'id': 'c1'}],
                           'silenciados': {'palavras': ['\u65e5\u672c\u8a9e', '(', 'rust'], 'contas': []}})
        self.assertEqual(self.s.js("return Quorvel.deck.columns[0].visibleCards().map(e => e.querySelector('.card-text').textContent)"),
                         ['trust me', 'nothing here'])
        self.s.js("Quorvel.mutes.change([], [])")
        self.s.js("Quorvel.mutes.add(['\U0001f980'], [])")
        self.assertEqual(len(self.s.js("return Quorvel.deck.columns[0].visibleCards()")), 4)

    def test_unreadable_muted_lists_mute_nothing_and_lose_no_column(self):
        # What can be read of them is kept; the rest mutes nothing.
        for bad, shown in [('spoiler', 5), (['spoiler'], 5), ({'palavras': 'spoiler', 'contas': [7, None, 'bad name']}, 5),
                           ({'palavras': [None, {}], 'contas': ['@ADA']}, 4)]:
            with self.subTest(bad=bad):
                self.start(columns=[column('c1', '@ada', cards=cards_of('a')), column('c2', 'news', True)],
                           layout={'colunas': [{'id': 'c2'}, {'id': 'c1'}], 'silenciados': bad})
                self.assertEqual(self.col_ids(), ['news', '@ada'])
                self.assertEqual(len(self.s.js(SHOWN)[1]), shown)


class LayoutReadLater(PageCase):
    def test_a_layout_that_could_not_be_read_is_not_written_over(self):
        # The stored layout could not be read at start (another program held
        # the database): the deck stands in the rows' order, and the page
        # writes nothing over the stored layout until it can read it; then
        # the deck takes it, with the mute added meanwhile.
        self.start(key='k', columns=[column('c1', '@ada', cards=cards_of('a')), column('c2', 'news', True, cards=cards_of('b'))])
        self.settled()
        stored = {'colunas': [{'id': 'c2', 'largura': 'w', 'intervalo': 15}, {'id': 'c1', 'largura': 'n'}],
                  'silenciados': {'palavras': ['spoiler'], 'contas': ['grace']}, 'outro': 1}
        H.store_layout(stored)
        self.s.js("window.__api = window.Api;"
                  "window.Api = Object.assign({}, window.__api, {obter_layout_deck: () =>"
                  " Promise.reject(new Error('obter_layout_deck: database is locked'))});"
                  "Quorvel.deck.rereadLayout()")
        self.s.js("Quorvel.mutes.add(['ahead'], [])")
        self.push(self.col_id(0), cards_of('a'))
        self.s.wait("return !Quorvel.deck.isSaving()")
        self.assertEqual(H.stored_layout(), stored)
        self.s.js("window.Api = window.__api; Quorvel.deck.saveLayout()")
        self.s.wait("return !Quorvel.deck.isSaving()")
        self.assertEqual(self.col_ids(), ['news', '@ada'])
        self.assertEqual(self.s.js("return Quorvel.deck.columns.map(c => c.width + c.every)"), ['w15', 'n5'])
        layout = H.stored_layout()
        self.assertEqual([(e['id'], e['largura'], e['intervalo']) for e in layout['colunas']], [('c2', 'w', 15), ('c1', 'n', 5)])
        self.assertEqual(layout['silenciados'], {'palavras': ['spoiler', 'ahead'], 'contas': ['grace']})
        self.assertEqual(layout['outro'], 1)
        # Grace's post, 'Spoilers ahead' and '#SPOILER alert' are muted.
        self.assertEqual([len(c) for c in self.s.js(SHOWN)], [2, 2])

        # A stored layout whose text is not readable at all is written over,
        # as the error at start said.
        H.store_layout({'outro': 2})
        self.s.js("window.Api = Object.assign({}, window.__api, {obter_layout_deck: () => Promise.reject(new Error("
                  "'obter_layout_deck: the saved layout is not readable (x); it is replaced when the deck is saved again'))});"
                  "Quorvel.deck.rereadLayout(); Quorvel.deck.saveLayout()")
        self.s.wait("return !Quorvel.deck.isSaving()")
        self.assertEqual(self.layout_ids(), ['c2', 'c1'])
        self.assertEqual(H.stored_layout()['outro'], 1)
        self.s.js("window.Api = window.__api")


    def test_a_database_held_at_start_is_read_again_and_the_deck_drawn(self):
        # Another program (a backup, a second copy) holds the database when
        # the deck starts: the page says so once, works meanwhile, and draws
        # the saved deck when it can read it, without a restart; a column
        # added meanwhile comes after the saved ones and is stored with them.
        layout = {'colunas': [{'id': 'c2', 'largura': 'w', 'intervalo': 15}, {'id': 'c1', 'largura': 'n', 'intervalo': 2}],
                  'silenciados': {'palavras': ['spoiler'], 'contas': []}}
        self.start(key='k', columns=[column('c1', '@ada', cards=cards_of('a')), column('c2', 'news', True, cards=cards_of('b'))],
                   layout=layout)
        holder = LockAfterStart(H.home, H.app.db_path)
        try:
            self.restart()
            self.assertTrue(holder.locked.is_set())
            self.assertEqual(len(self.notices()), 1)
            self.assertIn('can\u2019t be read yet', self.notices()[0])
            self.assertTrue(self.s.js("return document.getElementById('welcome').hidden"))
            self.assertEqual(self.toasts(), [])
            self.shot('start-database-held')
            self.s.type('#add-input', '@grace')
            self.s.keys(ENTER)
            self.s.wait("return Quorvel.deck.columns.length === 1")
        finally:
            holder.release()
        self.s.wait("return Quorvel.deck.columns.length === 3", 30)
        self.assertEqual(self.col_ids(), ['news', '@ada', '@grace'])
        self.assertEqual(self.s.js("return Quorvel.deck.columns.map(c => c.width + c.every)"), ['w15', 'n2', 'm5'])
        self.assertEqual(self.s.js("return Quorvel.mutes.words"), ['spoiler'])
        self.s.wait("return !document.querySelector('.deck-notice-start')")
        grace = self.col_id(2)
        self.assertEqual(eventually(lambda: self.layout_ids() == ['c2', 'c1', grace] or self.layout_ids(), 15),
                         True)
        self.assertEqual(eventually(lambda: '@grace' in self.stored_titles() or self.stored_titles(), 15), True)
        self.assertEqual(self.toasts(), [])

    def test_a_foreign_layout_too_large_or_deep_never_jams_saving(self):
        # Members another program or version wrote into the layout are kept
        # while the whole fits what is stored; too large or too deep, they
        # are left out (said once), never the deck's own settings.
        deep = 'end'
        for _ in range(200):
            deep = [deep]
        for name, value in [('huge', 'x' * (2 << 20)), ('deep', deep)]:
            with self.subTest(name):
                layout = {'colunas': [{'id': 'c1', 'largura': 'n', 'intervalo': 2, 'extra': 'small'}, {'id': 'c2'}],
                          'silenciados': {'palavras': ['spoiler'], 'contas': []}, name: value, 'other': 1}
                self.start(key='k', columns=[column('c1', '@ada'), column('c2', 'news', True)], layout=layout)
                self.settled()
                self.s.js("const c = Quorvel.deck.columns[1]; c.widthSelect.value = 'w';"
                          " c.widthSelect.dispatchEvent(new Event('change'))")
                self.s.wait("return !Quorvel.deck.isSaving()")
                stored = H.stored_layout()
                self.assertEqual([(e['id'], e['largura'], e['intervalo']) for e in stored['colunas']],
                                 [('c1', 'n', 2), ('c2', 'w', 5)])
                self.assertEqual(stored['colunas'][0]['extra'], 'small')
                self.assertEqual(stored['silenciados'], {'palavras': ['spoiler'], 'contas': []})
                self.assertEqual(stored['other'], 1)
                self.assertNotIn(name, stored)
                self.assertEqual(len([x for x in self.toasts() if 'too large to save' in x]), 1)
                self.s.js("Quorvel.deck.setInterval(Quorvel.deck.columns[0], 15)")
                self.s.wait("return !Quorvel.deck.isSaving()")
                self.assertEqual(H.stored_layout()['colunas'][0]['intervalo'], 15)
                self.assertEqual(len([x for x in self.toasts() if 'too large to save' in x]), 1)
                self.assertFalse([x for x in self.toasts() if 'Couldn' in x])


class ExportImport(PageCase):
    def test_export_then_import_into_an_empty_deck(self):
        self.start(key='secret-key-value', columns=[column('c1', '@ada', cards=page(2, 'a')), column('c2', 'rust lang', True),
                                                    column('c3', 'grace')])
        self.settled()
        self.s.js("const c = Quorvel.deck.columns[1]; c.widthSelect.value = 'w'; c.widthSelect.dispatchEvent(new Event('change'));"
                  "c.intervalSelect.value = '15'; c.intervalSelect.dispatchEvent(new Event('change'))")
        self.s.click('#open-settings')
        self.s.type('#mute-input', 'spoiler')
        self.s.keys(ENTER)
        self.s.click('#deck-export')
        text = self.s.wait("return document.getElementById('deck-text').value")
        self.assertNotIn('secret-key-value', text)
        deck = json.loads(text)
        self.assertEqual([(c['titulo'], c['eh_pesquisa'], c['largura'], c['intervalo']) for c in deck['colunas']],
                         [('@ada', False, 'm', 5), ('rust lang', True, 'w', 15), ('grace', False, 'm', 5)])
        self.shot('deck-export')

        self.start(key='k')
        self.s.click('#open-settings')
        self.s.js("document.getElementById('deck-text').value = arguments[0]", text.replace('"grace"', '"@GRACE"', 1)
                  .replace('"titulo": "@ada"', '"titulo": 7', 1))
        self.s.click('#deck-import')
        self.assertEqual(self.s.wait("return document.getElementById('deck-result').textContent"),
                         'Added 2 columns. 1 entry could not be read.')
        self.assertEqual(self.s.js("return Quorvel.deck.columns.map(c => [c.titulo, c.search, c.width, c.every])"),
                         [['rust lang', True, 'w', 15], ['@GRACE', False, 'm', 5]])
        self.assertEqual(self.s.js("return Quorvel.mutes.words"), ['spoiler'])
        # The new columns refresh, one after the other.
        self.s.wait("return window.__calls.filter(c => c[0].startsWith('buscar')).length === 2")
        self.assertEqual([c[1] for c in self.calls('buscar_na_rede') + self.calls('buscar_feed_perfil')], ['rust lang', '@GRACE'])
        self.s.js("document.getElementById('deck-text').value = arguments[0]", text)
        self.s.click('#deck-import')
        self.s.wait("return document.getElementById('deck-result').textContent.includes('already')")
        self.assertEqual(self.s.js("return document.getElementById('deck-result').textContent"),
                         'Added 1 column. 2 were already in the deck.')
        self.s.js("document.getElementById('deck-text').value = '{\"colunas\": []}'")
        self.s.click('#deck-import')
        self.s.wait("return document.getElementById('deck-result').textContent === 'This text is not a Quorvel deck.'")
        self.restart()
        self.assertEqual(self.s.js("return Quorvel.deck.columns.map(c => [c.titulo, c.search, c.width, c.every])"),
                         [['rust lang', True, 'w', 15], ['@GRACE', False, 'm', 5], ['@ada', False, 'm', 5]])

    def test_entries_over_the_cap_are_said_as_such(self):
        self.start(key='k')
        many = json.dumps({'tipo': 'quorvel-deck', 'versao': 1, 'colunas': [{'titulo': '@ada'}] * 205})
        self.s.click('#open-settings')
        self.s.js("document.getElementById('deck-text').value = arguments[0]", many)
        self.s.click('#deck-import')
        self.s.wait("return document.getElementById('deck-result').textContent.includes('left out')")
        self.assertEqual(self.s.js("return document.getElementById('deck-result').textContent"),
                         'Added 1 column. 199 were already in the deck. 5 more were left out: a deck text adds at most 200 columns.')


if __name__ == '__main__':
    unittest.main(verbosity=2)
