/*
 * Forwards frames from a camera frame stream to the frame-processing thread's queue, and turns the
 * way the stream ends into the program's exit. frame_forward_loop awaits each outcome in turn. It
 * returns cleanly at end of stream and returns any stream error. It drops a frame when the queue
 * is full and fails once the receiver is gone. frame_forward_task runs that loop once; unless it
 * ended cleanly or with a SingleFrameError, it prints the error to stderr and calls
 * request_exit(1).
 */
#include "orlund/frame_forward.hpp"

#include <cstdio>
#include <string>
#include <variant>

#include "errors/log.hpp"

namespace orlund {

runtime::Task<dax::DaxResult<void>> frame_forward_loop(dax::FrameStream& stream,
                                                       std::shared_ptr<dax::LoopWaker> waker,
                                                       runtime::BlockingSender<Msg> to_frame_process) {
  const auto& log = errors::log::cached<"orlund">();
  for (;;) {
    dax::Poll outcome = co_await dax::next_outcome(stream, waker);
    if (auto* error = std::get_if<dax::DaxError>(&outcome)) co_return errors::fail(std::move(*error));
    if (std::holds_alternative<dax::StreamEnd>(outcome)) co_return dax::DaxResult<void>{};
    auto* frame = std::get_if<dax::Frame>(&outcome);
    if (frame == nullptr) continue;  // next_outcome never gives NotReady

    log->trace("  got frame {}: {}x{}", frame->host_frame_number, frame->roi.width, frame->roi.height);
    // try_send never waits, so a full queue costs one logged, dropped frame rather than stalling
    // this coroutine.
    auto sent = to_frame_process.try_send(msg::Frame{std::move(*frame)});
    if (sent) continue;
    if (sent.error().is_full()) {
      log->error("Channel full sending frame to process thread. Dropping frame data.");
      continue;
    }
    log->error("Frame process thread disconnected.");
    co_return errors::fail(dax::DaxError::dax_error("Disconnected when sending frame to frame process thread"));
  }
}

runtime::Task<void> frame_forward_task(dax::FrameStreamPtr stream, std::shared_ptr<dax::LoopWaker> waker,
                                       runtime::BlockingSender<Msg> to_frame_process,
                                       std::function<void(int)> request_exit) {
  dax::DaxResult<void> ended = co_await frame_forward_loop(*stream, std::move(waker), std::move(to_frame_process));
  if (ended) co_return;
  const dax::DaxError& error = ended.error();
  // A SingleFrameError only ends forwarding: no exit is requested, so the program keeps running
  // without new frames.
  if (error.kind() == dax::DaxError::Kind::SingleFrameError) {
    errors::log::cached<"orlund">()->warn("ignoring SingleFrameError");
    co_return;
  }
  const std::string line = "daxerr: " + error.debug() + "\n";
  // Written and flushed before request_exit so the error is on screen before shutdown starts.
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  request_exit(1);
}

}  // namespace orlund
