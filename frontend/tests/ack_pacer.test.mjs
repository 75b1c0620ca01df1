import { test } from 'node:test';
import assert from 'node:assert/strict';
import { AckPacer } from '../src/ack_pacer.js';

// A clock that moves only when told, with its timers.
class FakeClock {
  constructor(t) {
    this.t = t;
    this.timers = new Map();
    this.next = 1;
  }
  now() {
    return this.t;
  }
  setTimeout(fn, ms) {
    const id = this.next++;
    this.timers.set(id, { at: this.t + ms, fn });
    return id;
  }
  clearTimeout(id) {
    this.timers.delete(id);
  }
  advance(ms) {
    const end = this.t + ms;
    for (;;) {
      let first = null;
      for (const [id, tm] of this.timers) if (tm.at <= end && (!first || tm.at < first[1].at)) first = [id, tm];
      if (!first) break;
      this.timers.delete(first[0]);
      this.t = first[1].at;
      first[1].fn();
    }
    this.t = end;
  }
}

function setup() {
  const clock = new FakeClock(1_000_000);
  const sent = [];
  const waiting = [];
  const pacer = new AckPacer({ clock, send: (r) => sent.push([r, clock.now()]), onWaiting: (w) => waiting.push(w) });
  return { clock, sent, waiting, pacer };
}

test('the first frame is acknowledged at once', () => {
  const { clock, sent, pacer } = setup();
  pacer.drawn('a', true);
  assert.deepEqual(sent, [['a', clock.now()]]);
});

test('playing: 100 ms from the previous drawing, so frames 40 ms apart flow at 10 a second', () => {
  const { clock, sent, waiting, pacer } = setup();
  const t0 = clock.now();
  pacer.drawn('f0', true);
  clock.advance(40);
  pacer.drawn('f1', true);
  assert.equal(sent.length, 1);
  assert.deepEqual(waiting, [true]);
  clock.advance(59);
  assert.equal(sent.length, 1);
  clock.advance(1);
  assert.deepEqual(sent[1], ['f1', t0 + 100]);
  assert.deepEqual(waiting, [true, false]);
  // The next frame comes right after the acknowledgement: it waits 100 ms
  // from that acknowledgement, not only from the previous drawing.
  pacer.drawn('f2', true);
  clock.advance(200);
  assert.deepEqual(sent[2], ['f2', t0 + 200]);
});

test('frames that come right after each acknowledgement flow at 10 a second', () => {
  const clock = new FakeClock(5_000);
  const sent = [];
  let pacer;
  // The program answers each acknowledgement with a frame 3 ms later.
  pacer = new AckPacer({
    clock,
    send: (r) => {
      sent.push(clock.now());
      if (sent.length < 50) clock.setTimeout(() => pacer.drawn(r + 1, true), 3);
    },
  });
  pacer.drawn(0, true);
  clock.advance(10_000);
  assert.equal(sent.length, 50);
  for (let i = 1; i < sent.length; i++) assert.ok(sent[i] - sent[i - 1] >= 100, `${i}: ${sent[i] - sent[i - 1]} ms`);
  assert.ok(sent.at(-1) - sent[0] <= 49 * 103 + 3);
});

test('paused: 10 s from the previous drawing', () => {
  const { clock, sent, pacer } = setup();
  const t0 = clock.now();
  pacer.drawn('f0', true);
  clock.advance(30);
  pacer.drawn('f1', false);
  clock.advance(9969);
  assert.equal(sent.length, 1);
  clock.advance(1);
  assert.deepEqual(sent[1], ['f1', t0 + 10000]);
});

test('a frame drawn while one waits takes its place and keeps the timer', () => {
  const { clock, sent, pacer } = setup();
  const t0 = clock.now();
  pacer.drawn({ ck: 0, fno: 1 }, true);
  clock.advance(20);
  pacer.drawn({ ck: 0, fno: 2 }, true); // waits until t0 + 100
  clock.advance(30);
  pacer.drawn({ ck: 1, fno: 9 }, true); // a new connection's first frame
  clock.advance(100);
  assert.deepEqual(sent.slice(1), [[{ ck: 1, fno: 9 }, t0 + 100]]);
});

test('switching back to playing brings a paused acknowledgement forward', () => {
  const { clock, sent, pacer } = setup();
  pacer.drawn('f0', true);
  clock.advance(50);
  pacer.drawn('f1', false); // due 10 s after f0
  const lastDraw = clock.now();
  clock.advance(20);
  pacer.setPlaying(true); // now due 100 ms after f1's drawing
  clock.advance(79);
  assert.equal(sent.length, 1);
  clock.advance(1);
  assert.deepEqual(sent[1], ['f1', lastDraw + 100]);
  clock.advance(20000);
  assert.equal(sent.length, 2);

  // Long after the drawing, the switch sends at once.
  pacer.drawn('f2', true);
  clock.advance(50);
  pacer.drawn('f3', false);
  clock.advance(3000);
  pacer.setPlaying(true);
  clock.advance(0);
  assert.deepEqual(sent.slice(2), [['f2', sent[2][1]], ['f3', clock.now()]]);
});

test('pausing keeps a playing wait as it is', () => {
  const { clock, sent, pacer } = setup();
  const t0 = clock.now();
  pacer.drawn('f0', true);
  clock.advance(10);
  pacer.drawn('f1', true);
  pacer.setPlaying(false);
  clock.advance(90);
  assert.deepEqual(sent[1], ['f1', t0 + 100]);
});

test('a late drawing sends at once and drops the older waiting acknowledgement', () => {
  const { clock, sent, waiting, pacer } = setup();
  pacer.drawn('f0', true);
  clock.advance(10);
  pacer.drawn('f1', false); // due 10 s after f0
  clock.t += 200; // the clock moves on without running timers
  pacer.drawn('f2', true); // 100 ms since f1 passed: at once
  clock.advance(20000);
  assert.deepEqual(
    sent.map(([r]) => r),
    ['f0', 'f2'],
  );
  assert.deepEqual(waiting, [true, false]);
});
