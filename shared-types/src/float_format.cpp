#include "shared_types/float_format.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "cached_powers.hpp"

namespace shared_types {

namespace {

// Everything that differs between the 32-bit and the 64-bit runs.
template <class T>
struct Width;

template <>
struct Width<float> {
  using U = std::uint32_t;
  static constexpr int kSignificandBits = 23;  // stored, without the hidden bit
  static constexpr int kExponentBias = 127 + kSignificandBits;
  static constexpr int kExponentMask = 0xff;
  // The scaled upper boundary keeps at most 28 fraction bits, so the remaining
  // fraction times ten still fits the 32-bit significand.
  static constexpr int kMinTargetExponent = -28;
  static constexpr const auto& kPowers = detail::kCachedPowers32;
  static constexpr int kFirstPower = detail::kCachedPowers32First;
  static constexpr int kPowerStep = detail::kCachedPowers32Step;

  static U multiply_high(U a, U b) {
    const std::uint64_t p = static_cast<std::uint64_t>(a) * b;
    return static_cast<U>((p + (std::uint64_t{1} << 31)) >> 32);
  }
};

template <>
struct Width<double> {
  using U = std::uint64_t;
  static constexpr int kSignificandBits = 52;
  static constexpr int kExponentBias = 1023 + kSignificandBits;
  static constexpr int kExponentMask = 0x7ff;
  static constexpr int kMinTargetExponent = -60;
  static constexpr const auto& kPowers = detail::kCachedPowers64;
  static constexpr int kFirstPower = detail::kCachedPowers64First;
  static constexpr int kPowerStep = detail::kCachedPowers64Step;

  static U multiply_high(U a, U b) {
    const unsigned __int128 p = static_cast<unsigned __int128>(a) * b;
    return static_cast<U>((p + (static_cast<unsigned __int128>(1) << 63)) >> 64);
  }
};

// A significand with a binary exponent: f × 2^e.
template <class U>
struct DiyFp {
  U f;
  int e;
};

template <class U>
constexpr int kBits = static_cast<int>(sizeof(U) * 8);

template <class U>
DiyFp<U> normalize(DiyFp<U> x) {
  const int shift = std::countl_zero(x.f);
  return {static_cast<U>(x.f << shift), x.e - shift};
}

template <class T>
DiyFp<typename Width<T>::U> multiply(DiyFp<typename Width<T>::U> a, DiyFp<typename Width<T>::U> b) {
  using U = typename Width<T>::U;
  return {Width<T>::multiply_high(a.f, b.f), a.e + b.e + kBits<U>};
}

// Picks the smallest cached power that brings the scaled upper boundary to a
// binary exponent of at least the target; the table's step keeps it below the
// point where the integral part would overflow 32 bits.
template <class T>
const detail::CachedPower<typename Width<T>::U>& cached_power_for(int boundary_exponent) {
  using W = Width<T>;
  using U = typename W::U;
  for (const auto& p : W::kPowers) {
    if (boundary_exponent + p.e + kBits<U> >= W::kMinTargetExponent) return p;
  }
  return W::kPowers.back();  // unreachable for finite inputs
}

// Moves the last digit toward the exact value while the shorter distance
// stays inside the safe interval.
void weed(DecimalDigits& out, std::uint64_t delta, std::uint64_t rest, std::uint64_t ten_kappa,
          std::uint64_t wp_w) {
  while (rest < wp_w && delta - rest >= ten_kappa &&
         (rest + ten_kappa < wp_w || wp_w - rest > rest + ten_kappa - wp_w)) {
    --out.digits[static_cast<std::size_t>(out.length - 1)];
    rest += ten_kappa;
  }
}

constexpr std::array<std::uint32_t, 10> kPow10{1,      10,      100,      1000,      10000,
                                               100000, 1000000, 10000000, 100000000, 1000000000};

// The second loop's weeding needs the distance to the value scaled by ten per
// digit; past this many digits it is left out and the digits stay as made.
constexpr int kMaxWeededFractionDigits = 8;

int count_decimal_digits(std::uint32_t n) {
  int count = 1;
  while (count < 10 && n >= kPow10[static_cast<std::size_t>(count)]) ++count;
  return count;
}

template <class U>
void digit_gen(DiyFp<U> w, DiyFp<U> mp, std::uint64_t delta, DecimalDigits& out, int& k) {
  const int shift = -mp.e;
  const std::uint64_t one = std::uint64_t{1} << shift;
  const std::uint64_t wp_w = static_cast<std::uint64_t>(mp.f - w.f);
  std::uint32_t p1 = static_cast<std::uint32_t>(static_cast<std::uint64_t>(mp.f) >> shift);
  std::uint64_t p2 = static_cast<std::uint64_t>(mp.f) & (one - 1);
  int kappa = count_decimal_digits(p1);
  out.length = 0;

  auto push = [&out](std::uint32_t d) {
    if (d != 0 || out.length != 0) out.digits[static_cast<std::size_t>(out.length++)] = static_cast<char>('0' + d);
  };

  while (kappa > 0) {
    const std::uint32_t div = kPow10[static_cast<std::size_t>(kappa - 1)];
    push(p1 / div);
    p1 %= div;
    --kappa;
    const std::uint64_t rest = (static_cast<std::uint64_t>(p1) << shift) + p2;
    if (rest <= delta) {
      k += kappa;
      weed(out, delta, rest, static_cast<std::uint64_t>(kPow10[static_cast<std::size_t>(kappa)]) << shift,
           wp_w);
      return;
    }
  }

  for (;;) {
    p2 *= 10;
    delta *= 10;
    push(static_cast<std::uint32_t>(p2 >> shift));
    p2 &= one - 1;
    --kappa;
    if (p2 < delta) {
      k += kappa;
      const int index = -kappa;
      if (index <= kMaxWeededFractionDigits) {
        weed(out, delta, p2, one, wp_w * kPow10[static_cast<std::size_t>(index)]);
      }
      return;
    }
  }
}

template <class T>
DecimalDigits grisu2(T value) {
  using W = Width<T>;
  using U = typename W::U;
  constexpr U kHidden = U{1} << W::kSignificandBits;

  const U bits = std::bit_cast<U>(value);
  const int biased = static_cast<int>(bits >> W::kSignificandBits) & W::kExponentMask;
  const U fraction = bits & (kHidden - 1);
  DiyFp<U> v = biased != 0 ? DiyFp<U>{static_cast<U>(fraction | kHidden), biased - W::kExponentBias}
                           : DiyFp<U>{fraction, 1 - W::kExponentBias};

  // Boundaries halfway to the neighbours; the lower one is closer when v is
  // a power of two (the neighbour below has the smaller spacing).
  const DiyFp<U> plus = normalize(DiyFp<U>{static_cast<U>((v.f << 1) + 1), v.e - 1});
  DiyFp<U> minus = v.f == kHidden ? DiyFp<U>{static_cast<U>((v.f << 2) - 1), v.e - 2}
                                  : DiyFp<U>{static_cast<U>((v.f << 1) - 1), v.e - 1};
  minus.f = static_cast<U>(minus.f << (minus.e - plus.e));
  minus.e = plus.e;

  const auto& c = cached_power_for<T>(plus.e);
  const DiyFp<U> cached{c.f, c.e};
  const DiyFp<U> w = multiply<T>(normalize(v), cached);
  DiyFp<U> wp = multiply<T>(plus, cached);
  DiyFp<U> wm = multiply<T>(minus, cached);
  // The products may be off by one unit each: keep only what is surely
  // inside the rounding interval.
  ++wm.f;
  --wp.f;

  DecimalDigits out;
  int k = -c.k;
  digit_gen(w, wp, static_cast<std::uint64_t>(wp.f - wm.f), out, k);
  out.exponent = k;
  return out;
}

template <class T>
void append_json_number(std::string& out, T value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  if (std::signbit(value)) out += '-';
  if (value == 0) {
    out += "0.0";
    return;
  }
  append_decimal_layout(out, grisu2(std::fabs(value)));
}

}  // namespace

DecimalDigits grisu2_digits(float value) { return grisu2(std::fabs(value)); }
DecimalDigits grisu2_digits(double value) { return grisu2(std::fabs(value)); }

void append_decimal_layout(std::string& out, const DecimalDigits& d) {
  const std::string_view digits = d.view();
  const int n = d.length;
  const int kk = n + d.exponent;  // position of the decimal point
  if (d.exponent >= 0 && kk <= 21) {
    out += digits;
    out.append(static_cast<std::size_t>(d.exponent), '0');
    out += ".0";
  } else if (0 < kk && kk <= 21) {
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (-6 < kk && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    out += digits[0];
    if (n > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += std::to_string(kk - 1);
  }
}

void append_json_float(std::string& out, float value) { append_json_number(out, value); }
void append_json_double(std::string& out, double value) { append_json_number(out, value); }

std::string format_float_json(float value) {
  std::string out;
  append_json_float(out, value);
  return out;
}

std::string format_double_json(double value) {
  std::string out;
  append_json_double(out, value);
  return out;
}

void append_yaml_double(std::string& out, double value) {
  if (std::isnan(value)) {
    out += ".nan";
  } else if (std::isinf(value)) {
    out += value < 0 ? "-.inf" : ".inf";
  } else {
    append_json_double(out, value);
  }
}

std::string format_double_yaml(double value) {
  std::string out;
  append_yaml_double(out, value);
  return out;
}

void append_yaml_float(std::string& out, float value) { append_yaml_double(out, static_cast<double>(value)); }

std::string format_float_yaml(float value) { return format_double_yaml(static_cast<double>(value)); }

}  // namespace shared_types
