#include "testkit/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#ifndef TESTKIT_DC1394_SIM_DIR
#error "TESTKIT_DC1394_SIM_DIR must be defined by the build"
#endif

namespace testkit {

namespace {

using Clock = std::chrono::steady_clock;

// After the program has ended (and the rest of its group with it), its
// output should end at once; this only bounds the wait when a descendant
// that left the group still holds it.
constexpr std::chrono::seconds drain_grace{5};
// How often wait() looks whether the program has ended.
constexpr std::chrono::milliseconds exit_poll{10};
// Failure messages show at most this much of each stream (its end).
constexpr std::size_t shown_output = 16 * 1024;

const char* const stream_names[] = {"standard output", "standard error"};

std::string os_error(const char* what, int err) {
  return std::string(what) + ": " + std::strerror(err);
}

// The child's environment: the given one, the sanitizers' settings of the
// test, and the stand-in library's folder when asked for.
std::vector<std::string> child_environment(const Launch& launch) {
  std::vector<std::string> env = launch.env;
  auto find = [&](const std::string& name) {
    return std::find_if(env.begin(), env.end(),
                        [&](const std::string& e) { return e.starts_with(name + "="); });
  };
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && find(name) == env.end()) env.push_back(std::string(name) + "=" + value);
  }
  if (launch.simulated_camera) {
    const std::string dir = simulated_camera_dir();
    auto at = find("LD_LIBRARY_PATH");
    if (at == env.end()) {
      env.push_back("LD_LIBRARY_PATH=" + dir);
    } else {
      std::string rest = at->substr(std::strlen("LD_LIBRARY_PATH="));
      *at = "LD_LIBRARY_PATH=" + dir + (rest.empty() ? "" : ":" + rest);
    }
  }
  return env;
}

std::vector<char*> c_strings(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// What the child reports through its status pipe when it cannot exec.
struct StartFailure {
  int step;  // 0: dup2/open, 1: working folder, 2: exec
  int err;
};

}  // namespace

std::string simulated_camera_dir() { return TESTKIT_DC1394_SIM_DIR; }

Process::Process(Launch launch) {
  name_ = launch.program;
  std::vector<std::string> argv_text{launch.program};
  argv_text.insert(argv_text.end(), launch.args.begin(), launch.args.end());
  std::vector<std::string> env_text = child_environment(launch);
  // Everything the child needs is ready before fork: after it, only calls
  // that are safe in a copy of a threaded process.
  std::vector<char*> argv = c_strings(argv_text);
  std::vector<char*> envp = c_strings(env_text);
  const char* cwd = launch.cwd.empty() ? nullptr : launch.cwd.c_str();

  int out[2], err[2], status[2];
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error(os_error("pipe", errno));
  if (::pipe2(err, O_CLOEXEC) != 0) {
    int e = errno;
    ::close(out[0]), ::close(out[1]);
    throw std::runtime_error(os_error("pipe", e));
  }
  if (::pipe2(status, O_CLOEXEC) != 0) {
    int e = errno;
    ::close(out[0]), ::close(out[1]), ::close(err[0]), ::close(err[1]);
    throw std::runtime_error(os_error("pipe", e));
  }

  pid_ = ::fork();
  if (pid_ == 0) {
    auto fail = [&](int step) {
      StartFailure f{step, errno};
      (void)!::write(status[1], &f, sizeof f);
      ::_exit(127);
    };
    ::setpgid(0, 0);
    int devnull = ::open("/dev/null", O_RDONLY);
    if (devnull < 0 || ::dup2(devnull, 0) < 0 || ::dup2(out[1], 1) < 0 || ::dup2(err[1], 2) < 0)
      fail(0);
    if (cwd != nullptr && ::chdir(cwd) != 0) fail(1);
    ::execve(argv[0], argv.data(), envp.data());
    fail(2);
  }
  int fork_errno = errno;
  ::close(out[1]);
  ::close(err[1]);
  ::close(status[1]);
  if (pid_ < 0) {
    ::close(out[0]), ::close(err[0]), ::close(status[0]);
    throw std::runtime_error(os_error("fork", fork_errno));
  }
  // Also here, so that the group exists whichever side runs first.
  ::setpgid(pid_, pid_);
  fds_[0] = out[0];
  fds_[1] = err[0];

  // The status pipe closes at a successful exec, or carries the failure.
  StartFailure failure{};
  ssize_t n;
  while ((n = ::read(status[0], &failure, sizeof failure)) < 0 && errno == EINTR) {
  }
  ::close(status[0]);
  if (n == static_cast<ssize_t>(sizeof failure)) {
    int raw = 0;
    while (::waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
    }
    collected_ = true;
    close_fd(fds_[0]);
    close_fd(fds_[1]);
    const std::string step = failure.step == 0   ? "setting up its standard streams"
                             : failure.step == 1 ? "entering the working folder " + launch.cwd
                                                 : "exec";
    throw std::runtime_error("cannot start " + name_ + ": " + os_error(step.c_str(), failure.err));
  }
  for (int fd : fds_) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

Process::~Process() {
  if (!collected_) {
    kill_group();
    int raw = 0;
    while (::waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
    }
  }
  close_fd(fds_[0]);
  close_fd(fds_[1]);
}

void Process::kill_group() {
  // The group exists as long as the program is not collected, even when it
  // has ended: its number cannot have been given to anyone else.
  if (::kill(-pid_, SIGKILL) != 0 && errno != ESRCH) ::kill(pid_, SIGKILL);
}

void Process::pump(Duration max_wait) {
  pollfd fds[2];
  int n = 0;
  for (int k = 0; k < 2; ++k)
    if (stream_open(k)) fds[n++] = {fds_[k], POLLIN, 0};
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(std::max(max_wait, Duration::zero())).count();
  if (n == 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return;
  }
  if (::poll(fds, static_cast<nfds_t>(n), static_cast<int>(std::min<long long>(ms, 60'000))) <= 0) return;
  char buf[65536];
  for (int k = 0; k < 2; ++k) {
    while (stream_open(k)) {
      ssize_t got = ::read(fds_[k], buf, sizeof buf);
      if (got > 0) {
        text_[k].append(buf, static_cast<std::size_t>(got));
      } else if (got < 0 && errno == EINTR) {
        continue;
      } else if (got < 0 && errno == EAGAIN) {
        break;
      } else {
        close_fd(fds_[k]);  // end of the stream, or an error that ends it
      }
    }
  }
}

std::optional<std::string> Process::next_match(int k, const LineMatch& match) {
  const std::string& text = text_[k];
  std::size_t at = cursor_[k];
  for (;;) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) {
      // An unterminated last line counts only once nothing can follow it.
      if (stream_open(k) || at >= text.size()) return std::nullopt;
      end = text.size();
    }
    std::string line = text.substr(at, end - at);
    at = std::min(end + 1, text.size());
    if (match.matches(line)) {
      cursor_[k] = at;
      return line;
    }
  }
}

std::optional<std::string> Process::wait_for_line(Stream stream, const LineMatch& match,
                                                  Duration timeout) {
  const auto deadline = Clock::now() + timeout;
  const bool look[2] = {stream != Stream::Err, stream != Stream::Out};
  const std::string where = stream == Stream::Out   ? stream_names[0]
                            : stream == Stream::Err ? stream_names[1]
                                                    : "standard output or standard error";
  for (;;) {
    for (int k = 0; k < 2; ++k)
      if (look[k])
        if (auto line = next_match(k, match)) return line;
    if (!(look[0] && stream_open(0)) && !(look[1] && stream_open(1))) {
      ADD_FAILURE() << name_ << " closed its " << where << " without a line " << match.describe()
                    << what_was_written();
      return std::nullopt;
    }
    auto now = Clock::now();
    if (now >= deadline) {
      ADD_FAILURE() << name_ << " wrote no line " << match.describe() << " on its " << where
                    << " within " << duration_text(timeout) << what_was_written();
      return std::nullopt;
    }
    pump(deadline - now);
  }
}

void Process::signal(int sig) {
  if (collected_) {
    ADD_FAILURE() << "cannot send signal " << sig << " to " << name_ << ": it has already ended";
    return;
  }
  if (::kill(pid_, sig) != 0) ADD_FAILURE() << os_error(("signal to " + name_).c_str(), errno);
}

bool Process::try_collect(bool block) {
  siginfo_t info{};
  int flags = WEXITED | WNOWAIT | (block ? 0 : WNOHANG);
  while (::waitid(P_PID, static_cast<id_t>(pid_), &info, flags) != 0) {
    if (errno != EINTR) return true;  // nothing to wait for: treat as ended
  }
  return info.si_pid == pid_;
}

Outcome Process::wait(Duration timeout) {
  if (collected_) return outcome_;
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    if (try_collect(false)) break;
    auto now = Clock::now();
    if (now >= deadline) {
      outcome_.killed = true;
      kill_group();
      (void)try_collect(true);
      ADD_FAILURE() << name_ << " did not end within " << duration_text(timeout)
                    << "; it was killed" << what_was_written();
      break;
    }
    pump(std::min<Duration>(deadline - now, exit_poll));
  }
  // The program has ended but is not collected yet, so its group is still
  // its own: whatever it left running goes now.
  kill_group();
  const auto drain_deadline = Clock::now() + drain_grace;
  while (stream_open(0) || stream_open(1)) {
    auto now = Clock::now();
    if (now >= drain_deadline) {
      ADD_FAILURE() << "the output of " << name_ << " did not end within "
                    << duration_text(drain_grace)
                    << " after it ended: a process outside its group holds it" << what_was_written();
      close_fd(fds_[0]);
      close_fd(fds_[1]);
      break;
    }
    pump(drain_deadline - now);
  }
  int raw = 0;
  while (::waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
  }
  collected_ = true;
  if (WIFEXITED(raw)) {
    outcome_.status = WEXITSTATUS(raw);
  } else if (WIFSIGNALED(raw)) {
    outcome_.signal = WTERMSIG(raw);
  }
  outcome_.out = text_[0];
  outcome_.err = text_[1];
  return outcome_;
}

std::string Process::what_was_written() const {
  std::string s;
  for (int k = 0; k < 2; ++k) {
    const std::string& t = text_[k];
    s += "\n--- ";
    s += stream_names[k];
    if (t.size() > shown_output) s += " (its last " + std::to_string(shown_output) + " bytes)";
    s += " ---\n";
    s += t.size() > shown_output ? t.substr(t.size() - shown_output) : t;
  }
  return s;
}

Outcome run(Launch launch, Duration timeout) {
  Process process(std::move(launch));
  return process.wait(timeout);
}

}  // namespace testkit
