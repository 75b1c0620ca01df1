#include "dax/loop_waker.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <utility>
#include <variant>

namespace dax {

// Names the polling task's loop on the waker for the length of one poll, so
// that the loop is never named once the poll (or the task, or the loop) is
// over.
class PollingOn {
 public:
  PollingOn(LoopWaker& waker, boost::asio::io_context* loop) : waker_(waker) { waker_.polling_loop_ = loop; }
  PollingOn(const PollingOn&) = delete;
  PollingOn& operator=(const PollingOn&) = delete;
  ~PollingOn() { waker_.polling_loop_ = nullptr; }

 private:
  LoopWaker& waker_;
};

namespace {

// The io_context behind a task's executor (with or without work tracking);
// null for any other kind of executor.
boost::asio::io_context* loop_of(const boost::asio::any_io_executor& executor) {
  using Plain = boost::asio::io_context::executor_type;
  using Tracked = boost::asio::io_context::basic_executor_type<std::allocator<void>, 4>;
  if (const auto* e = executor.target<Plain>()) return &e->context();
  if (const auto* e = executor.target<Tracked>()) return &e->context();
  return nullptr;
}

}  // namespace

runtime::Task<Poll> next_outcome(FrameStream& stream, std::shared_ptr<LoopWaker> waker) {
  const WakerPtr as_waker = waker;
  const auto executor = co_await boost::asio::this_coro::executor;
  boost::asio::io_context* const loop = loop_of(executor);
  // The loop's other work has its turn before each outcome: a task that
  // awaits an outcome that is already there does not leave the loop, so a
  // stream that is always ready (a camera faster than its reader) would hold
  // the loop, and the page and the interrupt with it, for as long as it
  // stays ahead. The turn comes first, unless the last outcome ended a wait:
  // a stream that was just found ready once is then usually empty, and
  // giving the turn before the poll that finds it so would cost the loop a
  // turn of its reactor (a system call) per waited frame for nothing, the
  // wait being itself a turn.
  bool had_turn = false;
  if (!std::exchange(waker->outcome_after_wait_, false)) {
    co_await boost::asio::post(executor, boost::asio::use_awaitable);
    had_turn = true;
  }
  bool waited = false;
  for (;;) {
    const std::uint64_t ticket = waker->ticket();
    Poll p = [&] {
      PollingOn polling(*waker, loop);
      return stream.poll(as_waker);
    }();
    if (!std::holds_alternative<NotReady>(p)) {
      if (!had_turn) co_await boost::asio::post(executor, boost::asio::use_awaitable);
      waker->outcome_after_wait_ = waited;
      co_return p;
    }
    if (co_await waker->wait(ticket)) had_turn = waited = true;
  }
}

}  // namespace dax
