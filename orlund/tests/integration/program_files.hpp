#pragma once
// What the tests of the whole program read back from what it wrote: files,
// zmv movies, and the port of its "listening at" line; and the folders it
// runs in.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "testkit/temp_dir.hpp"

namespace orlund_test {

// A test of the whole program: a home with an empty .env, a working folder
// (movies go there) and a folder for CSV files, all under one temporary
// folder.
class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = tmp_.mkdir("home");
    work_ = tmp_.mkdir("work");
    data_ = tmp_.mkdir("data");
    tmp_.write(".env", "");
  }

  testkit::TempDir tmp_;
  std::string home_, work_, data_;
};

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The files below `dir` (none if it does not exist) with `extension`, sorted.
inline std::vector<std::filesystem::path> files_with(const std::filesystem::path& dir,
                                                     const std::string& extension) {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir, ec))
    if (e.path().extension() == extension) out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

inline unsigned port_of(const std::string& listening_line) {
  std::smatch m;
  if (!std::regex_search(listening_line, m, std::regex(R"(http://127\.0\.0\.1:([0-9]+)/$)"))) return 0;
  return static_cast<unsigned>(std::stoul(m[1]));
}

// A zmv movie: the frame count in its header against the frames its size
// holds (header: version, format text length and text, then the geometry,
// the size of one frame record at +12 and the count at +20).
struct Movie {
  std::uint64_t header_count = 0;
  std::uint64_t frames_by_size = 0;
  bool whole = false;
};

inline Movie read_movie(const std::filesystem::path& path) {
  const std::string f = read_file(path);
  Movie m;
  auto u32 = [&](std::size_t at) {
    std::uint32_t v;
    std::memcpy(&v, f.data() + at, 4);
    return v;
  };
  auto u64 = [&](std::size_t at) {
    std::uint64_t v;
    std::memcpy(&v, f.data() + at, 8);
    return v;
  };
  if (f.size() < 8) return m;
  const std::size_t o = 8 + u32(4);
  if (f.size() < o + 28) return m;
  const std::uint64_t chunk = u64(o + 12);
  m.header_count = u64(o + 20);
  const std::uint64_t body = f.size() - (o + 28);
  m.frames_by_size = chunk ? body / chunk : 0;
  m.whole = chunk && body % chunk == 0;
  return m;
}

}  // namespace orlund_test
