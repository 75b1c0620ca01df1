#pragma once
// A fresh folder under the system's temporary folder, removed with all it
// holds when the object ends.

#include <filesystem>
#include <string>

namespace testkit {

class TempDir {
 public:
  TempDir();  // throws std::runtime_error when no folder can be made
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Makes `rel` (and its parents) a folder; returns its path.
  std::string mkdir(const std::string& rel) const;
  // Writes `content` to the file `rel`, replacing it; throws when it cannot.
  void write(const std::string& rel, const std::string& content) const;

 private:
  std::filesystem::path path_;
};

}  // namespace testkit
