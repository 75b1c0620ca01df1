// The scalar kernels that define the numbers; see pixlane/reference.hpp.

#include "pixlane/reference.hpp"

#include <cmath>
#include <cstring>

#include "check.hpp"

namespace pixlane::reference {

namespace {
using detail::same_size;

// Calls f(x, y) for every pixel of a size, top row first.
template <class F>
void each_pixel(Size s, F&& f) {
  // Rows form the outer loop, so pixels are visited row by row from the top. max_index relies on
  // this order when it breaks ties.
  for (std::int32_t y = 0; y < s.height; ++y)
    for (std::int32_t x = 0; x < s.width; ++x) f(x, y);
}

bool holds(std::uint8_t x, CmpOp op, std::uint8_t value) {
  // Less tests x < value, and every other op tests x > value. Equal values never hold; for
  // example, x=100 with value=100 is false either way.
  return op == CmpOp::Less ? x < value : x > value;
}
}  // namespace

std::uint8_t round_to_u8(float x, RoundMode mode) {
  // Clamp first: a float outside 0..255 (or NaN) must never reach the cast.
  if (std::isnan(x) || x <= 0.0f) return 0;
  // Past the clamps, x lies strictly between 0 and 255, so whole is in 0..254 and whole+1 still
  // fits in a byte.
  if (x >= 255.0f) return 255;
  const float whole = std::floor(x);
  const float frac = x - whole;  // exact: the fractional bits of x
  bool up = false;
  switch (mode) {
    // Truncation, since x > 0 here. For example, 2.9 gives 2.
    case RoundMode::Zero: up = false; break;
    // Halves round up. For example, 2.5 gives 3.
    case RoundMode::Financial: up = frac >= 0.5f; break;
    case RoundMode::Near:
    case RoundMode::HintAccurate:
      // Halves go to the even neighbour. For example, 2.5 gives 2, 3.5 gives 4 and 2.6 gives 3.
      up = frac > 0.5f || (frac == 0.5f && std::fmod(whole, 2.0f) != 0.0f);
      break;
  }
  return static_cast<std::uint8_t>(static_cast<int>(whole) + (up ? 1 : 0));
}

Status set(ImageRefMutU8 dst, std::uint8_t value) {
  each_pixel(dst.size(), [&](int x, int y) { dst.at(x, y) = value; });
  return {};
}

Status set(ImageRefMutF32 dst, float value) {
  each_pixel(dst.size(), [&](int x, int y) { dst.at(x, y) = value; });
  return {};
}

Status set_masked(ImageRefMutU8 dst, ImageRefU8 mask, std::uint8_t value) {
  ORLUND_TRY(same_size(dst, mask));
  each_pixel(dst.size(), [&](int x, int y) {
    // Any nonzero mask byte selects the pixel; a zero byte leaves dst unchanged.
    if (mask.at(x, y) != 0) dst.at(x, y) = value;
  });
  return {};
}

Status copy(ImageRefU8 src, ImageRefMutU8 dst) {
  ORLUND_TRY(same_size(src, dst));
  each_pixel(dst.size(), [&](int x, int y) { dst.at(x, y) = src.at(x, y); });
  return {};
}

Status copy(ImageRefF32 src, ImageRefMutF32 dst) {
  ORLUND_TRY(same_size(src, dst));
  // Bytes, not float assignment, so that NaN payloads survive as they are.
  each_pixel(dst.size(), [&](int x, int y) { std::memcpy(&dst.at(x, y), &src.at(x, y), sizeof(float)); });
  return {};
}

Status convert(ImageRefU8 src, ImageRefMutF32 dst) {
  ORLUND_TRY(same_size(src, dst));
  // Every value from 0 to 255 is exact in float, so this conversion never rounds.
  each_pixel(dst.size(), [&](int x, int y) { dst.at(x, y) = static_cast<float>(src.at(x, y)); });
  return {};
}

Status convert(ImageRefF32 src, ImageRefMutU8 dst, RoundMode mode) {
  ORLUND_TRY(same_size(src, dst));
  ORLUND_TRY(detail::check_mode(mode));
  each_pixel(dst.size(), [&](int x, int y) { dst.at(x, y) = round_to_u8(src.at(x, y), mode); });
  return {};
}

namespace {
template <class T>
Status blend(ImageRef<T> src, ImageRefMutF32 acc, float alpha) {
  ORLUND_TRY(same_size(src, acc));
  // The result is acc·(1−alpha) + src·alpha. For example, alpha=0.25, acc=100 and src=200 give 75
  // + 50 = 125.
  const float beta = 1.0f - alpha;
  each_pixel(acc.size(), [&](int x, int y) {
    // Each product is stored in its own float before the sum, and the sum is taken in this order.
    const float keep = acc.at(x, y) * beta;
    const float add = static_cast<float>(src.at(x, y)) * alpha;
    acc.at(x, y) = keep + add;
  });
  return {};
}
}  // namespace

Status add_weighted(ImageRefU8 src, ImageRefMutF32 acc, float alpha) { return blend(src, acc, alpha); }
Status add_weighted(ImageRefF32 src, ImageRefMutF32 acc, float alpha) { return blend(src, acc, alpha); }

Status sqr(ImageRefMutF32 img) {
  each_pixel(img.size(), [&](int x, int y) { img.at(x, y) = img.at(x, y) * img.at(x, y); });
  return {};
}

Status sqrt(ImageRefMutF32 img) {
  // std::sqrt returns NaN for negative inputs.
  each_pixel(img.size(), [&](int x, int y) { img.at(x, y) = std::sqrt(img.at(x, y)); });
  return {};
}

Status abs(ImageRefF32 src, ImageRefMutF32 dst) {
  ORLUND_TRY(same_size(src, dst));
  // fabs clears only the sign, so −0 becomes +0 and NaN stays NaN.
  each_pixel(dst.size(), [&](int x, int y) { dst.at(x, y) = std::fabs(src.at(x, y)); });
  return {};
}

Status mul_c(ImageRefMutF32 img, float c) {
  each_pixel(img.size(), [&](int x, int y) { img.at(x, y) = img.at(x, y) * c; });
  return {};
}

Status sub(ImageRefF32 a, ImageRefF32 b, ImageRefMutF32 dst) {
  ORLUND_TRY(same_size(a, b, dst));
  each_pixel(dst.size(), [&](int x, int y) { dst.at(x, y) = a.at(x, y) - b.at(x, y); });
  return {};
}

Status sub_sat(ImageRefU8 a, ImageRefU8 b, ImageRefMutU8 dst) {
  ORLUND_TRY(same_size(a, b, dst));
  each_pixel(dst.size(), [&](int x, int y) {
    const int d = int{a.at(x, y)} - int{b.at(x, y)};
    // Negative differences clamp to 0. For example, 10 − 30 gives 0, while 30 − 10 gives 20.
    dst.at(x, y) = static_cast<std::uint8_t>(d < 0 ? 0 : d);
  });
  return {};
}

Status abs_diff(ImageRefU8 a, ImageRefU8 b, ImageRefMutU8 dst) {
  ORLUND_TRY(same_size(a, b, dst));
  each_pixel(dst.size(), [&](int x, int y) {
    const int d = int{a.at(x, y)} - int{b.at(x, y)};
    // The result is at most 255, so it always fits. For example, 10 and 30 give 20.
    dst.at(x, y) = static_cast<std::uint8_t>(d < 0 ? -d : d);
  });
  return {};
}

Status compare_c(ImageRefU8 src, std::uint8_t value, CmpOp op, ImageRefMutU8 dst) {
  ORLUND_TRY(same_size(src, dst));
  ORLUND_TRY(detail::check_op(op));
  // A pixel becomes 255 where the test holds and 0 elsewhere.
  each_pixel(dst.size(), [&](int x, int y) { dst.at(x, y) = holds(src.at(x, y), op, value) ? 255 : 0; });
  return {};
}

Status threshold_val(ImageRefMutU8 img, std::uint8_t threshold, std::uint8_t value, CmpOp op) {
  ORLUND_TRY(detail::check_op(op));
  each_pixel(img.size(), [&](int x, int y) {
    // Only the pixels that pass are overwritten; the rest keep their values.
    if (holds(img.at(x, y), op, threshold)) img.at(x, y) = value;
  });
  return {};
}

Result<MaxIndex> max_index(ImageRefU8 src) {
  // The search starts from the pixel at (0,0).
  MaxIndex best{src.at(0, 0), 0, 0};
  each_pixel(src.size(), [&](int x, int y) {
    // For example, if 7 is the largest value and appears at (3,0) and at (1,2), then (3,0) is
    // kept, because row 0 is visited first.
    if (src.at(x, y) > best.value) best = {src.at(x, y), x, y};  // strictly: the first one stays
  });
  return best;
}

Status moments(ImageRefU8 src, MomentState& state) {
  ORLUND_TRY(detail::check_moment_view(src));
  // The sums build up with +=, so they must start at zero.
  detail::MomentSums raw = {};
  each_pixel(src.size(), [&](int x, int y) {
    // The pixel value is widened to 128 bits so that the product x³·v, or x^m·y^n·v, cannot wrap.
    const unsigned __int128 v = src.at(x, y);
    unsigned __int128 xm = 1;
    // xm is x^m at each step. The inner loop stops at m+n = 4, so entries of order above 3 stay
    // zero. For example, x=2, y=3 and v=5 add 2·3·5 = 30 to raw[1][1].
    for (int m = 0; m < 4; ++m, xm *= static_cast<unsigned>(x)) {
      unsigned __int128 yn = 1;
      for (int n = 0; m + n < 4; ++n, yn *= static_cast<unsigned>(y)) raw[m][n] += xm * yn * v;
    }
  });
  detail::MomentAccess::store(state, raw);
  return {};
}

}  // namespace pixlane::reference
