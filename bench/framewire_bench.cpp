// Frame streaming at 1280 x 1024: what the streaming thread spends per frame
// it sends, beside TurboJPEG encoding the same frame alone (quality 80).
//
//   framewire/8_browsers_1280x1024/ours       CPU per sent frame
//   framewire/8_browsers_1280x1024/turbojpeg  CPU per JPEG encoding
//
// scripts/bench prints the pair as one compare line. The streaming case
// replays 100 frames per second to 8 browsers on a simulated clock, so that
// it runs as fast as the machine allows and measures only CPU: each browser
// reads its stream at once and acknowledges a frame 100 ms after it got it
// plus its own network delay (1 to 22 ms), as the page does while playing.
// Browsers whose acknowledgements land in the same 10 ms frame interval
// share one encoding, the others each cost one. Its counters: the thread's
// CPU time per sent frame (also its items/s, which scripts/bench compares),
// the sent frames per offered frame and the encodings per sent frame.

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "camera_scene.hpp"
#include "frame_jpeg/frame_jpeg.hpp"
#include "framewire/firehose.hpp"
#include "runtime/event_loop.hpp"

namespace {

using namespace std::chrono_literals;
using framewire::UtcTime;

constexpr std::uint32_t kW = 1280, kH = 1024;
constexpr int kBrowsers = 8;
constexpr auto kFrameInterval = 10ms;
constexpr auto kAckDelay = 100ms;

dax::Frame mono8_frame() {
  dax::Frame f;
  f.roi = {0, 0, kW, kH};
  f.stride = kW;
  f.image_data = bench::camera_scene(kW, kH, kW);
  return f;
}

void streaming(benchmark::State& state) {
  auto loop = runtime::EventLoop::create().value();
  auto connections = kiv_backend::make_connection_map();
  std::vector<runtime::AsyncReceiver<std::string>> streams;
  for (int b = 0; b < kBrowsers; ++b) {
    auto [tx, rx] = runtime::async_channel<std::string>(loop->handle(), 10);
    connections->entries.emplace(b, kiv_backend::StreamEntry{std::move(tx), {}, "/orlund-events"});
    streams.push_back(std::move(rx));
  }
  auto [ack_tx, ack_rx] = runtime::unbounded_channel<framewire::FirehoseAck>(loop->handle());
  UtcTime now = UtcTime(std::chrono::sys_days(std::chrono::year(2024) / 5 / 6));
  framewire::Firehose firehose(connections, std::move(ack_rx), "/orlund-events",
                               [&now] { return now; });

  framewire::AnnotatedFrame frame{mono8_frame(), {{100.5f, 200.5f, 0.1f}, {640.f, 512.f, {}}},
                                  shared_types::Shape::everything(), std::nullopt};
  std::array<std::optional<UtcTime>, kBrowsers> ack_due;
  std::array<std::string, kBrowsers> sent_at;
  std::int64_t sent = 0, encodings = 0, frames = 0;
  for (auto _ : state) {
    now += kFrameInterval;
    frame.frame.host_frame_number = static_cast<std::uint64_t>(++frames);
    for (int b = 0; b < kBrowsers; ++b) {
      if (ack_due[b] && *ack_due[b] <= now) {
        (void)ack_tx.send({{static_cast<kiv_backend::ConnectionKey>(b), 0, sent_at[b], {}}, now});
        ack_due[b].reset();
      }
    }
    if (!firehose.offer(frame)) state.SkipWithError("offer failed");
    bool any = false;
    for (int b = 0; b < kBrowsers; ++b) {
      while (auto event = streams[b].try_recv()) {
        benchmark::DoNotOptimize(event.value().data());
        ++sent;
        any = true;
        ack_due[b] = now + kAckDelay + std::chrono::milliseconds(1 + 3 * b);
        sent_at[b] = framewire::format_rfc3339(now);
      }
    }
    encodings += any ? 1 : 0;
  }
  state.SetItemsProcessed(sent);
  // The thread's CPU time divided by the frames it sent.
  state.counters["cpu_per_sent"] = benchmark::Counter(
      static_cast<double>(sent), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["sent_per_frame"] = static_cast<double>(sent) / static_cast<double>(frames);
  state.counters["encodings_per_sent"] =
      static_cast<double>(encodings) / static_cast<double>(std::max<std::int64_t>(sent, 1));
}

void turbojpeg(benchmark::State& state) {
  const dax::Frame frame = mono8_frame();
  for (auto _ : state) {
    auto jpeg = frame_jpeg::frame_to_jpeg(frame, 80);
    if (!jpeg) state.SkipWithError("encoding failed");
    benchmark::DoNotOptimize(jpeg.value().data());
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(streaming)->Name("framewire/8_browsers_1280x1024/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(turbojpeg)
    ->Name("framewire/8_browsers_1280x1024/turbojpeg")
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
