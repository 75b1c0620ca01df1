#include "background_model/model_kernels.hpp"

#include <cmath>
#include <cstring>

#include "lib/clones.hpp"
#include "lib/pixel_math.hpp"

namespace tessory::detail {

TESSORY_CLONES
void start_row(const std::uint8_t* __restrict frame, float* __restrict mean,
               float* __restrict mean_sq, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    const float f = static_cast<float>(frame[i]);
    mean[i] = f;
    mean_sq[i] = f * f;
  }
}

TESSORY_CLONES
void accumulate_row(const std::uint8_t* __restrict frame, float* __restrict mean,
                    float* __restrict mean_sq, std::size_t n, float alpha) {
  const float keep = keep_weight(alpha);
  for (std::size_t i = 0; i < n; ++i) {
    const float f = static_cast<float>(frame[i]);
    mean[i] = blend(mean[i], f, alpha, keep);
    mean_sq[i] = blend(mean_sq[i], f * f, alpha, keep);
  }
}

std::uint8_t level_of_variance(float variance, float n_sigma) {
  return round_to_u8(std::sqrt(variance) * n_sigma);
}

std::uint32_t quiet_variance_bits(float n_sigma, std::uint8_t floor) {
  constexpr std::uint32_t kInfinity = 0x7F800000u;
  if (floor == 0) return 0;
  const auto level = [&](std::uint32_t bits) {
    float v;
    std::memcpy(&v, &bits, sizeof v);
    return level_of_variance(v, n_sigma);
  };
  if (level(kInfinity) < floor) return kInfinity + 1;
  // Non-negative floats are ordered as their bits: the first bits whose
  // level reaches the floor.
  std::uint32_t lo = 0, hi = kInfinity;
  while (lo < hi) {
    const std::uint32_t mid = lo + (hi - lo) / 2;
    if (level(mid) >= floor)
      hi = mid;
    else
      lo = mid + 1;
  }
  return lo;
}

// The update is done in two passes over the row, the second over data still
// in the first level of cache. The first blends and keeps the largest bits
// of the variances; the second takes them again from the stored means (the
// same bits), which measured faster than storing them for it. When
// no variance can reach the floor (a quiet row, the common case once the
// level is raised to the detection threshold), the second pass needs no
// variance and no square root, the costliest step of the update.
TESSORY_CLONES
std::uint8_t update_row(const std::uint8_t* __restrict frame, float* __restrict mean,
                        float* __restrict mean_sq, std::uint8_t* __restrict mean8,
                        std::uint8_t* __restrict comparison, std::size_t n,
                        const UpdateParams& p, std::uint8_t floor) {
  const float alpha = p.alpha;
  const float keep = keep_weight(alpha);
  std::uint32_t loudest = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const float f = static_cast<float>(frame[i]);
    const float m = blend(mean[i], f, alpha, keep);
    const float q = blend(mean_sq[i], f * f, alpha, keep);
    mean[i] = m;
    mean_sq[i] = q;
    mean8[i] = round_to_u8(m);
    // The variance can come out slightly negative through rounding; its
    // magnitude keeps the square root defined.
    const float v = std::fabs(q - m * m);
    std::uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    loudest = bits > loudest ? bits : loudest;
  }
  const std::uint8_t cutoff = p.bright_cutoff;
  const std::uint8_t replacement = p.bright_replacement;
  std::uint8_t top = 0;
  if (loudest < p.quiet_bits) {
    // Every level lies below the floor: the floor, or the replacement of a
    // bright pixel if that is higher.
    const std::uint8_t bright = replacement < floor ? floor : replacement;
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint8_t raised = mean8[i] > cutoff ? bright : floor;
      comparison[i] = raised;
      top = raised > top ? raised : top;
    }
    return top;
  }
  const float n_sigma = p.n_sigma;
  for (std::size_t i = 0; i < n; ++i) {
    const float m = mean[i];
    const std::uint8_t level = round_to_u8(std::sqrt(std::fabs(mean_sq[i] - m * m)) * n_sigma);
    const std::uint8_t c = mean8[i] > cutoff ? replacement : level;
    const std::uint8_t raised = c < floor ? floor : c;
    comparison[i] = raised;
    top = raised > top ? raised : top;
  }
  return top;
}

}  // namespace tessory::detail
