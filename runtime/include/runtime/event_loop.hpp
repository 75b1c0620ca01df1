#pragma once
// The program's single-threaded event loop, with the two ways to reach it:
// LoopHandle on the loop's own thread, RemoteHandle from any thread.
//
// Threads: EventLoop::run() makes the calling thread the loop's thread until
// it returns. A LoopHandle belongs to that thread: while the loop runs, its
// calls from another thread are a fatal error in builds with thread checks
// (runtime/loop_thread.hpp); before run() (setting up tasks) and after it any
// thread may use it. RemoteHandle and EventLoop::stop() are for any thread.
//
// This header keeps Boost.Asio out: code that only posts work or passes
// handles around need not compile it.

#include <memory>
#include <source_location>
#include <string_view>

#include "errors/error.hpp"
#include "runtime/loop_thread.hpp"
#include "runtime/unique_function.hpp"

namespace boost::asio {
class io_context;
}

namespace runtime {

namespace detail {
struct LoopLink;
// True while the loop of `link` runs on another thread than the caller's.
bool off_thread_of(const LoopLink& link);
}  // namespace detail

// Posts work to the loop from any thread. It stays valid after the loop is
// gone: a post then does nothing (the work is destroyed unrun).
class RemoteHandle {
 public:
  // A handle that reaches no loop; every post is dropped.
  RemoteHandle() = default;

  // Queues `work` to run on the loop's thread, after everything posted
  // before it from the same thread. Never runs it inline, never waits.
  // Returns false when the loop no longer exists and the work was dropped.
  bool post(UniqueFunction<void()> work) const;

 private:
  friend class EventLoop;
  friend class LoopHandle;
  explicit RemoteHandle(std::shared_ptr<detail::LoopLink> link) : link_(std::move(link)) {}
  std::shared_ptr<detail::LoopLink> link_;
};

// Used on the loop's thread (tasks, timers, sockets); cheap to copy. It must
// not outlive the loop. context() and post() are checked (see above).
class LoopHandle {
 public:
  boost::asio::io_context& context(std::source_location where = std::source_location::current()) const {
    check_thread("LoopHandle::context", where);
    return *context_;
  }
  RemoteHandle remote() const { return RemoteHandle(link_); }
  // Queues `work` to run on the loop after the current task yields.
  void post(UniqueFunction<void()> work, std::source_location where = std::source_location::current()) const;

  // With thread checks: while this loop runs, a call from another thread is a
  // fatal error naming `function`. For entry points that take a LoopHandle.
  void check_thread(std::string_view function,
                    std::source_location where = std::source_location::current()) const {
    if constexpr (thread_checks) {
      if (detail::off_thread_of(*link_)) detail::loop_thread_violation(function, where);
    }
  }

 private:
  friend class EventLoop;
  LoopHandle(boost::asio::io_context* context, std::shared_ptr<detail::LoopLink> link)
      : context_(context), link_(std::move(link)) {}
  boost::asio::io_context* context_;
  std::shared_ptr<detail::LoopLink> link_;
};

// One Asio io_context for a single thread (concurrency hint 1). Work that
// lets an exception escape on the loop (a spawned task, a posted function) is
// a fatal error of the loop's thread and so of the program: the standard
// fatal line goes to standard error and the process exits with status 1;
// once shutdown has begun the exception is dropped silently.
class EventLoop {
 public:
  // The platform's error when the loop cannot be made.
  static errors::Result<std::unique_ptr<EventLoop>> create();

  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;
  // Cuts off every RemoteHandle first, then destroys pending work and tasks.
  ~EventLoop();

  LoopHandle handle() { return LoopHandle(context_.get(), link_); }
  RemoteHandle remote() { return RemoteHandle(link_); }
  boost::asio::io_context& context() { return *context_; }

  // Runs on the calling thread until stop(); the loop does not end on its
  // own when it has nothing to do. The calling thread is the loop's thread
  // until it returns (runtime/loop_thread.hpp).
  void run();
  // Makes run() return as soon as the work it is running now is done.
  // Callable from any thread.
  void stop();

 private:
  EventLoop();
  std::unique_ptr<boost::asio::io_context> context_;
  std::shared_ptr<detail::LoopLink> link_;
};

namespace detail {
// What happens to an exception that escaped work on the loop (see EventLoop).
void loop_work_failed(std::exception_ptr error);
}  // namespace detail

}  // namespace runtime
