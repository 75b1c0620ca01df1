#pragma once
// Queues whose receiving end is a task of the event loop.
//
// unbounded_channel: a send never waits and never drops; it fails only when
// the receiver is gone. Senders may be on any thread.
//
// async_channel(buffer): a bounded queue that holds `buffer` values plus one
// more per live sender, so every sender can always place at least one value
// of its own. try_send never waits and may be called from any thread; send
// waits for room, as a task on the loop, without blocking the loop.
//
// The receiver takes values in the order they were queued; recv ends with no
// value once the queue is empty and every sender is gone. Dropping the
// receiver closes the queue: queued values are destroyed and senders waiting
// for room are woken with Closed.

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "errors/result.hpp"
#include "runtime/detail/notifier.hpp"
#include "runtime/event_loop.hpp"
#include "runtime/queue_errors.hpp"
#include "runtime/spawn.hpp"

namespace runtime {

namespace detail {

template <class T>
struct AsyncCore {
  AsyncCore(RemoteHandle loop, std::optional<std::size_t> buffer)
      : buffer(buffer), arrived(loop), room(loop) {}

  bool has_room() const { return !buffer || queue.size() < *buffer + senders; }

  // Queues `value` unless the queue is closed or full.
  errors::Result<void, SendError<T>> offer(T value) {
    {
      std::lock_guard lock(mutex);
      if (!receiver_alive) return errors::fail(SendError<T>(SendFailure::Closed, std::move(value)));
      if (!has_room()) return errors::fail(SendError<T>(SendFailure::Full, std::move(value)));
      queue.push_back(std::move(value));
    }
    arrived.notify_all();
    return {};
  }

  errors::Result<T, RecvFailure> take() {
    std::unique_lock lock(mutex);
    if (queue.empty()) return errors::fail(senders == 0 ? RecvFailure::Closed : RecvFailure::Empty);
    T value = std::move(queue.front());
    queue.pop_front();
    lock.unlock();
    if (buffer) room.notify_all();
    return value;
  }

  void add_sender() {
    std::lock_guard lock(mutex);
    ++senders;
  }
  void drop_sender() {
    bool last;
    {
      std::lock_guard lock(mutex);
      last = --senders == 0;
    }
    if (last) arrived.notify_all();
  }
  void close() {
    std::deque<T> dropped;
    {
      std::lock_guard lock(mutex);
      receiver_alive = false;
      dropped.swap(queue);
    }
    room.notify_all();
  }

  const std::optional<std::size_t> buffer;
  std::mutex mutex;
  std::deque<T> queue;
  std::size_t senders = 1;
  bool receiver_alive = true;
  Notifier arrived;  // the receiver waits here
  Notifier room;     // bounded senders wait here
};

// Shared ownership of the core, counted as one sender.
template <class T>
class SenderRef {
 public:
  explicit SenderRef(std::shared_ptr<AsyncCore<T>> core) : core_(std::move(core)) {}
  SenderRef(const SenderRef& other) : core_(other.core_) {
    if (core_) core_->add_sender();
  }
  SenderRef(SenderRef&& other) noexcept = default;
  SenderRef& operator=(SenderRef other) noexcept {
    std::swap(core_, other.core_);
    return *this;
  }
  ~SenderRef() {
    if (core_) core_->drop_sender();
  }
  AsyncCore<T>& operator*() const { return *core_; }
  AsyncCore<T>* operator->() const { return core_.get(); }

 private:
  std::shared_ptr<AsyncCore<T>> core_;
};

}  // namespace detail

template <class T>
class AsyncReceiver {
 public:
  AsyncReceiver(AsyncReceiver&&) noexcept = default;
  AsyncReceiver& operator=(AsyncReceiver&& other) noexcept {
    if (this != &other) {
      close();
      core_ = std::move(other.core_);
    }
    return *this;
  }
  ~AsyncReceiver() { close(); }

  // On the loop: the next value, waiting for one; none once the queue is
  // empty and every sender is gone.
  Task<std::optional<T>> recv() {
    for (;;) {
      auto ticket = core_->arrived.ticket();
      auto got = core_->take();
      if (got) co_return std::move(got).value();
      if (got.error() == RecvFailure::Closed) co_return std::nullopt;
      co_await core_->arrived.wait(ticket);
    }
  }

  // Any thread, never waits.
  errors::Result<T, RecvFailure> try_recv() { return core_->take(); }

  // Refuses every later send; queued values are destroyed.
  void close() {
    if (core_) core_->close();
  }

  // Made by the channel functions below.
  explicit AsyncReceiver(std::shared_ptr<detail::AsyncCore<T>> core) : core_(std::move(core)) {}

 private:
  std::shared_ptr<detail::AsyncCore<T>> core_;
};

template <class T>
class UnboundedSender {
 public:
  // Any thread; never waits. Fails (handing the value back) only when the
  // receiver is gone.
  errors::Result<void, SendError<T>> send(T value) const { return core_->offer(std::move(value)); }

  explicit UnboundedSender(std::shared_ptr<detail::AsyncCore<T>> core) : core_(std::move(core)) {}

 private:
  detail::SenderRef<T> core_;
};

template <class T>
class AsyncSender {
 public:
  // Any thread; never waits: Full when there is no room now.
  errors::Result<void, SendError<T>> try_send(T value) const {
    return core_->offer(std::move(value));
  }

  // On the loop: waits for room without blocking the loop; fails only when
  // the receiver is gone (before or while waiting).
  Task<errors::Result<void, SendError<T>>> send(T value) const {
    for (;;) {
      auto ticket = core_->room.ticket();
      auto sent = core_->offer(std::move(value));
      if (sent || sent.error().is_closed()) co_return sent;
      value = std::move(sent.error()).value();
      co_await core_->room.wait(ticket);
    }
  }

  explicit AsyncSender(std::shared_ptr<detail::AsyncCore<T>> core) : core_(std::move(core)) {}

 private:
  detail::SenderRef<T> core_;
};

// Waiting receivers and senders run as tasks on `loop`.
template <class T>
std::pair<UnboundedSender<T>, AsyncReceiver<T>> unbounded_channel(const LoopHandle& loop) {
  auto core = std::make_shared<detail::AsyncCore<T>>(loop.remote(), std::nullopt);
  return {UnboundedSender<T>(core), AsyncReceiver<T>(core)};
}

template <class T>
std::pair<AsyncSender<T>, AsyncReceiver<T>> async_channel(const LoopHandle& loop,
                                                          std::size_t buffer) {
  auto core = std::make_shared<detail::AsyncCore<T>>(loop.remote(), buffer);
  return {AsyncSender<T>(core), AsyncReceiver<T>(core)};
}

}  // namespace runtime
