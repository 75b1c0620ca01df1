/*
 * Declares the detection configuration that the tracker reads: contrast polarity, blend and
 * threshold numbers, and a valid region that is either the whole image or one circle. Shape keeps
 * a flag beside its circle parameters, so circle() gives null for everything() and a pointer to
 * the stored parameters after circle(params).
 */
#pragma once
// Temporary stand-in until the shared configuration type lands.
#include <cstdint>
#include <variant>

namespace shared_types {
enum class ContrastPolarity : std::uint8_t { DetectLight, DetectDark, DetectAbsDiff };
struct CircleParams {
  std::int16_t center_x = 0;
  std::int16_t center_y = 0;
  std::uint16_t radius = 0;
};
class Shape {
 public:
  Shape() = default;
  static Shape everything() { return Shape{}; }
  static Shape circle(CircleParams params) { Shape s; s.is_circle_ = true; s.circle_ = params; return s; }
  // The pointer refers into this Shape, so it is valid only while the Shape lives.
  const CircleParams* circle() const { return is_circle_ ? &circle_ : nullptr; }
 private:
  bool is_circle_ = false;
  CircleParams circle_{};
};
struct ImPtDetectCfg {
  bool do_update_background_model = true;
  ContrastPolarity polarity = ContrastPolarity::DetectAbsDiff;
  float alpha = 0.01f;
  float n_sigma = 7.0f;
  std::uint8_t bright_non_gaussian_cutoff = 255;
  std::uint8_t bright_non_gaussian_replacement = 5;
  std::uint16_t bg_update_interval = 100;
  std::uint8_t diff_threshold = 30;
  float threshold_fraction = 0.5f;
  bool use_cmp = true;
  std::uint16_t max_num_points = 1;
  std::uint16_t feature_window_size = 30;
  float clear_fraction = 0.3f;
  std::uint8_t despeckle_threshold = 5;
  Shape valid_region = Shape::everything();
};
}  // namespace shared_types
