/*
 * Implements the per-thread name, the shutdown flag and run_guarded, which turns any escaping
 * exception into one line on standard error.
 */
#include "errors/fatal.hpp"

#include <atomic>

#include <fmt/format.h>

#include "write_stderr.hpp"

namespace errors {

namespace {
std::atomic<bool> shutting_down{false};
// Every thread starts with "main", not only the main thread, until set_thread_name runs on it.
thread_local std::string current_name = "main";
}  // namespace

void fatal(std::string message, SourceLocation where) {
  throw FatalError(std::move(message), where);
}

void set_thread_name(std::string name) { current_name = std::move(name); }
const std::string& thread_name() { return current_name; }

void begin_shutdown() { shutting_down.store(true, std::memory_order_release); }
bool is_shutting_down() { return shutting_down.load(std::memory_order_acquire); }

bool run_guarded(const std::function<void()>& body) {
  std::string text;
  try {
    body();
    return true;
  } catch (const FatalError& e) {
    text = fmt::format("thread '{}' fatal error at {}:{}: {}\n", current_name,
                       e.where().file_name(), e.where().line(), e.message());
  } catch (const std::exception& e) {
    text = fmt::format("thread '{}' fatal error: {}\n", current_name, e.what());
  } catch (...) {
    text = fmt::format("thread '{}' fatal error: unknown exception\n", current_name);
  }
  // The message is built first and dropped during shutdown; a failed write changes nothing, since
  // false is returned either way.
  if (!is_shutting_down()) (void)detail::write_stderr(text);
  return false;
}

}  // namespace errors
