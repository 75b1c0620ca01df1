#pragma once
// Polling a frame stream from a task of the event loop: the task sleeps on
// the loop (never blocking it) until the stream's waker is called, from
// whichever thread.

#include <cstdint>
#include <memory>

#include "dax/frame_stream.hpp"
#include "runtime/detail/notifier.hpp"
#include "runtime/event_loop.hpp"
#include "runtime/spawn.hpp"

namespace dax_dc1394 {

// The wake-up handle of one task. wake() may be called from any thread at any
// time: once the task or the loop is gone it does nothing.
class LoopWaker final : public dax::Waker {
 public:
  explicit LoopWaker(runtime::RemoteHandle loop) : notifier_(std::move(loop)) {}
  void wake() override { notifier_.notify_all(); }

  // On the loop: take a ticket before polling, and wait with it after a
  // NotReady; a wake() in between is never lost.
  std::uint64_t ticket() const { return notifier_.ticket(); }
  runtime::Task<void> wait(std::uint64_t ticket) { return notifier_.wait(ticket); }

 private:
  runtime::detail::Notifier notifier_;
};

// The next outcome of `stream` other than NotReady: a frame, an error or the
// end. Must always be awaited by the same task with the same waker.
runtime::Task<dax::Poll> next_outcome(dax::FrameStream& stream, std::shared_ptr<LoopWaker> waker);

}  // namespace dax_dc1394
