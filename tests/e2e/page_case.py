"""What the deck page tests share: the backend (see page_backend.py), one
per test module, and a test case with the page's common steps."""
import json
import os
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from page_backend import make_backend  # noqa: E402
from webdriver import ALT, CTRL, DOWN, ENTER, ESC, LEFT, RIGHT, SHIFT, TAB, UP  # noqa: E402,F401  (for the tests)

ARTIFACTS = os.environ.get('QUORVEL_E2E_ARTIFACTS') or tempfile.mkdtemp(prefix='quorvel-page-shots-')


class _Backend:
    """The module's backend, made by setUpModule (imported into each test
    module) and closed by tearDownModule."""
    current = None

    def __getattr__(self, name):
        return getattr(_Backend.current, name)

    def __setattr__(self, name, value):
        setattr(_Backend.current, name, value)


H = _Backend()


def setUpModule():
    os.makedirs(ARTIFACTS, exist_ok=True)
    _Backend.current = make_backend()


def tearDownModule():
    _Backend.current.close()


def column(id_, titulo, search=False, cards=None):
    return {'id': id_, 'titulo': titulo, 'eh_pesquisa': search, 'cache': json.dumps(cards) if cards else ''}


def eventually(fn, timeout=8.0):
    end = time.time() + timeout
    while True:
        value = fn()
        if value or time.time() > end:
            return value
        time.sleep(0.05)


class PageCase(unittest.TestCase):
    def setUp(self):
        self.s = getattr(_Backend.current, 's', None)

    def start(self, **state):
        H.start(**state)
        self.s = H.s

    def restart(self):
        H.restart()
        self.s = H.s

    def shot(self, name):
        # Two frames, so that what the page just changed is on the screen.
        self.s.execute_async('requestAnimationFrame(() => requestAnimationFrame(arguments[0]))')
        H.screenshot(os.path.join(ARTIFACTS, 'page-%s.png' % name))

    def push(self, col_id, tweets, append=False, username='x'):
        self.s.js('renderizarFeedPerfil(arguments[0])',
                  {'id_coluna': col_id, 'username': username, 'tweets': tweets, 'append': append})
        self.s.wait("return Quorvel.deck.columns.every(c => !c.restTimer)")

    def wait_refreshes_done(self):
        # A refresh asked for while the column's own is under way joins it;
        # tests that count the user's refreshes wait for the deck's first.
        self.s.wait("return (b => !b.queued && !b.inFlight)(Quorvel.scheduler.busy())")

    def col_ids(self):
        return self.s.js("return Quorvel.deck.columns.map(c => c.titulo)")

    def col_id(self, index):
        return self.s.js("return Quorvel.deck.columns[arguments[0]].id", index)

    def card_ids(self, index=0):
        return self.s.js("return Quorvel.deck.columns[arguments[0]].entries.map(e => e.key)", index)

    def health(self, index=0):
        return self.s.js("return document.querySelectorAll('.col-health-text')[arguments[0]].textContent", index)

    def stored_titles(self):
        return [c[1] for c in H.stored_columns()]

    def calls(self, name):
        return [c for c in self.s.js('return window.__calls') if c[0] == name]

    def toasts(self):
        return self.s.js("return [...document.querySelectorAll('.toast-text')].map(t => t.textContent)")

    def settled(self):
        """Every column has refreshed and heard what its refresh came to."""
        self.s.wait("return !document.querySelector('.column.loading') &&"
                    " Quorvel.deck.columns.every(c => c.estado || c.refreshFailed)", 15)

    def status(self, col_id, estado, detalhe='detail'):
        self.s.js('renderizarEstadoColuna(arguments[0])', {'id_coluna': col_id, 'estado': estado, 'detalhe': detalhe})

    def notices(self):
        """The deck's notices as drawn: they are drawn once a frame, so two
        frames are let pass first."""
        return self.s.execute_async(
            "const done = arguments[arguments.length - 1];"
            "requestAnimationFrame(() => requestAnimationFrame(() => done("
            "[...document.querySelectorAll('#deck-notices:not([hidden]) .deck-notice')].map(n => n.textContent))))")

    def layout_ids(self):
        return [e['id'] for e in H.stored_layout()['colunas']]

    def add(self, value):
        self.s.type('#add-input', value)
        hint = self.s.js("return document.getElementById('add-hint').textContent")
        self.s.click('#add-button')
        return hint
