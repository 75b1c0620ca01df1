#pragma once
// The frame-processing thread: the one thread that does the per-frame work.
//
// It owns the object tracker, the movie writer and the CSV tracking file, and
// acts on the `Msg`s of `to_frame_process` one at a time, in arrival order.
// For each frame, in this order:
//   1. measured frame rate: over windows of at least 100 host frame numbers
//      (dropped frames count), stored as `measured_fps` in the shared state;
//   2. detection, when on: the tracker's points, then the CSV step
//      (csv_file.hpp), then the valid region to show;
//   3. the movie frame, while recording;
//   4. an AnnotatedFrame offered to `to_video_streaming` without waiting.
//
// The shared state. Nothing is read from it before `Msg::Store` arrives.
// Then, before each receive, the thread tries the state mutex without
// waiting and, when it gets it, takes `is_doing_object_detection` as its
// detection flag. It never waits for that mutex: the command handler may
// hold it while it waits for room in `to_frame_process`. A measured rate
// that finds the mutex busy is kept and stored at a later attempt (a newer
// rate replaces it); an idle thread wakes every `idle_wake` to try again.
// Rates measured before `Msg::Store` are dropped.
//
// How it ends. Only by an error, returned to the wrapper, which reports it
// (spawn_frame_process_thread):
//   - every sender of `to_frame_process` gone: "getting message in frame
//     process thread (<file>:<line>)", caused by "receiving on a closed
//     channel";
//   - `to_video_streaming` full ("sending on a full channel") or its
//     receiver gone ("sending on a closed channel"): frame streaming fell
//     500 frames behind or ended;
//   - the tracker, the movie writer or the CSV files fail: their error;
//   - the tracker refuses a configuration: fatal, "set_config()".
// On every way out, an open movie is closed with its frame count and an
// open CSV file is closed: both stay whole.
//
// Shutdown. Once the process-wide shutdown mark is set (errors::
// begin_shutdown), the thread stops touching the shared state and handing
// frames to streaming, and goes on writing the frames already queued to the
// movie and the CSV file for at most `shutdown_budget`, until its queue is
// empty and its senders gone. What is still queued then is dropped, the
// frames among it counted in one warning line (target "orlund"):
//   "<n> frames still queued at shutdown were not written: the <ms> ms limit ran out"
// The budget leaves room to close the files within the start-up's wait
// (kFrameProcessEndWait).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <source_location>
#include <string>
#include <vector>

#include "errors/error.hpp"
#include "errors/fatal.hpp"
#include "errors/result.hpp"
#include "framewire/annotated_frame.hpp"
#include "orlund/msg.hpp"
#include "runtime/blocking_queue.hpp"
#include "runtime/thread.hpp"
#include "shared_types/im_pt_detect_cfg.hpp"
#include "shared_types/pixel_format.hpp"
#include "tessory/detected_point.hpp"

namespace orlund {

// How long shutdown waits for the thread's end (FrameProcessThread::
// wait_for_end), and how much of it the thread spends on queued frames.
inline constexpr std::chrono::milliseconds kFrameProcessEndWait{2000};
inline constexpr std::chrono::milliseconds kFrameProcessShutdownBudget{1500};

// Frames per measured-rate window.
inline constexpr std::uint64_t kRateWindow = 100;

struct FrameProcessOptions {
  std::chrono::milliseconds shutdown_budget = kFrameProcessShutdownBudget;
  std::chrono::milliseconds idle_wake{100};
  // The shutdown mark; tests give their own.
  std::function<bool()> shutting_down = errors::is_shutting_down;
};

// The tracker's points as frame streaming shows them: x and y as floats,
// and the angle atan(slope) (single precision) of points with a slope.
std::vector<framewire::FoundPoint> to_found_points(const std::vector<tessory::DetectedPoint>& points);

// The thread's body. Creates the tracker (camera name, size and the initial
// configuration) and opens `started`; a tracker that cannot be created ends
// the body with its error before `started` is opened (the caller fails it
// after reporting). Otherwise runs until an error ends it (see above).
// `csv_save_dir`: where CSV files and snapshots go, "~" already expanded.
// The two queue ends stay the caller's and close only when it lets them go:
// the frame-forwarding task and frame streaming end the process as soon as
// they find them closed, so the caller reports the error first.
errors::Result<void> frame_process_thread(
    std::string camera_name, std::uint32_t width, std::uint32_t height,
    shared_types::PixelFormat pixel_format, shared_types::ImPtDetectCfg cfg,
    std::filesystem::path csv_save_dir, runtime::StartSignal& started,
    runtime::BlockingReceiver<Msg>& to_frame_process,
    const runtime::BlockingSender<framewire::AnnotatedFrame>& to_video_streaming,
    const FrameProcessOptions& options = {});

struct FrameProcessArgs {
  std::string camera_name;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  shared_types::PixelFormat pixel_format = shared_types::PixelFormat::MONO8;
  shared_types::ImPtDetectCfg cfg;
  std::filesystem::path csv_save_dir;
  runtime::BlockingReceiver<Msg> to_frame_process;
  runtime::BlockingSender<framewire::AnnotatedFrame> to_video_streaming;
  FrameProcessOptions options;
};

// The start-up's hold on the running thread.
class FrameProcessThread {
 public:
  FrameProcessThread(runtime::StartGate gate, std::future<void> ended)
      : gate_(std::move(gate)), ended_(std::move(ended)) {}

  // Blocks until the thread has its tracker (true) or has ended without one
  // (false; its error report is written by then).
  [[nodiscard]] bool wait_started() { return gate_.wait(); }
  // Blocks until the thread has ended, its files closed, or `limit` passes;
  // true when it has ended.
  bool wait_for_end(std::chrono::milliseconds limit = kFrameProcessEndWait) {
    return ended_.wait_for(limit) == std::future_status::ready;
  }

 private:
  runtime::StartGate gate_;
  std::future<void> ended_;
};

// Starts the detached thread "frame_process_thread" running
// frame_process_thread inside errors::run_thread_and_report, without exit on
// error: an error is reported with `where` (the caller's place, by default)
// as its location, and only the thread ends. Its queue ends close after the
// report, its end (wait_for_end) comes after both. Fails with the
// platform's error when the thread cannot be started.
errors::Result<FrameProcessThread> spawn_frame_process_thread(
    FrameProcessArgs args, std::source_location where = std::source_location::current());

}  // namespace orlund
