#pragma once
// One-pass kernels over one row of the background model.

#include <cstddef>
#include <cstdint>

namespace tessory::detail {

// The blend weight of every running mean; the configuration's alpha is not
// used for it.
inline constexpr float kBlendWeight = 0.05f;

// mean := frame, mean of squares := frame².
void start_row(const std::uint8_t* frame, float* mean, float* mean_sq, std::size_t n);

// mean and mean of squares blended with the frame and its square.
void accumulate_row(const std::uint8_t* frame, float* mean, float* mean_sq, std::size_t n,
                    float alpha);

struct UpdateParams {
  float alpha;
  float n_sigma;
  std::uint8_t bright_cutoff;
  std::uint8_t bright_replacement;
  // The bits of the smallest variance whose level reaches the floor (see
  // quiet_variance_bits).
  std::uint32_t quiet_bits;
};

// The comparison level of a variance: n_sigma × its square root, rounded
// and saturated to 0..255.
std::uint8_t level_of_variance(float variance, float n_sigma);

// The bits of the smallest non-negative variance whose level reaches
// `floor`, or just above those of +inf when none does. The level never
// falls as the variance grows, so every variance whose bits lie below this
// has a level below the floor (and with a floor of 0 none does).
std::uint32_t quiet_variance_bits(float n_sigma, std::uint8_t floor);

// The whole background update of one row: both blends, the rounded mean,
// and the comparison level n_sigma × spread (bright pixels replaced), then
// raised to at least `floor` (0 leaves it as it is). Returns the row's
// largest comparison level.
std::uint8_t update_row(const std::uint8_t* frame, float* mean, float* mean_sq, std::uint8_t* mean8,
                        std::uint8_t* comparison, std::size_t n, const UpdateParams& p, std::uint8_t floor);

}  // namespace tessory::detail
