"""End-to-end tests of the first run: the welcome says what the service key
is and where to get one, and a key just saved is checked by the next
refresh against the stand-in of the scraping service, which takes it or
refuses it. Runs on the real program under sandbox.py and
service_sandbox.sh --in-sandbox (see tests/e2e_page.cmake)."""
import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from page_case import ESC, H, PageCase, column, setUpModule, tearDownModule  # noqa: E402,F401
from page_daily_test import CONTRAST  # noqa: E402

# What the settings dialog and the welcome say of the key's check, once said.
CHECK = ("const v = [document.getElementById('key-check').textContent,"
         " document.getElementById('welcome-key-check').textContent]; return v[0] && v")
REFUSED = ('The service refused this key. Copy the key again from your account on scraper.tech, '
           'paste it here and save it.')


def answer(status, delay=0.0):
    """The service's answer to every timeline: a post, or a refusal."""
    route = {'path': '/timeline.php', 'status': status, 'delay': delay}
    if status == 200:
        route['body_json'] = {'timeline': [{'tweet_id': '7', 'text': 'hello from the service',
                                            'author': {'screen_name': 'nasa', 'name': 'NASA'}}]}
    else:
        route['body'] = '{"message": "invalid key"}'
    with open(os.environ['QV_SCENARIO'], 'w') as f:
        json.dump({'routes': [route]}, f)


class FirstRun(PageCase):
    def save_key(self, key):
        if self.s.js("return document.getElementById('settings').hidden"):
            self.s.click('#open-settings')
            self.s.wait("return document.activeElement.id !== 'open-settings'")
        self.s.js("document.getElementById('key-input').value = ''")
        self.s.type('#key-input', key)
        self.s.click('#key-save')

    def test_the_welcome_says_what_the_key_is_and_where_to_get_one(self):
        self.start()
        text = self.s.js("return document.getElementById('welcome-step-key').textContent.replace(/\\s+/g, ' ')")
        self.assertIn('API key', text)
        self.assertIn('scraping service', text)
        self.assertIn('scraper.tech', text)
        self.shot('first-run-key')
        self.assertEqual(self.s.js(CONTRAST), [])
        self.s.click('#welcome-site')
        self.s.wait("return window.__calls.some(c => c[0] === 'abrir_link_externo')")
        self.assertEqual(self.calls('abrir_link_externo'), [['abrir_link_externo', 'https://scraper.tech/']])

    def test_with_no_column_the_first_columns_refresh_checks_the_key(self):
        answer(200, delay=1.0)
        self.start()
        self.s.click('#welcome-key')
        self.s.type('#key-input', 'good-key')
        self.s.click('#key-save')
        later = 'Key saved. It is checked with the first column\u2019s refresh.'
        self.assertEqual(self.s.wait(CHECK), [later, later])
        self.s.keys(ESC)
        self.shot('first-run-key-later')
        self.add('@nasa')
        self.s.wait("return [...document.querySelectorAll('.toast-text')].some(t => t.textContent === 'The key works.')", 15)
        self.shot('first-run-key-works')

    def test_a_saved_key_is_checked_by_a_refresh_and_a_refusal_says_what_to_do(self):
        answer(200)
        self.start(key='old', columns=[column('c1', '@nasa'), column('c2', '@esa')])
        self.settled()
        answer(401, delay=1.5)
        self.save_key('refused-key')
        self.assertEqual(self.s.wait("return document.getElementById('key-check').textContent"), 'Key saved, checking\u2026')
        self.shot('key-checking')
        self.s.wait("return document.getElementById('key-check').textContent !== 'Key saved, checking\u2026'", 15)
        self.assertEqual(self.s.js("return document.getElementById('key-check').textContent"), REFUSED)
        self.assertTrue(self.s.js("return document.getElementById('key-check').classList.contains('warn')"))
        self.shot('key-refused')
        for theme in ('dark', 'light', 'contrast'):
            self.s.js("document.documentElement.dataset.theme = arguments[0]", theme)
            self.assertEqual(self.s.js(CONTRAST), [], theme)
        self.s.js("document.documentElement.dataset.theme = 'dark'")
        # Fixed.
        answer(200, delay=1.0)
        self.save_key('good-key')
        self.s.wait("return document.getElementById('key-check').textContent === 'The key works.'", 15)
        self.assertFalse(self.s.js("return document.getElementById('key-check').classList.contains('warn')"))
        self.settled()
        self.assertEqual(self.s.js("return Quorvel.deck.columns.map(c => c.estado)"), ['ok', 'ok'])


if __name__ == '__main__':
    unittest.main(verbosity=2)
