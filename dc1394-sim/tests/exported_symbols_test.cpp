// Every libdc1394 function that a built binary imports must be exported by
// the stand-in, or that binary would fail to load (or crash) under the tests.

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace {

namespace fs = std::filesystem;

std::set<std::string> dc1394_symbols(const std::string& nm_args, const fs::path& file) {
  std::set<std::string> out;
  std::string cmd = "nm " + nm_args + " '" + file.string() + "' 2>/dev/null";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  std::array<char, 512> line{};
  while (std::fgets(line.data(), line.size(), p) != nullptr) {
    std::string s(line.data());
    auto name_at = s.find_last_of(' ');
    std::string name = s.substr(name_at + 1);
    while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
    if (auto at = name.find('@'); at != std::string::npos) name.resize(at);  // symbol versions
    if (name.rfind("dc1394_", 0) == 0) out.insert(name);
  }
  ::pclose(p);
  return out;
}

bool is_elf(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  char magic[4] = {};
  in.read(magic, 4);
  return in.gcount() == 4 && magic[0] == 0x7f && magic[1] == 'E' && magic[2] == 'L' && magic[3] == 'F';
}

TEST(ExportedSymbols, EveryImportedFunctionIsProvided) {
  const fs::path sim(DC1394_SIM_LIBRARY);
  const std::set<std::string> exported = dc1394_symbols("-D --defined-only", sim);
  ASSERT_FALSE(exported.empty());

  std::set<std::string> imported;
  std::set<std::string> importers;
  const fs::path sim_dir = fs::canonical(sim).parent_path();
  for (auto it = fs::recursive_directory_iterator(ORLUND_BUILD_DIR); it != fs::recursive_directory_iterator(); ++it) {
    if (it->is_directory() && it->path().filename() == "CMakeFiles") {
      it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file() || it->path().parent_path() == sim_dir) continue;
    // Executables and shared objects import dynamically; static libraries
    // hold what later links into them.
    std::set<std::string> found;
    if (it->path().extension() == ".a") found = dc1394_symbols("--undefined-only", it->path());
    else if (is_elf(it->path())) found = dc1394_symbols("-D --undefined-only", it->path());
    if (!found.empty()) importers.insert(it->path().filename().string());
    imported.insert(found.begin(), found.end());
  }
  // The binding alone imports these, so finding none means the scan is broken.
  ASSERT_TRUE(imported.count("dc1394_capture_dequeue")) << "no importer found under " << ORLUND_BUILD_DIR;
  for (const auto& name : imported) {
    EXPECT_TRUE(exported.count(name)) << name << " is imported but the stand-in does not export it";
  }
  std::string who;
  for (const auto& i : importers) who += " " + i;
  RecordProperty("importers", who);
}

}  // namespace
