#include "background_model/model_kernels.hpp"

#include <cmath>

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

TESSORY_CLONES
std::uint8_t update_row(const std::uint8_t* __restrict frame, float* __restrict mean,
                        float* __restrict mean_sq, std::uint8_t* __restrict mean8,
                        std::uint8_t* __restrict comparison, std::size_t n, const UpdateParams& p,
                        std::uint8_t floor) {
  std::uint8_t top = 0;
  const float alpha = p.alpha;
  const float keep = keep_weight(alpha);
  const float n_sigma = p.n_sigma;
  const std::uint8_t cutoff = p.bright_cutoff;
  const std::uint8_t replacement = p.bright_replacement;
  for (std::size_t i = 0; i < n; ++i) {
    const float f = static_cast<float>(frame[i]);
    const float m = blend(mean[i], f, alpha, keep);
    const float q = blend(mean_sq[i], f * f, alpha, keep);
    mean[i] = m;
    mean_sq[i] = q;
    const std::uint8_t m8 = round_to_u8(m);
    mean8[i] = m8;
    // The variance can come out slightly negative through rounding; its
    // magnitude keeps the square root defined.
    const float spread = std::sqrt(std::fabs(q - m * m)) * n_sigma;
    const std::uint8_t level = round_to_u8(spread);
    const std::uint8_t c = m8 > cutoff ? replacement : level;
    const std::uint8_t raised = c < floor ? floor : c;
    comparison[i] = raised;
    top = raised > top ? raised : top;
  }
  return top;
}

}  // namespace tessory::detail
