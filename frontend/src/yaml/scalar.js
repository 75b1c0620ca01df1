// What a YAML scalar means, from its text, its style and its tag, and how a
// found value is described in error messages. Integers are BigInt, as they
// may use all 64 bits.

const TAG_BOOL = 'tag:yaml.org,2002:bool';
const TAG_INT = 'tag:yaml.org,2002:int';
const TAG_FLOAT = 'tag:yaml.org,2002:float';
const TAG_NULL = 'tag:yaml.org,2002:null';

const U64_MAX = (1n << 64n) - 1n;
const I64_MAX = (1n << 63n) - 1n;

function digitValue(c) {
  if (c >= '0' && c <= '9') return c.charCodeAt(0) - 48;
  if (c >= 'a' && c <= 'z') return c.charCodeAt(0) - 97 + 10;
  if (c >= 'A' && c <= 'Z') return c.charCodeAt(0) - 65 + 10;
  return 99;
}

// One or more digits of `radix`, without sign; null on any other character
// or when the magnitude exceeds `limit`.
function parseMagnitude(s, radix, limit) {
  if (s.length === 0) return null;
  const r = BigInt(radix);
  let v = 0n;
  for (const c of s) {
    const d = digitValue(c);
    if (d >= radix) return null;
    v = v * r + BigInt(d);
    if (v > limit) return null;
  }
  return v;
}

// An optional "+", then digits.
function parseUnsigned(s, radix) {
  return parseMagnitude(s.startsWith('+') ? s.slice(1) : s, radix, U64_MAX);
}

// An optional "+" or "-", then digits, within the signed 64-bit range.
function parseSigned(s, radix) {
  const negative = s.startsWith('-');
  const body = negative || s.startsWith('+') ? s.slice(1) : s;
  const m = parseMagnitude(body, radix, negative ? I64_MAX + 1n : I64_MAX);
  if (m === null) return null;
  return negative ? -m : m;
}

const DECIMAL = /^(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$/;

// A decimal floating-point number (optional sign, digits with an optional
// fraction or a fraction alone, optional exponent), or inf, infinity or NaN
// in any case with an optional sign; the nearest 64-bit value, infinity or
// zero beyond the range.
function parseDecimalFloat(s) {
  const negative = s.startsWith('-');
  const body = negative || s.startsWith('+') ? s.slice(1) : s;
  const lower = body.toLowerCase();
  if (lower === 'inf' || lower === 'infinity') return negative ? -Infinity : Infinity;
  if (lower === 'nan') return NaN;
  if (!DECIMAL.test(body)) return null;
  const v = Number(body);
  return negative ? -v : v;
}

// The YAML spellings of infinity and NaN, then a decimal float.
function parseYamlFloat(s) {
  const unsignedPart = s.replace(/^\++/, '');
  if (unsignedPart === '.inf' || unsignedPart === '.Inf' || unsignedPart === '.INF') return Infinity;
  if (s === '-.inf' || s === '-.Inf' || s === '-.INF') return -Infinity;
  if (s === '.nan' || s === '.NaN' || s === '.NAN') return NaN;
  return parseDecimalFloat(s);
}

const string = (text) => ({ kind: 'string', value: text });

function resolvePlain(v) {
  if (v === '' || v === '~' || v === 'null') return { kind: 'null', value: null };
  if (v === 'true' || v === 'false') return { kind: 'bool', value: v === 'true' };
  // "0x" and "0o" numbers first, then decimal ones; unsigned before signed
  const prefixed = v.startsWith('0x') ? [v.slice(2), 16] : v.startsWith('0o') ? [v.slice(2), 8] : null;
  if (prefixed) {
    const [digits, radix] = prefixed;
    const u = parseUnsigned(digits, radix);
    if (u !== null) return { kind: 'unsigned', value: u };
    const i = parseSigned(digits, radix);
    if (i !== null) return { kind: 'signed', value: i };
  }
  const u = parseUnsigned(v, 10);
  if (u !== null) return { kind: 'unsigned', value: u };
  const i = parseSigned(v, 10);
  if (i !== null) return { kind: 'signed', value: i };
  const f = parseYamlFloat(v);
  if (f !== null) return { kind: 'float', value: f };
  return string(v);
}

// Resolves a scalar node to { kind, value }. A core-schema tag whose text
// does not parse as its kind throws the invalid-value message as a string
// (without path or position).
export function resolve(node) {
  const v = node.text;
  if (node.tag !== '') {
    switch (node.tag) {
      case TAG_BOOL:
        if (v !== 'true' && v !== 'false') throw invalidValue(describeString(v), 'a boolean');
        return { kind: 'bool', value: v === 'true' };
      case TAG_INT: {
        const i = parseSigned(v, 10);
        if (i === null) throw invalidValue(describeString(v), 'an integer');
        return { kind: 'signed', value: i };
      }
      case TAG_FLOAT: {
        const f = parseYamlFloat(v);
        if (f === null) throw invalidValue(describeString(v), 'a float');
        return { kind: 'float', value: f };
      }
      case TAG_NULL:
        if (v !== '~' && v !== 'null') throw invalidValue(describeString(v), 'null');
        return { kind: 'null', value: null };
      default:
        return string(v);
    }
  }
  if (node.style !== 'plain') return string(v);
  return resolvePlain(v);
}

// ---- Descriptions and messages

export const UNIT_VALUE = 'unit value';
export const SEQUENCE = 'sequence';
export const MAP = 'map';
export const UNIT_VARIANT = 'unit variant';

// The text in double quotes, with \" \\ \n \r \t and \u{..} escapes for the
// other control characters.
export function quoted(text) {
  let out = '"';
  for (const c of text) {
    const code = c.codePointAt(0);
    if (c === '"') out += '\\"';
    else if (c === '\\') out += '\\\\';
    else if (c === '\n') out += '\\n';
    else if (c === '\r') out += '\\r';
    else if (c === '\t') out += '\\t';
    else if (code < 0x20 || code === 0x7f) out += `\\u{${code.toString(16)}}`;
    else out += c;
  }
  return `${out}"`;
}

export function describeString(text) {
  return `string ${quoted(text)}`;
}

// The shortest digits that read back as `v`, laid out without an exponent
// and without a trailing ".0": 5, 1.5, 0.0000001, 18446744073709552000; NaN,
// inf, -inf.
export function describeFloat(v) {
  let text;
  if (Number.isNaN(v)) text = 'NaN';
  else if (v === Infinity) text = 'inf';
  else if (v === -Infinity) text = '-inf';
  else {
    const sign = v < 0 || Object.is(v, -0) ? '-' : '';
    const [mantissa, exp = '0'] = Math.abs(v).toExponential().split('e');
    const digits = mantissa.replace('.', '');
    const point = Number(exp) + 1; // the value is 0.d1d2... × 10^point
    if (point <= 0) text = `${sign}0.${'0'.repeat(-point)}${digits}`;
    else if (point >= digits.length) text = sign + digits + '0'.repeat(point - digits.length);
    else text = `${sign}${digits.slice(0, point)}.${digits.slice(point)}`;
  }
  return `floating point \`${text}\``;
}

export function describe(scalar) {
  switch (scalar.kind) {
    case 'null':
      return UNIT_VALUE;
    case 'bool':
      return `boolean \`${scalar.value}\``;
    case 'unsigned':
    case 'signed':
      return `integer \`${scalar.value}\``;
    case 'float':
      return describeFloat(scalar.value);
    default:
      return describeString(scalar.value);
  }
}

export function invalidType(found, expected) {
  return `invalid type: ${found}, expected ${expected}`;
}
export function invalidValue(found, expected) {
  return `invalid value: ${found}, expected ${expected}`;
}
export function invalidLength(length, expected) {
  return `invalid length ${length}, expected ${expected}`;
}
export function missingField(field) {
  return `missing field \`${field}\``;
}
export function duplicateField(field) {
  return `duplicate field \`${field}\``;
}
// "`a` or `b`", "one of `a`, `b`, `c`".
export function unknownVariant(given, variants) {
  const names =
    variants.length === 1
      ? `\`${variants[0]}\``
      : variants.length === 2
        ? `\`${variants[0]}\` or \`${variants[1]}\``
        : `one of ${variants.map((v) => `\`${v}\``).join(', ')}`;
  return `unknown variant \`${given}\`, expected ${names}`;
}
export function structWithElements(name, count) {
  return `struct ${name} with ${count} element${count === 1 ? '' : 's'}`;
}
