// A stand-in for the program's HTTP side, to show the page cases the
// simulated camera does not make on demand: it serves the built page
// (ORLUND_PAGE_DIR), keeps the event streams open for the test to write to,
// and records every callback body.
import { createServer } from 'node:http';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';

/** A data URL of a grey PNG of the given size. */
export function greyPng(width, height, grey = 60) {
  const chunk = (type, data) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const td = Buffer.concat([Buffer.from(type, 'ascii'), data]);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(zlib.crc32(td));
    return Buffer.concat([len, td, crc]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8; // bit depth
  ihdr[9] = 0; // greyscale
  const row = Buffer.alloc(width + 1, grey);
  row[0] = 0; // no filter
  const raw = Buffer.concat(Array.from({ length: height }, () => row));
  const png = Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', zlib.deflateSync(raw)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
  return `data:image/png;base64,${png.toString('base64')}`;
}

const DEFAULT_CFG = {
  do_update_background_model: true,
  polarity: 'DetectAbsDiff',
  alpha: 0.01,
  n_sigma: 7.0,
  bright_non_gaussian_cutoff: 255,
  bright_non_gaussian_replacement: 5,
  bg_update_interval: 100,
  diff_threshold: 30,
  threshold_fraction: 0.5,
  use_cmp: true,
  max_num_points: 1,
  feature_window_size: 30,
  clear_fraction: 0.3,
  despeckle_threshold: 5,
  valid_region: 'Everything',
};

/** A state record as an object; JSON.stringify of it is what the program sends. */
export function state(changes = {}) {
  return {
    is_recording: false,
    format_str: 'movie%Y%m%d_%H%M%S.zmv',
    camera_name: 'Fake',
    recording_filename: null,
    recording_framerate: 'Fps20',
    gain_auto: 'Off',
    gain: { name: 'gain', unit: 'dB', current: 3.5, min: 0, max: 1023 },
    exposure_auto: 'Continuous',
    exposure_time: { name: 'exposure time', unit: 'μsec', current: 500, min: 1, max: 4095 },
    trigger_mode: 'Off',
    trigger_selector: 'FrameStart',
    image_width: 640,
    image_height: 480,
    is_doing_object_detection: false,
    do_quit: false,
    measured_fps: 29.97,
    is_saving_tracking: false,
    im_pt_detect_cfg: { ...DEFAULT_CFG },
    trovix_device_state: null,
    trovix_device_path: null,
    ...changes,
  };
}

export function frame(url, changes = {}) {
  return {
    firehose_frame_data_url: url,
    found_points: [],
    valid_display: null,
    fno: 1,
    ts_rfc3339: '2026-12-14T23:30:00.000000001+00:00',
    ck: 0,
    name: null,
    ...changes,
  };
}

const PAGE_FILES = {
  '/': 'index.html',
  '/index.html': 'index.html',
  '/orlund-frontend-plumet.js': 'orlund-frontend-plumet.js',
  '/orlund-frontend-plumet/0.3.0/style.css': 'orlund-frontend-plumet/0.3.0/style.css',
};

export async function startFakeProgram() {
  const dir = process.env.ORLUND_PAGE_DIR;
  if (!dir) throw new Error('ORLUND_PAGE_DIR is not set (the tests run under ctest)');
  const fake = {
    streams: [],
    callbacks: [],
    onStream: null,
    // Answers new streams with 503, which closes the browser's event source
    // for good.
    refuseStreams: false,
    url: null,
    // Writes one event to every open stream.
    send(event, data) {
      const text = typeof data === 'string' ? data : JSON.stringify(data);
      for (const s of fake.streams) s.write(`event: ${event}\ndata: ${text}\n\n`);
    },
    // Ends every open stream; the browser reconnects after `retry` ms.
    dropStreams() {
      for (const s of fake.streams) s.end();
      fake.streams = [];
    },
  };
  const server = createServer((req, res) => {
    const url = new URL(req.url, 'http://x');
    if (req.method === 'GET' && PAGE_FILES[url.pathname]) {
      const body = readFileSync(path.join(dir, PAGE_FILES[url.pathname]));
      res.writeHead(200, { 'Content-Length': body.length });
      res.end(body);
    } else if (req.method === 'GET' && url.pathname.startsWith('/orlund-events') && fake.refuseStreams) {
      res.writeHead(503, { 'Content-Length': 0 });
      res.end();
    } else if (req.method === 'GET' && url.pathname.startsWith('/orlund-events')) {
      res.writeHead(200, { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-cache' });
      res.write('retry: 200\n\n');
      fake.streams.push(res);
      req.on('close', () => {
        fake.streams = fake.streams.filter((s) => s !== res);
      });
      if (fake.onStream) fake.onStream(res);
    } else if (req.method === 'POST' && url.pathname === '/callback') {
      let body = '';
      req.setEncoding('utf8');
      req.on('data', (d) => {
        body += d;
      });
      req.on('end', () => {
        fake.callbacks.push({ body, contentType: req.headers['content-type'] });
        res.writeHead(200, { 'Content-Length': 0 });
        res.end();
      });
    } else {
      res.writeHead(404, { 'Content-Length': 0 });
      res.end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  fake.url = `http://127.0.0.1:${server.address().port}/`;
  fake.close = () =>
    new Promise((resolve) => {
      for (const s of fake.streams) s.destroy();
      server.closeAllConnections();
      server.close(resolve);
    });
  return fake;
}
