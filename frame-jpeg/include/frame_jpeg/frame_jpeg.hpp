#pragma once
// JPEG bytes from a camera frame: grey frames directly, raw 8-bit Bayer
// frames through cubic demosaicing into colour.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dax/frame.hpp"
#include "errors/error.hpp"
#include "errors/result.hpp"
#include "frame_jpeg/demosaic.hpp"
#include "shared_types/pixel_format.hpp"

namespace frame_jpeg {

// A failure reported by the JPEG encoder, with its own text.
class EncoderError : public errors::MessageError {
 public:
  using MessageError::MessageError;
};

class ConvertImageError : public errors::ErrorBase {
 public:
  enum class Kind : std::uint8_t { UnimplementedEncoding, UnimplementedRoiWidthConversion, Bayer, Io };

  static ConvertImageError unimplemented_encoding(shared_types::PixelFormat pf) {
    return ConvertImageError(Kind::UnimplementedEncoding, pf, nullptr);
  }
  static ConvertImageError unimplemented_roi_width_conversion() {
    return ConvertImageError(Kind::UnimplementedRoiWidthConversion, std::nullopt, nullptr);
  }
  static ConvertImageError bayer(BayerError e) {
    return ConvertImageError(Kind::Bayer, std::nullopt, std::make_shared<BayerError>(std::move(e)));
  }
  static ConvertImageError io(EncoderError e) {
    return ConvertImageError(Kind::Io, std::nullopt, std::make_shared<EncoderError>(std::move(e)));
  }

  Kind kind() const { return kind_; }
  // "unimplemented encoding: MONO16(Little)", "unimplemented ROI width
  // conversion", or the wrapped error's own text.
  std::string display() const override;
  std::string debug() const override;
  // The demosaicing or encoder error of Bayer and Io.
  const errors::ErrorBase* cause() const override { return wrapped_.get(); }

 private:
  ConvertImageError(Kind k, std::optional<shared_types::PixelFormat> pf,
                    std::shared_ptr<const errors::ErrorBase> wrapped)
      : kind_(k), pixel_format_(pf), wrapped_(std::move(wrapped)) {}
  Kind kind_;
  std::optional<shared_types::PixelFormat> pixel_format_;
  std::shared_ptr<const errors::ErrorBase> wrapped_;
};

// width x height pixels, 3 bytes each (red, green, blue), rows packed.
struct RgbImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> data;
};

// The frame as a baseline JPEG file at `quality` (1 to 100). MONO8 frames are
// encoded as grey straight from their buffer, row pitch = stride; the four
// 8-bit Bayer layouts are demosaiced and encoded as colour. Each thread keeps
// its own encoder and working buffers between calls.
errors::Result<std::vector<std::uint8_t>, ConvertImageError> frame_to_jpeg(const dax::Frame& frame,
                                                                           std::uint8_t quality);

// The colour image of an 8-bit Bayer frame, whose stride must equal its width.
errors::Result<RgbImage, ConvertImageError> bayer_to_rgb8(const dax::Frame& frame);

}  // namespace frame_jpeg
