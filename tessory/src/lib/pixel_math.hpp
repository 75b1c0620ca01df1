#pragma once
// Per-pixel rules shared by every kernel of the tracker. They are written so
// that GCC vectorises them: no branches that it cannot turn into selects, no
// library calls.

#include <cstdint>
#include <cstring>

namespace tessory::detail {

// Float to byte, rounding to nearest with ties to even and saturating to
// 0..255; NaN gives 0. For 0 <= c < 2^23, c + 2^23 has no fraction bits, so
// it is c rounded (in the default rounding mode, which the program never
// changes) and that integer sits in the low mantissa bits; larger sums, up to
// infinity, have larger bit patterns, so saturating is one unsigned minimum
// and no float-to-int conversion is needed. The minimum is its own statement
// so that GCC keeps it in 32-bit lanes rather than blending bytes.
inline std::uint8_t round_to_u8(float v) {
  const float c = v > 0.0f ? v : 0.0f;
  const float biased = c + 0x1p23f;
  std::uint32_t bits;
  std::memcpy(&bits, &biased, sizeof bits);
  constexpr std::uint32_t kBiased255 = 0x4B0000FFu;  // the bits of 2^23 + 255
  bits = bits < kBiased255 ? bits : kBiased255;
  return static_cast<std::uint8_t>(bits);
}

// Float to byte, truncating toward zero and saturating to 0..255; NaN gives 0.
inline std::uint8_t truncate_to_u8(float v) {
  float c = v > 0.0f ? v : 0.0f;
  c = c < 255.0f ? c : 255.0f;
  return static_cast<std::uint8_t>(static_cast<std::int32_t>(c));
}

// a - b, negative results becoming 0.
inline std::uint8_t sub_sat(std::uint8_t a, std::uint8_t b) {
  return static_cast<std::uint8_t>((a > b ? a : b) - b);
}

inline std::uint8_t abs_diff(std::uint8_t a, std::uint8_t b) {
  return static_cast<std::uint8_t>((a > b ? a : b) - (a < b ? a : b));
}

// The weight of the old value in a running mean: 1 - alpha, rounded once.
inline float keep_weight(float alpha) { return 1.0f - alpha; }

// acc * (1 - alpha) + src * alpha, each product and the sum rounded to float.
inline float blend(float acc, float src, float alpha, float keep) { return acc * keep + src * alpha; }

}  // namespace tessory::detail
