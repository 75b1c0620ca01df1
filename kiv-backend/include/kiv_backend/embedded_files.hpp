#pragma once
// The page files compiled into the program: a read-only table from key
// ("plumet_frontend/dist/index.html") to stored bytes, made by the CMake
// function orlund_embed_files. Lookups never fall back to the file system.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "errors/error.hpp"

namespace kiv_backend {

enum class Compression : std::uint8_t { None, Gzip };

struct EmbeddedFile {
  std::string_view key;
  Compression compression;
  std::span<const unsigned char> bytes;  // as stored
};

class EmbeddedFiles {
 public:
  // `entries` sorted by key, without duplicates, and living as long as the
  // table (the generated tables are static).
  explicit constexpr EmbeddedFiles(std::span<const EmbeddedFile> entries) : entries_(entries) {}

  const EmbeddedFile* find(std::string_view key) const;

  // The original bytes of `key`, inflated when stored compressed. Fails when
  // there is no such key or the stored bytes are not one whole gzip stream.
  errors::Result<std::string> read(std::string_view key) const;

  std::span<const EmbeddedFile> entries() const { return entries_; }

 private:
  std::span<const EmbeddedFile> entries_;
};

// Inflates one whole gzip stream; truncated or corrupt input is an error.
errors::Result<std::string> gunzip(std::span<const unsigned char> bytes);

}  // namespace kiv_backend
