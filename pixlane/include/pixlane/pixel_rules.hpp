#pragma once
// The float-to-byte rules of one pixel, shared by the primitives' kernels and
// by the tracker's fused kernels, which must give the same bytes. Written so
// that GCC vectorises them: no branches it cannot turn into selects, no
// library calls.

#include <cstdint>
#include <cstring>

namespace pixlane::rules {

// Float to byte, rounding to nearest with ties to even and saturating to
// 0..255; NaN gives 0. For 0 <= c < 2^23, c + 2^23 has no fraction bits, so
// it is c rounded (in the default rounding mode, which the program never
// changes) and that integer sits in the low mantissa bits; larger sums, up to
// infinity, have larger bit patterns, so saturating is one unsigned minimum
// and no float-to-int conversion is needed. The minimum is its own statement
// so that GCC keeps it in 32-bit lanes rather than blending bytes.
inline __attribute__((always_inline)) std::uint8_t round_to_u8(float v) {
  const float c = v > 0.0f ? v : 0.0f;
  const float biased = c + 0x1p23f;
  std::uint32_t bits;
  std::memcpy(&bits, &biased, sizeof bits);
  constexpr std::uint32_t kBiased255 = 0x4B0000FFu;  // the bits of 2^23 + 255
  bits = bits < kBiased255 ? bits : kBiased255;
  return static_cast<std::uint8_t>(bits);
}

// Float to byte, truncating toward zero and saturating to 0..255; NaN gives 0.
inline __attribute__((always_inline)) std::uint8_t truncate_to_u8(float v) {
  float c = v > 0.0f ? v : 0.0f;
  c = c < 255.0f ? c : 255.0f;
  return static_cast<std::uint8_t>(static_cast<std::int32_t>(c));
}

}  // namespace pixlane::rules
