// Opens a camera through the IEEE 1394 module, starts acquisition and prints
// each frame as the event loop receives it from the frame stream:
//
//   camera <name>
//   frame <number> <width>x<height> <pixel format> stride=<bytes> bytes=<size>
//   tick <n>            (with --tick-ms: a timer on the same loop)
//   end                 (after --count frames)
//
// An error prints "error: " and its debug text and exits with status 1.

#include <CLI/CLI.hpp>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>

#include "dax_dc1394/camera.hpp"
#include "dax/loop_waker.hpp"
#include "dax_dc1394/module.hpp"
#include "errors/log.hpp"
#include "runtime/event_loop.hpp"
#include "runtime/spawn.hpp"

namespace {

// Prints to standard output and returns 1, so that `return fail(...)` in main, and `status =
// fail(...)` in the task, both yield exit status 1.
int fail(const std::string& what) {
  std::cout << "error: " << what << std::endl;
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Prints the frames of an IEEE 1394 camera as they arrive."};
  std::string camera_name;
  // Unset means the endless frames() stream; a value picks frames_bounded(), and 0 ends the stream
  // at its first poll.
  std::optional<std::uint64_t> count;
  unsigned tick_ms = 0;
  app.add_option("--camera", camera_name, "camera name (default: the first camera found)");
  app.add_option("--count", count, "stop after this many frames (default: never)");
  app.add_option("--tick-ms", tick_ms, "also print a tick from a timer on the loop every this many ms");
  CLI11_PARSE(app, argc, argv);

  // Logging and loop failures print display() text, while module and camera failures print debug()
  // text.
  if (auto logging = errors::log::init_from_env(); !logging) return fail(logging.error().display());
  auto loop = runtime::EventLoop::create();
  if (!loop) return fail(loop.error().display());

  auto module = dax_dc1394::Dc1394Module::create();
  if (!module) return fail(module.error().debug());
  if (camera_name.empty()) {
    auto infos = (*module)->camera_infos();
    if (!infos) return fail(infos.error().debug());
    if (infos->empty()) return fail("no camera found");
    camera_name = std::string(infos->front().name());
  }
  auto camera = (*module)->camera(camera_name);
  if (!camera) return fail(camera.error().debug());
  std::cout << "camera " << (*camera)->name() << std::endl;
  // A failure here or at the start exits before any stream exists.
  if (auto r = (*camera)->set_acquisition_mode(dax::AcquisitionMode::Continuous); !r) return fail(r.error().debug());
  if (auto r = (*camera)->acquisition_start(); !r) return fail(r.error().debug());
  auto stream = count ? (*camera)->frames_bounded(*count) : (*camera)->frames();
  if (!stream) return fail(stream.error().debug());

  // The tasks capture ev, stream and status by reference, which is sound because ev.run() below
  // blocks until the loop stops.
  runtime::EventLoop& ev = **loop;
  int status = 0;
  runtime::spawn(ev.handle(), [&]() -> runtime::Task<void> {
    // One waker serves every poll, since a stream may keep the waker of its first NotReady.
    auto waker = std::make_shared<dax::LoopWaker>(ev.remote());
    for (;;) {
      // next_outcome never yields NotReady, so the final else below is StreamEnd.
      dax::Poll p = co_await dax::next_outcome(**stream, waker);
      if (auto* f = std::get_if<dax::Frame>(&p)) {
        std::cout << "frame " << f->host_frame_number << ' ' << f->roi.width << 'x' << f->roi.height << ' '
                  << f->pixel_format.debug() << " stride=" << f->stride << " bytes=" << f->image_data.size()
                  << std::endl;
      } else if (auto* e = std::get_if<dax::DaxError>(&p)) {
        status = fail(e->debug());
        break;
      } else {
        std::cout << "end" << std::endl;
        break;
      }
    }
    // Stopping the loop ends ev.run() in main, which would otherwise keep serving the tick timer.
    ev.stop();
  });
  // With the default of 0, no timer task is spawned.
  if (tick_ms > 0) {
    runtime::spawn(ev.handle(), [&]() -> runtime::Task<void> {
      boost::asio::steady_timer timer(ev.context());
      for (std::uint64_t n = 0;; ++n) {
        // The expiry is set anew after each tick, so the interval runs from the previous print;
        // with --tick-ms 100, tick 0 comes after about 100 ms.
        timer.expires_after(std::chrono::milliseconds(tick_ms));
        boost::system::error_code ec;
        // redirect_error puts a failed or cancelled wait into ec instead of throwing, and the task
        // then just returns.
        co_await timer.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
        if (ec) co_return;
        std::cout << "tick " << n << std::endl;
      }
    });
  }
  // status is read only after the loop has stopped.
  ev.run();
  return status;
}
