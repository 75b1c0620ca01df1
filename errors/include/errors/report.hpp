#pragma once
// Error reports on standard error, and the wrapper of long-lived threads.

#include <cstdint>
#include <functional>
#include <string_view>

#include "errors/error.hpp"
#include "errors/fatal.hpp"

namespace errors {

// Writes, piece by piece and without buffering across lines:
//   Error (<file>:<line>): <display of the error>
//   Caused by: <display of each further cause>
//   backtrace:
//   <backtrace text, empty when disabled>
void report_error(std::string_view file, std::uint32_t line, const Error& error);

// Runs a thread body. On error: reports it at `file`:`line` and then, with
// `exit_on_error`, ends the process with status 1 without waiting for other
// threads; else returns and the thread ends. During shutdown nothing is
// reported and the process is not ended. Fatal errors of the body are handled
// as by run_guarded.
void run_thread_and_report(std::string_view file, std::uint32_t line, bool exit_on_error,
                           const std::function<Result<void, Error>()>& body);

// Ends the process at once with `status`, after flushing the C streams, and
// without running other threads' clean-up.
[[noreturn]] void exit_now(int status);

}  // namespace errors
