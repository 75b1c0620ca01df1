#pragma once
// Runs the program as a subprocess in a chosen working directory with a
// chosen environment, and collects what it prints.

#include <string>
#include <vector>

namespace orlund_test {

struct Outcome {
  int status = -1;  // exit status, or -1 when ended by a signal
  std::string out;
  std::string err;
};

Outcome run_program(const std::string& exe, const std::vector<std::string>& args,
                    const std::vector<std::string>& env, const std::string& cwd);

// A fresh directory under the system's temporary directory, removed with the
// object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // Creates `rel` (and its parents) as a directory; returns its path.
  std::string mkdir(const std::string& rel) const;
  void write(const std::string& rel, const std::string& content) const;

 private:
  std::string path_;
};

}  // namespace orlund_test
