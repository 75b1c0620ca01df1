#include "orlund/frame_process.hpp"

#include <cmath>
#include <limits>
#include <mutex>
#include <optional>
#include <utility>

#include <fmt/format.h>
#include <spdlog/logger.h>

#include "errors/log.hpp"
#include "errors/report.hpp"
#include "orlund/csv_file.hpp"
#include "orlund/version.hpp"
#include "tessory/tracker.hpp"
#include "zmv/zmv_writer.hpp"

namespace orlund {

namespace {

using Clock = std::chrono::steady_clock;
using framewire::AnnotatedFrame;
using shared_types::StoreType;

std::shared_ptr<spdlog::logger> log() { return errors::log::get("orlund"); }

// The thread's state and its work on one message. Everything here belongs to
// the frame-processing thread. Destroying it closes the movie (frame count
// written) and the CSV file, whichever way the thread ends.
class FrameProcessor {
 public:
  FrameProcessor(tessory::ImTracker tracker, std::uint32_t width, std::uint32_t height,
                 shared_types::PixelFormat pixel_format, std::filesystem::path csv_save_dir,
                 runtime::BlockingSender<AnnotatedFrame> to_video_streaming)
      : tracker_(std::move(tracker)),
        width_(width),
        height_(height),
        pixel_format_(pixel_format),
        csv_(std::move(csv_save_dir), std::string(VERSION.build)),
        to_video_streaming_(std::move(to_video_streaming)) {}

  // Before each receive: the detection flag, and a rate still to store.
  // Never waits for the state mutex.
  void read_shared_state() {
    if (!store_) return;
    std::unique_lock lock(store_->mutex, std::try_to_lock);
    if (!lock.owns_lock()) return;
    tracking_ = store_->value.as_ref().is_doing_object_detection;
    store_pending_rate(lock);
  }

  // From now on: no shared state, no hand-off to streaming.
  void begin_shutdown() { shutting_down_ = true; }

  errors::Result<void> handle(Msg message) {
    return std::visit([this](auto& m) { return on(m); }, message);
  }

 private:
  errors::Result<void> on(msg::StartZMV& m) {
    // The new file exists before the old one is closed.
    auto writer = zmv::ZmvWriter::create(m.file_name, width_, height_, pixel_format_,
                                         zmv::TimestampSource::HostTimestamps);
    if (!writer) return errors::fail(std::move(writer).error());
    if (writer_) writer_->close();
    writer_.emplace(std::move(*writer));
    return {};
  }
  errors::Result<void> on(msg::StopZMV&) {
    writer_.reset();
    return {};
  }
  errors::Result<void> on(msg::SetTracking& m) {
    tracking_ = m.value;
    return {};
  }
  errors::Result<void> on(msg::SetIsSavingTracking& m) {
    if (m.value)
      csv_.start();
    else
      csv_.stop();
    return {};
  }
  errors::Result<void> on(msg::SetExpConfig& m) {
    if (!tracker_.set_config(m.cfg)) errors::fatal("set_config()");
    return {};
  }
  errors::Result<void> on(msg::Store& m) {
    store_ = std::move(m.store);
    return {};
  }
  errors::Result<void> on(msg::TakeCurrentImageAsBackground&) {
    tracker_.take_background();
    return {};
  }
  errors::Result<void> on(msg::ClearBackground& m) {
    tracker_.clear_background(m.value);
    return {};
  }
  errors::Result<void> on(msg::Frame& m) {
    dax::Frame& frame = m.frame;
    if (!shutting_down_) measure_rate(frame);

    std::vector<framewire::FoundPoint> found;
    std::optional<shared_types::Shape> valid_display;
    if (tracking_) {
      auto result = tracker_.process_new_frame(frame);
      if (!result) return errors::fail(std::move(result).error());
      ORLUND_TRY(csv_.frame(frame, result->points, tracker_.config()));
      found = to_found_points(result->points);
      const auto circle = tracker_.valid_region();
      valid_display = circle ? shared_types::Shape::circle(*circle) : shared_types::Shape::everything();
    }

    if (writer_) {
      auto written = writer_->write(frame);
      if (!written) return errors::fail(std::move(written).error());
    }

    if (shutting_down_) return {};
    auto sent = to_video_streaming_.try_send(
        AnnotatedFrame{std::move(frame), std::move(found), valid_display, std::nullopt});
    if (!sent) {
      return errors::fail(errors::Error::msg(sent.error().is_full() ? "sending on a full channel"
                                                                    : "sending on a closed channel"));
    }
    return {};
  }

  // Host frame numbers count every frame the camera delivered, so frames
  // dropped on the way here still count: the rate is the camera's.
  void measure_rate(const dax::Frame& frame) {
    const auto stamp = frame.host_timestamp.utc.time_since_epoch().count();
    if (!rate_start_) {
      rate_start_.emplace(frame.host_frame_number, stamp);
      return;
    }
    const std::uint64_t n = frame.host_frame_number - rate_start_->first;
    if (n < kRateWindow) return;
    std::int64_t d = 0;
    const bool fits = !__builtin_sub_overflow(stamp, rate_start_->second, &d);
    rate_start_.emplace(frame.host_frame_number, stamp);
    if (!fits || !store_) return;
    pending_rate_ = static_cast<float>(static_cast<double>(n) / static_cast<double>(d) * 1e9);
    std::unique_lock lock(store_->mutex, std::try_to_lock);
    if (lock.owns_lock()) store_pending_rate(lock);
  }

  void store_pending_rate(const std::unique_lock<std::mutex>&) {
    if (!pending_rate_) return;
    const float rate = *std::exchange(pending_rate_, std::nullopt);
    store_->value.modify_remote([rate](StoreType& s) { s.measured_fps = rate; });
  }

  tessory::ImTracker tracker_;
  std::uint32_t width_;
  std::uint32_t height_;
  shared_types::PixelFormat pixel_format_;
  CsvSaveState csv_;
  std::optional<zmv::ZmvWriter> writer_;
  runtime::BlockingSender<AnnotatedFrame> to_video_streaming_;
  SharedStore store_;
  bool tracking_ = false;
  bool shutting_down_ = false;
  // (host frame number, host time in ns) of the frame that opened the
  // current rate window.
  std::optional<std::pair<std::uint64_t, std::int64_t>> rate_start_;
  // A measured rate the state mutex was too busy to take.
  std::optional<float> pending_rate_;
};

// Drops what is still queued once the shutdown budget is spent, counting
// the frames among it.
void drop_queued(runtime::BlockingReceiver<Msg>& rx, std::optional<Msg> first,
                 std::chrono::milliseconds budget) {
  std::uint64_t frames = 0;
  auto count = [&](const Msg& m) { frames += std::holds_alternative<msg::Frame>(m); };
  if (first) count(*first);
  while (auto m = rx.try_recv()) count(*m);
  rx.close();
  if (frames > 0) {
    log()->warn("{} frames still queued at shutdown were not written: the {} ms limit ran out",
                frames, budget.count());
  }
}

}  // namespace

std::vector<framewire::FoundPoint> to_found_points(const std::vector<tessory::DetectedPoint>& points) {
  std::vector<framewire::FoundPoint> found;
  found.reserve(points.size());
  for (const auto& p : points) {
    framewire::FoundPoint f{static_cast<float>(p.x), static_cast<float>(p.y), std::nullopt};
    if (p.slope_eccentricity) f.angle = std::atan(static_cast<float>(p.slope_eccentricity->slope));
    found.push_back(f);
  }
  return found;
}

errors::Result<void> frame_process_thread(
    std::string camera_name, std::uint32_t width, std::uint32_t height,
    shared_types::PixelFormat pixel_format, shared_types::ImPtDetectCfg cfg,
    std::filesystem::path csv_save_dir, runtime::StartSignal& started,
    runtime::BlockingReceiver<Msg>& to_frame_process,
    const runtime::BlockingSender<framewire::AnnotatedFrame>& to_video_streaming,
    const FrameProcessOptions& options) {
  if (width > std::numeric_limits<std::int32_t>::max() ||
      height > std::numeric_limits<std::int32_t>::max()) {
    return errors::fail(tessory::ImTrackerError::other(
        fmt::format("image size {}x{} is too large", width, height)));
  }
  auto tracker = tessory::ImTracker::create(std::move(camera_name), static_cast<std::int32_t>(width),
                                            static_cast<std::int32_t>(height), cfg);
  if (!tracker) return errors::fail(std::move(tracker).error());
  FrameProcessor processor(std::move(*tracker), width, height, pixel_format,
                           std::move(csv_save_dir), to_video_streaming);
  started.succeed();

  auto& rx = to_frame_process;
  std::optional<Clock::time_point> deadline;
  auto shutdown_begun = [&] {
    if (!deadline && options.shutting_down()) {
      deadline = Clock::now() + options.shutdown_budget;
      processor.begin_shutdown();
    }
    return deadline.has_value();
  };
  for (;;) {
    if (!shutdown_begun()) processor.read_shared_state();
    const auto until = deadline ? *deadline : Clock::now() + options.idle_wake;
    const int receive_line = __LINE__ + 1;
    auto received = rx.recv_until(until);
    if (!received) {
      if (received.error() == runtime::RecvFailure::Closed) {
        return errors::fail(errors::Error::msg("receiving on a closed channel")
                                .context(fmt::format("getting message in frame process thread ({}:{})",
                                                     __FILE__, receive_line)));
      }
      if (deadline && Clock::now() >= *deadline) {
        drop_queued(rx, std::nullopt, options.shutdown_budget);
        return {};
      }
      continue;  // woken to look at the shared state and the shutdown mark
    }
    if (shutdown_begun() && Clock::now() >= *deadline) {
      drop_queued(rx, std::move(*received), options.shutdown_budget);
      return {};
    }
    ORLUND_TRY(processor.handle(std::move(*received)));
  }
}

errors::Result<FrameProcessThread> spawn_frame_process_thread(FrameProcessArgs args,
                                                              std::source_location where) {
  auto [signal, gate] = runtime::start_gate();
  std::promise<void> ended;
  auto ended_future = ended.get_future();
  auto thread = runtime::spawn_thread(
      "frame_process_thread",
      [args = std::move(args), signal = std::move(signal), ended = std::move(ended),
       file = where.file_name(), line = where.line()]() mutable {
        // Dropped last, when everything the thread owned is closed: its end
        // is what the start-up's wait_for_end waits for.
        std::promise<void> done = std::move(ended);
        {
          // Closed after the report: whoever finds a queue closed first ends
          // the process, and the error that ended this thread must be on
          // screen by then.
          auto from_queue = std::move(args.to_frame_process);
          auto to_streaming = std::move(args.to_video_streaming);
          errors::run_thread_and_report(file, line, false, [&] {
            return frame_process_thread(std::move(args.camera_name), args.width, args.height,
                                        args.pixel_format, std::move(args.cfg),
                                        std::move(args.csv_save_dir), signal, from_queue,
                                        to_streaming, args.options);
          });
          // After the report: the start-up wakes to an error already on screen.
          signal.fail();
        }
      });
  if (!thread) return errors::fail(std::move(thread).error());
  thread->detach();
  return FrameProcessThread(std::move(gate), std::move(ended_future));
}

}  // namespace orlund
