// Frame capture against the stand-in library: the copied frame, its number,
// the errors of a fetch, and frame streams polled by tasks of the event loop.

#include <dirent.h>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <variant>

#include "dax/loop_waker.hpp"
#include "runtime/event_loop.hpp"
#include "runtime/spawn.hpp"
#include "sim/sim_fixture.hpp"

namespace dax_dc1394::testing {
namespace {

using namespace std::chrono_literals;
using shared_types::Endianness;
using shared_types::PixelFormat;

std::string text_of(const dax::Poll& p) {
  if (auto* f = std::get_if<dax::Frame>(&p)) return "frame " + std::to_string(f->host_frame_number);
  if (auto* e = std::get_if<dax::DaxError>(&p)) return "error " + e->display();
  if (std::holds_alternative<dax::StreamEnd>(p)) return "end";
  return "not ready";
}

std::string text_of(const dax::DaxResult<dax::Frame>& r) {
  return r ? "frame " + std::to_string(r->host_frame_number) : "error " + r.error().display();
}

// A waker that counts its calls before passing them on. Given a loop, it
// names it as the polling task's loop, so that the stream waits for its
// descriptor there; else the stream waits on a thread of its own.
class CountingWaker final : public dax::Waker {
 public:
  explicit CountingWaker(dax::WakerPtr inner, boost::asio::io_context* loop = nullptr)
      : inner_(std::move(inner)), loop_(loop) {}
  void wake() override {
    ++count;
    if (inner_) inner_->wake();
  }
  boost::asio::io_context* polling_loop() const override { return loop_; }
  std::atomic<int> count{0};

 private:
  dax::WakerPtr inner_;
  boost::asio::io_context* loop_;
};

int thread_count() {
  int n = 0;
  DIR* d = ::opendir("/proc/self/task");
  while (dirent* e = ::readdir(d))
    if (e->d_name[0] != '.') ++n;
  ::closedir(d);
  return n;
}

class Capture : public SimTest {};

TEST_F(Capture, CopiesTheWholeBufferWithItsGeometry) {
  open({{"ORLUND_SIM_WIDTH", "64"},
        {"ORLUND_SIM_HEIGHT", "48"},
        {"ORLUND_SIM_PADDING", "3"},
        {"ORLUND_SIM_TAIL_BYTES", "10"},
        {"ORLUND_SIM_FPS", "200"}});
  auto cam = start_first();
  auto before = std::chrono::system_clock::now();
  auto f = cam->next_frame(std::nullopt);
  ASSERT_TRUE(f) << f.error().debug();
  EXPECT_EQ(f->host_frame_number, 0u);
  EXPECT_EQ(f->roi, (shared_types::FrameROI{0, 0, 64, 48}));
  EXPECT_EQ(f->stride, 67u);
  EXPECT_EQ(f->image_data.size(), 67u * 48 + 10);
  EXPECT_EQ(f->pixel_format, PixelFormat::MONO8);
  EXPECT_FALSE(f->device_timestamp);
  EXPECT_GE(f->host_timestamp.utc, before - 1s);
  EXPECT_LE(f->host_timestamp.utc, std::chrono::system_clock::now());
  // The background of the scene is about 40 grey levels.
  EXPECT_NEAR(f->image_data[10 * 67 + 5], 40, 20);
}

TEST_F(Capture, Mono16FramesCarryTheirByteOrder) {
  for (auto [order, expected] : {std::pair{"big", Endianness::Big}, std::pair{"little", Endianness::Little}}) {
    SCOPED_TRACE(order);
    open({{"ORLUND_SIM_CODING", "MONO16"}, {"ORLUND_SIM_BYTE_ORDER", order}, {"ORLUND_SIM_FPS", "200"}});
    auto cam = start_first();
    auto f = cam->next_frame(std::nullopt);
    ASSERT_TRUE(f) << f.error().debug();
    EXPECT_EQ(f->pixel_format, PixelFormat::MONO16(expected));
    EXPECT_EQ(f->stride, 1280u);
    EXPECT_EQ(f->image_data.size(), 1280u * 480);
    cam.reset();
    TearDown();
  }
}

TEST_F(Capture, UnknownLayoutsAndShortFramesGiveTheBufferBack) {
  struct Case {
    Vars vars;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{{"ORLUND_SIM_CODING", "400"}}, "error DAXError(unimplemented conversion for coding 400)"},
      {{{"ORLUND_SIM_CODING", "RAW8"}, {"ORLUND_SIM_FILTER", "700"}},
       "error DAXError(unimplemented conversion for filter 700)"},
      {{{"ORLUND_SIM_CODING", "MONO16"}, {"ORLUND_SIM_BYTE_ORDER", "2"}},
       "error DAXError(unimplemented conversion for little_endian 2)"},
      {{{"ORLUND_SIM_SHORT_BY", "5"}}, "error DAXError(frame of 307195 bytes is shorter than its 480 rows of 640 bytes)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    Vars vars = c.vars;
    vars["ORLUND_SIM_FPS"] = "200";
    open(vars);
    auto cam = start_first();
    env().clear_calls();
    EXPECT_EQ(text_of(cam->next_frame(std::nullopt)), c.error);
    EXPECT_EQ(env().calls(),
              (Lines{"dc1394_capture_dequeue cam0 policy=672 = 0", "dc1394_capture_enqueue cam0 = 0"}));
    cam.reset();
    TearDown();
  }
}

TEST_F(Capture, ARefusedGiveBackDropsTheFrame) {
  open({{"ORLUND_SIM_FPS", "200"}, {"ORLUND_SIM_FAIL", "dc1394_capture_enqueue=-1@1"}});
  auto cam = start_first();
  EXPECT_EQ(text_of(cam->next_frame(std::nullopt)), "error BackendError(DC1394Error -1)");
  // The refused frame was numbered before its buffer went back.
  EXPECT_EQ(text_of(cam->next_frame(std::nullopt)), "frame 1");
}

TEST_F(Capture, TheCounterIsUnchangedByATimeoutAndSharedWithStreams) {
  open({{"ORLUND_SIM_FPS", "2"}});
  auto cam = start_first();
  EXPECT_EQ(text_of(cam->next_frame(0)), "error Timeout");
  EXPECT_EQ(text_of(cam->next_frame(std::nullopt)), "frame 0");
  EXPECT_EQ(text_of(cam->next_frame(10)), "error Timeout");
  EXPECT_EQ(text_of(cam->next_frame(3000)), "frame 1");
  auto stream = cam->frames();
  ASSERT_TRUE(stream);
  auto waker = std::make_shared<CountingWaker>(nullptr);
  std::string got;
  for (int i = 0; i < 3000 && got.empty(); ++i) {
    dax::Poll p = (*stream)->poll(waker);
    if (!std::holds_alternative<dax::NotReady>(p)) got = text_of(p);
    else std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(got, "frame 2");
}

TEST_F(Capture, TimedFetchOnACameraNeverStarted) {
  open({});
  auto cam = module_->camera("Orlund Sim-582164335728525313");
  ASSERT_TRUE(cam);
  EXPECT_EQ(text_of((*cam)->next_frame(0)), "error Bad file descriptor (os error 9)");
}

TEST_F(Capture, BoundedStreamsEndWithoutTouchingTheCamera) {
  open({{"ORLUND_SIM_FPS", "200"}});
  auto cam = start_first();
  auto waker = std::make_shared<CountingWaker>(nullptr);
  env().clear_calls();
  auto none = cam->frames_bounded(0);
  ASSERT_TRUE(none);
  EXPECT_EQ(text_of((*none)->poll(waker)), "end");
  EXPECT_EQ(text_of((*none)->poll(waker)), "end");
  EXPECT_EQ(env().calls(), Lines{});

  auto three = cam->frames_bounded(3);
  ASSERT_TRUE(three);
  Lines seen;
  while (seen.size() < 4) {
    dax::Poll p = (*three)->poll(waker);
    if (std::holds_alternative<dax::NotReady>(p)) std::this_thread::sleep_for(1ms);
    else seen.push_back(text_of(p));
  }
  EXPECT_EQ(seen, (Lines{"frame 0", "frame 1", "frame 2", "end"}));
  env().clear_calls();
  EXPECT_EQ(text_of((*three)->poll(waker)), "end");
  EXPECT_EQ(env().calls(), Lines{});
}

// Streams polled by a task of the event loop.
class StreamOnLoop : public SimTest {
 protected:
  StreamOnLoop() : loop_(runtime::EventLoop::create().value()) {}

  // Runs the loop until a task calls stop().
  void run() { loop_->run(); }
  // A task that counts timer ticks every 2 ms while the loop is free.
  void spawn_ticker(int& ticks) {
    runtime::spawn(loop_->handle(), [this, &ticks]() -> runtime::Task<void> {
      boost::asio::steady_timer timer(loop_->context());
      for (;;) {
        timer.expires_after(2ms);
        boost::system::error_code ec;
        co_await timer.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
        ++ticks;
      }
    });
  }

  std::unique_ptr<runtime::EventLoop> loop_;
};

TEST_F(StreamOnLoop, FramesArriveInOrderWithNoThreadOfTheirOwn) {
  open({{"ORLUND_SIM_FPS", "200"}, {"ORLUND_SIM_WIDTH", "160"}, {"ORLUND_SIM_HEIGHT", "120"}});
  auto cam = start_first();
  const int threads_capturing = thread_count();
  auto stream = cam->frames_bounded(40);
  ASSERT_TRUE(stream);
  Lines seen;
  int threads_during = 0;
  std::shared_ptr<CountingWaker> counting;
  runtime::spawn(loop_->handle(), [&]() -> runtime::Task<void> {
    auto waker = std::make_shared<dax::LoopWaker>(loop_->remote());
    for (;;) {
      dax::Poll p = co_await dax::next_outcome(**stream, waker);
      seen.push_back(text_of(p));
      if (seen.size() == 20) threads_during = thread_count();
      if (!std::holds_alternative<dax::Frame>(p)) break;
    }
    loop_->stop();
  });
  run();
  ASSERT_EQ(seen.size(), 41u);
  for (std::size_t i = 0; i < 40; ++i) EXPECT_EQ(seen[i], "frame " + std::to_string(i));
  EXPECT_EQ(seen.back(), "end");
  // At 200 frames per second the stream had to wait for most frames: the
  // loop itself watched the capture descriptor.
  EXPECT_EQ(threads_during, threads_capturing);
}

TEST_F(StreamOnLoop, AStalledCameraLeavesTheLoopFree) {
  open({{"ORLUND_SIM_FPS", "200"}, {"ORLUND_SIM_STALL_AFTER", "2"}});
  auto cam = start_first();
  auto stream = cam->frames();
  ASSERT_TRUE(stream);
  Lines seen;
  int ticks = 0;
  spawn_ticker(ticks);
  runtime::spawn(loop_->handle(), [&]() -> runtime::Task<void> {
    auto waker = std::make_shared<dax::LoopWaker>(loop_->remote());
    for (;;) seen.push_back(text_of(co_await dax::next_outcome(**stream, waker)));
  });
  runtime::spawn(loop_->handle(), [&]() -> runtime::Task<void> {
    boost::asio::steady_timer timer(loop_->context());
    // Slow machines get time to deliver both frames; a lost wake-up still
    // shows as a missing frame.
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    while ((ticks < 50 || seen.size() < 2) && std::chrono::steady_clock::now() < give_up) {
      timer.expires_after(5ms);
      co_await timer.async_wait(boost::asio::use_awaitable);
    }
    loop_->stop();
  });
  run();
  EXPECT_GE(ticks, 50);
  EXPECT_EQ(seen, (Lines{"frame 0", "frame 1"}));
  // The polling task is still waiting: the loop goes first, then the stream
  // and camera, whose waiter is blocked on the capture descriptor.
  loop_.reset();
  stream->reset();
  cam.reset();
}

// Both ways of waiting: on a thread of its own (a task that names no loop)
// and on the task's loop.
TEST_F(StreamOnLoop, ReleaseWhileAWaitIsPending) {
  for (auto [on_loop, module_first] : {std::pair{false, false}, {false, true}, {true, false}, {true, true}}) {
    SCOPED_TRACE(std::string(on_loop ? "on the loop" : "on a thread") + (module_first ? ", module first" : ""));
    loop_ = runtime::EventLoop::create().value();
    open({{"ORLUND_SIM_FPS", "200"}, {"ORLUND_SIM_STALL_AFTER", "1"}});
    auto cam = start_first();
    auto stream = cam->frames();
    ASSERT_TRUE(stream);
    std::shared_ptr<CountingWaker> waker;
    Lines seen;
    runtime::spawn(loop_->handle(), [&]() -> runtime::Task<void> {
      waker = std::make_shared<CountingWaker>(std::make_shared<dax::LoopWaker>(loop_->remote()),
                                              on_loop ? &loop_->context() : nullptr);
      const int threads_before = thread_count();
      boost::asio::steady_timer timer(loop_->context());
      // Poll until a wait sits on the stalled camera's descriptor (within a
      // time generous enough for a loaded machine and a sanitizer build).
      for (const auto give_up = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < give_up;) {
        dax::Poll p = (*stream)->poll(waker);
        seen.push_back(text_of(p));
        if (seen.back() == "not ready" && std::count(seen.begin(), seen.end(), "frame 0") == 1) break;
        timer.expires_after(5ms);
        co_await timer.async_wait(boost::asio::use_awaitable);
      }
      timer.expires_after(20ms);
      co_await timer.async_wait(boost::asio::use_awaitable);
      EXPECT_EQ(thread_count(), threads_before + (on_loop ? 0 : 1));
      const int wakes = waker->count;
      env().clear_calls();
      if (module_first) module_.reset();
      cam.reset();
      EXPECT_EQ(env().calls(), Lines{});  // the stream still holds the camera
      stream->reset();
      Lines expected{"dc1394_video_set_transmission cam0 on=0 = 0"};
      if (module_first) expected = {expected[0], "dc1394_camera_free cam0", "dc1394_free"};
      EXPECT_EQ(env().calls(), expected);
      // Nothing wakes the task once the camera is gone.
      timer.expires_after(30ms);
      co_await timer.async_wait(boost::asio::use_awaitable);
      EXPECT_EQ(waker->count, wakes);
      loop_->stop();
    });
    run();
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "frame 0"), 1);
    EXPECT_EQ(seen.back(), "not ready");
    TearDown();
  }
}

TEST_F(StreamOnLoop, TheWakeUpHandleOutlivesTheLoop) {
  open({{"ORLUND_SIM_FPS", "200"}, {"ORLUND_SIM_STALL_AFTER", "1"}});
  auto cam = start_first();
  auto stream = cam->frames();
  ASSERT_TRUE(stream);
  auto waker = std::make_shared<CountingWaker>(std::make_shared<dax::LoopWaker>(loop_->remote()));
  for (int i = 0; i < 200; ++i) {
    dax::Poll p = (*stream)->poll(waker);
    if (std::holds_alternative<dax::NotReady>(p) && i > 0) break;
    std::this_thread::sleep_for(5ms);
  }
  // The loop goes while the waiter holds its handle; a wake now is dropped.
  loop_.reset();
  waker->wake();
  stream->reset();
  cam.reset();
  EXPECT_GE(waker->count, 1);
}

}  // namespace
}  // namespace dax_dc1394::testing
