#pragma once
// Starting coroutine tasks on the event loop. An exception that escapes a
// task is never swallowed: it is a fatal error of the loop (see EventLoop).

#include <source_location>

#include <boost/asio/awaitable.hpp>

#include "runtime/event_loop.hpp"

namespace runtime {

template <class T = void>
using Task = boost::asio::awaitable<T>;

// Starts `task` on the loop; it first runs after the current task yields.
// Called on the loop's thread, or on any thread while the loop is not running
// (checked, see LoopHandle).
void spawn(const LoopHandle& loop, Task<void> task, std::source_location where = std::source_location::current());

// Starts the coroutine that `make_task()` returns, keeping `make_task` (and so
// a lambda's captures) alive until that coroutine ends: a capturing lambda
// coroutine called directly would leave its captures behind.
template <class F>
  requires std::is_invocable_r_v<Task<void>, F&>
void spawn(const LoopHandle& loop, F make_task, std::source_location where = std::source_location::current()) {
  spawn(loop, [](F f) -> Task<void> { co_await f(); }(std::move(make_task)), where);
}

}  // namespace runtime
