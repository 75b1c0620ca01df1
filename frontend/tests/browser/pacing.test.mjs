// The pace of acknowledgements, on the page's clock: at least 100 ms apart
// while playing, 10 s after the previous drawing while paused, and prompt
// again once playing.
import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, log, newPage, scratch, startProgram, stopProgram, until } from './harness.mjs';

let dirs;
let program;
let browser;

after(async () => {
  if (browser) await browser.close();
  if (program) await stopProgram(program);
  if (dirs) dirs.remove();
});

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The time the wait of the acknowledgement at index i of the log counts from:
// the later of the previous acknowledgement and the drawing before the first
// drawing that followed it (the drawing that set the timer).
function waitStart(entries, i) {
  let prevAck = -1;
  for (let j = i - 1; j >= 0; j--) {
    if (entries[j].kind === 'ack') {
      prevAck = j;
      break;
    }
  }
  const firstAfter = entries.findIndex((e, j) => j > prevAck && e.kind === 'draw');
  let drawing = null;
  for (let j = firstAfter - 1; j >= 0 && drawing === null; j--) if (entries[j].kind === 'draw') drawing = entries[j].t;
  return Math.max(drawing, prevAck >= 0 ? entries[prevAck].t : 0);
}

test('acknowledgements follow the play mode', async () => {
  dirs = scratch();
  program = await startProgram(dirs);
  browser = await launchBrowser();
  const { page } = await newPage(browser, { clock: true });
  await page.goto(program.url);

  // Playing.
  await until(async () => (await log(page, 'ack')).length >= 12, { timeout: 60_000, what: 'a dozen acknowledgements' });
  const playing = await log(page, 'ack');
  // The log reads the clock when the request leaves, a little after the pacer
  // read it, in whole milliseconds of a clock that also runs on its own: the
  // log may see the earlier of two acknowledgements a millisecond late.
  for (let i = 2; i < playing.length; i++) {
    assert.ok(playing[i].t - playing[i - 1].t >= 99, `acknowledgements ${i - 1} and ${i}: ${playing[i - 1].t}, ${playing[i].t}`);
  }

  // Paused: once the acknowledgement in flight is gone, the next one waits.
  await page.getByRole('button', { name: 'Paused' }).click();
  await until(() => page.evaluate(() => window.is_sleeping === true && window.__log.at(-1).kind === 'draw'), {
    what: 'a paused acknowledgement waiting',
    timeout: 30_000,
  });
  // Let a playing acknowledgement still waiting go first.
  await page.clock.runFor(200);
  await until(() => page.evaluate(() => window.is_sleeping === true), { what: 'a paused wait' });
  const n = (await log(page, 'ack')).length;
  await page.clock.runFor(8000);
  assert.equal((await log(page, 'ack')).length, n, 'no acknowledgement within 8 s while paused');
  await page.clock.runFor(2500);
  await until(async () => (await log(page, 'ack')).length > n, { what: 'the paused acknowledgement' });
  let entries = await log(page);
  let acks = 0;
  const i = entries.findIndex((e) => e.kind === 'ack' && acks++ === n);
  // Page times are whole milliseconds of a clock that also runs on its own:
  // a millisecond either way is rounding.
  const delay = entries[i].t - waitStart(entries, i);
  assert.ok(delay >= 9990 && delay < 10500, `paused acknowledgement ${delay} ms after the previous drawing`);

  // Back to playing while the next paused acknowledgement waits: it goes
  // out at once, since its drawing is more than 100 ms past.
  await until(() => page.evaluate(() => window.is_sleeping === true), { what: 'the next paused wait' });
  await page.clock.runFor(1000);
  const waiting = (await log(page, 'ack')).length;
  const switched = await page.evaluate(() => Date.now());
  await page.getByRole('button', { name: 'Playing' }).click();
  await until(async () => (await log(page, 'ack')).length > waiting, { timeout: 5000, what: 'a prompt acknowledgement' });
  entries = await log(page, 'ack');
  assert.ok(entries[waiting].t - switched < 1000, `acknowledged ${entries[waiting].t - switched} ms after the switch`);
  // And frames flow at the playing pace again.
  await until(async () => (await log(page, 'ack')).length > waiting + 5, { timeout: 30_000, what: 'frames flowing again' });
});
