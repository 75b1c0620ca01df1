/*
 * Tests StoreType's JSON serialization and its ne and clone helpers. serialize_json appends one
 * object to a caller's string, with the fields in a fixed order. Each case changes a start state
 * and expects the start JSON with one fragment replaced, so a change to any other byte fails. ne
 * reports whether two states differ, with float fields compared by value. clone must give a copy
 * whose later edits leave the original untouched.
 */
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shared_types/store_type.hpp"

namespace shared_types {
namespace {

// A camera at its start values, with the default detection configuration.
StoreType start_state() {
  // Only these fields are set; the rest keep their defaults, which start_json shows as false,
  // null, Fps20 and 0.0.
  StoreType s;
  s.format_str = "movie%Y%m%d_%H%M%S.zmv";
  s.camera_name = "...";
  s.gain_auto = AutoMode::Off;
  s.gain = {"gain", "dB", 0.0, 0.0, 1023.0};
  s.exposure_auto = AutoMode::Continuous;
  s.exposure_time = {"exposure time", "\u03bcsec", 500.0, 1.0, 4095.0};
  s.trigger_mode = TriggerMode::Off;
  s.trigger_selector = TriggerSelector::FrameStart;
  s.image_width = 640;
  s.image_height = 480;
  return s;
}

std::string json_of(const StoreType& s) {
  std::string out = "prefix:";
  StoreType::serialize_json(s, out);
  EXPECT_EQ(out.substr(0, 7), "prefix:");  // appends, keeps what was there
  return out.substr(7);
}

// Whole doubles keep a ".0" suffix, as 500.0 and 1023.0 do, while the detection config's floats
// print as 0.01 and 7.0. Absent optional fields appear as null rather than being left out.
const std::string start_json =
    R"({"is_recording":false,"format_str":"movie%Y%m%d_%H%M%S.zmv","camera_name":"...",)"
    R"("recording_filename":null,"recording_framerate":"Fps20","gain_auto":"Off",)"
    R"("gain":{"name":"gain","unit":"dB","current":0.0,"min":0.0,"max":1023.0},)"
    R"("exposure_auto":"Continuous","exposure_time":{"name":"exposure time","unit":"μsec",)"
    R"("current":500.0,"min":1.0,"max":4095.0},"trigger_mode":"Off",)"
    R"("trigger_selector":"FrameStart","image_width":640,"image_height":480,)"
    R"("is_doing_object_detection":false,"do_quit":false,"measured_fps":0.0,)"
    R"("is_saving_tracking":false,"im_pt_detect_cfg":{"do_update_background_model":true,)"
    R"("polarity":"DetectAbsDiff","alpha":0.01,"n_sigma":7.0,"bright_non_gaussian_cutoff":255,)"
    R"("bright_non_gaussian_replacement":5,"bg_update_interval":100,"diff_threshold":30,)"
    R"("threshold_fraction":0.5,"use_cmp":true,"max_num_points":1,"feature_window_size":30,)"
    R"("clear_fraction":0.3,"despeckle_threshold":5,"valid_region":"Everything"},)"
    R"("trovix_device_state":null,"trovix_device_path":null})";

TEST(StoreTypeJson, StartStateByteForByte) {
  EXPECT_EQ(json_of(start_state()), start_json);
  // "μ" is the two bytes CE BC.
  EXPECT_NE(start_json.find("\"unit\":\"\xCE\xBC" "sec\""), std::string::npos);
}

// Each case changes the start state; the JSON must equal the start JSON with
// `from` replaced by `to`.
struct JsonCase {
  std::string what;
  std::function<void(StoreType&)> change;
  std::string from, to;
};

TEST(StoreTypeJson, FieldForms) {
  const double inf = std::numeric_limits<double>::infinity();
  // The number cases fix the format: 1e-7 and 1e21 use exponent form, while 0.000001 and 1e20 are
  // written out in full. -0.0 keeps its sign, and NaN and both infinities become null. A float set
  // from 29.97 prints 29.97 rather than the double expansion of that float.
  const std::vector<JsonCase> cases{
      {"escapes", [](StoreType& s) { s.camera_name = "a\"b\\c\nd\x1f" "e"; },
       R"("camera_name":"...")", R"("camera_name":"a\"b\\c\nd\u001fe")"},
      {"other controls", [](StoreType& s) { s.camera_name = "\b\t\f\r\x01\x7f"; },
       R"("camera_name":"...")", "\"camera_name\":\"\\b\\t\\f\\r\\u0001\x7f\""},
      {"solidus kept", [](StoreType& s) { s.format_str = "dir/movie.zmv"; },
       R"("format_str":"movie%Y%m%d_%H%M%S.zmv")", R"("format_str":"dir/movie.zmv")"},
      {"invalid UTF-8", [](StoreType& s) { s.camera_name = "cam\xff\xc3"; },
       R"("camera_name":"...")", "\"camera_name\":\"cam\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"NaN fps", [](StoreType& s) { s.measured_fps = std::numeric_limits<float>::quiet_NaN(); },
       R"("measured_fps":0.0)", R"("measured_fps":null)"},
      {"negative zero fps", [](StoreType& s) { s.measured_fps = -0.0f; },
       R"("measured_fps":0.0)", R"("measured_fps":-0.0)"},
      {"29.97 as 32 bits", [](StoreType& s) { s.measured_fps = static_cast<float>(29.97); },
       R"("measured_fps":0.0)", R"("measured_fps":29.97)"},
      {"1e21", [](StoreType& s) { s.gain.current = 1e21; }, R"("current":0.0)",
       R"("current":1e21)"},
      {"1e20", [](StoreType& s) { s.gain.current = 1e20; }, R"("current":0.0)",
       R"("current":100000000000000000000.0)"},
      {"0.000001", [](StoreType& s) { s.gain.current = 0.000001; }, R"("current":0.0)",
       R"("current":0.000001)"},
      {"1e-7", [](StoreType& s) { s.gain.current = 1e-7; }, R"("current":0.0)",
       R"("current":1e-7)"},
      {"infinities", [inf](StoreType& s) { s.gain.min = -inf, s.gain.max = inf; },
       R"("min":0.0,"max":1023.0)", R"("min":null,"max":null)"},
      {"recording name", [](StoreType& s) { s.recording_filename = "m.zmv"; },
       R"("recording_filename":null)", R"("recording_filename":"m.zmv")"},
      {"device path", [](StoreType& s) { s.trovix_device_path = "/dev/ttyACM0"; },
       R"("trovix_device_path":null)", R"("trovix_device_path":"/dev/ttyACM0")"},
      {"device state present", [](StoreType& s) { s.trovix_device_state = TrovixDeviceState{}; },
       R"("trovix_device_state":null)", R"("trovix_device_state":null)"},
      {"enums", [](StoreType& s) { s.recording_framerate = RecordingFrameRate::Maximum; },
       R"("recording_framerate":"Fps20")", R"("recording_framerate":"Maximum")"},
      {"largest size", [](StoreType& s) { s.image_width = 4294967295u; },
       R"("image_width":640)", R"("image_width":4294967295)"},
  };
  for (const auto& c : cases) {
    StoreType s = start_state();
    c.change(s);
    std::string want = start_json;
    // Only the first occurrence of from is replaced, so each fragment must occur once. For
    // example, "current":0.0 is found only in gain, since the exposure time's current is 500.0.
    auto at = want.find(c.from);
    ASSERT_NE(at, std::string::npos) << c.what;
    want.replace(at, c.from.size(), c.to);
    EXPECT_EQ(json_of(s), want) << c.what;
  }
}

struct NeCase {
  std::string what;
  std::function<void(StoreType&)> a, b;
  bool differ;
};

// ne must be symmetric and must give the same answer for a clone as for the value itself. NaN in
// any float field (fps, gain or detection config) makes two states differ even when built the same
// way, while 0.0 and -0.0 do not. An absent path differs from an empty one.
TEST(StoreType, ChangeTest) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  auto none = [](StoreType&) {};
  // Builds a change that sets the valid region to a circle with a fixed center and the given
  // radius, so cases can differ in radius alone.
  auto circle = [](std::uint16_t r) {
    return [r](StoreType& s) { s.im_pt_detect_cfg.valid_region = Shape::circle({10, -20, r}); };
  };
  const std::vector<NeCase> cases{
      {"equal", none, none, false},
      {"NaN fps against itself", [nan](StoreType& s) { s.measured_fps = nan; },
       [nan](StoreType& s) { s.measured_fps = nan; }, true},
      {"0.0 against -0.0", [](StoreType& s) { s.measured_fps = 0.0f; },
       [](StoreType& s) { s.measured_fps = -0.0f; }, false},
      {"gain current", none, [](StoreType& s) { s.gain.current = 1.0; }, true},
      {"gain current NaN", [](StoreType& s) { s.gain.current = std::nan(""); },
       [](StoreType& s) { s.gain.current = std::nan(""); }, true},
      {"exposure unit", none, [](StoreType& s) { s.exposure_time.unit = "us"; }, true},
      {"absent against empty path", none, [](StoreType& s) { s.trovix_device_path = ""; }, true},
      {"device state presence", none,
       [](StoreType& s) { s.trovix_device_state = TrovixDeviceState{}; }, true},
      {"valid region everything against circle", none, circle(5), true},
      {"circles differing in radius", circle(5), circle(6), true},
      {"same circles", circle(5), circle(5), false},
      {"detection config NaN", [nan](StoreType& s) { s.im_pt_detect_cfg.alpha = nan; },
       [nan](StoreType& s) { s.im_pt_detect_cfg.alpha = nan; }, true},
      {"do_quit", none, [](StoreType& s) { s.do_quit = true; }, true},
      {"trigger selector", none,
       [](StoreType& s) { s.trigger_selector = TriggerSelector::FrameBurstStart; }, true},
      {"image height", none, [](StoreType& s) { s.image_height = 481; }, true},
  };
  for (const auto& c : cases) {
    StoreType a = start_state(), b = start_state();
    c.a(a);
    c.b(b);
    EXPECT_EQ(StoreType::ne(a, b), c.differ) << c.what;
    EXPECT_EQ(StoreType::ne(b, a), c.differ) << c.what;
    EXPECT_EQ(StoreType::ne(a, a.clone()), StoreType::ne(a, a)) << c.what;
  }
}

TEST(StoreType, CloneIsDeep) {
  // Edits to the clone's strings, including one inside the gain struct, must leave the original
  // unchanged, and ne must then see the two as different.
  StoreType a = start_state();
  StoreType b = a.clone();
  b.camera_name += "x";
  b.gain.name = "other";
  EXPECT_EQ(a.camera_name, "...");
  EXPECT_EQ(a.gain.name, "gain");
  EXPECT_TRUE(StoreType::ne(a, b));
}

}  // namespace
}  // namespace shared_types
