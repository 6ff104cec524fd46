#!/usr/bin/env python3
"""Column refresh through the whole program, as a black box.

The real binary runs under Xvfb with a real keyring on a private session bus,
driven by WebKitWebDriver (sandbox.py and quorvel_e2e.py), and talks to the
local stand-in of the scraping service at the service's real address
(service_sandbox.sh makes that address local and trusted):

  sandbox.py -- service_sandbox.sh --in-sandbox WORK SCENARIO python3 refresh_test.py

QUORVEL_BINARY and QUORVEL_RESOURCES name the program and its page;
QV_SCENARIO (rewritten here) and QV_SERVICE_LOG come from service_sandbox.sh.

How the pushes are seen: the page's renderizarFeedPerfil is wrapped (through
WebDriver) so that every push is recorded as the object the page received,
then handed on to the page's own function. The script text itself never
reaches the page, so "the cache is the tweets text of the push" is checked as
follows: the cache read from the database file is ASCII, is in the canonical
ASCII JSON form (Python's json.dumps of its own parse gives it back character
for character), and in the page JSON.stringify of the pushed tweets equals
JSON.stringify(JSON.parse(cache)): the same members, order, strings and
numbers as the page reads them. The native side splicing one text into both
is covered by the unit tests; a 19-digit id, which a page number can't hold
exactly, is checked digit for digit in the cache and in the pushed link.
"""

import argparse
import json
import os
import shutil
import sqlite3
import sys
import tempfile
import threading
import time
import traceback
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import quorvel_e2e as e2e  # noqa: E402

FAILURE_TAG = '[SCRAPER TECH] Falha no request: '
KEY = 'k-e2e-0123'
BIG_ID = 1234567890123456789
EXEMPLO_DELAY = 2.0


# --- the page side -----------------------------------------------------------

RECORDER = r"""
if (!window.__qv) {
  const original = window.renderizarFeedPerfil;
  const originalStatus = window.renderizarEstadoColuna;
  window.__qv = {pushes: [], statuses: [], n: 0};
  window.renderizarFeedPerfil = function (pacote) {
    const start = performance.now();
    let error = null;
    try { original(pacote); } catch (e) { error = String(e); }
    window.__qv.pushes.push({p: pacote, ms: performance.now() - start, error: error, n: ++window.__qv.n});
  };
  window.renderizarEstadoColuna = function (estado) {
    if (typeof originalStatus === 'function') originalStatus(estado);
    window.__qv.statuses.push({s: estado, n: ++window.__qv.n});
  };
}
return true;
"""

STATUSES_FOR = r"""
const id = arguments[0];
return window.__qv.statuses.filter((x) => JSON.stringify(x.s.id_coluna) === JSON.stringify(id));
"""

CALL = r"""
const done = arguments[arguments.length - 1];
const start = performance.now();
window.Api[arguments[0]].apply(null, arguments[1]).then(
  (v) => done({ok: true, value: v, ms: performance.now() - start}),
  (e) => done({ok: false, error: String(e && e.message || e)}));
"""

PUSHES_FOR = r"""
const id = arguments[0];
return window.__qv.pushes.filter((x) => JSON.stringify(x.p.id_coluna) === JSON.stringify(id)).map(
  (x) => ({p: x.p, ms: x.ms, error: x.error, n: x.n}));
"""

SAME_AS_CACHE = r"""
const id = arguments[0], index = arguments[1], cache = arguments[2];
const mine = window.__qv.pushes.filter((x) => JSON.stringify(x.p.id_coluna) === JSON.stringify(id));
return JSON.stringify(mine[index].p.tweets) === JSON.stringify(JSON.parse(cache));
"""


class Tests:
    def __init__(self, app, service_log, testdata):
        self.app = app
        self.testdata = testdata
        self.s = app.session
        self.service_log = service_log
        self.figures = {}

    def wait_page(self, timeout=30):
        end = time.time() + timeout
        while not self.s.execute("return document.readyState === 'complete' && !!window.Api &&"
                                 " typeof window.renderizarFeedPerfil === 'function'"):
            assert time.time() < end, 'the page did not load'
            time.sleep(0.05)
        self.s.execute(RECORDER)

    def worker_reports(self):
        return [l for l in self.app.stderr_text().splitlines() if l.startswith('[REFRESH] ')]

    def call(self, name, *args):
        r = self.s.execute_async(CALL, name, list(args))
        assert r['ok'], '%s%r failed: %s' % (name, args, r.get('error'))
        return r

    def pushes(self, id_coluna):
        return self.s.execute(PUSHES_FOR, id_coluna)

    def wait_pushes(self, id_coluna, n, timeout=20):
        end = time.time() + timeout
        while time.time() < end:
            got = self.pushes(id_coluna)
            if len(got) >= n:
                return got
            time.sleep(0.05)
        raise AssertionError('column %r: %d pushes, waited for %d' % (id_coluna, len(self.pushes(id_coluna)), n))

    def wait_status(self, id_coluna, n=1, timeout=20):
        """The n-th status object for the column, once it came; it must come
        after the column's n-th push."""
        end = time.time() + timeout
        while True:
            got = self.s.execute(STATUSES_FOR, id_coluna)
            if len(got) >= n:
                break
            assert time.time() < end, 'column %r: %d status objects, waited for %d' % (id_coluna, len(got), n)
            time.sleep(0.05)
        pushes = self.pushes(id_coluna)
        assert len(pushes) >= n and pushes[n - 1]['n'] < got[n - 1]['n'], 'the status came before its push'
        status = got[n - 1]['s']
        assert sorted(status) == ['detalhe', 'estado', 'id_coluna'], status
        assert KEY not in json.dumps(status), status
        return status

    def cache(self, id_coluna):
        db = sqlite3.connect('file:%s?mode=ro' % self.app.db_path, uri=True)
        try:
            row = db.execute('SELECT cache_dados FROM colunas WHERE id = ?', (id_coluna,)).fetchone()
            return None if row is None else row[0]
        finally:
            db.close()

    def requests(self, **query):
        out = []
        with open(self.service_log) as f:
            for line in f:
                r = json.loads(line)
                q = urllib.parse.parse_qs(r['query'], keep_blank_values=True)
                if all(q.get(k, [None])[0] == v for k, v in query.items()):
                    out.append(r)
        return out

    def check_cache_is_push(self, id_coluna, index=0):
        cache = self.cache(id_coluna)
        assert cache and cache.isascii(), cache
        assert json.dumps(json.loads(cache)) == cache, 'cache not in ASCII JSON form'
        assert self.s.execute(SAME_AS_CACHE, id_coluna, index, cache), 'cache and pushed tweets differ'
        return cache

    # -- cases ----------------------------------------------------------------

    def no_key(self):
        self.call('salvar_coluna_banco', 'c0', '@semchave', False)
        self.call('atualizar_cache_coluna', 'c0', [{'id': 'old'}])
        self.call('buscar_feed_perfil', '@semchave', 'c0')
        p = self.wait_pushes('c0', 1)[0]['p']
        assert p == {'id_coluna': 'c0', 'username': '@semchave', 'tweets': [], 'append': False}, p
        assert self.cache('c0') == '[{"id": "old"}]'
        assert not self.requests(screenname='semchave'), 'a request went out without a key'
        assert self.wait_status('c0')['estado'] == 'sem_chave'

    def first_page(self):
        self.call('salvar_api_key', KEY)
        self.call('salvar_coluna_banco', 'c1', '@exemplo', False)
        r = self.call('buscar_feed_perfil', '@exemplo', 'c1')
        returned = time.time()
        assert r['value'] is True, r
        # The service holds its answer for EXEMPLO_DELAY s: the call must have
        # come back before that answer left (or before the request arrived).
        sent = self.requests(screenname='exemplo')
        assert not sent or returned < sent[0]['time'] + EXEMPLO_DELAY, 'the call waited for the service'
        self.figures['buscar_feed_perfil returns, in the page (ms)'] = round(r['ms'], 1)
        push = self.wait_pushes('c1', 1)[0]
        p = push['p']
        assert (p['id_coluna'], p['username'], p['append']) == ('c1', '@exemplo', False), p
        assert len(p['tweets']) == 100, len(p['tweets'])
        assert push['error'] is None, push['error']
        self.check_cache_is_push('c1')
        sent = self.requests(screenname='exemplo')
        assert len(sent) == 1 and sent[0]['query'] == 'screenname=exemplo&cursor=', sent
        assert sent[0]['headers'].get('scraper-key') == KEY
        status = self.wait_status('c1')
        assert (status['id_coluna'], status['estado']) == ('c1', 'ok'), status

    def later_page(self):
        before = self.cache('c1')
        self.call('buscar_feed_perfil', '@exemplo', 'c1', 'CUR-2')
        p = self.wait_pushes('c1', 2)[1]['p']
        assert p['append'] is True and len(p['tweets']) == 100, (p['append'], len(p['tweets']))
        assert self.cache('c1') == before, 'a later page changed the cache'
        assert self.requests(screenname='exemplo', cursor='CUR-2')

    def unsaved_column_and_text(self):
        # A search for a column that was never saved; the posts hold text
        # outside ASCII, an emoji beyond U+FFFF and a 19-digit id.
        self.call('buscar_na_rede', 'caf\u00e9 \U0001F600', 'nao-salva')
        p = self.wait_pushes('nao-salva', 1)[0]['p']
        assert p['username'] == 'caf\u00e9 \U0001F600' and p['append'] is False
        card = p['tweets'][0]
        assert card['text'] == 'ol\u00e1 \U0001F600 \U0001D11E &lt;b&gt;\u2028fim', card['text']
        assert card['name'] == 'Jos\u00e9 \U0001F680', card['name']
        assert card['link_post'].endswith('/status/%d' % BIG_ID), card['link_post']
        assert self.s.execute('return window.__qv.pushes.filter((x) => x.p.id_coluna === "nao-salva")[0]'
                         '.p.tweets[0].id === %d' % BIG_ID)
        assert self.cache('nao-salva') is None, 'a refresh created a row'
        assert self.requests(query='caf\u00e9 \U0001F600')
        # The same posts for a saved column: cached digit for digit.
        self.call('salvar_coluna_banco', 'c2', 'x', True)
        self.call('buscar_na_rede', 'caf\u00e9 \U0001F600', 'c2')
        self.wait_pushes('c2', 1)
        cache = self.check_cache_is_push('c2')
        assert '"id": %d,' % BIG_ID in cache, cache
        assert 'ol\\u00e1 \\ud83d\\ude00 \\ud834\\udd1e &lt;b&gt;\\u2028fim' in cache, cache

    def failing_service(self):
        self.call('salvar_coluna_banco', 'c3', '@quebrado', False)
        self.call('atualizar_cache_coluna', 'c3', [{'id': 'kept'}])
        before = [l for l in self.app.stdout_lines() if l.startswith(FAILURE_TAG)]
        self.call('buscar_feed_perfil', '@quebrado', 'c3')
        p = self.wait_pushes('c3', 1)[0]['p']
        assert p['tweets'] == [] and p['append'] is False, p
        time.sleep(0.2)
        after = [l for l in self.app.stdout_lines() if l.startswith(FAILURE_TAG)]
        assert len(after) == len(before) + 1, after
        assert KEY not in '\n'.join(self.app.stdout_lines())
        assert self.cache('c3') == '[{"id": "kept"}]'
        status = self.wait_status('c3')
        assert status['estado'] == 'servico_falhou' and '500' in status['detalhe'], status

    def unusable_input(self):
        """Terms the request can't use end their workers with a report on
        standard error and no push; odd ids and cursors still push."""
        reports = self.worker_reports
        before = len(reports())
        self.call('buscar_feed_perfil', 123, 'bad-term-number')
        self.s.execute_async("const done = arguments[0];"
                        "window.Api.buscar_na_rede('x\ud800', 'bad-term-surrogate').then(done, done);")
        self.call('buscar_feed_perfil', '@exemplo', {'an': ['object']}, {'cursor': 1})
        p = self.wait_pushes({'an': ['object']}, 1)[0]['p']
        assert p['append'] is True, p
        end = time.time() + 5
        while len(reports()) < before + 2 and time.time() < end:
            time.sleep(0.05)
        new = reports()[before:]
        assert len(new) == 2, new
        assert any('"bad-term-number"' in l for l in new) and any('"bad-term-surrogate"' in l for l in new), new
        assert not self.pushes('bad-term-number') and not self.pushes('bad-term-surrogate')
        assert not self.s.execute(STATUSES_FOR, 'bad-term-number') and not self.s.execute(STATUSES_FOR, 'bad-term-surrogate')
        assert KEY not in '\n'.join(new)

    def forced_refresh(self):
        cases = ((0, '/timeline.php', 'screenname'), (False, '/timeline.php', 'screenname'),
                 (1, '/search.php', 'query'), (True, '/search.php', 'query'))
        for i, (eh_pesquisa, path, param) in enumerate(cases):
            term = 'forcado' + 'abcd'[i]
            n = len(self.pushes('f'))
            self.call('forcar_atualizacao_botao', term, 'f', eh_pesquisa)
            p = self.wait_pushes('f', n + 1)[n]['p']
            assert p['username'] == term and p['append'] is False, p
            sent = self.requests(**{param: term})
            assert len(sent) == 1 and sent[0]['path'] == path and sent[0]['query'].endswith('cursor='), sent

    def page_statuses(self):
        """Each outcome reaches the page after its push, and the page says it
        in words; a key fixed after a refusal refreshes the failed columns
        by itself."""
        cases = [  # column, term, estado, the column's line (None: the deck's notice speaks)
            ('E401', '@recusado401', 'chave_recusada', None),
            ('E403', '@recusado403', 'chave_recusada', None),
            ('E429', '@limitado', 'limite', 'Too many requests: the service asks to wait'),
            ('E500', '@quebrado', 'servico_falhou', 'The service failed'),
            ('Ejson', '@naojson', 'resposta_invalida', 'The service\u2019s answer could not be read'),
            ('Evazio', '@semposts', 'vazio', 'No posts came back'),
            ('Eok', '@tudobem', 'ok', 'updated just now'),
            ('Erecusa', '@recusa', 'sem_rede', 'Offline'),
            ('Ecert', '@certificado', 'certificado', 'The service\u2019s certificate was refused'),
            ('Echave', '@semchave2', 'sem_chave', 'No key saved'),
        ]
        for col, term, _, _ in cases + [('Eparado', '@parado', None, None)]:
            self.call('salvar_coluna_banco', col, term, False)
        # The page shows the saved columns once it starts again.
        self.s.post('/refresh')
        self.wait_page()
        self.s.execute_async("const done = arguments[0]; const t = setInterval(() => {"
                             " if (Quorvel.deck.columns.length && Quorvel.deck.columns.every(c => c.estado || c.id === 'Eparado'))"
                             " { clearInterval(t); done(true); } }, 50);")
        line = lambda col: self.s.execute("return Quorvel.deck.findColumn(arguments[0]).healthText.textContent", col)

        def refresh(col, term):
            n = len(self.s.execute(STATUSES_FOR, col)) + 1
            self.call('forcar_atualizacao_botao', term, col, False)
            return self.wait_status(col, n, timeout=45)

        try:
            for col, term, estado, words in cases:
                if col == 'Erecusa':
                    lead_service_to('127.0.0.2')   # nothing listens there
                elif col == 'Ecert':
                    lead_service_to('127.0.0.3')
                elif col == 'Echave':
                    self.call('salvar_api_key', '')
                status = refresh(col, term)
                lead_service_to('127.0.0.1')
                assert status['estado'] == estado, (col, status)
                assert status['detalhe'], status
                if words is not None:
                    assert line(col).startswith(words), (col, line(col))
                if estado in ('sem_rede', 'certificado'):
                    self.app.save_screenshot('refresh-status-%s.png' % estado)
        finally:
            lead_service_to('127.0.0.1')
            self.call('salvar_api_key', KEY)
        notices = self.s.execute("return [...document.querySelectorAll('.deck-notice-text')].map(n => n.textContent)")
        assert ('The service refused your key for 2 columns; check the key in Settings: @recusado401 and @recusado403'
                in notices), notices
        # Each column keeps a short line; the notice says the rest.
        assert line('E401').startswith('Key refused') and line('E403').startswith('Key refused'), \
            (line('E401'), line('E403'))

        # The service takes the key again: saving it in the page refreshes
        # the columns that failed, with no click on "Refresh all".
        routes = scenario(self.testdata)
        routes['routes'] = [r for r in routes['routes'] if r.get('query', {}).get('screenname') != 'recusado401']
        write_scenario(routes)
        before = {c: len(self.s.execute(STATUSES_FOR, c)) for c in ('E401', 'Eok')}
        self.s.execute("document.getElementById('open-settings').click()")
        self.s.execute("const i = document.getElementById('key-input'); i.value = arguments[0];"
                       "document.getElementById('key-save').click()", KEY)
        status = self.wait_status('E401', before['E401'] + 1)
        assert status['estado'] == 'ok', status
        assert line('E401').startswith('updated'), line('E401')
        self.app.save_screenshot('refresh-key-fixed.png')
        assert len(self.s.execute(STATUSES_FOR, 'Eok')) == before['Eok'], 'a column that worked was refreshed'
        write_scenario(scenario(self.testdata))
        self.s.execute("document.getElementById('settings-close').click()")

        # The page's own refresh of Eparado at its start has waited all this
        # while for an answer that comes after the time-out.
        status = self.wait_status('Eparado', 1, timeout=45)
        assert status['estado'] == 'tempo_esgotado', status
        assert line('Eparado').startswith('The service took too long to answer'), line('Eparado')

    def page_render(self):
        """How long the page's own function takes on a push of 100 cards for
        a column it draws: reload, so the page knows the saved columns (it
        may refresh them itself on start), then refresh c1."""
        self.s.post('/refresh')
        self.wait_page()
        self.call('buscar_feed_perfil', '@exemplo', 'c1')
        self.wait_pushes('c1', 1)
        time.sleep(1.5)
        pushes = self.pushes('c1')
        errors = [x['error'] for x in pushes if x['error']]
        assert not errors, errors
        self.figures['page function on a push of 100 cards, drawn column (ms)'] = [round(x['ms'], 1) for x in pushes]

    def load(self):
        for c in range(10):
            self.call('salvar_coluna_banco', 'L%d' % c, '@carga', False)
        rss_before = self.app.memory_kb('VmRSS')
        r = self.s.execute_async(r"""
const done = arguments[arguments.length - 1];
const started = [];
for (let i = 0; i < 50; i++) started.push(window.Api.buscar_feed_perfil('@u' + i, 'L' + (i % 10), ''));
let stop = false, storeCalls = 0;
const storeErrors = [];
(async () => {
  let i = 0;
  while (!stop) {
    try {
      await window.Api.salvar_tema('tema' + (i++ % 3));
      await window.Api.carregar_colunas_salvas();
      await window.Api.salvar_coluna_banco('extra', 'x', true);
      await window.Api.remover_coluna_banco('extra');
      storeCalls += 4;
    } catch (e) { storeErrors.push(String(e && e.message || e)); }
  }
})();
const count = () => window.__qv.pushes.filter((x) => /^L\d$/.test(x.p.id_coluna)).length;
const begin = performance.now();
Promise.allSettled(started).then((results) => {
  const refused = results.filter((x) => x.status !== 'fulfilled' || x.value !== true).length;
  const t = setInterval(() => {
    if (count() >= 50 || performance.now() - begin > 60000) {
      clearInterval(t);
      stop = true;
      setTimeout(() => done({refused: refused, storeCalls: storeCalls, storeErrors: storeErrors,
                             ms: performance.now() - begin}), 300);
    }
  }, 20);
});
""")
        assert r['refused'] == 0, r
        assert not r['storeErrors'], r['storeErrors'][:5]
        self.figures['load: 50 refreshes pushed within (ms)'] = round(r['ms'])
        self.figures['load: store calls meanwhile'] = r['storeCalls']
        counts = {}
        for c in range(10):
            for push in self.pushes('L%d' % c):
                counts[push['p']['username']] = counts.get(push['p']['username'], 0) + 1
        assert counts == {'@u%d' % i: 1 for i in range(50)}, counts
        for c in range(10):
            cache = self.cache('L%d' % c)
            cards = json.loads(cache)
            assert len(cards) == 101, len(cards)
            pinned = cards[0]['id']
            assert pinned in ['pin-u%d' % i for i in range(c, 50, 10)], pinned
            index = [x['p']['username'] for x in self.pushes('L%d' % c)].index('@' + pinned[4:])
            self.check_cache_is_push('L%d' % c, index)
        time.sleep(1)
        rss_after = self.app.memory_kb('VmRSS')
        # A second round of the same refreshes: what the first one left is
        # the allocator's pools (one per worker thread, kept for reuse), and
        # a leak would grow again by as much.
        self.s.execute_async(r"""
const done = arguments[arguments.length - 1];
for (let i = 0; i < 50; i++) window.Api.buscar_feed_perfil('@v' + i, 'L' + (i % 10), '');
const t = setInterval(() => {
  if (window.__qv.pushes.filter((x) => /^@v/.test(x.p.username)).length >= 50) { clearInterval(t); done(true); }
}, 50);
""")
        time.sleep(1)
        rss_again = self.app.memory_kb('VmRSS')
        self.figures['load: program RSS before / after 50 / after 100 refreshes (MB)'] = (
            rss_before // 1024, rss_after // 1024, rss_again // 1024)
        assert rss_after - rss_before < 96 * 1024, (rss_before, rss_after)
        assert rss_again - rss_after < 16 * 1024, (rss_after, rss_again)

    def close_while_workers_wait(self):
        for i in range(20):
            self.call('buscar_feed_perfil', '@lento', 'S%d' % i)
        end = time.time() + 10
        while len(self.requests(screenname='lento')) < 20:
            assert time.time() < end, 'the slow requests did not all arrive'
            time.sleep(0.05)
        start = time.time()
        threading.Thread(target=self._close_window, daemon=True).start()
        while not os.path.exists(self.app.exit_path):
            assert time.time() - start < 20, 'the program did not exit'
            time.sleep(0.005)
        elapsed = time.time() - start
        status = self.app.exit_status()
        self.figures['close with 20 waiting workers: exit after (s)'] = round(elapsed, 3)
        assert status == 0, 'exit status %s' % status
        # The workers wait 25 s for their answers. The goal is an exit within
        # 1 s of the close (a figure, measured above, that includes the
        # driver's round trip); the check only proves nothing waited for them.
        assert elapsed < 10.0, 'exit took %.2f s' % elapsed

    def _close_window(self):
        try:
            self.s.close_window()
        except (OSError, e2e.WebDriverError):
            pass  # the program may end before the driver answers


def scenario(testdata):
    timeline = os.path.join(testdata, 'timeline_twitter.json')
    special = {'timeline': [{
        'tweet_id': BIG_ID, 'text': 'ol\u00e1 \U0001F600 \U0001D11E <b>\u2028fim', 'created_at': 'Sun Aug 31 00:29:15',
        'author': {'screen_name': 'jose', 'name': 'Jos\u00e9 \U0001F680', 'avatar': 'https://a.example/x_normal.png'},
        'favorites': 7}]}
    return {'routes': [
        {'path': '/timeline.php', 'query': {'screenname': 'exemplo'}, 'body_file': timeline, 'delay': EXEMPLO_DELAY},
        {'path': '/timeline.php', 'query': {'screenname': 'quebrado'}, 'status': 500, 'body': 'falhou'},
        {'path': '/timeline.php', 'query': {'screenname': 'lento'}, 'body_file': timeline, 'delay': 25},
        {'path': '/timeline.php', 'query': {'screenname': 'recusado401'}, 'status': 401, 'body': '{}'},
        {'path': '/timeline.php', 'query': {'screenname': 'recusado403'}, 'status': 403, 'body': '{}'},
        {'path': '/timeline.php', 'query': {'screenname': 'limitado'}, 'status': 429, 'body': '{}'},
        {'path': '/timeline.php', 'query': {'screenname': 'naojson'}, 'body': '<html>not json</html>'},
        {'path': '/timeline.php', 'query': {'screenname': 'semposts'}, 'body_json': {'timeline': []}},
        # Past the program's 30-second time-out.
        {'path': '/timeline.php', 'query': {'screenname': 'parado'}, 'body_file': timeline, 'delay': 40},
        {'path': '/search.php', 'query': {'query': 'caf\u00e9 \U0001F600'}, 'body_json': special},
        {'path': '/timeline.php', 'body_file': timeline, 'pin_term': True},
        {'path': '/search.php', 'body_file': timeline},
    ]}


def write_scenario(routes):
    with open(os.environ['QV_SCENARIO'] + '.new', 'w') as f:
        json.dump(routes, f)
    os.replace(os.environ['QV_SCENARIO'] + '.new', os.environ['QV_SCENARIO'])


def lead_service_to(address):
    """Rewrites the hosts file in force in place (it is bind-mounted over
    /etc/hosts): the service's name then leads to address."""
    with open(os.path.join(os.path.dirname(os.environ['QV_SERVICE_LOG']), 'hosts'), 'w') as f:
        f.write('127.0.0.1 localhost\n%s api.scraper.tech\n::1 localhost\n' % address)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--testdata', required=True, help='the build tree\'s testdata folder')
    a = ap.parse_args()
    write_scenario(scenario(os.path.abspath(a.testdata)))

    # HOME (and so the database) in memory where possible: on a loaded
    # virtual disk one commit's fsync can take hundreds of milliseconds, and
    # 40 queued cache writes would then outlast the 5-second lock wait
    # whatever the program does.
    home = tempfile.mkdtemp(prefix='quorvel-refresh-', dir='/dev/shm' if os.path.isdir('/dev/shm') else None)
    for sub in ('.local/share', '.config', '.cache'):
        os.makedirs(os.path.join(home, sub), exist_ok=True)
    failed = 0
    app = None
    try:
        app = e2e.start_app(home=home)
        tests = Tests(app, os.environ['QV_SERVICE_LOG'], os.path.abspath(a.testdata))
        app.session.set_script_timeout(120000)
        tests.wait_page()
        for case in (tests.no_key, tests.first_page, tests.later_page, tests.unsaved_column_and_text,
                     tests.failing_service, tests.unusable_input, tests.forced_refresh, tests.page_statuses,
                     tests.page_render,
                     tests.load, tests.close_while_workers_wait):
            began = time.time()
            try:
                case()
                print('PASS %s (%.1f s)' % (case.__name__, time.time() - began), flush=True)
            except Exception:
                failed += 1
                print('FAIL %s' % case.__name__, flush=True)
                traceback.print_exc()
                sys.stdout.flush()
        for name, value in tests.figures.items():
            print('FIGURE %s: %s' % (name, value), flush=True)
        reports = tests.worker_reports()
        if reports:
            print('worker reports on standard error:\n  ' + '\n  '.join(reports[:10]), flush=True)
    finally:
        if app is not None:
            app.stop()
        shutil.rmtree(home, ignore_errors=True)
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
