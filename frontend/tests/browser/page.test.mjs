// The page against the running program: state, camera commands, detection,
// CSV saving, and a screenshot kept as a build artifact.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync } from 'node:fs';
import path from 'node:path';
import { artifactDir, launchBrowser, log, newPage, scratch, startProgram, stopProgram, until } from './harness.mjs';

let dirs;
let program;
let browser;
let page;
let consoleErrors;

before(async () => {
  dirs = scratch();
  program = await startProgram(dirs);
  browser = await launchBrowser();
  ({ page, consoleErrors } = await newPage(browser));
  await page.goto(program.url);
});

after(async () => {
  if (browser) await browser.close();
  if (program) await stopProgram(program);
  if (dirs) dirs.remove();
});

const callbacks = async () => (await log(page, 'callback')).map((e) => e.raw);
const gainState = () => page.locator('.gain-main .ranged-value-state').textContent();

test('the page loads and shows the state without the modal', async () => {
  await page.locator('.ranged-value-state').first().waitFor();
  assert.equal(await page.title(), 'Orlund');
  assert.equal(await page.locator('.modal-container').count(), 0);
  assert.match(await gainState(), /^Current value: \S+ dB$/);
  assert.match(await page.locator('.gain-main .ranged-value-range').textContent(), /^range: \S+ - \S+ dB$/);
  assert.match(await page.locator('.exposure-main .ranged-value-state').textContent(), /^Current value: \S+ μsec$/);
  assert.equal(await page.locator('.video-field-main h2').textContent(), 'Live view');
  assert.match(await page.locator('canvas.video-field-canvas').getAttribute('id'), /^video-field-\d+$/);
  assert.equal(await page.locator('canvas.video-field-canvas').getAttribute('width'), '640');
  assert.equal(await page.locator('canvas.video-field-canvas').getAttribute('height'), '480');
  // The stylesheet is the program's own, relative to the page.
  const sheet = await page.evaluate(() => {
    const l = document.querySelector('link[rel=stylesheet]');
    return { href: l.getAttribute('href'), type: l.type, rules: l.sheet ? l.sheet.cssRules.length : 0 };
  });
  assert.deepEqual({ ...sheet, rules: sheet.rules > 0 }, { href: 'orlund-frontend-plumet/0.3.0/style.css', type: 'text/css', rules: true });
  // The page is one script: there is nothing compiled beside it.
  assert.equal((await page.request.get(`${program.url}orlund-frontend-plumet.wasm`)).status(), 404);
  assert.equal((await page.request.get(`${program.url}orlund-frontend-plumet.js`)).status(), 200);
  // The current auto mode's button is active and carries disabled="true".
  const modes = await page.locator('.gain-main button').evaluateAll((bs) =>
    bs.map((b) => [b.textContent, b.className, b.getAttribute('disabled')]),
  );
  const current = modes.filter(([, cls]) => cls.includes('btn-active'));
  assert.equal(current.length, 1);
  assert.equal(current[0][2], 'true');
  assert.ok(modes.filter(([, cls]) => cls.includes('btn-inactive')).every(([, , d]) => d === null));
  // Frames arrive and are acknowledged.
  await until(async () => (await log(page, 'ack')).length >= 2, { what: 'two acknowledged frames' });
  assert.match(await page.locator('.video-field-fno').textContent(), /^frame: \d+$/);
  assert.match(await page.locator('.video-field-fps').textContent(), /^frames per second: \d+\.\d$/);
});

test('letters show ERROR and send nothing', async () => {
  const input = page.locator('.gain-main .ranged-value-input');
  const before = (await callbacks()).length;
  assert.doesNotMatch(await page.locator('.gain-main .ranged-value').textContent(), /ERROR/);
  await input.fill('');
  await input.pressSequentially('12abc');
  assert.match(await page.locator('.gain-main .ranged-value').textContent(), /ERROR$/);
  await input.press('Enter');
  await page.waitForTimeout(300);
  assert.equal((await callbacks()).length, before);
});

test('12 and Enter set the gain', async () => {
  const input = page.locator('.gain-main .ranged-value-input');
  await input.fill('');
  const before = (await callbacks()).length;
  await input.pressSequentially('12');
  assert.doesNotMatch(await page.locator('.gain-main .ranged-value').textContent(), /ERROR/);
  await input.press('Enter');
  await until(async () => (await callbacks()).length > before, { what: 'the gain request' });
  assert.deepEqual((await callbacks()).slice(before), ['{"args":{"SetGain":12.0},"name":"to_camera"}']);
  await until(async () => (await gainState()) === 'Current value: 12 dB', { what: 'gain 12 in the state' });
  // Focus and the typed text survive the redraws.
  assert.equal(await input.inputValue(), '12');
  assert.ok(await input.evaluate((e) => document.activeElement === e));
});

test('invalid YAML in the editor shows the reader error', async () => {
  const area = page.locator('.config-field-textarea');
  const server = await page.locator('.config-field-on-server').textContent();
  assert.equal(await area.inputValue(), server);
  assert.equal(await page.locator('.config-field-error').count(), 0);
  await area.fill('---\nalpha: [');
  assert.match(await page.locator('.config-field-error').textContent(), /^Error: ./);
  await page.locator('.config-field-btn-to-browser').click();
  assert.equal(await area.inputValue(), server);
  assert.equal(await page.locator('.config-field-error').count(), 0);
});

test('detection on draws a circle around each point', async () => {
  const before = (await callbacks()).length;
  await page.getByText('Enable object detection').click();
  await until(async () => (await callbacks()).length > before, { what: 'the detection request' });
  assert.deepEqual((await callbacks()).slice(before), ['{"args":{"CamArgSetIsTracking":true},"name":"to_camera"}']);
  await until(async () => (await page.locator('label.toggle-on', { hasText: 'Enable object detection' }).count()) === 1, {
    what: 'detection on in the state',
  });
  // Read the circles and the canvas in one go, so no new frame comes between.
  const seen = await until(
    () =>
      page.evaluate(() => {
        const canvas = document.querySelector('canvas.video-field-canvas');
        const point = window.__lastArcs.find(([x, y, r]) => r === 8 && x + 8 < canvas.width - 2 && y > 2 && y < canvas.height - 2);
        if (!point) return null;
        const [x, y] = point;
        const px = canvas.getContext('2d').getImageData(x + 8, y, 1, 1).data;
        return { point, rgb: [px[0], px[1], px[2]] };
      }),
    { timeout: 60_000, what: 'a detected point' },
  );
  const [r, g, b] = seen.rgb;
  const close = Math.abs(r - 0x7f) <= 40 && Math.abs(g - 0xff) <= 40 && Math.abs(b - 0x7f) <= 40;
  assert.ok(close, `pixel at (x+8, y) of ${JSON.stringify(seen.point)} is ${seen.rgb}`);
  // The acknowledgements carry the points the frames came with.
  await until(async () => (await log(page, 'ack')).some((a) => a.body.args.found_points.length > 0), {
    what: 'an acknowledgement with points',
  });
});

test('CSV on, then off, writes a CSV file and its snapshot', async () => {
  await page.getByText('Record CSV file').click();
  await until(async () => (await page.locator('label.toggle-on', { hasText: 'Record CSV file' }).count()) === 1, {
    what: 'CSV saving on in the state',
  });
  await until(() => readdirSync(dirs.save).some((f) => f.endsWith('.csv')), { timeout: 30_000, what: 'the CSV file' });
  await page.getByText('Record CSV file').click();
  await until(async () => (await page.locator('label.toggle-off', { hasText: 'Record CSV file' }).count()) === 1, {
    what: 'CSV saving off in the state',
  });
  const files = readdirSync(dirs.save).sort();
  const csv = files.filter((f) => /^sorvane\d{8}_\d{6}\.csv$/.test(f));
  assert.equal(csv.length, 1, files.join(' '));
  assert.ok(files.includes(csv[0].replace(/\.csv$/, '.jpg')), files.join(' '));
  const sent = (await callbacks()).filter((c) => c.includes('SetIsSavingTracking'));
  assert.deepEqual(sent, [
    '{"args":{"SetIsSavingTracking":true},"name":"to_camera"}',
    '{"args":{"SetIsSavingTracking":false},"name":"to_camera"}',
  ]);
});

test('a screenshot of the running page', async () => {
  await page.mouse.move(5, 5);
  const box = await page.locator('canvas.video-field-canvas').boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  assert.match(await page.locator('.video-field-mousepos').textContent(), /^mouse: \d+, \d+$/);
  const file = path.join(artifactDir(), 'page.png');
  await page.screenshot({ path: file, fullPage: true });
  assert.deepEqual(
    consoleErrors.filter((e) => !e.includes('favicon') && !e.includes('Failed to load resource')),
    [],
  );
});

test('mid-gray background sends 127.0', async () => {
  const before = (await callbacks()).length;
  await page.getByRole('button', { name: 'Set background to mid-gray' }).click();
  await until(async () => (await callbacks()).length > before, { what: 'the background request' });
  // Leaving the gain input for the button sends its value again; the button
  // sends one request of its own.
  const sent = (await callbacks()).slice(before);
  assert.deepEqual(
    sent.filter((b) => !b.includes('"SetGain":12.0')),
    ['{"args":127.0,"name":"clear_background"}'],
  );
});
