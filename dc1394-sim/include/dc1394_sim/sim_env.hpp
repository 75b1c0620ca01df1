#pragma once
// For tests: sets the stand-in's ORLUND_SIM_* variables for one scope (all
// others cleared, so no setting leaks between tests) and reads its call log.

#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace dc1394_sim {

class SimEnv {
 public:
  explicit SimEnv(const std::map<std::string, std::string>& vars = {}) {
    clear();
    log_path_ = std::filesystem::temp_directory_path() /
                ("orlund-sim-calls-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++) + ".log");
    std::filesystem::remove(log_path_);
    ::setenv("ORLUND_SIM_CALL_LOG", log_path_.c_str(), 1);
    for (const auto& [k, v] : vars) ::setenv(k.c_str(), v.c_str(), 1);
  }
  ~SimEnv() {
    clear();
    std::error_code ec;
    std::filesystem::remove(log_path_, ec);
  }
  SimEnv(const SimEnv&) = delete;
  SimEnv& operator=(const SimEnv&) = delete;

  void set(const std::string& name, const std::string& value) { ::setenv(name.c_str(), value.c_str(), 1); }

  // The calls recorded so far, one per line.
  std::vector<std::string> calls() const {
    std::vector<std::string> lines;
    std::ifstream in(log_path_);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // Forgets the calls recorded so far.
  void clear_calls() const { std::ofstream(log_path_, std::ios::trunc); }

  // Whether the process loaded the stand-in rather than the real library.
  static bool stand_in_loaded() { return ::dlsym(RTLD_DEFAULT, "orlund_dc1394_sim_loaded") != nullptr; }

 private:
  static int& counter() {
    static int n = 0;
    return n;
  }
  static void clear() {
    std::vector<std::string> names;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string entry(*e);
      if (entry.rfind("ORLUND_SIM_", 0) == 0) names.push_back(entry.substr(0, entry.find('=')));
    }
    for (const auto& n : names) ::unsetenv(n.c_str());
  }

  std::filesystem::path log_path_;
};

}  // namespace dc1394_sim
