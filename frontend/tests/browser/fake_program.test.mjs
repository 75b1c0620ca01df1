// The page against a stand-in for the program's HTTP side: drawing, pacing
// across a reconnect, decoding errors, the mouse position and every control's
// request body.
import { after, before, beforeEach, test } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, log, newPage, until } from './harness.mjs';
import { frame, greyPng, startFakeProgram, state } from './fake_program.mjs';

let fake;
let browser;
let page;
let consoleErrors;

before(async () => {
  fake = await startFakeProgram();
  browser = await launchBrowser();
});

after(async () => {
  if (browser) await browser.close();
  if (fake) await fake.close();
});

// A fresh page, connected, that has received the state.
beforeEach(async () => {
  if (page) await page.context().close();
  fake.dropStreams();
  fake.callbacks = [];
  ({ page, consoleErrors } = await newPage(browser));
  await page.addInitScript(() => {
    // Counts how often a canvas is resized (which clears it).
    window.__resizes = 0;
    for (const key of ['width', 'height']) {
      const d = Object.getOwnPropertyDescriptor(HTMLCanvasElement.prototype, key);
      Object.defineProperty(HTMLCanvasElement.prototype, key, {
        get: d.get,
        set(v) {
          window.__resizes++;
          d.set.call(this, v);
        },
      });
    }
  });
  await page.goto(fake.url);
  await until(() => fake.streams.length === 1, { what: 'the event stream' });
});

const PNG = greyPng(640, 480);
const bodies = () => fake.callbacks.map((c) => c.body).filter((b) => !b.startsWith('{"name":"firehose_callback"'));
const acks = () => fake.callbacks.map((c) => c.body).filter((b) => b.startsWith('{"name":"firehose_callback"'));

test('before the first state: no live view and empty controls', async () => {
  await page.locator('.wrapper').waitFor();
  assert.equal(await page.locator('.modal-container').count(), 0);
  assert.equal(await page.locator('.video-field-main').count(), 0);
  assert.equal(await page.locator('.ranged-value, .toggle-on, .toggle-off, .config-field-editor').count(), 0);
  assert.equal(await page.locator('.object-detection-main h2').textContent(), 'Object Detection');
  assert.equal(await page.locator('.reset-background-btn button').count(), 2);
  fake.send('kiv_backend', state());
  await page.locator('.video-field-main').waitFor();
  assert.equal(await page.locator('.ranged-value').count(), 2);
  assert.equal(await page.locator('.gain-main .ranged-value-state').textContent(), 'Current value: 3.5 dB');
  assert.equal(await page.locator('.gain-main .ranged-value-range').textContent(), 'range: 0 - 1023 dB');
  assert.equal(await page.locator('.video-field-fps').textContent(), 'frames per second: 30.0');
  assert.equal(await page.locator('.video-field-fno').textContent(), 'frame: ');
  assert.equal(await page.locator('.video-field-mousepos').textContent(), 'mouse: ');
  assert.deepEqual(
    await page.locator('.video-field-main button').evaluateAll((bs) => bs.map((b) => [b.textContent, b.className, b.getAttribute('disabled')])),
    [
      ['Playing', 'btn btn-active', 'true'],
      ['Paused', 'btn btn-inactive', null],
    ],
  );
});

test('points and a circle region are outlined; Everything draws no outline', async () => {
  fake.send('kiv_backend', state());
  fake.send(
    'framewire',
    frame(PNG, { found_points: [[100, 50]], valid_display: { Circle: { center_x: 320, center_y: 240, radius: 200 } } }),
  );
  await until(async () => acks().length === 1, { what: 'the acknowledgement' });
  const drawn = await page.evaluate(() => {
    const ctx = document.querySelector('canvas').getContext('2d');
    const px = (x, y) => Array.from(ctx.getImageData(x, y, 1, 1).data.slice(0, 3));
    return { arcs: window.__lastArcs, point: px(108, 50), region: px(520, 240), inside: px(320, 240) };
  });
  assert.deepEqual(drawn.arcs, [
    [100, 50, 8],
    [320, 240, 200],
  ]);
  assert.deepEqual(drawn.point, [0x7f, 0xff, 0x7f]);
  assert.deepEqual(drawn.region, [0x7f, 0xff, 0x7f]);
  assert.deepEqual(drawn.inside, [60, 60, 60]);
  assert.equal(
    acks()[0],
    '{"name":"firehose_callback","args":{"found_points":[[100,50]],"valid_display":{"Circle":{"center_x":320,"center_y":240,"radius":200}},"fno":1,"ts_rfc3339":"2026-12-14T23:30:00.000000001+00:00","ck":0,"name":null}}',
  );
  assert.equal(fake.callbacks[0].contentType, 'application/json;charset=UTF-8');
  assert.equal(await page.locator('.video-field-fno').textContent(), 'frame: 1');

  fake.send('framewire', frame(PNG, { fno: 2, found_points: [[10, 20]], valid_display: 'Everything' }));
  await until(async () => acks().length === 2, { what: 'the second acknowledgement' });
  assert.deepEqual(await page.evaluate(() => window.__lastArcs), [[10, 20, 8]]);
});

test('a state event draws the last frame again and acknowledges it once more; the canvas keeps its size', async () => {
  fake.send('kiv_backend', state());
  fake.send('framewire', frame(PNG));
  await until(async () => acks().length === 1, { what: 'the acknowledgement' });
  // Sized once when the view appeared (from the canvas's own 300 x 150).
  const resizes = await page.evaluate(() => window.__resizes);
  assert.equal(resizes, 2);
  fake.send('kiv_backend', state({ measured_fps: 20 }));
  await until(async () => acks().length === 2, { what: 'one more acknowledgement' });
  await page.waitForTimeout(300);
  assert.equal(acks().length, 2);
  assert.equal(await page.evaluate(() => window.__resizes), 2);
  fake.send('kiv_backend', state({ image_width: 320, image_height: 240 }));
  await until(async () => (await page.locator('canvas').getAttribute('width')) === '320', { what: 'the new size' });
  assert.equal(await page.locator('canvas').getAttribute('height'), '240');
  assert.equal(await page.evaluate(() => window.__resizes), 4);
});

test('the first frame of a new connection is acknowledged even while one waits', async () => {
  fake.send('kiv_backend', state());
  fake.send('framewire', frame(PNG, { fno: 1 }));
  await until(async () => acks().length === 1, { what: 'the first acknowledgement' });
  await page.getByRole('button', { name: 'Paused' }).click();
  fake.send('framewire', frame(PNG, { fno: 2 }));
  await until(() => page.evaluate(() => window.is_sleeping === true), { what: 'a waiting acknowledgement' });
  // The stream breaks; the browser reconnects and the new stream gets its
  // first frame at once.
  fake.onStream = (res) => {
    res.write(`event: kiv_backend\ndata: ${JSON.stringify(state())}\n\n`);
    res.write(`event: framewire\ndata: ${JSON.stringify(frame(PNG, { fno: 40, ck: 1 }))}\n\n`);
  };
  fake.dropStreams();
  await until(async () => (await page.locator('.video-field-fno').textContent()) === 'frame: 40', { what: 'the new frame' });
  fake.onStream = null;
  await page.getByRole('button', { name: 'Playing' }).click();
  await until(async () => acks().length === 2, { what: 'the acknowledgement for the new connection' });
  assert.match(acks()[1], /"fno":40,"ts_rfc3339":"[^"]+","ck":1,"name":null}}$/);
});

test('a state or frame that does not decode goes to the console and changes nothing', async () => {
  fake.send('kiv_backend', state());
  await page.locator('.gain-main .ranged-value-state').waitFor();
  const bad = state();
  bad.gain = { ...bad.gain, current: 'x' };
  fake.send('kiv_backend', bad);
  fake.send('framewire', frame(PNG, { fno: -1 }));
  fake.send('framewire', '{"firehose');
  await until(() => consoleErrors.length >= 3, { what: 'three console errors' });
  assert.deepEqual(consoleErrors, [
    'error decoding in data_callback: gain.current: expected a number or null, found the string "x"',
    'error decoding in stream_callback: fno: expected an integer from 0 to 18446744073709551615, found number -1',
    consoleErrors[2].startsWith('error decoding in stream_callback: ') ? consoleErrors[2] : 'a JSON error',
  ]);
  assert.equal(await page.locator('.gain-main .ranged-value-state').textContent(), 'Current value: 3.5 dB');
  assert.equal(acks().length, 0);
  // null numbers are NaN on screen
  const nulls = state({ measured_fps: null });
  nulls.gain = { ...nulls.gain, current: null };
  fake.send('kiv_backend', nulls);
  await until(async () => (await page.locator('.gain-main .ranged-value-state').textContent()) === 'Current value: NaN dB', {
    what: 'NaN on screen',
  });
  assert.equal(await page.locator('.video-field-fps').textContent(), 'frames per second: NaN');
});

test('the mouse position is in image pixels, turned over with rotate-180', async () => {
  fake.send('kiv_backend', state({ image_width: 1280, image_height: 960 }));
  const canvas = page.locator('canvas.video-field-canvas');
  await canvas.waitFor();
  await canvas.evaluate((c) => {
    c.style.width = '640px';
    c.style.height = '480px';
  });
  fake.send('framewire', frame(greyPng(1280, 960)));
  await until(async () => acks().length === 1, { what: 'the acknowledgement' });
  const draws = (await log(page, 'draw')).length;
  const box = await canvas.boundingBox();
  await page.mouse.move(box.x + 10, box.y + 20);
  assert.equal(await page.locator('.video-field-mousepos').textContent(), 'mouse: 20, 40');
  // The view's own redraws (mouse, play mode) draw nothing again.
  await page.getByRole('button', { name: 'Paused' }).click();
  await page.getByRole('button', { name: 'Playing' }).click();
  await page.waitForTimeout(300);
  assert.equal((await log(page, 'draw')).length, draws);
  assert.equal(acks().length, 1);
  await canvas.evaluate((c) => c.classList.add('rotate-180'));
  await page.mouse.move(box.x + 11, box.y + 20);
  assert.equal(await page.locator('.video-field-mousepos').textContent(), 'mouse: 1258, 920');
});

test('every control sends its body', async () => {
  fake.send('kiv_backend', state());
  await page.locator('.ranged-value').first().waitFor();
  const click = (name) => page.getByRole('button', { name, exact: true }).click();
  await page.getByText('Enable object detection').click();
  await page.getByText('Record CSV file').click();
  await page.locator('.exposure-main').getByRole('button', { name: 'Once' }).click();
  await page.locator('.gain-main').getByRole('button', { name: 'Continuous' }).click();
  await click('Take Current Image As Background');
  await click('Set background to mid-gray');
  const exposure = page.locator('.exposure-main .ranged-value-input');
  await exposure.pressSequentially('-0');
  await exposure.press('Enter');
  await exposure.fill('1e-7');
  await page.locator('h2', { hasText: 'Camera Settings' }).click(); // leaving the input sends too
  await exposure.fill('nan');
  await exposure.press('Enter');
  await page.locator('.config-field-textarea').fill('---\nalpha: [\n"q"\\');
  assert.match(await page.locator('.config-field-error').textContent(), /^Error: ./);
  await page.locator('.config-field-btn-to-server').click();
  await until(() => bodies().length >= 11, { what: 'eleven requests' });
  assert.deepEqual(bodies(), [
    '{"args":{"CamArgSetIsTracking":true},"name":"to_camera"}',
    '{"args":{"SetIsSavingTracking":true},"name":"to_camera"}',
    '{"args":{"SetExposureAuto":"Once"},"name":"to_camera"}',
    '{"args":{"SetGainAuto":"Continuous"},"name":"to_camera"}',
    '{"args":null,"name":"take_current_image_as_background"}',
    '{"args":127.0,"name":"clear_background"}',
    '{"args":{"SetExposureTime":-0.0},"name":"to_camera"}',
    '{"args":{"SetExposureTime":1.0000000116860974e-7},"name":"to_camera"}',
    '{"args":{"SetExposureTime":null},"name":"to_camera"}',
    // leaving the input for the editor sends its value again
    '{"args":{"SetExposureTime":null},"name":"to_camera"}',
    '{"args":{"CamArgSetExpConfig":"---\\nalpha: [\\n\\"q\\"\\\\"},"name":"to_camera"}',
  ]);
  // The toggles show the program's state, not the click.
  assert.equal(await page.locator('label.toggle-off').count(), 2);
  // "<-" and the modal's Reload
  await page.locator('.config-field-btn-to-browser').click();
  assert.equal(await page.locator('.config-field-error').count(), 0);
  assert.equal(await page.locator('.config-field-textarea').inputValue(), await page.locator('.config-field-on-server').textContent());
});

test('the modal shows while the stream is down; a closed source comes back with Reload', async () => {
  fake.send('kiv_backend', state());
  await page.locator('.video-field-main').waitFor();
  await page.evaluate(() => {
    window.__sameDocument = true;
  });
  fake.refuseStreams = true;
  fake.dropStreams();
  const modal = page.locator('.modal-container');
  await modal.waitFor();
  assert.equal(await modal.locator('h1').textContent(), 'Web browser not connected to Orlund');
  await until(async () => (await modal.locator('p').first().textContent()) === 'Connection State: Closed', {
    what: 'the closed state',
  });
  // The last picture stays underneath.
  assert.equal(await page.locator('.video-field-main').count(), 1);
  // Closed for good: no stream while the page waits.
  await page.waitForTimeout(1000);
  assert.equal(fake.streams.length, 0);
  fake.refuseStreams = false;
  await modal.getByRole('button', { name: 'Reload' }).click();
  await until(() => page.evaluate(() => window.__sameDocument === undefined).catch(() => false), { what: 'a reload' });
  await modal.waitFor({ state: 'detached' });
  await until(() => fake.streams.length === 1, { what: 'a new stream' });
});
