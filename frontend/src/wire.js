// The JSON bodies the page posts to "callback". They are written by hand so
// that key order and number texts are exactly what the server expects.
import { numberText } from './numbers.js';

const ESCAPES = { '"': '\\"', '\\': '\\\\', '\b': '\\b', '\t': '\\t', '\n': '\\n', '\f': '\\f', '\r': '\\r' };

/** A JSON string literal; lone surrogates are escaped so the text stays valid UTF-8. */
export function jsonString(s) {
  let out = '"';
  for (let i = 0; i < s.length; i++) {
    const c = s[i];
    const code = s.charCodeAt(i);
    if (ESCAPES[c] !== undefined) {
      out += ESCAPES[c];
    } else if (code < 0x20) {
      out += `\\u00${code.toString(16).padStart(2, '0')}`;
    } else if (code >= 0xd800 && code <= 0xdfff) {
      const next = s.charCodeAt(i + 1);
      if (code <= 0xdbff && next >= 0xdc00 && next <= 0xdfff) {
        out += c + s[i + 1];
        i++;
      } else {
        out += `\\u${code.toString(16)}`;
      }
    } else {
      out += c;
    }
  }
  return `${out}"`;
}

/** The body of a user action: {"args":...,"name":...}, keys in that order. */
export function callbackBody(name, argsJson) {
  return `{"args":${argsJson},"name":${jsonString(name)}}`;
}

/** The "args" of a "to_camera" callback: one command with its payload. */
export function camArg(variant, payloadJson) {
  return `{${jsonString(variant)}:${payloadJson}}`;
}

export const payload = {
  number: (x) => numberText(x),
  bool: (b) => (b ? 'true' : 'false'),
  text: (s) => jsonString(s),
};

function optionalText(s) {
  return s === null ? 'null' : jsonString(s);
}

export function shapeJson(shape) {
  if (shape === null) return 'null';
  if (shape === 'Everything') return '"Everything"';
  const c = shape.Circle;
  return `{"Circle":{"center_x":${c.center_x},"center_y":${c.center_y},"radius":${c.radius}}}`;
}

/**
 * The frame record a drawn frame is acknowledged with, keys in the order
 * found_points, valid_display, fno, ts_rfc3339, ck, name.
 */
export function frameRecordJson(r) {
  const points = r.found_points.map(([x, y]) => `[${x},${y}]`).join(',');
  return (
    `{"found_points":[${points}],"valid_display":${shapeJson(r.valid_display)},` +
    `"fno":${r.fno},"ts_rfc3339":${jsonString(r.ts_rfc3339)},"ck":${r.ck},"name":${optionalText(r.name)}}`
  );
}

/** The acknowledgement body: "name" first, then "args". */
export function ackBody(record) {
  return `{"name":"firehose_callback","args":${frameRecordJson(record)}}`;
}
