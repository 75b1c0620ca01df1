#pragma once
#include <atomic>
#include <thread>

namespace runtime::detail {

// Held by EventLoop::run() for as long as it runs: makes the calling thread a
// loop thread, for the process-wide check and for the loop's own `runner`.
class LoopThreadMark {
 public:
  explicit LoopThreadMark(std::atomic<std::thread::id>& runner);
  LoopThreadMark(const LoopThreadMark&) = delete;
  LoopThreadMark& operator=(const LoopThreadMark&) = delete;
  ~LoopThreadMark();

 private:
  std::atomic<std::thread::id>& runner_;
  std::thread::id previous_;
};

}  // namespace runtime::detail
