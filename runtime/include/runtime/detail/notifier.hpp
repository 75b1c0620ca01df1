#pragma once
// Wakes coroutines that wait on the event loop for a queue's state to change,
// from any thread. A waiter takes a ticket, checks the queue, and waits with
// that ticket; a change made after the ticket was taken always ends the wait,
// so no wake-up is lost between the check and the wait.

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "runtime/event_loop.hpp"

namespace runtime::detail {

class Notifier {
 public:
  explicit Notifier(RemoteHandle loop) : loop_(std::move(loop)) {}
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  std::uint64_t ticket() const;
  // Any thread. Ends every wait; never blocks on the waiters.
  void notify_all();
  // On the loop's thread, from work of the loop that is not a waiter's own
  // step: ends every wait and resumes the waiters before it returns.
  void notify_all_here();
  // On the loop's thread: returns at once if notify_all ran since `ticket`
  // was taken, else at the next notify_all. True when it left the loop.
  boost::asio::awaitable<bool> wait(std::uint64_t ticket);

  struct Sleeper;

 private:
  // Starts a new generation and takes the waiters of the old one.
  std::vector<std::weak_ptr<Sleeper>> take_sleepers();

  RemoteHandle loop_;
  mutable std::mutex mutex_;
  std::uint64_t generation_ = 0;
  std::vector<std::weak_ptr<Sleeper>> sleepers_;
};

}  // namespace runtime::detail
