#include "orlund/csv_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iterator>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <spdlog/logger.h>

#include "errors/log.hpp"
#include "errors/os_error.hpp"
#include "frame_jpeg/frame_jpeg.hpp"
#include "shared_types/debug_text.hpp"
#include "zmv/zmv_writer.hpp"

namespace orlund {

namespace {

// Up to "_9999": beyond that something else is wrong with the folder.
constexpr unsigned kMaxNameAttempts = 9999;

errors::Error os_error(int code) { return errors::OsError(code); }

// Writes all of `data`, resuming interrupted and short writes. 0 or errno;
// `done` counts the bytes written either way.
int write_all(int fd, const void* data, std::size_t len, std::size_t& done) {
  const auto* p = static_cast<const char*>(data);
  done = 0;
  while (done < len) {
    const ssize_t n = ::write(fd, p + done, len - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

// A new file that did not exist before: the descriptor, or errno (EEXIST
// when the name is taken).
int create_exclusive(const std::filesystem::path& path, int& fd) {
  for (;;) {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) return 0;
    if (errno != EINTR) return errno;
  }
}

// The complete text to the standard output, in one call.
void print(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

std::string csv_stamp(const std::tm& local_time) {
  char buf[64];
  const std::size_t n = std::strftime(buf, sizeof buf, "sorvane%Y%m%d_%H%M%S", &local_time);
  return std::string(buf, n);
}

std::string csv_header(std::string_view revision, const shared_types::ImPtDetectCfg& cfg) {
  std::string out = fmt::format("# CSV file saved by orlund ({}).\n", revision);
  out += "# -- start of object detection yaml config --\n";
  const std::string yaml = cfg.to_yaml_string();
  std::string_view rest = yaml;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out += "# ";
    out += line;
    out += '\n';
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  out += "# -- end of object detection yaml config --\n";
  out += "timestamp,frame,x_px,y_px,slope,led_1,led_2,led_3\n";
  return out;
}

std::string csv_slope(double slope) {
  std::string text = shared_types::debug_float(slope);
  if (text.ends_with(".0")) text.resize(text.size() - 2);
  return text;
}

void append_csv_rows(std::string& out, const dax::Frame& frame,
                     std::span<const tessory::DetectedPoint> points) {
  if (points.empty()) return;
  const double seconds = zmv::epoch_seconds(frame.host_timestamp.utc);
  for (const auto& p : points) {
    const std::string slope =
        p.slope_eccentricity ? csv_slope(p.slope_eccentricity->slope) : std::string();
    fmt::format_to(std::back_inserter(out), "{:.3f},{},{:.1f},{:.1f},{},,,\n", seconds,
                   frame.host_frame_number, p.x, p.y, slope);
  }
}

CsvFile::CsvFile(CsvFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

CsvFile& CsvFile::operator=(CsvFile&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

errors::Result<void> CsvFile::write(std::string_view text) {
  std::size_t done = 0;
  return write(text, done);
}

errors::Result<void> CsvFile::write(std::string_view text, std::size_t& done) {
  done = 0;
  if (fd_ < 0) return errors::fail(os_error(EBADF));
  if (int err = write_all(fd_, text.data(), text.size(), done); err != 0)
    return errors::fail(os_error(err));
  return {};
}

errors::Result<void> CsvFile::write_lines(std::string_view text) {
  std::size_t done = 0;
  auto written = write(text, done);
  if (written) return written;
  // A full disk or the file-size limit can take part of a text and refuse
  // the rest: the file then ends inside a line, which a reader would take
  // for a row with wrong numbers. Cut it back to its last whole line.
  const std::size_t whole = text.substr(0, done).rfind('\n') + 1;  // 0 when none
  if (whole == done) return written;
  const off_t end = ::lseek(fd_, 0, SEEK_CUR);
  const off_t keep = end - static_cast<off_t>(done - whole);
  if (end < 0 || ::ftruncate(fd_, keep) != 0 || ::lseek(fd_, keep, SEEK_SET) != keep) {
    const int err = errno;
    errors::log::get("orlund")->error("cutting {} back to its last whole line: {}", path_.string(),
                                      errors::OsError(err).display());
  }
  return written;
}

void CsvFile::close() {
  if (fd_ < 0) return;
  // Linux releases the descriptor even when close fails, so it is never
  // retried; a failure may mean lost rows, which the user must hear of.
  if (::close(std::exchange(fd_, -1)) != 0) {
    const int err = errno;
    errors::log::get("orlund")->error("closing {}: {}", path_.string(),
                                      errors::OsError(err).display());
  }
}

errors::Result<CsvPair> create_csv_pair(const std::filesystem::path& dir, std::string_view stamp,
                                        std::span<const std::uint8_t> jpeg) {
  for (unsigned n = 1;; ++n) {
    const std::string base = n == 1 ? std::string(stamp) : fmt::format("{}_{}", stamp, n);
    const auto snapshot = dir / (base + ".jpg");
    const auto csv_path = dir / (base + ".csv");
    int snap_fd = -1;
    if (int err = create_exclusive(snapshot, snap_fd); err != 0) {
      if (err == EEXIST && n < kMaxNameAttempts) continue;
      return errors::fail(os_error(err));
    }
    CsvFile snap(snap_fd, snapshot);
    ORLUND_TRY(snap.write(std::string_view(reinterpret_cast<const char*>(jpeg.data()), jpeg.size())));
    snap.close();
    int csv_fd = -1;
    if (int err = create_exclusive(csv_path, csv_fd); err != 0) {
      if (err == EEXIST && n < kMaxNameAttempts) {
        // Only a snapshot beside a CSV file of the same name belongs
        // together: try the next name for both.
        std::error_code ignored;
        std::filesystem::remove(snapshot, ignored);
        continue;
      }
      return errors::fail(os_error(err));
    }
    return CsvPair{CsvFile(csv_fd, csv_path), snapshot};
  }
}

CsvSaveState::Kind CsvSaveState::kind() const {
  if (file_) return Kind::Saving;
  return starting_ ? Kind::Starting : Kind::NotSaving;
}

void CsvSaveState::start() {
  file_.reset();
  starting_ = true;
}

void CsvSaveState::stop() {
  if (kind() == Kind::NotSaving) return;
  print("stopping data saving.\n");
  file_.reset();
  starting_ = false;
}

errors::Result<void> CsvSaveState::frame(const dax::Frame& frame,
                                         std::span<const tessory::DetectedPoint> points,
                                         const shared_types::ImPtDetectCfg& cfg) {
  switch (kind()) {
    case Kind::NotSaving:
      return {};
    case Kind::Starting:
      return open(frame, cfg);
    case Kind::Saving:
      if (points.empty()) return {};
      rows_.clear();
      append_csv_rows(rows_, frame, points);
      return file_->write_lines(rows_);
  }
  return {};
}

errors::Result<void> CsvSaveState::open(const dax::Frame& frame,
                                        const shared_types::ImPtDetectCfg& cfg) {
  std::error_code ec;
  std::filesystem::create_directories(dir_, ec);
  if (ec) return errors::fail(os_error(ec.value()));

  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  const std::string stamp = csv_stamp(local);

  auto jpeg = frame_jpeg::frame_to_jpeg(frame, 99);
  if (!jpeg) return errors::fail(std::move(jpeg).error());
  auto pair = ORLUND_TRY(create_csv_pair(dir_, stamp, *jpeg));
  print(fmt::format("saving data to {}.\n", pair.csv.path().string()));
  ORLUND_TRY(pair.csv.write_lines(csv_header(revision_, cfg)));
  file_.emplace(std::move(pair.csv));
  starting_ = false;
  return {};
}

}  // namespace orlund
