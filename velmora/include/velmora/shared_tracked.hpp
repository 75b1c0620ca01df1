#pragma once
// The shared store: a tracked value together with the mutex that guards it.
//
// The program holds its UI state as
//   std::shared_ptr<velmora::SharedTracked<shared_types::StoreType>>
// shared by the HTTP backend (reads the state, adds its listener), the camera
// command handler (modify and modify_scoped on the event-loop thread) and the
// frame-processing thread (modify_remote). Each of them locks `mutex` for
// every call on `value`; the constructor and TrackedValue::set_remote need
// no lock, as they are done before the store is shared.
//
// Lock order: `mutex` first, then the listener mutex inside the tracked
// value (taken by modify and a scoped modification's release while `mutex`
// is held). Never wait on a queue, nor co_await, holding `mutex`.
//
//   auto store = std::make_shared<velmora::SharedTracked<StoreType>>(initial);
//   store->value.set_remote(loop.remote());
//   ...
//   std::lock_guard lock(store->mutex);
//   store->value.modify([](StoreType& s) { s.gain.current = 3.5; });

#include <mutex>
#include <utility>

#include "velmora/tracked_value.hpp"

namespace velmora {

template <Trackable T>
struct SharedTracked {
  explicit SharedTracked(T initial) : value(std::move(initial)) {}

  SharedTracked(const SharedTracked&) = delete;
  SharedTracked& operator=(const SharedTracked&) = delete;

  std::mutex mutex;
  TrackedValue<T> value;
};

}  // namespace velmora
