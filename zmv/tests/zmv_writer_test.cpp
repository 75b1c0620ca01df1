/*
 * Tests for ZmvWriter that record frames into a fresh temporary directory per test and then read
 * each file back byte by byte. They check the header fields, the chunk bytes, the frame count,
 * file naming and the kind and text of each error. The byte helpers decode little-endian integers
 * and doubles. make_frame and expected_chunk build a frame and the chunk the file must hold for
 * it, so each test compares against an independently built image. FileSizeLimit lowers the process
 * file-size limit to force short writes, and the last test calls pwritev_all directly against
 * /dev/full.
 */
#include "zmv/zmv_writer.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../src/write_all.hpp"

namespace {

using shared_types::Endianness;
using shared_types::PixelFormat;
using zmv::TimestampSource;
using zmv::ZmvError;
using zmv::ZmvWriter;
namespace fs = std::filesystem;

std::vector<std::uint8_t> read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Assembles n bytes starting at off, least significant first; at() makes an offset past the end
// throw and fail the test instead of reading out of bounds. For example, bytes 0x08,0x00,0x00,0x00
// at offset 13 give 8.
std::uint64_t le_at(const std::vector<std::uint8_t>& b, std::size_t off, std::size_t n) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v |= std::uint64_t{b.at(off + i)} << (8 * i);
  return v;
}

double f64_at(const std::vector<std::uint8_t>& b, std::size_t off) {
  // Reinterprets the eight little-endian bytes as a double through memcpy, which avoids aliasing a
  // uint64 as a double.
  std::uint64_t bits = le_at(b, off, 8);
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

// A frame whose visible pixels depend on (seed, x, y), stay below 0xEE, and
// whose padding is 0xEE.
dax::Frame make_frame(std::uint32_t w, std::uint32_t h, std::uint32_t stride, std::uint8_t seed,
                      PixelFormat pf = PixelFormat::MONO8) {
  dax::Frame f;
  f.roi = {0, 0, w, h};
  f.stride = stride;
  f.pixel_format = pf;
  // Every byte starts as 0xEE, so whatever the loop below leaves untouched past the width is
  // padding. Because visible pixels are taken modulo 0xEE, the highest is 0xED, and any 0xEE found
  // in a file can only be padding.
  f.image_data.assign(std::size_t{stride} * h, 0xEE);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w && x < stride; ++x)
      f.image_data[std::size_t{y} * stride + x] = static_cast<std::uint8_t>((seed + 3 * x + 7 * y) % 0xEE);
  // The seed adds only nanoseconds, so seed 0 gives exactly 1,700,000,000.25 seconds and later
  // seeds differ by a few nanoseconds.
  f.host_timestamp.utc = dax::UtcNanos(std::chrono::nanoseconds(1'700'000'000'250'000'000LL + seed));
  return f;
}

// The chunk the file must hold for a frame: time stamp, then rows without padding.
std::vector<std::uint8_t> expected_chunk(const dax::Frame& f, double ts) {
  std::vector<std::uint8_t> out(8);
  std::memcpy(out.data(), &ts, 8);
  for (std::uint32_t y = 0; y < f.roi.height; ++y) {
    auto row = f.image_data.begin() + std::ptrdiff_t{y} * f.stride;
    // Copies only roi.width bytes of each row, skipping the stride minus width padding bytes that
    // follow it.
    out.insert(out.end(), row, row + f.roi.width);
  }
  return out;
}

class ZmvWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = ::testing::TempDir() + "zmv_test_XXXXXX";
    // mkdtemp replaces the trailing XXXXXX in place, so it needs the writable buffer of tmpl; each
    // test then gets its own directory, which TearDown removes with everything in it.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  ZmvWriter create(const std::string& name, std::uint32_t w, std::uint32_t h,
                   PixelFormat pf = PixelFormat::MONO8,
                   TimestampSource ts = TimestampSource::HostTimestamps) {
    auto r = ZmvWriter::create(dir_ / name, w, h, pf, ts);
    // Reports the error text but still calls value(), so a failed create ends the test there.
    if (!r) ADD_FAILURE() << r.error().debug();
    return std::move(r).value();
  }
  std::vector<fs::path> files() const {
    std::vector<fs::path> out;
    for (auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename());
    // Sorted so that listings can be compared independently of directory order.
    std::sort(out.begin(), out.end());
    return out;
  }

  fs::path dir_;
};

TEST_F(ZmvWriterTest, HeaderAndChunksOfThreeMonoFrames) {
  auto w = create("m.zmv", 640, 480);
  std::vector<std::uint8_t> want_chunks;
  for (std::uint8_t i = 0; i < 3; ++i) {
    auto f = make_frame(640, 480, 640, i);
    ASSERT_TRUE(w.write(f));
    auto c = expected_chunk(f, zmv::epoch_seconds(f.host_timestamp.utc));
    want_chunks.insert(want_chunks.end(), c.begin(), c.end());
  }
  EXPECT_EQ(w.frames_written(), 3u);
  w.close();

  auto b = read_file(dir_ / "m.zmv");
  // The MONO8 header is 41 bytes (36 plus the five-character format text), and each chunk is
  // 640*480 = 307200 pixels plus an 8-byte time stamp.
  ASSERT_EQ(b.size(), 41u + 3u * (307200u + 8u));
  EXPECT_EQ(le_at(b, 0, 4), 3u);
  EXPECT_EQ(le_at(b, 4, 4), 5u);
  EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 13), "MONO8");
  EXPECT_EQ(le_at(b, 13, 4), 8u);
  EXPECT_EQ(le_at(b, 17, 4), 480u);
  EXPECT_EQ(le_at(b, 21, 4), 640u);
  // The stored chunk size counts the time stamp: 307200 + 8 = 307208.
  EXPECT_EQ(le_at(b, 25, 8), 307208u);
  // The frame count sits at offset 33, which later tests read to see when it is filled in.
  EXPECT_EQ(le_at(b, 33, 8), 3u);
  EXPECT_TRUE(std::equal(b.begin() + 41, b.end(), want_chunks.begin(), want_chunks.end()));
  // DOUBLE_EQ tolerance absorbs the seed's extra nanoseconds, which a double near 1.7e9 cannot
  // represent anyway.
  EXPECT_DOUBLE_EQ(f64_at(b, 41), 1'700'000'000.25);
}

TEST_F(ZmvWriterTest, FormatTextsAndFirstChunkOffset) {
  struct Case {
    PixelFormat pf;
    std::string text;
  };
  const Case cases[] = {{PixelFormat::MONO8, "MONO8"},
                        {PixelFormat::BayerRGGB8, "RAW8:RGGB"},
                        {PixelFormat::BayerBGGR8, "RAW8:BGGR"},
                        {PixelFormat::BayerGBRG8, "RAW8:GBRG"},
                        {PixelFormat::BayerGRBG8, "RAW8:GRBG"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The file name comes from the format's debug text, so each case writes its own file.
    const std::string name = c.pf.debug() + ".zmv";
    {
      auto w = create(name, 4, 2, c.pf);
      ASSERT_TRUE(w.write_with_timestamp(make_frame(4, 2, 4, 9, c.pf), 12.5));
    }  // the destructor closes
    auto b = read_file(dir_ / name);
    const std::size_t L = c.text.size();
    // 36 header bytes plus the format text, an 8-byte stamp and 4*2 = 8 pixels.
    ASSERT_EQ(b.size(), 36 + L + 8 + 8);
    EXPECT_EQ(le_at(b, 4, 4), L);
    EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 8 + std::ptrdiff_t(L)), c.text);
    EXPECT_EQ(le_at(b, 12 + L, 4), 2u);  // height before width
    EXPECT_EQ(le_at(b, 16 + L, 4), 4u);
    // Chunk size 16 is the 8 pixels plus the 8-byte stamp.
    EXPECT_EQ(le_at(b, 20 + L, 8), 16u);
    EXPECT_EQ(le_at(b, 28 + L, 8), 1u);
    EXPECT_EQ(f64_at(b, 36 + L), 12.5);
  }
}

TEST_F(ZmvWriterTest, PaddedRowsLoseTheirPadding) {
  // 2100 padded rows are more than one gathered write can take.
  const struct {
    std::uint32_t w, h, stride;
  } cases[] = {{640, 480, 648}, {33, 2100, 40}, {5, 1, 9}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.h);
    const std::string name = std::to_string(c.h) + ".zmv";
    auto w = create(name, c.w, c.h);
    auto f1 = make_frame(c.w, c.h, c.stride, 1);
    auto f2 = make_frame(c.w, c.h, c.stride, 2);
    ASSERT_TRUE(w.write_with_timestamp(f1, 1.0));
    ASSERT_TRUE(w.write_with_timestamp(f2, 2.0));
    w.close();
    auto b = read_file(dir_ / name);
    auto want = expected_chunk(f1, 1.0);
    auto c2 = expected_chunk(f2, 2.0);
    want.insert(want.end(), c2.begin(), c2.end());
    ASSERT_EQ(b.size(), 41 + want.size());
    EXPECT_TRUE(std::equal(b.begin() + 41, b.end(), want.begin(), want.end()));
    // Padding bytes are 0xEE and pixels never are, so none may appear in the chunks.
    EXPECT_EQ(std::count(b.begin() + 41, b.end(), 0xEE), 0);
  }
}

TEST_F(ZmvWriterTest, MismatchedFrameLeavesFileUnchanged) {
  auto good = make_frame(8, 4, 8, 0);
  struct Case {
    const char* what;
    dax::Frame frame;
    ZmvError::Kind kind;
    std::string text;
  };
  // Copies the good 8x4 frame and applies one change, so each case differs from it in a single
  // field.
  auto with = [&](auto change) {
    dax::Frame f = good;
    change(f);
    return f;
  };
  const Case cases[] = {
      {"wider", make_frame(9, 4, 9, 0), ZmvError::Kind::UnexpectedSize, "unexpected size"},
      {"taller", make_frame(8, 5, 8, 0), ZmvError::Kind::UnexpectedSize, "unexpected size"},
      {"stride below width", with([](dax::Frame& f) { f.stride = 7; }),
       ZmvError::Kind::UnexpectedSize, "unexpected size"},
      {"data short of stride x height", with([](dax::Frame& f) { f.image_data.pop_back(); }),
       ZmvError::Kind::UnexpectedSize, "unexpected size"},
      {"padded stride, data unpadded", with([](dax::Frame& f) { f.stride = 9; }),
       ZmvError::Kind::UnexpectedSize, "unexpected size"},
      {"mono16", with([](dax::Frame& f) { f.pixel_format = PixelFormat::MONO16(Endianness::Little); }),
       ZmvError::Kind::UnexpectedEncoding, "unexpected encoding"},
      {"bayer", with([](dax::Frame& f) { f.pixel_format = PixelFormat::BayerRGGB8; }),
       ZmvError::Kind::UnexpectedEncoding, "unexpected encoding"},
      {"size is checked before encoding",
       make_frame(9, 4, 9, 0, PixelFormat::MONO16(Endianness::Big)),
       ZmvError::Kind::UnexpectedSize, "unexpected size"},
  };
  // One frame is written first so that later checks prove a refused frame neither adds bytes nor
  // changes the count.
  auto w = create("x.zmv", 8, 4);
  ASSERT_TRUE(w.write(good));
  const auto before = read_file(dir_ / "x.zmv");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = w.write(c.frame);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), c.kind);
    EXPECT_EQ(r.error().display(), c.text);
    EXPECT_EQ(r.error().cause(), nullptr);
    EXPECT_EQ(w.frames_written(), 1u);
    // A rejected frame must leave the file byte for byte as it was after the first frame.
    EXPECT_EQ(read_file(dir_ / "x.zmv"), before);
  }
}

TEST_F(ZmvWriterTest, CloseAfterNoFramesAndCloseTwice) {
  auto w = create("empty.zmv", 640, 480);
  w.close();
  // A second close must not fail or rewrite anything.
  w.close();
  auto b = read_file(dir_ / "empty.zmv");
  ASSERT_EQ(b.size(), 41u);
  // With no frames the file is just the 41-byte header with a count of 0.
  EXPECT_EQ(le_at(b, 33, 8), 0u);
  auto r = w.write(make_frame(640, 480, 640, 0));
  ASSERT_FALSE(r);
  // Writing after close is refused as an Io error and adds nothing.
  EXPECT_EQ(r.error().kind(), ZmvError::Kind::Io);
  EXPECT_EQ(read_file(dir_ / "empty.zmv").size(), 41u);
}

TEST_F(ZmvWriterTest, CountIsZeroWhileRecordingAndMovedWritersCloseOnce) {
  auto w = create("open.zmv", 2, 2);
  ASSERT_TRUE(w.write(make_frame(2, 2, 2, 0)));
  ASSERT_TRUE(w.write(make_frame(2, 2, 2, 1)));
  // The count field is still 0 while recording, which shows it is only filled in when the file is
  // closed.
  EXPECT_EQ(le_at(read_file(dir_ / "open.zmv"), 33, 8), 0u);
  {
    ZmvWriter moved = std::move(w);
    ASSERT_TRUE(moved.write(make_frame(2, 2, 2, 2)));
  }
  auto b = read_file(dir_ / "open.zmv");
  // The moved-to writer closed the file at the end of the block, and the moved-from w must not
  // close it again; each chunk is 2*2 pixels plus 8 = 12 bytes.
  EXPECT_EQ(le_at(b, 33, 8), 3u);
  EXPECT_EQ(b.size(), 41u + 3u * 12u);

  // A new recording replacing a running one closes the old file first.
  auto first = create("first.zmv", 2, 2);
  ASSERT_TRUE(first.write(make_frame(2, 2, 2, 0)));
  // Move-assigning a new writer closes first.zmv, so its count of 1 is on disk before the
  // assignment returns.
  first = create("second.zmv", 2, 2);
  EXPECT_EQ(le_at(read_file(dir_ / "first.zmv"), 33, 8), 1u);
  EXPECT_EQ(first.path(), dir_ / "second.zmv");
  EXPECT_EQ(first.frames_written(), 0u);
}

TEST_F(ZmvWriterTest, UnsupportedPixelFormatCreatesNoFile) {
  const PixelFormat refused[] = {PixelFormat::MONO16(Endianness::Little), PixelFormat::RGB8,
                                 PixelFormat::BayerRGGB16(Endianness::Big), PixelFormat::YUV422};
  for (const auto& pf : refused) {
    auto r = ZmvWriter::create(dir_ / "no.zmv", 640, 480, pf, TimestampSource::HostTimestamps);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ZmvError::Kind::OtherError);
    EXPECT_EQ(r.error().display(),
              "other error: pixel format " + pf.debug() + " cannot be stored in a zmv file");
  }
  // A refused create leaves no file behind, not even an empty one.
  EXPECT_TRUE(files().empty());
}

TEST_F(ZmvWriterTest, TimestampSources) {
  auto f = make_frame(2, 1, 2, 0);
  f.host_timestamp.utc = dax::UtcNanos(std::chrono::nanoseconds(1'600'000'000'500'000'000LL));
  auto with_device = f;
  // A negative device time stamp checks that times before the epoch become negative seconds:
  // -1.25.
  with_device.device_timestamp = dax::UtcNanos(std::chrono::nanoseconds(-1'250'000'000LL));

  struct Case {
    TimestampSource source;
    const dax::Frame* frame;
    std::optional<double> stamp;
    std::string error;
  };
  const Case cases[] = {
      {TimestampSource::HostTimestamps, &f, 1'600'000'000.5, ""},
      {TimestampSource::DeviceTimestamps, &with_device, -1.25, ""},
      {TimestampSource::DeviceTimestamps, &f, std::nullopt,
       "other error: DeviceTimestamps specified, but not present"},
      {TimestampSource::CustomTimestamps, &with_device, std::nullopt,
       "other error: CustomTimestamps specified, but not provided"},
  };
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(i);
    const std::string name = std::to_string(i++) + ".zmv";
    {
      auto w = create(name, 2, 1, PixelFormat::MONO8, c.source);
      auto r = w.write(*c.frame);
      if (c.stamp) {
        ASSERT_TRUE(r) << r.error().display();
      } else {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().display(), c.error);
      }
    }
    auto b = read_file(dir_ / name);
    // A successful write adds 8 stamp bytes plus 2 pixels to the 41-byte header; a failed one
    // leaves only the header.
    ASSERT_EQ(b.size(), c.stamp ? 51u : 41u);
    if (c.stamp) {
      EXPECT_EQ(f64_at(b, 41), *c.stamp);
    }
  }
  // The caller's own time stamp works whatever the source.
  auto w = create("custom.zmv", 2, 1, PixelFormat::MONO8, TimestampSource::CustomTimestamps);
  ASSERT_TRUE(w.write_with_timestamp(f, 42.125));
  EXPECT_EQ(f64_at(read_file(dir_ / "custom.zmv"), 41), 42.125);
}

TEST_F(ZmvWriterTest, SameNameGetsNumberedAndNothingIsOverwritten) {
  { std::ofstream(dir_ / "taken_3.zmv") << "someone else's"; }
  auto a = create("taken.zmv", 2, 1);
  auto b = create("taken.zmv", 2, 1);
  auto c = create("taken.zmv", 2, 1);
  auto d = create("plain", 2, 1);
  auto e = create("plain", 2, 1);
  EXPECT_EQ(a.path(), dir_ / "taken.zmv");
  EXPECT_EQ(b.path(), dir_ / "taken_2.zmv");
  // The number goes before the extension and skips names already in use: taken.zmv and taken_2.zmv
  // are used, taken_3.zmv exists, so taken_4.zmv follows.
  EXPECT_EQ(c.path(), dir_ / "taken_4.zmv");
  EXPECT_EQ(d.path(), dir_ / "plain");
  EXPECT_EQ(e.path(), dir_ / "plain_2");

  ASSERT_TRUE(a.write(make_frame(2, 1, 2, 1)));
  ASSERT_TRUE(b.write(make_frame(2, 1, 2, 2)));
  ASSERT_TRUE(b.write(make_frame(2, 1, 2, 3)));
  a.close();
  b.close();
  c.close();
  EXPECT_EQ(le_at(read_file(a.path()), 33, 8), 1u);
  EXPECT_EQ(le_at(read_file(b.path()), 33, 8), 2u);
  // Each chunk is 2*1 pixels plus 8 = 10 bytes.
  EXPECT_EQ(read_file(b.path()).size(), 41u + 2u * 10u);
  auto other = read_file(dir_ / "taken_3.zmv");
  EXPECT_EQ(std::string(other.begin(), other.end()), "someone else's");
}

TEST_F(ZmvWriterTest, CreationErrorIsIo) {
  auto r = ZmvWriter::create(dir_ / "missing" / "m.zmv", 2, 2, PixelFormat::MONO8,
                             TimestampSource::HostTimestamps);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ZmvError::Kind::Io);
  EXPECT_EQ(r.error().display(), "No such file or directory (os error 2)");
  errors::Error e = r.error();
  auto chain = e.chain();
  // The Io error wraps the OS error as the second link of its cause chain, so the outer and inner
  // display texts are the same.
  ASSERT_EQ(chain.size(), 2u);
  EXPECT_EQ(chain[1]->display(), "No such file or directory (os error 2)");
  EXPECT_EQ(e.debug(), "Io(Os { code: 2, message: \"No such file or directory\" })");
}

// A file-size limit reached in the middle of a chunk: the short write and then
// the refusal are both met, the error is reported, and only whole chunks stay.
class FileSizeLimit : public ZmvWriterTest {
 protected:
  void SetUp() override {
    ZmvWriterTest::SetUp();
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved_), 0);
    // With SIGXFSZ ignored, a write past the limit fails with EFBIG (27) instead of ending the
    // test process.
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
  }
  void TearDown() override {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, old_handler_);
    ZmvWriterTest::TearDown();
  }
  void limit(rlim_t bytes) {
    // Only the soft limit changes; keeping the saved hard limit lets a later call raise it back.
    rlimit l = saved_;
    l.rlim_cur = bytes;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &l), 0);
  }
  rlimit saved_{};
  void (*old_handler_)(int) = SIG_DFL;
};

TEST_F(FileSizeLimit, FailedWriteKeepsCountOfWholeFrames) {
  constexpr std::uint32_t W = 64, H = 48;
  // 64*48 + 8 = 3080 bytes per chunk.
  constexpr std::uint64_t chunk = W * H + 8;
  auto w = create("full.zmv", W, H);
  // 41 + 6160 + 1540 = 7741 bytes: room for two whole chunks and half of a third.
  limit(41 + 2 * chunk + chunk / 2);
  for (std::uint8_t i = 0; i < 2; ++i) ASSERT_TRUE(w.write(make_frame(W, H, W, i)));
  // Padded rows too: the limit is met partway through the gathered rows.
  auto r = w.write(make_frame(W, H, W + 3, 2));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ZmvError::Kind::Io);
  EXPECT_EQ(r.error().display(), "File too large (os error 27)");
  EXPECT_EQ(w.frames_written(), 2u);
  // The partly written third chunk is gone: the file ends at 6201 bytes, after the last whole
  // chunk.
  EXPECT_EQ(fs::file_size(w.path()), 41 + 2 * chunk);

  // Room again: the next frame follows the last whole one.
  limit(saved_.rlim_cur);
  auto f3 = make_frame(W, H, W, 3);
  ASSERT_TRUE(w.write_with_timestamp(f3, 3.0));
  w.close();
  auto b = read_file(w.path());
  ASSERT_EQ(b.size(), 41 + 3 * chunk);
  EXPECT_EQ(le_at(b, 33, 8), 3u);
  auto want = expected_chunk(f3, 3.0);
  // The new chunk starts right after the second one, where the cut chunk had begun.
  EXPECT_TRUE(std::equal(b.begin() + 41 + 2 * chunk, b.end(), want.begin(), want.end()));
}

TEST(GatheredWrite, FullDeviceIsAnError) {
  int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (fd < 0) GTEST_SKIP() << "no /dev/full";
  std::vector<std::uint8_t> data(4096, 1);
  // Two entries over the same buffer, 100 and 4096 bytes; writes to /dev/full fail with ENOSPC.
  iovec iov[2] = {{data.data(), 100}, {data.data(), data.size()}};
  // pwritev_all is expected to return the errno value, not -1.
  EXPECT_EQ(zmv::detail::pwritev_all(fd, iov, 0), ENOSPC);
  ::close(fd);
  EXPECT_EQ(ZmvError::io(ENOSPC).display(), "No space left on device (os error 28)");
}

}  // namespace
