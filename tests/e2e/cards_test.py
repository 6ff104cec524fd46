#!/usr/bin/env python3
"""What a hostile or broken service can put in cards, through the whole
program: posts of many megabytes, and picture addresses on hosts the cards
are not made for.

Runs like refresh_test.py, with the picture hosts made local as well:

  QV_EXTRA_HOSTS="pbs.twimg.com ui-avatars.com evil.example" \\
    sandbox.py -- service_sandbox.sh --in-sandbox WORK SCENARIO python3 cards_test.py

The stand-in then answers for those hosts too, and its log shows which of
them the page asked for (the Host header); a listener on 127.0.0.1:8443
counts connections to another port.
"""

import json
import os
import socket
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import quorvel_e2e as e2e  # noqa: E402

KEY = 'k-cards-0123'
DRAWN = 25000

# Keeps asking the bridge, one call after another, and notes the longest
# wait for an answer: the page is frozen for at least that long. A timer
# chain beside it notes the longest time the page's own thread was busy
# (the rest of a wait is the window, the worker and the machine's load).
PROBE = r"""
window.__lat = {max: 0, calls: 0, on: true, push: [], busy: 0};
(function tick(last) {
  const now = performance.now();
  if (now - last > window.__lat.busy) window.__lat.busy = now - last;
  if (window.__lat.on) setTimeout(() => tick(now), 0);
})(performance.now());
if (!window.__origPush) {
  window.__origPush = window.renderizarFeedPerfil;
  window.renderizarFeedPerfil = (p) => { const t = performance.now(); window.__origPush(p); window.__lat.push.push([t, performance.now() - t]); };
}
(function next() {
  if (!window.__lat.on) return;
  const t = performance.now();
  window.Api.obter_tema().then(() => {
    const d = performance.now() - t;
    window.__lat.calls++;
    if (d > window.__lat.max) { window.__lat.max = d; window.__lat.at = t; }
    next();
  });
})();
return true;
"""

PROBE_STOP = "window.__lat.on = false; return window.__lat;"

CARD_STATE = r"""
const col = Quorvel.deck.columns.find((c) => c.titulo === arguments[0]);
return col.entries.map((e) => {
  const t = e.el.querySelector('.card-text');
  return {key: e.key, drawn: t.textContent.length, parts: t.querySelectorAll('.text-part').length,
          more: !e.el.querySelector('.card-show-all').hidden};
});
"""


# The card's text as the page holds it.
PAGE_TEXT = r"""
const col = Quorvel.deck.columns.find((c) => c.titulo === arguments[0]);
const t = col.entries.find((e) => e.key === arguments[1]).card.text;
return [t.length, t.slice(0, 64), t.slice(-64)];
"""

BIG = 'Long post. ' * (5 * 1024 * 1024 // 11) + 'The end \u00e9\u20ac\U0001d11e.'
HUGE = 'Very long post. ' * (20 * 1024 * 1024 // 16)


def post(i, text=None, **over):
    p = {'tweet_id': str(1900000000000000000 + i), 'text': text if text is not None else 'post %d' % i,
         'created_at': 'Mon Dec 01 10:00:00 +0000 2026',
         'author': {'screen_name': 'big', 'name': 'Big Poster', 'avatar': 'https://pbs.twimg.com/profile_images/1/b.jpg'}}
    p.update(over)
    return p


def write_body(folder, name, posts):
    path = os.path.join(folder, name)
    with open(path, 'w') as f:
        json.dump({'timeline': posts}, f)
    return path


class Listener:
    """Counts connections to 127.0.0.1:port (TLS or not, none is answered)."""

    def __init__(self, port):
        self.count = 0
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(('127.0.0.1', port))
        self.sock.listen(16)
        threading.Thread(target=self._run, daemon=True).start()

    def _run(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            self.count += 1
            conn.close()


class Cards(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix='quorvel-cards-')
        big, huge = BIG, HUGE
        pictures = [
            post(1, avatar=None, media={'photo': [{'media_url_https': 'https://evil.example/p.png'}]},
                 author={'screen_name': 'a', 'name': 'Foreign Host', 'avatar': 'https://evil.example/a.png'}),
            post(2, media={'photo': [{'media_url_https': 'https://127.0.0.1:8443/p.png'}]},
                 author={'screen_name': 'b', 'name': 'Loop Back', 'avatar': 'https://127.0.0.1:8443/a.png'}),
            post(3, media={'photo': [{'media_url_https': 'https://pbs.twimg.com:8443/p.jpg'}]},
                 author={'screen_name': 'c', 'name': 'Other Port', 'avatar': 'https://pbs.twimg.com:8443/a.jpg'}),
            post(4, media={'photo': [{'media_url_https': 'https://pbs.twimg.com/media/allowed.jpg'}]},
                 author={'screen_name': 'd', 'name': 'Media Host', 'avatar': 'https://pbs.twimg.com/profile_images/4/d.jpg'}),
            post(5, author={'screen_name': 'e', 'name': 'Generated Avatar'}),
            post(6, media={'photo': [{'media_url_https': 'http://pbs.twimg.com/media/plain.jpg'}]},
                 author={'screen_name': 'f', 'name': 'Plain Http', 'avatar': 'https://169.254.169.254/a.png'}),
        ]
        scenario = {'routes': [
            {'path': '/timeline.php', 'query': {'screenname': 'big5'},
             'body_file': write_body(cls.work, 'big5.json', [post(10), post(11, big), post(12)])},
            {'path': '/timeline.php', 'query': {'screenname': 'big20'},
             'body_file': write_body(cls.work, 'big20.json', [post(20, huge), post(21)])},
            {'path': '/timeline.php', 'query': {'screenname': 'pictures'}, 'body_json': {'timeline': pictures}},
        ]}
        with open(os.environ['QV_SCENARIO'], 'w') as f:
            json.dump(scenario, f)
        cls.log = os.environ['QV_SERVICE_LOG']

    def start(self, home):
        if not os.path.exists(os.path.join(home, 'Documents')):
            with e2e.start_app(home=home) as app:
                app.call('salvar_api_key', KEY)
                app.close()
        self.browser = e2e.FakeBrowser(home)
        app = e2e.start_app(home=home, extra_env=self.browser.env())
        self.addCleanup(app.stop)
        app.session.set_script_timeout(120000)
        self.app = app
        self.s = app.session
        return app

    def hosts_asked(self):
        with open(self.log) as f:
            return [json.loads(line)['headers'].get('host', '') for line in f]

    def test_a_post_of_megabytes_is_drawn_cut_and_kept_whole(self):
        home = e2e.new_home()
        self.start(home)
        text = {'1900000000000000011': BIG, '1900000000000000020': HUGE}
        for titulo, key, size in (('@big5', '1900000000000000011', 5), ('@big20', '1900000000000000020', 20)):
            self.s.execute(PROBE)
            self.s.execute("Quorvel.deck.add(arguments[0]); return true", titulo)
            self.s.wait("return Quorvel.deck.columns.find((c) => c.titulo === arguments[0]).entries"
                        ".some((e) => e.key === arguments[1])", 60, titulo, key)
            time.sleep(0.5)
            lat = self.s.execute(PROBE_STOP)
            print('FIGURE %d MB post: drawn in %.0f ms; longest wait for a bridge call %.0f ms; page busy at most %.0f ms'
                  % (size, max(ms for _, ms in lat['push']), lat['max'], lat['busy']), flush=True)
            # The page's own drawing of the card is bounded: tens of
            # milliseconds (unbounded, it was 1.3 s a megabyte of layout; the
            # check leaves room for a busy machine). The rest of the wait is
            # the engine reading the push's script, a figure for README.
            self.assertLess(max(ms for _, ms in lat['push']), 2000, '%d MB post' % size)
            state = {c['key']: c for c in self.s.execute(CARD_STATE, titulo)}
            self.assertEqual(state[key]['drawn'], DRAWN)
            # In parts the engine lays out as they come into sight.
            self.assertGreaterEqual(state[key]['parts'], DRAWN // 2000)
            self.assertTrue(state[key]['more'])
            self.assertFalse(any(c['more'] for k, c in state.items() if k != key))
            # The card as stored and pushed keeps all of its text (the push
            # reached the page in pieces).
            cache = self.app.query('SELECT cache_dados FROM colunas WHERE titulo = ?', (titulo,))[0][0]
            self.assertGreater(len(cache), size * 1024 * 1024)
            units = text[key].encode('utf-16-le')
            self.assertEqual(self.s.execute(PAGE_TEXT, titulo, key),
                             [len(units) // 2, units[:128].decode('utf-16-le'), units[-128:].decode('utf-16-le')])
        self.s.execute("[...document.querySelectorAll('.card .card-show-all')].find((b) => !b.hidden).click(); return true")
        self.assertEqual(self.browser.wait_for(1), ['https://x.com/big/status/1900000000000000011'])
        self.app.save_screenshot('cards-long-post.png')
        self.app.close()

        # Started again with those saved copies: drawn cut as well.
        self.start(home)
        self.s.execute(PROBE)
        self.s.wait("return performance.getEntriesByName('quorvel-deck-painted').length > 0", 60)
        time.sleep(2)
        lat = self.s.execute(PROBE_STOP)
        print('FIGURE start with those saved copies: longest wait for a bridge call %.0f ms; page busy at most %.0f ms'
              % (lat['max'], lat['busy']), flush=True)
        self.assertLess(max([0] + [ms for _, ms in lat['push']]), 2000)
        state = {c['key']: c for c in self.s.execute(CARD_STATE, '@big20')}
        self.assertEqual(state['1900000000000000020']['drawn'], DRAWN)

    def test_pictures_load_only_from_the_hosts_cards_are_made_for(self):
        other_port = Listener(8443)
        self.start(e2e.new_home())
        self.s.execute("Quorvel.deck.add('@pictures'); return true")
        self.s.wait("return Quorvel.deck.columns[0].entries.length === 6", 60)
        # Asked for from the stand-in: the network's media host and the
        # avatar service (the address the native side made for a post
        # without an avatar).
        end = time.time() + 20
        while not {'pbs.twimg.com', 'ui-avatars.com'} <= set(self.hosts_asked()) and time.time() < end:
            time.sleep(0.1)
        # Also through the engine's own policy, for an image the page's
        # check never saw.
        self.s.execute("const i = new Image(); i.src = 'https://evil.example/policy.png';"
                       " document.body.appendChild(i); return true")
        time.sleep(1.5)
        asked = set(self.hosts_asked())
        self.assertIn('pbs.twimg.com', asked)
        self.assertIn('ui-avatars.com', asked)
        self.assertNotIn('evil.example', asked)
        self.assertEqual([h for h in asked if h.endswith(':8443')], [])
        self.assertEqual(other_port.count, 0)

        notes = self.s.execute(
            "return Quorvel.deck.columns[0].entries.map((e) => { const p = e.el.querySelector('.card-photo'),"
            " a = e.el.querySelector('.card-avatar');"
            " return [p.hidden ? null : p.dataset.href ? p.textContent : p.dataset.src ? 'allowed' : p.textContent,"
            " a.getAttribute('title')]; })")
        self.assertEqual(notes, [
            ['Picture from evil.example not loaded \u00b7 Open it in the browser',
             'Avatar from evil.example not loaded. Open it in the browser'],
            ['Picture from 127.0.0.1:8443 not loaded \u00b7 Open it in the browser',
             'Avatar from 127.0.0.1:8443 not loaded. Open it in the browser'],
            ['Picture from pbs.twimg.com:8443 not loaded \u00b7 Open it in the browser',
             'Avatar from pbs.twimg.com:8443 not loaded. Open it in the browser'],
            ['allowed', None],
            [None, None],
            # Not https: named, and a click opens the post instead.
            ['Picture from pbs.twimg.com not loaded \u00b7 Open the post',
             'Avatar from 169.254.169.254 not loaded. Open it in the browser'],
        ])
        self.app.save_screenshot('cards-pictures-not-loaded.png')
        # The user may still open them, in the browser.
        self.s.execute("document.querySelector('.card-photo[data-href]').click(); return true")
        self.s.execute("document.querySelectorAll('.card-avatar[data-href]')[1].click(); return true")
        # Each click is a bridge call of its own, answered on a thread of
        # its own: the browser may see them in either order.
        self.assertEqual(sorted(self.browser.wait_for(2)), ['https://127.0.0.1:8443/a.png', 'https://evil.example/p.png'])
        self.assertEqual(other_port.count, 0)


if __name__ == '__main__':
    unittest.main(verbosity=2)
