#pragma once
// Uncompressed zmv movie files, version 3: a small header, then one chunk per
// frame (an 8-byte time stamp and the rows without padding). The frame count
// in the header is written when the writer is closed.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "dax/frame.hpp"
#include "errors/error.hpp"
#include "errors/os_error.hpp"
#include "errors/result.hpp"
#include "shared_types/pixel_format.hpp"

namespace zmv {

using errors::OsError;

class ZmvError : public errors::ErrorBase {
 public:
  enum class Kind : std::uint8_t { UnexpectedSize, UnexpectedEncoding, OtherError, Io };

  static ZmvError unexpected_size() { return ZmvError(Kind::UnexpectedSize, {}, {}); }
  static ZmvError unexpected_encoding() { return ZmvError(Kind::UnexpectedEncoding, {}, {}); }
  static ZmvError other(std::string text) { return ZmvError(Kind::OtherError, std::move(text), {}); }
  static ZmvError io(int os_code) { return ZmvError(Kind::Io, {}, OsError(os_code)); }

  Kind kind() const { return kind_; }
  // The text of OtherError; empty for the other variants.
  const std::string& text() const { return text_; }
  // The wrapped error of Io.
  const std::optional<OsError>& os_error() const { return os_; }

  std::string display() const override;
  std::string debug() const override;
  const errors::ErrorBase* cause() const override;

 private:
  ZmvError(Kind k, std::string text, std::optional<OsError> os)
      : kind_(k), text_(std::move(text)), os_(std::move(os)) {}
  Kind kind_;
  std::string text_;
  std::optional<OsError> os_;
};

enum class TimestampSource : std::uint8_t { HostTimestamps, DeviceTimestamps, CustomTimestamps };

// The format text a pixel format is stored under, if it can be stored at all.
std::optional<std::string_view> format_text(const shared_types::PixelFormat& pf);

// Seconds since the Unix epoch, with fraction, as stored in each chunk.
double epoch_seconds(dax::UtcNanos t);

class ZmvWriter {
 public:
  // Creates a new file and writes its header. An existing file is never
  // overwritten: when `path` exists (another recording started within the
  // same second, say), "_2", "_3", ... is put before the extension until a
  // free name is found; `path()` tells the name used.
  static errors::Result<ZmvWriter, ZmvError> create(const std::filesystem::path& path,
                                                    std::uint32_t width, std::uint32_t height,
                                                    shared_types::PixelFormat pixel_format,
                                                    TimestampSource timestamp_source);

  ZmvWriter(ZmvWriter&& other) noexcept;
  ZmvWriter& operator=(ZmvWriter&& other) noexcept;
  ZmvWriter(const ZmvWriter&) = delete;
  ZmvWriter& operator=(const ZmvWriter&) = delete;
  // Closes the file (frame count written) if it is still open.
  ~ZmvWriter();

  // Appends one frame, stamped by the writer's time stamp source.
  errors::Result<void, ZmvError> write(const dax::Frame& frame);
  // Appends one frame with the given time stamp (seconds since the epoch).
  // Nothing is written when the frame does not match the writer. When the
  // write fails the count stays, the file is cut back to its whole chunks,
  // and the next frame lands where the failed one should have.
  errors::Result<void, ZmvError> write_with_timestamp(const dax::Frame& frame, double timestamp);

  // Writes the frame count into the header and closes the file. Idempotent;
  // a failure is logged, since the chunks on disk are whole either way.
  void close();

  const std::filesystem::path& path() const { return path_; }
  std::uint64_t frames_written() const { return frames_written_; }
  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  shared_types::PixelFormat pixel_format() const { return pixel_format_; }
  TimestampSource timestamp_source() const { return timestamp_source_; }
  // Header length plus chunk size times frames written.
  std::uint64_t bytes_written() const;

 private:
  ZmvWriter(int fd, std::filesystem::path path, std::uint32_t format_text_len, std::uint32_t width,
            std::uint32_t height, shared_types::PixelFormat pf, TimestampSource ts);

  int fd_ = -1;
  std::filesystem::path path_;
  std::uint64_t row_bytes_ = 0;
  std::uint64_t frame_count_position_ = 0;
  std::uint64_t frames_written_ = 0;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  shared_types::PixelFormat pixel_format_;
  TimestampSource timestamp_source_;
};

}  // namespace zmv
