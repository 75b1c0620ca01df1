/*
 * Creates a uniquely named folder under the system temporary directory, makes subfolders and
 * writes files relative to it, and deletes the whole tree when the object is destroyed.
 */
#include "testkit/temp_dir.hpp"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace testkit {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "orlund-test-XXXXXX").string();
  // mkdtemp rewrites the six X characters in place, so `pattern` then holds the name of the folder
  // it created.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + pattern);
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing when removal fails.
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::mkdir(const std::string& rel) const {
  std::filesystem::path p = path_ / rel;
  std::filesystem::create_directories(p);
  return p.string();
}

void TempDir::write(const std::string& rel, const std::string& content) const {
  std::ofstream f(path_ / rel, std::ios::binary | std::ios::trunc);
  f << content;
  if (!f) throw std::runtime_error("cannot write " + rel + " in " + path_.string());
}

}  // namespace testkit
