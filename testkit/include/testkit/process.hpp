#pragma once
// Runs a whole program as a child process for a test: start it with its
// arguments, environment and working folder, wait for a line on its standard
// output or standard error, send it signals, and collect its exit status and
// everything it wrote.
//
// Nothing here can hang a test: every wait has a deadline (default_deadline
// unless given), and a wait that runs out records a GoogleTest failure that
// names the program, what was awaited and all the output so far. The child
// runs in a process group of its own; a child still running when its Process
// ends, or when wait() runs out of time, is killed with its whole group.
//
// One Process is used from one thread.

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "testkit/deadline.hpp"

namespace testkit {

// The folder of the simulated libdc1394 (libdc1394.so.25) in this build.
std::string simulated_camera_dir();

struct Launch {
  std::string program;            // path of the executable (no PATH search)
  std::vector<std::string> args;  // after argv[0], which is `program`
  // The child's whole environment, "NAME=value" each: nothing of the test's
  // own is passed on except the sanitizers' *SAN_OPTIONS, when not given.
  std::vector<std::string> env;
  std::string cwd;                // empty: the test's working folder
  // Puts simulated_camera_dir() first in LD_LIBRARY_PATH, so that the
  // program loads the stand-in instead of the real library.
  bool simulated_camera = false;
};

enum class Stream { Out, Err, Any };

// What an awaited line must hold: a piece of text (a plain string converts
// to this), or an ECMAScript regular expression found anywhere in the line.
class LineMatch {
 public:
  // Implicit, so that a wait reads wait_for_line(Stream::Err, "ready").
  LineMatch(std::string text) : pattern_(std::move(text)) {}
  LineMatch(const char* text) : pattern_(text) {}
  // Throws std::regex_error when `pattern` is not a valid expression.
  static LineMatch regex(std::string pattern);

  bool matches(const std::string& line) const;
  // For failure messages: `containing "text"` or `matching /pattern/`.
  std::string describe() const;

  struct Compiled;

 private:
  std::string pattern_;
  std::shared_ptr<const Compiled> regex_;  // null for a piece of text
};

inline LineMatch regex(std::string pattern) { return LineMatch::regex(std::move(pattern)); }

struct Outcome {
  int status = -1;      // exit status, or -1 when a signal ended it
  int signal = 0;       // the signal that ended it, else 0
  bool killed = false;  // killed by the runner because it outlived its deadline
  std::string out;      // all of standard output
  std::string err;      // all of standard error
};

class Process {
 public:
  // Starts the program; standard input is /dev/null. Throws
  // std::runtime_error, with the reason, when it cannot be started (the
  // program or the working folder missing, ...).
  explicit Process(Launch launch);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }

  // Waits for the next line of `stream` that matches, and returns it
  // without its line feed. A wait starts after the line that the last
  // successful wait found on the same stream, so successive waits follow
  // the output in order (Any looks at standard output first). A last line
  // without a line feed counts once its stream has ended. Fails (a test
  // failure, and nullopt) when the stream ends or the deadline passes first.
  std::optional<std::string> wait_for_line(Stream stream, const LineMatch& match,
                                           Duration timeout = default_deadline);

  // Sends `sig` to the program (not to the rest of its group). A test
  // failure when it has already been collected by wait().
  void signal(int sig);

  // Waits until the program has ended and its output is complete, and
  // returns the whole outcome. Past the deadline the program is killed with
  // its group (a test failure, `killed` set). What is left of the group
  // once the program has ended is killed too, so that no descendant holding
  // its output keeps the wait going. Calling it again returns the same.
  Outcome wait(Duration timeout = default_deadline);

  // What the program has written so far.
  const std::string& out() const { return text_[0]; }
  const std::string& err() const { return text_[1]; }

 private:
  // Reads whatever is available, waiting at most `max_wait` for something.
  void pump(Duration max_wait);
  bool stream_open(int k) const { return fds_[k] >= 0; }
  std::optional<std::string> next_match(int k, const LineMatch& match);
  bool try_collect(bool block);
  void kill_group();
  std::string what_was_written() const;

  std::string name_;
  pid_t pid_ = -1;
  int fds_[2] = {-1, -1};   // standard output, standard error
  std::string text_[2];
  std::size_t cursor_[2] = {0, 0};  // where the next unread line starts
  bool collected_ = false;
  Outcome outcome_;
};

// Starts `launch` and waits for its end: the whole outcome.
Outcome run(Launch launch, Duration timeout = default_deadline);

}  // namespace testkit
