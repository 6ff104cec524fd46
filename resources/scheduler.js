'use strict';
// When columns refresh. Every refresh, timed or asked for, goes through one
// queue: at most MAX_IN_FLIGHT exchanges with the service at once, and at
// least GAP_MS between two starts, so that neither the service nor the page
// gets a burst, however many columns the deck holds. A column on a timer is
// due again its interval after its last refresh started; columns that start
// together (the deck's first refresh) are spread by the queue, and stay
// spread. A column the service refuses for asking too often waits longer
// each time; when several are refused, every timed refresh waits.
//
// Needs start(col, byUser), which asks the native side for the refresh and
// resolves once it was started (rejects when it could not be), and
// optionally a clock ({ now, setTimeout, clearTimeout }; the page's own by
// default). Gives request, finished, track, forget, limited, succeeded,
// busy.
(window.QuorvelParts = window.QuorvelParts || {}).scheduler = function ({ start, clock }) {
  const { now, setTimeout, clearTimeout } = clock || {
    now: () => Date.now(),
    setTimeout: (fn, ms) => window.setTimeout(fn, ms),
    clearTimeout: (id) => window.clearTimeout(id),
  };
  const MAX_IN_FLIGHT = 4;
  const GAP_MS = 150;
  // A refresh whose worker ends without a word gives its place back after
  // this long (the column itself waits longer before it says so).
  const SLOT_MS = 40000;
  const BACKOFF_FIRST_MS = 2 * 60000;
  const BACKOFF_MAX_MS = 30 * 60000;
  // Refusals of several columns within this window pause every timed refresh.
  const LIMIT_WINDOW_MS = 30000;
  const PAUSE_FIRST_MS = 60000;
  const PAUSE_MAX_MS = 10 * 60000;

  const queue = [];             // { col, byUser }, the user's first
  const inFlight = new Map();   // col -> timer that gives its place back
  const timed = new Map();      // col -> { every (ms), due (ms), backoff (ms) }
  let lastStart = -Infinity;
  let pumpTimer = 0;
  let dueTimer = 0;
  let dueAt = Infinity;
  let pausedUntil = 0;
  let pause = 0;
  let limitedAt = [];           // when columns were last refused

  // Asks for a refresh of col. byUser: it goes ahead of the timed ones, and
  // runs even while timed refreshes are paused. A column already waiting or
  // under way is not asked twice; one the user asks for moves ahead.
  function request(col, byUser) {
    if (inFlight.has(col)) return false;
    const i = queue.findIndex((q) => q.col === col);
    if (i >= 0) {
      if (!byUser || queue[i].byUser) return false;
      queue.splice(i, 1);
    }
    const entry = { col, byUser: !!byUser };
    if (byUser) {
      const at = queue.findIndex((q) => !q.byUser);
      queue.splice(at < 0 ? queue.length : at, 0, entry);
    } else {
      queue.push(entry);
    }
    pump();
    return true;
  }

  function pump() {
    clearTimeout(pumpTimer);
    pumpTimer = 0;
    while (queue.length && inFlight.size < MAX_IN_FLIGHT) {
      const at = now();
      const i = at < pausedUntil ? queue.findIndex((q) => q.byUser) : 0;
      if (i < 0) {
        pumpTimer = setTimeout(pump, pausedUntil - at);
        return;
      }
      const wait = lastStart + GAP_MS - at;
      if (wait > 0) {
        pumpTimer = setTimeout(pump, wait);
        return;
      }
      const { col, byUser } = queue.splice(i, 1)[0];
      lastStart = at;
      inFlight.set(col, setTimeout(() => finished(col), SLOT_MS));
      const t = timed.get(col);
      if (t) { t.due = at + Math.max(t.every, t.backoff); armDue(); }
      Promise.resolve(start(col, byUser)).catch(() => finished(col));
    }
  }

  // The refresh of col came back (or will not): its place is free.
  function finished(col) {
    const timer = inFlight.get(col);
    if (timer === undefined) return;
    clearTimeout(timer);
    inFlight.delete(col);
    pump();
  }

  // Puts col on its timer, every `every` ms (0: none). Its next refresh is
  // due that long after its last one started, or from now when it has not
  // refreshed yet.
  function track(col, every) {
    if (!(every > 0)) {
      timed.delete(col);
      armDue();
      return;
    }
    const t = timed.get(col);
    if (t) {
      t.due += every - t.every;
      t.every = every;
    } else {
      timed.set(col, { every, due: now() + every, backoff: 0 });
    }
    armDue();
  }

  // col leaves the deck.
  function forget(col) {
    timed.delete(col);
    const i = queue.findIndex((q) => q.col === col);
    if (i >= 0) queue.splice(i, 1);
    finished(col);
    armDue();
  }

  // The service refused col for asking too often: it waits twice as long
  // as the last time (two minutes at first); when another column was refused
  // lately too, every timed refresh waits.
  function limited(col) {
    const at = now();
    const t = timed.get(col);
    const backoff = t && t.backoff ? Math.min(BACKOFF_MAX_MS, t.backoff * 2) : BACKOFF_FIRST_MS;
    if (t) {
      t.backoff = backoff;
      t.due = at + Math.max(t.every, backoff);
    }
    limitedAt = limitedAt.filter((x) => at - x < LIMIT_WINDOW_MS);
    limitedAt.push(at);
    if (limitedAt.length > 1) {
      pause = pause ? Math.min(PAUSE_MAX_MS, pause * 2) : PAUSE_FIRST_MS;
      pausedUntil = Math.max(pausedUntil, at + pause);
      limitedAt = [];
    }
    armDue();
  }

  // col's refresh came back without a refusal: its waits start over.
  function succeeded(col) {
    const t = timed.get(col);
    if (t) t.backoff = 0;
    if (now() >= pausedUntil) pause = 0;
  }

  // One timer for all columns: at the earliest due time, the columns due
  // join the queue.
  function armDue() {
    let next = Infinity;
    for (const t of timed.values()) if (t.due < next) next = t.due;
    if (next === dueAt) return;
    clearTimeout(dueTimer);
    dueTimer = 0;
    dueAt = next;
    if (next === Infinity) return;
    dueTimer = setTimeout(onDue, Math.max(0, next - now()));
  }

  function onDue() {
    dueTimer = 0;
    dueAt = Infinity;
    const at = now();
    for (const [col, t] of timed) {
      if (t.due > at) continue;
      // Due again one interval on, whether or not this one runs (a column
      // still waiting or under way is not asked twice).
      t.due = at + Math.max(t.every, t.backoff);
      request(col, false);
    }
    armDue();
  }

  return {
    request,
    finished,
    track,
    forget,
    limited,
    succeeded,
    // For tests and measurements: what the queue holds.
    busy: () => ({ queued: queue.length, inFlight: inFlight.size, pausedFor: Math.max(0, pausedUntil - now()) }),
  };
};
