"""First paint of a deck of 20 columns x 100 saved cards, from process start,
in the plain program (no driver), over several runs (a benchmark, not a
test; it prints figures). Run under the end-to-end sandbox:

    QUORVEL_BINARY=$PWD/build/app/quorvel QUORVEL_RESOURCES=$PWD/resources \
      python3 tests/e2e/sandbox.py -- python3 tests/e2e/page_startup.py [RUNS]

The saved copies are the day workload's posts (tests/e2e/page_measure.py).
Each run starts the program on a copy of the page with one more script,
which waits for the deck's first frame (the mark 'quorvel-deck-painted',
taken in the frame that first draws the deck) and sends the page's marks
out through the bridge to a fake browser. Printed for each run: the first
paint from process start, where the time went (navigation start of the
page, then the page's marks), the CPU time every process of the program
had used by then, and the load average.
"""
import json
import os
import sqlite3
import statistics
import subprocess
import sys
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import measure_startup  # noqa: E402
import page_measure  # noqa: E402
import quorvel_e2e  # noqa: E402

PROBE = 'https://probe.invalid/painted'

REPORT = r"""
(function () {
  const timer = setInterval(() => {
    const painted = performance.getEntriesByName('quorvel-deck-painted');
    if (!painted.length || !window.Api) return;
    clearInterval(timer);
    const marks = {};
    for (const m of performance.getEntriesByType('mark')) marks[m.name.replace(/^quorvel-/, '')] = m.startTime;
    const nav = performance.getEntriesByType('navigation')[0];
    if (nav) marks['DOMContentLoaded'] = nav.domContentLoadedEventStart;
    const info = { origin: performance.timeOrigin, marks, cards: document.querySelectorAll('.card').length };
    window.Api.abrir_link_externo('%s?' + encodeURIComponent(JSON.stringify(info)));
  }, 2);
})();
""" % PROBE

ORDER = ['DOMContentLoaded', 'start', 'saved-read', 'columns-built', 'deck-drawn', 'deck-painted']


def page_copy(resources):
    folder = measure_startup.page_copy(resources)
    with open(os.path.join(folder, 'probe.js'), 'w') as f:
        f.write(REPORT)
    return folder


def seeded_home():
    """A home whose database holds 20 columns of 100 saved cards."""
    home = quorvel_e2e.new_home()
    app = quorvel_e2e.start_app(home=home)
    db = app.db_path
    app.close()
    con = sqlite3.connect(db)
    for i in range(page_measure.COLUMNS):
        con.execute('INSERT INTO colunas (id, titulo, eh_pesquisa, cache_dados) VALUES (?, ?, 0, ?)',
                    ('col%02d.m0' % i, 'user%d' % i, json.dumps(page_measure.day_page(-100 + i))))
    con.commit()
    con.close()
    return home


def one_run(binary, page, home, tag):
    log = measure_startup.fake_browser(home)
    if os.path.exists(log):
        os.remove(log)
    env = quorvel_e2e.app_env(home, {'QUORVEL_MEASURE_RUN': tag})
    app = subprocess.Popen([binary], cwd=page, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    started = page_measure.process_start_epoch(app.pid)
    info = None
    deadline = time.monotonic() + 60
    while info is None and time.monotonic() < deadline:
        try:
            with open(log) as f:
                line = f.readline().split()
            if len(line) == 2 and line[1].startswith(PROBE + '?'):
                info = json.loads(urllib.parse.unquote(line[1].split('?', 1)[1]))
        except FileNotFoundError:
            pass
        time.sleep(0.005)
    cpu = {}
    for pid, name in measure_startup.processes_of_run(tag):
        try:
            cpu[name] = cpu.get(name, 0.0) + measure_startup.cpu_seconds(pid)
        except OSError:
            pass
    measure_startup.stop_run(app, tag)
    if info is None:
        return None
    info['navigation'] = info['origin'] - started * 1000
    info['first'] = info['navigation'] + info['marks']['deck-painted']
    info['cpu'] = {k: v for k, v in cpu.items() if not k.startswith('probe') and k not in ('sh', 'date')}
    return info


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    binary = quorvel_e2e.binary()
    page = page_copy(quorvel_e2e.resources())
    home = seeded_home()
    firsts = []
    for i in range(runs):
        r = one_run(binary, page, home, 'f%d-%d' % (os.getpid(), i))
        if r is None:
            print('run %d: no first paint within 60 s' % (i + 1))
            continue
        firsts.append(r['first'])
        steps = ', '.join('%s %.0f' % (k, r['marks'][k]) for k in ORDER if k in r['marks'])
        cpu = ', '.join('%s %.0f' % (k, v * 1000) for k, v in sorted(r['cpu'].items()))
        print('run %d: first paint %.0f ms from process start; page navigation started at %.0f ms, then (ms after it) '
              '%s; %d cards; CPU by then (ms): %s, total %.0f [load %s]'
              % (i + 1, r['first'], r['navigation'], steps, r['cards'], cpu, sum(r['cpu'].values()) * 1000,
                 page_measure.loadavg()), flush=True)
    if firsts:
        print('first paint: median %.0f ms, min %.0f ms over %d runs' % (statistics.median(firsts), min(firsts), len(firsts)))
    return 0 if len(firsts) == runs else 1


if __name__ == '__main__':
    sys.exit(main())
