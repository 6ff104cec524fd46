"""The real program on a bad day: a key far too long, a keyring that does not
answer or is locked, a disk with no room left.

Runs as root under sandbox.py (display, session bus, unlocked keyring,
loopback-only network) and refresh_sandbox.sh --in-sandbox (the service's
address leads to the local stand-in, and this process has a mount namespace
of its own, where a small tmpfs stands for a full disk):

  sandbox.py -- refresh_sandbox.sh --in-sandbox WORK SCENARIO python3 resilience_e2e.py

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


def write_scenario(routes):
    with open(os.environ['QV_SCENARIO'], 'w') as f:
        json.dump({'routes': routes}, f)


class Deck:
    """A started program and what the tests read from its page."""

    def __init__(self, home):
        self.app = start_app(home=home)
        self.s = self.app.session
        self.s.post('/timeouts', {'script': 120000})

    def js(self, script, *args):
        return self.s.execute(script, *args)

    def call(self, name, *args):
        return self.app.call(name, *args)

    def toasts(self):
        return self.js("return [...document.querySelectorAll('.toast-text')].map(t => t.textContent)")

    def shot(self, name):
        self.s.execute_async('requestAnimationFrame(() => requestAnimationFrame(arguments[0]))')
        return self.app.save_screenshot('resilience-%s.png' % name)

    def close(self):
        return self.app.close()


class BadDay(unittest.TestCase):
    def test_key_far_too_long_is_refused_and_the_program_lives_on(self):
        deck = Deck(new_home())
        try:
            self.assertEqual(deck.call('salvar_api_key', KEY), (True, True))
            # Through the settings dialog, as a paste of 64 MiB would go.
            deck.js("Quorvel.settings.open(true);"
                    "document.getElementById('key-input').value = 'k'.repeat(64 * 1024 * 1024);"
                    "document.getElementById('key-input').form.requestSubmit();")
            toasts = eventually(lambda: [t for t in deck.toasts() if 'too long' in t], 60)
            self.assertTrue(toasts, deck.toasts())
            self.assertIn('never longer than 4096 characters', toasts[0])
            deck.js("document.getElementById('key-input').value = ''")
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
        home = new_home()
        deck = Deck(home)
        try:
            deck.call('salvar_api_key', KEY)
            deck.call('salvar_coluna_banco', 'c1', '@saved', False)
            deck.call('atualizar_cache_coluna', 'c1', [card(i) for i in range(5)])
        finally:
            self.assertEqual(deck.close(), 0)

        daemons = keyring_daemons()
        self.assertTrue(daemons)
        for pid in daemons:
            os.kill(pid, signal.SIGSTOP)
        try:
            deck = Deck(home)
            try:
                # Each key read now waits out the store's 10-second bound.
                drawn = eventually(lambda: deck.js(
                    "return Quorvel.deck.columns.length === 1 && Quorvel.deck.columns[0].entries.length === 5"), 5)
                self.assertTrue(drawn, 'the saved copy was not drawn while the keyring kept silent')
                pending = deck.js("return performance.now() < 9000")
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
                self.assertTrue(eventually(lambda: deck.js(
                    "return !!window.Quorvel && Quorvel.deck.columns.length === 2")))
                # Fill what is left of the disk.
                with open(filler, 'wb') as f:
                    try:
                        while True:
                            f.write(b'\0' * 65536)
                            f.flush()
                    except OSError:
                        pass
                deck.js("const c = Quorvel.deck.columns[0]; c.toggleMenu(true);"
                        "c.el.querySelector('.col-remove').click();")
                wanted = ('Couldn\u2019t remove the column \u201c@one\u201d. '
                          'The disk is full: free some space on it, then try again.')
                self.assertTrue(eventually(lambda: wanted in deck.toasts()), deck.toasts())
                self.assertEqual(deck.js("return Quorvel.deck.columns.map(c => c.titulo)"), ['@one', '@two'])
                deck.shot('disk-full')

                os.remove(filler)
                deck.js("const c = Quorvel.deck.columns[0]; c.toggleMenu(true);"
                        "c.el.querySelector('.col-remove').click();")
                self.assertTrue(eventually(lambda: deck.js(
                    "return Quorvel.deck.columns.map(c => c.titulo).join() === '@two'")))
                self.assertEqual(deck.app.query('SELECT id FROM colunas'), [('c1',)])
            finally:
                self.assertEqual(deck.close(), 0)
        finally:
            subprocess.run(['umount', data], check=False)


if __name__ == '__main__':
    write_scenario([])
    unittest.main(verbosity=2)
