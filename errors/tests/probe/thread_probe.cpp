// Runs a failing thread body through run_thread_and_report, in the mode named
// by the first argument, so that tests can watch the whole process:
//   exit      the body fails with exit_on_error while another thread never
//             ends and main waits for it: only the report's exit ends it
//   continue  the body fails without exit_on_error: main goes on
//   shutdown  as exit, but after the shutdown mark: nothing is reported
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "errors/report.hpp"

namespace {

struct Gone : errors::ErrorBase {
  std::string display() const override { return "encoder gone"; }
};
struct StreamEnded : errors::ErrorBase {
  Gone gone;
  std::string display() const override { return "stream ended"; }
  const errors::ErrorBase* cause() const override { return &gone; }
};

void block_forever() {
  std::mutex m;
  std::condition_variable cv;
  std::unique_lock lock(m);
  cv.wait(lock, [] { return false; });
}

}  // namespace

int main(int argc, char** argv) {
  std::string_view mode = argc > 1 ? argv[1] : "";
  if (mode == "continue") {
    std::thread t([] {
      errors::set_thread_name("frame_process_thread");
      errors::run_thread_and_report("src/start.cpp", 9, false, []() -> errors::Result<void> {
        return errors::fail(errors::Error::msg("tracker failed"));
      });
    });
    t.join();
    std::printf("main went on\n");
    return 0;
  }
  if (mode == "shutdown") errors::begin_shutdown();
  std::thread stuck(block_forever);
  std::thread t([] {
    errors::set_thread_name("video_streaming");
    errors::run_thread_and_report("src/start.cpp", 7, true,
                                  []() -> errors::Result<void> { return errors::fail(StreamEnded{}); });
  });
  t.join();
  std::printf("main went on\n");
  std::fflush(stdout);
  if (mode == "shutdown") {
    stuck.detach();
    return 0;
  }
  stuck.join();
  return 0;
}
