"""The queue every refresh goes through (resources/scheduler.js), run in the
real page against a clock of the test's own, so that minutes of refreshes
pass in an instant: how many exchanges run at once, how starts are spread,
how timed columns stay spread, and how refusals for asking too often back
off (see page_test.py for the backends)."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from page_case import H, PageCase, setUpModule, tearDownModule  # noqa: E402,F401

# Makes a scheduler on a clock of its own; each started refresh comes back
# `answerMs` later (the page's push), unless told otherwise. Runs `steps`
# and gives what happened: every start with its time, and the most
# refreshes under way at once.
RUN = r"""
const [columns, steps, answerMs] = arguments;
let t = 0, serial = 0;
const timers = new Map();
const clock = {
  now: () => t,
  setTimeout: (fn, ms) => { timers.set(++serial, { at: t + Math.max(0, ms), fn }); return serial; },
  clearTimeout: (id) => { timers.delete(id); },
};
function advance(ms) {
  const end = t + ms;
  for (;;) {
    let next = null;
    for (const [id, x] of timers) if (x.at <= end && (!next || x.at < next[1].at || (x.at === next[1].at && id < next[0]))) next = [id, x];
    if (!next) break;
    timers.delete(next[0]);
    t = next[1].at;
    next[1].fn();
  }
  t = end;
}
const starts = [];
let under = 0, most = 0;
const cols = Array.from({ length: columns }, (_, i) => ({ name: 'c' + i }));
const s = QuorvelParts.scheduler({
  clock,
  start(col, byUser) {
    starts.push([t, col.name, byUser]);
    under++;
    most = Math.max(most, under);
    clock.setTimeout(() => {
      under--;
      if (col.limitedNext) { col.limitedNext = false; s.limited(col); } else s.succeeded(col);
      s.finished(col);
    }, col.answerMs !== undefined ? col.answerMs : answerMs);
    return Promise.resolve();
  },
});
const out = { marks: {} };
for (const step of steps) {
  const col = step.col !== undefined ? cols[step.col] : null;
  if (step.track) cols.forEach((c) => s.track(c, step.track));
  if (step.requestAll) cols.forEach((c) => s.request(c, !!step.byUser));
  if (step.request !== undefined) s.request(cols[step.request], !!step.byUser);
  if (step.limitNext) step.limitNext.forEach((i) => { cols[i].limitedNext = true; });
  if (step.slow !== undefined) cols[step.slow].answerMs = step.ms;
  if (step.advance) advance(step.advance);
  if (step.mark) out.marks[step.mark] = { at: t, busy: s.busy() };
}
out.starts = starts;
out.most = most;
return out;
"""

MINUTE = 60000


def per_second(starts, since=0):
    """The most starts in any one second from `since` on."""
    times = [s[0] for s in starts if s[0] >= since]
    return max((sum(1 for x in times if a <= x < a + 1000) for a in times), default=0)


class Queue(PageCase):
    @classmethod
    def setUpClass(cls):
        H.start(key='k')

    def run_steps(self, columns, steps, answer_ms=300):
        return H.s.execute(RUN, columns, steps, answer_ms)

    def test_two_hundred_columns_on_a_minute_stay_spread(self):
        # The deck's first refresh of 200 columns, then ten minutes alone.
        out = self.run_steps(200, [{'track': MINUTE}, {'requestAll': True}, {'advance': 10 * MINUTE}])
        starts = out['starts']
        self.assertLessEqual(out['most'], 4)
        self.assertLessEqual(per_second(starts), 7)
        gaps = [b[0] - a[0] for a, b in zip(starts, starts[1:])]
        self.assertGreaterEqual(min(gaps), 150)
        # After the first round every column comes back about once a
        # minute, one at a time, never all at once.
        later = [s for s in starts if s[0] >= 2 * MINUTE]
        by_col = {}
        for at, name, _ in later:
            by_col.setdefault(name, []).append(at)
        self.assertEqual(len(by_col), 200)
        for times in by_col.values():
            for a, b in zip(times, times[1:]):
                self.assertGreaterEqual(b - a, MINUTE)
                self.assertLess(b - a, MINUTE + 5000)
        self.assertLessEqual(per_second(starts, 2 * MINUTE), 7)

    def test_a_slow_service_is_never_asked_more_than_four_at_once(self):
        out = self.run_steps(30, [{'requestAll': True}, {'advance': 5 * MINUTE}], answer_ms=20000)
        self.assertEqual(out['most'], 4)
        self.assertEqual(sorted(s[1] for s in out['starts']), sorted('c%d' % i for i in range(30)))

    def test_the_users_refresh_goes_first_and_none_is_asked_twice(self):
        out = self.run_steps(10, [{'requestAll': True}, {'request': 9, 'byUser': True}, {'request': 3},
                                  {'request': 3, 'byUser': True}, {'advance': MINUTE}])
        names = [s[1] for s in out['starts']]
        self.assertEqual(names[:4], ['c0', 'c9', 'c3', 'c1'])
        self.assertEqual(len(names), 10)
        self.assertEqual([s[2] for s in out['starts'][:3]], [False, True, True])

    def test_refusals_back_off_and_pause_the_timed_refreshes(self):
        steps = [{'track': MINUTE}, {'requestAll': True}, {'advance': 2000},
                 # One column refused: it alone waits, twice as long each time.
                 {'limitNext': [1]}, {'advance': MINUTE}, {'mark': 'one'},
                 {'limitNext': [1]}, {'advance': 2 * MINUTE},
                 # Two refused within the same half minute: every timed
                 # refresh waits; the user's own still goes.
                 {'limitNext': [0, 2]}, {'advance': 70000}, {'mark': 'two'},
                 {'request': 3, 'byUser': True}, {'advance': 1000}, {'mark': 'asked'},
                 {'advance': 8 * MINUTE}]
        out = self.run_steps(4, steps, answer_ms=100)
        self.assertEqual(out['marks']['one']['busy']['pausedFor'], 0)
        c1 = [s[0] for s in out['starts'] if s[1] == 'c1']
        # Refused at its second refresh (about a minute in): asked again two
        # minutes later instead of one, then four.
        self.assertGreaterEqual(c1[2] - c1[1], 2 * MINUTE)
        self.assertGreaterEqual(c1[3] - c1[2], 4 * MINUTE)
        self.assertGreater(out['marks']['two']['busy']['pausedFor'], 0)
        two = out['marks']['two']['at']
        paused_until = two + out['marks']['two']['busy']['pausedFor']
        during = [s for s in out['starts'] if two <= s[0] < paused_until]
        self.assertEqual([(s[1], s[2]) for s in during], [('c3', True)])
        self.assertTrue(any(s[0] >= paused_until for s in out['starts']))


if __name__ == '__main__':
    unittest.main(verbosity=2)
