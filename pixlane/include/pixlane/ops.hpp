#pragma once
// The pixel operations the tracker relies on.
//
// Common rules:
// - Every operand must have the same width and height, else
//   IppStatusError(kSizeError) and nothing is written.
// - Operands are in natural order: sub(a, b, dst) writes a - b.
// - A destination may be the same view as a source of the same element type
//   (in place); partly overlapping views give unspecified pixels.
// - Float arithmetic is IEEE 32-bit, each operation rounded to nearest once
//   (no fused multiply-add), so results are the same on every processor.
// - Results are identical, bit for bit, to the scalar kernels in
//   pixlane/reference.hpp, with one freedom: where two NaN operands meet
//   (add_weighted, sub), the result is NaN but which payload survives is the
//   processor's choice.

#include <cstdint>

#include "pixlane/error.hpp"
#include "pixlane/image.hpp"

namespace pixlane {

// Rounding for float -> 8-bit conversion. The values are the ones stored in
// configuration and logs.
enum class RoundMode : int {
  Zero = 0,           // toward zero
  Near = 1,           // to nearest, ties to even (2.5 -> 2, 3.5 -> 4)
  Financial = 2,      // to nearest, ties away from zero (2.5 -> 3)
  HintAccurate = 16,  // same results as Near
};
// 0, 1, 2 or 16, as in the table above.
int round_mode_value(RoundMode mode);

// Comparison operators of compare_c and threshold_val.
enum class CmpOp : int {
  Less = 0,     // x < value
  Greater = 4,  // x > value
};

// dst := value, every pixel.
Status set(ImageRefMutU8 dst, std::uint8_t value);
Status set(ImageRefMutF32 dst, float value);

// dst := value wherever the mask byte is not 0; other pixels are left alone.
Status set_masked(ImageRefMutU8 dst, ImageRefU8 mask, std::uint8_t value);

// dst := src, every pixel (byte-exact copy, NaN payloads included).
Status copy(ImageRefU8 src, ImageRefMutU8 dst);
Status copy(ImageRefF32 src, ImageRefMutF32 dst);

// dst := (float) src. Exact.
Status convert(ImageRefU8 src, ImageRefMutF32 dst);

// dst := src rounded by `mode`, then saturated to 0..255 (NaN gives 0,
// +infinity 255, -infinity 0). The clamp comes before any cast, so every
// float input is defined: 121.6 -> 122, 2.5 -> 2 (Near), 255.6 -> 255,
// -3.2 -> 0.
Status convert(ImageRefF32 src, ImageRefMutU8 dst, RoundMode mode);

// Running mean, in place on `acc`:
//   acc := acc * (1 - alpha) + src * alpha
// in 32-bit float: (1 - alpha) is rounded to float once, then each product
// and the sum are rounded once. With alpha = 0.05f: acc 128, src 0 gives
// 121.6f (128 * 0.95f).
Status add_weighted(ImageRefU8 src, ImageRefMutF32 acc, float alpha);
Status add_weighted(ImageRefF32 src, ImageRefMutF32 acc, float alpha);

// x := x * x, in place.
Status sqr(ImageRefMutF32 img);
// x := sqrt(x), in place, correctly rounded; negative x gives NaN.
Status sqrt(ImageRefMutF32 img);
// dst := |src| (sign bit cleared; NaN stays NaN).
Status abs(ImageRefF32 src, ImageRefMutF32 dst);
// x := x * c, in place.
Status mul_c(ImageRefMutF32 img, float c);
// dst := a - b.
Status sub(ImageRefF32 a, ImageRefF32 b, ImageRefMutF32 dst);

// dst := max(a - b, 0): 8-bit subtraction whose negatives become 0.
Status sub_sat(ImageRefU8 a, ImageRefU8 b, ImageRefMutU8 dst);
// dst := |a - b|.
Status abs_diff(ImageRefU8 a, ImageRefU8 b, ImageRefMutU8 dst);

// dst := 255 where (src op value) holds, else 0.
Status compare_c(ImageRefU8 src, std::uint8_t value, CmpOp op, ImageRefMutU8 dst);

// In place: pixels with (x op threshold) := value, the others unchanged.
// threshold_val(img, 30, 30, CmpOp::Less) raises every pixel to at least 30;
// threshold_val(img, t, 0, CmpOp::Less) zeroes every pixel below t.
Status threshold_val(ImageRefMutU8 img, std::uint8_t threshold, std::uint8_t value, CmpOp op);

// The largest pixel value and its position (column x, row y). Among equal
// maxima the first in row order wins: the top row first, then left to right.
struct MaxIndex {
  std::uint8_t value = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const MaxIndex&, const MaxIndex&) = default;
};
Result<MaxIndex> max_index(ImageRefU8 src);

}  // namespace pixlane
