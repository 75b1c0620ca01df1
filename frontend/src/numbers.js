// Numbers as the page reads them from the user and writes them on the wire.

// What a control reads as a 32-bit float: a plain decimal with an optional
// sign, point and exponent, or a signed inf, infinity or nan in any case.
// Anything else (blanks, hexadecimal, trailing letters, the empty text) does
// not read.
const DECIMAL = /^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$/;
const SPECIAL = /^([+-]?)(inf|infinity|nan)$/i;

/** The text as a 32-bit float, or undefined when it does not read. */
export function readFloat32(text) {
  if (DECIMAL.test(text)) return Math.fround(Number(text));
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
