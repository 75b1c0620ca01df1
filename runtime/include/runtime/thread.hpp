#pragma once
// Named threads, and the gate with which a new thread tells its starter that
// it is ready (or that it never will be).

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "errors/error.hpp"
#include "runtime/unique_function.hpp"

namespace runtime {

// Starts a thread named `name`: the system sees the first 15 bytes (its
// limit), messages of the thread use the whole name (errors::thread_name).
// The body runs under errors::run_guarded, so a fatal error or any other
// exception ends only this thread, with its message on standard error.
// Fails with the platform's error when the thread cannot be created.
errors::Result<std::thread> spawn_thread(std::string name, UniqueFunction<void()> body);

// The name as the system is given it: at most 15 bytes.
std::string system_thread_name(std::string_view name);

namespace detail {
struct GateState;
}

// The started thread's side of a start gate. Opening it twice changes
// nothing; dropping it unopened counts as a failure, so a thread that dies
// before it is ready never leaves its starter waiting.
class StartSignal {
 public:
  explicit StartSignal(std::shared_ptr<detail::GateState> state) : state_(std::move(state)) {}
  StartSignal(StartSignal&&) noexcept = default;
  StartSignal& operator=(StartSignal&&) noexcept;
  ~StartSignal();

  void succeed();
  void fail();

 private:
  void settle(bool ok);
  std::shared_ptr<detail::GateState> state_;
};

// The starter's side.
class StartGate {
 public:
  explicit StartGate(std::shared_ptr<detail::GateState> state) : state_(std::move(state)) {}
  // Blocks until the signal is given or dropped; true only on success.
  [[nodiscard]] bool wait();

 private:
  std::shared_ptr<detail::GateState> state_;
};

std::pair<StartSignal, StartGate> start_gate();

}  // namespace runtime
