#pragma once
// A bounded first-in-first-out queue between threads that may block: many
// senders, one receiver.
//
// send blocks while the queue is full; try_send never blocks and tells a full
// queue from a closed one. recv blocks until a value arrives and ends with no
// value once the queue is empty and it will get no more: every sender is
// gone, or the receiver was closed; try_recv then says Closed. Closing the
// receiver (close(), from any thread, or dropping it) destroys the queued
// values and wakes everyone blocked: senders waiting for room with Closed, a
// recv with no value.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "errors/result.hpp"
#include "runtime/queue_errors.hpp"

namespace runtime {

namespace detail {
template <class T>
struct BlockingCore {
  explicit BlockingCore(std::size_t capacity) : capacity(capacity < 1 ? 1 : capacity) {}
  const std::size_t capacity;
  std::mutex mutex;
  std::condition_variable arrived;
  std::condition_variable room;
  std::deque<T> queue;
  std::size_t senders = 1;
  bool receiver_alive = true;
};
}  // namespace detail

template <class T>
class BlockingSender {
 public:
  explicit BlockingSender(std::shared_ptr<detail::BlockingCore<T>> core) : core_(std::move(core)) {}
  BlockingSender(const BlockingSender& other) : core_(other.core_) {
    std::lock_guard lock(core_->mutex);
    ++core_->senders;
  }
  BlockingSender(BlockingSender&&) noexcept = default;
  BlockingSender& operator=(BlockingSender other) noexcept {
    std::swap(core_, other.core_);
    return *this;
  }
  ~BlockingSender() {
    if (!core_) return;
    bool last;
    {
      std::lock_guard lock(core_->mutex);
      last = --core_->senders == 0;
    }
    if (last) core_->arrived.notify_all();
  }

  // Blocks while the queue is full. Fails (handing the value back) only when
  // the receiver is gone, before or while waiting.
  errors::Result<void, SendError<T>> send(T value) const {
    std::unique_lock lock(core_->mutex);
    core_->room.wait(lock, [&] {
      return !core_->receiver_alive || core_->queue.size() < core_->capacity;
    });
    return push(lock, std::move(value));
  }

  // Never blocks.
  errors::Result<void, SendError<T>> try_send(T value) const {
    std::unique_lock lock(core_->mutex);
    if (core_->receiver_alive && core_->queue.size() >= core_->capacity)
      return errors::fail(SendError<T>(SendFailure::Full, std::move(value)));
    return push(lock, std::move(value));
  }

 private:
  errors::Result<void, SendError<T>> push(std::unique_lock<std::mutex>& lock, T value) const {
    if (!core_->receiver_alive)
      return errors::fail(SendError<T>(SendFailure::Closed, std::move(value)));
    core_->queue.push_back(std::move(value));
    lock.unlock();
    core_->arrived.notify_one();
    return {};
  }

  std::shared_ptr<detail::BlockingCore<T>> core_;
};

template <class T>
class BlockingReceiver {
 public:
  explicit BlockingReceiver(std::shared_ptr<detail::BlockingCore<T>> core)
      : core_(std::move(core)) {}
  BlockingReceiver(BlockingReceiver&&) noexcept = default;
  BlockingReceiver& operator=(BlockingReceiver&& other) noexcept {
    if (this != &other) {
      close();
      core_ = std::move(other.core_);
    }
    return *this;
  }
  ~BlockingReceiver() { close(); }

  // Blocks until a value arrives; none once the queue is empty and every
  // sender is gone, or once the receiver is closed.
  std::optional<T> recv() {
    std::unique_lock lock(core_->mutex);
    core_->arrived.wait(lock, [&] { return !core_->queue.empty() || finished(); });
    if (core_->queue.empty()) return std::nullopt;
    return pop(lock);
  }

  // Never blocks.
  errors::Result<T, RecvFailure> try_recv() {
    std::unique_lock lock(core_->mutex);
    if (core_->queue.empty())
      return errors::fail(finished() ? RecvFailure::Closed : RecvFailure::Empty);
    return pop(lock);
  }

  // Any thread, also while another blocks in recv. Refuses every later send
  // and wakes everyone blocked; queued values are destroyed.
  void close() {
    if (!core_) return;
    std::deque<T> dropped;
    {
      std::lock_guard lock(core_->mutex);
      core_->receiver_alive = false;
      dropped.swap(core_->queue);
    }
    core_->room.notify_all();
    core_->arrived.notify_all();
  }

 private:
  // Nothing more will arrive. Called holding the mutex.
  bool finished() const { return core_->senders == 0 || !core_->receiver_alive; }

  T pop(std::unique_lock<std::mutex>& lock) {
    T value = std::move(core_->queue.front());
    core_->queue.pop_front();
    lock.unlock();
    core_->room.notify_one();
    return value;
  }

  std::shared_ptr<detail::BlockingCore<T>> core_;
};

// `capacity` values may wait in the queue (at least 1).
template <class T>
std::pair<BlockingSender<T>, BlockingReceiver<T>> blocking_channel(std::size_t capacity) {
  auto core = std::make_shared<detail::BlockingCore<T>>(capacity);
  return {BlockingSender<T>(core), BlockingReceiver<T>(core)};
}

}  // namespace runtime
