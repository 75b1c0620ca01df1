// Decoders of the two events the page receives. Every field's type is
// checked; the first wrong one throws a DecodeError naming the field, and the
// caller drops the event. The server writes a non-finite float as null, which
// reads here as NaN.

export class DecodeError extends Error {}

function describe(v) {
  if (v === undefined) return 'nothing';
  if (v === null) return 'null';
  if (Array.isArray(v)) return 'an array';
  if (typeof v === 'string') return `the string ${JSON.stringify(v)}`;
  if (typeof v === 'object') return 'an object';
  return `${typeof v} ${String(v)}`;
}

function fail(path, expected, v) {
  throw new DecodeError(`${path}: expected ${expected}, found ${describe(v)}`);
}

function object(v, path) {
  if (v === null || typeof v !== 'object' || Array.isArray(v)) fail(path, 'an object', v);
  return v;
}

const field = {
  bool(v, path) {
    if (typeof v !== 'boolean') fail(path, 'a boolean', v);
    return v;
  },
  text(v, path) {
    if (typeof v !== 'string') fail(path, 'a string', v);
    return v;
  },
  optionalText(v, path) {
    if (v !== null && typeof v !== 'string') fail(path, 'a string or null', v);
    return v;
  },
  f64(v, path) {
    if (v === null) return NaN;
    if (typeof v !== 'number') fail(path, 'a number or null', v);
    return v;
  },
  f32(v, path) {
    return Math.fround(field.f64(v, path));
  },
  nothing(v, path) {
    if (v !== null) fail(path, 'null', v);
    return v;
  },
};

function integer(min, max, range = `${min} to ${max}`) {
  const what = `an integer from ${range}`;
  return (v, path) => {
    if (typeof v !== 'number' || !Number.isInteger(v) || v < min || v > max) fail(path, what, v);
    return v;
  };
}
const u8 = integer(0, 255);
const u16 = integer(0, 65535);
const i16 = integer(-32768, 32767);
const u32 = integer(0, 4294967295);
const u64 = integer(0, 2 ** 64 - 1, '0 to 18446744073709551615');

function oneOf(names) {
  const what = `one of ${names.join(', ')}`;
  return (v, path) => {
    if (typeof v !== 'string' || !names.includes(v)) fail(path, what, v);
    return v;
  };
}

export const AUTO_MODES = ['Off', 'Once', 'Continuous'];

// Decodes the listed keys of an object, in order, into a new object.
function record(spec) {
  return (v, path) => {
    const o = object(v, path);
    const out = {};
    for (const [key, decode] of spec) out[key] = decode(o[key], path ? `${path}.${key}` : key);
    return out;
  };
}

const circleParams = record([
  ['center_x', i16],
  ['center_y', i16],
  ['radius', u16],
]);

function shape(v, path) {
  if (v === 'Everything') return v;
  if (v !== null && typeof v === 'object' && !Array.isArray(v)) {
    const keys = Object.keys(v);
    if (keys.length === 1 && keys[0] === 'Circle') return { Circle: circleParams(v.Circle, `${path}.Circle`) };
  }
  return fail(path, '"Everything" or an object with the single key Circle', v);
}

function optionalShape(v, path) {
  return v === null ? null : shape(v, path);
}

export const decodeImPtDetectCfg = record([
  ['do_update_background_model', field.bool],
  ['polarity', oneOf(['DetectLight', 'DetectDark', 'DetectAbsDiff'])],
  ['alpha', field.f32],
  ['n_sigma', field.f32],
  ['bright_non_gaussian_cutoff', u8],
  ['bright_non_gaussian_replacement', u8],
  ['bg_update_interval', u16],
  ['diff_threshold', u8],
  ['threshold_fraction', field.f32],
  ['use_cmp', field.bool],
  ['max_num_points', u16],
  ['feature_window_size', u16],
  ['clear_fraction', field.f32],
  ['despeckle_threshold', u8],
  ['valid_region', shape],
]);

const rangedValue = record([
  ['name', field.text],
  ['unit', field.text],
  ['current', field.f64],
  ['min', field.f64],
  ['max', field.f64],
]);

const storeType = record([
  ['is_recording', field.bool],
  ['format_str', field.text],
  ['camera_name', field.text],
  ['recording_filename', field.optionalText],
  ['recording_framerate', oneOf(['Maximum', 'Fps1', 'Fps2', 'Fps5', 'Fps10', 'Fps20', 'Fps100'])],
  ['gain_auto', oneOf(AUTO_MODES)],
  ['gain', rangedValue],
  ['exposure_auto', oneOf(AUTO_MODES)],
  ['exposure_time', rangedValue],
  ['trigger_mode', oneOf(['Off', 'On'])],
  ['trigger_selector', oneOf(['AcquisitionStart', 'FrameStart', 'FrameBurstStart'])],
  ['image_width', u32],
  ['image_height', u32],
  ['is_doing_object_detection', field.bool],
  ['do_quit', field.bool],
  ['measured_fps', field.f32],
  ['is_saving_tracking', field.bool],
  ['im_pt_detect_cfg', decodeImPtDetectCfg],
  ['trovix_device_state', field.nothing],
  ['trovix_device_path', field.optionalText],
]);

function points(v, path) {
  if (!Array.isArray(v)) fail(path, 'an array', v);
  return v.map((p, i) => {
    const at = `${path}[${i}]`;
    if (!Array.isArray(p) || p.length !== 2) fail(at, 'a pair of integers', p);
    return [u16(p[0], `${at}[0]`), u16(p[1], `${at}[1]`)];
  });
}

const toClient = record([
  ['firehose_frame_data_url', field.text],
  ['found_points', points],
  ['valid_display', optionalShape],
  ['fno', u64],
  ['ts_rfc3339', field.text],
  ['ck', u32],
  ['name', field.optionalText],
]);

function parse(text) {
  try {
    return JSON.parse(text);
  } catch (e) {
    throw new DecodeError(e.message);
  }
}

/** The data of a "kiv_backend" event: the whole UI state. */
export function decodeStoreType(text) {
  return storeType(parse(text), '');
}

/** The data of a "framewire" event: one frame with its points. */
export function decodeToClient(text) {
  return toClient(parse(text), '');
}
