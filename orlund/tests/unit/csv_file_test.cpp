// CSV tracking files: the exact text of header and rows, the names of
// snapshot and CSV file, and the saving states.

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orlund/csv_file.hpp"
#include "testkit/temp_dir.hpp"

namespace orlund {
namespace {

namespace fs = std::filesystem;
using shared_types::ImPtDetectCfg;
using tessory::DetectedPoint;
using tessory::SlopeEccentricity;

// Slopes that are not finite, used to check how each one is spelled in the slope column.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// Only passed into the header, whose first line shows it in parentheses exactly as given.
const std::string kRevision = "0123456789abcdef0123456789abcdef01234567";

// The header for a default ImPtDetectCfg. It has the writer's line, then each YAML line of the
// config prefixed with "# " between the start and end markers, then the column line with three LED
// columns.
const std::string kDefaultHeader =
    "# CSV file saved by orlund (0123456789abcdef0123456789abcdef01234567).\n"
    "# -- start of object detection yaml config --\n"
    "# ---\n"
    "# do_update_background_model: true\n"
    "# polarity: DetectAbsDiff\n"
    "# alpha: 0.009999999776482582\n"
    "# n_sigma: 7.0\n"
    "# bright_non_gaussian_cutoff: 255\n"
    "# bright_non_gaussian_replacement: 5\n"
    "# bg_update_interval: 100\n"
    "# diff_threshold: 30\n"
    "# threshold_fraction: 0.5\n"
    "# use_cmp: true\n"
    "# max_num_points: 1\n"
    "# feature_window_size: 30\n"
    "# clear_fraction: 0.30000001192092898\n"
    "# despeckle_threshold: 5\n"
    "# valid_region: Everything\n"
    "# -- end of object detection yaml config --\n"
    "timestamp,frame,x_px,y_px,slope,led_1,led_2,led_3\n";

// Differs from the default in three fields, so the header shows their values and a valid_region
// that YAML writes as a nested map rather than one word.
ImPtDetectCfg circle_cfg() {
  ImPtDetectCfg cfg;
  cfg.polarity = shared_types::ContrastPolarity::DetectLight;
  cfg.max_num_points = 5;
  cfg.valid_region = shared_types::Shape::circle({320, -240, 200});
  return cfg;
}

// No column carries the area. Without a slope the slope column stays empty; with one, the
// eccentricity of 3.0 is still not written.
DetectedPoint point(double x, double y, std::optional<double> slope = std::nullopt) {
  DetectedPoint p;
  p.x = x;
  p.y = y;
  p.area = 99.0;
  if (slope) p.slope_eccentricity = SlopeEccentricity{*slope, 3.0};
  return p;
}

// Rows read only the frame number and the UTC nanoseconds; the offset of 3600 would shift every
// stamp by an hour if rows used it.
dax::Frame frame_at(std::int64_t utc_ns, std::uint64_t number) {
  dax::Frame f;
  f.host_frame_number = number;
  f.host_timestamp.utc = dax::UtcNanos(std::chrono::nanoseconds(utc_ns));
  f.host_timestamp.utc_offset_seconds = 3600;  // local time plays no part
  return f;
}

TEST(CsvText, HeaderAndRows) {
  struct Case {
    const char* name;
    ImPtDetectCfg cfg;
    std::int64_t utc_ns;
    std::uint64_t frame_number;
    std::vector<DetectedPoint> points;
    std::string text;
  };
  // Timestamps: 1706741999'123456789 ns prints as 1706741999.123, and 1706741999'999600000 rounds
  // up across the second to 1706742000.000. Positions keep one decimal: 320.47 gives 320.5, and
  // the exact halves 1.25 and 2.75 go to the even digit, 1.2 and 2.8. Slopes use the shortest text
  // that reads back, never an exponent: 2, 0.0000001, 1e22 in full, and -0 keeps its sign. The
  // largest 64-bit frame number prints whole. In the circle case, -1.5 s before the epoch prints
  // as -1.500 and -0.05 as -0.1.
  const std::vector<Case> cases = {
      {"a point without slope", ImPtDetectCfg{}, 1706741999'123456789, 4711, {point(320.47, 240.0)},
       kDefaultHeader + "1706741999.123,4711,320.5,240.0,,,,\n"},
      {"slopes, in the tracker's order", ImPtDetectCfg{}, 1706741999'999600000, 18446744073709551615u,
       {point(1.25, 2.75, 2.0), point(0.04, 479.96, 0.1), point(10, 20, kNaN), point(10, 20, -kInf),
        point(10, 20, kInf), point(10, 20, -0.5), point(10, 20, 1e-7), point(10, 20, 1e22),
        point(10, 20, -0.0)},
       kDefaultHeader +
           "1706742000.000,18446744073709551615,1.2,2.8,2,,,\n"
           "1706742000.000,18446744073709551615,0.0,480.0,0.1,,,\n"
           "1706742000.000,18446744073709551615,10.0,20.0,NaN,,,\n"
           "1706742000.000,18446744073709551615,10.0,20.0,-inf,,,\n"
           "1706742000.000,18446744073709551615,10.0,20.0,inf,,,\n"
           "1706742000.000,18446744073709551615,10.0,20.0,-0.5,,,\n"
           "1706742000.000,18446744073709551615,10.0,20.0,0.0000001,,,\n"
           "1706742000.000,18446744073709551615,10.0,20.0,10000000000000000000000,,,\n"
           "1706742000.000,18446744073709551615,10.0,20.0,-0,,,\n"},
      {"a circle gives nested lines; before the epoch", circle_cfg(), -1'500000000, 0,
       {point(-0.05, 0.05, 1.0 / 3.0)},
       "# CSV file saved by orlund (0123456789abcdef0123456789abcdef01234567).\n"
       "# -- start of object detection yaml config --\n"
       "# ---\n"
       "# do_update_background_model: true\n"
       "# polarity: DetectLight\n"
       "# alpha: 0.009999999776482582\n"
       "# n_sigma: 7.0\n"
       "# bright_non_gaussian_cutoff: 255\n"
       "# bright_non_gaussian_replacement: 5\n"
       "# bg_update_interval: 100\n"
       "# diff_threshold: 30\n"
       "# threshold_fraction: 0.5\n"
       "# use_cmp: true\n"
       "# max_num_points: 5\n"
       "# feature_window_size: 30\n"
       "# clear_fraction: 0.30000001192092898\n"
       "# despeckle_threshold: 5\n"
       "# valid_region:\n"
       "#   Circle:\n"
       "#     center_x: 320\n"
       "#     center_y: -240\n"
       "#     radius: 200\n"
       "# -- end of object detection yaml config --\n"
       "timestamp,frame,x_px,y_px,slope,led_1,led_2,led_3\n"
       "-1.500,0,-0.1,0.1,0.3333333333333333,,,\n"},
      {"no points, no rows", ImPtDetectCfg{}, 0, 7, {}, kDefaultHeader},
  };
  // Each case builds the header and then appends one row per point of a single frame, so all rows
  // in a case share one timestamp and frame number.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = csv_header(kRevision, c.cfg);
    append_csv_rows(text, frame_at(c.utc_ns, c.frame_number), c.points);
    EXPECT_EQ(text, c.text);
    // Every data row has its eight columns: seven commas, none quoted.
    std::istringstream lines(text);
    std::size_t rows = 0;
    // Counts only data rows: header lines start with '#' and the column line with "timestamp".
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with("#") || line.starts_with("timestamp")) continue;
      ++rows;
      // Seven commas means eight fields, and since no field is quoted, a comma inside a value
      // would show up here as an extra one.
      EXPECT_EQ(std::count(line.begin(), line.end(), ','), 7) << line;
    }
    // In the no-points case this is zero, so the text must be the header alone.
    EXPECT_EQ(rows, c.points.size());
  }
}

// csv_stamp works from a broken-down time it is given rather than from the clock, so the test
// fixes every field.
TEST(CsvText, StampIsTheLocalTimeToTheSecond) {
  std::tm t{};
  t.tm_year = 2024 - 1900;
  // tm_mon counts from 0 and tm_year from 1900, so these fields print as 01 and 2024 in the stamp.
  t.tm_mon = 0;
  t.tm_mday = 31;
  t.tm_hour = 23;
  t.tm_min = 59;
  t.tm_sec = 59;
  EXPECT_EQ(csv_stamp(t), "sorvane20240131_235959");
  // Resetting everything to zero makes hour, minute and second print as 000000, and tm_mon 1
  // prints as 02.
  t = std::tm{};
  t.tm_year = 1999 - 1900;
  t.tm_mon = 1;
  t.tm_mday = 3;
  EXPECT_EQ(csv_stamp(t), "sorvane19990203_000000");
}

// Reads in binary mode, so the comparisons see exactly the bytes that were written.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Collects bare file names so the expected sets can list them; it throws if the folder is missing.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// Snapshot and CSV file never replace a file: the first suffix free for
// both names is taken.
TEST(CsvPairNames, FirstSuffixFreeForBoth) {
  struct Case {
    std::vector<std::string> existing;
    std::string base;  // the pair's name without extension
  };
  // A suffix counts as taken if either s_N.jpg or s_N.csv exists, and numbering goes from the bare
  // name to _2. Names with another stem or extension, such as "s.zmv", "t.jpg" and "s_2.jpg.csv",
  // leave the bare name free.
  const std::vector<Case> cases = {
      {{}, "s"},
      {{"s.jpg"}, "s_2"},
      {{"s.csv"}, "s_2"},
      {{"s.jpg", "s.csv"}, "s_2"},
      {{"s.jpg", "s_2.csv"}, "s_3"},
      {{"s.csv", "s_2.jpg", "s_3.csv"}, "s_4"},
      {{"s.zmv", "t.jpg", "s_2.jpg.csv"}, "s"},
  };
  // Six bytes handed over as the snapshot; the snapshot file must end up holding exactly these
  // bytes.
  const std::vector<std::uint8_t> jpeg = {0xff, 0xd8, 0x00, 0x0a, 0xff, 0xd9};
  for (const Case& c : cases) {
    SCOPED_TRACE("base " + c.base);
    testkit::TempDir dir;
    // Each existing file gets its own content, so a later read shows it was neither overwritten
    // nor truncated.
    for (const auto& name : c.existing) std::ofstream(dir.path() / name) << "keep " << name;
    auto pair = create_csv_pair(dir.path(), "s", jpeg);
    ASSERT_TRUE(pair) << pair.error().display();
    EXPECT_EQ(pair->snapshot, dir.path() / (c.base + ".jpg"));
    EXPECT_EQ(pair->csv.path(), dir.path() / (c.base + ".csv"));
    std::set<std::string> want(c.existing.begin(), c.existing.end());
    want.insert(c.base + ".jpg");
    want.insert(c.base + ".csv");
    // The folder must hold the old files plus exactly the new pair, and nothing else.
    EXPECT_EQ(names_in(dir.path()), want);
    for (const auto& name : c.existing) EXPECT_EQ(read_file(dir.path() / name), "keep " + name);
    EXPECT_EQ(read_file(pair->snapshot), std::string(jpeg.begin(), jpeg.end()));
    // The returned CsvFile is open for writing and starts out empty.
    ASSERT_TRUE(pair->csv.write("x\n"));
    EXPECT_EQ(read_file(pair->csv.path()), "x\n");
  }
}

TEST(CsvPairNames, FileSystemErrorsComeBack) {
  testkit::TempDir dir;
  // The target folder is never created, so making the pair fails and the OS error comes back
  // inside the result.
  auto missing = create_csv_pair(dir.path() / "nowhere", "s", {});
  ASSERT_FALSE(missing);
  // The message is the system's error text followed by the errno number in parentheses.
  EXPECT_EQ(missing.error().display(), "No such file or directory (os error 2)");
}

TEST(CsvFileWrite, AFullDiskIsAnError) {
  // Every write to /dev/full fails with ENOSPC, which exercises the error path without filling a
  // disk.
  const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  CsvFile file(fd, "/dev/full");
  auto written = file.write("1.000,1,2.0,3.0,,,,\n");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().display(), "No space left on device (os error 28)");
  // After close, the file reports itself closed and any further write still fails.
  file.close();
  EXPECT_FALSE(file.is_open());
  EXPECT_FALSE(file.write("x"));
}

// The process's file-size limit lowered (SIGXFSZ ignored, as the program
// does) for one scope: a write past it takes what fits, then fails with EFBIG.
class FileSizeLimit {
 public:
  // The current limit is saved so the destructor can restore it. With SIGXFSZ ignored, a write
  // past RLIMIT_FSIZE returns EFBIG instead of the signal ending the test process. Only the soft
  // limit is lowered, and ok_ records whether setrlimit accepted it.
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit lowered = saved_;
    lowered.rlim_cur = bytes;
    ok_ = ::setrlimit(RLIMIT_FSIZE, &lowered) == 0;
  }
  // The limit is restored before the handler, so the signal stays ignored until the original limit
  // is back.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, old_handler_);
  }
  // Not copyable, since a copy would restore the saved limit and handler a second time.
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  bool ok() const { return ok_; }

 private:
  rlimit saved_{};
  // This default only holds until the constructor stores the handler that std::signal returned.
  void (*old_handler_)(int) = SIG_DFL;
  bool ok_ = false;
};

// At the file-size limit a text of lines is cut back to its last whole
// line, so that the file never ends inside a row; a plain write (the
// snapshot's) keeps what fitted.
TEST(CsvFileWrite, AtTheFileSizeLimitTheFileEndsWithAWholeLine) {
  struct Case {
    std::string name;
    rlim_t limit;
    bool lines;                      // write_lines, else write
    std::vector<std::string> texts;  // written in turn
    std::size_t fit;                 // how many of them are taken whole
    std::string file;                // what the file holds after
  };
  // "header\n" is 7 bytes and each row is 10. At limit 25 the second text would end at 27, so 18
  // of its bytes fit and the file is cut back to 17, just after "row one,1\n". At limit 10 only 3
  // row bytes fit, and the cut goes back to 7. At limit 7 the header exactly fills the file and
  // the row fails. "# one\n# two\n" is 12 bytes: at limit 9, nine bytes fit and the cut leaves 6;
  // at limit 3 it leaves 0; a plain write keeps all 9.
  const std::vector<Case> cases = {
      {"rows cut inside the second", 25, true, {"header\n", "row one,1\nrow two,2\n"}, 1, "header\nrow one,1\n"},
      {"row cut inside the first", 10, true, {"header\n", "row one,1\n"}, 1, "header\n"},
      {"limit met at a line's end", 7, true, {"header\n", "row one,1\n"}, 1, "header\n"},
      {"header cut", 9, true, {"# one\n# two\n"}, 0, "# one\n"},
      {"header cut in its first line", 3, true, {"# one\n# two\n"}, 0, ""},
      {"cut again after a cut", 9, true, {"# one\n# two\n", "# three\n"}, 0, "# one\n"},
      {"plain write keeps what fitted", 9, false, {"# one\n# two\n"}, 0, "# one\n# t"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::TempDir dir;
    const fs::path path = dir.path() / "s.csv";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    CsvFile file(fd, path);
    {
      // The limit lives only in this block, so the later write of "more\n" runs under the original
      // limit.
      FileSizeLimit limit(c.limit);
      ASSERT_TRUE(limit.ok());
      for (std::size_t i = 0; i < c.texts.size(); ++i) {
        // Texts before index fit must succeed and every later one must fail. That includes a write
        // after an earlier cut: at 6 bytes, 3 bytes of "# three\n" fit and are cut away again.
        auto written = c.lines ? file.write_lines(c.texts[i]) : file.write(c.texts[i]);
        if (i < c.fit) {
          ASSERT_TRUE(written) << c.texts[i];
          continue;
        }
        ASSERT_FALSE(written) << c.texts[i];
        EXPECT_EQ(written.error().display(), "File too large (os error 27)");
      }
    }
    // Read after the limit is lifted, so the file size is what the writes left.
    EXPECT_EQ(read_file(path), c.file);
    // Writing goes on where the file ends.
    if (c.lines) {
      // Passes only if the write position followed the cut back, so "more\n" lands right after the
      // kept text with no gap or stale bytes.
      ASSERT_TRUE(file.write_lines("more\n"));
      EXPECT_EQ(read_file(path), c.file + "more\n");
    }
  }
}

// A grey frame the JPEG encoder takes.
dax::Frame grey_frame(std::uint64_t number) {
  // Frame n is stamped n times 10 ms after 1706741999 s, so frame 2 prints as .020 and frame 4 as
  // .040.
  dax::Frame f = frame_at(1706741999'000000000 + static_cast<std::int64_t>(number) * 10'000'000, number);
  // A 32 by 24 ROI whose stride equals its width, so image_data holds exactly 32 * 24 bytes, each
  // of value 40.
  f.roi = shared_types::FrameROI{0, 0, 32, 24};
  f.stride = 32;
  f.image_data.assign(32 * 24, 40);
  return f;
}

class CsvSaveStateTest : public ::testing::Test {
 protected:
  testkit::TempDir tmp_;
  // Declared after tmp_, so the temporary folder exists before this path is formed; neither of the
  // two levels below it exists until saving makes them.
  fs::path dir_ = tmp_.path() / "DATA" / "today";
  // Constructed from dir_, which relies on member order; building it creates nothing, as the first
  // test checks.
  CsvSaveState csv_{dir_, kRevision};
  ImPtDetectCfg cfg_;
  std::vector<DetectedPoint> points_ = {point(3.0, 4.0, 2.0), point(5.5, 6.25)};

  // Runs `f` and returns what it wrote to standard output.
  template <class F>
  std::string stdout_of(F f) {
    ::testing::internal::CaptureStdout();
    f();
    return ::testing::internal::GetCapturedStdout();
  }
};

TEST_F(CsvSaveStateTest, OpensAtTheFirstFrameWritesRowsFromTheNext) {
  EXPECT_EQ(csv_.kind(), CsvSaveState::Kind::NotSaving);
  // In NotSaving a frame succeeds and creates nothing, not even the folder.
  ASSERT_TRUE(csv_.frame(grey_frame(0), points_, cfg_));  // not saving: nothing
  EXPECT_FALSE(fs::exists(dir_));

  csv_.start();
  EXPECT_EQ(csv_.kind(), CsvSaveState::Kind::Starting);
  // The first frame after start makes the folder, the pair and the header, prints the path once
  // and moves the state to Saving.
  const std::string out = stdout_of([&] { ASSERT_TRUE(csv_.frame(grey_frame(1), points_, cfg_)); });
  ASSERT_EQ(csv_.kind(), CsvSaveState::Kind::Saving);
  const fs::path csv_path = csv_.file()->path();
  EXPECT_EQ(out, "saving data to " + csv_path.string() + ".\n");
  // The directory was made with its parents; the pair shares one stamp.
  const auto names = names_in(dir_);
  ASSERT_EQ(names.size(), 2u);
  const std::string base = csv_path.stem().string();
  EXPECT_EQ(names, (std::set<std::string>{base + ".csv", base + ".jpg"}));
  EXPECT_TRUE(base.starts_with("sorvane")) << base;
  // The stem is exactly as long as a bare stamp, so no _N suffix was added.
  EXPECT_EQ(base.size(), std::string("sorvane20240131_235959").size()) << base;
  const std::string jpeg = read_file(dir_ / (base + ".jpg"));
  ASSERT_GE(jpeg.size(), 4u);
  // The snapshot is encoder output and is checked only by its first two bytes.
  EXPECT_EQ(jpeg.substr(0, 2), "\xff\xd8");
  // The opening frame gives no rows.
  EXPECT_EQ(read_file(csv_path), kDefaultHeader);

  // Later frames give rows only for their points: frame 2 gives two rows, frame 3 none, and frame
  // 4 one row from a one-element span over points_. Its 6.25 prints as 6.2, the even digit.
  ASSERT_TRUE(csv_.frame(grey_frame(2), points_, cfg_));
  ASSERT_TRUE(csv_.frame(grey_frame(3), {}, cfg_));
  ASSERT_TRUE(csv_.frame(grey_frame(4), {points_.data(), 1}, cfg_));
  EXPECT_EQ(read_file(csv_path), kDefaultHeader +
                                     "1706741999.020,2,3.0,4.0,2,,,\n"
                                     "1706741999.020,2,5.5,6.2,,,,\n"
                                     "1706741999.040,4,3.0,4.0,2,,,\n");

  // Stopping prints once; a second stop while already in NotSaving prints nothing.
  EXPECT_EQ(stdout_of([&] { csv_.stop(); }), "stopping data saving.\n");
  EXPECT_EQ(csv_.kind(), CsvSaveState::Kind::NotSaving);
  EXPECT_EQ(stdout_of([&] { csv_.stop(); }), "");
  // After stopping, a frame neither opens a new pair nor writes, so the folder still holds two
  // files.
  ASSERT_TRUE(csv_.frame(grey_frame(5), points_, cfg_));
  EXPECT_EQ(names_in(dir_).size(), 2u);
}

TEST_F(CsvSaveStateTest, StartingAgainClosesTheFileAndOpensANewPair) {
  csv_.start();
  (void)stdout_of([&] { ASSERT_TRUE(csv_.frame(grey_frame(1), points_, cfg_)); });
  const fs::path first = csv_.file()->path();
  ASSERT_TRUE(csv_.frame(grey_frame(2), points_, cfg_));
  // start while Saving goes back to Starting; the first file keeps the rows it already had.
  csv_.start();
  EXPECT_EQ(csv_.kind(), CsvSaveState::Kind::Starting);
  const std::string first_text = read_file(first);
  // The new configuration heads the new file.
  const std::string out = stdout_of([&] { ASSERT_TRUE(csv_.frame(grey_frame(3), points_, circle_cfg())); });
  ASSERT_EQ(csv_.kind(), CsvSaveState::Kind::Saving);
  const fs::path second = csv_.file()->path();
  EXPECT_NE(second, first);
  EXPECT_EQ(out, "saving data to " + second.string() + ".\n");
  // The first file stays exactly as it was when start was called again.
  EXPECT_EQ(read_file(first), first_text);
  EXPECT_EQ(read_file(second), csv_header(kRevision, circle_cfg()));
  EXPECT_EQ(names_in(dir_).size(), 4u);
}

TEST_F(CsvSaveStateTest, StoppingWhileStartingSaysSoWithoutFiles) {
  csv_.start();
  // A second start while Starting leaves the state unchanged.
  csv_.start();
  EXPECT_EQ(stdout_of([&] { csv_.stop(); }), "stopping data saving.\n");
  // stop still prints its line even though no file was ever opened.
  EXPECT_FALSE(fs::exists(dir_));
}

TEST_F(CsvSaveStateTest, FailuresLeaveTheStateAsItWas) {
  // A frame the JPEG encoder cannot take: nothing is created.
  csv_.start();
  dax::Frame mono16 = grey_frame(1);
  mono16.pixel_format = shared_types::PixelFormat::MONO16(shared_types::Endianness::Little);
  auto refused = csv_.frame(mono16, points_, cfg_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "unimplemented encoding: MONO16(Little)");
  EXPECT_EQ(csv_.kind(), CsvSaveState::Kind::Starting);
  // names_in throws on a missing folder, so this passes only if the save folder exists but holds
  // no file.
  EXPECT_TRUE(names_in(dir_).empty());

  // A save directory under a plain file cannot be made.
  std::ofstream(tmp_.path() / "plain") << "x";
  // "plain" is a regular file, so making any folder below it fails with ENOTDIR.
  CsvSaveState blocked(tmp_.path() / "plain" / "DATA", kRevision);
  blocked.start();
  auto no_dir = blocked.frame(grey_frame(1), points_, cfg_);
  ASSERT_FALSE(no_dir);
  EXPECT_EQ(no_dir.error().display(), "Not a directory (os error 20)");
  EXPECT_EQ(blocked.kind(), CsvSaveState::Kind::Starting);
}

}  // namespace
}  // namespace orlund
