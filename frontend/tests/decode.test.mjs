import { test } from 'node:test';
import assert from 'node:assert/strict';
import { decodeStoreType, decodeToClient, DecodeError } from '../src/decode.js';
import { ackBody } from '../src/wire.js';

// What the program sends at start (camera name and numbers as the simulated
// camera reports them).
const STATE =
  '{"is_recording":false,"format_str":"movie%Y%m%d_%H%M%S.zmv","camera_name":"Orlund Sim-Spot Camera 0","recording_filename":null,"recording_framerate":"Fps20","gain_auto":"Off","gain":{"name":"gain","unit":"dB","current":0.0,"min":0.0,"max":1023.0},"exposure_auto":"Continuous","exposure_time":{"name":"exposure time","unit":"μsec","current":500.0,"min":1.0,"max":4095.0},"trigger_mode":"Off","trigger_selector":"FrameStart","image_width":640,"image_height":480,"is_doing_object_detection":false,"do_quit":false,"measured_fps":29.97,"is_saving_tracking":false,"im_pt_detect_cfg":{"do_update_background_model":true,"polarity":"DetectAbsDiff","alpha":0.01,"n_sigma":7.0,"bright_non_gaussian_cutoff":255,"bright_non_gaussian_replacement":5,"bg_update_interval":100,"diff_threshold":30,"threshold_fraction":0.5,"use_cmp":true,"max_num_points":1,"feature_window_size":30,"clear_fraction":0.3,"despeckle_threshold":5,"valid_region":"Everything"},"trovix_device_state":null,"trovix_device_path":null}';

const FRAME =
  '{"firehose_frame_data_url":"data:image/jpeg;base64,/9j/","found_points":[[100,50],[0,65535]],"valid_display":{"Circle":{"center_x":320,"center_y":-4,"radius":200}},"fno":123456,"ts_rfc3339":"2026-12-14T23:20:01.123456789+00:00","ck":7,"name":null}';

// Replaces one value of a JSON text: path is a list of keys.
function withValue(text, path, value) {
  const o = JSON.parse(text);
  let at = o;
  for (const k of path.slice(0, -1)) at = at[k];
  if (value === undefined) delete at[path.at(-1)];
  else at[path.at(-1)] = value;
  return JSON.stringify(o);
}

test('the state decodes, floats read at their width', () => {
  const s = decodeStoreType(STATE);
  assert.equal(s.camera_name, 'Orlund Sim-Spot Camera 0');
  assert.deepEqual(s.gain, { name: 'gain', unit: 'dB', current: 0, min: 0, max: 1023 });
  assert.equal(s.exposure_time.unit, 'μsec');
  assert.equal(s.measured_fps, Math.fround(29.97));
  assert.equal(s.im_pt_detect_cfg.alpha, Math.fround(0.01));
  assert.equal(s.im_pt_detect_cfg.valid_region, 'Everything');
  assert.equal(s.image_width, 640);
  assert.equal(s.recording_filename, null);
});

test('null floats read as NaN', () => {
  const nulls = [
    ['measured_fps'],
    ['gain', 'current'],
    ['gain', 'min'],
    ['exposure_time', 'max'],
    ['im_pt_detect_cfg', 'alpha'],
    ['im_pt_detect_cfg', 'n_sigma'],
    ['im_pt_detect_cfg', 'threshold_fraction'],
    ['im_pt_detect_cfg', 'clear_fraction'],
  ];
  for (const path of nulls) {
    const s = decodeStoreType(withValue(STATE, path, null));
    let v = s;
    for (const k of path) v = v[k];
    assert.ok(Number.isNaN(v), path.join('.'));
  }
});

test('a wrong field drops the state with its name', () => {
  const cases = [
    [['gain', 'current'], '12', 'gain.current: expected a number or null, found the string "12"'],
    [['measured_fps'], undefined, 'measured_fps: expected a number or null, found nothing'],
    [['image_width'], null, 'image_width: expected an integer from 0 to 4294967295, found null'],
    [['image_width'], -1, 'image_width: expected an integer from 0 to 4294967295, found number -1'],
    [['image_height'], 1.5, 'image_height: expected an integer from 0 to 4294967295, found number 1.5'],
    [['is_recording'], 0, 'is_recording: expected a boolean, found number 0'],
    [['gain_auto'], 'off', 'gain_auto: expected one of Off, Once, Continuous, found the string "off"'],
    [['recording_filename'], 3, 'recording_filename: expected a string or null, found number 3'],
    [['trovix_device_state'], {}, 'trovix_device_state: expected null, found an object'],
    [['gain'], [], 'gain: expected an object, found an array'],
    [['im_pt_detect_cfg', 'diff_threshold'], 256, 'im_pt_detect_cfg.diff_threshold: expected an integer from 0 to 255, found number 256'],
    [['im_pt_detect_cfg', 'bg_update_interval'], null, 'im_pt_detect_cfg.bg_update_interval: expected an integer from 0 to 65535, found null'],
    [['im_pt_detect_cfg', 'polarity'], 'Light', 'im_pt_detect_cfg.polarity: expected one of DetectLight, DetectDark, DetectAbsDiff, found the string "Light"'],
    [['im_pt_detect_cfg', 'valid_region'], { Circle: { center_x: 40000, center_y: 0, radius: 1 } }, 'im_pt_detect_cfg.valid_region.Circle.center_x: expected an integer from -32768 to 32767, found number 40000'],
    [['im_pt_detect_cfg', 'valid_region'], 'Circle', 'im_pt_detect_cfg.valid_region: expected "Everything" or an object with the single key Circle, found the string "Circle"'],
  ];
  for (const [path, value, message] of cases) {
    assert.throws(() => decodeStoreType(withValue(STATE, path, value)), { name: 'Error', message }, message);
  }
  assert.throws(() => decodeStoreType('[]'), { message: ': expected an object, found an array' });
  assert.throws(() => decodeStoreType('{"is_rec'), DecodeError);
});

test('a frame decodes, and is acknowledged with its record as received', () => {
  const f = decodeToClient(FRAME);
  assert.deepEqual(f.found_points, [
    [100, 50],
    [0, 65535],
  ]);
  assert.deepEqual(f.valid_display, { Circle: { center_x: 320, center_y: -4, radius: 200 } });
  const { firehose_frame_data_url, ...rec } = f;
  assert.equal(firehose_frame_data_url, 'data:image/jpeg;base64,/9j/');
  assert.equal(
    ackBody(rec),
    '{"name":"firehose_callback","args":{"found_points":[[100,50],[0,65535]],"valid_display":{"Circle":{"center_x":320,"center_y":-4,"radius":200}},"fno":123456,"ts_rfc3339":"2026-12-14T23:20:01.123456789+00:00","ck":7,"name":null}}',
  );
  const plain = decodeToClient(withValue(withValue(withValue(FRAME, ['valid_display'], null), ['found_points'], []), ['name'], 'cam1'));
  const { firehose_frame_data_url: _, ...rec2 } = plain;
  assert.equal(
    ackBody(rec2),
    '{"name":"firehose_callback","args":{"found_points":[],"valid_display":null,"fno":123456,"ts_rfc3339":"2026-12-14T23:20:01.123456789+00:00","ck":7,"name":"cam1"}}',
  );
  assert.equal(decodeToClient(withValue(FRAME, ['valid_display'], 'Everything')).valid_display, 'Everything');
});

test('a wrong frame field drops the frame with its name', () => {
  const cases = [
    [['found_points'], null, 'found_points: expected an array, found null'],
    [['found_points'], [[1]], 'found_points[0]: expected a pair of integers, found an array'],
    [['found_points'], [[1, null]], 'found_points[0][1]: expected an integer from 0 to 65535, found null'],
    [['fno'], null, 'fno: expected an integer from 0 to 18446744073709551615, found null'],
    [['ck'], '7', 'ck: expected an integer from 0 to 4294967295, found the string "7"'],
    [['ts_rfc3339'], null, 'ts_rfc3339: expected a string, found null'],
    [['firehose_frame_data_url'], undefined, 'firehose_frame_data_url: expected a string, found nothing'],
    [['valid_display'], { Circle: { center_x: 1, center_y: 2 } }, 'valid_display.Circle.radius: expected an integer from 0 to 65535, found nothing'],
    [['valid_display'], { Circle: {}, Other: 1 }, 'valid_display: expected "Everything" or an object with the single key Circle, found an object'],
  ];
  for (const [path, value, message] of cases) {
    assert.throws(() => decodeToClient(withValue(FRAME, path, value)), { message }, message);
  }
});
