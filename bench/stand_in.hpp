#pragma once
// For the benchmarks that run on the simulated camera: running the program
// again with the stand-in library first in the search path, and reading
// Google Benchmark's filter for cases the benchmark runs by itself.
// DC1394_SIM_DIR is the stand-in's folder, set by the benchmark's target.

#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>

namespace bench {

// Runs again with the stand-in first in the library search path; `reexec_mark`
// names the variable that tells the second run from the first.
inline void use_stand_in(char** argv, const char* reexec_mark) {
  if (::dlsym(RTLD_DEFAULT, "orlund_dc1394_sim_loaded") != nullptr) return;
  if (::getenv(reexec_mark) != nullptr) {
    std::fprintf(stderr, "the stand-in library was not loaded from %s\n", DC1394_SIM_DIR);
    std::exit(1);
  }
  std::string path = DC1394_SIM_DIR;
  if (const char* old = ::getenv("LD_LIBRARY_PATH"); old && *old) path += std::string(":") + old;
  ::setenv("LD_LIBRARY_PATH", path.c_str(), 1);
  ::setenv(reexec_mark, "1", 1);
  ::execv("/proc/self/exe", argv);
  std::perror("execv");
  std::exit(1);
}

// Whether --benchmark_filter, if given, selects `name`.
inline bool filter_selects(int argc, char** argv, const std::string& name) {
  const std::string flag = "--benchmark_filter=";
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a.rfind(flag, 0) == 0) return std::regex_search(name, std::regex(a.substr(flag.size())));
  }
  return true;
}

}  // namespace bench
