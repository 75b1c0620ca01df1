// The detection configuration read from a document's tree: by field name or
// position number, as a mapping or a sequence, with the program's messages
// (path in front, position after).

import {
  MAP,
  SEQUENCE,
  UNIT_VARIANT,
  describe,
  duplicateField,
  invalidLength,
  invalidType,
  invalidValue,
  missingField,
  resolve,
  structWithElements,
  unknownVariant,
} from './scalar.js';
import { YamlReadError } from './tree.js';

export const CONFIG_FIELDS = [
  'do_update_background_model',
  'polarity',
  'alpha',
  'n_sigma',
  'bright_non_gaussian_cutoff',
  'bright_non_gaussian_replacement',
  'bg_update_interval',
  'diff_threshold',
  'threshold_fraction',
  'use_cmp',
  'max_num_points',
  'feature_window_size',
  'clear_fraction',
  'despeckle_threshold',
  'valid_region',
];
export const CIRCLE_FIELDS = ['center_x', 'center_y', 'radius'];
export const POLARITY_NAMES = ['DetectLight', 'DetectDark', 'DetectAbsDiff'];
const SHAPE_NAMES = ['Everything', 'Circle'];

const POLARITY = { name: 'ContrastPolarity', variants: POLARITY_NAMES, payloadVariant: -1 };
const SHAPE = { name: 'Shape', variants: SHAPE_NAMES, payloadVariant: 1 };

// name, smallest and largest value of each integer field type
const U8 = ['u8', 0n, 255n];
const U16 = ['u16', 0n, 65535n];
const I16 = ['i16', -32768n, 32767n];

const kindName = (n) => (n.kind === 'seq' ? SEQUENCE : MAP);
const entryPath = (path, key) => (path === '' ? key : `${path}.${key}`);
const elementPath = (path, i) => `${path === '' ? '.' : path}[${i}]`;

// The nearest 32-bit float to an integer, rounded once (not through a
// 64-bit float first).
function bigintToF32(b) {
  const negative = b < 0n;
  let m = negative ? -b : b;
  if (m < 1n << 53n) return Math.fround(Number(b));
  const shift = m.toString(2).length - 24;
  const rest = m & ((1n << BigInt(shift)) - 1n);
  const half = 1n << BigInt(shift - 1);
  m >>= BigInt(shift);
  if (rest > half || (rest === half && (m & 1n) === 1n)) m += 1n;
  const v = Math.fround(Number(m) * 2 ** shift);
  return negative ? -v : v;
}

class Converter {
  constructor(root, source) {
    this.root = root;
    this.source = source;
  }

  // The message with the node's path in front (unless it is the top-level
  // node's) and the node's position after it.
  fail(node, path, message) {
    throw new YamlReadError((path === '' ? '' : `${path}: `) + message + this.source.suffix(node.offset), node.offset);
  }

  scalar(node, path) {
    try {
      return resolve(node);
    } catch (message) {
      if (typeof message !== 'string') throw message;
      return this.fail(node, path, message);
    }
  }

  description(node, path) {
    if (node.kind !== 'scalar') return kindName(node);
    return describe(this.scalar(node, path));
  }

  // Resolves a scalar; a collection fails as the wrong type for `expected`.
  scalarFor(node, path, expected) {
    if (node.kind !== 'scalar') this.fail(node, path, invalidType(kindName(node), expected));
    return this.scalar(node, path);
  }

  boolean(node, path) {
    const s = this.scalarFor(node, path, 'a boolean');
    if (s.kind !== 'bool') this.fail(node, path, invalidType(describe(s), 'a boolean'));
    return s.value;
  }

  integer(node, path, [expected, min, max]) {
    const s = this.scalarFor(node, path, expected);
    if (s.kind !== 'unsigned' && s.kind !== 'signed') this.fail(node, path, invalidType(describe(s), expected));
    if (s.value < min || s.value > max) this.fail(node, path, invalidValue(describe(s), expected));
    return Number(s.value);
  }

  f32(node, path) {
    const s = this.scalarFor(node, path, 'f32');
    if (s.kind === 'unsigned' || s.kind === 'signed') return bigintToF32(s.value);
    if (s.kind === 'float') return Math.fround(s.value);
    return this.fail(node, path, invalidType(describe(s), 'f32'));
  }

  config() {
    const cfg = {};
    const read = [
      (n, p) => this.boolean(n, p),
      (n, p) => POLARITY_NAMES[this.unitVariant(n, p, POLARITY)],
      (n, p) => this.f32(n, p),
      (n, p) => this.f32(n, p),
      (n, p) => this.integer(n, p, U8),
      (n, p) => this.integer(n, p, U8),
      (n, p) => this.integer(n, p, U16),
      (n, p) => this.integer(n, p, U8),
      (n, p) => this.f32(n, p),
      (n, p) => this.boolean(n, p),
      (n, p) => this.integer(n, p, U16),
      (n, p) => this.integer(n, p, U16),
      (n, p) => this.f32(n, p),
      (n, p) => this.integer(n, p, U8),
      (n, p) => this.shape(n, p),
    ];
    this.structure(this.root, '', 'ImPtDetectCfg', CONFIG_FIELDS, (i, n, p) => {
      cfg[CONFIG_FIELDS[i]] = read[i](n, p);
    });
    // in declaration order, whatever order the text gave
    return Object.fromEntries(CONFIG_FIELDS.map((f) => [f, cfg[f]]));
  }

  // A struct as a mapping of its fields (by name or position number) or as
  // a sequence of all of them in order.
  structure(node, path, name, fields, read) {
    const n = fields.length;
    if (node.kind === 'seq') {
      const count = node.children.length;
      for (let i = 0; i < n && i < count; ++i) read(i, node.children[i], elementPath(path, i));
      if (count < n) this.fail(node, path, invalidLength(count, structWithElements(name, n)));
      if (count > n) this.fail(node, path, invalidLength(count, `sequence of ${n} elements`));
      return;
    }
    if (node.kind !== 'map') {
      this.fail(node, path, invalidType(this.description(node, path), `struct ${name}`));
    }
    const given = new Array(n).fill(false);
    for (let e = 0; e < node.children.length; e += 2) {
      const key = node.children[e];
      const index = this.fieldIndex(key, path, fields);
      if (index === null) continue; // unknown: skipped without looking at the value
      if (given[index]) this.fail(node, path, duplicateField(fields[index]));
      given[index] = true;
      read(index, node.children[e + 1], entryPath(path, key.text));
    }
    const missing = given.indexOf(false);
    if (missing >= 0) this.fail(node, path, missingField(fields[missing]));
  }

  // The field a mapping key selects; null for an unknown name.
  fieldIndex(key, path, fields) {
    if (key.kind !== 'scalar') this.fail(key, path, invalidType(kindName(key), 'field identifier'));
    const s = this.scalar(key, path);
    if (s.kind === 'string') {
      const i = fields.indexOf(s.value);
      return i >= 0 ? i : null;
    }
    if (s.kind === 'unsigned') {
      if (s.value < BigInt(fields.length)) return Number(s.value);
      this.fail(key, path, invalidValue(describe(s), `field index 0 <= i < ${fields.length}`));
    }
    return this.fail(key, path, invalidType(describe(s), 'field identifier'));
  }

  // An enumeration as a scalar (name or position number), or as a mapping
  // with one entry: the variant name and its payload. Gives { index,
  // payload, payloadPath }.
  variant(node, path, spec) {
    const count = spec.variants.length;
    if (node.kind === 'seq') this.fail(node, path, invalidType(SEQUENCE, 'string or singleton map'));
    if (node.kind === 'scalar') {
      const s = this.scalar(node, path);
      let index;
      if (s.kind === 'string') {
        index = spec.variants.indexOf(s.value);
        if (index < 0) this.fail(node, path, unknownVariant(s.value, spec.variants));
      } else if (s.kind === 'unsigned') {
        if (s.value >= BigInt(count)) {
          this.fail(node, path, invalidValue(describe(s), `variant index 0 <= i < ${count}`));
        }
        index = Number(s.value);
      } else {
        this.fail(node, path, invalidType(describe(s), 'variant identifier'));
      }
      if (index === spec.payloadVariant) this.fail(node, path, invalidType(UNIT_VARIANT, 'newtype variant'));
      return { index, payload: null, payloadPath: '' };
    }

    // A mapping. With no entry at all there is no variant to read.
    if (node.children.length === 0) this.fail(this.root, '', invalidLength(0, 'map containing 1 entry'));
    const key = node.children[0];
    if (key.kind !== 'scalar') {
      this.fail(key, path, invalidType(kindName(key), `variant of enum \`${spec.name}\``));
    }
    const index = spec.variants.indexOf(key.text);
    if (index < 0) this.fail(this.root, '', unknownVariant(key.text, spec.variants));
    const payloadPath = entryPath(path, key.text);
    const value = node.children[1];
    if (index === spec.payloadVariant) return { index, payload: value, payloadPath };
    // A variant without payload takes null only.
    const s = this.scalarFor(value, payloadPath, 'unit');
    if (s.kind !== 'null') this.fail(value, payloadPath, invalidType(describe(s), 'unit'));
    return { index, payload: null, payloadPath };
  }

  // The entries after the first are only counted; the payload is read first.
  singleEntry(node) {
    if (node.kind === 'map' && node.children.length > 2) {
      this.fail(this.root, '', invalidLength(node.children.length / 2, 'map containing 1 entry'));
    }
  }

  unitVariant(node, path, spec) {
    const v = this.variant(node, path, spec);
    this.singleEntry(node);
    return v.index;
  }

  shape(node, path) {
    const v = this.variant(node, path, SHAPE);
    if (v.payload === null) {
      this.singleEntry(node);
      return 'Everything';
    }
    const circle = {};
    const types = [I16, I16, U16];
    this.structure(v.payload, v.payloadPath, 'CircleParams', CIRCLE_FIELDS, (i, n, p) => {
      circle[CIRCLE_FIELDS[i]] = this.integer(n, p, types[i]);
    });
    this.singleEntry(node);
    return { Circle: Object.fromEntries(CIRCLE_FIELDS.map((f) => [f, circle[f]])) };
  }
}

// The configuration in the first document's tree; throws YamlReadError.
export function readConfig(root, source) {
  return new Converter(root, source).config();
}
