#pragma once
// Queues whose receiving end is a task of the event loop: many senders, one
// receiver, values taken in the order they were queued.
//
// unbounded_channel: a send never waits and never drops; it fails only when
// the receiver is gone. Senders may be on any thread.
//
// async_channel(buffer): a bounded queue. It has `buffer` shared places, and
// each sender has one place of its own besides: a value goes to a shared
// place when one is free, else to its sender's own place when that is free,
// else it is refused as Full. A place is freed when the value in it is
// received. So the queue holds at most `buffer` values plus one per live
// sender, and one sender filling the queue never keeps another from placing
// a value of its own. Each AsyncSender object is one sender: a copy is a new
// sender with a place of its own; a move hands the sender, and its place, to
// the new object. try_send never waits and may be called from any thread;
// send waits for room, as a task on the loop, without blocking the loop.
//
// Receiving: recv, on the loop, waits for the next value and ends with none
// once the queue is empty and it will get no more: every sender is gone, or
// the receiver was closed. try_recv, on any thread, never waits: Empty while
// more may come, Closed once nothing will.
//
// Closing: close(), or dropping the receiver, refuses every later send
// (Closed, the value handed back), destroys the queued values, and wakes
// both the senders waiting for room (Closed) and a recv waiting for a value
// (none). Closing is for the receiver's owner; a sender cannot close.
//
// Lifetimes: a pending send() holds its sender, and a pending recv() the
// queue, until they end: dropping an AsyncSender while its send waits is
// safe (the sender stays live until that send ends), and dropping the
// receiver while its recv waits ends that recv with no value.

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

// A bounded sender's own place; `used` while a value it placed there waits to
// be received. Guarded by the queue's mutex.
struct OwnPlace {
  bool used = false;
};

template <class T>
struct AsyncCore {
  AsyncCore(RemoteHandle loop, std::optional<std::size_t> buffer)
      : buffer(buffer), arrived(loop), room(loop) {}

  // Queues `value` in a shared place, else in `own` (the sender's own place,
  // null for an unbounded queue), unless the queue is closed or full.
  errors::Result<void, SendError<T>> offer(T value, const std::shared_ptr<OwnPlace>& own) {
    {
      std::lock_guard lock(mutex);
      if (!receiver_alive) return errors::fail(SendError<T>(SendFailure::Closed, std::move(value)));
      if (!buffer) {
        queue.push_back(Entry{std::move(value), nullptr});
      } else if (in_shared_places < *buffer) {
        queue.push_back(Entry{std::move(value), nullptr});
        ++in_shared_places;
      } else if (!own->used) {
        queue.push_back(Entry{std::move(value), own});
        own->used = true;
      } else {
        return errors::fail(SendError<T>(SendFailure::Full, std::move(value)));
      }
    }
    arrived.notify_all();
    return {};
  }

  errors::Result<T, RecvFailure> take() {
    std::unique_lock lock(mutex);
    if (queue.empty())
      return errors::fail(receiver_alive && senders > 0 ? RecvFailure::Empty : RecvFailure::Closed);
    Entry entry = std::move(queue.front());
    queue.pop_front();
    if (entry.own) {
      entry.own->used = false;
    } else if (buffer) {
      --in_shared_places;
    }
    lock.unlock();
    if (buffer) room.notify_all();
    return std::move(entry.value);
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
    std::deque<Entry> dropped;
    {
      std::lock_guard lock(mutex);
      receiver_alive = false;
      dropped.swap(queue);
    }
    room.notify_all();
    arrived.notify_all();
  }

  struct Entry {
    T value;
    std::shared_ptr<OwnPlace> own;  // set when the value sits in its sender's own place
  };

  const std::optional<std::size_t> buffer;
  std::mutex mutex;
  std::deque<Entry> queue;
  std::size_t in_shared_places = 0;
  std::size_t senders = 0;
  bool receiver_alive = true;
  Notifier arrived;  // the receiver waits here
  Notifier room;     // bounded senders wait here
};

// One sender: counted as live while this exists.
template <class T>
struct SenderState {
  explicit SenderState(std::shared_ptr<AsyncCore<T>> queue)
      : core(std::move(queue)), own(core->buffer ? std::make_shared<OwnPlace>() : nullptr) {
    core->add_sender();
  }
  SenderState(const SenderState&) = delete;
  SenderState& operator=(const SenderState&) = delete;
  ~SenderState() { core->drop_sender(); }

  errors::Result<void, SendError<T>> offer(T value) const {
    return core->offer(std::move(value), own);
  }

  const std::shared_ptr<AsyncCore<T>> core;
  const std::shared_ptr<OwnPlace> own;
};

// The sender a public sender object stands for: copying makes a new sender,
// moving hands the same one over.
template <class T>
class SenderRef {
 public:
  explicit SenderRef(std::shared_ptr<AsyncCore<T>> core)
      : state_(std::make_shared<SenderState<T>>(std::move(core))) {}
  SenderRef(const SenderRef& other)
      : state_(other.state_ ? std::make_shared<SenderState<T>>(other.state_->core) : nullptr) {}
  SenderRef(SenderRef&& other) noexcept = default;
  SenderRef& operator=(SenderRef other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~SenderRef() = default;

  const SenderState<T>& operator*() const { return *state_; }
  const SenderState<T>* operator->() const { return state_.get(); }
  // A share that keeps this sender live, for work that may outlast the object.
  std::shared_ptr<const SenderState<T>> share() const { return state_; }

 private:
  std::shared_ptr<SenderState<T>> state_;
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
  // empty and every sender is gone, or once the receiver is closed.
  Task<std::optional<T>> recv() { return receive(core_); }

  // Any thread, never waits.
  errors::Result<T, RecvFailure> try_recv() { return core_->take(); }

  // Any thread. Refuses every later send and ends a waiting recv; queued
  // values are destroyed.
  void close() {
    if (core_) core_->close();
  }

  // Made by the channel functions below.
  explicit AsyncReceiver(std::shared_ptr<detail::AsyncCore<T>> core) : core_(std::move(core)) {}

 private:
  static Task<std::optional<T>> receive(std::shared_ptr<detail::AsyncCore<T>> core) {
    for (;;) {
      auto ticket = core->arrived.ticket();
      auto got = core->take();
      if (got) co_return std::move(got).value();
      if (got.error() == RecvFailure::Closed) co_return std::nullopt;
      co_await core->arrived.wait(ticket);
    }
  }

  std::shared_ptr<detail::AsyncCore<T>> core_;
};

template <class T>
class UnboundedSender {
 public:
  // Any thread; never waits. Fails (handing the value back) only when the
  // receiver is gone.
  errors::Result<void, SendError<T>> send(T value) const { return sender_->offer(std::move(value)); }

  explicit UnboundedSender(std::shared_ptr<detail::AsyncCore<T>> core) : sender_(std::move(core)) {}

 private:
  detail::SenderRef<T> sender_;
};

template <class T>
class AsyncSender {
 public:
  // Any thread; never waits: Full when neither a shared place nor this
  // sender's own place is free now.
  errors::Result<void, SendError<T>> try_send(T value) const {
    return sender_->offer(std::move(value));
  }

  // On the loop: waits for room without blocking the loop; fails only when
  // the receiver is gone (before or while waiting). The send keeps its
  // sender live until it ends, even if this object goes first.
  Task<errors::Result<void, SendError<T>>> send(T value) const {
    return send_as(sender_.share(), std::move(value));
  }

  explicit AsyncSender(std::shared_ptr<detail::AsyncCore<T>> core) : sender_(std::move(core)) {}

 private:
  static Task<errors::Result<void, SendError<T>>> send_as(
      std::shared_ptr<const detail::SenderState<T>> sender, T value) {
    for (;;) {
      auto ticket = sender->core->room.ticket();
      auto sent = sender->offer(std::move(value));
      if (sent || sent.error().is_closed()) co_return sent;
      value = std::move(sent.error()).value();
      co_await sender->core->room.wait(ticket);
    }
  }

  detail::SenderRef<T> sender_;
};

// Waiting receivers and senders run as tasks on `loop`.
template <class T>
std::pair<UnboundedSender<T>, AsyncReceiver<T>> unbounded_channel(const LoopHandle& loop) {
  auto core = std::make_shared<detail::AsyncCore<T>>(loop.remote(), std::nullopt);
  return {UnboundedSender<T>(core), AsyncReceiver<T>(core)};
}

// `buffer` shared places, and one more of its own for each sender.
template <class T>
std::pair<AsyncSender<T>, AsyncReceiver<T>> async_channel(const LoopHandle& loop,
                                                          std::size_t buffer) {
  auto core = std::make_shared<detail::AsyncCore<T>>(loop.remote(), buffer);
  return {AsyncSender<T>(core), AsyncReceiver<T>(core)};
}

}  // namespace runtime
