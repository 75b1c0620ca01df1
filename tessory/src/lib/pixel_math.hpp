#pragma once
// Per-pixel rules shared by every kernel of the tracker. They are written so
// that GCC vectorises them: no branches that it cannot turn into selects, no
// library calls.

#include <cstdint>

#include "pixlane/pixel_rules.hpp"

namespace tessory::detail {

// Float to byte: the same rules as the primitives, so both paths agree.
using pixlane::rules::round_to_u8;
using pixlane::rules::truncate_to_u8;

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
