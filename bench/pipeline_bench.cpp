// The whole frame pipeline of the program on the stand-in camera: the frame
// stream on the event loop, the real frame-forwarding task, the real
// frame-processing thread with detection and CSV saving on, and frame
// streaming (firehose_thread) with no browser connected. Two cases:
// 640x480 at 1,000 frames per second and 1280x1024 at 200, each for 60 s
// (ORLUND_PIPELINE_SECONDS sets another length).
//
// Printed per case: frames the stand-in lost because the program gave its
// ring buffers back too late, frames received from the stream, processed by
// the frame-processing thread, dropped at the full queue (the goal is none
// of either), and
//   compare pipeline/<case> ours=<ns> process_new_frame=<ns> ratio=<r>
// where ours is the frame-processing thread's CPU time per processed frame
// and the peer the tracker's process_new_frame alone, per frame, on frames of
// the same camera: the ratio is what the thread adds around detection (rate,
// CSV rows, hand-off).
//
// Between the frame-processing thread and firehose_thread sits a counting
// relay thread (it only moves each frame on), so that processed frames can
// be counted without touching either.

#include <dlfcn.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <spdlog/sinks/base_sink.h>

#include "dax/loop_waker.hpp"
#include "dax_dc1394/camera.hpp"
#include "dax_dc1394/module.hpp"
#include "errors/fatal.hpp"
#include "errors/log.hpp"
#include "framewire/firehose.hpp"
#include "orlund/frame_forward.hpp"
#include "orlund/frame_process.hpp"
#include "runtime/async_queue.hpp"
#include "runtime/blocking_queue.hpp"
#include "runtime/event_loop.hpp"
#include "runtime/spawn.hpp"
#include "stand_in.hpp"
#include "runtime/thread.hpp"
#include "shared_types/store_type.hpp"
#include "tessory/tracker.hpp"

namespace {

using Clock = std::chrono::steady_clock;

struct Case {
  unsigned width, height, fps;
  std::string name() const { return std::to_string(width) + "x" + std::to_string(height) + "_" + std::to_string(fps) + "fps"; }
};

void configure(const Case& c) {
  ::setenv("ORLUND_SIM_CAMERAS", "1", 1);
  ::setenv("ORLUND_SIM_WIDTH", std::to_string(c.width).c_str(), 1);
  ::setenv("ORLUND_SIM_HEIGHT", std::to_string(c.height).c_str(), 1);
  ::setenv("ORLUND_SIM_FPS", std::to_string(c.fps).c_str(), 1);
  ::setenv("ORLUND_SIM_SPOTS", "3", 1);
  ::unsetenv("ORLUND_SIM_CALL_LOG");
}

// CPU time (user + system) of this process's thread whose system name is
// `name`, in nanoseconds; 0 when there is none.
std::uint64_t thread_cpu_ns(const std::string& name) {
  const long ticks = ::sysconf(_SC_CLK_TCK);
  std::uint64_t total = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string c;
    std::getline(comm, c);
    if (c != name) continue;
    std::ifstream stat(task.path() / "stat");
    std::string s((std::istreambuf_iterator<char>(stat)), {});
    // Fields after the ")" that ends the name: state is field 3, utime 14,
    // stime 15.
    std::istringstream rest(s.substr(s.rfind(')') + 2));
    std::string field;
    std::uint64_t utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
      if (i == 14) utime = std::stoull(field);
      if (i == 15) stime = std::stoull(field);
    }
    total += (utime + stime) * 1'000'000'000ull / static_cast<std::uint64_t>(ticks);
  }
  return total;
}

// Counts the frames the forwarding task drops ("Channel full ...").
class DropCounter : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::atomic<std::uint64_t> dropped{0};
  std::atomic<std::uint64_t> other{0};

 protected:
  void sink_it_(const spdlog::details::log_msg& m) override {
    std::string_view text(m.payload.data(), m.payload.size());
    if (text.starts_with("Channel full")) ++dropped;
    else ++other;
  }
  void flush_() override {}
};

// Counts the frames of a stream as the forwarding task takes them.
class CountingStream final : public dax::FrameStream {
 public:
  explicit CountingStream(dax::FrameStreamPtr inner) : inner_(std::move(inner)) {}
  dax::Poll poll(const dax::WakerPtr& waker) override {
    dax::Poll p = inner_->poll(waker);
    if (std::holds_alternative<dax::Frame>(p)) received.fetch_add(1, std::memory_order_relaxed);
    return p;
  }
  std::atomic<std::uint64_t> received{0};

 private:
  dax::FrameStreamPtr inner_;
};

// Frames the stand-in could not hand over because its ring was full (the
// program did not give buffers back in time).
std::uint64_t ring_lost(dax_dc1394::Dc1394Module& m) {
  using Fn = std::uint64_t (*)(dc1394camera_t*);
  static auto fn = reinterpret_cast<Fn>(::dlsym(RTLD_DEFAULT, "orlund_dc1394_sim_dropped"));
  return fn ? fn(m.handle(0).raw()) : 0;
}

std::uint64_t thread_clock_ns() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<std::uint64_t>(t.tv_sec) * 1'000'000'000ull + static_cast<std::uint64_t>(t.tv_nsec);
}

// process_new_frame alone, per frame of CPU time, over frames of the camera.
double tracker_alone_ns(dax_dc1394::Dc1394Camera& camera, const Case& c) {
  std::vector<dax::Frame> frames;
  for (int i = 0; i < 64; ++i) frames.push_back(camera.next_frame(std::nullopt).value());
  auto tracker = tessory::ImTracker::create("bench", static_cast<std::int32_t>(c.width),
                                            static_cast<std::int32_t>(c.height), shared_types::ImPtDetectCfg{});
  if (!tracker) std::abort();
  for (int i = 0; i < 25; ++i) (void)tracker->process_new_frame(frames[static_cast<std::size_t>(i % 64)]);
  const int n = c.width * c.height > 640 * 480 ? 400 : 2000;
  const std::uint64_t start = thread_clock_ns();
  for (int i = 0; i < n; ++i) {
    auto r = tracker->process_new_frame(frames[static_cast<std::size_t>(i % 64)]);
    if (!r) std::abort();
  }
  return static_cast<double>(thread_clock_ns() - start) / n;
}

void run_case(const Case& c, double seconds) {
  configure(c);
  auto module = dax_dc1394::Dc1394Module::create().value();
  std::shared_ptr<dax_dc1394::Dc1394Camera> camera =
      std::move(module->camera(module->camera_infos().value().front().name()).value());
  camera->acquisition_start().value();
  dax::Frame first = camera->next_frame(std::nullopt).value();

  auto loop = runtime::EventLoop::create().value();
  auto [to_frame_process, from_forwarding] = runtime::blocking_channel<orlund::Msg>(500);
  auto [to_relay, relay_rx] = runtime::blocking_channel<framewire::AnnotatedFrame>(500);
  auto [relay_tx, streaming_rx] = runtime::blocking_channel<framewire::AnnotatedFrame>(500);
  auto [ack_tx, ack_rx] = runtime::unbounded_channel<framewire::FirehoseAck>(loop->handle());

  // Before any thread that logs starts: the sink list is not guarded.
  auto counter = std::make_shared<DropCounter>();
  auto log = errors::log::get("orlund");
  auto old_sinks = log->sinks();
  log->sinks() = {counter};

  shared_types::StoreType initial;
  initial.image_width = first.roi.width;
  initial.image_height = first.roi.height;
  initial.is_doing_object_detection = true;
  initial.is_saving_tracking = true;
  auto store = std::make_shared<velmora::SharedTracked<shared_types::StoreType>>(initial);
  store->value.set_remote(loop->remote());

  const std::string csv_dir = std::filesystem::temp_directory_path() / ("pipeline_bench_" + std::to_string(::getpid()));
  std::filesystem::create_directories(csv_dir);

  // The frame-processing thread, on a thread of our own so that its end
  // (its queue closed, after the run) is not reported.
  // Each case ends with the shutdown mark set (so that the state's
  // converter thread goes quietly); the next case's thread must not see it.
  orlund::FrameProcessOptions options;
  options.shutting_down = [] { return false; };
  auto [signal, gate] = runtime::start_gate();
  std::thread frame_thread([&, signal = std::move(signal), rx = std::move(from_forwarding),
                            tx = std::move(to_relay)]() mutable {
    errors::set_thread_name("frame_process_thread");
    ::pthread_setname_np(::pthread_self(), "frame_process_t");
    (void)orlund::frame_process_thread(std::string(camera->name()), first.roi.width, first.roi.height,
                                       first.pixel_format, shared_types::ImPtDetectCfg{}, csv_dir, signal,
                                       rx, tx, options);
  });
  if (!gate.wait()) std::abort();

  std::atomic<std::uint64_t> processed{0};
  std::thread relay([&, rx = std::move(relay_rx), tx = std::move(relay_tx)]() mutable {
    while (auto f = rx.recv()) {
      processed.fetch_add(1, std::memory_order_relaxed);
      if (!tx.try_send(std::move(*f))) break;
    }
  });
  auto connections = kiv_backend::make_connection_map();
  std::thread streaming([&, rx = std::move(streaming_rx), acks = std::move(ack_rx)]() mutable {
    (void)framewire::firehose_thread(connections, std::move(rx), std::move(acks), "/orlund-events");
  });

  (void)to_frame_process.send(orlund::msg::Store{store});
  (void)to_frame_process.send(orlund::msg::SetTracking{true});
  (void)to_frame_process.send(orlund::msg::SetIsSavingTracking{true});

  auto stream = std::make_unique<CountingStream>(std::move(camera->frames().value()));
  CountingStream* counting = stream.get();
  runtime::EventLoop* raw = loop.get();
  runtime::spawn(loop->handle(), orlund::frame_forward_task(std::move(stream),
                                                            std::make_shared<dax::LoopWaker>(loop->remote()),
                                                            to_frame_process, [raw](int) { raw->stop(); }));
  { auto gone = std::move(to_frame_process); }

  std::uint64_t cpu_start = thread_cpu_ns("frame_process_t");
  std::uint64_t processed_start = processed.load();
  std::uint64_t cpu_end = 0, processed_end = 0;
  std::thread timer([&, remote = loop->remote()] {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    cpu_end = thread_cpu_ns("frame_process_t");
    processed_end = processed.load();
    remote.post([raw] { raw->stop(); });
  });
  loop->run();
  timer.join();
  errors::begin_shutdown();
  const std::uint64_t received = counting->received.load();
  const std::uint64_t lost = ring_lost(*module);
  loop.reset();  // the forwarding task and its sender: the queue drains and closes
  frame_thread.join();
  relay.join();
  { auto gone = std::move(ack_tx); }
  streaming.join();
  log->sinks() = old_sinks;

  const double ours = processed_end > processed_start
                          ? static_cast<double>(cpu_end - cpu_start) / static_cast<double>(processed_end - processed_start)
                          : 0;
  const double peer = tracker_alone_ns(*camera, c);
  camera.reset();
  module.reset();
  std::filesystem::remove_all(csv_dir);

  std::printf("pipeline/%s: %.0f s, lost in the camera ring %llu, received %llu, processed %llu, dropped %llu, "
              "other errors %llu\n",
              c.name().c_str(), seconds, static_cast<unsigned long long>(lost), static_cast<unsigned long long>(received),
              static_cast<unsigned long long>(processed.load()), static_cast<unsigned long long>(counter->dropped.load()),
              static_cast<unsigned long long>(counter->other.load()));
  std::printf("compare pipeline/%s ours=%.0f process_new_frame=%.0f ratio=%.2f\n", c.name().c_str(), ours, peer,
              peer > 0 ? ours / peer : 0.0);
  std::fflush(stdout);
}

}  // namespace

int main(int, char** argv) {
  bench::use_stand_in(argv, "PIPELINE_BENCH_REEXEC");
  int argc = 0;
  while (argv[argc] != nullptr) ++argc;
  double seconds = 60;
  if (const char* s = ::getenv("ORLUND_PIPELINE_SECONDS"); s && *s) seconds = std::stod(s);
  for (const Case& c : {Case{640, 480, 1000}, Case{1280, 1024, 200}}) {
    if (bench::filter_selects(argc, argv, "pipeline/" + c.name())) run_case(c, seconds);
  }
  return 0;
}
