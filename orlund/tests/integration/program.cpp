/*
 * Starts the program under test as a child process and collects what it prints, and gives tests a
 * throwaway directory. run_program sends the child's standard output and error into two pipes,
 * reads both until each is closed, and then reaps the child for its status. TempDir makes a unique
 * folder when built and deletes it, with all its contents, when destroyed.
 */
#include "program.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace orlund_test {

Outcome run_program(const std::string& exe, const std::vector<std::string>& args,
                    const std::vector<std::string>& env, const std::string& cwd) {
  int out_pipe[2], err_pipe[2];
  // O_CLOEXEC keeps the raw pipe ends out of the executed program; the copies that dup2 makes onto
  // 1 and 2 lack the flag and survive execve.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(exe.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::dup2(out_pipe[1], 1);
    ::dup2(err_pipe[1], 2);
    int devnull = ::open("/dev/null", O_RDONLY);
    if (devnull >= 0) ::dup2(devnull, 0);
    // Status 126 marks a failed chdir and 127 a failed execve, so both show up in the Outcome
    // rather than as a thrown error.
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    ::execve(exe.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);

  Outcome o;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&o.out, &o.err};
  int open_fds = 2;
  char buf[4096];
  // poll has no timeout here, so the loop ends only when both pipes are closed, which can come
  // after the child exits if something it started still holds them.
  while (open_fds > 0) {
    if (::poll(fds, 2, -1) < 0) continue;
    for (int k = 0; k < 2; ++k) {
      if (fds[k].fd < 0 || fds[k].revents == 0) continue;
      ssize_t n = ::read(fds[k].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[k]->append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[k].fd);
        fds[k].fd = -1;
        --open_fds;
      }
    }
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  o.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return o;
}

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "orlund-test-XXXXXX").string();
  // mkdtemp fills in the trailing XXXXXX in place, which is why the template has to be a writable
  // string.
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  // The error_code overload keeps the destructor from throwing when removal fails.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::mkdir(const std::string& rel) const {
  std::filesystem::path p = std::filesystem::path(path_) / rel;
  std::filesystem::create_directories(p);
  return p.string();
}

void TempDir::write(const std::string& rel, const std::string& content) const {
  std::ofstream f(std::filesystem::path(path_) / rel, std::ios::binary);
  f << content;
  if (!f) throw std::runtime_error("cannot write " + rel);
}

}  // namespace orlund_test
