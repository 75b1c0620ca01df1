#include "runtime/event_loop.hpp"

#include <atomic>
#include <mutex>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "errors/fatal.hpp"
#include "errors/report.hpp"
#include "loop_thread_mark.hpp"

namespace runtime {

namespace detail {

// What remote handles share with the loop: the context while it exists.
struct LoopLink {
  std::mutex mutex;
  boost::asio::io_context* context = nullptr;
  // The thread inside run(); none outside it.
  std::atomic<std::thread::id> runner{};
};

bool off_thread_of(const LoopLink& link) {
  const std::thread::id runner = link.runner.load(std::memory_order_relaxed);
  return runner != std::thread::id() && runner != std::this_thread::get_id();
}

void loop_work_failed(std::exception_ptr error) {
  // Once shutdown has begun, queues and tasks ending badly are expected.
  if (errors::is_shutting_down()) return;
  errors::run_guarded([&] { std::rethrow_exception(error); });
  errors::exit_now(1);
}

}  // namespace detail

bool RemoteHandle::post(UniqueFunction<void()> work) const {
  if (!link_) return false;
  // Held while posting so that the loop cannot be destroyed in between; the
  // work itself is destroyed (if dropped) only after the lock is released.
  std::lock_guard lock(link_->mutex);
  if (!link_->context) return false;
  boost::asio::post(*link_->context, std::move(work));
  return true;
}

void LoopHandle::post(UniqueFunction<void()> work, std::source_location where) const {
  check_thread("LoopHandle::post", where);
  boost::asio::post(*context_, std::move(work));
}

EventLoop::EventLoop()
    : context_(std::make_unique<boost::asio::io_context>(BOOST_ASIO_CONCURRENCY_HINT_1)),
      link_(std::make_shared<detail::LoopLink>()) {
  link_->context = context_.get();
}

errors::Result<std::unique_ptr<EventLoop>> EventLoop::create() {
  try {
    return std::unique_ptr<EventLoop>(new EventLoop());
  } catch (const std::exception& e) {
    return errors::fail(errors::Error::msg(e.what()));
  }
}

EventLoop::~EventLoop() {
  {
    std::lock_guard lock(link_->mutex);
    link_->context = nullptr;
  }
  // Destroys the tasks still waiting, and with them the queue ends they own.
  context_.reset();
}

void EventLoop::run() {
  detail::LoopThreadMark on_this_thread(link_->runner);
  auto keep_running = boost::asio::make_work_guard(*context_);
  for (;;) {
    try {
      context_->run();
      return;
    } catch (...) {
      // Returns only during shutdown; the loop then goes on until stopped.
      detail::loop_work_failed(std::current_exception());
    }
  }
}

void EventLoop::stop() { context_->stop(); }

}  // namespace runtime
