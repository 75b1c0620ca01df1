/*
 * A single task, spawned by start, drains an unbounded queue of deliveries. It sends each callback
 * to every listener in turn, waiting for room in each listener's queue, then tells the waiting
 * request that the callback is done. add_listener and the task share the listener list under its
 * mutex, which is held only to swap or merge the list and never across a send.
 */
#include "callback_lane.hpp"

#include "errors/log.hpp"

namespace kiv_backend {

namespace {

const std::shared_ptr<spdlog::logger>& log() {
  static const auto logger = errors::log::get("kiv_backend::lowlevel");
  return logger;
}

runtime::Task<void> deliver_in_order(runtime::AsyncReceiver<CallbackLane::Delivery> queue,
                                     std::shared_ptr<CallbackLane::Listeners> listeners) {
  while (auto delivery = co_await queue.recv()) {
    const SessionCallback& callback = delivery->callback;
    // Listeners added while this round waits get only later callbacks.
    std::vector<runtime::AsyncSender<SessionCallback>> senders;
    {
      std::lock_guard lock(listeners->mutex);
      // Swapping leaves the shared list empty, so listeners added while the sends wait collect
      // there and are appended after the kept ones, which preserves the order they were added in.
      senders.swap(listeners->senders);
    }
    std::vector<runtime::AsyncSender<SessionCallback>> kept;
    for (auto& sender : senders) {
      auto sent = co_await sender.send(callback);
      if (sent) {
        kept.push_back(std::move(sender));
      } else {
        log()->warn("when sending callback {}, error: {}", callback.name,
                    send_error_debug(sent.error().kind()));
      }
    }
    {
      std::lock_guard lock(listeners->mutex);
      for (auto& added : listeners->senders) kept.push_back(std::move(added));
      listeners->senders = std::move(kept);
    }
    (void)delivery->done.try_send(true);
  }
}

}  // namespace

std::shared_ptr<CallbackLane> CallbackLane::start(runtime::LoopHandle loop) {
  auto listeners = std::make_shared<Listeners>();
  auto [tx, rx] = runtime::unbounded_channel<Delivery>(loop);
  runtime::spawn(loop, deliver_in_order(std::move(rx), listeners));
  return std::shared_ptr<CallbackLane>(new CallbackLane(loop, listeners, std::move(tx)));
}

runtime::AsyncReceiver<SessionCallback> CallbackLane::add_listener(std::size_t buffer) {
  auto [tx, rx] = runtime::async_channel<SessionCallback>(loop_, buffer);
  std::lock_guard lock(listeners_->mutex);
  listeners_->senders.push_back(std::move(tx));
  return std::move(rx);
}

runtime::AsyncReceiver<bool> CallbackLane::enqueue(SessionCallback callback) {
  // The request waits on done_rx, which ends with true once delivered, or with no value if the
  // task drops the delivery.
  auto [done_tx, done_rx] = runtime::async_channel<bool>(loop_, 0);
  (void)queue_.send(Delivery{std::move(callback), std::move(done_tx)});
  return std::move(done_rx);
}

}  // namespace kiv_backend
