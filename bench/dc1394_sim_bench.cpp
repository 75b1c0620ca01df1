// The simulated camera must never be what limits a measurement of the
// program, so its own costs are measured here.
//
// sim/frame_<size>/ours: one frame of the default scene (3 spots, MONO8)
// drawn into a ring of 20 buffers, as the stand-in's generator thread draws
// it. sim/frame_<size>/memcpy: a memcpy of a frame of the same size from one
// of 8 sources into the same ring, the floor for anything that writes every
// byte of a fresh frame. One item is one frame.
//
// sim/library_<size>/produced: the stand-in library asked for more frames
// than it can make, with a consumer that only dequeues and gives the buffer
// back at once: items per second is the rate at which its generator thread
// fills buffers on one core, locking and wake-ups included. (Frames due
// while every buffer is taken are dropped without being drawn; they are not
// counted.) per_generator_core: the same frames over the generator thread's
// CPU time, the rate it would reach with a core to itself on a loaded
// machine.

#include <benchmark/benchmark.h>
#include <dc1394/dc1394.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include <stdlib.h>
#include <time.h>

#include "dc1394_sim/frames.hpp"

namespace {

constexpr int kRing = 20;

struct Size {
  std::uint32_t width, height;
};

dc1394_sim::FrameLayout mono8(Size s) { return {0, 0, s.width, s.height, s.width, 352, 512, true}; }

void frame_ours(benchmark::State& state, Size s, unsigned spots) {
  const dc1394_sim::FrameLayout layout = mono8(s);
  dc1394_sim::FrameSource source({1, s.width, s.height, spots}, layout);
  std::vector<std::vector<std::uint8_t>> ring(kRing, std::vector<std::uint8_t>(layout.image_bytes()));
  std::uint64_t n = 0;
  for (auto _ : state) {
    source.render(n, ring[n % kRing].data());
    benchmark::ClobberMemory();
    ++n;
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * layout.image_bytes()));
}

void frame_memcpy(benchmark::State& state, Size s) {
  const std::size_t bytes = std::size_t{s.width} * s.height;
  std::vector<std::vector<std::uint8_t>> sources(8), ring(kRing, std::vector<std::uint8_t>(bytes));
  for (std::size_t k = 0; k < sources.size(); ++k) sources[k].assign(bytes, static_cast<std::uint8_t>(k));
  std::uint64_t n = 0;
  for (auto _ : state) {
    std::memcpy(ring[n % kRing].data(), sources[n % sources.size()].data(), bytes);
    benchmark::ClobberMemory();
    ++n;
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

double cpu_seconds(clockid_t clock) {
  timespec t{};
  ::clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// One second of the stand-in flat out.
void library_produced(benchmark::State& state, Size s) {
  ::setenv("ORLUND_SIM_CAMERAS", "1", 1);
  ::setenv("ORLUND_SIM_WIDTH", std::to_string(s.width).c_str(), 1);
  ::setenv("ORLUND_SIM_HEIGHT", std::to_string(s.height).c_str(), 1);
  ::setenv("ORLUND_SIM_FPS", "1000000", 1);
  ::unsetenv("ORLUND_SIM_CALL_LOG");
  dc1394_t* ctx = dc1394_new();
  dc1394camera_list_t* list = nullptr;
  dc1394camera_t* cam = nullptr;
  if (ctx && dc1394_camera_enumerate(ctx, &list) == DC1394_SUCCESS && list && list->num > 0)
    cam = dc1394_camera_new(ctx, list->ids[0].guid);
  if (list) dc1394_camera_free_list(list);
  if (!cam || dc1394_capture_setup(cam, kRing, DC1394_CAPTURE_FLAGS_DEFAULT) != DC1394_SUCCESS ||
      dc1394_video_set_transmission(cam, DC1394_ON) != DC1394_SUCCESS) {
    state.SkipWithError("the stand-in did not start capturing");
  } else {
    auto take = [&]() {
      dc1394video_frame_t* f = nullptr;
      if (dc1394_capture_dequeue(cam, DC1394_CAPTURE_POLICY_WAIT, &f) != DC1394_SUCCESS || !f) return false;
      return dc1394_capture_enqueue(cam, f) == DC1394_SUCCESS;
    };
    std::uint64_t produced = 0;
    double generator_cpu = 0;
    for (auto _ : state) {
      // The first frame comes once the generator has drawn its noise fields.
      bool ok = take();
      const auto start = std::chrono::steady_clock::now();
      const double process_before = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID);
      const double consumer_before = cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
      while (ok && std::chrono::steady_clock::now() - start < std::chrono::seconds(1)) {
        ok = take();
        produced += ok;
      }
      if (!ok) {
        state.SkipWithError("dequeue failed");
        break;
      }
      state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      generator_cpu += (cpu_seconds(CLOCK_PROCESS_CPUTIME_ID) - process_before) -
                       (cpu_seconds(CLOCK_THREAD_CPUTIME_ID) - consumer_before);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(produced));
    if (generator_cpu > 0) state.counters["per_generator_core"] = static_cast<double>(produced) / generator_cpu;
    dc1394_video_set_transmission(cam, DC1394_OFF);
    dc1394_capture_stop(cam);
  }
  if (cam) dc1394_camera_free(cam);
  if (ctx) dc1394_free(ctx);
}

constexpr Size vga{640, 480}, sxga{1280, 1024};

BENCHMARK_CAPTURE(frame_ours, vga, vga, 3u)->Name("sim/frame_640x480/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(frame_memcpy, vga, vga)->Name("sim/frame_640x480/memcpy")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(frame_ours, sxga, sxga, 3u)->Name("sim/frame_1280x1024/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(frame_memcpy, sxga, sxga)->Name("sim/frame_1280x1024/memcpy")->Unit(benchmark::kMicrosecond);
// A group of animals.
BENCHMARK_CAPTURE(frame_ours, sxga_100, sxga, 100u)
    ->Name("sim/frame_1280x1024_100_spots/ours")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(frame_memcpy, sxga_100, sxga)
    ->Name("sim/frame_1280x1024_100_spots/memcpy")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(library_produced, vga, vga)
    ->Name("sim/library_640x480/produced")
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(library_produced, sxga, sxga)
    ->Name("sim/library_1280x1024/produced")
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
