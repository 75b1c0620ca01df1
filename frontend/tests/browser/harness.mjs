// Runs the program on the simulated camera and the page in Chromium.
//
// The program: ORLUND_EXE, with the simulated libdc1394 first in the library
// path (ORLUND_SIM_LIB_DIR), no browser, no version check, a temporary save
// directory and home, and port 0; the port is read from "listening at ".
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';

export const CHROMIUM_ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

const STARTUP_MS = 60_000;

function required(name) {
  const v = process.env[name];
  if (!v) throw new Error(`${name} is not set (the tests run under ctest)`);
  return v;
}

export function artifactDir() {
  const dir = process.env.ORLUND_ARTIFACT_DIR || path.join(tmpdir(), 'orlund-artifacts');
  mkdirSync(dir, { recursive: true });
  return dir;
}

/** A scratch folder with a home, a save directory and an empty .env. */
export function scratch() {
  const root = mkdtempSync(path.join(tmpdir(), 'orlund-page-'));
  const home = path.join(root, 'home');
  const save = path.join(root, 'data');
  mkdirSync(home);
  mkdirSync(save);
  writeFileSync(path.join(root, '.env'), '');
  return { root, home, save, remove: () => rmSync(root, { recursive: true, force: true }) };
}

/**
 * Starts the program; resolves once it is listening, with its URL and port.
 * addr defaults to 127.0.0.1:0.
 */
export function startProgram(dirs, addr = '127.0.0.1:0') {
  const child = spawn(
    required('ORLUND_EXE'),
    ['--no-browser', '--http-server-addr', addr, '--csv-save-dir', dirs.save],
    {
      cwd: dirs.root,
      env: {
        PATH: process.env.PATH,
        HOME: dirs.home,
        LD_LIBRARY_PATH: required('ORLUND_SIM_LIB_DIR'),
        DISABLE_VERSION_CHECK: '1',
        JWT_SECRET: 'page-test-secret',
        ORLUND_SIM_FPS: '30',
      },
      stdio: ['ignore', 'pipe', 'pipe'],
    },
  );
  const program = { child, out: '', err: '', url: null, port: null, exited: null };
  child.stdout.setEncoding('utf8');
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (d) => {
    program.err += d;
  });
  const exited = new Promise((resolve) => {
    child.on('exit', (code, signal) => resolve({ code, signal }));
    child.on('error', (e) => resolve({ code: e.message, signal: null }));
  });
  program.exited = exited;
  const listening = new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no "listening at " line in ${STARTUP_MS} ms\n${program.err}`)), STARTUP_MS);
    child.stdout.on('data', (d) => {
      program.out += d;
      const m = /listening at (http:\/\/[^\s/]+:(\d+)\/?)/.exec(program.out);
      if (m && !program.url) {
        clearTimeout(timer);
        program.url = m[1].endsWith('/') ? m[1] : `${m[1]}/`;
        program.port = Number(m[2]);
        resolve(program);
      }
    });
    exited.then(({ code, signal }) => {
      clearTimeout(timer);
      reject(new Error(`the program ended (${code ?? signal}) before listening\n${program.out}\n${program.err}`));
    });
  });
  return listening;
}

export async function stopProgram(program, signal = 'SIGINT') {
  if (program.child.exitCode !== null || program.child.signalCode !== null) return;
  program.child.kill(signal);
  const done = await Promise.race([program.exited, new Promise((r) => setTimeout(() => r(null), 10_000))]);
  if (!done) {
    program.child.kill('SIGKILL');
    await program.exited;
  }
}

// Recorded in the page, in page time (Date.now(), which page.clock may
// control): every callback body posted, and every frame drawn with the
// circles drawn over it.
const RECORDER = () => {
  window.__log = [];
  window.__lastArcs = [];
  const fetch0 = window.fetch.bind(window);
  window.fetch = (url, init) => {
    if (String(url).endsWith('callback') && init && typeof init.body === 'string') {
      let body = null;
      try {
        body = JSON.parse(init.body);
      } catch {}
      window.__log.push({ kind: body && body.name === 'firehose_callback' ? 'ack' : 'callback', t: Date.now(), raw: init.body, body });
    }
    return fetch0(url, init);
  };
  const proto = CanvasRenderingContext2D.prototype;
  const drawImage0 = proto.drawImage;
  proto.drawImage = function (...args) {
    window.__log.push({ kind: 'draw', t: Date.now() });
    window.__lastArcs = [];
    return drawImage0.apply(this, args);
  };
  const arc0 = proto.arc;
  proto.arc = function (...args) {
    window.__lastArcs.push(args.slice(0, 3));
    return arc0.apply(this, args);
  };
};

export async function launchBrowser() {
  return chromium.launch({ executablePath: '/usr/bin/chromium', args: CHROMIUM_ARGS });
}

/** A new page with the recorder, its console errors collected. */
export async function newPage(browser, { clock = false } = {}) {
  const context = await browser.newContext({ viewport: { width: 1400, height: 1000 } });
  const page = await context.newPage();
  const consoleErrors = [];
  page.on('console', (m) => {
    if (m.type() === 'error') consoleErrors.push(m.text());
  });
  page.on('pageerror', (e) => consoleErrors.push(String(e)));
  if (clock) await page.clock.install();
  await page.addInitScript(RECORDER);
  return { page, context, consoleErrors };
}

export const log = (page, kind) => page.evaluate((k) => window.__log.filter((e) => !k || e.kind === k), kind);

/** Waits until fn() (run in node) returns a truthy value. */
export async function until(fn, { timeout = 30_000, interval = 100, what = 'condition' } = {}) {
  const end = Date.now() + timeout;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, interval));
  }
}
