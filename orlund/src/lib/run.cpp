#include "orlund/run.hpp"

#include <arpa/inet.h>
#include <sched.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "dax/loop_waker.hpp"
#include "dax_dc1394/camera.hpp"
#include "dax_dc1394/module.hpp"
#include "errors/fatal.hpp"
#include "errors/log.hpp"
#include "errors/os_error.hpp"
#include "errors/report.hpp"
#include "framewire/firehose.hpp"
#include "frontend_files.hpp"
#include "kiv_backend/app.hpp"
#include "orlund/browser_opener.hpp"
#include "orlund/callback_dispatch.hpp"
#include "orlund/camera_commands.hpp"
#include "orlund/frame_forward.hpp"
#include "orlund/frame_process.hpp"
#include "orlund/version.hpp"
#include "runtime/async_queue.hpp"
#include "runtime/blocking_queue.hpp"
#include "runtime/event_loop.hpp"
#include "runtime/interrupt_stream.hpp"
#include "runtime/spawn.hpp"
#include "runtime/thread.hpp"
#include "shared_types/store_type.hpp"
#include "version_check/version_check.hpp"

namespace orlund {

namespace run_detail {

bool is_loopback_address(const std::string& address) {
  const auto colon = address.rfind(':');
  if (colon == std::string::npos) return false;
  std::string host = address.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    in6_addr v6{};
    if (::inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &v6) != 1) return false;
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
  }
  in_addr v4{};
  if (::inet_pton(AF_INET, host.c_str(), &v4) != 1) return false;
  return (ntohl(v4.s_addr) >> 24) == 127;
}

std::string page_url(const std::string& address, unsigned port) {
  const auto colon = address.rfind(':');
  return "http://" + address.substr(0, colon) + ":" + std::to_string(port) + "/";
}

}  // namespace run_detail

namespace {

constexpr std::size_t kQueueSize = 500;
constexpr std::size_t kCallbackBuffer = 10;
constexpr std::size_t kNewStreamBuffer = 10;
constexpr const char* kEventsPath = "/orlund-events";

// The one way the running program ends (see run.hpp). Any thread; the first
// request wins, later ones change nothing.
class ExitRequest {
 public:
  ExitRequest(runtime::RemoteHandle loop, runtime::EventLoop* raw) : loop_(std::move(loop)), raw_(raw) {}

  void request(int status) {
    int none = -1;
    if (!status_.compare_exchange_strong(none, status)) return;
    errors::begin_shutdown();
    // Posted rather than called: the loop may already be gone (then the
    // post is dropped), and the caller may be another thread.
    loop_.post([raw = raw_] { raw->stop(); });
  }

  // The status asked for; 0 when the loop ended without a request.
  int status() const {
    int s = status_.load();
    return s < 0 ? 0 : s;
  }

 private:
  runtime::RemoteHandle loop_;
  runtime::EventLoop* raw_;
  std::atomic<int> status_{-1};
};

runtime::Task<void> ctrl_c_task(runtime::InterruptStream interrupts, std::shared_ptr<ExitRequest> exit) {
  std::optional<int> signal = co_await interrupts.next();
  // A failed wait leaves the program running, with interrupts unhandled.
  if (!signal) co_return;
  std::printf("shutting down\n");
  std::fflush(stdout);
  exit->request(0);
}

// The camera and the objects made from it, released in the order that
// stops transmission last: frame stream and camera before their module.
struct CameraHold {
  std::shared_ptr<dax_dc1394::Dc1394Module> module;
  std::shared_ptr<dax::Camera> camera;

  void release() {
    camera.reset();
    module.reset();
  }
};

shared_types::StoreType initial_state(const CliArgs& args, dax::Camera& camera, const dax::Frame& first,
                                      const shared_types::RangedValue& gain,
                                      const shared_types::RangedValue& exposure, shared_types::AutoMode gain_auto,
                                      shared_types::AutoMode exposure_auto, shared_types::TriggerMode trigger_mode,
                                      shared_types::TriggerSelector trigger_selector) {
  shared_types::StoreType s;
  s.is_recording = false;
  s.format_str = args.zmv_filename_template;
  s.camera_name = std::string(camera.name());
  s.recording_filename = std::nullopt;
  s.recording_framerate = shared_types::RecordingFrameRate::Fps20;
  s.gain_auto = gain_auto;
  s.gain = gain;
  s.exposure_auto = exposure_auto;
  s.exposure_time = exposure;
  s.trigger_mode = trigger_mode;
  s.trigger_selector = trigger_selector;
  s.image_width = first.roi.width;
  s.image_height = first.roi.height;
  s.is_doing_object_detection = false;
  s.do_quit = false;
  s.measured_fps = 0.0f;
  s.is_saving_tracking = false;
  s.im_pt_detect_cfg = args.tracker_cfg;
  s.trovix_device_state = std::nullopt;
  s.trovix_device_path = args.trovix_device_path;
  return s;
}

// Start-up up to the running frame-processing thread, then the loop.
class Runner {
 public:
  explicit Runner(CliArgs args) : args_(std::move(args)) {}

  errors::Result<int> run() { return start_and_run(); }

 private:
  errors::Result<int> start_and_run() {
    const auto& log = errors::log::cached<"orlund">();
    log->debug("CLI request for camera {}",
               args_.camera_name ? "Some(" + errors::quoted(*args_.camera_name) + ")" : std::string("None"));

    // The module, its cameras, the chosen one.
    auto module = dax_dc1394::Dc1394Module::create();
    if (!module) return errors::fail(std::move(module).error());
    camera_.module = std::move(*module);
    log->info("camera module: {}", camera_.module->name());
    std::string name;
    {
      auto infos = camera_.module->camera_infos();
      if (!infos) return errors::fail(std::move(infos).error());
      for (const auto& info : *infos) log->info("  camera {} detected", info.name());
      if (infos->empty()) return errors::fail(errors::Error::msg("No cameras found."));
      name = args_.camera_name ? *args_.camera_name : std::string(infos->front().name());
    }
    auto opened = camera_.module->camera(name);
    if (!opened) return errors::fail(std::move(opened).error());
    camera_.camera = std::shared_ptr<dax::Camera>(std::move(*opened));
    dax::Camera& camera = *camera_.camera;
    const std::string camera_name(camera.name());
    log->info("  got camera {}", camera_name);

    // Acquisition, and the first frame, whose size and format
    // the state and the tracker take.
    if (auto r = camera.set_acquisition_mode(dax::AcquisitionMode::Continuous); !r)
      return errors::fail(std::move(r).error());
    if (auto r = camera.acquisition_start(); !r) return errors::fail(std::move(r).error());
    auto [to_frame_process, from_run] = runtime::blocking_channel<Msg>(kQueueSize);
    log->info("  started acquisition, waiting for first frame");
    auto first = camera.next_frame(std::nullopt);
    if (!first) return errors::fail(std::move(first).error());
    log->info("  acquired first frame: {}", first->roi.debug());

    // Scheduling of this thread, the loop's; every later thread is
    // made after it.
    if (args_.sched_params) {
      sched_param param{};
      param.sched_priority = args_.sched_params->priority;
      if (::sched_setscheduler(0, args_.sched_params->policy, &param) != 0)
        return errors::fail(errors::OsError(errno));
      log->info("Called POSIX sched_setscheduler() with policy {} priority {}", args_.sched_params->policy,
                args_.sched_params->priority);
    } else {
      log->info("Using default posix scheduler settings.");
    }

    // The asynchronous queues need the loop.
    auto [to_video_streaming, video_frames] = runtime::blocking_channel<framewire::AnnotatedFrame>(kQueueSize);
    auto created = runtime::EventLoop::create();
    if (!created) return errors::fail(std::move(created).error());
    loop_ = std::move(*created);
    runtime::LoopHandle handle = loop_->handle();
    auto [cam_arg_tx, cam_arg_rx] = runtime::unbounded_channel<CamArg>(handle);
    exit_ = std::make_shared<ExitRequest>(loop_->remote(), loop_.get());

    // The camera's values.
    auto gain_range = camera.gain_range();
    if (!gain_range) return errors::fail(std::move(gain_range).error());
    auto gain = camera.gain();
    if (!gain) return errors::fail(std::move(gain).error());
    auto exposure_range = camera.exposure_time_range();
    if (!exposure_range) return errors::fail(std::move(exposure_range).error());
    auto exposure = camera.exposure_time();
    if (!exposure) return errors::fail(std::move(exposure).error());
    auto gain_auto = camera.gain_auto();
    if (!gain_auto) return errors::fail(std::move(gain_auto).error());
    auto exposure_auto = camera.exposure_auto();
    if (!exposure_auto) return errors::fail(std::move(exposure_auto).error());
    auto trigger_mode = camera.trigger_mode();
    if (!trigger_mode) return errors::fail(std::move(trigger_mode).error());
    auto trigger_selector = camera.trigger_selector();
    if (!trigger_selector) return errors::fail(std::move(trigger_selector).error());
    log->info("  got camera values");

    // The state, shared from here on.
    auto store = std::make_shared<velmora::SharedTracked<shared_types::StoreType>>(initial_state(
        args_, camera, *first, {"gain", "dB", *gain, gain_range->first, gain_range->second},
        {"exposure time", "\u03bcsec", *exposure, exposure_range->first, exposure_range->second}, *gain_auto,
        *exposure_auto, *trigger_mode, *trigger_selector));
    store->value.set_remote(loop_->remote());

    // The frame-processing thread, awaited until it has its
    // tracker. One that fails has reported its error already.
    auto frame_thread = spawn_frame_process_thread(FrameProcessArgs{
        .camera_name = camera_name,
        .width = first->roi.width,
        .height = first->roi.height,
        .pixel_format = first->pixel_format,
        .cfg = args_.tracker_cfg,
        .csv_save_dir = args_.csv_save_dir,
        .to_frame_process = std::move(from_run),
        .to_video_streaming = std::move(to_video_streaming),
        .options = {},
    });
    if (!frame_thread) return errors::fail(std::move(frame_thread).error());
    // From here every way out sets the shutdown mark before the senders of
    // the thread's queue go (they were made before this guard, so they are
    // destroyed after it): the thread must not report its queue closing as
    // a second error.
    struct MarkShutdownOnExit {
      ~MarkShutdownOnExit() { errors::begin_shutdown(); }
    } mark_on_exit;
    if (!frame_thread->wait_started()) {
      errors::begin_shutdown();
      return errors::fail(ReportedElsewhere{});
    }
    log->info("  frame_process_thread spawned");

    // The backend; the socket is bound from here on.
    kiv_backend::KivConfig config;
    config.embedded_files = &embedded::frontend_files();
    config.cookie_name = "orlund-client";
    const std::string& address = args_.http_server_addr;
    auto created_app = kiv_backend::create_kiv_app_inner(handle, args_.jwt_secret, store, address,
                                                         std::move(config), kNewStreamBuffer, kEventsPath);
    if (!created_app) {
      return errors::fail(errors::Error(std::move(created_app).error())
                              .context("calling create_kiv_app_inner with address " + address));
    }
    std::optional<kiv_backend::KivApp> app(std::move(*created_app));
    const std::string url = run_detail::page_url(address, app->local_port());
    if (!run_detail::is_loopback_address(address)) {
      log->warn("listening on {}, which is not a loopback address: anyone who can reach it is given a token",
                address);
    }

    // Callbacks and stream bookkeeping.
    auto [ack_tx, ack_rx] = runtime::unbounded_channel<framewire::FirehoseAck>(handle);
    auto callbacks = app->service->add_callback_listener(kCallbackBuffer);
    runtime::spawn(handle,
                   handle_callback(std::move(callbacks), std::move(cam_arg_tx), std::move(ack_tx), to_frame_process));
    kiv_backend::ConnectionMap connections = kiv_backend::make_connection_map();
    runtime::spawn(handle, kiv_backend::track_stream_connections(std::move(app->connection_events), connections));

    // Before any task can send (none runs before the loop does).
    if (!to_frame_process.send(msg::Store{store})) errors::fatal("send Msg::Store");

    log->info("  installing frame stream handler");
    auto stream = camera.frames();
    if (!stream) return errors::fail(std::move(stream).error());
    version_check::setup_version_check(handle, APP_NAME, VERSION.text());
    auto exit_request = exit_;
    runtime::spawn(handle, frame_forward_task(std::move(*stream), std::make_shared<dax::LoopWaker>(loop_->remote()),
                                              to_frame_process, [exit_request](int status) { exit_request->request(status); }));
    // The last sender of run's own: from here the loop's tasks hold them all,
    // and the frame-processing thread's queue closes when they go.
    runtime::spawn(handle, camera_command_task(std::move(cam_arg_rx),
                                               CommandContext{camera_.camera, store, std::move(to_frame_process)}));

    if (args_.no_browser) {
      std::printf("listening at %s\n", url.c_str());
      std::fflush(stdout);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      auto opener = runtime::spawn_thread("browser opener", [url] { open_browser(url); });
      if (!opener) return errors::fail(std::move(opener).error());
      opener->detach();
    }

    // Frame streaming. Its error is reported, then ends the
    // program; the frame queue's receiver outlives both, so the
    // frame-processing thread never sees it closed before the shutdown mark.
    auto streaming = runtime::spawn_thread(
        "video_streaming", [connections, frames = std::move(video_frames), acks = std::move(ack_rx), exit_request]() mutable {
          bool failed = false;
          errors::run_thread_and_report(__FILE__, __LINE__, false, [&]() -> errors::Result<void> {
            auto r = framewire::firehose_loop(connections, frames, std::move(acks), kEventsPath);
            failed = !r;
            return r;
          });
          if (failed && !errors::is_shutting_down()) exit_request->request(1);
        });
    if (!streaming) return errors::fail(std::move(streaming).error());
    streaming->detach();

    log->info("  running forever");
    {
      auto interrupts = runtime::InterruptStream::create(handle, SIGINT);
      if (interrupts) runtime::spawn(handle, ctrl_c_task(std::move(*interrupts), exit_));
      else log->error("cannot handle interrupts: {}", interrupts.error().display());
    }
    loop_->run();
    errors::begin_shutdown();

    // Shutdown, in order: the backend and the loop with every task (frame
    // stream, camera command task, the remaining senders of the frame
    // queue); then the camera and its module (transmission stops); then the
    // frame-processing thread's last writes.
    app.reset();
    loop_.reset();
    // A second Ctrl-C now would cut off the movie and CSV file being closed.
    std::signal(SIGINT, SIG_IGN);
    camera_.release();
    if (!frame_thread->wait_for_end(kFrameProcessEndWait)) {
      log->warn("the frame-processing thread did not end within {} ms; its files may be incomplete",
                kFrameProcessEndWait.count());
    }
    return exit_->status();
  }

  CliArgs args_;
  CameraHold camera_;
  std::unique_ptr<runtime::EventLoop> loop_;
  std::shared_ptr<ExitRequest> exit_;
};

}  // namespace

errors::Result<int> run(CliArgs args) {
  Runner runner(std::move(args));
  return runner.run();
}

}  // namespace orlund
