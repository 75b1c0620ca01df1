// Numbers as the page reads them from the user and writes them on the wire.

// What a control reads as a 32-bit float: a plain decimal with an optional
// sign, point and exponent, or a signed inf, infinity or nan in any case.
// Anything else (blanks, hexadecimal, trailing letters, the empty text) does
// not read.
const DECIMAL = /^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$/;
const SPECIAL = /^([+-]?)(inf|infinity|nan)$/i;

// Decimal text to the nearest 32-bit float. Number() rounds to 64 bits
// first; when that lands exactly halfway between two 32-bit floats, the second
// rounding would go to the even one whatever side the decimal lies on, so
// that case is settled against the exact decimal.
function decimalToFloat32(text) {
  const f = Number(text);
  const a = Math.abs(f);
  const r = Math.min(Math.fround(a), 2 ** 128);
  if (r === a || a === Infinity) return Math.fround(f);
  const other = nextFloat32(r, r < a ? 1 : -1);
  const lo = Math.min(r, other);
  const hi = Math.max(r, other);
  if ((lo + hi) / 2 !== a) return Math.fround(f);
  const side = compareDecimal(text, a);
  if (side === 0 || side === undefined) return Math.fround(f);
  const m = side > 0 ? hi : lo;
  return Math.fround(f < 0 ? -m : m);
}

const F32 = new Float32Array(1);
const U32 = new Uint32Array(F32.buffer);

// The neighbouring 32-bit float of a non-negative finite one; above the
// largest comes 2^128, where rounding overflows.
function nextFloat32(x, dir) {
  F32[0] = x;
  U32[0] += dir;
  return F32[0] === Infinity ? 2 ** 128 : F32[0];
}

// Sign of (|decimal text| - x) for a finite x > 0, or undefined when the text
// is too long to be worth comparing exactly.
function compareDecimal(text, x) {
  const m = /^[+-]?(\d*)\.?(\d*)(?:[eE]([+-]?\d+))?$/.exec(text);
  const digits = (m[1] + m[2]).replace(/^0+/, '') || '0';
  const exp10 = Number(m[3] || 0) - m[2].length;
  if (Math.abs(exp10) > text.length + 400) return undefined;
  // x = n * 2^e exactly
  let n = x;
  let e = 0;
  while (!Number.isInteger(n)) {
    n *= 2;
    e -= 1;
  }
  let left = BigInt(digits);
  let right = BigInt(n);
  if (exp10 >= 0) left *= 10n ** BigInt(exp10);
  else right *= 10n ** BigInt(-exp10);
  if (e < 0) left <<= BigInt(-e);
  return left > right ? 1 : left < right ? -1 : 0;
}

/** The text as a 32-bit float, or undefined when it does not read. */
export function readFloat32(text) {
  if (DECIMAL.test(text)) return decimalToFloat32(text);
  const m = SPECIAL.exec(text);
  if (!m) return undefined;
  if (m[2].toLowerCase() === 'nan') return NaN;
  return m[1] === '-' ? -Infinity : Infinity;
}

/**
 * A number as the page sends it: the 32-bit float widened to 64 bits, in
 * JavaScript's shortest text that reads back the same; an integral text keeps
 * ".0" so the server reads a float, and non-finite values are null.
 */
export function numberText(x) {
  const f = Math.fround(x);
  if (!Number.isFinite(f)) return 'null';
  if (Object.is(f, -0)) return '-0.0';
  const s = String(f);
  return /^-?\d+$/.test(s) ? `${s}.0` : s;
}
