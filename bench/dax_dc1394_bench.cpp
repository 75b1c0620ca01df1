// The capture path of the IEEE 1394 camera on the stand-in library.
//
// capture/<size>/ours: one frame through the frame stream as the event loop
// sees it: the loop's reactor finding the capture descriptor readable, the
// polling task woken, the frame dequeued, time-stamped, copied into its own
// buffer and the buffer given back, then the next poll finding nothing and
// queueing the next wait on the loop (each timed frame ends with the task
// waiting again, as a task that keeps up with its camera does). Waiting for
// the stand-in to produce the frame is not timed.
// capture/<size>/thread: the same, with the wait for the descriptor on a
// thread of its own that wakes the loop (a task that names no loop).
// capture/<size>/memcpy: a plain memcpy of the same bytes, fresh from the
// stand-in in the same way, into a buffer kept from frame to frame.
// capture/<size>/floor: the driver's calls and the copy into a fresh buffer,
// with no loop: what the path costs before any wake-up.
// capture/<size>/waited_floor: the floor plus the two system calls a waited
// frame cannot do without (the epoll_wait that finds the capture descriptor
// readable and the dequeue's read of it), with no loop: the least a frame
// the path had to wait for can cost.
// capture/<size>/floor_kept: the floor with the copy into a buffer kept from
// frame to frame (its capacity reused), as memcpy's: what recycling the
// frame's buffer could save.
//
// Then the frame stream runs on the loop at rising frame rates (MONO8, at
// 640x480 and 1280x1024) and, for each size, the highest rate at which it
// received every frame the stand-in was asked for is printed (unless
// --benchmark_filter leaves out "stream/<size>").

#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <poll.h>
#include <sys/epoll.h>
#include <stdlib.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <regex>
#include <string>
#include <variant>
#include <vector>

#include "dax_dc1394/camera.hpp"
#include "dax/loop_waker.hpp"
#include "dax_dc1394/module.hpp"
#include "runtime/event_loop.hpp"
#include "runtime/spawn.hpp"
#include "stand_in.hpp"

namespace {

using Clock = std::chrono::steady_clock;

struct Size {
  unsigned width, height;
};

void configure(Size s, unsigned fps) {
  ::setenv("ORLUND_SIM_CAMERAS", "1", 1);
  ::setenv("ORLUND_SIM_WIDTH", std::to_string(s.width).c_str(), 1);
  ::setenv("ORLUND_SIM_HEIGHT", std::to_string(s.height).c_str(), 1);
  ::setenv("ORLUND_SIM_FPS", std::to_string(fps).c_str(), 1);
  ::setenv("ORLUND_SIM_SPOTS", "1", 1);
  ::unsetenv("ORLUND_SIM_CALL_LOG");
}

std::uint64_t sim_dropped(dax_dc1394::Dc1394Module& m) {
  using Fn = std::uint64_t (*)(dc1394camera_t*);
  static auto fn = reinterpret_cast<Fn>(::dlsym(RTLD_DEFAULT, "orlund_dc1394_sim_dropped"));
  return fn ? fn(m.handle(0).raw()) : 0;
}

// A camera capturing on the stand-in, with its stream and a loop.
struct Rig {
  explicit Rig(Size s, unsigned fps) {
    configure(s, fps);
    loop = runtime::EventLoop::create().value();
    module = dax_dc1394::Dc1394Module::create().value();
    camera = std::move(module->camera(module->camera_infos().value().front().name()).value());
    camera->acquisition_start().value();
    stream = std::move(camera->frames().value());
    waker = std::make_shared<dax::LoopWaker>(loop->remote());
  }
  ~Rig() {
    loop.reset();
    stream.reset();
    camera.reset();
  }
  std::unique_ptr<runtime::EventLoop> loop;
  std::shared_ptr<dax_dc1394::Dc1394Module> module;
  std::unique_ptr<dax_dc1394::Dc1394Camera> camera;
  dax::FrameStreamPtr stream;
  std::shared_ptr<dax::LoopWaker> waker;
};

// Waits, untimed, until the stand-in has a frame waiting.
void await_frame(benchmark::State& state, int fd) {
  state.PauseTiming();
  pollfd p{fd, POLLIN, 0};
  while (::poll(&p, 1, -1) < 0) {
  }
  state.ResumeTiming();
}

// Hands a polling task's wake-ups on without naming its loop, so that the
// stream waits for its device on a thread of its own: the design the loop's
// own descriptor wait replaced, kept measurable beside it.
class ThreadWaitWaker final : public dax::Waker {
 public:
  explicit ThreadWaitWaker(std::shared_ptr<dax::LoopWaker> inner) : inner_(std::move(inner)) {}
  void wake() override { inner_->wake(); }

 private:
  std::shared_ptr<dax::LoopWaker> inner_;
};

// Notes a poll that found nothing: the task then waits.
class NotingNotReady final : public dax::FrameStream {
 public:
  explicit NotingNotReady(dax::FrameStream& inner) : inner_(inner) {}
  dax::Poll poll(const dax::WakerPtr& waker) override {
    dax::Poll p = inner_.poll(waker);
    if (std::holds_alternative<dax::NotReady>(p)) found_nothing = true;
    return p;
  }
  bool found_nothing = false;

 private:
  dax::FrameStream& inner_;
};

// The next outcome other than NotReady, polled with `waker`.
runtime::Task<dax::Poll> next_outcome_with(dax::FrameStream& stream, dax::LoopWaker& loop_waker,
                                           const dax::WakerPtr& waker) {
  for (;;) {
    const std::uint64_t ticket = loop_waker.ticket();
    dax::Poll p = stream.poll(waker);
    if (!std::holds_alternative<dax::NotReady>(p)) co_return p;
    co_await loop_waker.wait(ticket);
  }
}

void capture_stream(benchmark::State& state, Size s, bool own_thread) {
  // Fast enough that a frame is nearly always waiting; the ring of 20
  // buffers loses the surplus, which is not timed.
  Rig rig(s, 2000);
  std::uint64_t frames = 0, bytes = 0;
  std::string failure;
  const dax::WakerPtr thread_waker = std::make_shared<ThreadWaitWaker>(rig.waker);
  NotingNotReady stream(*rig.stream);
  runtime::spawn(rig.loop->handle(), [&]() -> runtime::Task<void> {
    for (;;) {
      dax::Poll p;
      if (own_thread)
        p = co_await next_outcome_with(stream, *rig.waker, thread_waker);
      else
        p = co_await dax::next_outcome(stream, rig.waker);
      if (auto* f = std::get_if<dax::Frame>(&p)) {
        benchmark::DoNotOptimize(f->image_data.data());
        bytes += f->image_data.size();
        ++frames;
        stream.found_nothing = false;
      } else {
        failure = "the stream ended or failed";
        co_return;
      }
    }
  });
  boost::asio::io_context& io = rig.loop->context();
  io.poll();  // the task's first poll
  const int fd = rig.module->handle(0).capture_fileno();
  for (auto _ : state) {
    await_frame(state, fd);
    const std::uint64_t before = frames;
    // The wake-up, then the loop until the task has taken the frame and is
    // waiting again.
    while ((frames == before || !stream.found_nothing) && failure.empty()) io.run_one();
  }
  if (!failure.empty()) state.SkipWithError(failure.c_str());
  state.SetItemsProcessed(static_cast<std::int64_t>(frames));
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void capture_ours(benchmark::State& state, Size s) { capture_stream(state, s, false); }
void capture_thread(benchmark::State& state, Size s) { capture_stream(state, s, true); }

// The same bytes, as fresh from the stand-in as ours get them, copied with
// memcpy into a buffer kept from one frame to the next; taking the frame and
// giving it back are not timed.
void capture_memcpy(benchmark::State& state, Size s) {
  Rig rig(s, 2000);
  dc1394::CameraHandle& cam = rig.module->handle(0);
  const int fd = cam.capture_fileno();
  std::vector<std::uint8_t> dst;
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    await_frame(state, fd);
    state.PauseTiming();
    auto frame = cam.capture_dequeue(DC1394_CAPTURE_POLICY_WAIT);
    if (!frame) {
      state.SkipWithError("dequeue failed");
      break;
    }
    const dc1394video_frame_t& rec = frame->record();
    dst.resize(rec.total_bytes);
    state.ResumeTiming();
    std::memcpy(dst.data(), rec.image, rec.total_bytes);
    benchmark::ClobberMemory();
    state.PauseTiming();
    bytes += rec.total_bytes;
    (void)frame->give_back();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}


// The floor of the capture path on this library: the driver's calls
// (dequeue, give back) and the copy into a fresh buffer, timed together, with
// no event loop, no readiness check and no time stamp. With `kept`, the copy
// goes into a buffer kept from frame to frame, its capacity reused: what a
// recycled frame buffer would save.
void capture_floor(benchmark::State& state, Size s, bool kept) {
  Rig rig(s, 2000);
  dc1394::CameraHandle& cam = rig.module->handle(0);
  const int fd = cam.capture_fileno();
  std::vector<std::uint8_t> dst;
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    await_frame(state, fd);
    auto frame = cam.capture_dequeue(DC1394_CAPTURE_POLICY_WAIT);
    if (!frame) {
      state.SkipWithError("dequeue failed");
      break;
    }
    const dc1394video_frame_t& rec = frame->record();
    // A fresh buffer lives for one frame, as a frame's own bytes do.
    std::vector<std::uint8_t> fresh;
    std::vector<std::uint8_t>& into = kept ? dst : fresh;
    into.assign(rec.image, rec.image + rec.total_bytes);
    benchmark::DoNotOptimize(into.data());
    bytes += rec.total_bytes;
    (void)frame->give_back();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

// The floor of a waited frame: the floor's driver calls and copy, plus the
// two system calls that a frame the path had to wait for cannot avoid: an
// epoll_wait that reports the capture descriptor readable, and the read of
// the descriptor inside the driver's non-blocking dequeue (the dequeue ours
// uses). No event loop, no task, no time stamp: what ours costs at best once
// it has waited. The descriptor is watched level-triggered, so a frame that
// is waiting is always reported at once.
void capture_waited_floor(benchmark::State& state, Size s) {
  Rig rig(s, 2000);
  dc1394::CameraHandle& cam = rig.module->handle(0);
  const int fd = cam.capture_fileno();
  const int ep = ::epoll_create1(EPOLL_CLOEXEC);
  epoll_event watch{};
  watch.events = EPOLLIN;
  watch.data.fd = fd;
  if (ep < 0 || ::epoll_ctl(ep, EPOLL_CTL_ADD, fd, &watch) != 0) {
    state.SkipWithError("cannot watch the capture descriptor");
    if (ep >= 0) ::close(ep);
    return;
  }
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    await_frame(state, fd);
    epoll_event ready{};
    if (::epoll_wait(ep, &ready, 1, -1) != 1) {
      state.SkipWithError("epoll_wait failed");
      break;
    }
    auto polled = cam.capture_poll();
    if (!polled || !*polled) {
      state.SkipWithError("no frame after the descriptor was readable");
      break;
    }
    dc1394::DequeuedFrame& frame = **polled;
    const dc1394video_frame_t& rec = frame.record();
    std::vector<std::uint8_t> dst(rec.image, rec.image + rec.total_bytes);
    benchmark::DoNotOptimize(dst.data());
    bytes += rec.total_bytes;
    (void)frame.give_back();
  }
  ::close(ep);
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

BENCHMARK_CAPTURE(capture_ours, ours, Size{640, 480})->Name("capture/640x480/ours");
BENCHMARK_CAPTURE(capture_thread, thread, Size{640, 480})->Name("capture/640x480/thread");
BENCHMARK_CAPTURE(capture_memcpy, memcpy, Size{640, 480})->Name("capture/640x480/memcpy");
BENCHMARK_CAPTURE(capture_floor, floor, Size{640, 480}, false)->Name("capture/640x480/floor");
BENCHMARK_CAPTURE(capture_waited_floor, waited_floor, Size{640, 480})->Name("capture/640x480/waited_floor");
BENCHMARK_CAPTURE(capture_floor, floor_kept, Size{640, 480}, true)->Name("capture/640x480/floor_kept");
BENCHMARK_CAPTURE(capture_ours, ours, Size{1280, 1024})->Name("capture/1280x1024/ours");
BENCHMARK_CAPTURE(capture_thread, thread, Size{1280, 1024})->Name("capture/1280x1024/thread");
BENCHMARK_CAPTURE(capture_memcpy, memcpy, Size{1280, 1024})->Name("capture/1280x1024/memcpy");
BENCHMARK_CAPTURE(capture_floor, floor, Size{1280, 1024}, false)->Name("capture/1280x1024/floor");
BENCHMARK_CAPTURE(capture_waited_floor, waited_floor, Size{1280, 1024})->Name("capture/1280x1024/waited_floor");
BENCHMARK_CAPTURE(capture_floor, floor_kept, Size{1280, 1024}, true)->Name("capture/1280x1024/floor_kept");

// Collects each case's time per item, for the summary lines.
class Collector : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
      auto it = r.counters.find("items_per_second");
      if (it == r.counters.end() || it->second.value <= 0) continue;
      std::string name = r.benchmark_name();
      auto slash = name.rfind('/');
      times[name.substr(0, slash)][name.substr(slash + 1)] = 1e9 / it->second.value;
    }
  }
  std::map<std::string, std::map<std::string, double>> times;
};

struct RateResult {
  std::uint64_t frames = 0;
  std::uint64_t dropped = 0;
  double seconds = 0;
};

// The stream on the loop, exactly as the program runs it, for `seconds`.
RateResult run_at(Size size, unsigned fps, double seconds) {
  Rig rig(size, fps);
  RateResult r;
  bool failed = false;
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  Clock::time_point first{};
  runtime::spawn(rig.loop->handle(), [&]() -> runtime::Task<void> {
    for (;;) {
      dax::Poll p = co_await dax::next_outcome(*rig.stream, rig.waker);
      if (!std::holds_alternative<dax::Frame>(p)) {
        failed = true;
        break;
      }
      if (r.frames++ == 0) first = Clock::now();
      if (Clock::now() >= end) break;
    }
    r.seconds = std::chrono::duration<double>(Clock::now() - first).count();
    rig.loop->stop();
  });
  rig.loop->run();
  r.dropped = sim_dropped(*rig.module);
  if (failed) r.dropped = ~std::uint64_t{0};
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  bench::use_stand_in(argv, "DAX_DC1394_BENCH_REEXEC");
  std::vector<Size> sweeps;
  for (Size s : {Size{640, 480}, Size{1280, 1024}}) {
    if (bench::filter_selects(argc, argv, "stream/" + std::to_string(s.width) + "x" + std::to_string(s.height)))
      sweeps.push_back(s);
  }
  benchmark::Initialize(&argc, argv);
  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  benchmark::Shutdown();
  // Against the goal's peer, then against what a waited frame cannot go below.
  for (const auto& [name, impls] : collector.times) {
    auto ours = impls.find("ours");
    if (ours == impls.end()) continue;
    for (const char* peer_name : {"memcpy", "waited_floor"}) {
      auto peer = impls.find(peer_name);
      if (peer == impls.end()) continue;
      std::printf("compare %s ours=%.0f %s=%.0f ratio=%.2f\n", name.c_str(), ours->second, peer_name, peer->second,
                  ours->second / peer->second);
    }
  }

  // A rate counts when the stand-in lost no frame and the stream received
  // what was asked (within 3%: the stand-in keeps to its rate on average,
  // and a shortfall means frames were not made or not taken in time). On a
  // shared machine a busy moment can stall the loop for a ring's worth of
  // frames, so a rate gets a second run before the sweep stops there.
  for (Size s : sweeps) {
    double best = 0;
    const char* limit = "none up to the highest rate tried";
    for (unsigned fps : {250u, 500u, 1000u, 2000u, 3000u, 5000u, 7500u, 10000u, 15000u, 20000u}) {
      bool kept = false;
      for (int attempt = 0; attempt < 2 && !kept; ++attempt) {
        RateResult r = run_at(s, fps, 2.0);
        const double received = r.seconds > 0 ? static_cast<double>(r.frames - 1) / r.seconds : 0;
        std::printf("stream %ux%u MONO8 asked=%u fps received=%.0f fps dropped=%llu\n", s.width, s.height, fps,
                    received, static_cast<unsigned long long>(r.dropped));
        limit = r.dropped != 0 ? "frames dropped" : "fewer frames received than asked";
        kept = r.dropped == 0 && received >= 0.97 * fps;
        if (kept) best = received;
      }
      if (!kept) break;
      limit = "none up to the highest rate tried";
    }
    std::printf("max_sustained_fps %ux%u MONO8 %.0f (every frame taken; above it: %s)\n", s.width, s.height, best,
                limit);
  }
  return 0;
}
