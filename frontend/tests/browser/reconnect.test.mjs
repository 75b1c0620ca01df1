// The program goes away and comes back on the same port: the page shows the
// modal meanwhile, and frames flow again without a reload.
import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, log, newPage, scratch, startProgram, stopProgram, until } from './harness.mjs';

let dirs;
let programs = [];
let browser;

after(async () => {
  if (browser) await browser.close();
  for (const p of programs) await stopProgram(p, 'SIGKILL');
  if (dirs) dirs.remove();
});

const fno = async (page) => Number((await page.locator('.video-field-fno').textContent()).replace('frame: ', ''));

test('killing the program shows the modal; a restart brings frames back without a reload', async () => {
  dirs = scratch();
  const first = await startProgram(dirs);
  programs.push(first);
  browser = await launchBrowser();
  const { page, consoleErrors } = await newPage(browser);
  await page.goto(first.url);
  await until(async () => (await log(page, 'ack')).length >= 3, { what: 'frames from the first program' });
  assert.equal(await page.locator('.modal-container').count(), 0);
  await page.evaluate(() => {
    window.__sameDocument = true;
  });

  await stopProgram(first, 'SIGKILL');
  const modal = page.locator('.modal-container');
  await modal.waitFor({ timeout: 30_000 });
  assert.equal(await modal.locator('h1').textContent(), 'Web browser not connected to Orlund');
  assert.match(await modal.locator('p').first().textContent(), /^Connection State: (Connecting|Closed)$/);
  assert.equal(await modal.locator('p').nth(1).textContent(), 'Please restart Orlund and Reload');
  // The last picture stays under the modal.
  assert.equal(await page.locator('canvas.video-field-canvas').count(), 1);

  const second = await startProgram(dirs, `127.0.0.1:${first.port}`);
  programs.push(second);
  assert.equal(second.port, first.port);
  await modal.waitFor({ state: 'detached', timeout: 60_000 });
  const acksBefore = (await log(page, 'ack')).length;
  await until(async () => (await log(page, 'ack')).length >= acksBefore + 3, {
    timeout: 60_000,
    what: 'frames from the restarted program',
  });
  const a = await fno(page);
  await until(async () => (await fno(page)) > a, { timeout: 30_000, what: 'a growing frame number' });
  assert.equal(await page.evaluate(() => window.__sameDocument), true);
  // Requests that met the dead program are lost without an uncaught error.
  assert.deepEqual(
    consoleErrors.filter((e) => !e.includes('Failed to load resource') && !e.includes('ERR_CONNECTION_REFUSED')),
    [],
  );
});
