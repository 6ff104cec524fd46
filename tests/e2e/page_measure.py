"""Measures the deck page in the real program (a benchmark, not a test; it
prints figures). Run under the end-to-end sandbox with QUORVEL_BINARY and
QUORVEL_RESOURCES set:

    python3 tests/e2e/sandbox.py -- python3 tests/e2e/page_measure.py [options]

Workloads (--workload):
  day    (default) what a day of refreshes looks like: every post new (id,
         link, about 200 characters of text in many scripts with emoji and
         HTML entities, an @name in one post of three and an address in one
         of five), a quote block in one post of six, avatars from a few
         dozen names on the network's media host and the avatar service, and a
         new photo address on half of the posts, which never loads (the
         sandbox is offline). The pushes go to every column in turn, with
         `append` false, false, true, false, true by round of 20, so a column
         holds 100 or 200 cards. The user has a key.
  plain  the earlier, kinder stream: inline avatars, no photos, no quotes,
         always a first page, ten pushes between two frames.

What it prints:
  1. first paint of 20 columns x 100 saved cards, from process start;
  2. for every push of the stream: CPU time of the web process's main thread
     from the call until the frame after the push is drawn and nothing is
     pending (schedstat, nanoseconds), less the same harness without the
     call (measured every tenth push); median and p90;
  3. own memory (Pss_Anon + Pss_Shmem) and total PSS of the program and every
     web process every 50 pushes, and the ratios the goals are stated in;
  4. with --soak SECONDS: one push every 100 ms over the 20 columns for that
     long, memory at its start and end.
--json FILE writes every reading for later comparison.
"""
import argparse
import html
import json
import os
import random
import sqlite3
import statistics
import sys
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import quorvel_e2e  # noqa: E402
from page_cards import page  # noqa: E402

CLK_TCK = os.sysconf('SC_CLK_TCK')
COLUMNS = 20
APPEND_BY_ROUND = [False, False, True, False, True]


def process_start_epoch(pid):
    with open('/proc/%d/stat' % pid) as f:
        start_ticks = int(f.read().rsplit(')', 1)[1].split()[19])
    with open('/proc/uptime') as f:
        uptime = float(f.read().split()[0])
    return time.time() - (uptime - start_ticks / CLK_TCK)


def memory(root):
    """{'own': KiB, 'pss': KiB, 'by': {name: own KiB}} over the program and
    every process below it (the web and network processes)."""
    own = pss = 0
    by = {}
    for pid in quorvel_e2e.descendants(root):
        fields = {}
        try:
            with open('/proc/%d/smaps_rollup' % pid) as f:
                for line in f:
                    parts = line.split()
                    if len(parts) >= 2 and parts[0].endswith(':'):
                        fields[parts[0][:-1]] = int(parts[1])
        except OSError:
            continue
        mine = fields.get('Pss_Anon', 0) + fields.get('Pss_Shmem', 0)
        own += mine
        pss += fields.get('Pss', 0)
        name = quorvel_e2e.process_name(pid)
        by[name] = by.get(name, 0) + mine
    return {'own': own, 'pss': pss, 'by': by}


def mappings(pid):
    """Memory of one process by mapping (KiB): PSS of the heap, of anonymous
    memory and of each kind of shared-memory file; the changed pages of
    mapped files."""
    by = {}
    name = None
    with open('/proc/%d/smaps' % pid) as f:
        for line in f:
            parts = line.split()
            if not parts[0].endswith(':'):
                name = parts[5] if len(parts) > 5 else '[anon]'
                if name.startswith('/memfd:'):
                    name = 'memfd:' + name[7:]
                elif name.startswith('/dev/shm') or name.startswith('/SYSV'):
                    name = 'shm'
                elif name.startswith('/'):
                    name = 'file'
            elif parts[0] == ('Anonymous:' if name == 'file' else 'Pss:'):
                by[name] = by.get(name, 0) + int(parts[1])
    return by


def web_process(root):
    for pid in quorvel_e2e.descendants(root):
        if quorvel_e2e.process_name(pid).startswith('WebKitWebProces'):
            return pid
    raise RuntimeError('no web process under %d' % root)


def thread_cpu_ns(pid, tid=None):
    with open('/proc/%d/task/%d/schedstat' % (pid, tid or pid)) as f:
        return int(f.read().split()[0])


def process_cpu_ticks(pid):
    with open('/proc/%d/stat' % pid) as f:
        fields = f.read().rsplit(')', 1)[1].split()
    return int(fields[11]) + int(fields[12])


def loadavg():
    with open('/proc/loadavg') as f:
        return ' '.join(f.read().split()[:3])


# The day workload's posts, the same on every run: every post new, text in
# many scripts with emoji and characters the native side escapes, a quote
# block in one post of six, avatars from a few dozen names, a new photo
# address on half of them.
WORDS = [s.split() for s in (
    'launch window weather tonight crew capsule orbit booster landing telemetry update thread',
    'lançamento amanhã previsão órbita tripulação atualização notícia ciência',
    'запуск сегодня вечером экипаж орбита погода обновление новости',
    'εκτόξευση απόψε πλήρωμα τροχιά καιρός ενημέρωση',
    'إطلاق الليلة الطاقم المدار الطقس تحديث أخبار',
    'שיגור הערב צוות מסלול מזג אוויר עדכון',
    'प्रक्षेपण आज रात चालक दल कक्षा मौसम समाचार',
    'การปล่อย คืนนี้ ลูกเรือ วงโคจร สภาพอากาศ ข่าว',
    '今夜 打ち上げ 乗組員 軌道 天気 最新情報 ニュース',
    '今晚 发射 机组 轨道 天气 更新 新闻',
    '오늘밤 발사 승무원 궤도 날씨 업데이트 뉴스')]
EMOJI = ['\U0001F680', '\U0001F525', '\u2764\uFE0F', '\U0001F44D\U0001F3FD', '\U0001F1E7\U0001F1F7',
         '\U0001F468\u200D\U0001F469\u200D\U0001F467', '\U0001F389', '\u2615', '\U0001F30D', '\U0001F602']
RAW = ['Tom & Jerry', '<3', '"quoted"', "it's", 'a < b > c', '&copy;']
FIRST = ['Ada', 'Grace', 'Alan', 'Katherine', 'Linus', 'Margaret', 'Ana', 'Yuki', 'Olu', 'Ivan',
         'Mei', 'Sofia', 'Omar', 'Lena', 'Ravi', 'Chloe', 'Tariq', 'Noa', 'Pedro', 'Hana']
LAST = ['Lovelace', 'Hopper', 'Silva', 'Tanaka', 'Okafor']


def _people():
    out = []
    for i in range(40):
        name = FIRST[i % len(FIRST)] + ' ' + LAST[i % len(LAST)]
        handle = name.lower().replace(' ', '_') + str(i)
        if i % 4 == 3:
            avatar = ('https://ui-avatars.com/api/?name=' + urllib.parse.quote(name) +
                      '&background=1d9bf0&color=fff&bold=true&rounded=true')
        else:
            avatar = 'https://pbs.twimg.com/profile_images/%d/%s.jpg' % (1500000000000000000 + i * 7919, handle)
        out.append((name, handle, avatar))
    return out


PEOPLE = _people()


def escape(s):
    return html.escape(s, quote=True)


def quote_block(name, handle, text):
    return ('\n' + ' ' * 28 + '<div class="mt-2 p-2 rounded border border-white/10 bg-white/5 text-[11px] leading-tight">\n' +
            ' ' * 32 + '<div class="flex items-center gap-1 font-bold text-white opacity-80 mb-0.5">\n' +
            ' ' * 36 + '<span>' + escape(name) + '</span> <span class="text-gray-500 font-normal">@' + escape(handle) +
            '</span>\n' + ' ' * 32 + '</div>\n' + ' ' * 32 + '<p class="text-gray-400">' + escape(text) + '</p>\n' +
            ' ' * 28 + '</div>\n' + ' ' * 28)


def words(r, length):
    a, b = r.choice(WORDS), r.choice(WORDS)
    out = ''
    while len(out) < length:
        x = r.random()
        if x < 0.06:
            out += r.choice(EMOJI) + ' '
        elif x < 0.1:
            out += r.choice(RAW) + ' '
        else:
            out += r.choice(a if x < 0.55 else b) + ' '
    return out


def day_page(n, count=100):
    """The posts of push n (saved copies use negative numbers), as cards."""
    out = []
    for j in range(count):
        r = random.Random(n * 1000 + j)
        serial = (n + 100) * 1000 + j
        name, handle, avatar = r.choice(PEOPLE)
        post_id = str(1800000000000000000 + serial)
        body = '#%d %s' % (serial, words(r, 170 + r.randrange(60)))
        if j % 3 == 0:
            body += ' @' + r.choice(PEOPLE)[1][:15]
        if j % 5 == 0:
            body += ' https://example.com/news/%d' % serial
        text = escape(body)
        if j % 6 == 1:
            qname, qhandle, _ = r.choice(PEOPLE)
            text += quote_block(qname, qhandle, words(r, 80))
        out.append({
            'id': post_id, 'name': name, 'handle': '@' + handle, 'avatar': avatar, 'text': text,
            'midia_url': 'https://pbs.twimg.com/media/F%sxQ.jpg' % base36(serial) if j % 2 == 0 else None,
            'link_post': 'https://x.com/%s/status/%s' % (handle, post_id),
            'time': ['Dec 01 ', 'Dec 02 ', 'Nov 30 '][j % 3],
            'replies': str(r.randrange(90)), 'rts': str(r.randrange(900)), 'likes': str(r.randrange(9000)),
        })
    return out


def base36(n):
    digits = ''
    while n:
        n, d = divmod(n, 36)
        digits = '0123456789abcdefghijklmnopqrstuvwxyz'[d] + digits
    return digits or '0'


def push_text(column_id, tweets, append):
    """The push as the native side writes it: ASCII JSON text."""
    return json.dumps({'id_coluna': column_id, 'username': 'x', 'tweets': tweets, 'append': append},
                      ensure_ascii=True)


# The plain workload's posts, made in the page.
PLAIN = r"""
window.__plain = (n, count) => {
  const out = [];
  for (let j = 0; j < count; j++) out.push({id: 'm' + n + '-' + j, name: 'Name ' + j, handle: '@h' + j,
    avatar: 'data:image/gif;base64,R0lGODlhAQABAAAAACw=', text: 'Post number ' + n + ' &amp; ' + j,
    midia_url: null, link_post: 'https://x.com/h/status/' + n + j, time: 'Dec 01', replies: '1', rts: '2', likes: '3'});
  return out;
};
return true;
"""

# The timed part: reading the push's text, put in the page beforehand (the native push is a script of
# that text; the engine compiles it in about 3 ms for 100 posts against
# 0.5 ms for JSON.parse, measured apart, and the harness has no way to run a
# script as the native side does), the call, then waiting until the rest of
# the column is drawn and two frames have passed. With `call` false it is the
# harness alone.
TIMED = """
const [call, done] = arguments;
if (call) renderizarFeedPerfil(JSON.parse(window.__next));
const settled = () => {
  if (Quorvel.deck.columns.some((c) => c.restTimer)) { setTimeout(settled, 0); return; }
  requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(() => done(true), 0)));
};
settled();
"""


# The plain workload's way: ten pushes between two frames.
PLAIN_BURST = """
const [count, start, done] = arguments;
const cols = Quorvel.deck.columns;
(async () => {
  for (let i = 0; i < count; i++) {
    const n = start + i;
    renderizarFeedPerfil({id_coluna: cols[n % cols.length].id, username: 'x', tweets: __plain(n, 100), append: false});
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

# Pushes the given texts one every 100 ms.
SOAK = """
const [texts, done] = arguments;
let i = 0;
const timer = setInterval(() => {
  if (i >= texts.length) { clearInterval(timer); done(i); return; }
  renderizarFeedPerfil(JSON.parse(texts[i++]));
}, 100);
"""

# How long a bridge call takes to answer, asked while the page is busy.
BRIDGE_CALL = """
const done = arguments[0];
const t0 = performance.now();
window.Api.obter_tema().then(() => done(performance.now() - t0), (e) => done(-1));
"""


def pct(values, q):
    v = sorted(values)
    return v[min(len(v) - 1, int(q * len(v)))]


class Measure:
    def __init__(self, args):
        self.args = args
        self.plain = args.workload == 'plain'
        self.readings = []
        self.out = {'workload': args.workload, 'load_start': loadavg()}

    def saved_caches(self, s):
        if self.plain:
            return [page(100, 'c%d-' % i) for i in range(COLUMNS)]
        return [day_page(-100 + i) for i in range(COLUMNS)]

    def setup(self):
        self.home = quorvel_e2e.new_home()
        self.browser = quorvel_e2e.FakeBrowser(self.home)
        app = quorvel_e2e.start_app(home=self.home, extra_env=self.browser.env())
        s = app.session
        app.call('salvar_api_key', '' if self.plain else 'k-measure-0123')
        caches = self.saved_caches(s)
        con = sqlite3.connect(app.db_path)
        for i, cards in enumerate(caches):
            con.execute('INSERT INTO colunas (id, titulo, eh_pesquisa, cache_dados) VALUES (?, ?, 0, ?)',
                        ('col%02d.m0' % i, 'user%d' % i, json.dumps(cards)))
        con.commit()
        con.close()
        app.close()

    def start(self):
        env = dict(self.browser.env(), **json.loads(os.environ.get('PAGE_MEASURE_ENV', '{}')))
        self.app = quorvel_e2e.start_app(home=self.home, extra_env=env)
        s = self.s = self.app.session
        s.set_script_timeout(900000)
        s.wait("return performance.getEntriesByName('quorvel-deck-painted').length > 0", 30)
        with open(self.app.pid_path) as f:
            self.pid = int(f.read().strip())
        self.web = web_process(self.pid)
        started = process_start_epoch(self.pid)
        origin, drawn, painted, cards = s.js(
            "return [performance.timeOrigin, performance.getEntriesByName('quorvel-deck-drawn')[0].startTime,"
            " performance.getEntriesByName('quorvel-deck-painted')[0].startTime, document.querySelectorAll('.card').length]")
        all_drawn = s.execute_async(ALL_DRAWN, COLUMNS * 100)
        first = origin + painted - started * 1000
        print('first paint: %.0f ms from process start (deck of %d cards built %.0f ms, painted %.0f ms after '
              'navigation start); all %d saved cards drawn %.0f ms from process start [load %s]'
              % (first, cards, drawn, painted, COLUMNS * 100, origin + all_drawn - started * 1000, loadavg()))
        self.out['first_paint_ms'] = first
        s.js(PLAIN)
        self.column_ids = s.js("return Quorvel.deck.columns.map((c) => c.id)")
        time.sleep(1)

    def read(self, pushes):
        m = memory(self.pid)
        m['pushes'] = pushes
        m['load'] = loadavg()
        self.readings.append(m)
        print('  %5d pushes: own %6.1f MB, PSS %6.1f MB  (%s) [load %s]'
              % (pushes, m['own'] / 1024, m['pss'] / 1024,
                 ', '.join('%s %.0f' % (k, v / 1024) for k, v in sorted(m['by'].items()) if v > 1024), m['load']),
              flush=True)
        if self.args.detail:
            top = sorted(mappings(self.web).items(), key=lambda kv: -kv[1])[:6]
            print('         web process by mapping: ' + ', '.join('%s %.1f' % (k, v / 1024) for k, v in top))

    def timed(self, n, call):
        if call:
            append = APPEND_BY_ROUND[(n // COLUMNS) % 5]
            self.s.js('window.__next = arguments[0]', push_text(self.column_ids[n % COLUMNS], day_page(n), append))
        before = thread_cpu_ns(self.web)
        self.s.execute_async(TIMED, call)
        return (thread_cpu_ns(self.web) - before) / 1e6

    def stream(self):
        total = self.args.pushes
        print('stream of %d pushes of 100 cards (%s workload), one column after another:' % (total, self.args.workload))
        cpu, base = [], []
        web_ticks = process_cpu_ticks(self.web)
        t0 = time.time()
        n = 0
        while n < total:
            if self.plain:
                step = min(50, total - n)
                self.s.execute_async(PLAIN_BURST, step, n)
                n += step
            else:
                if n % 10 == 5:
                    base.append(self.timed(n, False))
                cpu.append(self.timed(n, True))
                n += 1
            if n % 50 == 0:
                self.read(n)
        wall = time.time() - t0
        web_cpu = (process_cpu_ticks(self.web) - web_ticks) / CLK_TCK
        self.out['readings'] = self.readings
        if cpu:
            harness = statistics.median(base)
            net = [c - harness for c in cpu]
            self.out['push_cpu_ms'] = net
            self.out['harness_ms'] = base
            print('push of 100 cards, web main thread CPU from the call until drawn: median %.1f ms, p90 %.1f ms, '
                  'max %.1f ms (harness alone: median %.1f ms, subtracted) [load %s]'
                  % (statistics.median(net), pct(net, 0.9), max(net), harness, loadavg()))
            print('  web process, all threads: %.1f s CPU over the %.0f s stream (%.1f ms a push, harness included)'
                  % (web_cpu, wall, web_cpu * 1000 / len(cpu)))
        by = {r['pushes']: r for r in self.readings}
        if all(k in by for k in (100, 250, 600, 650, 1000)):
            mid = statistics.mean(by[k]['own'] for k in range(250, 601, 50))
            late = [by[k]['own'] for k in range(650, 1001, 50)]
            print('own memory: pushes 650-1000 average %.2fx and at most %.2fx of the 250-600 average; at most %.2fx '
                  'of the reading after 100 pushes; total PSS at most %.1f MB'
                  % (statistics.mean(late) / mid, max(late) / mid,
                     max(r['own'] for r in self.readings) / by[100]['own'],
                     max(r['pss'] for r in self.readings) / 1024))

    def soak(self):
        seconds = self.args.soak
        print('soak: one push every 100 ms over %d columns for %d s' % (COLUMNS, seconds))
        self.read(0)
        first = self.readings[-1]
        n = 100000
        end = time.time() + seconds
        while time.time() < end:
            texts = []
            for _ in range(10):
                texts.append(push_text(self.column_ids[n % COLUMNS], day_page(n), APPEND_BY_ROUND[(n // COLUMNS) % 5]))
                n += 1
            self.s.execute_async(SOAK, texts)
        self.read(n - 100000)
        last = self.readings[-1]
        answer = self.s.execute_async(BRIDGE_CALL)
        print('soak: %d pushes; own memory %.1f -> %.1f MB (%+.1f %%), total PSS %.1f -> %.1f MB; a bridge call then '
              'answers in %.1f ms' % (n - 100000, first['own'] / 1024, last['own'] / 1024,
                                      (last['own'] - first['own']) * 100.0 / first['own'],
                                      first['pss'] / 1024, last['pss'] / 1024, answer))
        self.out['soak'] = {'start': first, 'end': last, 'seconds': seconds, 'pushes': n - 100000}

    def run(self):
        self.setup()
        self.start()
        if self.args.pushes:
            self.stream()
        if self.args.soak:
            self.soak()
        self.out['load_end'] = loadavg()
        self.app.close()
        if self.args.stderr:
            with open(self.args.stderr, 'w') as f:
                f.write(self.app.stderr_text())
        if self.args.json:
            with open(self.args.json, 'w') as f:
                json.dump(self.out, f)


def main():
    p = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    p.add_argument('--workload', choices=['day', 'plain'], default='day')
    p.add_argument('--pushes', type=int, default=1000, help='pushes in the stream (0: none)')
    p.add_argument('--soak', type=int, default=0, metavar='SECONDS', help='run the soak for this long (300: five minutes)')
    p.add_argument('--detail', action='store_true', help="print the web process's memory by mapping at each reading")
    p.add_argument('--stderr', help="copy the program's standard error here (with PAGE_MEASURE_ENV "
                   '\'{"JSC_logGC": "1"}\' it holds the script engine\'s collections)')
    p.add_argument('--json', help='write every reading to this file')
    Measure(p.parse_args()).run()


if __name__ == '__main__':
    main()
