// The runner against /bin/sh: outcomes, waiting for lines, signals, and the
// deadlines that keep a broken program from hanging a test.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "testkit/process.hpp"
#include "testkit/temp_dir.hpp"

namespace testkit {
namespace {

using namespace std::chrono_literals;

// Joins `times` copies of `line`: repeated("ab\n", 3) gives "ab\nab\nab\n".
std::string repeated(const std::string& line, int times) {
  std::string s;
  for (int i = 0; i < times; ++i) s += line;
  return s;
}

// Runs `script` with /bin/sh -c; the remaining Launch fields are the environment entries, an empty
// working folder and the simulated camera turned off.
Launch sh(const std::string& script, std::vector<std::string> env = {}) {
  return Launch{"/bin/sh", {"-c", script}, std::move(env), "", false};
}

TEST(Process, CollectsStatusSignalAndBothStreams) {
  struct Case {
    std::string script;
    int status;
    int signal;
    std::string out;
    std::string err;
  };
  // In the third case the shell signals itself, so there is no exit status (-1) and the signal is
  // SIGUSR1. The last case writes 3000 lines of 33 bytes, 99000 bytes on each stream, which would
  // stall a runner that read one stream to its end before draining the other.
  const std::vector<Case> cases = {
      {"exit 0", 0, 0, "", ""},
      {"printf 'a\\nb'; printf 'e\\n' >&2; exit 3", 3, 0, "a\nb", "e\n"},
      {"echo x; kill -USR1 $$", -1, SIGUSR1, "x\n", ""},
      // More than a pipe holds, on both streams at once.
      {"i=0; while [ $i -lt 3000 ]; do echo 0123456789abcdef0123456789abcdef; "
       "echo 0123456789abcdef0123456789abcdef >&2; i=$((i+1)); done",
       0, 0, repeated("0123456789abcdef0123456789abcdef\n", 3000),
       repeated("0123456789abcdef0123456789abcdef\n", 3000)},
  };
  for (const auto& c : cases) {
    // Only the first 40 characters label a failure, so the long loop script does not flood the
    // message.
    SCOPED_TRACE(c.script.substr(0, 40));
    Outcome o = run(sh(c.script));
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(o.signal, c.signal);
    EXPECT_FALSE(o.killed);
    // EXPECT_TRUE plus the size and a 200-byte prefix keeps a failing 99000-byte comparison from
    // printing both strings in full.
    EXPECT_TRUE(o.out == c.out) << o.out.size() << " bytes: " << o.out.substr(0, 200);
    EXPECT_TRUE(o.err == c.err) << o.err.size() << " bytes: " << o.err.substr(0, 200);
  }
}

TEST(Process, EnvironmentAndWorkingFolderAreExactlyTheGivenOnes) {
  TempDir dir;
  // HOME is not passed, so ${HOME-unset} prints unset only when the child inherits no variables;
  // the value with a space checks that the entry arrives whole.
  Launch launch = sh("echo \"$FOO\"; echo \"${HOME-unset}\"; pwd", {"FOO=bar baz"});
  launch.cwd = dir.path();
  Outcome o = run(launch);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "bar baz\nunset\n" + dir.path().string() + "\n");
}

// simulated_camera puts the dc1394-sim library folder in front of LD_LIBRARY_PATH: the folder
// alone when the variable is missing or empty, otherwise joined with a colon, as in
// dir:/opt/lib:/x.
TEST(Process, SimulatedCameraComesFirstInTheLibraryPath) {
  const std::string dir = simulated_camera_dir();
  EXPECT_TRUE(dir.ends_with("/dc1394-sim/lib")) << dir;
  struct Case {
    std::vector<std::string> env;
    std::string want;
  };
  const std::vector<Case> cases = {
      {{}, dir},
      {{"LD_LIBRARY_PATH="}, dir},
      {{"LD_LIBRARY_PATH=/opt/lib:/x"}, dir + ":/opt/lib:/x"},
  };
  for (const auto& c : cases) {
    Launch launch = sh("echo \"$LD_LIBRARY_PATH\"", c.env);
    launch.simulated_camera = true;
    EXPECT_EQ(run(launch).out, c.want + "\n");
  }
  // Without simulated_camera the variable is not set at all.
  EXPECT_EQ(run(sh("echo \"${LD_LIBRARY_PATH-unset}\"")).out, "unset\n");
}

TEST(Process, WaitsForLinesInOrderOnEachStream) {
  Process p(sh("echo 'one: 1'; echo 'warn: w' >&2; echo 'two: 22'; echo 'one: 333';"
               "echo 'err: e' >&2; printf 'last'"));
  EXPECT_EQ(p.wait_for_line(Stream::Out, "one"), "one: 1");
  // Each wait goes on after the line it last returned on that stream: the regex passes over two:
  // 22, whose number has two digits, and takes one: 333.
  EXPECT_EQ(p.wait_for_line(Stream::Out, regex("^[a-z]+: [0-9]{3}$")), "one: 333");
  // Standard error has its own place: nothing was passed there yet.
  EXPECT_EQ(p.wait_for_line(Stream::Err, regex(": .$")), "warn: w");
  // Stream::Any searches both streams; only err: e, on standard error, contains err.
  EXPECT_EQ(p.wait_for_line(Stream::Any, "err"), "err: e");
  // A last line without its line feed is whole once the stream has ended.
  EXPECT_EQ(p.wait_for_line(Stream::Out, "last"), "last");
  Outcome o = p.wait();
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "one: 1\ntwo: 22\none: 333\nlast");
  EXPECT_EQ(o.err, "warn: w\nerr: e\n");
}

TEST(Process, SignalsReachTheProgram) {
  // The shell runs its trap between two short sleeps.
  Process p(sh("trap 'echo got TERM; exit 7' TERM; echo ready; while :; do sleep 0.05; done"));
  ASSERT_TRUE(p.wait_for_line(Stream::Out, "ready"));
  p.signal(SIGTERM);
  Outcome o = p.wait();
  EXPECT_EQ(o.status, 7);
  EXPECT_EQ(o.out, "ready\ngot TERM\n");

  Process q(sh("echo ready; while :; do sleep 0.05; done"));
  ASSERT_TRUE(q.wait_for_line(Stream::Out, "ready"));
  q.signal(SIGKILL);
  o = q.wait();
  // SIGKILL cannot be trapped, so the outcome has status -1 and the signal. killed stays false
  // because the test sent the signal, not the runner's deadline.
  EXPECT_EQ(o.status, -1);
  EXPECT_EQ(o.signal, SIGKILL);
  EXPECT_FALSE(o.killed);
  EXPECT_EQ(q.wait().signal, SIGKILL);  // the same outcome again
  // Signalling a program whose outcome is already collected is reported as a non-fatal test
  // failure, naming the signal by its number (SIGTERM is 15).
  EXPECT_NONFATAL_FAILURE(q.signal(SIGTERM), "cannot send signal 15 to /bin/sh: it has already ended");
}

TEST(Process, WaitsThatCannotSucceedFailWithTheOutput) {
  {
    Process p(sh("echo 'not it'; echo 'oops' >&2; sleep 100"));
    ASSERT_TRUE(p.wait_for_line(Stream::Err, "oops"));
    // The message names the program, the text, the stream and the deadline, then shows everything
    // read so far from both streams.
    EXPECT_NONFATAL_FAILURE(
        p.wait_for_line(Stream::Out, "ready", 200ms),
        "/bin/sh wrote no line containing \"ready\" on its standard output within 200 ms\n"
        "--- standard output ---\nnot it\n\n--- standard error ---\noops\n");
    // The process is killed with its group when it goes out of scope.
  }
  {
    Process p(sh("echo done"));
    std::optional<std::string> line;
    // The shell exits after one line, so the wait fails at the end of the streams rather than at a
    // deadline, and returns nullopt.
    EXPECT_NONFATAL_FAILURE(line = p.wait_for_line(Stream::Any, regex("^ready$")),
                            "/bin/sh closed its standard output or standard error without a line "
                            "matching /^ready$/");
    EXPECT_EQ(line, std::nullopt);
  }
  {
    Process p(sh("echo started; sleep 100"));
    Outcome o;
    // At its own deadline, wait kills the program and reports a non-fatal failure. It still
    // returns an outcome with killed set, SIGKILL as the signal and the output read so far.
    EXPECT_NONFATAL_FAILURE(o = p.wait(300ms), "/bin/sh did not end within 300 ms; it was killed");
    EXPECT_TRUE(o.killed);
    EXPECT_EQ(o.signal, SIGKILL);
    EXPECT_EQ(o.out, "started\n");
  }
}

TEST(Process, WhatTheProgramLeavesRunningDoesNotHoldTheWait) {
  // The background sleep keeps standard output open after the shell ends.
  const auto start = std::chrono::steady_clock::now();
  Outcome o = run(sh("sleep 100 & echo started"));
  // 50 s is far below the 100 s sleep, so passing shows that run returned when the shell ended,
  // not when standard output closed.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 50s);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "started\n");
}

TEST(Process, EndingTheObjectKillsAProgramStillRunning) {
  pid_t pid;
  {
    Process p(sh("echo ready; exec sleep 100"));
    ASSERT_TRUE(p.wait_for_line(Stream::Out, "ready"));
    // The pid is kept so it can be checked after the Process object is destroyed.
    pid = p.pid();
  }
  // Collected as well: it is no longer a child of this process.
  EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

// Failures in the child, at exec or while entering the working folder, come back as runtime_error
// text that names the step and the system's error string.
TEST(Process, StartFailuresAreThrownWithTheReason) {
  struct Case {
    Launch launch;
    std::string what;
  };
  const std::vector<Case> cases = {
      {Launch{"/nonexistent/program", {}, {}, "", false},
       "cannot start /nonexistent/program: exec: No such file or directory"},
      {Launch{"/bin/sh", {"-c", "true"}, {}, "/nonexistent/folder", false},
       "cannot start /bin/sh: entering the working folder /nonexistent/folder: No such file or "
       "directory"},
  };
  for (const auto& c : cases) {
    try {
      Process p(c.launch);
      // Reached only when the constructor did not throw.
      ADD_FAILURE() << "started: " << c.what;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), c.what);
    }
  }
  // A malformed pattern throws std::regex_error at the call to regex, before any wait uses it.
  EXPECT_THROW(regex("(unclosed"), std::regex_error);
}

}  // namespace
}  // namespace testkit
