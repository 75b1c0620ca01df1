/*
 * Creates named threads that run their bodies guarded, and implements the start gate. A shared
 * GateState holds a mutex, a condition variable and an outcome that is set at most once. The
 * signal side settles it, with false when the signal is replaced or destroyed unsettled. The gate
 * side blocks on the condition until an outcome exists.
 */
#include "runtime/thread.hpp"

#include <optional>
#include <system_error>

#include <pthread.h>

#include "errors/fatal.hpp"
#include "errors/os_error.hpp"

namespace runtime {

std::string system_thread_name(std::string_view name) {
  // Linux refuses names longer than 15 bytes (16 with the terminating NUL).
  return std::string(name.substr(0, 15));
}

errors::Result<std::thread> spawn_thread(std::string name, UniqueFunction<void()> body) {
  try {
    return std::thread([name = std::move(name), body = std::move(body)]() mutable {
      (void)pthread_setname_np(pthread_self(), system_thread_name(name).c_str());
      errors::set_thread_name(name);
      errors::run_guarded([&] { body(); });
    });
  } catch (const std::system_error& e) {
    return errors::fail(errors::OsError(e.code().value()));
  }
}

namespace detail {
struct GateState {
  std::mutex mutex;
  std::condition_variable settled;
  std::optional<bool> outcome;
};
}  // namespace detail

StartSignal& StartSignal::operator=(StartSignal&& other) noexcept {
  if (this != &other) {
    // The signal being replaced first settles its own gate as failed, so that gate's starter is
    // not left waiting.
    settle(false);
    state_ = std::move(other.state_);
  }
  return *this;
}

StartSignal::~StartSignal() { settle(false); }

void StartSignal::succeed() { settle(true); }
void StartSignal::fail() { settle(false); }

void StartSignal::settle(bool ok) {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->outcome) return;
    state_->outcome = ok;
  }
  state_->settled.notify_all();
}

bool StartGate::wait() {
  std::unique_lock lock(state_->mutex);
  state_->settled.wait(lock, [&] { return state_->outcome.has_value(); });
  return *state_->outcome;
}

std::pair<StartSignal, StartGate> start_gate() {
  auto state = std::make_shared<detail::GateState>();
  return {StartSignal(state), StartGate(state)};
}

}  // namespace runtime
