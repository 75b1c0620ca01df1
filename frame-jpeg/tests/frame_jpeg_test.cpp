/*
 * Tests frame_to_jpeg and bayer_to_rgb8 by building frames with known content, converting them,
 * and decoding the JPEG back with turbojpeg to compare. Grey tests check size, subsampling, a
 * one-level tolerance and the reading of rows at the stride. Bayer tests build mosaics from a
 * known scene with mosaic and check uniform colours, kept samples, exact ramps and tiny sizes. The
 * error tests check each failure's kind, text and cause. Two threads encoding at once must match
 * single-thread results byte for byte.
 */
#include "frame_jpeg/frame_jpeg.hpp"

#include <turbojpeg.h>

#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using frame_jpeg::BayerLayout;
using frame_jpeg::ConvertImageError;
using shared_types::Endianness;
using shared_types::PixelFormat;

// Filled by decode. Subsampling stays -1 unless the header is read.
struct Decoded {
  int width = 0, height = 0, subsampling = -1;
  std::vector<std::uint8_t> pixels;  // grey, or red, green, blue
};

// The header is read first to size the pixel buffer. A failing step is recorded through EXPECT
// with turbojpeg's text, and the test goes on.
Decoded decode(const std::vector<std::uint8_t>& jpeg, bool colour) {
  Decoded d;
  tjhandle h = tjInitDecompress();
  int colourspace = 0;
  EXPECT_EQ(tjDecompressHeader3(h, jpeg.data(), jpeg.size(), &d.width, &d.height, &d.subsampling,
                                &colourspace),
            0)
      << tjGetErrorStr2(h);
  d.pixels.resize(std::size_t(d.width) * d.height * (colour ? 3 : 1));
  // A pitch of 0 asks turbojpeg for packed rows of width times the pixel size.
  EXPECT_EQ(tjDecompress2(h, jpeg.data(), jpeg.size(), d.pixels.data(), d.width, 0, d.height,
                          colour ? TJPF_RGB : TJPF_GRAY, 0),
            0)
      << tjGetErrorStr2(h);
  tjDestroy(h);
  return d;
}

// image_data has stride x h bytes, all `fill`. For MONO8 this is exactly the size frame_to_jpeg
// requires.
dax::Frame frame_of(std::uint32_t w, std::uint32_t h, std::uint32_t stride, PixelFormat pf,
                    std::uint8_t fill = 0) {
  dax::Frame f;
  f.roi = {0, 0, w, h};
  f.stride = stride;
  f.pixel_format = pf;
  f.image_data.assign(std::size_t{stride} * h, fill);
  return f;
}

// The mosaic a sensor with `layout` gives for a scene of colour rgb(x, y).
template <class Scene>
dax::Frame mosaic(std::uint32_t w, std::uint32_t h, PixelFormat pf, Scene rgb) {
  // Channel index (0 red, 1 green, 2 blue) by row and column parity, in BayerLayout order: RGGB,
  // BGGR, GBRG, GRBG.
  static constexpr int cells[4][2][2] = {
      {{0, 1}, {1, 2}}, {{2, 1}, {1, 0}}, {{1, 2}, {0, 1}}, {{1, 0}, {2, 1}}};
  // The optional is dereferenced, so pf must be an 8-bit Bayer format.
  const int layout = static_cast<int>(*frame_jpeg::bayer_layout(pf));
  dax::Frame f = frame_of(w, h, w, pf);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      f.image_data[std::size_t{y} * w + x] = rgb(x, y)[cells[layout][y & 1][x & 1]];
  return f;
}

// Listed in BayerLayout order.
const PixelFormat kBayer[] = {PixelFormat::BayerRGGB8, PixelFormat::BayerBGGR8,
                              PixelFormat::BayerGBRG8, PixelFormat::BayerGRBG8};

struct Size {
  std::uint32_t w, h;
};

// The sizes include 1 x 1, a single row and a single column. Quality 99 keeps JPEG loss within one
// level of a flat grey.
TEST(FrameToJpeg, UniformGreyComesBackWithinOneLevel) {
  const Size sizes[] = {{640, 480}, {1, 1}, {3, 5}, {17, 9}, {1, 31}, {31, 1}};
  for (const auto& s : sizes) {
    for (std::uint8_t grey : {std::uint8_t{0}, std::uint8_t{77}, std::uint8_t{255}}) {
      SCOPED_TRACE(testing::Message() << s.w << "x" << s.h << " grey " << int(grey));
      auto jpeg = frame_jpeg::frame_to_jpeg(frame_of(s.w, s.h, s.w, PixelFormat::MONO8, grey), 99);
      ASSERT_TRUE(jpeg) << jpeg.error().debug();
      auto d = decode(*jpeg, false);
      ASSERT_EQ(d.width, int(s.w));
      ASSERT_EQ(d.height, int(s.h));
      EXPECT_EQ(d.subsampling, TJSAMP_GRAY);
      for (auto p : d.pixels) ASSERT_LE(std::abs(int(p) - grey), 1);
    }
  }
}

TEST(FrameToJpeg, MonoRowsAreTakenAtTheStride) {
  // A padded frame and its tight copy give the same file: the padding (255)
  // neither shows nor shears the rows.
  const std::uint32_t w = 97, h = 61, stride = 128;
  auto padded = frame_of(w, h, stride, PixelFormat::MONO8, 255);
  auto tight = frame_of(w, h, w, PixelFormat::MONO8);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      // Values stay below 200, so padding bytes of 255 would stand out if they were read.
      const auto v = static_cast<std::uint8_t>((x * 2 + y) % 200);
      padded.image_data[y * stride + x] = v;
      tight.image_data[y * w + x] = v;
    }
  for (std::uint8_t q : {std::uint8_t{80}, std::uint8_t{99}}) {
    auto a = frame_jpeg::frame_to_jpeg(padded, q);
    auto b = frame_jpeg::frame_to_jpeg(tight, q);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b);
    auto d = decode(*a, false);
    double err = 0;
    for (std::uint32_t i = 0; i < w * h; ++i) err += std::abs(int(d.pixels[i]) - tight.image_data[i]);
    // The mean absolute error must stay under 2 levels at both qualities.
    EXPECT_LT(err / (w * h), 2.0);
  }
}

// The small sizes (2 x 2, 3 x 3, 2 x 9, 10 x 2) make nearly every pixel depend on mirrored border
// samples. The tolerance of 3 covers JPEG loss and chroma subsampling.
TEST(FrameToJpeg, UniformColourInEachBayerLayout) {
  const Size sizes[] = {{640, 480}, {7, 5}, {2, 2}, {3, 3}, {2, 9}, {10, 2}};
  const std::array<std::uint8_t, 3> colours[] = {{200, 40, 90}, {10, 250, 128}, {0, 0, 255}};
  for (const auto& pf : kBayer) {
    for (const auto& s : sizes) {
      for (const auto& c : colours) {
        SCOPED_TRACE(testing::Message() << pf.debug() << " " << s.w << "x" << s.h << " rgb "
                                        << int(c[0]) << "," << int(c[1]) << "," << int(c[2]));
        auto f = mosaic(s.w, s.h, pf, [&](auto, auto) { return c; });
        auto jpeg = frame_jpeg::frame_to_jpeg(f, 99);
        ASSERT_TRUE(jpeg) << jpeg.error().debug();
        auto d = decode(*jpeg, true);
        ASSERT_EQ(d.width, int(s.w));
        ASSERT_EQ(d.height, int(s.h));
        // A colour frame must not come back as a greyscale JPEG.
        EXPECT_NE(d.subsampling, TJSAMP_GRAY);
        for (std::size_t i = 0; i < d.pixels.size(); ++i)
          ASSERT_LE(std::abs(int(d.pixels[i]) - c[i % 3]), 3) << "pixel " << i / 3;
      }
    }
  }
}

// With a width or height of 1, mirror folds every outside position onto pixel 0. Only the encoding
// and the dimensions are checked.
TEST(FrameToJpeg, SingleRowsAndColumnsStillEncode) {
  const Size sizes[] = {{1, 1}, {1, 6}, {6, 1}};
  for (const auto& pf : kBayer) {
    for (const auto& s : sizes) {
      auto jpeg = frame_jpeg::frame_to_jpeg(frame_of(s.w, s.h, s.w, pf, 100), 80);
      ASSERT_TRUE(jpeg) << jpeg.error().debug();
      auto d = decode(*jpeg, true);
      EXPECT_EQ(d.width, int(s.w));
      EXPECT_EQ(d.height, int(s.h));
    }
  }
}

TEST(FrameToJpeg, Errors) {
  // Truncates or extends the image data to n bytes, to make frames that are too short.
  auto with_data = [](dax::Frame f, std::size_t n) {
    f.image_data.resize(n);
    return f;
  };
  struct Case {
    const char* what;
    dax::Frame frame;
    ConvertImageError::Kind kind;
    std::string text;
  };
  // The empty MONO8 frame passes the size check (it needs 0 bytes) and fails in tjBufSize, with
  // the library's global error text.
  const Case cases[] = {
      {"mono16", frame_of(4, 4, 8, PixelFormat::MONO16(Endianness::Little)),
       ConvertImageError::Kind::UnimplementedEncoding, "unimplemented encoding: MONO16(Little)"},
      {"rgb8", frame_of(4, 4, 12, PixelFormat::RGB8),
       ConvertImageError::Kind::UnimplementedEncoding, "unimplemented encoding: RGB8"},
      {"bayer16", frame_of(4, 4, 8, PixelFormat::BayerGRBG16(Endianness::Big)),
       ConvertImageError::Kind::UnimplementedEncoding,
       "unimplemented encoding: BayerGRBG16(Big)"},
      {"padded bayer", frame_of(640, 480, 648, PixelFormat::BayerRGGB8),
       ConvertImageError::Kind::UnimplementedRoiWidthConversion,
       "unimplemented ROI width conversion"},
      {"mono8 stride below width", frame_of(640, 480, 639, PixelFormat::MONO8),
       ConvertImageError::Kind::UnimplementedRoiWidthConversion,
       "unimplemented ROI width conversion"},
      {"short mono8", with_data(frame_of(640, 480, 648, PixelFormat::MONO8), 648 * 479 + 640),
       ConvertImageError::Kind::Io, "jpeg: 311032 bytes of image data for 480 rows of 648 bytes"},
      {"short bayer", with_data(frame_of(64, 48, 64, PixelFormat::BayerBGGR8), 100),
       ConvertImageError::Kind::Bayer, "bayer: 100 bytes of mosaic for 64 x 48 pixels"},
      {"empty mono8", frame_of(0, 0, 0, PixelFormat::MONO8), ConvertImageError::Kind::Io,
       "tjBufSize(): Invalid argument"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = frame_jpeg::frame_to_jpeg(c.frame, 80);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), c.kind);
    EXPECT_EQ(r.error().display(), c.text);
    // Only Bayer and Io carry a cause, and its text is the same as the outer error's.
    const bool wraps = c.kind == ConvertImageError::Kind::Bayer || c.kind == ConvertImageError::Kind::Io;
    ASSERT_EQ(r.error().cause() != nullptr, wraps);
    if (wraps) {
      EXPECT_EQ(r.error().cause()->display(), c.text);
    }
  }
}

// Quality 101 passes frame_to_jpeg's own checks and is rejected by tjCompress2.
TEST(FrameToJpeg, QualityOutsideTheScaleIsAnEncoderError) {
  auto r = frame_jpeg::frame_to_jpeg(frame_of(8, 8, 8, PixelFormat::MONO8), 101);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ConvertImageError::Kind::Io);
  EXPECT_EQ(r.error().debug(), "Io(\"tjCompress2(): Invalid argument\")");
}

// Each thread uses its own thread_local encoder. Twenty rounds per thread must reproduce the bytes
// encoded earlier on the main thread.
TEST(FrameToJpeg, ThreadsEncodeIndependently) {
  auto mono = frame_of(320, 240, 320, PixelFormat::MONO8);
  // The byte values are i * 7 truncated to 8 bits, which gives a busy pattern.
  for (std::size_t i = 0; i < mono.image_data.size(); ++i) mono.image_data[i] = std::uint8_t(i * 7);
  // The same bytes are read again as a GBRG mosaic, so the Bayer path runs on the same content.
  auto bayer = mono;
  bayer.pixel_format = PixelFormat::BayerGBRG8;
  const auto want_mono = *frame_jpeg::frame_to_jpeg(mono, 80);
  const auto want_bayer = *frame_jpeg::frame_to_jpeg(bayer, 99);
  // Each flag is written by one thread only and read after both joins.
  bool same[2] = {true, true};
  std::thread t1([&] {
    for (int i = 0; i < 20; ++i) same[0] = same[0] && *frame_jpeg::frame_to_jpeg(mono, 80) == want_mono;
  });
  std::thread t2([&] {
    for (int i = 0; i < 20; ++i) same[1] = same[1] && *frame_jpeg::frame_to_jpeg(bayer, 99) == want_bayer;
  });
  t1.join();
  t2.join();
  EXPECT_TRUE(same[0]);
  EXPECT_TRUE(same[1]);
}

// MONO8 is refused here even though frame_to_jpeg encodes it, and a stride of 6 for a width of 4
// is refused as padded.
TEST(BayerToRgb8, RefusesOtherFormatsAndPaddedRows) {
  auto r = frame_jpeg::bayer_to_rgb8(frame_of(4, 4, 4, PixelFormat::MONO8));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "unimplemented encoding: MONO8");
  r = frame_jpeg::bayer_to_rgb8(frame_of(4, 4, 6, PixelFormat::BayerRGGB8));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().debug(), "UnimplementedRoiWidthConversion");
}

TEST(BayerToRgb8, KeepsEachSampleAndFillsUniformColourExactly) {
  // The fixed seed makes the random scenes repeat from run to run.
  std::mt19937 rng(5);
  const Size sizes[] = {{32, 24}, {2, 2}, {5, 3}, {2, 7}, {9, 2}};
  for (const auto& pf : kBayer) {
    for (const auto& s : sizes) {
      SCOPED_TRACE(testing::Message() << pf.debug() << " " << s.w << "x" << s.h);
      // Every sample stays where the sensor put it.
      std::vector<std::array<std::uint8_t, 3>> scene(std::size_t{s.w} * s.h);
      for (auto& p : scene)
        for (auto& ch : p) ch = std::uint8_t(rng());
      auto f = mosaic(s.w, s.h, pf, [&](auto x, auto y) { return scene[y * s.w + x]; });
      auto img = frame_jpeg::bayer_to_rgb8(f);
      ASSERT_TRUE(img);
      ASSERT_EQ(img->width, s.w);
      ASSERT_EQ(img->height, s.h);
      ASSERT_EQ(img->data.size(), std::size_t{3} * s.w * s.h);
      const auto layout = static_cast<int>(*frame_jpeg::bayer_layout(pf));
      static constexpr int cells[4][2][2] = {
          {{0, 1}, {1, 2}}, {{2, 1}, {1, 0}}, {{1, 2}, {0, 1}}, {{1, 0}, {2, 1}}};
      for (std::uint32_t y = 0; y < s.h; ++y)
        for (std::uint32_t x = 0; x < s.w; ++x) {
          const int ch = cells[layout][y & 1][x & 1];
          // The channel the sensor sampled at each site must come back unchanged.
          ASSERT_EQ(img->data[(y * s.w + x) * 3 + ch], scene[y * s.w + x][ch]);
        }
      // A uniform scene comes back exactly, borders included.
      auto u = frame_jpeg::bayer_to_rgb8(
          mosaic(s.w, s.h, pf, [](auto, auto) { return std::array<std::uint8_t, 3>{31, 190, 222}; }));
      ASSERT_TRUE(u);
      for (std::size_t i = 0; i < u->data.size(); ++i)
        ASSERT_EQ(u->data[i], (std::array<int, 3>{31, 190, 222}[i % 3])) << "byte " << i;
    }
  }
}

TEST(BayerToRgb8, InterpolatesRampsExactlyAwayFromTheBorder) {
  // Cubic convolution reproduces straight ramps: with each colour a different
  // ramp across and down the image, every interpolated value is the ramp's.
  const std::uint32_t w = 40, h = 30;
  auto scene = [](std::uint32_t x, std::uint32_t y) {
    return std::array<std::uint8_t, 3>{std::uint8_t(4 * x + 2 * y), std::uint8_t(10 + 3 * y + x),
                                       std::uint8_t(200 - 2 * x - 3 * y)};
  };
  for (const auto& pf : kBayer) {
    SCOPED_TRACE(pf.debug());
    auto img = frame_jpeg::bayer_to_rgb8(mosaic(w, h, pf, scene));
    ASSERT_TRUE(img);
    // Three pixels are skipped at each border, the cubic kernel's reach, where mirroring breaks
    // the ramps. Inside, the values never wrap: red peaks at 4*39 + 2*29 = 214, and blue falls no
    // lower than 200 - 78 - 87 = 35.
    for (std::uint32_t y = 3; y + 3 < h; ++y)
      for (std::uint32_t x = 3; x + 3 < w; ++x)
        for (int ch = 0; ch < 3; ++ch)
          ASSERT_EQ(img->data[(y * w + x) * 3 + ch], scene(x, y)[ch])
              << "x " << x << " y " << y << " channel " << ch;
  }
}

}  // namespace
