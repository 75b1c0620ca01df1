#pragma once
// Polling a frame stream from a task of the event loop: the task sleeps on
// the loop (never blocking it) until the stream's waker is called, from
// whichever thread. Works for any FrameStream.
//
//   auto waker = std::make_shared<dax::LoopWaker>(loop.remote());
//   for (;;) {
//     dax::Poll p = co_await dax::next_outcome(*stream, waker);
//     ...  // a Frame, a DaxError or StreamEnd, never NotReady
//   }

#include <cstdint>
#include <memory>

#include "dax/frame_stream.hpp"
#include "runtime/event_loop.hpp"
#include "runtime/notifier.hpp"
#include "runtime/spawn.hpp"

namespace dax {

// The wake-up handle of one polling task. wake() may be called from any
// thread at any time: once the task or the loop is gone it does nothing.
// During the polls that next_outcome makes, polling_loop() is the loop the
// task runs on.
class LoopWaker final : public Waker {
 public:
  explicit LoopWaker(runtime::RemoteHandle loop) : notifier_(std::move(loop)) {}
  void wake() override { notifier_.notify_all(); }
  void wake_on_loop() override { notifier_.notify_all_here(); }
  boost::asio::io_context* polling_loop() const override { return polling_loop_; }

  // On the loop: take a ticket before polling, and wait with it after a
  // NotReady; a wake() in between is never lost (runtime::Notifier). The
  // wait is true when the task left the loop.
  std::uint64_t ticket() const { return notifier_.ticket(); }
  runtime::Task<bool> wait(std::uint64_t ticket) { return notifier_.wait(ticket); }

 private:
  friend class PollingOn;
  friend runtime::Task<Poll> next_outcome(FrameStream& stream, std::shared_ptr<LoopWaker> waker);
  runtime::Notifier notifier_;
  boost::asio::io_context* polling_loop_ = nullptr;
  // The last outcome came from the first poll after a wait that left the
  // loop.
  bool outcome_after_wait_ = false;
};

// The next outcome of `stream` other than NotReady: a frame, an error or the
// end. Polls, and after a NotReady sleeps until `waker` is woken, then polls
// again. The loop's other work has its turn before each outcome: a call
// lets the loop run what is queued on it before it polls, except right after
// an outcome that ended a wait (the stream then usually has nothing, and the
// wait that follows is the turn; an outcome found at once gets its turn
// before it is returned). Every call for one stream must come from the same
// task with the same waker (a stream may keep the waker of its first
// NotReady). Never fails by itself; what the stream's poll throws comes out
// of the await.
runtime::Task<Poll> next_outcome(FrameStream& stream, std::shared_ptr<LoopWaker> waker);

}  // namespace dax
