"""End-to-end test of the page in the user's language: Brazilian Portuguese
when the system's locale says so (see page_test.py for the backends)."""
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from page_cards import card, page  # noqa: E402
from page_case import H, PageCase, column, setUpModule, tearDownModule  # noqa: E402,F401

# Every text the page shows on screen or to screen readers, with the
# English table's texts that differ in Portuguese found among them.
ENGLISH_LEFT = r"""
const en = QuorvelParts['strings.en'], pt = QuorvelParts['strings.pt-BR'];
const english = new Set();
for (const [k, v] of Object.entries(en)) if (typeof v === 'string' && v !== pt[k] && !v.includes('{')) english.add(v);
const found = new Set();
const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
for (let n = walker.nextNode(); n; n = walker.nextNode()) if (english.has(n.data.trim())) found.add(n.data.trim());
for (const e of document.querySelectorAll('[aria-label], [title], [placeholder]'))
  for (const a of ['aria-label', 'title', 'placeholder']) if (english.has(e.getAttribute(a))) found.add(a + '=' + e.getAttribute(a));
return [...found];
"""


# A post with counts of 0, 2 and 1, on December 16.
ONE = card(1, 'l', name='Ada Lovelace', handle='@ada', replies='0', rts='2', likes='1', time='Dec 16 ')
COUNTS_AND_DAY = ("const c = document.querySelectorAll('.card')[1];"
                  "return [c.querySelector('.card-counts').getAttribute('aria-label'), c.querySelector('.card-time').textContent,"
                  "        c.getAttribute('aria-label')]")


def portuguese_locale():
    """Environment for a program in a Brazilian Portuguese locale, built in
    a folder of its own (the system needs none installed)."""
    folder = os.path.join(os.environ.get('QUORVEL_E2E_ROOT') or tempfile.gettempdir(), 'locales')
    if not os.path.isdir(os.path.join(folder, 'pt_BR.UTF-8')):
        os.makedirs(folder, exist_ok=True)
        subprocess.run(['localedef', '-i', 'pt_BR', '-f', 'UTF-8', os.path.join(folder, 'pt_BR.UTF-8')], check=True)
    return {'LOCPATH': folder, 'LC_ALL': 'pt_BR.UTF-8', 'LANG': 'pt_BR.UTF-8'}


def no_locales():
    """A folder of locale data with nothing in it: with LOCPATH naming it,
    the C library finds no locale but C, whatever the system has installed."""
    folder = os.path.join(os.environ.get('QUORVEL_E2E_ROOT') or tempfile.gettempdir(), 'no-locales')
    os.makedirs(folder, exist_ok=True)
    return folder


class Language(PageCase):
    def test_counts_and_days_in_english(self):
        self.start(key='k', columns=[column('c1', '@ada', cards=[card(0, 'e', replies='1.2K'), ONE])])
        self.assertEqual(self.s.js(COUNTS_AND_DAY), ['0 replies, 2 reposts, 1 like', 'Dec 16', 'Ada Lovelace, @ada, Dec 16'])
        # A count that came as text is shown as it came.
        self.assertTrue(self.s.js("return document.querySelector('.card-counts').getAttribute('aria-label')")
                        .startswith('1.2K replies, '))

    def test_portuguese_from_the_desktop_without_the_locale_installed(self):
        for env in ({'LANG': 'pt_BR.UTF-8'}, {'LANG': 'de_DE.UTF-8', 'LANGUAGE': 'pt_BR:de'}):
            H.extra_env = dict(env, LOCPATH=no_locales())
            try:
                self.start(key='k', columns=[column('c1', '@ada', cards=[card(0, 'l', likes='12345')])])
                self.settled()
                self.assertEqual(self.s.js("return [navigator.language, document.documentElement.lang]"),
                                 ['pt-BR', 'pt-BR'], env)
                self.assertEqual(self.s.js("return document.getElementById('add-input').placeholder"),
                                 'Adicionar coluna: @perfil ou palavras de pesquisa')
                self.assertIn('12.345', self.s.js("return document.querySelector('.card-counts').textContent"))
            finally:
                H.extra_env = {}
        self.shot('portuguese-without-locale')
        # The program ran without either locale's data.
        found = subprocess.run(['locale', '-a'], env=dict(os.environ, LOCPATH=no_locales()),
                               capture_output=True, text=True).stdout.split()
        self.assertFalse([name for name in found if name.startswith(('pt', 'de'))], found)

    def test_portuguese_from_the_system_locale(self):
        H.extra_env = portuguese_locale()
        try:
            self.start(key='k', columns=[column('c1', '@ada', cards=[card(0, 'l', likes='12345', time='recente'), ONE]),
                                         column('c2', 'rust lang', True, cards=page(2, 'r'))])
            self.settled()
            self.assertEqual(self.s.js("return [navigator.language, document.documentElement.lang]"), ['pt-BR', 'pt-BR'])
            self.assertEqual(self.s.js("return document.getElementById('add-input').placeholder"),
                             'Adicionar coluna: @perfil ou palavras de pesquisa')
            self.assertEqual(self.s.js("return [...document.querySelectorAll('.col-kind-label')].map(e => e.textContent)"),
                             ['Perfil', 'Pesquisa'])
            drawn = self.s.js("const c = document.querySelector('.card');"
                              "return [c.querySelector('.card-time').textContent, c.querySelector('.card-counts').textContent,"
                              "        c.querySelector('.card-text').textContent]")
            self.assertEqual(drawn[0], 'agora')
            self.assertIn('12.345', drawn[1])
            self.assertEqual(drawn[2], card(0)['text'])   # the post itself is never translated
            # Counts by the language's plural rules (one for 0 and 1 in
            # Portuguese), the day and month in its words.
            self.assertEqual(self.s.js(COUNTS_AND_DAY),
                             ['0 resposta, 2 reposts, 1 curtida', '16 de dez.', 'Ada Lovelace, @ada, 16 de dez.'])
            self.push('c1', page(3, 'n'))
            self.assertIn('atualizada agora', self.health(0))
            self.s.js("Quorvel.deck.columns[1].toggleMenu(true)")
            self.assertEqual(self.s.js(ENGLISH_LEFT), [])
            self.shot('portuguese')
            self.s.js("Quorvel.deck.columns[1].toggleMenu(false); Quorvel.deck.tune({keyringRetryMs: 60000})")
            # What the deck says about failed refreshes: in each column, then
            # once for the deck.
            for estados in (('sem_rede', 'chave_recusada'), ('chave_bloqueada', 'chave_bloqueada')):
                for col, estado in zip(('c1', 'c2'), estados):
                    self.status(col, estado)
                self.assertEqual(self.s.js(ENGLISH_LEFT), [])
                self.shot('portuguese-' + '-'.join(estados))
            self.s.click('#open-settings')
            self.assertEqual(self.s.js(ENGLISH_LEFT), [])
            self.s.click('#settings-close')
            self.s.js("document.querySelector('.card').focus()")
            self.s.keys('?')
            self.assertEqual(self.s.js(ENGLISH_LEFT), [])
            self.shot('portuguese-help')
        finally:
            H.extra_env = {}


if __name__ == '__main__':
    unittest.main(verbosity=2)
