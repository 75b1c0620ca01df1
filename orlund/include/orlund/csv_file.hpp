#pragma once
// CSV tracking files. While CSV saving is on and detection runs, every point
// the tracker finds becomes one row of the open file. A file is opened at a
// frame, beside a JPEG snapshot of that frame, and starts with a "#" header
// that names the build and holds the detection configuration as YAML:
//
//   # CSV file saved by orlund (<40-digit build revision>).
//   # -- start of object detection yaml config --
//   # ---
//   # do_update_background_model: true
//   # ...
//   # -- end of object detection yaml config --
//   timestamp,frame,x_px,y_px,slope,led_1,led_2,led_3
//   1706741999.123,4711,320.5,240.0,,,,
//
// Lines end in "\n", fields are joined by "," without quoting. A row holds
// the frame's host time in seconds since the Unix epoch (3 decimals), its
// host frame number, the point's x and y in pixels (1 decimal), its slope
// when it has one (the shortest decimal that reads back as the same double,
// never in exponent form: "2", "0.1", "NaN", "-inf") and three LED columns
// this program leaves empty: every row has seven commas. Numbers never depend
// on the C locale.
//
// Files are named by the local time at opening, "sorvane%Y%m%d_%H%M%S", with
// the extensions "jpg" and "csv". No existing file is ever replaced: when
// either name is taken (two openings in one second, say), "_2", "_3", ... goes
// before both extensions, the first suffix free for both.
//
// Thread: all of this belongs to the frame-processing thread.

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dax/frame.hpp"
#include "errors/error.hpp"
#include "errors/result.hpp"
#include "shared_types/im_pt_detect_cfg.hpp"
#include "tessory/detected_point.hpp"

namespace orlund {

// "sorvane20240131_235959" for 31 January 2024 at 23:59:59.
std::string csv_stamp(const std::tm& local_time);

// The header lines, column line included, each ending in "\n".
std::string csv_header(std::string_view revision, const shared_types::ImPtDetectCfg& cfg);

// One row per point, in order.
void append_csv_rows(std::string& out, const dax::Frame& frame,
                     std::span<const tessory::DetectedPoint> points);

// The slope column's text.
std::string csv_slope(double slope);

// An open file that takes whole texts: each write is one write(2) call,
// resumed after an interrupted or short write, never buffered here, so the
// file holds everything up to the last text written. Closed when destroyed.
// Written from the start, sequentially (not in append mode).
class CsvFile {
 public:
  CsvFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  CsvFile(CsvFile&& other) noexcept;
  CsvFile& operator=(CsvFile&& other) noexcept;
  CsvFile(const CsvFile&) = delete;
  CsvFile& operator=(const CsvFile&) = delete;
  ~CsvFile() { close(); }

  // The operating system's error when the text cannot be written whole; the
  // bytes written before stay in the file.
  errors::Result<void> write(std::string_view text);
  // The same for a text of whole lines, except that a text written in part
  // (a full disk, the file-size limit) is cut back to its last whole line,
  // so that the file never ends inside a line. A failed cut is logged
  // (target "orlund"); the write's own error comes back either way.
  errors::Result<void> write_lines(std::string_view text);
  // Idempotent; a failed close is logged (target "orlund").
  void close();
  bool is_open() const { return fd_ >= 0; }
  const std::filesystem::path& path() const { return path_; }

 private:
  // write(), counting in `done` the bytes of `text` written either way.
  errors::Result<void> write(std::string_view text, std::size_t& done);

  int fd_ = -1;
  std::filesystem::path path_;
};

struct CsvPair {
  CsvFile csv;  // empty, open for writing
  std::filesystem::path snapshot;
};

// Creates, in `dir` (which must exist), the snapshot "<stamp><suffix>.jpg"
// holding `jpeg`, then the empty "<stamp><suffix>.csv", with the first
// suffix of "", "_2", "_3", ... under which neither name exists. Fails with
// the operating system's error; a snapshot written before the CSV file
// fails to be created stays.
errors::Result<CsvPair> create_csv_pair(const std::filesystem::path& dir, std::string_view stamp,
                                        std::span<const std::uint8_t> jpeg);

// Whether points are being saved, and the file they go to.
//
//   NotSaving --start()--> Starting --frame()--> Saving(file)
//   Saving --start()--> Starting (file closed)
//   Starting, Saving --stop()--> NotSaving (file closed)
//
// Only frames processed with detection on reach frame(): while detection is
// off, Starting waits and Saving keeps its file open without rows.
class CsvSaveState {
 public:
  enum class Kind : std::uint8_t { NotSaving, Starting, Saving };

  // `dir`: where snapshots and CSV files go; created with its parents at the
  // first opening. `revision` heads every file.
  CsvSaveState(std::filesystem::path dir, std::string revision)
      : dir_(std::move(dir)), revision_(std::move(revision)) {}

  Kind kind() const;
  // The open file while Saving, else nullptr.
  const CsvFile* file() const { return file_ ? &*file_ : nullptr; }

  // Saving switched on (from any state): a Saving file is closed, and the
  // next frame opens a new pair of files.
  void start();
  // Saving switched off: unless already NotSaving, "stopping data saving."
  // goes to standard output and a Saving file is closed.
  void stop();

  // A frame processed with detection on, with the points found in it, and
  // the tracker's configuration now.
  // - Starting: creates the directory, writes the snapshot (JPEG, quality
  //   99), prints "saving data to <csv path>." to standard output, writes
  //   the header; Saving from then on. This frame gives no rows.
  // - Saving: the frame's rows, in one write.
  // - NotSaving: nothing.
  // Fails with the directory's, the JPEG encoder's or the file's error; the
  // state is then left as it was, a Saving file still open. A header or
  // rows written in part leave the file at its last whole line.
  errors::Result<void> frame(const dax::Frame& frame,
                             std::span<const tessory::DetectedPoint> points,
                             const shared_types::ImPtDetectCfg& cfg);

 private:
  errors::Result<void> open(const dax::Frame& frame, const shared_types::ImPtDetectCfg& cfg);

  std::filesystem::path dir_;
  std::string revision_;
  bool starting_ = false;
  std::optional<CsvFile> file_;
  std::string rows_;  // reused for each frame's rows
};

}  // namespace orlund
