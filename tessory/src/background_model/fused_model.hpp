#pragma once
// The background model as the fast path keeps it: every image allocated once
// per tracker and reused, and each operation one pass over the pixels.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "lib/engine.hpp"

namespace tessory::detail {

class FusedModel {
 public:
  FusedModel(std::int32_t width, std::int32_t height);

  // mean := frame, mean of squares := frame².
  void start(const FrameView& frame);
  // Blends the frame into both accumulators.
  void accumulate(const FrameView& frame);
  // mean := value, mean of squares := value².
  void fill(float value);
  // The background update: blends, rounded mean and comparison level.
  void update(const FrameView& frame, const ImPtDetectCfg& cfg);
  // The update of row y alone, its comparison level raised to at least
  // `floor`; returns the row's largest level.
  std::uint8_t update_row_at(const FrameView& frame, const ImPtDetectCfg& cfg, std::int32_t y,
                             std::uint8_t floor);

  std::size_t pixels() const { return mean.size(); }

  std::vector<float> mean;
  std::vector<float> mean_sq;
  std::vector<std::uint8_t> mean8;
  std::vector<std::uint8_t> comparison;

 private:
  // quiet_variance_bits for n_sigma and the floor, kept from the last row.
  std::uint32_t quiet_bits(float n_sigma, std::uint8_t floor);

  std::size_t width_;
  std::int32_t height_;
  std::uint32_t quiet_n_sigma_ = 0;
  std::uint8_t quiet_floor_ = 0;
  std::uint32_t quiet_bits_ = 0;
};

}  // namespace tessory::detail
