/*
 * Writes the detection configuration as compact JSON through JsonWriter, one key per field in a
 * fixed order, with the polarity as its variant name and the valid region in tagged form.
 */
#include "shared_types/im_pt_detect_cfg.hpp"

#include <array>

#include "shared_types/json_writer.hpp"

namespace shared_types {

std::string_view variant_name(ContrastPolarity v) {
  // at() throws std::out_of_range for a value outside the three names instead of reading past the
  // table; the order must match the enum's values.
  static constexpr std::array<std::string_view, 3> kNames{"DetectLight", "DetectDark", "DetectAbsDiff"};
  return kNames.at(static_cast<std::size_t>(v));
}

void write_json(JsonWriter& w, const CircleParams& v) {
  w.begin_object();
  w.key("center_x").integer(v.center_x);
  w.key("center_y").integer(v.center_y);
  w.key("radius").unsigned_integer(v.radius);
  w.end_object();
}

// A circle becomes {"Circle":{"center_x":10,"center_y":-4,"radius":30}}, and anything else becomes
// the bare string "Everything".
void write_json(JsonWriter& w, const Shape& v) {
  if (const CircleParams* c = v.circle()) {
    w.begin_object().key("Circle");
    write_json(w, *c);
    w.end_object();
  } else {
    w.string("Everything");
  }
}

// Keys come in the same order as the YAML writer's lines.
void write_json(JsonWriter& w, const ImPtDetectCfg& v) {
  w.begin_object();
  w.key("do_update_background_model").boolean(v.do_update_background_model);
  w.key("polarity").string(variant_name(v.polarity));
  w.key("alpha").f32(v.alpha);
  w.key("n_sigma").f32(v.n_sigma);
  w.key("bright_non_gaussian_cutoff").unsigned_integer(v.bright_non_gaussian_cutoff);
  w.key("bright_non_gaussian_replacement").unsigned_integer(v.bright_non_gaussian_replacement);
  w.key("bg_update_interval").unsigned_integer(v.bg_update_interval);
  w.key("diff_threshold").unsigned_integer(v.diff_threshold);
  w.key("threshold_fraction").f32(v.threshold_fraction);
  w.key("use_cmp").boolean(v.use_cmp);
  w.key("max_num_points").unsigned_integer(v.max_num_points);
  w.key("feature_window_size").unsigned_integer(v.feature_window_size);
  w.key("clear_fraction").f32(v.clear_fraction);
  w.key("despeckle_threshold").unsigned_integer(v.despeckle_threshold);
  w.key("valid_region");
  write_json(w, v.valid_region);
  w.end_object();
}

std::string to_json(const ImPtDetectCfg& v) {
  std::string out;
  JsonWriter w(out);
  write_json(w, v);
  return out;
}

}  // namespace shared_types
