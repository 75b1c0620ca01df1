#include "runtime/loop_thread.hpp"

#include <string>

#include "errors/fatal.hpp"
#include "loop_thread_mark.hpp"

namespace runtime {

namespace {
// Loops running in the process, and on this thread (a loop run from inside
// another's work counts twice).
std::atomic<int> running_loops{0};
thread_local int loops_on_this_thread = 0;
}  // namespace

bool on_loop_thread() { return loops_on_this_thread > 0; }

namespace detail {

LoopThreadMark::LoopThreadMark(std::atomic<std::thread::id>& runner)
    : runner_(runner), previous_(runner.exchange(std::this_thread::get_id())) {
  ++loops_on_this_thread;
  running_loops.fetch_add(1, std::memory_order_relaxed);
}

LoopThreadMark::~LoopThreadMark() {
  running_loops.fetch_sub(1, std::memory_order_relaxed);
  --loops_on_this_thread;
  runner_.store(previous_);
}

bool off_loop_thread() {
  return loops_on_this_thread == 0 && running_loops.load(std::memory_order_relaxed) > 0;
}

void loop_thread_violation(std::string_view function, const std::source_location& where) {
  errors::fatal(std::string(function) + " called off the event-loop thread", where);
}

}  // namespace detail
}  // namespace runtime
