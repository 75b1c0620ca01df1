#pragma once
// A signal (SIGINT by default) delivered as an awaitable event on the loop.
//
// From create() until the stream is destroyed the signal no longer has its
// default action: each delivery is queued for the next wait instead. The
// stream belongs to the loop's thread, and must be destroyed before its
// loop. Keeps Boost.Asio out of its users.

#include <csignal>
#include <memory>
#include <optional>

#include "errors/error.hpp"
#include "errors/result.hpp"
#include "runtime/event_loop.hpp"
#include "runtime/spawn.hpp"

namespace runtime {

class InterruptStream {
 public:
  // Registers `signal` on `loop`. Fails with the platform's error when the
  // handler cannot be installed.
  static errors::Result<InterruptStream> create(const LoopHandle& loop, int signal = SIGINT);

  InterruptStream(InterruptStream&&) noexcept;
  InterruptStream& operator=(InterruptStream&&) noexcept;
  ~InterruptStream();

  // The next delivery of the signal: its number, or nullopt when the wait
  // failed (the stream cannot be used any more then).
  Task<std::optional<int>> next();

 private:
  struct Impl;
  explicit InterruptStream(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace runtime
