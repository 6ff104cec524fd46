#!/usr/bin/env python3
"""Many columns against the stand-in of the scraping service, through the
whole program: refreshes go through one queue (never more than four
exchanges with the service at once, timed columns refreshing again on their
own), and a service that refuses for asking too often is asked less.

Runs like refresh_test.py:

  sandbox.py -- service_sandbox.sh --in-sandbox WORK SCENARIO python3 columns_test.py

How fast requests reach the service with 200 columns, and what the page's
thread and the bridge go through meanwhile, are measured by
columns_measure.py, not here.
"""

import json
import os
import sqlite3
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import quorvel_e2e as e2e  # noqa: E402

KEY = 'k-columns-0123'
ANSWER_S = 1.0


def posts(term, n=3):
    return {'timeline': [{'tweet_id': '%s-%d' % (term, i), 'text': 'post %d of %s' % (i, term),
                          'author': {'screen_name': term, 'name': term.title()}} for i in range(n)]}


class Columns(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.log = os.environ['QV_SERVICE_LOG']

    def scenario(self, limited=()):
        routes = [{'path': '/timeline.php', 'query': {'screenname': term}, 'status': 429, 'body': '{}'} for term in limited]
        routes.append({'path': '/timeline.php', 'delay': ANSWER_S, 'body_json': posts('any')})
        with open(os.environ['QV_SCENARIO'], 'w') as f:
            json.dump({'routes': routes}, f)

    def start(self, columns):
        home = e2e.new_home()
        with e2e.start_app(home=home) as app:
            ok, err = app.call('salvar_api_key', KEY)
            self.assertTrue(ok, err)
            db = app.db_path
            app.close()
        con = sqlite3.connect(db)
        with con:
            for i, term in enumerate(columns):
                con.execute("INSERT INTO colunas (id, titulo, eh_pesquisa, cache_dados) VALUES (?, ?, 0, '')", ('c%d' % i, term))
            con.execute("INSERT OR REPLACE INTO configuracoes (chave, valor) VALUES ('layout_deck', ?)",
                        (json.dumps({'colunas': [{'id': 'c%d' % i, 'intervalo': 1} for i in range(len(columns))]}),))
        con.close()
        self.mark = os.path.getsize(self.log) if os.path.exists(self.log) else 0
        app = e2e.start_app(home=home)
        self.addCleanup(app.stop)
        self.s = app.session
        return app

    def asked(self):
        """The timeline requests since the start: (time, term)."""
        with open(self.log) as f:
            f.seek(self.mark)
            entries = [json.loads(line) for line in f if line.strip()]
        return [(e['time'], e['query'].split('screenname=')[1].split('&')[0]) for e in entries
                if e['method'] == 'GET' and e['path'] == '/timeline.php']

    def wait_asked(self, count, timeout=60):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            asked = self.asked()
            if len(asked) >= count:
                return asked
            time.sleep(0.2)
        return self.asked()

    def assert_at_most_four_at_once(self, asked):
        # Each answer takes ANSWER_S: a fifth request can only come once the
        # first of four before it was answered.
        times = sorted(t for t, _ in asked)
        for a, b in zip(times, times[4:]):
            self.assertGreaterEqual(b - a, ANSWER_S * 0.9, times)

    def test_the_queue_asks_four_at_a_time_and_timed_columns_come_back(self):
        self.scenario()
        terms = ['col%02d' % i for i in range(16)]
        self.start(terms)
        first = self.wait_asked(16)
        self.assertEqual(sorted(term for _, term in first[:16]), terms)
        self.assert_at_most_four_at_once(first)
        # The columns' minute made short: each comes back on its own timer,
        # through the same queue.
        self.s.execute("Quorvel.deck.tune({minuteMs: 3000})")
        again = self.wait_asked(48, 90)
        self.assertGreaterEqual(len(again), 48)
        self.assert_at_most_four_at_once(again)
        counts = {term: sum(1 for _, x in again if x == term) for term in terms}
        self.assertGreaterEqual(min(counts.values()), 2, counts)

    def test_a_service_that_limits_its_callers_is_asked_less(self):
        self.scenario(limited=['lim0', 'lim1'])
        self.start(['lim0', 'lim1', 'ok0', 'ok1'])
        self.wait_asked(2)
        self.s.wait("return Quorvel.deck.columns.filter(c => c.estado === 'limite').length === 2", 30)
        # Two columns refused: every timed refresh waits (the first round's
        # too), and the columns say why.
        self.assertGreater(self.s.execute("return Quorvel.scheduler.busy().pausedFor"), 30000)
        self.s.execute("Quorvel.deck.tune({minuteMs: 1000})")
        before = len(self.asked())
        time.sleep(4)
        self.assertEqual(len(self.asked()), before)
        # The user's own refresh still goes.
        self.s.click('.column:nth-child(3) .col-refresh')
        asked = self.wait_asked(before + 1, 20)
        self.assertEqual(asked[-1][1], 'ok0')


if __name__ == '__main__':
    unittest.main(verbosity=2)
