#pragma once
// A value whose every change reaches its listeners as an (old, new) pair.
//
// Changes come from the event-loop thread (modify, modify_scoped) and from
// other threads (modify_remote, whose pairs travel through the converter
// thread "velmora-converter" and are posted to the loop). Every pair is
// delivered on the event-loop thread, to each listener, in the order in which
// the changes were made, whichever way they came: a pair that would overtake
// an earlier one still on its way through the converter waits for it. A
// listener's queue never makes a change wait and never drops a pair, however
// far behind its reader is.
//
// When notifying a change fails (a copy of the value throws, or the
// converter's queue refuses the pair: fatal, "send modify"), the exception
// reaches whoever made the change, and its pair reaches no listener, or not
// all of them; the value keeps the change if the change function had run.
// Such a change takes no place in the order: every later change is still
// delivered.
//
// The value and the remote side are guarded by the caller's state mutex:
// every call except the constructor and set_remote must be made holding it.
// The listener list has its own mutex, always taken after the state mutex.

#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "errors/fatal.hpp"
#include "runtime/async_queue.hpp"
#include "runtime/blocking_queue.hpp"
#include "runtime/event_loop.hpp"
#include "runtime/thread.hpp"

namespace velmora {

// What a tracked value needs: a deep copy and a change test.
template <class T>
concept Trackable = std::copy_constructible<T> && requires(const T& a, const T& b) {
  { T::ne(a, b) } -> std::convertible_to<bool>;
};

// (old, new)
template <class T>
using Change = std::pair<T, T>;

namespace detail {

// One change on its way to the listeners; `seq` is its place in the order of
// changes.
template <class T>
struct Numbered {
  std::uint64_t seq;
  Change<T> change;
  bool listener_must_exist;
};

template <class T>
class Listeners {
 public:
  runtime::AsyncReceiver<Change<T>> add(const runtime::LoopHandle& loop) {
    auto [tx, rx] = runtime::unbounded_channel<Change<T>>(loop);
    std::lock_guard lock(mutex_);
    senders_.push_back(std::move(tx));
    return std::move(rx);
  }

  // On the event-loop thread. Gives `item` its place in the order of
  // changes; when it throws, `item` has none. Its number must not have been
  // placed before.
  void place(Numbered<T> item) {
    std::lock_guard lock(mutex_);
    waiting_.emplace(item.seq, std::move(item));
  }

  // On the event-loop thread. Pushes, in order, every placed pair whose
  // predecessors have all gone out; a pair held back waits for the changes
  // before it, still on their way through the converter. A pair whose push
  // throws counts as gone out, so it holds nothing back.
  void flush() {
    std::lock_guard lock(mutex_);
    for (auto it = waiting_.begin(); it != waiting_.end() && it->first == next_;
         it = waiting_.begin()) {
      auto item = waiting_.extract(it);
      ++next_;
      push_all(item.mapped());
    }
  }

  // On the event-loop thread: place, then flush.
  void deliver(Numbered<T> item) {
    place(std::move(item));
    flush();
  }

 private:
  void push_all(const Numbered<T>& item) {
    for (const auto& tx : senders_) {
      auto sent = tx.send(item.change);
      // A listener whose receiver is gone is an internal fault, except for
      // the function form of modification, which has always let it pass.
      if (!sent && item.listener_must_exist)
        errors::fatal("notify listeners: the listener's receiving end is gone");
    }
  }

  std::mutex mutex_;
  std::vector<runtime::UnboundedSender<Change<T>>> senders_;
  std::uint64_t next_ = 0;  // the number of the next pair to go out
  std::map<std::uint64_t, Numbered<T>> waiting_;
};

}  // namespace detail

template <Trackable T>
class TrackedValue {
 public:
  explicit TrackedValue(T initial)
      : value_(std::move(initial)), listeners_(std::make_shared<detail::Listeners<T>>()) {}

  TrackedValue(const TrackedValue&) = delete;
  TrackedValue& operator=(const TrackedValue&) = delete;

  // A new listener: the receiving end of its queue, read by a task on `loop`.
  runtime::AsyncReceiver<Change<T>> add_listener(const runtime::LoopHandle& loop) {
    return listeners_->add(loop);
  }

  const T& as_ref() const { return value_; }

  // On the event-loop thread: applies `change` and, when the value differs,
  // hands the pair to every listener.
  template <class F>
  void modify(F&& change) {
    T old = value_;
    std::forward<F>(change)(value_);
    if (T::ne(old, value_)) notify(std::move(old), false);
  }

  class ModifyGuard;

  // On the event-loop thread: exclusive access to the value until the guard
  // is released (or destroyed), which then hands the pair to every listener
  // when the value differs from the one at opening.
  ModifyGuard modify_scoped() { return ModifyGuard(*this); }

  // Enables modify_remote, starting the converter thread. Called once,
  // before the tracker is shared.
  void set_remote(runtime::RemoteHandle loop) {
    if (remote_) errors::fatal("assertion failed: set_remote() called twice");
    // Unbounded: a remote change never waits.
    auto [tx, rx] = runtime::blocking_channel<detail::Numbered<T>>(
        std::numeric_limits<std::size_t>::max());
    auto thread = runtime::spawn_thread(
        "velmora-converter",
        [rx = std::move(rx), listeners = listeners_, loop = std::move(loop)]() mutable {
          convert(rx, listeners, loop);
        });
    if (!thread) errors::fatal("spawn: " + thread.error().display());
    thread->detach();
    remote_.emplace(std::move(tx));
  }

  // On any thread: applies `change` and, when the value differs, sends the
  // pair through the converter thread. Never waits for the loop or a
  // listener.
  template <class F>
  void modify_remote(F&& change) {
    if (!remote_) errors::fatal("modify_remote() called, but no remote_info set");
    T old = value_;
    std::forward<F>(change)(value_);
    if (!T::ne(old, value_)) return;
    // The number is used only once the converter's queue has taken the pair.
    if (!remote_->try_send({next_seq_, Change<T>(std::move(old), value_), true}))
      errors::fatal("send modify: the converter thread is gone");
    ++next_seq_;
  }

 private:
  // On the event-loop thread: delivers the pair (old, value) as the next
  // change. The pair is made, and placed in the order, before the number is
  // used: whatever throws on the way leaves no gap.
  void notify(T old, bool listener_must_exist) {
    listeners_->place({next_seq_, Change<T>(std::move(old), value_), listener_must_exist});
    ++next_seq_;
    listeners_->flush();
  }

  static void convert(runtime::BlockingReceiver<detail::Numbered<T>>& rx,
                      const std::shared_ptr<detail::Listeners<T>>& listeners,
                      const runtime::RemoteHandle& loop) {
    for (;;) {
      auto item = rx.recv();
      if (!item) errors::fatal("error in velmora RecvError");
      // Dropped with the loop, if it is gone.
      loop.post([listeners, item = std::move(*item)]() mutable {
        listeners->deliver(std::move(item));
      });
    }
  }

  T value_;
  // The number of the next change that differs; a number is used once its
  // pair is on its way. Guarded by the caller's state mutex.
  std::uint64_t next_seq_ = 0;
  std::optional<runtime::BlockingSender<detail::Numbered<T>>> remote_;
  std::shared_ptr<detail::Listeners<T>> listeners_;
};

template <Trackable T>
class TrackedValue<T>::ModifyGuard {
 public:
  ModifyGuard(ModifyGuard&& other) noexcept
      : owner_(std::exchange(other.owner_, nullptr)), saved_(std::move(other.saved_)) {}
  ModifyGuard& operator=(ModifyGuard&&) = delete;
  // A fatal error at release leaves the destructor (as it would release()).
  ~ModifyGuard() noexcept(false) { release(); }

  T& operator*() const { return owner_->value_; }
  T* operator->() const { return &owner_->value_; }

  // Ends the guard; later releases do nothing.
  void release() {
    if (!owner_) return;
    auto* owner = std::exchange(owner_, nullptr);
    if (T::ne(*saved_, owner->value_)) owner->notify(std::move(*saved_), true);
    saved_.reset();
  }

 private:
  friend class TrackedValue;
  explicit ModifyGuard(TrackedValue& owner) : owner_(&owner), saved_(owner.value_) {}
  TrackedValue* owner_;
  std::optional<T> saved_;
};

}  // namespace velmora
