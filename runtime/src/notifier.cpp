#include "runtime/detail/notifier.hpp"

#include <algorithm>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace runtime::detail {

// One waiting coroutine: a timer that never expires, cancelled to wake it.
// The timer belongs to the waiting coroutine; the notifier keeps only weak
// references, so a coroutine destroyed with its loop leaves nothing behind.
struct Notifier::Sleeper {
  explicit Sleeper(const boost::asio::any_io_executor& executor)
      : timer(executor, boost::asio::steady_timer::time_point::max()) {}
  boost::asio::steady_timer timer;
};

std::uint64_t Notifier::ticket() const {
  std::lock_guard lock(mutex_);
  return generation_;
}

void Notifier::notify_all() {
  std::vector<std::weak_ptr<Sleeper>> woken;
  {
    std::lock_guard lock(mutex_);
    ++generation_;
    woken.swap(sleepers_);
  }
  if (woken.empty()) return;
  // Timers are touched only on the loop's thread; the post is dropped if the
  // loop is gone, and its waiters with it.
  loop_.post([woken = std::move(woken)] {
    for (const auto& weak : woken)
      if (auto sleeper = weak.lock()) sleeper->timer.cancel();
  });
}

boost::asio::awaitable<void> Notifier::wait(std::uint64_t ticket) {
  auto sleeper = std::make_shared<Sleeper>(co_await boost::asio::this_coro::executor);
  {
    std::lock_guard lock(mutex_);
    if (generation_ != ticket) co_return;
    std::erase_if(sleepers_, [](const std::weak_ptr<Sleeper>& s) { return s.expired(); });
    sleepers_.push_back(sleeper);
  }
  // The cancel is posted to this same thread, so it cannot run before the
  // wait below has started.
  boost::system::error_code ignored;
  co_await sleeper->timer.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ignored));
}

}  // namespace runtime::detail
