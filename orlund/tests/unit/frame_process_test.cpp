// The frame-processing thread fed by hand: frames of the simulated camera's
// scene and the other messages go in, annotated frames, the shared state,
// movies and CSV files come out.

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "dc1394_sim/frames.hpp"
#include "dc1394_sim/scene.hpp"
#include "testkit/log_capture.hpp"
#include "orlund/csv_file.hpp"
#include "orlund/frame_process.hpp"
#include "orlund/version.hpp"
#include "runtime/event_loop.hpp"
#include "runtime/spawn.hpp"
#include "testkit/temp_dir.hpp"
#include "tessory/tracker.hpp"

namespace orlund {
namespace {

namespace fs = std::filesystem;
using framewire::AnnotatedFrame;
using shared_types::ImPtDetectCfg;
using shared_types::Shape;
using shared_types::StoreType;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kWidth = 160;
constexpr std::uint32_t kHeight = 120;
constexpr std::int64_t kT0 = 1'706'741'999'000'000'000;  // ns since the epoch
constexpr auto kPatience = std::chrono::seconds(60);     // for a loaded machine

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<fs::path> files_with(const fs::path& dir, const std::string& extension) {
  std::vector<fs::path> found;
  if (!fs::exists(dir)) return found;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().extension() == extension) found.push_back(e.path());
  std::sort(found.begin(), found.end());
  return found;
}

// The frame count in a movie's header, checked against the file's size.
std::uint64_t movie_frames(const fs::path& p) {
  const std::string bytes = read_file(p);
  auto le = [&](std::size_t at, int n) {
    std::uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | static_cast<std::uint8_t>(bytes.at(at + i));
    return v;
  };
  const std::size_t text_len = le(4, 4);
  const std::size_t header = 36 + text_len;
  const std::uint64_t chunk = le(20 + text_len, 8);
  const std::uint64_t count = le(28 + text_len, 8);
  EXPECT_EQ(bytes.size(), header + count * chunk) << p;
  return count;
}

// Frames of the stand-in camera's scene: one spot moving over a textured,
// noisy background, with chosen host frame numbers and times.
class Scene {
 public:
  Scene() : source_(params(), layout()) {}

  dax::Frame frame(std::uint64_t number, std::int64_t utc_ns) {
    dax::Frame f;
    f.image_data.resize(layout().image_bytes());
    source_.render(number, f.image_data.data());
    f.host_frame_number = number;
    f.roi = shared_types::FrameROI{0, 0, kWidth, kHeight};
    f.stride = kWidth;
    f.host_timestamp.utc = dax::UtcNanos(std::chrono::nanoseconds(utc_ns));
    return f;
  }
  // Frame `number`, 10 ms after frame `number - 1`.
  dax::Frame frame(std::uint64_t number) {
    return frame(number, kT0 + static_cast<std::int64_t>(number) * 10'000'000);
  }

 private:
  static dc1394_sim::SceneParams params() { return {3, kWidth, kHeight, 1}; }
  static dc1394_sim::FrameLayout layout() { return {0, 0, kWidth, kHeight, kWidth, 352, 512, true}; }
  dc1394_sim::FrameSource source_;
};

// The shared UI state as the start-up makes it: remote changes enabled on a
// loop that the test runs when it wants the changes delivered.
struct SharedState {
  SharedState() : loop(runtime::EventLoop::create().value()) {
    store->value.set_remote(loop->remote());
  }
  float fps() {
    std::lock_guard lock(store->mutex);
    return store->value.as_ref().measured_fps;
  }
  void set_detection(bool on) {
    std::lock_guard lock(store->mutex);
    store->value.modify([on](StoreType& s) { s.is_doing_object_detection = on; });
  }

  std::unique_ptr<runtime::EventLoop> loop;
  SharedStore store = std::make_shared<velmora::SharedTracked<StoreType>>(StoreType{});
};

// frame_process_thread on a thread of its own, with both of its queues held
// by the test. Messages may be queued before the thread starts.
class FrameThread {
 public:
  struct Setup {
    fs::path csv_dir;
    std::size_t out_capacity = 500;
    FrameProcessOptions options;
    ImPtDetectCfg cfg;
  };

  explicit FrameThread(Setup setup) : setup_(std::move(setup)) {
    auto [tx, rx] = runtime::blocking_channel<Msg>(500);
    auto [out_tx, out_rx] = runtime::blocking_channel<AnnotatedFrame>(setup_.out_capacity);
    tx_.emplace(std::move(tx));
    rx_.emplace(std::move(rx));
    out_tx_.emplace(std::move(out_tx));
    out_.emplace(std::move(out_rx));
  }
  ~FrameThread() {
    if (!thread_.joinable()) return;
    tx_.reset();
    out_->close();
    thread_.join();
  }

  void start() {
    auto [signal, gate] = runtime::start_gate();
    thread_ = std::thread([this, signal = std::move(signal)]() mutable {
      result_.emplace(frame_process_thread("sim", kWidth, kHeight, shared_types::PixelFormat::MONO8,
                                           setup_.cfg, setup_.csv_dir, signal, *rx_, *out_tx_,
                                           setup_.options));
      rx_.reset();
      out_tx_.reset();
    });
    ASSERT_TRUE(gate.wait());
  }

  void send(Msg m) { ASSERT_TRUE(tx_->send(std::move(m))); }
  void send_frame(dax::Frame f) { send(msg::Frame{std::move(f)}); }

  // The next annotated frame; none (a failure) when none comes.
  std::optional<AnnotatedFrame> take() {
    auto got = out_->recv_until(Clock::now() + kPatience);
    if (!got) {
      ADD_FAILURE() << "no annotated frame came";
      return std::nullopt;
    }
    return std::move(*got);
  }
  std::vector<AnnotatedFrame> take_all_now() {
    std::vector<AnnotatedFrame> all;
    while (auto f = out_->try_recv()) all.push_back(std::move(*f));
    return all;
  }

  void close_input() { tx_.reset(); }
  void close_output() { out_->close(); }

  // Waits for the thread's end; its result.
  const errors::Result<void>& join() {
    thread_.join();
    return *result_;
  }
  // The display texts of the error's chain; empty on success.
  std::vector<std::string> join_error_chain() {
    const auto& r = join();
    std::vector<std::string> texts;
    if (!r) {
      for (const auto* e : r.error().chain()) texts.push_back(e->display());
    }
    return texts;
  }

 private:
  Setup setup_;
  std::optional<runtime::BlockingSender<Msg>> tx_;
  std::optional<runtime::BlockingReceiver<Msg>> rx_;
  std::optional<runtime::BlockingSender<AnnotatedFrame>> out_tx_;
  std::optional<runtime::BlockingReceiver<AnnotatedFrame>> out_;
  std::optional<errors::Result<void>> result_;
  std::thread thread_;
};

class FrameProcessTest : public ::testing::Test {
 protected:
  FrameThread::Setup setup() {
    FrameThread::Setup s;
    s.csv_dir = tmp_.path() / "DATA";
    return s;
  }
  fs::path movie(const std::string& name) { return tmp_.path() / name; }

  testkit::TempDir tmp_;
  Scene scene_;
};

// The rate is measured over windows of at least 100 host frame numbers,
// from the frames' host times; a clock step gives one wrong window.
TEST_F(FrameProcessTest, RatesOverWindowsOf100Frames) {
  SharedState state;
  FrameThread t(setup());
  t.start();
  t.send(msg::Store{state.store});
  struct Step {
    std::uint64_t number;
    std::int64_t ms;
    float fps_after;
  };
  const std::vector<Step> steps = {
      {0, 0, 0.0f},        // opens the first window
      {50, 500, 0.0f},     //
      {99, 990, 0.0f},     //
      {100, 1000, 100.0f}, // 100 frames in 1 s
      {150, 1100, 100.0f}, //
      {199, 1200, 100.0f}, //
      {200, 1500, 200.0f}, // 100 frames in 0.5 s
      {300, 1000, -200.0f},  // the clock stepped back
      {400, 1500, 200.0f},   // and the next window is right again
      {1400, 4000, 400.0f},  // frames dropped on the way count too
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(fmt::format("frame {}", s.number));
    t.send_frame(scene_.frame(s.number, kT0 + s.ms * 1'000'000));
    ASSERT_TRUE(t.take());
    EXPECT_EQ(state.fps(), s.fps_after);
  }
}

TEST_F(FrameProcessTest, RatesBeforeTheStateArrivesAreDropped) {
  SharedState state;
  FrameThread t(setup());
  t.start();
  t.send_frame(scene_.frame(0, kT0));
  t.send_frame(scene_.frame(100, kT0 + 1'000'000'000));  // measured, nowhere to go
  t.send(msg::Store{state.store});
  t.send_frame(scene_.frame(150, kT0 + 2'000'000'000));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(t.take());
  EXPECT_EQ(state.fps(), 0.0f);  // the window restarted at frame 100
  t.send_frame(scene_.frame(200, kT0 + 3'000'000'000));
  ASSERT_TRUE(t.take());
  EXPECT_EQ(state.fps(), 50.0f);  // 100 frames in 2 s
}

// The command handler may hold the state mutex while it waits for room in
// the thread's queue: frames must flow meanwhile, and the rate lands once
// the mutex is free, the newest rate only.
TEST_F(FrameProcessTest, ABusyStateMutexHoldsUpNoFrame) {
  SharedState state;
  auto changes = [&] {
    std::lock_guard lock(state.store->mutex);
    return state.store->value.add_listener(state.loop->handle());
  }();
  FrameThread t(setup());
  t.start();
  t.send(msg::Store{state.store});
  {
    std::lock_guard held(state.store->mutex);
    // 100 frames in 1 s, then 100 frames in 2 s.
    for (std::uint64_t n = 0; n <= 100; ++n) t.send_frame(scene_.frame(n, kT0 + static_cast<std::int64_t>(n) * 10'000'000));
    for (std::uint64_t n = 101; n <= 200; ++n)
      t.send_frame(scene_.frame(n, kT0 + 1'000'000'000 + static_cast<std::int64_t>(n - 100) * 20'000'000));
    for (int i = 0; i <= 200; ++i) ASSERT_TRUE(t.take()) << "frame " << i;
    EXPECT_EQ(state.store->value.as_ref().measured_fps, 0.0f);
  }
  // Nothing more is sent: the idle thread stores the rate on its own.
  const auto deadline = Clock::now() + kPatience;
  while (state.fps() == 0.0f && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(state.fps(), 50.0f);

  // The listeners saw one rate, the newest: a change of the test's own ends
  // the list.
  {
    std::lock_guard lock(state.store->mutex);
    state.store->value.modify_remote([](StoreType& s) { s.do_quit = true; });
  }
  std::vector<float> rates;
  runtime::spawn(state.loop->handle(), [&]() -> runtime::Task<void> {
    for (;;) {
      auto change = co_await changes.recv();
      if (!change) break;
      if (change->first.measured_fps != change->second.measured_fps) rates.push_back(change->second.measured_fps);
      if (change->second.do_quit) break;
    }
    state.loop->stop();
  });
  state.loop->run();
  EXPECT_EQ(rates, std::vector<float>{50.0f});
}

// Detection follows SetTracking until the state arrives, then the state's
// flag, read before each message.
TEST_F(FrameProcessTest, AnnotatedFramesFollowDetection) {
  SharedState state;
  ImPtDetectCfg circle;
  circle.valid_region = Shape::circle({80, 60, 50});
  FrameThread t(setup());
  t.start();
  std::uint64_t n = 0;
  auto frame_with = [&](Msg before) {
    t.send(std::move(before));
    t.send_frame(scene_.frame(n++));
    return t.take();
  };

  auto off = frame_with(msg::SetTracking{false});
  ASSERT_TRUE(off);
  EXPECT_EQ(off->frame.host_frame_number, 0u);
  EXPECT_EQ(off->frame.image_data, scene_.frame(0).image_data);
  EXPECT_TRUE(off->found_points.empty());
  EXPECT_EQ(off->valid_display, std::nullopt);
  EXPECT_EQ(off->name, std::nullopt);

  auto on = frame_with(msg::SetTracking{true});
  ASSERT_TRUE(on);
  EXPECT_EQ(on->valid_display, Shape::everything());

  auto in_circle = frame_with(msg::SetExpConfig{circle});
  ASSERT_TRUE(in_circle);
  EXPECT_EQ(in_circle->valid_display, Shape::circle({80, 60, 50}));

  // From the state on, its flag decides: read before each message, it
  // overrides SetTracking before the next frame.
  auto stored = frame_with(msg::Store{state.store});
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->valid_display, std::nullopt);
  auto overridden = frame_with(msg::SetTracking{true});
  ASSERT_TRUE(overridden);
  EXPECT_EQ(overridden->valid_display, std::nullopt);
  state.set_detection(true);
  auto state_on = frame_with(msg::SetTracking{false});
  ASSERT_TRUE(state_on);
  EXPECT_EQ(state_on->valid_display, Shape::circle({80, 60, 50}));
}

// The points handed to streaming are the tracker's, frame by frame.
TEST_F(FrameProcessTest, FoundPointsAreTheTrackersPoints) {
  FrameThread t(setup());
  t.start();
  t.send(msg::SetTracking{true});
  auto reference = tessory::ImTracker::create("sim", kWidth, kHeight, ImPtDetectCfg{}).value();
  std::size_t with_points = 0;
  for (std::uint64_t n = 0; n < 60; ++n) {
    t.send_frame(scene_.frame(n));
    auto got = t.take();
    ASSERT_TRUE(got);
    const auto want = to_found_points(reference.process_new_frame(scene_.frame(n)).value().points);
    ASSERT_EQ(got->found_points.size(), want.size()) << "frame " << n;
    for (std::size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(got->found_points[i].x, want[i].x);
      EXPECT_EQ(got->found_points[i].y, want[i].y);
      EXPECT_EQ(got->found_points[i].angle, want[i].angle);
    }
    with_points += !want.empty();
  }
  EXPECT_GT(with_points, 20u);  // the background is learned from 20 frames
}

TEST(ToFoundPoints, AngleIsTheSlopesArcTangent) {
  std::vector<tessory::DetectedPoint> points(3);
  points[0].x = 1.5;
  points[0].y = 100000000.25;  // rounded to a float
  points[1].slope_eccentricity = tessory::SlopeEccentricity{1.0, 2.0};
  points[2].slope_eccentricity = tessory::SlopeEccentricity{-1e300, 2.0};
  const auto found = to_found_points(points);
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].x, 1.5f);
  EXPECT_EQ(found[0].y, 100000000.0f);
  EXPECT_EQ(found[0].angle, std::nullopt);
  EXPECT_EQ(found[1].angle, std::atan(1.0f));
  EXPECT_EQ(found[2].angle, std::atan(-std::numeric_limits<float>::infinity()));
}

// CSV files open at the first frame processed with detection on after saving
// was switched on, and get the rows of the frames after it.
TEST_F(FrameProcessTest, CsvFollowsDetectionAndSaving) {
  const auto s = setup();
  FrameThread t(s);
  ::testing::internal::CaptureStdout();
  t.start();
  auto reference = tessory::ImTracker::create("sim", kWidth, kHeight, ImPtDetectCfg{}).value();
  std::vector<std::string> rows(2);  // what each file should get
  auto frames = [&](std::uint64_t from, std::uint64_t to, bool tracking, int file, bool opening) {
    for (std::uint64_t n = from; n < to; ++n) {
      t.send_frame(scene_.frame(n));
      if (!tracking) continue;
      const auto result = reference.process_new_frame(scene_.frame(n)).value();
      if (file >= 0 && !(opening && n == from)) append_csv_rows(rows[file], scene_.frame(n), result.points);
    }
  };
  t.send(msg::SetIsSavingTracking{true});
  frames(0, 5, false, -1, false);  // detection off: Starting waits
  t.send(msg::SetTracking{true});
  frames(5, 45, true, 0, true);  // the first file opens at frame 5
  t.send(msg::SetIsSavingTracking{true});
  frames(45, 50, true, 1, true);  // the second at frame 45
  t.send(msg::SetTracking{false});
  frames(50, 53, false, 1, false);  // open, but no rows
  t.send(msg::SetIsSavingTracking{false});
  t.send(msg::SetIsSavingTracking{false});  // already off: silent
  t.send(msg::SetIsSavingTracking{true});
  t.send(msg::SetIsSavingTracking{false});  // no file, still said
  t.close_input();
  t.join();
  const std::string out = ::testing::internal::GetCapturedStdout();

  const auto csvs = files_with(s.csv_dir, ".csv");
  ASSERT_EQ(csvs.size(), 2u);
  EXPECT_EQ(files_with(s.csv_dir, ".jpg").size(), 2u);
  EXPECT_EQ(out, "saving data to " + csvs[0].string() + ".\nsaving data to " + csvs[1].string() +
                     ".\nstopping data saving.\nstopping data saving.\n");
  const std::string header = csv_header(VERSION.build, ImPtDetectCfg{});
  EXPECT_EQ(read_file(csvs[0]), header + rows[0]);
  EXPECT_EQ(read_file(csvs[1]), header + rows[1]);
  EXPECT_GT(std::count(rows[0].begin(), rows[0].end(), '\n'), 10);
  for (const auto& csv : csvs) {
    fs::path jpg = csv;
    jpg.replace_extension(".jpg");
    EXPECT_EQ(read_file(jpg).substr(0, 2), "\xff\xd8") << jpg;
  }
}

TEST_F(FrameProcessTest, MoviesGetEveryFrameWhileRecording) {
  FrameThread t(setup());
  t.start();
  std::uint64_t n = 0;
  auto frames = [&](int count) {
    for (int i = 0; i < count; ++i) t.send_frame(scene_.frame(n++));
  };
  frames(2);
  t.send(msg::StartZMV{movie("a.zmv").string(), shared_types::RecordingFrameRate::Fps1});
  frames(5);  // the rate asked for is not applied: every frame is written
  t.send(msg::StartZMV{movie("b.zmv").string(), shared_types::RecordingFrameRate::Fps20});
  frames(3);
  t.send(msg::StopZMV{});
  t.send(msg::StopZMV{});  // nothing to stop
  frames(2);
  t.send(msg::StartZMV{movie("c.zmv").string(), shared_types::RecordingFrameRate::Maximum});
  frames(4);
  // A movie that cannot be created ends the thread; the open one is closed.
  // (Nothing is sent after it: the thread may already have ended.)
  t.send(msg::StartZMV{movie("missing/d.zmv").string(), shared_types::RecordingFrameRate::Maximum});
  EXPECT_EQ(t.join_error_chain(),
            (std::vector<std::string>{"No such file or directory (os error 2)", "No such file or directory (os error 2)"}));
  EXPECT_EQ(movie_frames(movie("a.zmv")), 5u);
  EXPECT_EQ(movie_frames(movie("b.zmv")), 3u);
  EXPECT_EQ(movie_frames(movie("c.zmv")), 4u);
  EXPECT_EQ(t.take_all_now().size(), 16u);
}

// Frame streaming falling 500 frames behind, or gone, ends the thread; the
// movie and the CSV file it had open are whole.
TEST_F(FrameProcessTest, HandOffFullOrClosedEndsTheThread) {
  struct Case {
    const char* name;
    bool close_output;
    int frames;  // the last one fails to be handed off
    std::string error;
  };
  const std::vector<Case> cases = {
      {"full", false, 501, "sending on a full channel"},
      {"closed", true, 1, "sending on a closed channel"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = setup();
    s.csv_dir = tmp_.path() / c.name;
    FrameThread t(s);
    t.start();
    if (c.close_output) t.close_output();
    t.send(msg::StartZMV{movie(std::string(c.name) + ".zmv").string(), shared_types::RecordingFrameRate::Fps20});
    t.send(msg::SetTracking{true});
    ::testing::internal::CaptureStdout();
    t.send(msg::SetIsSavingTracking{true});
    for (int n = 0; n < c.frames; ++n) t.send_frame(scene_.frame(static_cast<std::uint64_t>(n)));
    EXPECT_EQ(t.join_error_chain(), std::vector<std::string>{c.error});
    (void)::testing::internal::GetCapturedStdout();
    EXPECT_EQ(movie_frames(movie(std::string(c.name) + ".zmv")), static_cast<std::uint64_t>(c.frames));
    const auto csvs = files_with(s.csv_dir, ".csv");
    ASSERT_EQ(csvs.size(), 1u);
    EXPECT_TRUE(read_file(csvs[0]).starts_with(csv_header(VERSION.build, ImPtDetectCfg{})));
  }
}

TEST_F(FrameProcessTest, AllSendersGoneEndsTheThreadSayingWhere) {
  FrameThread t(setup());
  t.start();
  t.send(msg::StartZMV{movie("m.zmv").string(), shared_types::RecordingFrameRate::Fps20});
  t.send_frame(scene_.frame(0));
  t.close_input();
  const auto chain = t.join_error_chain();
  ASSERT_EQ(chain.size(), 2u);
  EXPECT_TRUE(chain[0].starts_with("getting message in frame process thread (")) << chain[0];
  EXPECT_TRUE(chain[0].find("frame_process.cpp:") != std::string::npos) << chain[0];
  EXPECT_TRUE(chain[0].ends_with(")")) << chain[0];
  EXPECT_EQ(chain[1], "receiving on a closed channel");
  EXPECT_EQ(movie_frames(movie("m.zmv")), 1u);
}

// Shutdown, driven by a mark of the test's own that goes up once the movie
// holds 10 frames: the start-up has queued everything before the thread runs.
class ShutdownTest : public FrameProcessTest {
 protected:
  static constexpr int kFrames = 50;

  FrameThread::Setup shutdown_setup(std::chrono::milliseconds budget) {
    auto s = setup();
    s.options.shutdown_budget = budget;
    s.options.shutting_down = [path = movie("m.zmv")] {
      std::error_code ec;
      const auto size = fs::file_size(path, ec);
      return !ec && size >= 41 + 10 * (std::uint64_t{kWidth} * kHeight + 8);
    };
    return s;
  }

  void queue_everything(FrameThread& t, SharedState& state) {
    state.set_detection(true);
    t.send(msg::Store{state.store});
    t.send(msg::StartZMV{movie("m.zmv").string(), shared_types::RecordingFrameRate::Fps20});
    t.send(msg::SetIsSavingTracking{true});
    // 200 frames per second: a rate would be stored at frame 100.
    for (int n = 0; n < kFrames; ++n)
      t.send_frame(scene_.frame(static_cast<std::uint64_t>(n) * 10,
                                kT0 + static_cast<std::int64_t>(n) * 50'000'000));
    t.close_input();
  }
};

TEST_F(ShutdownTest, QueuedFramesAreWrittenWithinTheBound) {
  SharedState state;
  auto s = shutdown_setup(std::chrono::minutes(2));
  FrameThread t(s);
  queue_everything(t, state);
  ::testing::internal::CaptureStdout();
  t.start();
  t.join();
  (void)::testing::internal::GetCapturedStdout();
  EXPECT_EQ(movie_frames(movie("m.zmv")), static_cast<std::uint64_t>(kFrames));
  // Rows for every frame after the opening one that had a point.
  const auto csvs = files_with(s.csv_dir, ".csv");
  ASSERT_EQ(csvs.size(), 1u);
  auto reference = tessory::ImTracker::create("sim", kWidth, kHeight, ImPtDetectCfg{}).value();
  std::string rows;
  for (int n = 0; n < kFrames; ++n) {
    const auto f = scene_.frame(static_cast<std::uint64_t>(n) * 10, kT0 + static_cast<std::int64_t>(n) * 50'000'000);
    const auto result = reference.process_new_frame(f).value();
    if (n > 0) append_csv_rows(rows, f, result.points);
  }
  EXPECT_EQ(read_file(csvs[0]), csv_header(VERSION.build, ImPtDetectCfg{}) + rows);
  // Streaming got the frames before the mark only, and the state no rate.
  EXPECT_EQ(t.take_all_now().size(), 10u);
  EXPECT_EQ(state.fps(), 0.0f);
}

TEST_F(ShutdownTest, TheBoundCutsOffTheRestInOneWarning) {
  SharedState state;
  testkit::LogCapture log("orlund", spdlog::level::trace, testkit::kLevelAndMessage);
  FrameThread t(shutdown_setup(std::chrono::milliseconds(0)));
  queue_everything(t, state);
  ::testing::internal::CaptureStdout();
  t.start();
  EXPECT_TRUE(t.join());
  (void)::testing::internal::GetCapturedStdout();
  EXPECT_EQ(movie_frames(movie("m.zmv")), 10u);
  EXPECT_EQ(log.take(), std::vector<std::string>{
                            "warning 40 frames still queued at shutdown were not written: the 0 ms limit ran out"});
}

TEST_F(ShutdownTest, AnIdleThreadEndsAtTheBoundAndClosesItsFiles) {
  std::atomic<bool> mark{false};
  auto s = setup();
  s.options.shutdown_budget = std::chrono::milliseconds(20);
  s.options.idle_wake = std::chrono::milliseconds(5);
  s.options.shutting_down = [&] { return mark.load(); };
  FrameThread t(s);
  t.start();
  t.send(msg::StartZMV{movie("m.zmv").string(), shared_types::RecordingFrameRate::Fps20});
  for (std::uint64_t n = 0; n < 3; ++n) t.send_frame(scene_.frame(n));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(t.take());
  mark = true;  // a sender stays: only the bound ends the thread
  EXPECT_TRUE(t.join());
  EXPECT_EQ(movie_frames(movie("m.zmv")), 3u);
}

// The wrapper the start-up uses: the start gate opens once the tracker
// exists, the report names the starter's place, and the end can be waited
// for.
class SpawnTest : public ::testing::Test {
 protected:
  FrameProcessArgs args(runtime::BlockingReceiver<Msg> rx, runtime::BlockingSender<AnnotatedFrame> out) {
    return FrameProcessArgs{"sim", kWidth, kHeight, shared_types::PixelFormat::MONO8, ImPtDetectCfg{},
                            tmp_.path(), std::move(rx), std::move(out), {}};
  }
  testkit::TempDir tmp_;
};

TEST_F(SpawnTest, StartsAndReportsItsEndAtTheStartersPlace) {
  auto [tx, rx] = runtime::blocking_channel<Msg>(500);
  auto [out_tx, out_rx] = runtime::blocking_channel<AnnotatedFrame>(500);
  ::testing::internal::CaptureStderr();
  const int line = __LINE__ + 1;
  auto thread = spawn_frame_process_thread(args(std::move(rx), std::move(out_tx)));
  ASSERT_TRUE(thread);
  EXPECT_TRUE(thread->wait_started());
  Scene scene;
  ASSERT_TRUE(tx.send(msg::Frame{scene.frame(0)}));
  EXPECT_TRUE(out_rx.recv_until(Clock::now() + kPatience));
  { auto gone = std::move(tx); }
  EXPECT_TRUE(thread->wait_for_end(kPatience));
  const std::string err = ::testing::internal::GetCapturedStderr();
  const std::string first =
      fmt::format("Error ({}:{}): getting message in frame process thread (", __FILE__, line);
  EXPECT_TRUE(err.starts_with(first)) << err;
  EXPECT_TRUE(err.ends_with(")\nCaused by: receiving on a closed channel\nbacktrace:\n\n")) << err;
}

// Frame forwarding and frame streaming end the process as soon as they find
// their queue closed: by then the error that ended the thread is on screen.
TEST_F(SpawnTest, TheErrorIsReportedBeforeEitherQueueCloses) {
  auto [tx, rx] = runtime::blocking_channel<Msg>(500);
  auto [out_tx, out_rx] = runtime::blocking_channel<AnnotatedFrame>(500);
  // Standard error into a file of our own, read while the thread's end is
  // being noticed.
  const fs::path err_path = tmp_.path() / "stderr";
  const int err_fd = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(err_fd, 0);
  const int saved = ::dup(STDERR_FILENO);
  ASSERT_GE(saved, 0);
  ASSERT_EQ(::dup2(err_fd, STDERR_FILENO), STDERR_FILENO);
  ::close(err_fd);
  struct Restore {
    int saved;
    ~Restore() {
      ::dup2(saved, STDERR_FILENO);
      ::close(saved);
    }
  } restore{saved};

  const int line = __LINE__ + 1;
  auto thread = spawn_frame_process_thread(args(std::move(rx), std::move(out_tx)));
  ASSERT_TRUE(thread);
  ASSERT_TRUE(thread->wait_started());
  const std::string missing = (tmp_.path() / "missing" / "a.zmv").string();
  ASSERT_TRUE(tx.send(msg::StartZMV{missing, shared_types::RecordingFrameRate::Fps20}));
  auto end = out_rx.recv_until(Clock::now() + kPatience);
  ASSERT_FALSE(end);
  EXPECT_EQ(end.error(), runtime::RecvFailure::Closed);
  const std::string report = read_file(err_path);
  EXPECT_EQ(report, fmt::format("Error ({}:{}): No such file or directory (os error 2)\n"
                                "Caused by: No such file or directory (os error 2)\n"
                                "backtrace:\n\n",
                                __FILE__, line));
  // The input queue closes too, no sooner.
  const auto deadline = Clock::now() + kPatience;
  bool closed = false;
  while (!closed && Clock::now() < deadline) {
    auto sent = tx.send(msg::StopZMV{});
    closed = !sent && sent.error().is_closed();
    if (!closed) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(closed);
  EXPECT_EQ(read_file(err_path), report);
  EXPECT_TRUE(thread->wait_for_end(kPatience));
}

TEST_F(SpawnTest, ATrackerThatCannotBeMadeIsReportedBeforeTheStarterWakes) {
  auto [tx, rx] = runtime::blocking_channel<Msg>(500);
  auto [out_tx, out_rx] = runtime::blocking_channel<AnnotatedFrame>(500);
  ASSERT_EQ(::setenv("TOLVARN_BIN_PIXELS", "256", 1), 0);
  ::testing::internal::CaptureStderr();
  const int line = __LINE__ + 1;
  auto thread = spawn_frame_process_thread(args(std::move(rx), std::move(out_tx)));
  ASSERT_TRUE(thread);
  EXPECT_FALSE(thread->wait_started());
  const std::string err = ::testing::internal::GetCapturedStderr();
  ::unsetenv("TOLVARN_BIN_PIXELS");
  EXPECT_TRUE(err.starts_with(fmt::format("Error ({}:{}): other error: could not parse to bins: ", __FILE__, line)))
      << err;
  EXPECT_TRUE(err.ends_with("\nbacktrace:\n\n")) << err;
  EXPECT_TRUE(thread->wait_for_end(kPatience));
  EXPECT_TRUE(tx.send(msg::StopZMV{}).error().is_closed());
}

}  // namespace
}  // namespace orlund
