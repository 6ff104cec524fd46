"""End-to-end tests of what the deck says about each column's last refresh:
the column's line, the deck's notices, the saved copy's age, and what their
buttons do (see page_test.py for the backends)."""
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from page_cards import page  # noqa: E402
from page_case import ESC, H, PageCase, column, setUpModule, tearDownModule  # noqa: E402,F401


class Statuses(PageCase):
    """What the line of a column and the deck's notices say about the last
    refresh of each column, and what their buttons do."""
    TWO_HOURS_AGO = int(time.time() * 1000) - (2 * 60 + 1) * 60 * 1000

    def setUp(self):
        super().setUp()
        self.start(key='k', columns=[column('c1', '@ada', cards=page(3, 'a')), column('c2', 'rust', True, cards=page(2, 'r')),
                                     column('c3', '@grace')],
                   layout={'colunas': [{'id': 'c1', 'ultimo_sucesso': self.TWO_HOURS_AGO}, {'id': 'c2'}, {'id': 'c3'}]})
        self.settled()
        for c in ('c1', 'c2', 'c3'):
            self.status(c, 'ok', '0 posts came back.')

    def action(self, index):
        return self.s.js("const b = document.querySelectorAll('.col-health-action')[arguments[0]];"
                         "return b.hidden ? null : b.textContent", index)

    def test_each_outcome_in_words_with_what_fixes_it(self):
        cases = [
            ('ok', '', None),
            ('vazio', 'No posts came back', None),
            ('sem_chave', 'No key saved', 'Open settings'),
            ('chave_bloqueada', 'The keyring is locked: unlock it to refresh', 'Try again'),
            ('chave_invalida', 'The saved key has characters that can\u2019t be sent', 'Open settings'),
            ('chave_recusada', 'The service refused the key', 'Open settings'),
            ('limite', 'Too many requests: the service asks to wait', 'Try again'),
            ('servico_falhou', 'The service failed', 'Try again'),
            ('sem_rede', 'Offline', 'Try again'),
            ('tempo_esgotado', 'The service took too long to answer', 'Try again'),
            ('certificado', 'The service\u2019s certificate was refused', 'Try again'),
            ('resposta_invalida', 'The service\u2019s answer could not be read', 'Try again'),
            ('an unknown one', 'The service failed', 'Try again'),
        ]
        for estado, words, action in cases:
            with self.subTest(estado=estado):
                self.status('c3', estado, 'The service said why: ' + estado + '.')
                self.assertEqual(self.health(2), words)
                self.assertEqual(self.action(2), action)
                tip = self.s.js("return document.querySelectorAll('.col-health')[2].title")
                self.assertEqual(tip, '' if estado == 'ok' else 'The service said why: ' + estado + '.')
        self.assertEqual(self.notices(), [])
        # A column showing its saved copy says how old it is, after a restart
        # as well, offline or not.
        ago = self.s.js("return Quorvel.i18n.ago(arguments[0])", self.TWO_HOURS_AGO)
        self.assertEqual(self.health(0), 'saved copy from ' + ago)
        self.status('c1', 'sem_rede')
        self.assertEqual(self.health(0), 'Offline \u00b7 saved copy from ' + ago)
        self.shot('status-offline-saved-copy')
        self.status('c2', 'chave_recusada')
        self.assertEqual(self.health(1), 'The service refused the key \u00b7 saved copy')
        self.shot('status-lines')
        self.push('c2', page(2, 'n'))
        self.status('c2', 'ok')
        self.assertEqual(self.health(1), 'updated just now')

    def test_a_refresh_that_brought_posts_dates_the_saved_copy_for_the_next_start(self):
        self.push('c1', page(2, 'n'))
        self.status('c1', 'ok')
        self.s.wait("return !Quorvel.deck.isSaving()")
        saved = H.stored_layout()['colunas'][0]
        self.assertEqual(saved['id'], 'c1')
        self.assertLess(abs(saved['ultimo_sucesso'] - time.time() * 1000), 60000)
        self.restart()
        self.settled()   # offline here: every refresh at start fails
        ago = self.s.js("return Quorvel.i18n.ago(arguments[0])", saved['ultimo_sucesso'])
        self.assertIn('saved copy from ' + ago, self.health(0))

    def test_one_notice_for_a_reason_several_columns_share(self):
        self.status('c1', 'sem_rede')
        self.assertEqual(self.notices(), [])
        self.status('c2', 'sem_rede')
        self.status('c3', 'servico_falhou')
        self.assertEqual(self.notices(), ['You\u2019re offline; 2 columns show their saved copies: @ada and rustTry again'])
        ago = self.s.js("return Quorvel.i18n.ago(arguments[0])", self.TWO_HOURS_AGO)
        # The covered columns keep a short line; the notice says the rest.
        self.assertEqual(self.health(0), 'Offline \u00b7 saved copy from ' + ago)
        self.assertEqual(self.health(1), 'Offline \u00b7 saved copy')
        self.assertEqual(self.health(2), 'The service failed')
        self.shot('deck-notice-offline')
        # The notice's button retries the columns it speaks for.
        self.s.click('#deck-notices button')
        self.s.wait("return window.__calls.filter(c => c[0] === 'forcar_atualizacao_botao').length >= 2")
        time.sleep(0.3)
        self.assertEqual(sorted(c[2] for c in self.calls('forcar_atualizacao_botao')), ['c1', 'c2'])
        self.settled()
        for c in ('c1', 'c2', 'c3'):
            self.status(c, 'chave_recusada')
        self.assertEqual(self.notices(), ['The service refused your key for 3 columns; check the key in Settings: @ada, rust, and @graceOpen settings'])
        # A column that works is never among those a notice names.
        self.status('c2', 'ok')
        self.assertEqual(self.notices(), ['The service refused your key for 2 columns; check the key in Settings: @ada and @graceOpen settings'])
        self.assertNotIn('refused', self.health(1))
        self.assertIn('Key refused', self.health(0))
        self.status('c3', 'ok')
        self.assertEqual(self.notices(), [])
        self.assertEqual(self.health(0), 'The service refused the key \u00b7 saved copy from ' + ago)

    def test_buttons_open_the_settings_or_try_again(self):
        self.status('c3', 'chave_recusada')
        self.s.js("document.querySelectorAll('.col-health-action')[2].click()")
        self.s.wait("return !document.getElementById('settings').hidden && document.activeElement.id === 'key-input'")
        self.s.keys(ESC)
        self.status('c3', 'tempo_esgotado')
        self.s.js("document.querySelectorAll('.col-health-action')[2].click()")
        self.s.wait("return window.__calls.some(c => c[0] === 'forcar_atualizacao_botao')")
        self.assertEqual([c[1:3] for c in self.calls('forcar_atualizacao_botao')], [['@grace', 'c3']])

    def test_a_locked_keyring_is_read_again_and_the_columns_refresh_once_it_opens(self):
        self.s.js("window.__calls.length = 0; Quorvel.deck.tune({keyringRetryMs: 300});"
                  "for (const id of ['c1', 'c2']) renderizarEstadoColuna("
                  "{id_coluna: id, estado: 'chave_bloqueada', detalhe: 'locked'})")
        self.assertEqual(self.notices(), ['The system keyring is locked. 2 columns refresh once you unlock it: @ada and rustTry again'])
        self.shot('deck-notice-keyring-locked')
        # The keyring here is open: the next read gives the key, and both
        # columns refresh (to a network there is none of).
        self.s.wait("return Quorvel.deck.columns.every(c => c.estado !== 'chave_bloqueada')", 15)
        self.assertEqual(self.refreshes(), [['obter_api_key'], ['forcar_atualizacao_botao', '@ada', 'c1'],
                                            ['forcar_atualizacao_botao', 'rust', 'c2']])
        # Coming back to the window reads it as well.
        self.s.js("Quorvel.deck.tune({keyringRetryMs: 60000})")
        time.sleep(0.5)   # the short wait above has run out
        self.status('c3', 'chave_bloqueada')
        self.s.js("window.__calls.length = 0; window.dispatchEvent(new Event('focus'))")
        self.s.wait("return window.__calls.some(c => c[0] === 'forcar_atualizacao_botao')")
        self.assertEqual(self.refreshes(), [['obter_api_key'], ['forcar_atualizacao_botao', '@grace', 'c3']])

    def refreshes(self):
        return [c[:3] for c in self.s.js('return window.__calls')
                if c[0] in ('obter_api_key', 'buscar_feed_perfil', 'buscar_na_rede', 'forcar_atualizacao_botao')]

    def test_saving_a_key_retries_the_columns_that_failed(self):
        self.status('c1', 'chave_recusada')
        self.status('c2', 'vazio')
        self.status('c3', 'sem_chave')
        self.s.click('#open-settings')
        self.s.js("document.getElementById('key-input').value = ''")
        self.s.type('#key-input', 'fixed-key')
        self.s.click('#key-save')
        self.s.wait("return window.__calls.filter(c => c[0] === 'forcar_atualizacao_botao').length >= 2", 10)
        time.sleep(0.6)
        self.assertEqual(sorted(c[2] for c in self.calls('forcar_atualizacao_botao')), ['c1', 'c3'])


if __name__ == '__main__':
    unittest.main(verbosity=2)
