#pragma once
// Wakes tasks of the event loop from any thread, without losing a wake-up.
//
// A task that waits for something another thread makes happen (a frame, a
// value in a queue) follows one pattern:
//
//   for (;;) {
//     const std::uint64_t ticket = notifier.ticket();  // 1. take a ticket
//     if (ready()) break;                              // 2. look
//     co_await notifier.wait(ticket);                  // 3. wait with it
//   }
//
// and the other thread makes the thing ready, then calls notify_all(). A
// notify_all() that runs after the ticket was taken always ends the wait, even
// when it comes between the look and the wait.
//
// Threads: notify_all() and ticket() from any thread; wait() and
// notify_all_here() only on the loop given at construction. Lifetime: the
// notifier must outlive the tasks waiting on it; notify_all() stays safe
// after the loop is gone (the waiters went with it, and nothing is woken).

#include <cstdint>

#include "runtime/detail/notifier.hpp"
#include "runtime/event_loop.hpp"
#include "runtime/spawn.hpp"

namespace runtime {

class Notifier {
 public:
  explicit Notifier(RemoteHandle loop) : inner_(std::move(loop)) {}
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  // Any thread. The current generation: a wait with it ends at the next
  // notify_all(), or at once when one has run since.
  std::uint64_t ticket() const { return inner_.ticket(); }
  // Any thread. Ends every wait, now or through a post to the loop; never
  // blocks on the waiters and never runs them inline.
  void notify_all() { inner_.notify_all(); }
  // The loop's thread only, from work of the loop (a completion, a posted
  // function) that holds no lock a waiter may take, and never from a
  // waiter's own step: ends every wait and runs the waiters now, before it
  // returns, instead of through a post.
  void notify_all_here() { inner_.notify_all_here(); }
  // A task of the loop. Returns at once when notify_all() ran since `ticket`
  // was taken (false), else at the next notify_all() (true: the task left
  // the loop, whose other work had its turn meanwhile). Never fails.
  Task<bool> wait(std::uint64_t ticket) { return inner_.wait(ticket); }

 private:
  detail::Notifier inner_;
};

}  // namespace runtime
