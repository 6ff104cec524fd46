"""Measures the real program with a deck of many columns (a benchmark, not a
test; it prints figures). Run it under the end-to-end sandbox with the
stand-in service at its real address, from the project's root:

    QUORVEL_BINARY=$PWD/build/app/quorvel QUORVEL_RESOURCES=$PWD/resources \\
      python3 tests/e2e/sandbox.py -- tests/e2e/service_sandbox.sh --in-sandbox \\
      build/columns-measure build/columns-measure/scenario.json \\
      python3 tests/e2e/columns_measure.py MODE [options]

Both modes first make a home with a key and --columns saved profile columns
(200), then start the program again on it. The stand-in answers every
profile with a page of --posts posts (20) and logs each request with its
time.

  many  The columns get a --interval minute interval (1) in the deck's
        layout, and the program is left alone for --duration seconds (300).
        Prints the requests a second at the stand-in (the most in any one
        second, and how many seconds saw how many), the longest hold of the
        page's main thread (a timer chain in the page notes every gap), the
        longest wait for a bridge call (`obter_tema`, asked one after another
        from the page) and the load average.
  soak  The columns have no timer; the page asks for a refresh every
        --every-ms milliseconds (100), round-robin over the columns
        (`buscar_feed_perfil` through the bridge), for --duration seconds
        (1800). The program's own resident memory (its UI process, not the
        web engine's processes; the web process is printed beside it) and
        the requests the stand-in has seen are read every --sample seconds
        (10). Prints the mean of the last third of the
        run against the mean of the third after the first sixth (for 30
        minutes: minutes 20-30 against 5-15) and the slope in KB a refresh
        after the first sixth.

--program runs another command in the program's place (a wrapper that starts
the program under a profiler, say); --json FILE writes every reading.
"""
import argparse
import json
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import quorvel_e2e as e2e  # noqa: E402

KEY = 'k-columns-0123456789'

# Notes how long the page's main thread was held: a timer chain due every
# 10 ms whose late firing is a hold, and the longest time between two
# frames; and how long a bridge call waits, asked one after another. Only the
# bridge and the page's own timers are used. Under a flood of pushes the
# timer chain runs later than the frames and the bridge calls, so all three
# are noted.
PROBE = r"""
const p = window.__probe = {on: true, maxHold: 0, holdAt: 0, holds: [], maxFrame: 0, frameAt: 0, maxWait: 0,
                             waitAt: 0, calls: 0, fails: 0, start: performance.now()};
(function tick(last) {
  const now = performance.now();
  const held = now - last - 10;
  if (held > p.maxHold) { p.maxHold = held; p.holdAt = now - p.start; }
  if (held > 50) p.holds.push([Math.round(now - p.start), Math.round(held)]);
  if (p.on) setTimeout(() => tick(now), 10);
})(performance.now());
(function frame(last) {
  requestAnimationFrame((now) => {
    if (now - last > p.maxFrame) { p.maxFrame = now - last; p.frameAt = now - p.start; }
    if (p.on) frame(now);
  });
})(performance.now());
(function next() {
  if (!p.on) return;
  const t = performance.now();
  const done = () => {
    const d = performance.now() - t;
    p.calls++;
    if (d > p.maxWait) { p.maxWait = d; p.waitAt = t - p.start; }
    next();
  };
  window.Api.obter_tema().then(done, () => { p.fails++; done(); });
})();
return true;
"""

PROBE_READ = "const p = window.__probe; return {maxHold: p.maxHold, holdAt: p.holdAt, holds: p.holds, " \
             "maxFrame: p.maxFrame, frameAt: p.frameAt, maxWait: p.maxWait, waitAt: p.waitAt, calls: p.calls, " \
             "fails: p.fails};"

# A refresh every `every` ms, round-robin over the columns given as
# [id, title] pairs, through the bridge.
SOAK = r"""
const [cols, every] = arguments;
const s = window.__soak = {on: true, asked: 0, started: 0, failed: 0, error: ''};
(function step() {
  if (!s.on) return;
  const [id, titulo] = cols[s.asked % cols.length];
  s.asked++;
  window.Api.buscar_feed_perfil(titulo, id, '').then(() => { s.started++; },
                                                     (e) => { s.failed++; s.error = String(e && e.message); });
  setTimeout(step, every);
})();
return true;
"""


def loadavg():
    with open('/proc/loadavg') as f:
        return ' '.join(f.read().split()[:3])


def status_kb(pid, fields=('VmRSS', 'RssAnon', 'Threads')):
    out = {}
    with open('/proc/%d/status' % pid) as f:
        for line in f:
            name, _, rest = line.partition(':')
            if name in fields:
                out[name] = int(rest.split()[0])
    return out


def ui_process(app):
    """The program's own process. With --program the wrapper's pid is the
    command's; the program is then the first process below it named like
    the binary."""
    with open(app.pid_path) as f:
        pid = int(f.read().strip())
    name = os.path.basename(e2e.binary())[:15]
    todo = [pid]
    while todo:
        p = todo.pop(0)
        if e2e.process_name(p) == name:
            return p
        todo += e2e.child_processes(p)
    return pid


def web_process(ui):
    for p in e2e.child_processes(ui):
        if e2e.process_name(p).startswith('WebKitWebProces'):
            return p
    return None


def column_list(count):
    return [['c%03d' % i, '@col%03d' % i] for i in range(count)]


def page_of_posts(count):
    posts = []
    for i in range(count):
        posts.append({'tweet_id': str(1950000000000000000 + i),
                      'text': 'Post %d of the stand-in: ' % i + 'a few words of ordinary text, ' * 6,
                      'created_at': 'Mon Dec 01 10:00:00 +0000 2026', 'replies': i, 'retweets': 2 * i,
                      'favorites': 3 * i,
                      'author': {'screen_name': 'writer%d' % (i % 7), 'name': 'Writer %d' % (i % 7),
                                 'avatar': 'https://pbs.twimg.com/profile_images/%d/a.jpg' % (i % 7)}})
    return {'timeline': posts}


def prepare(home, columns, interval):
    """A key, the saved columns, and their settings in the deck's layout."""
    with e2e.start_app(home=home) as app:
        app.session.set_script_timeout(120000)
        ok, message = app.call('salvar_api_key', KEY)
        if not ok:
            raise RuntimeError('saving the key: %s' % message)
        result = app.session.execute_async(
            "const [cols, every, done] = arguments;"
            "(async () => {"
            "  for (const [id, titulo] of cols) await window.Api.salvar_coluna_banco(id, titulo, false);"
            "  await window.Api.salvar_layout_deck({colunas: cols.map(([id]) => ({id, largura: 'n', intervalo: every}))});"
            "})().then(() => done(''), (e) => done(String(e && e.message)));",
            columns, interval)
        if result:
            raise RuntimeError('saving the columns: %s' % result)
        app.close()


class RequestCount:
    """Counts the stand-in's GET requests since a time, reading its log
    onward from where the previous count stopped."""

    def __init__(self, log, since):
        self.f = open(log, 'rb')
        self.since = since
        self.count = 0
        self.partial = b''

    def __call__(self):
        # A line the stand-in is still writing is kept for the next count.
        lines = (self.partial + self.f.read()).split(b'\n')
        self.partial = lines.pop()
        for line in lines:
            try:
                r = json.loads(line)
            except ValueError:
                continue
            if r.get('method') == 'GET' and r['time'] >= self.since:
                self.count += 1
        return self.count


def service_requests(log, since):
    times = []
    with open(log) as f:
        for line in f:
            try:
                r = json.loads(line)
            except ValueError:
                continue
            if r.get('method') == 'GET' and r['time'] >= since:
                times.append(r['time'])
    return sorted(times)


def per_second(times, start, end):
    """The most requests in any 1 s window, and the count of each whole
    second from start to end."""
    most, j = 0, 0
    for i, t in enumerate(times):
        while times[j] < t - 1.0:
            j += 1
        most = max(most, i - j + 1)
    buckets = [0] * max(1, int(end - start + 0.999))
    for t in times:
        k = int(t - start)
        if 0 <= k < len(buckets):
            buckets[k] += 1
    return most, buckets


def histogram(buckets):
    bands = [(0, 0), (1, 1), (2, 2), (3, 5), (6, 10), (11, 20), (21, 50), (51, None)]
    parts = []
    for lo, hi in bands:
        n = sum(1 for b in buckets if b >= lo and (hi is None or b <= hi))
        if n:
            label = str(lo) if lo == hi else ('%d+' % lo if hi is None else '%d-%d' % (lo, hi))
            parts.append('%s: %d s' % (label, n))
    return ', '.join(parts)


def slope(xs, ys):
    if len(xs) < 2:
        return 0.0
    mx, my = statistics.fmean(xs), statistics.fmean(ys)
    var = sum((x - mx) ** 2 for x in xs)
    return sum((x - mx) * (y - my) for x, y in zip(xs, ys)) / var if var else 0.0


class Measure:
    def __init__(self, args):
        self.args = args
        self.columns = column_list(args.columns)
        self.readings = []
        self.log = os.environ.get('QV_SERVICE_LOG')
        scenario = os.environ.get('QV_SCENARIO')
        if not self.log or not scenario:
            sys.exit('run under tests/e2e/service_sandbox.sh (see the top of this file)')
        with open(scenario, 'w') as f:
            json.dump({'routes': [{'path': '/timeline.php', 'status': 200, 'pin_term': True,
                                   'body_json': page_of_posts(args.posts)}]}, f)

    def start(self, interval):
        home = e2e.new_home()
        prepare(home, self.columns, interval)
        app = e2e.start_app(home=home, program=self.args.program, ready_timeout=120)
        app.session.set_script_timeout(60000)
        self.ui = ui_process(app)
        self.web = web_process(self.ui)
        print('%d columns, program pid %d, web process %s, its output in %s [load %s]'
              % (len(self.columns), self.ui, self.web, app.logs, loadavg()), flush=True)
        return app

    def many(self):
        args = self.args
        app = self.start(args.interval)
        try:
            began = time.time()
            app.session.execute(PROBE)
            load_before = loadavg()
            while time.time() - began < args.duration:
                time.sleep(min(30, args.duration - (time.time() - began)))
                p = app.session.execute(PROBE_READ)
                print('  %4.0f s: timers late at most %.0f ms, frames apart at most %.0f ms, longest bridge wait'
                      ' %.0f ms (%d calls) [load %s]' % (time.time() - began, p['maxHold'], p['maxFrame'],
                                                          p['maxWait'], p['calls'], loadavg()), flush=True)
            ended = time.time()
            p = app.session.execute("window.__probe.on = false;" + PROBE_READ)
        finally:
            app.stop()
        times = service_requests(self.log, began)
        most, buckets = per_second(times, began, ended)
        print('FIGURE many columns: %d columns on a %d-minute interval left alone %.0f s [load %s -> %s]'
              % (len(self.columns), args.interval, ended - began, load_before, loadavg()))
        print('  requests at the service: %d; most in any 1 s: %d; seconds by requests: %s'
              % (len(times), most, histogram(buckets)))
        print("  page's main thread: a 10 ms timer late by at most %.0f ms (at %.0f s), frames at most %.0f ms apart"
              " (at %.0f s); timers late over 50 ms: %d times, %s"
              % (p['maxHold'], p['holdAt'] / 1000, p['maxFrame'], p['frameAt'] / 1000, len(p['holds']),
                 ', '.join('%d ms at %.0f s' % (h, t / 1000) for t, h in sorted(p['holds'], key=lambda x: -x[1])[:8])))
        print('  bridge call (obter_tema, one after another): longest wait %.0f ms (at %.0f s), %d calls, %d failed'
              % (p['maxWait'], p['waitAt'] / 1000, p['calls'], p['fails']), flush=True)
        self.readings = {'requests': times, 'buckets': buckets, 'probe': p}

    def soak(self):
        args = self.args
        app = self.start(0)
        try:
            began = time.time()
            app.session.execute(SOAK, self.columns, args.every_ms)
            load_before = loadavg()
            requests = RequestCount(self.log, began)
            next_sample = began
            while True:
                now = time.time()
                if now >= next_sample:
                    s = app.session.execute("return window.__soak;")
                    ui = status_kb(self.ui)
                    web = status_kb(self.web) if self.web else {}
                    r = {'t': now - began, 'refreshes': s['started'], 'failed': s['failed'], 'requests': requests(),
                         'rss': ui['VmRSS'], 'anon': ui['RssAnon'], 'threads': ui['Threads'],
                         'web_rss': web.get('VmRSS', 0), 'load': loadavg()}
                    self.readings.append(r)
                    print('  %5.0f s: %6d refreshes, %6d requests at the service; program %6.1f MB (anon %6.1f,'
                          ' %d threads); web process %6.1f MB [load %s]'
                          % (r['t'], r['refreshes'], r['requests'], r['rss'] / 1024, r['anon'] / 1024, r['threads'],
                             r['web_rss'] / 1024, r['load']), flush=True)
                    next_sample += args.sample
                    if r['t'] >= args.duration:
                        break
                time.sleep(max(0.0, next_sample - time.time()))
            s = app.session.execute("window.__soak.on = false; return window.__soak;")
        finally:
            app.stop()
        requests = len(service_requests(self.log, began))
        warm, third = args.duration / 6, args.duration / 3
        early = [r['rss'] for r in self.readings if warm <= r['t'] < warm + third]
        late = [r['rss'] for r in self.readings if r['t'] >= args.duration - third]
        web_early = [r['web_rss'] for r in self.readings if warm <= r['t'] < warm + third]
        web_late = [r['web_rss'] for r in self.readings if r['t'] >= args.duration - third]
        after = [r for r in self.readings if r['t'] >= warm]
        kb = slope([r['refreshes'] for r in after], [r['rss'] for r in after])
        print('FIGURE soak: a refresh every %d ms over %d columns for %.0f s: %d refreshes started, %d failed to'
              ' start (%s), %d requests at the service [load %s -> %s]'
              % (args.every_ms, len(self.columns), args.duration, s['started'], s['failed'], s['error'] or '-',
                 requests, load_before, loadavg()))
        print('  program (UI process) resident: %.1f MB at the start, %.1f MB at the end; mean %.1f MB from %.0f to'
              ' %.0f min, %.1f MB over the last %.0f min: %.3fx (goal <= 1.1x); slope %.2f KB a refresh after %.0f min'
              % (self.readings[0]['rss'] / 1024, self.readings[-1]['rss'] / 1024, statistics.fmean(early) / 1024,
                 warm / 60, (warm + third) / 60, statistics.fmean(late) / 1024, third / 60,
                 statistics.fmean(late) / statistics.fmean(early), kb, warm / 60))
        if web_early and web_early[0]:
            print('  web process resident: mean %.1f MB, then %.1f MB (%.3fx)'
                  % (statistics.fmean(web_early) / 1024, statistics.fmean(web_late) / 1024,
                     statistics.fmean(web_late) / statistics.fmean(web_early)), flush=True)


def main():
    p = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    p.add_argument('mode', choices=['many', 'soak'])
    p.add_argument('--columns', type=int, default=200)
    p.add_argument('--posts', type=int, default=20, help='posts in each answer of the stand-in')
    p.add_argument('--duration', type=float, help='seconds (many: 300, soak: 1800)')
    p.add_argument('--interval', type=int, default=1, choices=[1, 2, 5, 15], help='many: minutes')
    p.add_argument('--every-ms', type=int, default=100, help='soak: a refresh this often')
    p.add_argument('--sample', type=float, default=10, help='soak: seconds between memory readings')
    p.add_argument('--program', help="a command to start in the program's place")
    p.add_argument('--json', help='write every reading to this file')
    args = p.parse_args()
    if args.duration is None:
        args.duration = 300 if args.mode == 'many' else 1800
    m = Measure(args)
    getattr(m, args.mode)()
    if args.json:
        with open(args.json, 'w') as f:
            json.dump(m.readings, f)


if __name__ == '__main__':
    main()
