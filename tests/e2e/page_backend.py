"""Runs the deck page for end-to-end tests, on one of two backends:

  real      the built program through WebKitWebDriver (quorvel_e2e, under
            sandbox.py), with its own bridge, database and keyring; chosen
            when QUORVEL_BINARY is set.
  chromium  the shipped page in headless Chromium through chromedriver, with
            tests/e2e/page_fake_api.js in place of the bridge; for working on
            the page without building the program
            (QUORVEL_PAGE_BACKEND=chromium, needs chromium and chromium-driver).

Both give the tests the same view: a WebDriver session on the page, a way to
set up the stored state (key, preferences, saved columns with raw cache text),
restart, and read back what was stored, which links were opened and which
desktop notifications were asked for (and click one).
"""
import json
import os
import shutil
import sqlite3
import subprocess
import tempfile
import threading
from functools import partial
from http.server import SimpleHTTPRequestHandler, ThreadingHTTPServer

from webdriver import Session, start_driver, stop_driver

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.abspath(os.path.join(HERE, '..', '..'))

for var in ('http_proxy', 'https_proxy', 'HTTP_PROXY', 'HTTPS_PROXY', 'all_proxy', 'ALL_PROXY'):
    os.environ.pop(var, None)


# Records bridge calls in the page and fails the named ones on demand, by
# wrapping window.Api (the program's own object is frozen; the page looks it
# up on every call).
RECORDER = """
const fail = arguments[0];
const api = window.__realApi || window.Api;
window.__realApi = api;
window.__calls = window.__calls || [];
const wrapped = {};
for (const name of Object.keys(api)) {
  wrapped[name] = (...args) => {
    window.__calls.push([name].concat(name === 'salvar_api_key' ? ['***'] : args.slice(0, 2)));
    if (fail[name]) return Promise.reject(new Error(fail[name]));
    return api[name](...args);
  };
}
window.Api = wrapped;
"""


class _Quiet(SimpleHTTPRequestHandler):
    def log_message(self, *a):
        pass


class ChromiumBackend:
    name = 'chromium'

    def __init__(self, width=1350, height=880):
        self.dir = tempfile.mkdtemp(prefix='quorvel-page-')
        site = os.path.join(self.dir, 'site')
        shutil.copytree(os.path.join(SOURCE, 'resources'), site)
        # The program injects window.Api before any page script runs; here
        # the fake takes its place, loaded first.
        shutil.copy(os.path.join(HERE, 'page_fake_api.js'), os.path.join(site, 'fake_api.js'))
        index = os.path.join(site, 'index.html')
        with open(index) as f:
            text = f.read()
        with open(index, 'w') as f:
            f.write(text.replace('<link rel="stylesheet"', '<script src="fake_api.js"></script>\n<link rel="stylesheet"', 1))
        self.server = ThreadingHTTPServer(('127.0.0.1', 0), partial(_Quiet, directory=site))
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.url = 'http://127.0.0.1:%d/index.html' % self.server.server_address[1]
        self.driver, base = start_driver(['chromedriver'])
        self.s = Session.start(base, {'browserName': 'chrome', 'goog:chromeOptions': {
            'binary': os.environ.get('QUORVEL_CHROMIUM', '/usr/bin/chromium'),
            'args': ['--headless=new', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
                     '--disable-background-networking', '--disable-component-update', '--disable-sync',
                     '--disable-dev-shm-usage', '--user-data-dir=' + os.path.join(self.dir, 'profile'),
                     '--window-size=%d,%d' % (width, height)]}})
        self.fail = {}

    def start(self, key=None, columns=(), prefs=None, fail=None, feeds=None, layout=None):
        self.s.navigate(self.url)
        self.s.js('window.__fake.reset(arguments[0])',
                  {'key': key, 'columns': list(columns), 'prefs': prefs or {}, 'feeds': feeds or {},
                   'layout': layout})
        self.fail = fail or {}
        self.restart()

    def restart(self):
        self.s.navigate(self.url)
        self.s.wait("return document.body.classList.contains('ready')")
        self.s.js(RECORDER, self.fail)

    def screenshot(self, path):
        self.s.screenshot(path)

    def stored_columns(self):
        return [(c['id'], c['titulo'], bool(c['eh_pesquisa']), c['cache'])
                for c in self.s.js('return window.__fake.store.columns')]

    def stored_layout(self):
        return self.s.js('return window.__fake.store.layout')

    def store_layout(self, layout):
        """Writes the stored layout as another program would."""
        self.s.js('window.__fake.store.layout = arguments[0]; window.__fake.save()', layout)

    def stored_prefs(self):
        p = self.s.js('return window.__fake.store.prefs')
        return {'tema': p.get('tema'), 'tamanho_fonte': None if p.get('fonte') is None else str(p['fonte'])}

    def stored_key(self):
        return self.s.js('return window.__fake.store.key')

    def opened(self):
        return self.s.js('return window.__fake.store.opened')

    def notified(self):
        """The desktop notifications asked for: [{'summary', 'body'}]."""
        return [{'summary': n['summary'], 'body': n['body']}
                for n in self.s.js('return window.__fake.store.notified || []')]

    def click_notification(self, index):
        """A click on the index-th notification: what the program then does
        for the page (no window to raise here)."""
        self.s.js("const n = window.__fake.store.notified[arguments[0]];"
                  "if (typeof mostrarColuna === 'function') mostrarColuna({id_coluna: n.key});", index)

    def close(self):
        try:
            self.s.end()
        except Exception:
            pass
        stop_driver(self.driver)
        self.server.shutdown()
        shutil.rmtree(self.dir, ignore_errors=True)


class RealBackend:
    """The program itself. Stored state is written into its database file
    between runs and the key through its bridge; links go to a fake default
    browser that logs them."""
    name = 'real'

    def __init__(self):
        import quorvel_e2e
        self.e2e = quorvel_e2e
        self.app = None
        self.home = None
        self.browser = None
        self.notifications = None
        self.fail = {}
        self.extra_env = {}   # more environment for the program's next start

    def _launch(self):
        self.app = self.e2e.start_app(home=self.home, extra_env=dict(self.browser.env(), **self.extra_env))
        self.s = self.app.session
        self.s.wait("return document.body.classList.contains('ready')", 15)
        self.s.js(RECORDER, self.fail)

    def _stop(self):
        if self.app:
            self.app.close()
            self.app = None

    def start(self, key=None, columns=(), prefs=None, fail=None, feeds=None, layout=None):
        # One home for all tests (a launch is the slow part): the running
        # program's database is emptied and filled, then the program restarts.
        if self.app is None:
            self.home = self.e2e.new_home()
            self.browser = self.e2e.FakeBrowser(self.home)
            # The desktop's notification server, for the whole module (a
            # start that failed left the earlier one holding the bus name).
            if getattr(self, 'notifications', None):
                self.notifications.stop()
            self.notifications = self.e2e.FakeNotifications(self.home)
            self.fail = {}
            self._launch()
        self.opened_before = len(self.browser.opened())
        self.notified_before = len(self.notifications.calls())
        # The keyring outlives a run; every start states the key it wants.
        ok, err = self.app.call('salvar_api_key', key or '')
        assert ok, err
        db_path = self.app.db_path
        self._stop()
        con = sqlite3.connect(db_path, timeout=5)
        try:
            con.execute('DELETE FROM colunas')
            con.execute("DELETE FROM configuracoes WHERE chave IN ('tema', 'tamanho_fonte', 'layout_deck')")
            if layout is not None:
                con.execute("INSERT INTO configuracoes (chave, valor) VALUES ('layout_deck', ?)", (json.dumps(layout),))
            for c in columns:
                con.execute('INSERT INTO colunas (id, titulo, eh_pesquisa, cache_dados) VALUES (?, ?, ?, ?)',
                            (c['id'], c['titulo'], 1 if c['eh_pesquisa'] else 0, c['cache']))
            for k, v in (prefs or {}).items():
                con.execute('INSERT OR REPLACE INTO configuracoes (chave, valor) VALUES (?, ?)',
                            ({'fonte': 'tamanho_fonte'}.get(k, k), v))
            con.commit()
        finally:
            con.close()
        self.fail = fail or {}
        self._launch()

    def restart(self):
        self._stop()
        self._launch()

    def screenshot(self, path):
        # The whole X screen: the window as the user sees it.
        subprocess.run(['import', '-window', 'root', path], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def stored_columns(self):
        return [(i, t, bool(p), c) for i, t, p, c in
                self.app.query('SELECT id, titulo, eh_pesquisa, cache_dados FROM colunas ORDER BY rowid')]

    def stored_layout(self):
        rows = self.app.query("SELECT valor FROM configuracoes WHERE chave = 'layout_deck'")
        return json.loads(rows[0][0]) if rows else None

    def store_layout(self, layout):
        """Writes the stored layout as another program would."""
        con = sqlite3.connect(self.app.db_path, timeout=5)
        try:
            con.execute("INSERT OR REPLACE INTO configuracoes (chave, valor) VALUES ('layout_deck', ?)", (json.dumps(layout),))
            con.commit()
        finally:
            con.close()

    def stored_prefs(self):
        rows = dict(self.app.query('SELECT chave, valor FROM configuracoes'))
        return {'tema': rows.get('tema'), 'tamanho_fonte': rows.get('tamanho_fonte')}

    def stored_key(self):
        ok, value = self.app.call('obter_api_key')
        return value if ok else None

    def opened(self):
        return self.browser.opened()[self.opened_before:]

    def _notify_calls(self):
        return self.notifications.calls()[self.notified_before:]

    def notified(self):
        """The desktop notifications the server got since start():
        [{'summary', 'body'}], the body as the user reads it."""
        plain = lambda t: t.replace('&lt;', '<').replace('&gt;', '>').replace('&amp;', '&')
        return [{'summary': c['summary'], 'body': plain(c['body'])} for c in self._notify_calls()]

    def click_notification(self, index):
        """A click on the index-th notification since start()."""
        self.notifications.click(self._notify_calls()[index]['id'])

    def close(self):
        self._stop()
        if self.notifications:
            self.notifications.stop()


def make_backend():
    choice = os.environ.get('QUORVEL_PAGE_BACKEND') or ('real' if os.environ.get('QUORVEL_BINARY') else 'chromium')
    return RealBackend() if choice == 'real' else ChromiumBackend()
