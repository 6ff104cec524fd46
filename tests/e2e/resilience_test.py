"""The real program on a bad day: a key far too long, a keyring that does not
answer or is locked, a disk with no room left.

Runs as root under sandbox.py (display, session bus, unlocked keyring,
loopback-only network) and service_sandbox.sh --in-sandbox (the service's
address leads to the local stand-in, and this process has a mount namespace
of its own, where a small tmpfs stands for a full disk):

  sandbox.py -- service_sandbox.sh --in-sandbox WORK SCENARIO python3 resilience_test.py

Screenshots of each state go to $QUORVEL_E2E_ARTIFACTS.
"""

import json
import os
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from quorvel_e2e import new_home, start_app  # noqa: E402

KEY = 'k-resilience-0123'
MARKER = 'QUORVEL_E2E_MARKER'


def card(i, text=None):
    return {'id': str(i), 'name': 'Saved %d' % i, 'handle': '@saved', 'avatar': '', 'text': text or 'saved post %d' % i,
            'midia_url': None, 'link_post': 'https://x.com/saved/status/%d' % i, 'time': '10:00',
            'replies': '0', 'rts': '0', 'likes': '0'}


def eventually(fn, timeout=15.0, step=0.05):
    end = time.monotonic() + timeout
    while True:
        value = fn()
        if value or time.monotonic() > end:
            return value
        time.sleep(step)


def keyring_daemons():
    """Pids of the gnome-keyring daemons of this sandbox (by its marker)."""
    marker = ('%s=%s' % (MARKER, os.environ[MARKER])).encode()
    found = []
    for entry in os.listdir('/proc'):
        if not entry.isdigit():
            continue
        try:
            with open('/proc/%s/comm' % entry) as f:
                if f.read().strip() != 'gnome-keyring-d':
                    continue
            with open('/proc/%s/environ' % entry, 'rb') as f:
                if marker in f.read().split(b'\0'):
                    found.append(int(entry))
        except OSError:
            pass
    return found


def stand_in_proxy_port():
    """The port of the stand-in's CONNECT proxy (it notes each tunnel in the
    service log)."""
    with open(os.environ['QV_SERVICE_INFO']) as f:
        return json.load(f)['ports']['proxy']


def write_scenario(routes):
    with open(os.environ['QV_SCENARIO'], 'w') as f:
        json.dump({'routes': routes}, f)


class Deck:
    """A started program and what the tests read from its page."""

    def __init__(self, home, extra_env=None):
        self.app = start_app(home=home, extra_env=extra_env)
        self.s = self.app.session
        self.s.set_script_timeout(120000)

    def call(self, name, *args):
        return self.app.call(name, *args)

    def toasts(self):
        return self.s.execute("return [...document.querySelectorAll('.toast-text')].map(t => t.textContent)")

    def shot(self, name):
        self.s.execute_async('requestAnimationFrame(() => requestAnimationFrame(arguments[0]))')
        return self.app.save_screenshot('resilience-%s.png' % name)

    def close(self):
        return self.app.close()


RECORDER = r"""
if (!window.__qv) {
  const original = window.renderizarFeedPerfil;
  const originalStatus = window.renderizarEstadoColuna;
  window.__qv = {pushes: [], statuses: []};
  window.renderizarFeedPerfil = function (p) { window.__qv.pushes.push(p); return original(p); };
  window.renderizarEstadoColuna = function (s) {
    window.__qv.statuses.push(s);
    if (typeof originalStatus === 'function') originalStatus(s);
  };
}
"""


def unlock_keyring():
    """Unlocks the login keyring with its password, as the desktop's unlock
    prompt would: a daemon that takes over from the running one."""
    subprocess.run(['gnome-keyring-daemon', '--replace', '--unlock', '--components=secrets', '--daemonize'],
                   input=os.environ['QUORVEL_E2E_KEYRING_PASSWORD'].encode(), stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, check=True)


class BadDay(unittest.TestCase):
    def saved_home(self, cards, more_columns=None):
        """A home where the program has kept the key, the column c1 (@saved)
        with that many cards, and more_columns (id: title) without any."""
        home = new_home()
        deck = Deck(home)
        try:
            deck.call('salvar_api_key', KEY)
            deck.call('salvar_coluna_banco', 'c1', '@saved', False)
            deck.call('atualizar_cache_coluna', 'c1', [card(i) for i in range(cards)])
            for id_coluna, titulo in (more_columns or {}).items():
                deck.call('salvar_coluna_banco', id_coluna, titulo, False)
        finally:
            self.assertEqual(deck.close(), 0)
        return home

    def test_a_body_of_hundreds_of_megabytes_fails_while_it_is_read(self):
        write_scenario([{'path': '/timeline.php', 'query': {'screenname': 'enorme'}, 'stream_bytes': 200 * 1000 * 1000}])
        deck = Deck(new_home())
        try:
            deck.call('salvar_api_key', KEY)
            deck.call('salvar_coluna_banco', 'c1', '@enorme', False)
            deck.call('atualizar_cache_coluna', 'c1', [card(1)])
            deck.s.execute(RECORDER)
            before = deck.app.memory_kb('VmHWM')
            started = time.monotonic()
            self.assertEqual(deck.call('buscar_feed_perfil', '@enorme', 'c1'), (True, True))
            pushes = eventually(lambda: deck.s.execute("return window.__qv.pushes.filter(p => p.id_coluna === 'c1')"), 60)
            took = time.monotonic() - started
            self.assertEqual(len(pushes), 1)
            self.assertEqual(pushes[0]['tweets'], [])
            lines = [l for l in deck.app.stdout_lines() if 'Falha no request' in l]
            self.assertEqual(lines, ['[SCRAPER TECH] Falha no request: the response is larger than 67108864 bytes'])
            grown_mb = (deck.app.memory_kb('VmHWM') - before) / 1024
            # The body is read up to 64 MiB and no further (the whole would
            # take the program past 200 MB more).
            self.assertLess(grown_mb, 160, 'peak memory grew by %.0f MB' % grown_mb)
            print('FIGURE 200 MB body: failed after %.1f s, peak memory +%.0f MB' % (took, grown_mb), flush=True)
            self.assertEqual(deck.app.query("SELECT cache_dados FROM colunas WHERE id = 'c1'"), [(json.dumps([card(1)]),)])
        finally:
            self.assertEqual(deck.close(), 0)

    def test_the_request_goes_through_the_proxy_the_desktop_names(self):
        write_scenario([{'path': '/timeline.php', 'body_json': {'timeline': [
            {'tweet_id': '7', 'text': 'through the proxy', 'author': {'screen_name': 'p', 'name': 'P'}}]}}])
        port = stand_in_proxy_port()
        # The settings are kept by the session's one dconf service, in the
        # configuration folder it was started with: the program reads them
        # from there too.
        desktop = {'XDG_CURRENT_DESKTOP': 'GNOME', 'GSETTINGS_BACKEND': 'dconf',
                   'XDG_CONFIG_HOME': os.environ['XDG_CONFIG_HOME']}
        env = dict(os.environ, **desktop)
        for args in (['org.gnome.system.proxy.https', 'host', '127.0.0.1'],
                     ['org.gnome.system.proxy.https', 'port', str(port)],
                     ['org.gnome.system.proxy', 'ignore-hosts', '[]'],
                     ['org.gnome.system.proxy', 'mode', 'manual']):
            subprocess.run(['gsettings', 'set'] + args, env=env, check=True)
        try:
            deck = Deck(new_home(), desktop)
            try:
                deck.call('salvar_api_key', KEY)
                deck.s.execute(RECORDER)
                deck.call('buscar_feed_perfil', '@proxied', 'p1')
                pushes = eventually(lambda: deck.s.execute("return window.__qv.pushes.filter(p => p.id_coluna === 'p1')"))
                self.assertEqual([t['text'] for t in pushes[0]['tweets']], ['through the proxy'])
                with open(os.environ['QV_SERVICE_LOG']) as f:
                    tunnels = [(r['method'], r['target']) for r in map(json.loads, f) if r['listener'] == 'proxy']
                self.assertEqual(tunnels, [('CONNECT', 'api.scraper.tech:443')])
            finally:
                self.assertEqual(deck.close(), 0)
        finally:
            subprocess.run(['gsettings', 'set', 'org.gnome.system.proxy', 'mode', 'none'], env=env, check=True)

    def test_a_locked_keyring_is_its_own_state(self):
        write_scenario([{'path': '/timeline.php', 'body_json': {'timeline': [
            {'tweet_id': '8', 'text': 'after the unlock', 'author': {'screen_name': 's', 'name': 'S'}}]}}])
        home = self.saved_home(3, {'c2': '@other'})

        subprocess.run(['secret-tool', 'lock', '--collection=login'], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        try:
            deck = Deck(home)
            try:
                self.assertTrue(eventually(lambda: deck.s.execute(
                    "return Quorvel.deck.columns.length === 2 && Quorvel.deck.columns[0].entries.length === 3"), 5))
                deck.s.execute(RECORDER)
                started = time.monotonic()
                deck.call('buscar_feed_perfil', '@saved', 'c1')
                statuses = eventually(lambda: deck.s.execute("return window.__qv.statuses"))
                took = time.monotonic() - started
                self.assertEqual(statuses[0]['estado'], 'chave_bloqueada', statuses)
                self.assertIn('locked', statuses[0]['detalhe'])
                self.assertNotIn(KEY, statuses[0]['detalhe'])
                # Told at once, not after the store's 10-second bound.
                self.assertLess(took, 5)
                self.assertEqual(deck.s.execute("return window.__qv.pushes[0].tweets"), [])
                self.assertEqual(deck.s.execute("return Quorvel.deck.columns[0].entries.length"), 3)
                with open(os.environ['QV_SERVICE_LOG']) as f:
                    sent = [r for r in map(json.loads, f) if 'screenname=saved' in r['query']]
                self.assertEqual(sent, [], 'a request went out without the key')
                deck.shot('keyring-locked')

                # Unlocked, and back in the window: the deck reads the key again, and
                # every column refreshes without a click.
                self.assertTrue(eventually(lambda: deck.s.execute(
                    "return Quorvel.deck.columns.every(c => c.estado === 'chave_bloqueada')")))
                unlock_keyring()
                deck.s.execute("window.dispatchEvent(new Event('focus'))")
                self.assertTrue(eventually(lambda: deck.s.execute(
                    "return ['c1', 'c2'].every(id => window.__qv.statuses.some("
                    "  s => s.id_coluna === id && s.estado === 'ok'))"), 30), deck.s.execute("return window.__qv.statuses"))
                deck.shot('keyring-unlocked')
            finally:
                self.assertEqual(deck.close(), 0)
        finally:
            unlock_keyring()

    def test_key_far_too_long_is_refused_and_the_program_lives_on(self):
        deck = Deck(new_home())
        try:
            self.assertEqual(deck.call('salvar_api_key', KEY), (True, True))
            # Through the settings dialog, as a paste of 64 MiB would go. The
            # toasts shown are noted as they come: on a busy machine the
            # first look may come after an error toast's time is over.
            deck.s.execute("window.__shown = []; new MutationObserver(() => {"
                    "  for (const t of document.querySelectorAll('.toast-text'))"
                    "    if (!window.__shown.includes(t.textContent)) window.__shown.push(t.textContent);"
                    "}).observe(document.getElementById('toasts'), {childList: true, subtree: true});"
                    "Quorvel.settings.open(true);"
                    "document.getElementById('key-input').value = 'k'.repeat(64 * 1024 * 1024);"
                    "document.getElementById('key-input').form.requestSubmit();")
            shown = lambda: deck.s.execute("return window.__shown")
            toasts = eventually(lambda: [t for t in shown() if 'too long' in t], 60)
            self.assertTrue(toasts, shown())
            self.assertIn('never longer than 4096 characters', toasts[0])
            deck.s.execute("document.getElementById('key-input').value = ''")
            deck.shot('key-too-long')
            # The field holds at most 512 KiB; the bridge takes the whole.
            ok, message = deck.app.session.execute_async(
                "const done = arguments[0];"
                "window.Api.salvar_api_key('k'.repeat(64 * 1024 * 1024)).then("
                "  () => done([true, '']), (e) => done([false, String(e && e.message)]));")
            self.assertFalse(ok)
            self.assertIn('the key is 67108864 bytes long', message)
            self.assertEqual(deck.call('obter_api_key'), (True, KEY))
            self.assertEqual(deck.call('obter_tema'), (True, 'dark'))
        finally:
            self.assertEqual(deck.close(), 0)

    def test_first_draw_does_not_wait_for_a_keyring_that_does_not_answer(self):
        home = self.saved_home(5)

        daemons = keyring_daemons()
        self.assertTrue(daemons)
        for pid in daemons:
            os.kill(pid, signal.SIGSTOP)
        try:
            deck = Deck(home)
            try:
                # Each key read now waits out the store's 10-second bound.
                drawn = eventually(lambda: deck.s.execute(
                    "return Quorvel.deck.columns.length === 1 && Quorvel.deck.columns[0].entries.length === 5"), 5)
                self.assertTrue(drawn, 'the saved copy was not drawn while the keyring kept silent')
                pending = deck.s.execute("return performance.now() < 9000")
                self.assertTrue(pending, 'the page loaded too late to tell')
                deck.shot('keyring-silent')
            finally:
                self.assertEqual(deck.close(), 0)
        finally:
            for pid in daemons:
                os.kill(pid, signal.SIGCONT)

    def test_a_full_disk_is_named_when_an_operation_fails(self):
        home = new_home()
        data = os.path.join(home, 'Documents', 'Quorvel_Data')
        os.makedirs(data)
        subprocess.run(['mount', '-t', 'tmpfs', '-o', 'size=1m', 'tmpfs', data], check=True)
        filler = os.path.join(data, 'filler')
        try:
            deck = Deck(home)
            try:
                for i, name in enumerate(('@one', '@two')):
                    deck.call('salvar_coluna_banco', 'c%d' % i, name, False)
                    deck.call('atualizar_cache_coluna', 'c%d' % i, [card(j) for j in range(3)])
                deck.s.post('/refresh')
                self.assertTrue(eventually(lambda: deck.s.execute(
                    "return !!window.Quorvel && Quorvel.deck.columns.length === 2")))
                # Fill what is left of the disk.
                with open(filler, 'wb') as f:
                    try:
                        while True:
                            f.write(b'\0' * 65536)
                            f.flush()
                    except OSError:
                        pass
                deck.s.execute("const c = Quorvel.deck.columns[0]; c.toggleMenu(true);"
                        "c.el.querySelector('.col-remove').click();")
                wanted = ('Couldn\u2019t remove the column \u201c@one\u201d. '
                          'The disk is full: free some space on it, then try again.')
                self.assertTrue(eventually(lambda: wanted in deck.toasts()), deck.toasts())
                self.assertEqual(deck.s.execute("return Quorvel.deck.columns.map(c => c.titulo)"), ['@one', '@two'])
                deck.shot('disk-full')

                os.remove(filler)
                # The row goes once the time to undo has passed.
                deck.s.execute("Quorvel.deck.tune({undoMs: 300}); const c = Quorvel.deck.columns[0]; c.toggleMenu(true);"
                        "c.el.querySelector('.col-remove').click();")
                self.assertTrue(eventually(lambda: deck.s.execute(
                    "return Quorvel.deck.columns.map(c => c.titulo).join() === '@two'")))
                self.assertTrue(eventually(lambda: deck.app.query('SELECT id FROM colunas') == [('c1',)]),
                                deck.app.query('SELECT id FROM colunas'))
            finally:
                self.assertEqual(deck.close(), 0)
        finally:
            subprocess.run(['umount', data], check=False)


if __name__ == '__main__':
    write_scenario([])
    unittest.main(verbosity=2)
