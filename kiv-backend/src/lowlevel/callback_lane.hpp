#pragma once
// The callback listeners and the one lane through which every callback
// reaches them: callbacks are delivered one after another, in the order they
// were decoded, each to every listener in the order the listeners were
// added. A request waits (without blocking the loop) until its callback has
// been delivered; a full listener queue makes the callbacks behind it wait
// their turn rather than overtake it.

#include <memory>
#include <mutex>
#include <vector>

#include "kiv_backend/types.hpp"
#include "runtime/async_queue.hpp"
#include "runtime/event_loop.hpp"
#include "runtime/spawn.hpp"

namespace kiv_backend {

class CallbackLane {
 public:
  // Starts the delivering task on `loop`; it ends once the lane is gone.
  static std::shared_ptr<CallbackLane> start(runtime::LoopHandle loop);

  runtime::AsyncReceiver<SessionCallback> add_listener(std::size_t buffer);

  // Queues `callback` for delivery. The returned queue ends (with a value,
  // or with none when the lane's task is gone) once every live listener has
  // the callback in its queue. Not a coroutine: g++ 12 mishandles a class
  // temporary handed to a coroutine's by-value parameter.
  runtime::AsyncReceiver<bool> enqueue(SessionCallback callback);

  struct Listeners {
    std::mutex mutex;
    std::vector<runtime::AsyncSender<SessionCallback>> senders;
  };
  struct Delivery {
    SessionCallback callback;
    runtime::AsyncSender<bool> done;
  };

 private:
  CallbackLane(runtime::LoopHandle loop, std::shared_ptr<Listeners> listeners,
               runtime::UnboundedSender<Delivery> queue)
      : loop_(std::move(loop)), listeners_(std::move(listeners)), queue_(std::move(queue)) {}

  runtime::LoopHandle loop_;
  std::shared_ptr<Listeners> listeners_;
  runtime::UnboundedSender<Delivery> queue_;
};

}  // namespace kiv_backend
