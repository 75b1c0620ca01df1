/*
 * Writes error reports straight to descriptor 2 and, after a thread body fails, ends either the
 * process or only the thread.
 */
#include "errors/report.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>
#include <unistd.h>

#include "write_stderr.hpp"

namespace errors {

namespace detail {
bool write_stderr(std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n < 0) {
      // An interrupted write is retried; a short write is continued from where it stopped.
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}
}  // namespace detail

void report_error(std::string_view file, std::uint32_t line, const Error& error) {
  auto chain = error.chain();
  if (!detail::write_stderr(fmt::format("Error ({}:{}): {}\n", file, line, chain.front()->display())))
    fatal("unable to write error to stderr");
  for (std::size_t i = 1; i < chain.size(); ++i) {
    if (!detail::write_stderr(fmt::format("Caused by: {}\n", chain[i]->display())))
      fatal("unable to write error to stderr");
  }
  // An empty backtrace still yields "backtrace:" followed by an empty line.
  if (!detail::write_stderr(fmt::format("backtrace:\n{}\n", error.backtrace().text())))
    fatal("unable to write backtrace to stderr");
}

void exit_now(int status) {
  std::fflush(nullptr);
  // _Exit skips atexit handlers and static destructors, so threads that are still running cannot
  // hold up the exit.
  std::_Exit(status);
}

void run_thread_and_report(std::string_view file, std::uint32_t line, bool exit_on_error,
                           const std::function<Result<void, Error>()>& body) {
  run_guarded([&] {
    Result<void, Error> result = body();
    if (result || is_shutting_down()) return;
    report_error(file, line, result.error());
    // Shutdown is checked again, since it may have begun while the report was being written.
    if (exit_on_error && !is_shutting_down()) exit_now(1);
  });
}

}  // namespace errors
