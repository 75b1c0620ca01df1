#include "runtime/detail/notifier.hpp"

#include <algorithm>
#include <list>
#include <utility>

#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime/unique_function.hpp"

namespace runtime::detail {

namespace {
class Sleepers;
}

// One waiting coroutine, as its completion handler. A wait costs no timer
// and no system call: waking it is calling the handler on the loop.
struct Notifier::Sleeper {
  UniqueFunction<void()> handler;
  Sleepers* owner = nullptr;
  std::list<std::shared_ptr<Sleeper>>::iterator place;
};

namespace {

using Handler = UniqueFunction<void()>;

// The waits of one loop. The loop keeps each waiting handler, never the
// coroutine or the notifier (which keep weak references), so that a coroutine
// still waiting when its loop goes is destroyed with the loop's other pending
// work and nothing is left behind. Only on the loop's thread.
class Sleepers final : public boost::asio::execution_context::service {
 public:
  static inline boost::asio::execution_context::id id;
  explicit Sleepers(boost::asio::execution_context& owner) : service(owner) {}

  std::shared_ptr<Notifier::Sleeper> add(Handler handler) {
    auto sleeper = std::make_shared<Notifier::Sleeper>();
    sleeper->handler = std::move(handler);
    sleeper->owner = this;
    sleeper->place = list_.insert(list_.end(), sleeper);
    return sleeper;
  }

  // The handler of `sleeper`, no longer kept; empty when taken before.
  static Handler take(Notifier::Sleeper& sleeper) {
    if (!sleeper.owner) return Handler();
    Handler handler = std::move(sleeper.handler);
    Sleepers* owner = std::exchange(sleeper.owner, nullptr);
    owner->list_.erase(sleeper.place);  // may drop the last share of `sleeper`
    return handler;
  }

 private:
  void shutdown() override {
    // Destroying a handler may end coroutines whose ends touch other waits:
    // take the whole list first.
    std::list<std::shared_ptr<Notifier::Sleeper>> all;
    all.swap(list_);
    for (const auto& sleeper : all) sleeper->owner = nullptr;
    for (const auto& sleeper : all) sleeper->handler = Handler();
  }

  std::list<std::shared_ptr<Notifier::Sleeper>> list_;
};

// Resumes the waiters that are still waiting, in the order they began.
void resume(const std::vector<std::weak_ptr<Notifier::Sleeper>>& woken) {
  for (const auto& weak : woken) {
    std::shared_ptr<Notifier::Sleeper> sleeper = weak.lock();
    if (!sleeper) continue;
    if (Handler handler = Sleepers::take(*sleeper)) handler();
  }
}

}  // namespace

std::uint64_t Notifier::ticket() const {
  std::lock_guard lock(mutex_);
  return generation_;
}

std::vector<std::weak_ptr<Notifier::Sleeper>> Notifier::take_sleepers() {
  std::vector<std::weak_ptr<Sleeper>> woken;
  std::lock_guard lock(mutex_);
  ++generation_;
  woken.swap(sleepers_);
  return woken;
}

void Notifier::notify_all() {
  std::vector<std::weak_ptr<Sleeper>> woken = take_sleepers();
  if (woken.empty()) return;
  // Handlers run only on the loop's thread; the post is dropped if the loop
  // is gone, and its waiters with it.
  loop_.post([woken = std::move(woken)] { resume(woken); });
}

void Notifier::notify_all_here() {
  // A waiter resumed here may let this notifier go: only the local list is
  // touched once the first one runs.
  const std::vector<std::weak_ptr<Sleeper>> woken = take_sleepers();
  resume(woken);
}

boost::asio::awaitable<bool> Notifier::wait(std::uint64_t ticket) {
  {
    std::lock_guard lock(mutex_);
    if (generation_ != ticket) co_return false;
  }
  const boost::asio::any_io_executor executor = co_await boost::asio::this_coro::executor;
  Sleepers& sleepers =
      boost::asio::use_service<Sleepers>(boost::asio::query(executor, boost::asio::execution::context));
  co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void()>(
      [&](auto handler) {
        std::shared_ptr<Sleeper> sleeper =
            sleepers.add([handler = std::move(handler)]() mutable { std::move(handler)(); });
        std::unique_lock lock(mutex_);
        if (generation_ == ticket) {
          std::erase_if(sleepers_, [](const std::weak_ptr<Sleeper>& s) { return s.expired(); });
          sleepers_.push_back(sleeper);
          return;
        }
        lock.unlock();
        // Notified in between: resumed from the loop, never from inside this
        // wait.
        boost::asio::post(executor, Sleepers::take(*sleeper));
      },
      boost::asio::use_awaitable);
  co_return true;
}

}  // namespace runtime::detail
