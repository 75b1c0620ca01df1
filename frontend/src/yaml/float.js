// Shortest-digit text of 64-bit floats for the detection configuration's YAML
// form. The program writes that text with its own Grisu2, whose last digit
// sometimes differs from the truly shortest one (0.3 as a 32-bit float gives
// 0.30000001192092898), so JavaScript's own number text will not do: the page
// runs the same algorithm step for step, in BigInt where the original uses
// unsigned 64-bit arithmetic, wrapping where it wraps.

const MASK64 = (1n << 64n) - 1n;
const u64 = (x) => x & MASK64;

// 10^k for k = -348, -340, ... 340 as f × 2^e, f a 64-bit significand with its
// top bit set, rounded to nearest (half up) from the exact value.
const FIRST_POWER = -348;
const LAST_POWER = 340;
const POWER_STEP = 8;

function bitLength(n) {
  return n === 0n ? 0 : n.toString(2).length;
}

function normalizedPower(k) {
  let num = 1n;
  let den = 1n;
  if (k >= 0) num = 10n ** BigInt(k);
  else den = 10n ** BigInt(-k);
  // value / 2^e in [2^63, 2^64)
  let e = bitLength(num) - bitLength(den) - 64;
  const scaledFloorAndRest = (ee) => {
    // value / 2^ee = n / d
    const n = ee >= 0 ? num : num << BigInt(-ee);
    const d = ee >= 0 ? den << BigInt(ee) : den;
    return [n / d, n % d, d];
  };
  for (;;) {
    const [q] = scaledFloorAndRest(e);
    if (q >= 1n << 64n) e += 1;
    else if (q < 1n << 63n) e -= 1;
    else break;
  }
  const [q, r, d] = scaledFloorAndRest(e);
  let f = q;
  if (2n * r >= d) f += 1n;
  if (f === 1n << 64n) {
    f >>= 1n;
    e += 1;
  }
  return { f, e, k };
}

let cachedPowers = null;
function powers() {
  if (cachedPowers === null) {
    cachedPowers = [];
    for (let k = FIRST_POWER; k <= LAST_POWER; k += POWER_STEP) cachedPowers.push(normalizedPower(k));
  }
  return cachedPowers;
}

// The scaled upper boundary keeps at most 60 fraction bits, so the remaining
// fraction times ten still fits 64 bits.
const MIN_TARGET_EXPONENT = -60;

function cachedPowerFor(boundaryExponent) {
  const table = powers();
  for (const p of table) {
    if (boundaryExponent + p.e + 64 >= MIN_TARGET_EXPONENT) return p;
  }
  return table[table.length - 1];
}

function countlZero(f) {
  return 64 - bitLength(f);
}

function normalize(x) {
  const shift = countlZero(x.f);
  return { f: u64(x.f << BigInt(shift)), e: x.e - shift };
}

// The high 64 bits of the 128-bit product, rounded.
function multiply(a, b) {
  return { f: (a.f * b.f + (1n << 63n)) >> 64n, e: a.e + b.e + 64 };
}

const POW10 = [1n, 10n, 100n, 1000n, 10000n, 100000n, 1000000n, 10000000n, 100000000n, 1000000000n];

// The second loop weeds its last digit only up to this many fraction digits.
const MAX_WEEDED_FRACTION_DIGITS = 8;

function countDecimalDigits(n) {
  let count = 1;
  while (count < 10 && n >= POW10[count]) ++count;
  return count;
}

// Moves the last digit toward the exact value while the shorter distance
// stays inside the safe interval.
function weed(digits, delta, rest, tenKappa, wpW) {
  while (
    rest < wpW &&
    u64(delta - rest) >= tenKappa &&
    (u64(rest + tenKappa) < wpW || u64(wpW - rest) > u64(u64(rest + tenKappa) - wpW))
  ) {
    digits[digits.length - 1] -= 1;
    rest = u64(rest + tenKappa);
  }
}

function digitGen(w, mp, delta, out) {
  const shift = BigInt(-mp.e);
  const one = 1n << shift;
  const wpW = u64(mp.f - w.f);
  let p1 = (mp.f >> shift) & 0xffffffffn;
  let p2 = mp.f & (one - 1n);
  let kappa = countDecimalDigits(p1);
  const digits = out.digits;
  const push = (d) => {
    if (d !== 0 || digits.length !== 0) digits.push(d);
  };

  while (kappa > 0) {
    const div = POW10[kappa - 1];
    push(Number(p1 / div));
    p1 %= div;
    --kappa;
    const rest = u64((p1 << shift) + p2);
    if (rest <= delta) {
      out.exponent += kappa;
      weed(digits, delta, rest, u64(POW10[kappa] << shift), wpW);
      return;
    }
  }

  for (;;) {
    p2 = u64(p2 * 10n);
    delta = u64(delta * 10n);
    push(Number(p2 >> shift));
    p2 &= one - 1n;
    --kappa;
    if (p2 < delta) {
      out.exponent += kappa;
      const index = -kappa;
      if (index <= MAX_WEEDED_FRACTION_DIGITS) weed(digits, delta, p2, one, u64(wpW * POW10[index]));
      return;
    }
  }
}

const HIDDEN = 1n << 52n;

// Grisu2 digits of |value| (finite, non-zero): value = digits × 10^exponent.
export function grisu2Digits(value) {
  const view = new DataView(new ArrayBuffer(8));
  view.setFloat64(0, Math.abs(value));
  const bits = view.getBigUint64(0);
  const biased = Number((bits >> 52n) & 0x7ffn);
  const fraction = bits & (HIDDEN - 1n);
  const v = biased !== 0 ? { f: fraction | HIDDEN, e: biased - 1075 } : { f: fraction, e: 1 - 1075 };

  // Boundaries halfway to the neighbours; the lower one is closer when v is
  // a power of two.
  const plus = normalize({ f: u64((v.f << 1n) + 1n), e: v.e - 1 });
  const minus = v.f === HIDDEN ? { f: u64((v.f << 2n) - 1n), e: v.e - 2 } : { f: u64((v.f << 1n) - 1n), e: v.e - 1 };
  minus.f = u64(minus.f << BigInt(minus.e - plus.e));
  minus.e = plus.e;

  const c = cachedPowerFor(plus.e);
  const w = multiply(normalize(v), c);
  const wp = multiply(plus, c);
  const wm = multiply(minus, c);
  // The products may be off by one unit each: keep only what is surely
  // inside the rounding interval.
  wm.f = u64(wm.f + 1n);
  wp.f = u64(wp.f - 1n);

  const out = { digits: [], exponent: -c.k };
  digitGen(w, wp, u64(wp.f - wm.f), out);
  return { digits: out.digits.join(''), exponent: out.exponent };
}

// digits × 10^exponent without sign: plain notation with ".0" for integral
// values, exponent form below 1e-6 and from 1e21 up.
export function decimalLayout(digits, exponent) {
  const n = digits.length;
  const kk = n + exponent; // position of the decimal point
  if (exponent >= 0 && kk <= 21) return digits + '0'.repeat(exponent) + '.0';
  if (kk > 0 && kk <= 21) return `${digits.slice(0, kk)}.${digits.slice(kk)}`;
  if (kk > -6 && kk <= 0) return `0.${'0'.repeat(-kk)}${digits}`;
  return `${digits[0]}${n > 1 ? `.${digits.slice(1)}` : ''}e${kk - 1}`;
}

// A 64-bit float as a YAML scalar: .nan, .inf, -.inf, or the Grisu2 digits
// laid out as above, zero as 0.0 or -0.0.
export function formatDoubleYaml(value) {
  if (Number.isNaN(value)) return '.nan';
  if (value === Infinity) return '.inf';
  if (value === -Infinity) return '-.inf';
  const sign = value < 0 || Object.is(value, -0) ? '-' : '';
  if (value === 0) return `${sign}0.0`;
  const d = grisu2Digits(value);
  return sign + decimalLayout(d.digits, d.exponent);
}

// A 32-bit float is written with the digits of its exact 64-bit widening.
export function formatFloatYaml(value) {
  return formatDoubleYaml(Math.fround(value));
}
