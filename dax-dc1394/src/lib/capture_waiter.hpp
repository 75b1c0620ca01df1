#pragma once
// The thread that waits for the camera's capture descriptor on behalf of the
// event loop, so that the loop never blocks on the camera.
//
// The thread is "capture-waiter" (runtime::spawn_thread: named, and a fatal
// error ends only it). The loop asks for one wait per request(); the thread
// then blocks until the capture descriptor is readable and wakes the polling
// task. Threads: start(), request() and the destructor on the event-loop
// thread; failure() from any thread. Destroying the
// waiter signals its stop descriptor and joins the thread, so it never sits
// on a descriptor the camera has closed and never wakes anyone afterwards.
// The thread blocks every signal and retries an interrupted wait; a wait that
// really fails is recorded, the task is woken, and the thread ends: the
// task's next poll finds the failure.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "capture_wait.hpp"
#include "dax/frame_stream.hpp"
#include "errors/result.hpp"

namespace dax_dc1394 {

class CaptureWaiter final : public CaptureWait {
 public:
  static constexpr std::string_view thread_name = "capture-waiter";

  // Starts the thread for `capture_fd`, waking `waker`. Fails with the
  // operating system's error when the stop descriptor or the thread cannot
  // be made.
  static errors::Result<std::unique_ptr<CaptureWaiter>> start(int capture_fd, dax::WakerPtr waker);

  CaptureWaiter(const CaptureWaiter&) = delete;
  CaptureWaiter& operator=(const CaptureWaiter&) = delete;
  ~CaptureWaiter() override;

  // Queues one wait. Never blocks.
  void request() override;
  // The error number of a wait that failed; the thread has then ended.
  std::optional<int> failure() const override;
  bool usable() const override { return true; }

 private:
  CaptureWaiter(int capture_fd, int stop_fd, dax::WakerPtr waker);
  void run();
  // Blocks until the capture descriptor is readable (true) or stop is asked
  // (false); an error number when the wait fails.
  errors::Result<bool, int> wait_capture();

  const int capture_fd_;
  const int stop_fd_;
  const dax::WakerPtr waker_;
  mutable std::mutex mutex_;
  std::condition_variable requested_;
  std::uint64_t requests_ = 0;
  bool stopping_ = false;
  std::optional<int> failure_;
  std::thread thread_;
};

}  // namespace dax_dc1394
