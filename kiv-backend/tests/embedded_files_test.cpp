/*
 * Checks the table that the build step generates from the test pages and the gunzip it relies on.
 * Each stored file must be gzip data under a sorted key, with a header carrying no name or time,
 * and must inflate back to the source bytes. Near-miss keys must be absent. gunzip must accept
 * only a complete, uncorrupted gzip stream. Uncompressed entries come back unchanged, and a broken
 * compressed entry reports its key.
 */
#include <array>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <zlib.h>

#include "kiv_backend/embedded_files.hpp"
#include "kiv_backend_test_pages.hpp"

namespace kiv_backend {
namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A gzip stream made here with zlib itself, independent of the build step.
std::string gzip(std::string_view text) {
  z_stream z{};
  // Adding 16 to MAX_WBITS makes zlib write a gzip header and trailer instead of a zlib wrapper.
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // deflateBound gives an upper bound for the output, so the single Z_FINISH call below has room
  // to finish the stream.
  std::string out(deflateBound(&z, text.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::span<const unsigned char> bytes_of(const std::string& s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

TEST(EmbeddedFiles, TheBuildStepStoresEachFileCompressedUnderItsKey) {
  const auto& table = embedded::kiv_backend_test_pages();
  ASSERT_EQ(table.entries().size(), 2u);
  const char* keys[] = {"plumet_frontend/dist/index.html", "plumet_frontend/dist/sub/app.js"};
  const char* sources[] = {"/data/pages/index.html", "/data/pages/sub/app.js"};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(keys[i]);
    EXPECT_EQ(table.entries()[i].key, keys[i]);  // sorted
    EXPECT_EQ(table.entries()[i].compression, Compression::Gzip);
    // gzip -n: no name or time in the header, so builds are repeatable.
    auto stored = table.entries()[i].bytes;
    // A gzip header is 10 bytes. Byte 3 holds the flags and bytes 4 to 7 the modification time.
    ASSERT_GE(stored.size(), 10u);
    EXPECT_EQ(stored[3], 0);                                          // no flags (no name)
    EXPECT_EQ(stored[4] | stored[5] | stored[6] | stored[7], 0);      // no time
    auto content = table.read(keys[i]);
    ASSERT_TRUE(content) << content.error().display();
    // The stored bytes must inflate to exactly the source file under the test data directory.
    EXPECT_EQ(*content, read_file(std::string(ORLUND_TEST_DATA_DIR) + sources[i]));
  }
  for (const char* missing : {"", "plumet_frontend/dist", "plumet_frontend/dist/index.htm",
                              "plumet_frontend/dist/index.html/", "index.html"}) {
    // Lookups match the whole key only: no prefix, no trailing slash, no bare file name.
    EXPECT_EQ(table.find(missing), nullptr) << missing;
    EXPECT_FALSE(table.read(missing)) << missing;
  }
}

TEST(EmbeddedFiles, OnlyAWholeGzipStreamInflates) {
  std::string text;
  // 5000 lines of varied numbers, large enough for the stream to span several deflate blocks.
  for (int i = 0; i < 5000; ++i) text += "line " + std::to_string(i * 7919 % 1000) + "\n";
  const std::string whole = gzip(text);
  ASSERT_EQ(gunzip(bytes_of(whole)).value(), text);
  EXPECT_EQ(gunzip(bytes_of(gzip(""))).value(), "");

  std::string corrupt = whole;
  corrupt[corrupt.size() / 2] ^= 0x55;
  std::string bad_crc = whole;
  // A gzip stream ends with a 4-byte CRC-32 and then a 4-byte length, so size-6 flips a bit inside
  // the CRC while the compressed data stays intact.
  bad_crc[bad_crc.size() - 6] ^= 1;
  const std::string cases[] = {
      whole.substr(0, whole.size() - 1),  // trailer cut short: Z_BUF_ERROR, not an end
      whole.substr(0, whole.size() / 2),
      whole.substr(0, 10),
      "",
      corrupt,
      bad_crc,
      "plain text, not gzip",
  };
  for (const auto& bytes : cases) {
    auto inflated = gunzip(bytes_of(bytes));
    EXPECT_FALSE(inflated) << bytes.size();
  }

  // Through a table, uncompressed entries come back as stored.
  static const std::string plain = "as is";
  // Dropping the last 4 bytes removes the length field of the trailer.
  const std::string truncated = whole.substr(0, whole.size() - 4);
  const std::array<EmbeddedFile, 2> entries{{
      {"a", Compression::None, bytes_of(plain)},
      {"b", Compression::Gzip, bytes_of(truncated)},
  }};
  EmbeddedFiles table(entries);
  EXPECT_EQ(table.read("a").value(), "as is");
  auto broken = table.read("b");
  ASSERT_FALSE(broken);
  // The error names the entry's key, "b", so a failure can be traced to its file.
  EXPECT_EQ(broken.error().display(), "inflating b");
}

}  // namespace
}  // namespace kiv_backend
