#pragma once
// The event-loop thread, and the check of loop-only entry points.
//
// Much of the program belongs to the thread that runs the event loop: a
// LoopHandle and everything reached through it, the camera module, the camera
// objects and their frame streams. Their headers say so; in builds with
// thread checks their entry points also check it, so that a call from another
// thread fails at once instead of racing.
//
// Builds with thread checks: ORLUND_THREAD_CHECKS is 1 (the CMake option of
// the same name, on in every preset but "release"). Without them the checks
// below compile to nothing.
//
// EventLoop::run() records its thread while it runs. Outside run() (start-up
// before the loop runs, release after it has returned) there is no loop
// thread to compare with and every thread passes: the program opens and
// releases the camera on the thread that runs the loop in between.

#include <source_location>
#include <string_view>

#ifndef ORLUND_THREAD_CHECKS
#define ORLUND_THREAD_CHECKS 0
#endif

namespace runtime {

inline constexpr bool thread_checks = ORLUND_THREAD_CHECKS != 0;

// True on a thread that is inside EventLoop::run() (any loop's).
bool on_loop_thread();

namespace detail {
// True when some loop is running and the calling thread runs none.
bool off_loop_thread();
// Ends the calling thread with the fatal error
// "<function> called off the event-loop thread", located at `where`.
[[noreturn]] void loop_thread_violation(std::string_view function, const std::source_location& where);
}  // namespace detail

// The first statement of an entry point that belongs to the event-loop
// thread; `function` names it ("Dc1394Camera::set_gain"). With thread checks,
// a call made while a loop runs, from a thread that runs none, is a fatal
// error of the calling thread (errors::fatal: the entry point does nothing).
inline void check_loop_thread(std::string_view function,
                              std::source_location where = std::source_location::current()) {
  if constexpr (thread_checks) {
    if (detail::off_loop_thread()) detail::loop_thread_violation(function, where);
  }
}

}  // namespace runtime
