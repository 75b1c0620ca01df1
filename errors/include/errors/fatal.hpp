#pragma once
// Fatal errors end the thread that meets them, not the process: a broken
// internal channel or an impossible state is thrown as FatalError and caught
// by the thread's entry wrapper, which prints the message and lets the thread
// end. (An exception escaping a std::thread would call std::terminate.)

#include <exception>
#include <functional>
#include <source_location>
#include <string>
#include <string_view>

namespace errors {

// std::source_location; the clang 14 build has it from
// fuzz/include/fuzz/clang14_compat.hpp, forced in by the fuzz preset.
using SourceLocation = std::source_location;

class FatalError : public std::exception {
 public:
  FatalError(std::string message, SourceLocation where)
      : message_(std::move(message)), where_(where) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& message() const { return message_; }
  const SourceLocation& where() const { return where_; }

 private:
  std::string message_;
  SourceLocation where_;
};

[[noreturn]] void fatal(std::string message,
                        SourceLocation where = SourceLocation::current());

// The name that messages of the calling thread use ("main" until set).
void set_thread_name(std::string name);
const std::string& thread_name();

// Runs `body` as the whole of a thread: a FatalError or any other exception
// escaping it is written to standard error as
//   "thread '<name>' fatal error at <file>:<line>: <message>"
// (nothing once the process is shutting down) and the thread ends normally.
// Returns false when the body ended that way.
bool run_guarded(const std::function<void()>& body);

// The process-wide shutdown mark, set once the first interrupt has been
// handled: from then on worker threads stay quiet about their queues closing.
void begin_shutdown();
bool is_shutting_down();

}  // namespace errors
