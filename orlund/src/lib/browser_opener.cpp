/*
 * Opens a URL in the desktop browser by spawning xdg-open with its standard streams on /dev/null,
 * no other inherited descriptors and default signal handling. It then waits for xdg-open and turns
 * a spawn failure, a nonzero exit status or a killing signal into an error. open_browser prints
 * the URL on standard output, runs the spawn and only logs the outcome, so a failure never reaches
 * its caller.
 */
#include "orlund/browser_opener.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "errors/error.hpp"
#include "errors/log.hpp"
#include "errors/os_error.hpp"

extern char** environ;

namespace orlund {

namespace {

// Frees what posix_spawn set up, whatever way the spawn goes.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

}  // namespace

errors::Result<void> spawn_xdg_open(const std::string& url) {
  SpawnSetup setup;
  // The browser gets nothing of ours: not the terminal (a browser's chatter
  // would mix with the program's output), not the listening socket, the
  // camera or open files, and not our ignored SIGPIPE or blocked signals.
  int rc = 0;
  // Descriptors 0 to 2 are reopened on /dev/null, input read-only and output write-only; each step
  // runs only while every earlier one has succeeded.
  for (int fd = 0; fd <= 2 && rc == 0; ++fd)
    rc = posix_spawn_file_actions_addopen(&setup.actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&setup.attr, &all);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&setup.attr, &none);
  if (rc == 0) rc = posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  // The posix_spawn functions return an error number instead of setting errno, so rc itself
  // becomes the error.
  if (rc != 0) return errors::fail(errors::OsError(rc));

  std::string program = "xdg-open";
  std::string argument = url;
  // argv must hold mutable char pointers, hence the local string copies.
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t pid = -1;
  rc = posix_spawnp(&pid, "xdg-open", &setup.actions, &setup.attr, argv, environ);
  if (rc != 0) return errors::fail(errors::OsError(rc));

  int status = 0;
  // A wait interrupted by a signal is retried until the child's status is collected.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return errors::fail(errors::OsError(errno));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  if (WIFEXITED(status))
    return errors::fail(errors::Error::msg("xdg-open exited with status " + std::to_string(WEXITSTATUS(status))));
  return errors::fail(errors::Error::msg("xdg-open was ended by signal " + std::to_string(WTERMSIG(status))));
}

void open_browser(const std::string& url) {
  std::printf("Opening browser at %s\n", url.c_str());
  std::fflush(stdout);
  auto opened = spawn_xdg_open(url);
  const auto& log = errors::log::cached<"orlund">();
  if (!opened) {
    log->error("Error opening brower: {}", opened.error().display());
  } else {
    log->trace("Browser opened");
  }
}

}  // namespace orlund
