/*
 * Turns camera frames into JPEG bytes with turbojpeg. frame_to_jpeg sends MONO8 frames straight to
 * encode, reading rows at the frame's stride. Bayer frames go through demosaic_frame into the
 * thread's colour buffer and are then encoded as RGB with 4:2:0 subsampling. encode reuses one
 * compressor and one output buffer per thread, and copies each result into a new vector.
 * bayer_to_rgb8 shares demosaic_frame but fills a vector of its own. ConvertImageError wraps the
 * encoder's or the demosaicer's failure as its cause.
 */
#include "frame_jpeg/frame_jpeg.hpp"

#include <turbojpeg.h>

#include <climits>
#include <span>

#include <fmt/format.h>

namespace frame_jpeg {

using shared_types::PixelFormat;

namespace {

// One compressor per thread with its output buffer, and the colour buffer of
// the last Bayer frame: the live view encodes every frame, and reallocating
// megabytes each time would cost page faults on every call.
struct ThreadEncoder {
  // Created by the first encode call on this thread, and kept until the thread ends.
  tjhandle handle = nullptr;
  // Allocated with tjAlloc and grown only when a frame needs more, so it must be released with
  // tjFree.
  unsigned char* out = nullptr;
  unsigned long out_capacity = 0;
  std::vector<std::uint8_t> rgb;

  ThreadEncoder() = default;
  // Copying is deleted because the destructor frees the handle and the buffer, and a copy would
  // free them twice.
  ThreadEncoder(const ThreadEncoder&) = delete;
  ThreadEncoder& operator=(const ThreadEncoder&) = delete;
  ~ThreadEncoder() {
    if (out != nullptr) tjFree(out);
    if (handle != nullptr) tjDestroy(handle);
  }
};

ThreadEncoder& thread_encoder() {
  // thread_local gives each thread its own encoder, so calls on different threads share no state
  // and take no lock.
  thread_local ThreadEncoder enc;
  return enc;
}

// With a null handle, tjGetErrorStr2 returns the library's last global error, such as
// "tjBufSize(): Invalid argument" for a 0 x 0 frame.
ConvertImageError encoder_error(tjhandle h) {
  return ConvertImageError::io(EncoderError(tjGetErrorStr2(h)));
}

// Compresses `pixels` (rows `pitch` bytes apart) into a new byte vector.
errors::Result<std::vector<std::uint8_t>, ConvertImageError> encode(
    const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height, std::uint64_t pitch,
    int pixel_format, int subsampling, std::uint8_t quality) {
  // turbojpeg takes int sizes, so this check keeps the casts below from wrapping.
  if (width > INT_MAX || height > INT_MAX || pitch > INT_MAX) {
    return errors::fail(ConvertImageError::io(
        EncoderError(fmt::format("jpeg: {} x {} pixels is too large", width, height))));
  }
  ThreadEncoder& enc = thread_encoder();
  if (enc.handle == nullptr) {
    enc.handle = tjInitCompress();
    if (enc.handle == nullptr) return errors::fail(encoder_error(nullptr));
  }
  // The worst-case output size for these dimensions and subsampling. It is -1 on invalid
  // arguments, such as a zero width or height.
  const unsigned long need =
      tjBufSize(static_cast<int>(width), static_cast<int>(height), subsampling);
  if (need == static_cast<unsigned long>(-1)) return errors::fail(encoder_error(nullptr));
  // Capacity is zeroed before tjAlloc, so a failed allocation leaves a null buffer with no
  // capacity rather than a stale one.
  if (need > enc.out_capacity) {
    if (enc.out != nullptr) tjFree(enc.out);
    enc.out_capacity = 0;
    // tjAlloc takes an int, hence the clamp.
    enc.out = tjAlloc(static_cast<int>(std::min<unsigned long>(need, INT_MAX)));
    if (enc.out == nullptr) {
      return errors::fail(ConvertImageError::io(EncoderError("jpeg: out of memory")));
    }
    enc.out_capacity = need;
  }
  // With TJFLAG_NOREALLOC, tjCompress2 writes into the existing buffer of `size` bytes and sets
  // `size` to the bytes written.
  unsigned long size = enc.out_capacity;
  if (tjCompress2(enc.handle, pixels, static_cast<int>(width), static_cast<int>(pitch),
                  static_cast<int>(height), pixel_format, &enc.out, &size, subsampling, quality,
                  TJFLAG_NOREALLOC) != 0) {
    // Arguments turbojpeg rejects end here, for example a quality of 101.
    return errors::fail(encoder_error(enc.handle));
  }
  // The bytes are copied out, so the buffer stays with the thread for the next frame.
  return std::vector<std::uint8_t>(enc.out, enc.out + size);
}

// Demosaics an 8-bit Bayer frame into `rgb`, which is resized to fit.
errors::Result<void, ConvertImageError> demosaic_frame(const dax::Frame& frame,
                                                       std::vector<std::uint8_t>& rgb) {
  const auto layout = bayer_layout(frame.pixel_format);
  // Any format that is not an 8-bit Bayer one, for example MONO16(Little), is refused here.
  if (!layout) return errors::fail(ConvertImageError::unimplemented_encoding(frame.pixel_format));
  // The demosaicer reads packed rows of width bytes, so a padded frame (width 640, stride 648) is
  // refused.
  if (frame.stride != frame.roi.width) {
    return errors::fail(ConvertImageError::unimplemented_roi_width_conversion());
  }
  rgb.resize(std::size_t{3} * frame.roi.width * frame.roi.height);
  auto r = demosaic_cubic(frame.image_data, frame.roi.width, frame.roi.height, *layout, rgb);
  // demosaic_cubic fails on a short mosaic, for example 100 bytes for 64 x 48 pixels.
  if (!r) return errors::fail(ConvertImageError::bayer(std::move(r).error()));
  return {};
}

}  // namespace

// pixel_format_ is set only for UnimplementedEncoding. Bayer and Io show the wrapped error's text
// unchanged, so their display equals cause()->display().
std::string ConvertImageError::display() const {
  switch (kind_) {
    case Kind::UnimplementedEncoding: return "unimplemented encoding: " + pixel_format_->debug();
    case Kind::UnimplementedRoiWidthConversion: return "unimplemented ROI width conversion";
    case Kind::Bayer:
    case Kind::Io: return wrapped_->display();
  }
  return {};
}

// The wrapped error's debug form goes inside the kind's name, for example Io("tjCompress2():
// Invalid argument").
std::string ConvertImageError::debug() const {
  switch (kind_) {
    case Kind::UnimplementedEncoding:
      return fmt::format("UnimplementedEncoding({})", pixel_format_->debug());
    case Kind::UnimplementedRoiWidthConversion: return "UnimplementedRoiWidthConversion";
    case Kind::Bayer: return fmt::format("Bayer({})", wrapped_->debug());
    case Kind::Io: return fmt::format("Io({})", wrapped_->debug());
  }
  return {};
}

errors::Result<RgbImage, ConvertImageError> bayer_to_rgb8(const dax::Frame& frame) {
  RgbImage img{frame.roi.width, frame.roi.height, {}};
  if (auto r = demosaic_frame(frame, img.data); !r) return errors::fail(std::move(r).error());
  return img;
}

errors::Result<std::vector<std::uint8_t>, ConvertImageError> frame_to_jpeg(const dax::Frame& frame,
                                                                           std::uint8_t quality) {
  const std::uint32_t w = frame.roi.width, h = frame.roi.height;
  if (frame.pixel_format == PixelFormat::MONO8) {
    // Rows are read `stride` apart, so padded frames keep their shape.
    if (frame.stride < w) {
      return errors::fail(ConvertImageError::unimplemented_roi_width_conversion());
    }
    // The last row must carry its padding too. For 648 x 480 that is 311040 bytes, so 311032 bytes
    // (the last row's 640 pixels only) is refused.
    const std::uint64_t need = std::uint64_t{frame.stride} * h;
    if (frame.image_data.size() < need) {
      return errors::fail(ConvertImageError::io(EncoderError(fmt::format(
          "jpeg: {} bytes of image data for {} rows of {} bytes", frame.image_data.size(), h,
          frame.stride))));
    }
    return encode(frame.image_data.data(), w, h, frame.stride, TJPF_GRAY, TJSAMP_GRAY, quality);
  }
  // The thread's colour buffer is resized and overwritten by each Bayer frame, so it is not
  // reallocated while frame sizes stay the same.
  std::vector<std::uint8_t>& rgb = thread_encoder().rgb;
  if (auto r = demosaic_frame(frame, rgb); !r) return errors::fail(std::move(r).error());
  // Packed RGB rows are 3 bytes per pixel wide.
  return encode(rgb.data(), w, h, std::uint64_t{3} * w, TJPF_RGB, TJSAMP_420, quality);
}

}  // namespace frame_jpeg
