"""End-to-end tests of the deck page: the real program when QUORVEL_BINARY
is set (run under sandbox.py), otherwise the page over a fake bridge in
headless Chromium (see page_backend.py). Screenshots of the main states go
to $QUORVEL_E2E_ARTIFACTS."""
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from page_cards import card, page  # noqa: E402
from page_case import (ALT, ENTER, ESC, RIGHT, H, PageCase, column, eventually,  # noqa: E402,F401
                       setUpModule, tearDownModule)


class FirstRunAndColumns(PageCase):
    def test_first_run_welcomes_and_leads_to_key_and_column(self):
        self.start()
        self.assertTrue(self.s.js("return !document.getElementById('welcome').hidden"))
        self.assertEqual(self.s.js("return document.activeElement.id"), 'welcome-key')
        self.shot('first-run')
        self.s.click('#welcome-key')
        self.s.wait("return !document.getElementById('settings').hidden && document.activeElement.id === 'key-input'")
        self.s.keys(ESC)
        self.s.click('#welcome-column')
        self.assertEqual(self.s.js("return document.activeElement.id"), 'add-input')

    def test_add_profile_and_search_columns(self):
        self.start()
        self.assertEqual(self.add('@ada'), 'Profile: @ada')
        self.assertEqual(self.add('rust lang'), 'Search: rust lang')
        self.assertEqual(self.add('#space'), 'Search: #space')
        self.s.wait("return Quorvel.deck.columns.length === 3")
        self.assertTrue(self.s.js("return document.getElementById('welcome').hidden"))
        saved = eventually(lambda: len(H.stored_columns()) == 3 and H.stored_columns())
        self.assertEqual([(c[1], c[2]) for c in saved], [('@ada', False), ('rust lang', True), ('#space', True)])
        self.assertEqual(len({c[0] for c in saved}), 3)
        self.assertEqual([c[0] for c in saved], [self.col_id(i) for i in range(3)])
        self.s.wait("return window.__calls.filter(c => c[0].startsWith('buscar')).length === 3")
        self.assertEqual([c[1] for c in self.calls('buscar_feed_perfil')], ['@ada'])
        self.assertEqual([c[1] for c in self.calls('buscar_na_rede')], ['rust lang', '#space'])
        self.assertEqual(self.s.js("return [...document.querySelectorAll('.col-kind-label')].map(e => e.textContent)"),
                         ['Profile', 'Search', 'Search'])
        # No key saved: the refreshes say so, once for the deck.
        self.settled()
        self.assertEqual(self.notices(), ['No key is saved, so 3 columns can\u2019t refresh: @ada, rust lang, and #spaceOpen settings'])
        # Each column keeps a short line; the notice says the rest.
        self.assertEqual(self.health(0), 'No key saved')
        self.assertEqual(eventually(lambda: self.layout_ids() == [c[0] for c in saved] and self.layout_ids()),
                         [c[0] for c in saved])
        self.push(saved[1][0], page(3, 's'))
        self.assertEqual(self.card_ids(1), ['s0', 's1', 's2'])
        self.restart()
        self.assertEqual(self.col_ids(), ['@ada', 'rust lang', '#space'])

    def test_a_profile_is_one_column_whatever_its_at_and_case(self):
        self.start()
        for value, same in [('nasa', False), ('@nasa', True), ('@NASA', True), (' Nasa ', True),
                            ('NASA news', False), ('nasa NEWS', True)]:
            self.add(value)
            if same:
                self.assertIn('\u201c%s\u201d is already in the deck.' % value.strip(), self.toasts())
        self.s.wait("return !Quorvel.deck.isSaving()")
        self.assertEqual(self.col_ids(), ['nasa', 'NASA news'])
        self.assertEqual(eventually(lambda: len(H.stored_columns()) == 2 and self.stored_titles()), ['nasa', 'NASA news'])

    def test_unreadable_or_odd_saved_columns_never_break_the_deck(self):
        self.start(columns=[
            column('a', '@ada', cards=page(2, 'a')),
            {'id': 'b', 'titulo': 'bad', 'eh_pesquisa': False, 'cache': '[{"id": 1, "name": NaN, '},
            {'id': 'c', 'titulo': 'nan', 'eh_pesquisa': False, 'cache': '[{"id": "n1", "likes": NaN, "text": "x"}]'},
            {'id': 'd', 'titulo': 'obj', 'eh_pesquisa': True, 'cache': '{"not": "a list"}'},
            {'id': None, 'titulo': 'no id', 'eh_pesquisa': False, 'cache': ''},
        ])
        self.assertEqual(self.col_ids(), ['@ada', 'bad', 'nan', 'obj'])
        self.assertEqual(self.card_ids(0), ['a0', 'a1'])
        self.assertEqual(self.card_ids(1), [])
        self.assertEqual(self.card_ids(2), ['n1'])
        self.assertIn('Saved copy unreadable', self.health(1))
        self.assertIn('Saved copy unreadable', self.health(3))

    def test_remove_and_undo_keeps_place_and_saved_copy(self):
        self.start(columns=[column('a.m5', 'a', cards=page(2, 'a')), column('b.m5', 'b', cards=page(2, 'b')),
                            column('c.m5', 'c')])
        rows = H.stored_columns()
        # Clicked from script: the start's first refreshes redraw the status
        # lines, and a pointer click aimed before that can land beside it.
        # Undone within the time to undo, however slow the machine is.
        self.s.js("Quorvel.deck.tune({undoMs: 600000}); Quorvel.deck.columns[1].toggleMenu(true);"
                  "document.querySelector('.column:nth-child(2) .col-remove').click()")
        self.assertEqual(self.col_ids(), ['a', 'c'])
        # The row stays until the chance to undo has passed; the layout says
        # it is going.
        going = eventually(lambda: (H.stored_layout() or {}).get('removendo'))
        self.assertEqual(going, ['b.m5'])
        self.assertEqual(self.layout_ids(), ['a.m5', 'c.m5'])
        self.s.wait("return [...document.querySelectorAll('.toast button')].some(b => b.textContent === 'Undo')")
        self.s.js("[...document.querySelectorAll('.toast button')].find(b => b.textContent === 'Undo').click()")
        self.s.wait("return Quorvel.deck.columns.length === 3 && !Quorvel.deck.isSaving()")
        self.assertEqual(self.layout_ids(), ['a.m5', 'b.m5', 'c.m5'])
        self.assertNotIn('removendo', H.stored_layout())
        self.assertEqual(H.stored_columns(), rows)
        self.restart()
        self.assertEqual(self.col_ids(), ['a', 'b', 'c'])
        self.assertEqual(self.card_ids(1), ['b0', 'b1'])

        # Once the chance has passed the row goes; a removal the program did
        # not finish before it ended is finished at the next start.
        # The page writes the layout once it hears the row went, which may
        # be a while after the row is gone from the database.
        self.s.js("Quorvel.deck.tune({undoMs: 300}); Quorvel.deck.remove(Quorvel.deck.columns[2])")
        eventually(lambda: [r[1] for r in H.stored_columns()] == ['a', 'b'] and 'removendo' not in H.stored_layout(), 20)
        self.s.wait("return !Quorvel.deck.isSaving()")
        self.assertEqual([r[1] for r in H.stored_columns()], ['a', 'b'])
        self.assertEqual(self.layout_ids(), ['a.m5', 'b.m5'])
        self.assertNotIn('removendo', H.stored_layout())
        self.s.js("Quorvel.deck.tune({undoMs: 60000}); Quorvel.deck.remove(Quorvel.deck.columns[0])")
        eventually(lambda: (H.stored_layout() or {}).get('removendo'))
        self.restart()
        self.assertEqual(self.col_ids(), ['b'])
        self.assertEqual(eventually(lambda: [r[1] for r in H.stored_columns()] == ['b'] and 'ok'), 'ok')
        eventually(lambda: 'removendo' not in H.stored_layout(), 20)
        self.s.wait("return !Quorvel.deck.isSaving()")
        self.assertEqual(H.stored_layout()['colunas'][0]['id'], 'b.m5')
        self.assertNotIn('removendo', H.stored_layout())

    def test_reorder_width_and_interval_survive_restart_and_leave_rows_alone(self):
        # Caches that JavaScript numbers can't hold: the rows must come back
        # byte for byte, under the same ids.
        odd = '[{"id": 1234567890123456789, "text": "caf\\u00e9 \\ud83d\\ude00", "likes": NaN, ' \
              '"x": -0.0, "y": 1e+16}]'
        self.start(columns=[column('a', 'a', cards=page(2, 'a')),
                            {'id': 'b', 'titulo': 'b', 'eh_pesquisa': False, 'cache': odd},
                            column('c', 'c', search=True, cards=page(1, 'c'))])
        rows = H.stored_columns()
        # Keyboard: Alt+Right on a focused card moves its column.
        self.s.js("document.querySelector('.column .card').focus()")
        self.s.keys(RIGHT, modifier=ALT)
        self.assertEqual(self.col_ids(), ['b', 'a', 'c'])
        self.s.js("Quorvel.deck.move(Quorvel.deck.columns[2], -2)")
        self.s.js("const c = Quorvel.deck.columns[2]; c.widthSelect.value = 'w'; c.widthSelect.dispatchEvent(new Event('change'))")
        self.s.js("const c = Quorvel.deck.columns[0]; c.intervalSelect.value = '0'; c.intervalSelect.dispatchEvent(new Event('change'))")
        self.s.wait("return !Quorvel.deck.isSaving()")
        self.assertEqual(self.layout_ids(), ['c', 'b', 'a'])
        self.assertEqual(H.stored_columns(), rows)
        self.assertEqual([c[0] for c in self.calls('atualizar_cache_coluna')], [])
        self.restart()
        self.assertEqual(self.col_ids(), ['c', 'b', 'a'])
        self.assertEqual(self.s.js("return Quorvel.deck.columns.map(c => c.width + c.every)"), ['m0', 'm5', 'w5'])
        self.assertEqual(self.card_ids(0), ['c0'])
        self.assertEqual(self.card_ids(2), ['a0', 'a1'])
        self.assertTrue(self.s.js("return Quorvel.deck.columns[0].search"))
        self.assertEqual(H.stored_columns(), rows)

    def test_deck_of_an_earlier_version_opens_with_its_order_and_settings(self):
        # Settings kept in the ids, and rows saved again to move them: the
        # row order is the deck's order.
        self.start(columns=[column('q1.w15', 'first', cards=page(2, 'f')), column('q3.n0', 'second'),
                            column('q2.m2', 'third', search=True)])
        self.assertEqual(self.col_ids(), ['first', 'second', 'third'])
        self.assertEqual(self.s.js("return Quorvel.deck.columns.map(c => c.id + ' ' + c.width + c.every)"),
                         ['q1.w15 w15', 'q3.n0 n0', 'q2.m2 m2'])
        layout = eventually(H.stored_layout)
        self.assertEqual([(e['id'], e['largura'], e['intervalo']) for e in layout['colunas']],
                         [('q1.w15', 'w', 15), ('q3.n0', 'n', 0), ('q2.m2', 'm', 2)])
        # From then on the layout holds; the ids never change.
        self.s.js("Quorvel.deck.move(Quorvel.deck.columns[0], 2)")
        self.s.js("Quorvel.deck.setWidth(Quorvel.deck.columns[2], 'n')")
        self.s.wait("return !Quorvel.deck.isSaving()")
        self.restart()
        self.assertEqual(self.s.js("return Quorvel.deck.columns.map(c => c.id + ' ' + c.width + c.every)"),
                         ['q3.n0 n0', 'q2.m2 m2', 'q1.w15 n15'])
        self.assertEqual([r[0] for r in H.stored_columns()], ['q1.w15', 'q3.n0', 'q2.m2'])

    def test_odd_layout_falls_back_per_entry_and_keeps_what_it_does_not_know(self):
        layout = {'colunas': [
            {'id': 'ghost', 'largura': 'w'}, 'junk', None, {'id': ['c']},
            {'id': 'c', 'largura': 'huge', 'intervalo': '5', 'ultimo_sucesso': 'soon', 'extra': [1, 2]},
            {'id': 'a', 'largura': 'n', 'intervalo': 15},
            {'id': 'c', 'largura': 'w', 'intervalo': 1},
            {'id': 'b', 'largura': '__proto__', 'intervalo': 2.5},
        ], 'mutes': ['@spam'], 'removendo': 'not a list'}
        self.start(columns=[column('a', 'a'), column('b', 'b'), column('c', 'c'), column('d', 'd')], layout=layout)
        self.assertEqual(self.col_ids(), ['c', 'a', 'b', 'd'])
        self.assertEqual(self.s.js("return Quorvel.deck.columns.map(c => c.width + c.every)"),
                         ['m5', 'n15', 'm5', 'm5'])
        self.s.js("Quorvel.deck.setInterval(Quorvel.deck.columns[3], 1)")
        self.s.wait("return !Quorvel.deck.isSaving()")
        saved = H.stored_layout()
        self.assertEqual(saved['mutes'], ['@spam'])
        self.assertEqual([e['id'] for e in saved['colunas']], ['c', 'a', 'b', 'd'])
        self.assertEqual(saved['colunas'][0]['extra'], [1, 2])
        self.assertEqual(saved['colunas'][3]['intervalo'], 1)
        self.assertNotIn('removendo', saved)

class Pushes(PageCase):
    def setUp(self):
        super().setUp()
        self.start(key='k', columns=[column('c1', '@ada', cards=page(3, 'a')), column('c2', 'rust', True)])
        self.settled()

    def test_replace_append_dedupe_and_unknown_column(self):
        self.push('c1', page(4, 'n'))
        self.assertEqual(self.card_ids(), ['n0', 'n1', 'n2', 'n3'])
        self.push('c1', page(2, 'n', 3) + page(2, 'm'), append=True)
        self.assertEqual(self.card_ids(), ['n0', 'n1', 'n2', 'n3', 'n4', 'm0', 'm1'])
        self.push('c1', [card(1, 'd'), card(1, 'd'), card(2, 'd', id=2), card(3, 'd', id='2')])
        self.assertEqual(self.card_ids(), ['d1', '2'])
        self.push('nope', page(5, 'z'))
        self.assertEqual(self.card_ids(1), [])
        self.assertEqual(self.s.js("return document.querySelectorAll('.card').length"), 2)

    def test_dropped_cards_are_filled_again_with_exactly_the_new_post(self):
        # Cards leaving a column are kept and filled with later posts; a
        # filled card must draw exactly as a new one, whatever it showed.
        rich = lambda p: [card(0, p, photo=True, quote=True), card(1, p, link_post='javascript:alert(1)', avatar=None),
                          card(2, p, photo=True, avatar=None), card(3, p, quote=True, time='', likes=None)]
        plain = lambda p: [card(i, p) for i in range(4, 8)]
        drawn = ("const norm = (n) => n.nodeType === 3 ? JSON.stringify(n.data) : n.nodeName + '[' + [...n.attributes]"
                 ".map(a => a.name + '=' + a.value).sort().join(' ') + '](' + [...n.childNodes].map(norm).join(',') + ')';"
                 "return Quorvel.deck.columns[arguments[0]].entries.map(e => [norm(e.el), !!e.el.__old]);")
        mark = "document.querySelectorAll('.card').forEach(c => { c.__old = true; c.hidden = true; c.classList.add('laid-out'); })"
        self.push('c2', plain('p'))
        self.push('c1', rich('r'))
        fresh_plain = [n for n, _ in self.s.js(drawn, 1)]
        fresh_rich = [n for n, _ in self.s.js(drawn, 0)]
        self.s.js(mark)
        self.push('c2', plain('p2'))
        self.push('c1', rich('r2'))
        self.assertEqual(self.s.js(drawn, 0), [[n, True] for n in fresh_rich])
        self.push('c2', plain('p3'))
        self.assertEqual(self.s.js(drawn, 1), [[n, True] for n in fresh_plain])
        self.assertEqual(self.card_ids(1), ['p34', 'p35', 'p36', 'p37'])

    def test_empty_push_keeps_cards_and_says_so(self):
        busy = self.s.js("const c = Quorvel.deck.columns[0]; Quorvel.deck.refresh(c);"
                         "return [c.feed.getAttribute('aria-busy'), c.healthEl.textContent]")
        self.assertEqual(busy[0], 'true')
        self.assertIn('Refreshing', busy[1])
        self.settled()
        self.assertEqual(self.s.js("return Quorvel.deck.columns[0].feed.getAttribute('aria-busy')"), 'false')
        self.push('c1', [])
        self.assertEqual(self.card_ids(), ['a0', 'a1', 'a2'])
        self.assertIn('Nothing came back, showing earlier cards', self.health())
        self.push('c2', [])
        self.assertIn('Nothing came back', self.health(1))
        self.s.js("Quorvel.deck.setHasKey(false)")
        self.push('c2', [])
        self.assertIn('No key saved', self.health(1))

    def test_at_most_200_cards_and_reading_position_kept(self):
        self.push('c1', page(250, 'p'))
        self.assertEqual(len(self.card_ids()), 200)
        self.push('c1', page(150, 'q'), append=True)
        ids = self.card_ids()
        self.assertEqual(len(ids), 200)
        self.assertEqual(ids[-1], 'q149')
        self.push('c1', page(20, 'r'))
        self.s.js("Quorvel.deck.columns[0].feed.scrollTop = 600")
        anchor = self.s.js("const f = Quorvel.deck.columns[0].feed; const c = Quorvel.deck.columns[0].entries.find("
                           "e => e.el.offsetTop + e.el.offsetHeight > f.scrollTop); return [c.key, c.el.offsetTop - f.scrollTop]")
        self.push('c1', page(3, 'new') + page(20, 'r'))
        after = self.s.js("const f = Quorvel.deck.columns[0].feed; const c = Quorvel.deck.columns[0].entries.find("
                          "e => e.key === arguments[0]); return c.el.offsetTop - f.scrollTop", anchor[0])
        self.assertAlmostEqual(after, anchor[1], delta=2)
        self.assertEqual(self.s.js("return document.querySelector('.new-marker:not([hidden])').textContent"), '\u2191 3 new')
        self.s.click('.new-marker')
        self.assertEqual(self.s.js("return Quorvel.deck.columns[0].feed.scrollTop"), 0)

    def test_odd_shapes_are_drawn_as_well_as_possible(self):
        for bad in [None, 5, 'x', {'id_coluna': 'c1', 'tweets': 'nope', 'append': False},
                    {'id_coluna': ['c1'], 'tweets': page(1)}]:
            self.s.js('renderizarFeedPerfil(arguments[0])', bad)
        self.assertEqual(self.card_ids(), ['a0', 'a1', 'a2'])
        self.push('c1', [None, 7, [1], {'id': 'ok', 'name': {'a': 1}, 'text': 42, 'likes': 5, 'replies': None}])
        self.assertEqual(self.card_ids(), ['ok'])
        self.assertEqual(self.s.js("return document.querySelector('.card-text').innerHTML"), '')
        self.assertEqual(self.s.js("return document.querySelector('.card-name').textContent"), '{"a":1}')
        self.assertEqual(self.s.js("return document.querySelector('.card-counts').getAttribute('aria-label')"),
                         '0 replies, 0 reposts, 5 likes')
        self.assertEqual(self.toasts(), [])

    def test_filter_is_instant_and_case_insensitive(self):
        self.push('c1', page(6, 'f'))
        self.s.js("document.querySelector('.card').focus()")
        self.s.keys('/')
        self.assertTrue(self.s.js("return document.activeElement.type === 'search'"))
        self.s.keys('GRACE')
        visible = self.s.js("return Quorvel.deck.columns[0].visibleCards().map(e => "
                            "[e.querySelector('.card-name').textContent, e.querySelector('.card-handle').textContent, "
                            "e.querySelector('.card-text').textContent].join(' ').toLowerCase())")
        self.assertTrue(visible)
        self.assertTrue(all('grace' in v for v in visible), visible)
        self.assertEqual(len(visible), self.s.js(
            "return Quorvel.deck.columns[0].entries.filter(e => Quorvel.cards.cardSearchText(e.el).includes('grace')).length"))
        self.assertLess(len(visible), 6)
        self.s.keys(ESC)
        self.assertEqual(len(self.s.js("return Quorvel.deck.columns[0].visibleCards()")), 6)


class Cards(PageCase):
    HOSTILE = '<img src=x onerror="window.__ran=1">'

    def test_fields_are_text_and_markup_runs_nothing(self):
        self.start(key='k', columns=[column('c1', '@ada')])
        self.push('c1', [card(0, 'h', name=self.HOSTILE, handle=self.HOSTILE, time=self.HOSTILE,
                              text='a &lt;b&gt; <img src=x onerror="window.__ran=2"><script>window.__ran=3</script>'
                                   '<a href="javascript:window.__ran=4">j</a><b>bold</b>',
                              link_post='javascript:window.__ran=5')])
        for cls in ('card-name', 'card-handle', 'card-time'):
            self.assertEqual(self.s.js("return document.querySelector('.%s').textContent" % cls), self.HOSTILE)
        self.assertEqual(self.s.js("return document.querySelector('.card-text').textContent"), 'a <b> jbold')
        self.assertEqual(self.s.js("return document.querySelectorAll('.card img[src=x], .card script').length"), 0)
        self.s.click('.card-text')
        self.s.click('.card-time')
        self.s.click('.card-text a')
        time.sleep(0.2)
        self.assertIsNone(self.s.js('return window.__ran || null'))
        self.assertEqual(H.opened(), [])

    def test_escaped_text_reads_back_as_written(self):
        self.start(columns=[column('c1', '@ada')])
        cases = [('Tom &amp; Jerry &lt;3', 'Tom & Jerry <3'),
                 ('a &amp;lt; b', 'a &lt; b'),
                 ('&quot;q&quot; &#x27;s&#x27;', '"q" \'s\''),
                 ('caf&eacute; &#233;', 'caf\u00e9 \u00e9'),
                 ('line\nbreak', 'line\nbreak')]
        self.push('c1', [card(i, 't', text=t) for i, (t, _) in enumerate(cases)])
        self.assertEqual(self.s.js("return [...document.querySelectorAll('.card-text')].map(e => e.textContent)"),
                         [want for _, want in cases])

    def test_only_https_links_are_opened_and_the_page_stays(self):
        self.start(key='k', columns=[column('c1', '@ada')])
        self.settled()
        url = self.s.url()
        self.push('c1', [card(0, 'l', link_post='file:///etc/passwd'), card(1, 'l', link_post='javascript:alert(1)'),
                         card(2, 'l', link_post='http://x.com/a'), card(3, 'l', link_post='https://x.com/ada/status/9')])
        for i in range(1, 5):
            self.s.click('.card:nth-child(%d) .card-time' % i)
        self.s.js("document.querySelector('.card:nth-child(4)').focus()")
        self.s.keys(ENTER)
        self.assertEqual(eventually(lambda: len(H.opened()) >= 2 and H.opened()), ['https://x.com/ada/status/9'] * 2)
        time.sleep(0.3)
        self.assertEqual(len(H.opened()), 2)
        self.assertEqual(self.s.url(), url)

    def test_photo_opens_a_lightbox_that_escape_closes(self):
        self.start(key='k', columns=[column('c1', '@ada', cards=[card(2, 'p', photo=True)])])
        self.s.click('.card-photo')
        self.assertTrue(self.s.js("return !document.getElementById('lightbox').hidden"))
        self.s.keys(ESC)
        self.assertTrue(self.s.js("return document.getElementById('lightbox').hidden"))
        self.assertEqual(self.s.js("return document.activeElement.className"), 'card-photo')
        self.assertEqual(H.opened(), [])

    def test_broken_avatar_falls_back_to_initials(self):
        self.start(key='k', columns=[column('c1', '@ada', cards=[card(0, 'v', avatar='data:image/png;base64,AAAA'),
                                                               card(1, 'v', avatar='javascript:1')])])
        self.s.wait("return document.querySelectorAll('.card-avatar-broken, .card-avatar-fallback').length === 2")
        self.assertEqual(self.s.js("return [...document.querySelectorAll('.card-avatar')].map(e => "
                                   "[e.dataset.initials, getComputedStyle(e, '::after').content])"),
                         [['AL', '"AL"'], ['GH', '"GH"']])


class SettingsAndKeyboard(PageCase):
    def test_theme_and_font_survive_restart(self):
        self.start(columns=[column('c1', '@ada', cards=page(4, 'a'))])
        self.s.click('#open-settings')
        self.s.click('input[value=light]')
        self.s.click('#font-larger')
        self.s.click('#font-larger')
        self.assertEqual(eventually(lambda: H.stored_prefs() == {'tema': 'light', 'tamanho_fonte': '14'} and H.stored_prefs()),
                         {'tema': 'light', 'tamanho_fonte': '14'})
        self.restart()
        self.assertEqual(self.s.js("return document.documentElement.dataset.theme"), 'light')
        self.assertAlmostEqual(self.s.js("return parseFloat(getComputedStyle(document.querySelector('.card-text')).fontSize)"),
                               14 * 4 / 3, delta=0.01)
        self.shot('light-theme')

    def test_unreadable_font_size_falls_back_to_12_and_says_so(self):
        self.start(prefs={'fonte': '14.5', 'tema': None})
        self.assertEqual(self.s.js("return document.getElementById('font-value').textContent"), '12 pt')
        self.assertTrue(any('text size' in t for t in self.toasts()))
        self.assertEqual(self.s.js("return document.documentElement.dataset.theme"), 'dark')

    def test_key_is_masked_toggled_and_saved(self):
        self.start(key='secret-key', columns=[column('c1', '@ada', cards=page(5, 'a'))])
        self.s.click('#open-settings')
        self.s.wait("return document.getElementById('key-input').value === 'secret-key'")
        self.assertEqual(self.s.js("return document.getElementById('key-input').type"), 'password')
        self.shot('settings')
        self.s.click('#key-toggle')
        self.assertEqual(self.s.js("return document.getElementById('key-input').type"), 'text')
        self.s.click('#key-toggle')
        self.s.js("document.getElementById('key-input').value = ''")
        self.s.type('#key-input', '  new-key ')
        self.s.click('#key-save')
        self.assertEqual(eventually(lambda: H.stored_key() == 'new-key' and H.stored_key()), 'new-key')
        self.assertEqual(self.s.js("return document.getElementById('key-input').type"), 'password')
        self.s.keys(ESC)
        self.assertEqual(self.s.js("return document.getElementById('key-input').value"), '')

    def test_failed_calls_say_what_failed(self):
        self.start(key='k', columns=[column('c1', '@ada', cards=page(2, 'a'))],
                   fail={'salvar_tema': 'database is locked', 'salvar_coluna_banco': 'disk full'})
        self.s.click('#open-settings')
        self.s.click('input[value=light]')
        self.s.wait("return document.querySelectorAll('.toast-error').length === 1")
        self.s.keys(ESC)
        self.add('grace')
        self.s.wait("return document.querySelectorAll('.toast-error').length === 2")
        self.assertEqual(self.toasts()[1], 'Couldn\u2019t save the column \u201cgrace\u201d; it is gone after a restart.')
        self.assertEqual(self.s.js("return document.querySelectorAll('.toast-details')[1].textContent"),
                         'salvar_coluna_banco: disk full')
        self.assertIn('Not saved', self.health(1))

    def test_keyboard_moves_between_cards_and_columns(self):
        self.start(key='k', columns=[column('c1', 'a', cards=page(3, 'a')), column('c2', 'b', cards=page(2, 'b'))])
        self.wait_refreshes_done()
        self.s.js("document.activeElement.blur()")
        focused = "return document.activeElement.closest('.card') && Quorvel.columns.Column && document.activeElement.getAttribute('aria-posinset')"
        self.s.keys('j')
        self.assertEqual(self.s.js(focused), '1')
        self.s.keys('jj')
        self.assertEqual(self.s.js(focused), '3')
        self.s.keys('k')
        self.assertEqual(self.s.js(focused), '2')
        self.s.keys('l')
        self.assertEqual(self.s.js("return document.activeElement.closest('.column')._column.titulo"), 'b')
        self.s.keys('r')
        self.s.wait("return window.__calls.some(c => c[0] === 'forcar_atualizacao_botao')")
        self.assertEqual([c[1:3] for c in self.calls('forcar_atualizacao_botao')], [['b', 'c2']])
        self.s.keys('?')
        self.assertTrue(self.s.js("return !document.getElementById('help').hidden"))
        self.s.keys(ESC)
        self.s.keys('n')
        self.assertEqual(self.s.js("return document.activeElement.id"), 'add-input')
        self.assertEqual(self.s.js("return [...document.querySelectorAll('.col-feed')].map(f => f.getAttribute('role'))"),
                         ['feed', 'feed'])
        self.assertTrue(self.s.js("return [...document.querySelectorAll('.card')].every("
                                  "c => c.tagName === 'ARTICLE' && c.getAttribute('aria-label'))"))

    def test_deck_of_four_columns_screenshot(self):
        self.start(key='k', columns=[column('a', '@ada', cards=page(12, 'a')),
                                     column('b.n5', 'rust lang', True, cards=page(12, 'b', 2)),
                                     column('c', '@grace', cards=page(12, 'c', 4)),
                                     column('d.w15', '#space', True, cards=page(12, 'd', 1))],
                   )
        self.settled()
        self.push('a', page(12, 'a'))
        self.shot('deck-4-columns')
        self.s.js("document.documentElement.dataset.theme = 'contrast'")
        self.shot('high-contrast')


if __name__ == '__main__':
    unittest.main(verbosity=2)
