"""Measures the deck page in the real program (not a test; prints figures).
Run under the end-to-end sandbox with QUORVEL_BINARY and QUORVEL_RESOURCES set:

    python3 tests/e2e/sandbox.py -- python3 tests/e2e/page_measure.py

  1. first paint of 20 columns x 100 cached cards, from process start;
  2. one push of 100 new cards into a column of that deck, to drawn;
  3. PSS of all the program's processes after 100 and after 1,000 pushes of
     100 cards spread over the 20 columns.
"""
import json
import os
import sqlite3
import statistics
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import quorvel_e2e  # noqa: E402
from page_cards import page  # noqa: E402
from page_webdriver import Session  # noqa: E402

CLK_TCK = os.sysconf('SC_CLK_TCK')


def process_start_epoch(pid):
    with open('/proc/%d/stat' % pid) as f:
        start_ticks = int(f.read().rsplit(')', 1)[1].split()[19])
    with open('/proc/uptime') as f:
        uptime = float(f.read().split()[0])
    return time.time() - (uptime - start_ticks / CLK_TCK)


def descendants(root):
    children = {}
    for entry in os.listdir('/proc'):
        if entry.isdigit():
            try:
                with open('/proc/%s/stat' % entry) as f:
                    ppid = int(f.read().rsplit(')', 1)[1].split()[1])
                children.setdefault(ppid, []).append(int(entry))
            except OSError:
                pass
    out, todo = [], [root]
    while todo:
        p = todo.pop()
        out.append(p)
        todo += children.get(p, [])
    return out


def pss_kib(root):
    total = 0
    for pid in descendants(root):
        try:
            with open('/proc/%d/smaps_rollup' % pid) as f:
                for line in f:
                    if line.startswith('Pss:'):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


PUSHES = """
const [count, start, done] = arguments;
const cols = Quorvel.deck.columns;
const base = document.querySelector('.card');
(async () => {
  for (let i = 0; i < count; i++) {
    const n = start + i;
    const tweets = [];
    for (let j = 0; j < 100; j++) tweets.push({id: 'm' + n + '-' + j, name: 'Name ' + j, handle: '@h' + j,
      avatar: 'data:image/gif;base64,R0lGODlhAQABAAAAACw=', text: 'Post number ' + n + ' &amp; ' + j,
      midia_url: null, link_post: 'https://x.com/h/status/' + n + j, time: 'Dec 01', replies: '1', rts: '2', likes: '3'});
    renderizarFeedPerfil({id_coluna: cols[n % cols.length].id, username: 'x', tweets, append: false});
    if (i % 10 === 9) await new Promise(r => setTimeout(r, 0));
  }
  done(document.querySelectorAll('.card').length);
})();
"""

ALL_DRAWN = """
const [want, done] = arguments;
const check = () => document.querySelectorAll('.card').length >= want ? done(performance.now()) : setTimeout(check, 5);
check();
"""

TIMED_PUSH = """
const [n, done] = arguments;
const col = Quorvel.deck.columns[0];
const tweets = [];
for (let j = 0; j < 100; j++) tweets.push({id: 't' + n + '-' + j, name: 'Name ' + j, handle: '@h' + j,
  avatar: 'data:image/gif;base64,R0lGODlhAQABAAAAACw=', text: 'Timed post ' + n + ' &lt;b&gt; ' + j,
  midia_url: null, link_post: 'https://x.com/h/status/' + j, time: 'Dec 01', replies: '1', rts: '2', likes: '3'});
const t0 = performance.now();
renderizarFeedPerfil({id_coluna: col.id, username: 'x', tweets, append: false});
void document.body.offsetHeight;
const t1 = performance.now();
requestAnimationFrame(() => requestAnimationFrame(() => done([t1 - t0, performance.now() - t0])));
"""


def main():
    home = quorvel_e2e.new_home()
    browser = quorvel_e2e.FakeBrowser(home)
    app = quorvel_e2e.start_app(home=home, extra_env=browser.env())
    app.call('salvar_api_key', '')
    con = sqlite3.connect(app.db_path)
    for i in range(20):
        con.execute('INSERT INTO colunas (id, titulo, eh_pesquisa, cache_dados) VALUES (?, ?, 0, ?)',
                    ('col%02d.m0' % i, 'user%d' % i, json.dumps(page(100, 'c%d-' % i))))
    con.commit()
    con.close()
    app.close()

    app = quorvel_e2e.start_app(home=home, extra_env=browser.env())
    s = Session(app.session.base, app.session.id)
    s.wait("return performance.getEntriesByName('quorvel-deck-painted').length > 0", 30)
    with open(app.pid_path) as f:
        pid = int(f.read().strip())
    started = process_start_epoch(pid)
    origin, drawn, painted, cards = s.js(
        "return [performance.timeOrigin, performance.getEntriesByName('quorvel-deck-drawn')[0].startTime,"
        " performance.getEntriesByName('quorvel-deck-painted')[0].startTime, document.querySelectorAll('.card').length]")
    all_drawn = s.cmd('POST', '/execute/async', {'script': ALL_DRAWN, 'args': [2000]})
    print('first paint: %.0f ms from process start (deck of %d cards built %.0f ms, painted %.0f ms after '
          'navigation start); all 2000 cached cards drawn %.0f ms from process start'
          % (origin + painted - started * 1000, cards, drawn, painted, origin + all_drawn - started * 1000))

    sync, frame = [], []
    for n in range(30):
        a, b = s.cmd('POST', '/execute/async', {'script': TIMED_PUSH, 'args': [n]})
        sync.append(a)
        frame.append(b)
    print('push of 100 cards: median %.1f ms built and laid out (p90 %.1f), %.1f ms to the second frame after'
          % (statistics.median(sync), sorted(sync)[26], statistics.median(frame)))

    time.sleep(1)
    s.cmd('POST', '/timeouts', {'script': 600000})
    s.cmd('POST', '/execute/async', {'script': PUSHES, 'args': [100, 0]})
    time.sleep(2)
    first = pss_kib(pid)
    count = s.cmd('POST', '/execute/async', {'script': PUSHES, 'args': [900, 100]})
    time.sleep(2)
    last = pss_kib(pid)
    print('memory (PSS of %d processes): %.1f MiB after 100 pushes, %.1f MiB after 1,000 (%+.1f %%), %d cards in the page'
          % (len(descendants(pid)), first / 1024, last / 1024, (last - first) * 100.0 / first, count))
    app.close()


if __name__ == '__main__':
    main()
