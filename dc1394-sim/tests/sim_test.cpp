// The stand-in's behaviour as seen through the libdc1394 C interface.

#include <dc1394/dc1394.h>
#include <dlfcn.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "dc1394_sim/scene.hpp"
#include "dc1394_sim/sim_env.hpp"

namespace {

using dc1394_sim::SimEnv;
using Vars = std::map<std::string, std::string>;

template <class F>
F sim_function(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_DEFAULT, name));
}

std::uint64_t frame_sequence(const dc1394video_frame_t* f) {
  static auto fn = sim_function<std::uint64_t (*)(const dc1394video_frame_t*)>("orlund_dc1394_sim_frame_sequence");
  return fn(f);
}

std::uint64_t dropped(dc1394camera_t* cam) {
  static auto fn = sim_function<std::uint64_t (*)(dc1394camera_t*)>("orlund_dc1394_sim_dropped");
  return fn(cam);
}

// The test's own settings plus a small fast sensor.
Vars sensor(Vars vars, const char* width, const char* height) {
  // The map is taken by value, so the caller's copy is untouched, and any width, height or FPS
  // already in it is overridden; 500 fps gives a 2 ms frame period.
  vars["ORLUND_SIM_WIDTH"] = width;
  vars["ORLUND_SIM_HEIGHT"] = height;
  vars["ORLUND_SIM_FPS"] = "500";
  return vars;
}

bool readable(int fd, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  // True only when poll reports one ready descriptor with POLLIN set; a timeout (0) or an error
  // (-1) both give false.
  return ::poll(&p, 1, timeout_ms) == 1 && (p.revents & POLLIN);
}

// A context and its first camera, released in the right order.
struct Opened {
  dc1394_t* ctx = nullptr;
  dc1394camera_t* cam = nullptr;

  // A guid of 0 means the first enumerated camera. Any failure leaves cam null, which tests check
  // with ASSERT_NE; a list of zero cameras also leaves cam null, and the list is freed only when
  // enumeration returned one.
  explicit Opened(std::uint64_t guid = 0) {
    ctx = dc1394_new();
    if (ctx == nullptr) return;
    dc1394camera_list_t* list = nullptr;
    if (dc1394_camera_enumerate(ctx, &list) != DC1394_SUCCESS || list == nullptr) return;
    if (list->num > 0) cam = dc1394_camera_new(ctx, guid ? guid : list->ids[0].guid);
    dc1394_camera_free_list(list);
  }
  ~Opened() {
    // The camera is freed before the context it was opened from.
    if (cam) dc1394_camera_free(cam);
    if (ctx) dc1394_free(ctx);
  }
  // Sets up capture and starts transmission.
  void start(std::uint32_t buffers) {
    // ASSERT_EQ inside a void helper returns from start only; the test goes on, so callers see a
    // later failure instead.
    ASSERT_EQ(dc1394_capture_setup(cam, buffers, DC1394_CAPTURE_FLAGS_DEFAULT), DC1394_SUCCESS);
    ASSERT_EQ(dc1394_video_set_transmission(cam, DC1394_ON), DC1394_SUCCESS);
  }
  dc1394video_frame_t* dequeue() {
    dc1394video_frame_t* f = nullptr;
    // EXPECT_EQ records a failure but still returns f, which stays null unless the call set it;
    // callers check it with ASSERT_NE.
    EXPECT_EQ(dc1394_capture_dequeue(cam, DC1394_CAPTURE_POLICY_WAIT, &f), DC1394_SUCCESS);
    return f;
  }
};

TEST(Sim, IsTheLoadedLibrary) { EXPECT_TRUE(SimEnv::stand_in_loaded()); }

TEST(Sim, ListsConfiguredCameras) {
  SimEnv env(Vars{{"ORLUND_SIM_CAMERAS", "2"},
              {"ORLUND_SIM_CAM0_GUID", "0x1234"},
              {"ORLUND_SIM_CAM0_UNIT", "3"},
              {"ORLUND_SIM_CAM1_GUID", "77"},
              {"ORLUND_SIM_CAM1_VENDOR", "Caf\\xc3\\xa9 \\xff"},
              {"ORLUND_SIM_MODEL", "M\\\\1"}});
  dc1394_t* ctx = dc1394_new();
  ASSERT_NE(ctx, nullptr);
  dc1394camera_list_t* list = nullptr;
  ASSERT_EQ(dc1394_camera_enumerate(ctx, &list), DC1394_SUCCESS);
  ASSERT_EQ(list->num, 2u);
  EXPECT_EQ(list->ids[0].guid, 0x1234u);
  EXPECT_EQ(list->ids[0].unit, 3u);
  EXPECT_EQ(list->ids[1].guid, 77u);
  dc1394_camera_free_list(list);
  dc1394camera_t* cam = dc1394_camera_new(ctx, 77);
  ASSERT_NE(cam, nullptr);
  EXPECT_EQ(std::string(cam->vendor), "Caf\xc3\xa9 \xff");
  EXPECT_EQ(std::string(cam->model), "M\\1");
  EXPECT_EQ(cam->guid, 77u);
  // A GUID not among the configured cameras gives null.
  EXPECT_EQ(dc1394_camera_new(ctx, 5), nullptr);
  dc1394_camera_free(cam);
  dc1394_free(ctx);
}

TEST(Sim, CallLogHasOneLinePerCall) {
  // GAIN_MAX of 500 makes the value 501 out of range.
  SimEnv env(Vars{{"ORLUND_SIM_GUID", "42"}, {"ORLUND_SIM_GAIN_MAX", "500"}});
  {
    // Scoped so the destructor's free calls land in the log before it is read.
    Opened o;
    ASSERT_NE(o.cam, nullptr);
    EXPECT_EQ(dc1394_feature_set_value(o.cam, DC1394_FEATURE_GAIN, 12), DC1394_SUCCESS);
    EXPECT_EQ(dc1394_feature_set_value(o.cam, DC1394_FEATURE_GAIN, 501), DC1394_REQ_VALUE_OUTSIDE_RANGE);
    EXPECT_EQ(dc1394_is_video_mode_scalable(DC1394_VIDEO_MODE_FORMAT7_0), DC1394_TRUE);
  }
  // Each line is the call name, its arguments and "= result" when the call returns one; codes,
  // features and modes appear as numbers, the context as ctx and cameras as cam0.
  const std::vector<std::string> expected = {
      "dc1394_new = ctx",
      "dc1394_camera_enumerate = 0",
      "dc1394_camera_new guid=42 = cam0",
      "dc1394_camera_free_list",
      "dc1394_feature_set_value cam0 feature=424 value=12 = 0",
      "dc1394_feature_set_value cam0 feature=424 value=501 = -16",
      "dc1394_is_video_mode_scalable mode=88 = 1",
      "dc1394_camera_free cam0",
      "dc1394_free",
  };
  EXPECT_EQ(env.calls(), expected);
}

TEST(Sim, BadSettingRefusesTheContextWithAMessage) {
  struct Case {
    const char* name;
    const char* value;
    std::string message;
  };
  // Most messages name the setting without its ORLUND_SIM_ prefix, and the per-camera vendor
  // message names ORLUND_SIM_VENDOR with no index. FPS must lie between 1 and 1000000, and
  // SHORT_FROM may not be negative.
  const std::vector<Case> cases = {
      {"ORLUND_SIM_WIDTH", "wide", "dc1394 sim: cannot read WIDTH=wide\n"},
      {"ORLUND_SIM_FAIL", "dc1394_new=5", "dc1394 sim: ORLUND_SIM_FAIL needs a libdc1394 error code (-1..-39): dc1394_new=5\n"},
      {"ORLUND_SIM_NULL", "dc1394_new@0", "dc1394 sim: cannot read ORLUND_SIM_NULL item dc1394_new@0\n"},
      {"ORLUND_SIM_CAM0_VENDOR", "bad \\q", "dc1394 sim: cannot read escapes in ORLUND_SIM_VENDOR\n"},
      {"ORLUND_SIM_CODING", "999", "dc1394 sim: CODING above 511 does not fit dc1394color_coding_t\n"},
      {"ORLUND_SIM_FPS", "1000001", "dc1394 sim: cannot read FPS=1000001\n"},
      {"ORLUND_SIM_FPS", "0", "dc1394 sim: cannot read FPS=0\n"},
      {"ORLUND_SIM_CAM0_SHORT_FROM", "-1", "dc1394 sim: cannot read SHORT_FROM=-1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimEnv env(Vars{{c.name, c.value}});
    // The message comes from dc1394_new itself, so capture begins after SimEnv is set up and just
    // before the call.
    testing::internal::CaptureStderr();
    EXPECT_EQ(dc1394_new(), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
  }
}

TEST(Sim, InjectedFailuresHitTheNamedCall) {
  // name=code@n fails only the nth call of that name, counted from 1 across all arguments; without
  // @ every call fails. Here the second get_value gives -3 whatever feature it asks for, and
  // video_get_mode gives -1 each time.
  SimEnv env(Vars{{"ORLUND_SIM_FAIL", "dc1394_feature_get_value=-3@2,dc1394_video_get_mode=-1"}});
  Opened o;
  ASSERT_NE(o.cam, nullptr);
  std::uint32_t v = 0;
  EXPECT_EQ(dc1394_feature_get_value(o.cam, DC1394_FEATURE_GAIN, &v), DC1394_SUCCESS);
  EXPECT_EQ(dc1394_feature_get_value(o.cam, DC1394_FEATURE_SHUTTER, &v), DC1394_FUNCTION_NOT_SUPPORTED);
  EXPECT_EQ(dc1394_feature_get_value(o.cam, DC1394_FEATURE_GAIN, &v), DC1394_SUCCESS);
  dc1394video_mode_t mode{};
  EXPECT_EQ(dc1394_video_get_mode(o.cam, &mode), DC1394_FAILURE);
  EXPECT_EQ(dc1394_video_get_mode(o.cam, &mode), DC1394_FAILURE);
}

TEST(Sim, NullReturns) {
  {
    // A bare name nulls every call of that function.
    SimEnv env(Vars{{"ORLUND_SIM_NULL", "dc1394_new"}});
    EXPECT_EQ(dc1394_new(), nullptr);
  }
  {
    // enumerate is nulled on every call, camera_new only on its second.
    SimEnv env(Vars{{"ORLUND_SIM_NULL", "dc1394_camera_enumerate,dc1394_camera_new@2"}});
    dc1394_t* ctx = dc1394_new();
    ASSERT_NE(ctx, nullptr);
    dc1394camera_list_t* list = reinterpret_cast<dc1394camera_list_t*>(&env);
    EXPECT_EQ(dc1394_camera_enumerate(ctx, &list), DC1394_SUCCESS);
    EXPECT_EQ(list, nullptr);
    dc1394camera_t* first = dc1394_camera_new(ctx, 0x0814436100000001ull);
    EXPECT_NE(first, nullptr);
    // Second call to camera_new in this context, so it is the nulled one.
    EXPECT_EQ(dc1394_camera_new(ctx, 0x0814436100000001ull), nullptr);
    dc1394_camera_free(first);
    dc1394_free(ctx);
  }
  {
    // Only the first dequeue is nulled: it returns success with no frame, and the next dequeue
    // gets a real one.
    SimEnv env(Vars{{"ORLUND_SIM_NULL", "dc1394_capture_dequeue@1"}, {"ORLUND_SIM_FPS", "500"}});
    Opened o;
    o.start(4);
    dc1394video_frame_t* f = reinterpret_cast<dc1394video_frame_t*>(&env);
    EXPECT_EQ(dc1394_capture_dequeue(o.cam, DC1394_CAPTURE_POLICY_WAIT, &f), DC1394_SUCCESS);
    EXPECT_EQ(f, nullptr);
    f = o.dequeue();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(dc1394_capture_enqueue(o.cam, f), DC1394_SUCCESS);
  }
}

TEST(Sim, CameraCanRefuseFormat7Mode0) {
  // REFUSE_FORMAT7_0 sets the code that setting Format7 mode 0 returns, -19 being
  // DC1394_INVALID_VIDEO_MODE; other modes are still accepted.
  SimEnv env(Vars{{"ORLUND_SIM_CAM0_REFUSE_FORMAT7_0", "-19"}, {"ORLUND_SIM_MODE", "69"}});
  Opened o;
  ASSERT_NE(o.cam, nullptr);
  EXPECT_EQ(dc1394_video_set_mode(o.cam, DC1394_VIDEO_MODE_FORMAT7_0), DC1394_INVALID_VIDEO_MODE);
  EXPECT_EQ(dc1394_video_set_mode(o.cam, DC1394_VIDEO_MODE_640x480_MONO16), DC1394_SUCCESS);
  std::uint32_t w = 0, h = 0;
  EXPECT_EQ(dc1394_get_image_size_from_video_mode(o.cam, DC1394_VIDEO_MODE_640x480_MONO16, &w, &h), DC1394_SUCCESS);
  // A fixed mode reports its own size, whatever the sensor settings.
  EXPECT_EQ(w, 640u);
  EXPECT_EQ(h, 480u);
}

// Values outside the named enum constants are reported as given, not rejected or clamped.
TEST(Sim, OddValuesArePassedThrough) {
  SimEnv env(Vars{{"ORLUND_SIM_CODING", "400"},
              {"ORLUND_SIM_FILTER", "600"},
              {"ORLUND_SIM_GAIN_MODE", "740"},
              {"ORLUND_SIM_TRIGGER_POWER", "2"}});
  Opened o;
  ASSERT_NE(o.cam, nullptr);
  dc1394color_coding_t coding{};
  dc1394color_filter_t filter{};
  dc1394feature_mode_t mode{};
  dc1394switch_t power{};
  EXPECT_EQ(dc1394_format7_get_color_coding(o.cam, DC1394_VIDEO_MODE_FORMAT7_0, &coding), DC1394_SUCCESS);
  EXPECT_EQ(dc1394_format7_get_color_filter(o.cam, DC1394_VIDEO_MODE_FORMAT7_0, &filter), DC1394_SUCCESS);
  EXPECT_EQ(dc1394_feature_get_mode(o.cam, DC1394_FEATURE_GAIN, &mode), DC1394_SUCCESS);
  EXPECT_EQ(dc1394_feature_get_power(o.cam, DC1394_FEATURE_TRIGGER, &power), DC1394_SUCCESS);
  EXPECT_EQ(static_cast<int>(coding), 400);
  EXPECT_EQ(static_cast<int>(filter), 600);
  EXPECT_EQ(static_cast<int>(mode), 740);
  std::uint32_t raw_power = 0;
  // Read as raw bytes, since 2 is not one of the named switch values.
  std::memcpy(&raw_power, &power, sizeof raw_power);
  EXPECT_EQ(raw_power, 2u);
}

TEST(SimCapture, DescriptorIsReadableExactlyWhileAFrameWaits) {
  // STALL_AFTER 3 lets the camera deliver three frames and then none; 200 fps gives a 5 ms period.
  SimEnv env(Vars{{"ORLUND_SIM_FPS", "200"}, {"ORLUND_SIM_STALL_AFTER", "3"}});
  Opened o;
  ASSERT_EQ(dc1394_capture_setup(o.cam, 8, DC1394_CAPTURE_FLAGS_DEFAULT), DC1394_SUCCESS);
  int fd = dc1394_capture_get_fileno(o.cam);
  ASSERT_GE(fd, 0);
  // No transmission, no frame.
  EXPECT_FALSE(readable(fd, 30));
  dc1394video_frame_t* f = nullptr;
  // POLL policy with no frame waiting succeeds and leaves f null.
  EXPECT_EQ(dc1394_capture_dequeue(o.cam, DC1394_CAPTURE_POLICY_POLL, &f), DC1394_SUCCESS);
  EXPECT_EQ(f, nullptr);
  ASSERT_EQ(dc1394_video_set_transmission(o.cam, DC1394_ON), DC1394_SUCCESS);
  for (std::uint64_t i = 0; i < 3; ++i) {
    // A long timeout keeps slow machines from failing; frame sequences start at 0.
    ASSERT_TRUE(readable(fd, 10000));
    ASSERT_EQ(dc1394_capture_dequeue(o.cam, DC1394_CAPTURE_POLICY_POLL, &f), DC1394_SUCCESS);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(frame_sequence(f), i);
    EXPECT_EQ(dc1394_capture_enqueue(o.cam, f), DC1394_SUCCESS);
  }
  // The camera stalled after three frames: nothing more waits.
  EXPECT_FALSE(readable(fd, 50));
  EXPECT_EQ(dc1394_capture_dequeue(o.cam, DC1394_CAPTURE_POLICY_POLL, &f), DC1394_SUCCESS);
  EXPECT_EQ(f, nullptr);
}

TEST(SimCapture, FullRingDropsNewFrames) {
  // With two buffers and a stall after six frames, frames 0 and 1 fill the ring and 2 to 5 are
  // dropped, so the count stops at exactly 4; the deadline only bounds the wait.
  SimEnv env(Vars{{"ORLUND_SIM_FPS", "1000"}, {"ORLUND_SIM_STALL_AFTER", "6"}});
  Opened o;
  o.start(2);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (dropped(o.cam) < 4 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(dropped(o.cam), 4u);
  dc1394video_frame_t* a = o.dequeue();
  dc1394video_frame_t* b = o.dequeue();
  ASSERT_TRUE(a && b);
  // The ring keeps the oldest frames and drops the new ones.
  EXPECT_EQ(frame_sequence(a), 0u);
  EXPECT_EQ(frame_sequence(b), 1u);
  // frames_behind counts frames still waiting after this one: b waits behind a, nothing behind b.
  EXPECT_EQ(a->frames_behind, 1u);
  EXPECT_EQ(b->frames_behind, 0u);
  EXPECT_EQ(dc1394_capture_enqueue(o.cam, a), DC1394_SUCCESS);
  EXPECT_EQ(dc1394_capture_enqueue(o.cam, b), DC1394_SUCCESS);
  // A buffer given back twice is refused.
  EXPECT_EQ(dc1394_capture_enqueue(o.cam, b), DC1394_INVALID_ARGUMENT_VALUE);
}

TEST(SimCapture, FramesComeNoFasterThanTheRate) {
  // 100 fps is a 10 ms period.
  SimEnv env(Vars{{"ORLUND_SIM_FPS", "100"}});
  Opened o;
  // Taken before transmission starts, so the lower bound below holds.
  auto started = std::chrono::steady_clock::now();
  o.start(20);
  std::uint64_t last = 0;
  for (std::uint64_t i = 0; i < 10; ++i) {
    dc1394video_frame_t* f = o.dequeue();
    ASSERT_NE(f, nullptr);
    last = frame_sequence(f);
    // Greater-or-equal lets sequences skip a number while still never running backwards.
    EXPECT_GE(last, i);
    ASSERT_EQ(dc1394_capture_enqueue(o.cam, f), DC1394_SUCCESS);
  }
  // Frame n is due one period after the one before, the first one period
  // after transmission starts: a lower bound only, since a busy machine may
  // deliver later, never sooner.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(10) * (last + 1));
}

struct FormatCase {
  const char* label;
  Vars vars;
  // little_endian is a plain integer so a case can hold the odd flag value 7.
  std::uint32_t coding, filter, little_endian, stride;
  // Expected as stride times height, plus TAIL_BYTES, minus SHORT_BY.
  std::uint64_t total_bytes;
};

TEST(SimCapture, FrameRecordsFollowTheSettings) {
  // Stride is width times bytes per pixel plus PADDING: 64 for mono8, 128 for mono16, 67 when
  // padded, giving 67*48+10 = 3226 bytes; coding and filter are accepted by name or by number.
  const std::vector<FormatCase> cases = {
      {"mono8", {}, 352, 512, 1, 64, 64 * 48},
      {"mono8 padded", {{"ORLUND_SIM_PADDING", "3"}, {"ORLUND_SIM_TAIL_BYTES", "10"}}, 352, 512, 1, 67, 67 * 48 + 10},
      {"mono8 short", {{"ORLUND_SIM_SHORT_BY", "5"}}, 352, 512, 1, 64, 64 * 48 - 5},
      {"mono16 big", {{"ORLUND_SIM_CODING", "MONO16"}, {"ORLUND_SIM_BYTE_ORDER", "big"}}, 357, 512, 0, 128, 128 * 48},
      {"mono16 little", {{"ORLUND_SIM_CODING", "357"}, {"ORLUND_SIM_BYTE_ORDER", "little"}}, 357, 512, 1, 128,
       128 * 48},
      {"raw8 grbg", {{"ORLUND_SIM_CODING", "RAW8"}, {"ORLUND_SIM_FILTER", "GRBG"}}, 361, 514, 1, 64, 64 * 48},
      {"odd endian flag", {{"ORLUND_SIM_CODING", "MONO16"}, {"ORLUND_SIM_BYTE_ORDER", "7"}}, 357, 512, 7, 128,
       128 * 48},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    SimEnv env(sensor(c.vars, "64", "48"));
    Opened o;
    o.start(3);
    dc1394video_frame_t* f = o.dequeue();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->size[0], 64u);
    EXPECT_EQ(f->size[1], 48u);
    EXPECT_EQ(f->position[0], 0u);
    EXPECT_EQ(static_cast<std::uint32_t>(f->color_coding), c.coding);
    EXPECT_EQ(static_cast<std::uint32_t>(f->color_filter), c.filter);
    std::uint32_t little_endian = 0;
    // Copied raw because the flag may hold 7, which a bool comparison would hide.
    std::memcpy(&little_endian, &f->little_endian, sizeof little_endian);
    EXPECT_EQ(little_endian, c.little_endian);
    EXPECT_EQ(f->stride, c.stride);
    EXPECT_EQ(f->total_bytes, c.total_bytes);
    EXPECT_EQ(f->camera, o.cam);
    EXPECT_EQ(dc1394_capture_enqueue(o.cam, f), DC1394_SUCCESS);
  }
}

// A camera whose frames turn short part-way: whole up to the set frame, short
// from it on, every later frame included.
TEST(SimCapture, FramesTurnShortFromTheSetFrame) {
  // Frames 0 to 2 are whole and every frame from 3 on is five bytes short.
  SimEnv env(sensor({{"ORLUND_SIM_SHORT_BY", "5"}, {"ORLUND_SIM_SHORT_FROM", "3"}}, "64", "48"));
  Opened o;
  // Eight buffers hold the early frames until the loop takes them, so none is dropped before it is
  // counted.
  o.start(8);
  std::vector<std::uint64_t> whole, short_;
  while (short_.size() < 3) {
    dc1394video_frame_t* f = o.dequeue();
    ASSERT_NE(f, nullptr);
    const std::uint64_t n = frame_sequence(f);
    if (n < 3) {
      whole.push_back(n);
      EXPECT_EQ(f->total_bytes, 64u * 48) << n;
      EXPECT_EQ(f->padding_bytes, 0u) << n;
    } else {
      short_.push_back(n);
      EXPECT_EQ(f->total_bytes, 64u * 48 - 5) << n;
    }
    ASSERT_EQ(dc1394_capture_enqueue(o.cam, f), DC1394_SUCCESS);
  }
  // The ring holds the first frames until they are taken: none was lost.
  EXPECT_EQ(whole, (std::vector<std::uint64_t>{0, 1, 2}));
}

TEST(SimCapture, RegionOfInterestIsCutFromTheSensor) {
  SimEnv env(Vars{{"ORLUND_SIM_FPS", "500"}, {"ORLUND_SIM_SPOTS", "1"}, {"ORLUND_SIM_SEED", "9"}});
  Opened o;
  // A 200x100 region at (100,50), which fits the 640x480 sensor that render_clean below assumes.
  ASSERT_EQ(dc1394_format7_set_roi(o.cam, DC1394_VIDEO_MODE_FORMAT7_0, DC1394_COLOR_CODING_MONO8, 4096, 100, 50, 200,
                                   100),
            DC1394_SUCCESS);
  // Left 500 plus width 200 reaches 700, past the 640-pixel sensor, so it is refused.
  ASSERT_EQ(dc1394_format7_set_roi(o.cam, DC1394_VIDEO_MODE_FORMAT7_0, DC1394_COLOR_CODING_MONO8, 4096, 500, 0, 200,
                                   100),
            DC1394_INVALID_ARGUMENT_VALUE);
  o.start(3);
  dc1394video_frame_t* f = o.dequeue();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->position[0], 100u);
  EXPECT_EQ(f->position[1], 50u);
  EXPECT_EQ(f->size[0], 200u);
  EXPECT_EQ(f->stride, 200u);
  std::vector<float> clean;
  // Same seed, sensor size and single spot as the settings, so the clean scene matches the frame.
  dc1394_sim::render_clean({9, 640, 480, 1}, frame_sequence(f), clean);
  for (std::uint32_t y = 0; y < 100; y += 7) {
    for (std::uint32_t x = 0; x < 200; x += 11) {
      // Region pixel (x,y) is sensor pixel (x+100, y+50); the 5.0 tolerance covers the -4..+3
      // noise plus rounding.
      float expected = clean[(y + 50) * 640 + (x + 100)];
      EXPECT_NEAR(f->image[y * 200 + x], expected, 5.0) << x << "," << y;
    }
  }
  EXPECT_EQ(dc1394_capture_enqueue(o.cam, f), DC1394_SUCCESS);
}

// Brightness at the true spot centre, for each pixel layout.
TEST(SimScene, SpotsAreWhereTheSceneSaysInEveryLayout) {
  const dc1394_sim::SceneParams params{7, 320, 240, 3};
  struct Case {
    const char* label;
    Vars vars;
  };
  const std::vector<Case> cases = {
      {"mono8", {}},
      {"mono16 big", {{"ORLUND_SIM_CODING", "MONO16"}, {"ORLUND_SIM_BYTE_ORDER", "big"}}},
      {"mono16 little", {{"ORLUND_SIM_CODING", "MONO16"}, {"ORLUND_SIM_BYTE_ORDER", "little"}}},
      {"raw8", {{"ORLUND_SIM_CODING", "RAW8"}, {"ORLUND_SIM_FILTER", "RGGB"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Vars vars = c.vars;
    vars["ORLUND_SIM_SEED"] = "7";
    SimEnv env(sensor(vars, "320", "240"));
    Opened o;
    o.start(4);
    dc1394video_frame_t* f = o.dequeue();
    ASSERT_NE(f, nullptr);
    auto level = [&](std::uint32_t x, std::uint32_t y) -> double {
      const std::uint8_t* p = f->image + y * f->stride;
      if (f->color_coding == DC1394_COLOR_CODING_MONO16) {
        // MONO16 big-endian stores the high byte first; dividing by 256 puts the level on the
        // 8-bit scale.
        std::uint32_t hi = f->little_endian ? p[2 * x + 1] : p[2 * x];
        std::uint32_t lo = f->little_endian ? p[2 * x] : p[2 * x + 1];
        return (hi * 256 + lo) / 256.0;
      }
      return p[x];
    };
    auto spots = dc1394_sim::spots_at(params, frame_sequence(f));
    ASSERT_EQ(spots.size(), 3u);
    for (const auto& s : spots) {
      auto x = static_cast<std::uint32_t>(std::lround(s.x));
      auto y = static_cast<std::uint32_t>(std::lround(s.y));
      // A green site of the mosaic keeps the full level; pick the nearest.
      if (f->color_coding == DC1394_COLOR_CODING_RAW8 && ((x ^ y) & 1u) == 0) x = x + 1;
      double dx = x - s.x, dy = y - s.y;
      // Expected level is the background plus the spot's Gaussian at the rounded pixel's offset
      // from the true centre; 14.0 allows for noise and mosaic loss.
      double expected =
          dc1394_sim::background_mean + s.peak * std::exp(-(dx * dx + dy * dy) / (2 * s.sigma * s.sigma));
      EXPECT_NEAR(level(x, y), expected, 14.0) << "spot at " << s.x << "," << s.y;
      // Far from every spot the background is dark.
      EXPECT_LT(level(2, 2), 60.0);
    }
    EXPECT_EQ(dc1394_capture_enqueue(o.cam, f), DC1394_SUCCESS);
  }
}

TEST(SimScene, PathsAreDeterministicAndStayInside) {
  const dc1394_sim::SceneParams p{3, 640, 480, 4};
  for (std::uint64_t seq : {0ull, 1ull, 500ull, 100000ull}) {
    auto a = dc1394_sim::spots_at(p, seq);
    auto b = dc1394_sim::spots_at(p, seq);
    ASSERT_EQ(a.size(), 4u);
    for (std::size_t i = 0; i < a.size(); ++i) {
      EXPECT_EQ(a[i].x, b[i].x);
      EXPECT_EQ(a[i].y, b[i].y);
      // Every spot stays more than four sigma from each sensor edge.
      EXPECT_GT(a[i].x, 4 * a[i].sigma);
      EXPECT_LT(a[i].x, 640 - 4 * a[i].sigma);
      EXPECT_GT(a[i].y, 4 * a[i].sigma);
      EXPECT_LT(a[i].y, 480 - 4 * a[i].sigma);
    }
  }
  // Positions move with the sequence number and differ between seeds 3 and 4.
  EXPECT_NE(dc1394_sim::spots_at(p, 0)[0].x, dc1394_sim::spots_at(p, 10)[0].x);
  EXPECT_NE(dc1394_sim::spots_at(p, 0)[0].x, dc1394_sim::spots_at({4, 640, 480, 4}, 0)[0].x);
}

}  // namespace
