/*
 * Holds files compiled into memory, looks them up by key and returns their contents as strings.
 * Compressed ones are inflated on the way out. find does a binary search over entries_, so entries
 * must be sorted by ascending key. read builds on find and hands compressed bytes to gunzip, which
 * decodes one whole gzip stream or fails with zlib's final status.
 */
#include "kiv_backend/embedded_files.hpp"

#include <algorithm>
#include <climits>

#include <fmt/format.h>
#include <zlib.h>

namespace kiv_backend {

const EmbeddedFile* EmbeddedFiles::find(std::string_view key) const {
  // lower_bound yields the first entry whose key is not less than the one sought; the equality
  // test below turns a near miss into nullptr.
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                             [](const EmbeddedFile& e, std::string_view k) { return e.key < k; });
  if (it == entries_.end() || it->key != key) return nullptr;
  return &*it;
}

errors::Result<std::string> EmbeddedFiles::read(std::string_view key) const {
  const EmbeddedFile* file = find(key);
  if (!file) return errors::fail(errors::Error::msg(fmt::format("no embedded file {}", key)));
  // Any compression value other than None is inflated as gzip.
  if (file->compression == Compression::None)
    return std::string(reinterpret_cast<const char*>(file->bytes.data()), file->bytes.size());
  auto inflated = gunzip(file->bytes);
  if (!inflated) return errors::fail(inflated.error().context(fmt::format("inflating {}", key)));
  return inflated;
}

errors::Result<std::string> gunzip(std::span<const unsigned char> bytes) {
  // zlib's avail_in is a uInt, so longer input could not be handed over in one call.
  if (bytes.size() > UINT_MAX) return errors::fail(errors::Error::msg("gzip data too large"));
  z_stream z{};
  // 16 + MAX_WBITS: a gzip wrapper, not zlib's.
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK)
    return errors::fail(errors::Error::msg("inflateInit2 failed"));
  z.next_in = const_cast<Bytef*>(bytes.data());
  z.avail_in = static_cast<uInt>(bytes.size());

  std::string out;
  // The gzip trailer holds the original length (modulo 2^32): a good first
  // guess for the buffer.
  if (bytes.size() >= 4) {
    std::size_t n = bytes.size();
    std::size_t hint = std::size_t(bytes[n - 4]) | std::size_t(bytes[n - 3]) << 8 |
                       std::size_t(bytes[n - 2]) << 16 | std::size_t(bytes[n - 1]) << 24;
    // Example: trailer bytes 10 27 00 00, read little-endian, give 0x2710 = 10000 bytes reserved.
    // A trailer claiming more than 64 MiB reserves only 64 MiB, and the string still grows past
    // the guess if needed.
    out.reserve(std::min<std::size_t>(hint, 64u << 20));
  }
  char chunk[16384];
  int status;
  // Each pass lets inflate fill the 16 KiB chunk and appends what it produced. The loop stops on
  // Z_STREAM_END or on any other non-Z_OK status.
  do {
    z.next_out = reinterpret_cast<Bytef*>(chunk);
    z.avail_out = sizeof chunk;
    status = inflate(&z, Z_NO_FLUSH);
    out.append(chunk, sizeof chunk - z.avail_out);
  } while (status == Z_OK);
  // inflateEnd runs on every path after a successful init, so zlib's state is freed on errors too.
  inflateEnd(&z);
  // Truncated input ends with Z_BUF_ERROR: only a complete stream counts.
  if (status != Z_STREAM_END)
    return errors::fail(errors::Error::msg(
        fmt::format("gzip data is corrupt or truncated (zlib status {})", status)));
  return out;
}

}  // namespace kiv_backend
