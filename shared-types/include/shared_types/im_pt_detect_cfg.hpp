#pragma once
// The object-detection settings: a small plain value copied wherever it goes
// (UI state, tracker, frame-processing messages, CSV headers).

#include <cstdint>
#include <string>
#include <string_view>

namespace shared_types {

class JsonWriter;

// Which difference between frame and background counts as an object.
enum class ContrastPolarity : std::uint8_t { DetectLight, DetectDark, DetectAbsDiff };

std::string_view variant_name(ContrastPolarity v);

struct CircleParams {
  std::int16_t center_x = 0;
  std::int16_t center_y = 0;
  std::uint16_t radius = 0;

  bool operator==(const CircleParams&) const = default;
};

// The image region in which points may be found: everything, or a circle
// (which may reach outside the image).
class Shape {
 public:
  enum class Kind : std::uint8_t { Everything, Circle };

  Shape() = default;
  static Shape everything() { return Shape{}; }
  static Shape circle(CircleParams params) { return Shape{params}; }

  Kind kind() const { return kind_; }
  bool is_everything() const { return kind_ == Kind::Everything; }
  // The circle's parameters, or nullptr for Everything.
  const CircleParams* circle() const { return kind_ == Kind::Circle ? &circle_ : nullptr; }

  bool operator==(const Shape& other) const {
    return kind_ == other.kind_ && (kind_ == Kind::Everything || circle_ == other.circle_);
  }

 private:
  explicit Shape(CircleParams params) : kind_(Kind::Circle), circle_(params) {}

  Kind kind_ = Kind::Everything;
  CircleParams circle_{};
};

// Field order is binding: it is the key order of the JSON and YAML forms and
// the comparison order. Floats compare by IEEE rules, so a configuration
// holding a NaN differs from every configuration, itself included.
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

  bool operator==(const ImPtDetectCfg&) const = default;
};

// JSON forms as one compact value each: a Shape is "Everything" or
// {"Circle":{"center_x":..,"center_y":..,"radius":..}}.
void write_json(JsonWriter& w, const CircleParams& v);
void write_json(JsonWriter& w, const Shape& v);
void write_json(JsonWriter& w, const ImPtDetectCfg& v);
std::string to_json(const ImPtDetectCfg& v);

}  // namespace shared_types
