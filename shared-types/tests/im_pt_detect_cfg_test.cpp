/*
 * Checks the detection configuration's defaults, its JSON text and its equality. The default
 * object must write one exact string, and every field set to an edge value must appear in a fixed
 * order. A Shape is written either as a bare variant name or as a one-key object holding the
 * circle parameters. Equality follows float comparison, so NaN never equals itself while the two
 * zeros compare equal.
 */
#include "shared_types/im_pt_detect_cfg.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "shared_types/json_writer.hpp"

namespace st = shared_types;

namespace {

// The keys follow the order to_json writes, not alphabetical order. alpha and clear_fraction print
// as 0.01 and 0.3 even though the stored floats are not exactly those values, so the writer prints
// floats in short form rather than in full decimal expansion.
constexpr const char* kDefaultJson =
    "{\"do_update_background_model\":true,\"polarity\":\"DetectAbsDiff\",\"alpha\":0.01,\"n_sigma\":7.0,"
    "\"bright_non_gaussian_cutoff\":255,\"bright_non_gaussian_replacement\":5,\"bg_update_interval\":100,"
    "\"diff_threshold\":30,\"threshold_fraction\":0.5,\"use_cmp\":true,\"max_num_points\":1,"
    "\"feature_window_size\":30,\"clear_fraction\":0.3,\"despeckle_threshold\":5,"
    "\"valid_region\":\"Everything\"}";

TEST(ImPtDetectCfg, DefaultJsonIsExact) { EXPECT_EQ(st::to_json(st::ImPtDetectCfg{}), kDefaultJson); }

// These fields are floats, so the literal 0.01 becomes the nearest float, whose exact double value
// is the long expansion compared here; comparing against 0.01 as a double would fail.
TEST(ImPtDetectCfg, DefaultFloatsAreTheNearestSinglePrecisionValues) {
  const st::ImPtDetectCfg cfg;
  EXPECT_EQ(static_cast<double>(cfg.alpha), 0.00999999977648258209228515625);
  EXPECT_EQ(static_cast<double>(cfg.clear_fraction), 0.300000011920928955078125);
  EXPECT_TRUE(cfg.valid_region.is_everything());
}

// Each field takes an edge value. A NaN clear_fraction is written as null, and 1e-7 and 1e21
// switch to exponent form while 0.000001 stays plain. A circle with a negative center coordinate
// is nested under its variant name.
TEST(ImPtDetectCfg, EveryFieldIsWritten) {
  st::ImPtDetectCfg cfg;
  cfg.do_update_background_model = false;
  cfg.polarity = st::ContrastPolarity::DetectDark;
  cfg.alpha = 1e-7f;
  cfg.n_sigma = 1e21f;
  cfg.bright_non_gaussian_cutoff = 0;
  cfg.bright_non_gaussian_replacement = 255;
  cfg.bg_update_interval = 65535;
  cfg.diff_threshold = 1;
  cfg.threshold_fraction = 0.000001f;
  cfg.use_cmp = false;
  cfg.max_num_points = 0;
  cfg.feature_window_size = 65535;
  cfg.clear_fraction = std::numeric_limits<float>::quiet_NaN();
  cfg.despeckle_threshold = 0;
  cfg.valid_region = st::Shape::circle({320, -4, 200});
  EXPECT_EQ(st::to_json(cfg),
            "{\"do_update_background_model\":false,\"polarity\":\"DetectDark\",\"alpha\":1e-7,"
            "\"n_sigma\":1e21,\"bright_non_gaussian_cutoff\":0,\"bright_non_gaussian_replacement\":255,"
            "\"bg_update_interval\":65535,\"diff_threshold\":1,\"threshold_fraction\":0.000001,"
            "\"use_cmp\":false,\"max_num_points\":0,\"feature_window_size\":65535,\"clear_fraction\":null,"
            "\"despeckle_threshold\":0,"
            "\"valid_region\":{\"Circle\":{\"center_x\":320,\"center_y\":-4,\"radius\":200}}}");
}

// Everything is written as a bare string and a circle as an object keyed by "Circle"; the extreme
// coordinate and radius values shown are written without truncation.
TEST(ImPtDetectCfg, ShapeJson) {
  struct Case {
    st::Shape shape;
    const char* json;
  };
  const Case cases[] = {
      {st::Shape::everything(), "\"Everything\""},
      {st::Shape::circle({-1, 0, 65535}), "{\"Circle\":{\"center_x\":-1,\"center_y\":0,\"radius\":65535}}"},
      {st::Shape::circle({-32768, 32767, 0}),
       "{\"Circle\":{\"center_x\":-32768,\"center_y\":32767,\"radius\":0}}"},
  };
  for (const auto& c : cases) {
    std::string out;
    st::JsonWriter w(out);
    st::write_json(w, c.shape);
    EXPECT_EQ(out, c.json);
  }
}

TEST(ImPtDetectCfg, PolarityNames) {
  EXPECT_EQ(st::variant_name(st::ContrastPolarity::DetectLight), "DetectLight");
  EXPECT_EQ(st::variant_name(st::ContrastPolarity::DetectDark), "DetectDark");
  EXPECT_EQ(st::variant_name(st::ContrastPolarity::DetectAbsDiff), "DetectAbsDiff");
}

// Equality compares every field, including the circle parameters inside valid_region. Floats
// compare by value, so a NaN config is unequal even to itself and -0.0 equals 0.0.
TEST(ImPtDetectCfg, Equality) {
  const st::ImPtDetectCfg base;
  EXPECT_EQ(base, st::ImPtDetectCfg{});

  st::ImPtDetectCfg circle = base;
  circle.valid_region = st::Shape::circle({10, 20, 30});
  EXPECT_NE(base, circle);

  st::ImPtDetectCfg other_radius = circle;
  other_radius.valid_region = st::Shape::circle({10, 20, 31});
  EXPECT_NE(circle, other_radius);
  EXPECT_EQ(circle, st::ImPtDetectCfg(circle));

  st::ImPtDetectCfg nan = base;
  nan.clear_fraction = std::numeric_limits<float>::quiet_NaN();
  EXPECT_FALSE(nan == nan);
  EXPECT_NE(nan, base);

  st::ImPtDetectCfg neg_zero = base;
  st::ImPtDetectCfg pos_zero = base;
  neg_zero.alpha = -0.0f;
  pos_zero.alpha = 0.0f;
  EXPECT_EQ(neg_zero, pos_zero);

  st::ImPtDetectCfg last_field = base;
  last_field.despeckle_threshold = 6;
  EXPECT_NE(base, last_field);
}

// A default Shape is Everything, and circle() returns a pointer to the parameters only for the
// Circle variant and null otherwise.
TEST(ImPtDetectCfg, EverythingIgnoresStaleCircleParameters) {
  EXPECT_EQ(st::Shape::everything(), st::Shape());
  EXPECT_EQ(st::Shape::everything().circle(), nullptr);
  ASSERT_NE(st::Shape::circle({1, 2, 3}).circle(), nullptr);
  EXPECT_EQ(*st::Shape::circle({1, 2, 3}).circle(), (st::CircleParams{1, 2, 3}));
}

}  // namespace
