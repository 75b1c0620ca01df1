/*
 * Writes zmv movie files. create opens a new file under a free name and writes a header whose
 * frame count is zero; each write appends one chunk of an 8-byte little-endian time stamp followed
 * by the rows without padding; close patches the real count into the header. Every write goes to
 * an offset computed from frames_written_, never the file position, so a failed chunk is simply
 * overwritten by the next one. A moved-from writer holds -1 as its descriptor, so only one object
 * ever closes a file.
 */
#include "zmv/zmv_writer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "errors/log.hpp"
#include "write_all.hpp"

namespace zmv {

using shared_types::PixelFormat;

namespace {

constexpr std::uint32_t kFormatVersion = 3;
// Every storable format is 8 bits per pixel, which makes a row exactly width bytes.
constexpr std::uint32_t kBitsPerPixel = 8;
// Up to "_9999": beyond that something else is wrong with the folder.
constexpr unsigned kMaxNameAttempts = 9999;

template <std::size_t N>
void put_le(std::vector<std::uint8_t>& out, std::uint64_t v) {
  for (std::size_t i = 0; i < N; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A fixed array, so a write call can point at the bytes while they stay alive.
std::array<std::uint8_t, 8> le64(std::uint64_t v) {
  std::array<std::uint8_t, 8> b{};
  for (std::size_t i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
  return b;
}

int pwrite_all(int fd, const void* data, std::size_t len, off_t offset) {
  iovec one{const_cast<void*>(data), len};
  return detail::pwritev_all(fd, std::span<iovec>(&one, 1), offset);
}

// `path` itself, then "<stem>_<n><extension>" beside it.
std::filesystem::path candidate_name(const std::filesystem::path& path, unsigned n) {
  // The first attempt is the path itself; for example "rec/a.zmv" with n = 3 becomes
  // "rec/a_3.zmv".
  if (n == 1) return path;
  std::filesystem::path name = path.stem();
  name += fmt::format("_{}", n);
  name += path.extension();
  return path.parent_path() / name;
}

}  // namespace

std::string ZmvError::display() const {
  switch (kind_) {
    case Kind::UnexpectedSize: return "unexpected size";
    case Kind::UnexpectedEncoding: return "unexpected encoding";
    case Kind::OtherError: return "other error: " + text_;
    // os_ is set for the Io kind by io(), so dereferencing it here holds.
    case Kind::Io: return os_->display();
  }
  return {};
}

std::string ZmvError::debug() const {
  switch (kind_) {
    case Kind::UnexpectedSize: return "UnexpectedSize";
    case Kind::UnexpectedEncoding: return "UnexpectedEncoding";
    case Kind::OtherError: return fmt::format("OtherError({})", errors::quoted(text_));
    case Kind::Io: return fmt::format("Io({})", os_->debug());
  }
  return {};
}

// Only an Io error has a cause: the wrapped OsError.
const errors::ErrorBase* ZmvError::cause() const { return os_ ? &*os_ : nullptr; }

std::optional<std::string_view> format_text(const PixelFormat& pf) {
  // Any other pixel format gives nullopt, which makes create refuse it.
  switch (pf.kind()) {
    case PixelFormat::Kind::MONO8: return "MONO8";
    case PixelFormat::Kind::BayerRGGB8: return "RAW8:RGGB";
    case PixelFormat::Kind::BayerBGGR8: return "RAW8:BGGR";
    case PixelFormat::Kind::BayerGBRG8: return "RAW8:GBRG";
    case PixelFormat::Kind::BayerGRBG8: return "RAW8:GRBG";
    default: return std::nullopt;
  }
}

double epoch_seconds(dax::UtcNanos t) {
  const std::int64_t ns = t.time_since_epoch().count();
  // Floor division: for -1 ns, secs 0 and rem -1 become secs -1 and rem 999999999, so the fraction
  // is never negative.
  std::int64_t secs = ns / 1'000'000'000;
  std::int64_t rem = ns % 1'000'000'000;
  if (rem < 0) {
    rem += 1'000'000'000;
    secs -= 1;
  }
  return static_cast<double>(secs) + static_cast<double>(rem) * 1e-9;
}

errors::Result<ZmvWriter, ZmvError> ZmvWriter::create(const std::filesystem::path& path,
                                                      std::uint32_t width, std::uint32_t height,
                                                      PixelFormat pixel_format,
                                                      TimestampSource timestamp_source) {
  const auto text = format_text(pixel_format);
  if (!text) {
    return errors::fail(ZmvError::other(
        fmt::format("pixel format {} cannot be stored in a zmv file", pixel_format.debug())));
  }

  // O_EXCL: a name taken by anyone (another recording of this process that
  // started in the same second included) is skipped, never truncated.
  int fd = -1;
  std::filesystem::path used;
  // An EINTR retries the same name, EEXIST moves on to the next, and any other errno or an EEXIST
  // at the last attempt ends with that errno.
  for (unsigned n = 1;; ++n) {
    used = candidate_name(path, n);
    fd = ::open(used.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) break;
    const int err = errno;
    if (err == EINTR) {
      --n;
      continue;
    }
    if (err != EEXIST || n >= kMaxNameAttempts) return errors::fail(ZmvError::io(err));
  }

  // Header layout, little-endian: version, text length, format text, bits per pixel, height, width
  // (4 bytes each except the text), chunk size, frame count (8 bytes each). For MONO8 the length
  // is 5, so the count sits at 33 and the header takes 41 bytes.
  const auto len = static_cast<std::uint32_t>(text->size());
  std::vector<std::uint8_t> header;
  header.reserve(36 + len);
  put_le<4>(header, kFormatVersion);
  put_le<4>(header, len);
  header.insert(header.end(), text->begin(), text->end());
  put_le<4>(header, kBitsPerPixel);
  put_le<4>(header, height);
  put_le<4>(header, width);
  // The chunk size is the pixel bytes at 8 bits per pixel plus the 8-byte time stamp.
  put_le<8>(header, std::uint64_t{width} * height + 8);
  put_le<8>(header, 0);
  if (int err = pwrite_all(fd, header.data(), header.size(), 0); err != 0) {
    ::close(fd);
    return errors::fail(ZmvError::io(err));
  }
  return ZmvWriter(fd, std::move(used), len, width, height, pixel_format, timestamp_source);
}

ZmvWriter::ZmvWriter(int fd, std::filesystem::path path, std::uint32_t format_text_len,
                     std::uint32_t width, std::uint32_t height, PixelFormat pf, TimestampSource ts)
    : fd_(fd),
      path_(std::move(path)),
      row_bytes_(std::uint64_t{width} * kBitsPerPixel / 8),
      frame_count_position_(28 + std::uint64_t{format_text_len}),
      width_(width),
      height_(height),
      pixel_format_(pf),
      timestamp_source_(ts) {}

ZmvWriter::ZmvWriter(ZmvWriter&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      row_bytes_(other.row_bytes_),
      frame_count_position_(other.frame_count_position_),
      frames_written_(other.frames_written_),
      width_(other.width_),
      height_(other.height_),
      pixel_format_(other.pixel_format_),
      timestamp_source_(other.timestamp_source_) {}

ZmvWriter& ZmvWriter::operator=(ZmvWriter&& other) noexcept {
  if (this != &other) {
    // The current file is finished first, its frame count written, before another one is taken
    // over.
    close();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
    row_bytes_ = other.row_bytes_;
    frame_count_position_ = other.frame_count_position_;
    frames_written_ = other.frames_written_;
    width_ = other.width_;
    height_ = other.height_;
    pixel_format_ = other.pixel_format_;
    timestamp_source_ = other.timestamp_source_;
  }
  return *this;
}

ZmvWriter::~ZmvWriter() { close(); }

std::uint64_t ZmvWriter::bytes_written() const {
  // This is also the offset of the next chunk; MONO8 at 640x480 after two frames gives 41 + 2 *
  // 307208 = 614457.
  return frame_count_position_ + 8 + frames_written_ * (row_bytes_ * height_ + 8);
}

errors::Result<void, ZmvError> ZmvWriter::write(const dax::Frame& frame) {
  switch (timestamp_source_) {
    case TimestampSource::HostTimestamps:
      return write_with_timestamp(frame, epoch_seconds(frame.host_timestamp.utc));
    case TimestampSource::DeviceTimestamps:
      if (!frame.device_timestamp) {
        return errors::fail(ZmvError::other("DeviceTimestamps specified, but not present"));
      }
      return write_with_timestamp(frame, epoch_seconds(*frame.device_timestamp));
    // No stamp can be derived here, so this source always fails; such writers need
    // write_with_timestamp.
    case TimestampSource::CustomTimestamps:
      break;
  }
  return errors::fail(ZmvError::other("CustomTimestamps specified, but not provided"));
}

errors::Result<void, ZmvError> ZmvWriter::write_with_timestamp(const dax::Frame& frame,
                                                               double timestamp) {
  const std::uint64_t stride = frame.stride;
  // The stride may include padding but cannot be shorter than a row, and the buffer must hold
  // stride times height bytes, including the last row's padding.
  if (frame.roi.width != width_ || frame.roi.height != height_ || stride < row_bytes_) {
    return errors::fail(ZmvError::unexpected_size());
  }
  if (frame.image_data.size() < stride * height_) return errors::fail(ZmvError::unexpected_size());
  if (!(frame.pixel_format == pixel_format_)) return errors::fail(ZmvError::unexpected_encoding());
  // After close or a move the descriptor is -1, which reads as EBADF.
  if (fd_ < 0) return errors::fail(ZmvError::io(EBADF));

  std::uint64_t bits;
  static_assert(sizeof bits == sizeof timestamp);
  // The double's bit pattern is stored as-is, in little-endian byte order.
  std::memcpy(&bits, &timestamp, sizeof bits);
  auto stamp = le64(bits);

  // Rows are gathered into as few calls as the kernel allows; a frame
  // without padding goes out as one piece.
  std::vector<iovec> iov;
  auto* data = const_cast<std::uint8_t*>(frame.image_data.data());
  iov.push_back({stamp.data(), stamp.size()});
  // A single row needs no padding removed; with height 0 the one empty entry is skipped by
  // pwritev_all.
  if (stride == row_bytes_ || height_ <= 1) {
    iov.push_back({data, static_cast<std::size_t>(row_bytes_ * height_)});
  } else {
    iov.reserve(height_ + 1);
    for (std::uint64_t row = 0; row < height_; ++row) {
      iov.push_back({data + row * stride, static_cast<std::size_t>(row_bytes_)});
    }
  }

  const auto offset = static_cast<off_t>(bytes_written());
  if (int err = detail::pwritev_all(fd_, iov, offset); err != 0) {
    // Drop the partial chunk so the file holds whole frames only. Should that
    // fail too, the next chunk still goes to its own offset and covers it.
    while (::ftruncate(fd_, offset) != 0 && errno == EINTR) {
    }
    return errors::fail(ZmvError::io(err));
  }
  // Counted only after the whole chunk is out, so bytes_written() stays aligned to whole chunks.
  ++frames_written_;
  return {};
}

void ZmvWriter::close() {
  if (fd_ < 0) return;
  // Clearing fd_ before writing makes a second call and the destructor do nothing, even when the
  // steps below fail.
  const int fd = std::exchange(fd_, -1);
  const auto count = le64(frames_written_);
  if (int err = pwrite_all(fd, count.data(), count.size(), static_cast<off_t>(frame_count_position_));
      err != 0) {
    errors::log::get("zmv")->error("{}: frame count {} not written to the header: {}",
                                   path_.string(), frames_written_, OsError(err).display());
  }
  if (::close(fd) != 0) {
    errors::log::get("zmv")->error("{}: closing failed: {}", path_.string(),
                                   OsError(errno).display());
  }
}

}  // namespace zmv
