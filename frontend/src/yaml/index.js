// Temporary: the YAML form of the detection configuration, enough to build and
// drive the page. Replaced by the full writer and reader.
import { parseDocument } from 'yaml';

function float(x) {
  if (Number.isNaN(x)) return '.nan';
  if (x === Infinity) return '.inf';
  if (x === -Infinity) return '-.inf';
  const s = String(x);
  return /^-?\d+$/.test(s) ? `${s}.0` : s;
}

const FLOATS = new Set(['alpha', 'n_sigma', 'threshold_fraction', 'clear_fraction']);

export function toYamlString(cfg) {
  let out = '---';
  for (const [k, v] of Object.entries(cfg)) {
    if (k === 'valid_region') {
      if (v === 'Everything') out += `\n${k}: Everything`;
      else
        out += `\n${k}:\n  Circle:\n    center_x: ${v.Circle.center_x}\n    center_y: ${v.Circle.center_y}\n    radius: ${v.Circle.radius}`;
    } else {
      out += `\n${k}: ${FLOATS.has(k) ? float(v) : String(v)}`;
    }
  }
  return out;
}

export function parseConfigYaml(text) {
  const doc = parseDocument(text);
  if (doc.errors.length) return { error: doc.errors[0].message };
  const value = doc.toJS();
  if (value === null || typeof value !== 'object') return { error: 'expected a mapping' };
  return { value };
}
