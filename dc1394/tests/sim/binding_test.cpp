// The binding over the stand-in library: the calls each operation makes, in
// order, the values it passes and returns, and the release of what it owns.

#include <poll.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "dc1394/binding.hpp"
#include "dc1394_sim/sim_env.hpp"

namespace {

using dc1394::CameraHandle;
using dc1394::Context;
using dc1394_sim::SimEnv;
using Vars = std::map<std::string, std::string>;
using Lines = std::vector<std::string>;

// Renders a result as comparable text: the show function on success, or "error: " plus the error's
// display text.
template <class T>
std::string text_of(const dc1394::Dc1394Result<T>& r, const std::function<std::string(const T&)>& show) {
  return r ? show(*r) : "error: " + r.error().display();
}

// Void results have no value, so success is the fixed word ok.
std::string text_of(const dc1394::Dc1394Result<void>& r) { return r ? "ok" : "error: " + r.error().display(); }

// Joins first and second with an x, as width by height or left by top.
std::string size_text(const CameraHandle::Size& s) {
  return std::to_string(s.first) + "x" + std::to_string(s.second);
}

// A context with its cameras open, as a module holds them.
struct Bus {
  // Optional because Context::create can fail, in which case the Bus stays empty.
  std::optional<Context> ctx;
  std::vector<CameraHandle> cameras;

  // Every failure is swallowed and leaves fewer or no cameras, so tests assert cameras.size()
  // before using cam().
  Bus() {
    auto c = Context::create();
    if (!c) return;
    ctx.emplace(std::move(*c));
    auto list = ctx->enumerate_cameras();
    if (!list) return;
    for (const auto& id : list->ids()) {
      auto h = CameraHandle::open(*ctx, id.guid);
      if (h) cameras.push_back(std::move(*h));
    }
  }
  // at throws when no camera opened, rather than reading from an empty vector.
  CameraHandle& cam() { return cameras.at(0); }
};

// The expected call lists in this file come from the simulated library's call log, so the rest
// assumes that library is the one loaded.
TEST(Binding, RunsOnTheStandIn) { ASSERT_TRUE(SimEnv::stand_in_loaded()); }

TEST(Binding, OwnedObjectsAreReleasedOnceHandlesBeforeContext) {
  // Two cameras with distinct guids, so each open and free in the log can be matched to its
  // camera.
  SimEnv env(Vars{{"ORLUND_SIM_CAMERAS", "2"}, {"ORLUND_SIM_CAM0_GUID", "11"}, {"ORLUND_SIM_CAM1_GUID", "22"}});
  {
    auto ctx = Context::create();
    ASSERT_TRUE(ctx);
    std::vector<CameraHandle> handles;
    {
      auto list = ctx->enumerate_cameras();
      ASSERT_TRUE(list);
      ASSERT_EQ(list->ids().size(), 2u);
      for (const auto& id : list->ids()) {
        auto h = CameraHandle::open(*ctx, id.guid);
        ASSERT_TRUE(h);
        EXPECT_EQ(h->guid(), id.guid);
        // The handle reports the transmission state it read at open, as the log's one
        // get_transmission per camera shows.
        EXPECT_EQ(h->transmission(), DC1394_OFF);
        handles.push_back(std::move(*h));
      }
    }
    // Letting the context object go first must not free it under the
    // handles: it is freed with the last of them.
    ctx = dc1394::Dc1394Result<Context>(errors::fail(dc1394::Dc1394Error::code(-1)));
    handles.clear();
  }
  // The list is freed as soon as its block ends, before any camera, and dc1394_free comes only
  // after the last camera free even though the context result was overwritten earlier.
  const Lines expected = {
      "dc1394_new = ctx",
      "dc1394_camera_enumerate = 0",
      "dc1394_camera_new guid=11 = cam0",
      "dc1394_video_get_transmission cam0 = 0",
      "dc1394_camera_new guid=22 = cam1",
      "dc1394_video_get_transmission cam1 = 0",
      "dc1394_camera_free_list",
      "dc1394_camera_free cam0",
      "dc1394_camera_free cam1",
      "dc1394_free",
  };
  EXPECT_EQ(env.calls(), expected);
}

TEST(Binding, FailureHalfWayReleasesWhatWasOpened) {
  // The @2 suffix makes only the second get_transmission call fail, so the second open fails after
  // its camera was created.
  SimEnv env(Vars{{"ORLUND_SIM_CAMERAS", "3"},
                  {"ORLUND_SIM_CAM0_GUID", "1"},
                  {"ORLUND_SIM_CAM1_GUID", "2"},
                  {"ORLUND_SIM_CAM2_GUID", "3"},
                  {"ORLUND_SIM_FAIL", "dc1394_video_get_transmission=-9@2"}});
  std::string failure;
  {
    auto ctx = Context::create();
    ASSERT_TRUE(ctx);
    auto list = ctx->enumerate_cameras();
    ASSERT_TRUE(list);
    std::vector<CameraHandle> handles;
    for (const auto& id : list->ids()) {
      auto h = CameraHandle::open(*ctx, id.guid);
      // Per the log, the failed open frees cam1 itself before returning the error.
      if (!h) {
        failure = h.error().display();
        break;
      }
      handles.push_back(std::move(*h));
    }
  }
  EXPECT_EQ(failure, "DC1394Error -9");
  // After the error, locals go in reverse declaration order: the handles free cam0, then the list,
  // then the context.
  const Lines expected = {
      "dc1394_new = ctx",
      "dc1394_camera_enumerate = 0",
      "dc1394_camera_new guid=1 = cam0",
      "dc1394_video_get_transmission cam0 = 0",
      "dc1394_camera_new guid=2 = cam1",
      "dc1394_video_get_transmission cam1 = -9",
      "dc1394_camera_free cam1",
      "dc1394_camera_free cam0",
      "dc1394_camera_free_list",
      "dc1394_free",
  };
  EXPECT_EQ(env.calls(), expected);
}

// Each case cuts the chain at one step: a null return becomes that step's named kind, and a
// failing return code becomes DC1394Error with that code.
TEST(Binding, MissingObjectsBecomeTheirErrors) {
  struct Case {
    const char* label;
    Vars vars;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"no context", {{"ORLUND_SIM_NULL", "dc1394_new"}}, "Dc1394NewFailed"},
      {"no list", {{"ORLUND_SIM_NULL", "dc1394_camera_enumerate"}}, "EnumerateCamerasFailed"},
      {"enumeration fails", {{"ORLUND_SIM_FAIL", "dc1394_camera_enumerate=-7"}}, "DC1394Error -7"},
      {"no camera", {{"ORLUND_SIM_NULL", "dc1394_camera_new"}}, "CameraNewFailed"},
      {"unknown guid", {{"ORLUND_SIM_CAMERAS", "0"}}, "CameraNewFailed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    SimEnv env(c.vars);
    auto ctx = Context::create();
    if (!ctx) {
      EXPECT_EQ(ctx.error().display(), c.error);
      continue;
    }
    auto list = ctx->enumerate_cameras();
    if (!list) {
      EXPECT_EQ(list.error().display(), c.error);
      continue;
    }
    // The guid is fixed rather than taken from the list, so with zero cameras configured nothing
    // matches and open returns CameraNewFailed.
    auto h = CameraHandle::open(*ctx, 0x0814436100000001ull);
    ASSERT_FALSE(h);
    EXPECT_EQ(h.error().display(), c.error);
  }
}

// One mode-dependent operation: its rendered result and the exact calls it makes once the Bus's
// setup calls are cleared.
struct OrderCase {
  const char* label;
  Vars vars;
  std::function<std::string(CameraHandle&)> op;
  std::string result;
  Lines calls;
};

// Every mode-dependent operation starts by reading the mode and asking whether it is scalable: the
// default mode 88 answers 1 and takes the format7 branch, while mode 69 answers 0 and takes the
// fixed-mode branch.
const std::string f7 = "dc1394_video_get_mode cam0 = 0\ndc1394_is_video_mode_scalable mode=88 = 1";
const std::string fixed = "dc1394_video_get_mode cam0 = 0\ndc1394_is_video_mode_scalable mode=69 = 0";

// Splits each part on newlines into separate lines, so f7 and fixed expand to their two calls; a
// part without a newline adds one line.
Lines lines(std::initializer_list<std::string> parts) {
  Lines out;
  for (const auto& p : parts) {
    std::size_t start = 0;
    for (std::size_t nl; (nl = p.find('\n', start)) != std::string::npos; start = nl + 1)
      out.push_back(p.substr(start, nl - start));
    out.push_back(p.substr(start));
  }
  return out;
}

// Selects the non-scalable mode 69 that the fixed string expects.
const Vars fixed_mode = {{"ORLUND_SIM_MODE", "69"}};

// The mode check comes first in each operation, except that a region beyond the signed 32-bit
// range is refused before any call; 2147483648 is one more than the largest such value.
TEST(Binding, ModeDependentOperationsCallInOrder) {
  const std::vector<OrderCase> cases = {
      {"image size, Format_7", {{"ORLUND_SIM_WIDTH", "320"}}, [](CameraHandle& h) {
         // Only the width is overridden, so the Format_7 size reads 320 by the default height of
         // 480.
         return text_of<CameraHandle::Size>(h.image_size(), size_text);
       },
       "320x480", lines({f7, "dc1394_format7_get_image_size cam0 mode=88 = 0"})},
      {"image size, fixed", fixed_mode, [](CameraHandle& h) {
         return text_of<CameraHandle::Size>(h.image_size(), size_text);
       },
       "640x480", lines({fixed, "dc1394_get_image_size_from_video_mode cam0 mode=69 = 0"})},
      {"max size, Format_7", {{"ORLUND_SIM_HEIGHT", "200"}}, [](CameraHandle& h) {
         // In Format_7 mode max_image_size uses its own format7 call, but in fixed mode it uses
         // the same video-mode size lookup as image_size.
         return text_of<CameraHandle::Size>(h.max_image_size(), size_text);
       },
       "640x200", lines({f7, "dc1394_format7_get_max_image_size cam0 mode=88 = 0"})},
      {"max size, fixed", fixed_mode, [](CameraHandle& h) {
         return text_of<CameraHandle::Size>(h.max_image_size(), size_text);
       },
       "640x480", lines({fixed, "dc1394_get_image_size_from_video_mode cam0 mode=69 = 0"})},
      {"position, Format_7", {}, [](CameraHandle& h) {
         return text_of<CameraHandle::Size>(h.image_position(), size_text);
       },
       "0x0", lines({f7, "dc1394_format7_get_image_position cam0 mode=88 = 0"})},
      {"position, fixed", fixed_mode, [](CameraHandle& h) {
         // In fixed mode the position is 0x0, with no call beyond the mode check.
         return text_of<CameraHandle::Size>(h.image_position(), size_text);
       },
       "0x0", lines({fixed})},
      {"region, Format_7", {{"ORLUND_SIM_PACKET_SIZE", "1234"}}, [](CameraHandle& h) {
         // The region call checks the mode twice, reads the current coding and packet size, and
         // passes both into set_roi; the configured 1234 shows up as packet_size=1234.
         return text_of(h.set_format7_roi(10, 20, 100, 50));
       },
       "ok",
       lines({f7, f7, "dc1394_format7_get_color_coding cam0 mode=88 = 0",
              "dc1394_format7_get_packet_size cam0 mode=88 = 0",
              "dc1394_format7_set_roi cam0 mode=88 coding=352 packet_size=1234 left=10 top=20 width=100 height=50 = "
              "0"})},
      {"region, fixed", fixed_mode, [](CameraHandle& h) { return text_of(h.set_format7_roi(0, 0, 64, 64)); },
       "error: RequiresFormat7Mode", lines({fixed})},
      {"region beyond int32", {}, [](CameraHandle& h) { return text_of(h.set_format7_roi(0, 0, 2147483648u, 64)); },
       "error: region (0, 0, 2147483648, 64) does not fit a signed 32-bit value", {}},
      {"coding, Format_7", {{"ORLUND_SIM_CODING", "RAW8"}}, [](CameraHandle& h) {
         return text_of<dc1394color_coding_t>(h.color_coding(), [](auto c) { return std::to_string(c); });
       },
       "361", lines({f7, "dc1394_format7_get_color_coding cam0 mode=88 = 0"})},
      {"coding, fixed", {{"ORLUND_SIM_MODE", "70"}}, [](CameraHandle& h) {
         // Mode 70 is also fixed, and its coding comes from the video-mode lookup rather than a
         // format7 call.
         return text_of<dc1394color_coding_t>(h.color_coding(), [](auto c) { return std::to_string(c); });
       },
       "357",
       lines({"dc1394_video_get_mode cam0 = 0", "dc1394_is_video_mode_scalable mode=70 = 0",
              "dc1394_get_color_coding_from_video_mode cam0 mode=70 = 0"})},
      {"set coding, Format_7", {{"ORLUND_SIM_CODINGS", "352,361"}}, [](CameraHandle& h) {
         // The coding reaches format7_set_color_coding as given, with no read of the current
         // coding first.
         return text_of(h.set_color_coding(DC1394_COLOR_CODING_RAW8));
       },
       "ok", lines({f7, "dc1394_format7_set_color_coding cam0 mode=88 coding=361 = 0"})},
      {"set coding, fixed", fixed_mode, [](CameraHandle& h) {
         // Setting a coding needs Format_7 mode; in fixed mode it fails after the mode check
         // alone.
         return text_of(h.set_color_coding(DC1394_COLOR_CODING_RAW8));
       },
       "error: RequiresFormat7Mode", lines({fixed})},
      {"filter, Format_7", {{"ORLUND_SIM_FILTER", "BGGR"}}, [](CameraHandle& h) {
         return text_of<dc1394color_filter_t>(h.color_filter(), [](auto c) { return std::to_string(c); });
       },
       "515", lines({f7, "dc1394_format7_get_color_filter cam0 mode=88 = 0"})},
      {"filter, fixed", fixed_mode, [](CameraHandle& h) {
         // The color filter is readable only in Format_7 mode.
         return text_of<dc1394color_filter_t>(h.color_filter(), [](auto c) { return std::to_string(c); });
       },
       "error: RequiresFormat7Mode", lines({fixed})},
      {"codings, Format_7", {{"ORLUND_SIM_CODINGS", "361,352,357"}}, [](CameraHandle& h) {
         // The list comes back in the configured order, not sorted.
         return text_of<std::vector<dc1394color_coding_t>>(h.color_codings(), [](const auto& v) {
           std::string s;
           for (auto c : v) s += std::to_string(c) + " ";
           return s;
         });
       },
       "361 352 357 ", lines({f7, "dc1394_format7_get_color_codings cam0 mode=88 = 0"})},
      {"codings, fixed", fixed_mode, [](CameraHandle& h) {
         // In fixed mode the only coding is the mode's own, and the mode is checked twice before
         // it is looked up.
         return text_of<std::vector<dc1394color_coding_t>>(h.color_codings(), [](const auto& v) {
           std::string s;
           for (auto c : v) s += std::to_string(c) + " ";
           return s;
         });
       },
       "352 ", lines({fixed, fixed, "dc1394_get_color_coding_from_video_mode cam0 mode=69 = 0"})},
      {"mode read fails", {{"ORLUND_SIM_FAIL", "dc1394_video_get_mode=-1"}}, [](CameraHandle& h) {
         // A failed mode read ends the operation after one call and surfaces its code.
         return text_of<CameraHandle::Size>(h.image_size(), size_text);
       },
       "error: DC1394Error -1", lines({"dc1394_video_get_mode cam0 = -1"})},
      {"packet size fails", {{"ORLUND_SIM_FAIL", "dc1394_format7_get_packet_size=-13"}}, [](CameraHandle& h) {
         // A failing packet-size read stops before set_roi is called.
         return text_of(h.set_format7_roi(0, 0, 8, 8));
       },
       "error: DC1394Error -13",
       lines({f7, f7, "dc1394_format7_get_color_coding cam0 mode=88 = 0",
              "dc1394_format7_get_packet_size cam0 mode=88 = -13"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A fresh environment per case; clearing after the Bus is built leaves only the operation's
    // own calls.
    SimEnv env(c.vars);
    Bus bus;
    // Every case expects the single default camera, which cam() indexes.
    ASSERT_EQ(bus.cameras.size(), 1u);
    env.clear_calls();
    EXPECT_EQ(c.op(bus.cam()), c.result);
    EXPECT_EQ(env.calls(), c.calls);
  }
}

// Values are cut toward zero before sending: 12.9 sends 12 and 4294967295.75 sends 4294967295;
// 4294967296, -1, NaN and both infinities are refused with no call, while -0.5 is accepted and
// sent as 0.
TEST(Binding, FeatureValuesAreConvertedOnlyWhenTheyFit) {
  struct Case {
    double value;
    std::string result;
    Lines calls;
  };
  const std::vector<Case> cases = {
      {12.9, "ok", {"dc1394_feature_set_value cam0 feature=423 value=12 = 0"}},
      {-0.5, "ok", {"dc1394_feature_set_value cam0 feature=423 value=0 = 0"}},
      {4294967295.75, "ok", {"dc1394_feature_set_value cam0 feature=423 value=4294967295 = 0"}},
      {4294967296.0, "error: feature value 4294967296 is not within 0 to 4294967295", {}},
      {-1.0, "error: feature value -1 is not within 0 to 4294967295", {}},
      {std::nan(""), "error: feature value nan is not within 0 to 4294967295", {}},
      {std::numeric_limits<double>::infinity(), "error: feature value inf is not within 0 to 4294967295", {}},
      {-std::numeric_limits<double>::infinity(), "error: feature value -inf is not within 0 to 4294967295", {}},
  };
  SimEnv env(Vars{{"ORLUND_SIM_SHUTTER_MIN", "0"}, {"ORLUND_SIM_SHUTTER_MAX", "4294967295"}});
  Bus bus;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    env.clear_calls();
    EXPECT_EQ(text_of(bus.cam().set_shutter(c.value)), c.result);
    EXPECT_EQ(env.calls(), c.calls);
  }
  env.clear_calls();
  EXPECT_EQ(text_of(bus.cam().set_gain(7.99)), "ok");
  // Gain is feature 424 where shutter is 423, and 7.99 is cut to 7 the same way.
  EXPECT_EQ(env.calls(), Lines{"dc1394_feature_set_value cam0 feature=424 value=7 = 0"});
}

// Reads return the camera's raw numbers widened to double, with no scaling, and each getter makes
// one call.
TEST(Binding, FeatureReadsGiveRawValues) {
  SimEnv env(Vars{{"ORLUND_SIM_GAIN", "300"},
                  {"ORLUND_SIM_GAIN_MIN", "16"},
                  {"ORLUND_SIM_GAIN_MAX", "700"},
                  {"ORLUND_SIM_SHUTTER", "4095"}});
  Bus bus;
  env.clear_calls();
  auto pair_text = [](const std::pair<double, double>& p) {
    return std::to_string(p.first) + ".." + std::to_string(p.second);
  };
  auto value_text = [](const double& v) { return std::to_string(v); };
  EXPECT_EQ(text_of<double>(bus.cam().gain(), value_text), "300.000000");
  EXPECT_EQ(text_of<double>(bus.cam().shutter(), value_text), "4095.000000");
  using Range = std::pair<double, double>;
  EXPECT_EQ(text_of<Range>(bus.cam().gain_boundaries(), pair_text), "16.000000..700.000000");
  // With no shutter limits configured, this range comes from the environment's defaults.
  EXPECT_EQ(text_of<Range>(bus.cam().shutter_boundaries(), pair_text), "1.000000..4095.000000");
  const Lines expected = {
      "dc1394_feature_get_value cam0 feature=424 = 0",
      "dc1394_feature_get_value cam0 feature=423 = 0",
      "dc1394_feature_get_boundaries cam0 feature=424 = 0",
      "dc1394_feature_get_boundaries cam0 feature=423 = 0",
  };
  EXPECT_EQ(env.calls(), expected);
}

// Modes and the trigger's power pass through as numbers, unchecked: what they
// mean is the camera backend's business.
TEST(Binding, FeatureModesAndTriggerPowerPassThroughAsNumbers) {
  {
    // Default environment; only the mode calls are compared.
    SimEnv env;
    Bus bus;
    struct SetCase {
      dc1394feature_mode_t mode;
      bool gain;
      std::string call;
    };
    const std::vector<SetCase> set_cases = {
        {DC1394_FEATURE_MODE_MANUAL, true, "dc1394_feature_set_mode cam0 feature=424 mode=736 = 0"},
        {DC1394_FEATURE_MODE_ONE_PUSH_AUTO, true, "dc1394_feature_set_mode cam0 feature=424 mode=738 = 0"},
        {DC1394_FEATURE_MODE_AUTO, false, "dc1394_feature_set_mode cam0 feature=423 mode=737 = 0"},
    };
    for (const auto& c : set_cases) {
      env.clear_calls();
      // Each mode goes out as its number on the matching feature, unchanged.
      EXPECT_EQ(text_of(c.gain ? bus.cam().set_gain_mode(c.mode) : bus.cam().set_shutter_mode(c.mode)), "ok");
      EXPECT_EQ(env.calls(), Lines{c.call});
    }
  }
  auto number = [](const std::uint32_t& v) { return std::to_string(v); };
  // 740 comes back as 740, with no InvalidEnum error.
  for (const char* raw : {"736", "737", "738", "740"}) {
    SCOPED_TRACE(raw);
    SimEnv env(Vars{{"ORLUND_SIM_SHUTTER_MODE", raw}, {"ORLUND_SIM_GAIN_MODE", raw}});
    Bus bus;
    env.clear_calls();
    EXPECT_EQ(text_of<std::uint32_t>(bus.cam().shutter_mode(), number), raw);
    EXPECT_EQ(text_of<std::uint32_t>(bus.cam().gain_mode(), number), raw);
    EXPECT_EQ(env.calls(), (Lines{"dc1394_feature_get_mode cam0 feature=423 = 0",
                                  "dc1394_feature_get_mode cam0 feature=424 = 0"}));
  }
  // trigger_mode reads the power of feature 428 and returns that number.
  for (const char* raw : {"0", "1", "2"}) {
    SCOPED_TRACE(raw);
    SimEnv env(Vars{{"ORLUND_SIM_TRIGGER_POWER", raw}});
    Bus bus;
    env.clear_calls();
    EXPECT_EQ(text_of<std::uint32_t>(bus.cam().trigger_mode(), number), raw);
    EXPECT_EQ(env.calls(), Lines{"dc1394_feature_get_power cam0 feature=428 = 0"});
  }
}

TEST(Binding, NamesAreCheckedUtf8AndTheHandleStaysUsable) {
  SimEnv env(Vars{{"ORLUND_SIM_VENDOR", "Bad\\xff"}, {"ORLUND_SIM_MODEL", "Caf\\xc3\\xa9"}});
  Bus bus;
  auto show = [](const std::string& s) { return s; };
  // The vendor fails the UTF-8 check at its first bad byte, index 3, while the model passes
  // through unchanged.
  EXPECT_EQ(text_of<std::string>(bus.cam().vendor(), show), "error: invalid utf-8 sequence of 1 bytes from index 3");
  EXPECT_EQ(text_of<std::string>(bus.cam().model(), show), "Caf\xc3\xa9");
  // A second vendor call gives the same error, here in debug form.
  EXPECT_EQ(bus.cam().vendor().error().debug(), "Utf8Error(Utf8Error { valid_up_to: 3, error_len: Some(1) })");
  // A bad name does not spoil the handle: a later gain read still succeeds.
  EXPECT_TRUE(bus.cam().gain());
}

TEST(Binding, CaptureHandsOutFramesAndTakesThemBack) {
  // The @2 suffixes make only the second set_transmission and the second enqueue fail.
  SimEnv env(Vars{{"ORLUND_SIM_FPS", "500"},
                  {"ORLUND_SIM_WIDTH", "64"},
                  {"ORLUND_SIM_HEIGHT", "32"},
                  {"ORLUND_SIM_FAIL", "dc1394_video_set_transmission=-1@2,dc1394_capture_enqueue=-1@2"}});
  Bus bus;
  CameraHandle& cam = bus.cam();
  env.clear_calls();
  EXPECT_EQ(text_of(cam.capture_setup(4)), "ok");
  EXPECT_EQ(text_of(cam.set_transmission(true)), "ok");
  EXPECT_EQ(cam.transmission(), DC1394_ON);
  // The capture descriptor is valid once capture is set up, for use with poll.
  EXPECT_GE(cam.capture_fileno(), 0);
  {
    auto frame = cam.capture_dequeue(DC1394_CAPTURE_POLICY_WAIT);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->record().size[0], 64u);
    EXPECT_EQ(frame->record().size[1], 32u);
    EXPECT_EQ(frame->record().color_coding, DC1394_COLOR_CODING_MONO8);
    EXPECT_EQ(text_of(frame->give_back()), "ok");
    // A frame already given back makes no second enqueue call, as the log shows, and still reports
    // ok.
    EXPECT_EQ(text_of(frame->give_back()), "ok");  // nothing left to give
  }
  {
    auto frame = cam.capture_dequeue(DC1394_CAPTURE_POLICY_WAIT);
    ASSERT_TRUE(frame);
    // A failed give-back is not retried when the frame is dropped: the log has no further enqueue
    // for it.
    EXPECT_EQ(text_of(frame->give_back()), "error: DC1394Error -1");
  }
  {
    // Dropped without an explicit give-back: given back once, on the way out.
    auto frame = cam.capture_dequeue(DC1394_CAPTURE_POLICY_WAIT);
    ASSERT_TRUE(frame);
  }
  // The refused stop leaves the recorded state at ON, so transmission() changes only on success.
  EXPECT_EQ(text_of(cam.set_transmission(false)), "error: DC1394Error -1");
  EXPECT_EQ(cam.transmission(), DC1394_ON);
  const Lines expected = {
      "dc1394_capture_setup cam0 buffers=4 flags=4 = 0",
      "dc1394_video_set_transmission cam0 on=1 = 0",
      "dc1394_capture_get_fileno cam0",
      "dc1394_capture_dequeue cam0 policy=672 = 0",
      "dc1394_capture_enqueue cam0 = 0",
      "dc1394_capture_dequeue cam0 policy=672 = 0",
      "dc1394_capture_enqueue cam0 = -1",
      "dc1394_capture_dequeue cam0 policy=672 = 0",
      "dc1394_capture_enqueue cam0 = 0",
      "dc1394_video_set_transmission cam0 on=0 = -1",
  };
  EXPECT_EQ(env.calls(), expected);
}

// Dequeue on a camera that is set up: a null frame becomes CaptureDequeueFailed, and a failing
// code becomes DC1394Error.
TEST(Binding, DequeueWithoutFrameOrWithFailure) {
  struct Case {
    Vars vars;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{{"ORLUND_SIM_NULL", "dc1394_capture_dequeue"}}, "CaptureDequeueFailed"},
      {{{"ORLUND_SIM_FAIL", "dc1394_capture_dequeue=-10"}}, "DC1394Error -10"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    SimEnv env(c.vars);
    Bus bus;
    ASSERT_TRUE(bus.cam().capture_setup(2));
    auto frame = bus.cam().capture_dequeue(DC1394_CAPTURE_POLICY_POLL);
    ASSERT_FALSE(frame);
    EXPECT_EQ(frame.error().display(), c.error);
  }
}

// The non-blocking dequeue: none while the driver has no frame, a frame once
// it has one, and the driver's refusal as an error.
TEST(Binding, PollingDequeueNeverWaits) {
  {
    // The camera sends one frame and then stalls.
    SimEnv env(Vars{{"ORLUND_SIM_FPS", "200"}, {"ORLUND_SIM_STALL_AFTER", "1"}});
    Bus bus;
    dc1394::CameraHandle& cam = bus.cam();
    ASSERT_TRUE(cam.capture_setup(4));
    // capture_poll gives either an error or a value holding no frame or one frame; before
    // transmission starts there is none.
    auto none = cam.capture_poll();
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value());
    ASSERT_TRUE(cam.set_transmission(true));
    pollfd p{cam.capture_fileno(), POLLIN, 0};
    // Waits up to ten seconds for the capture descriptor to become readable before polling again.
    ASSERT_EQ(::poll(&p, 1, 10000), 1);
    auto frame = cam.capture_poll();
    ASSERT_TRUE(frame);
    ASSERT_TRUE(frame->has_value());
    EXPECT_EQ(text_of((*frame)->give_back()), "ok");
    // The stalled camera sends no more.
    auto after = cam.capture_poll();
    ASSERT_TRUE(after);
    EXPECT_FALSE(after->has_value());
  }
  SimEnv env(Vars{{"ORLUND_SIM_FAIL", "dc1394_capture_dequeue=-10"}});
  Bus bus;
  ASSERT_TRUE(bus.cam().capture_setup(2));
  env.clear_calls();
  auto refused = bus.cam().capture_poll();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "DC1394Error -10");
  // A polling dequeue uses policy 673 where the waiting dequeue uses 672, and its refusal comes
  // back as the error.
  EXPECT_EQ(env.calls(), Lines{"dc1394_capture_dequeue cam0 policy=673 = -10"});
}

TEST(Binding, VideoModeIsReadAndSet) {
  // Camera 0 refuses a switch to FORMAT7_0 with -19, which set_video_mode passes back as a code.
  SimEnv env(Vars{{"ORLUND_SIM_MODE", "69"}, {"ORLUND_SIM_CAM0_REFUSE_FORMAT7_0", "-19"}});
  Bus bus;
  env.clear_calls();
  EXPECT_EQ(text_of(bus.cam().set_video_mode(DC1394_VIDEO_MODE_FORMAT7_0)), "error: DC1394Error -19");
  // The refused set leaves the mode at 69.
  EXPECT_EQ(text_of<dc1394video_mode_t>(bus.cam().get_video_mode(), [](auto m) { return std::to_string(m); }), "69");
  const Lines expected = {"dc1394_video_set_mode cam0 mode=88 = -19", "dc1394_video_get_mode cam0 = 0"};
  EXPECT_EQ(env.calls(), expected);
}

}  // namespace

namespace {

// Frame fields come back as the numbers stored in the frame record, unchecked: 400 and 600 pass
// through, and little_endian returns the raw 7 rather than a flag.
TEST(Binding, FrameEnumFieldsAreReadAsNumbers) {
  SimEnv env(Vars{{"ORLUND_SIM_FPS", "500"},
                  {"ORLUND_SIM_CODING", "400"},
                  {"ORLUND_SIM_FILTER", "600"},
                  {"ORLUND_SIM_BYTE_ORDER", "7"}});
  Bus bus;
  ASSERT_TRUE(bus.cam().capture_setup(2));
  ASSERT_TRUE(bus.cam().set_transmission(true));
  auto frame = bus.cam().capture_dequeue(DC1394_CAPTURE_POLICY_WAIT);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->color_coding(), 400u);
  EXPECT_EQ(frame->color_filter(), 600u);
  EXPECT_EQ(frame->little_endian(), 7u);
  EXPECT_TRUE(frame->give_back());
}

}  // namespace
