#pragma once
// How a frame's pixels are laid out, and which part of the sensor it shows.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace shared_types {

enum class Endianness : std::uint8_t { Little = 0, Big = 1 };

std::string_view debug_name(Endianness e);

class PixelFormat {
 public:
  // In this order; the position is the variant's number.
  enum class Kind : std::uint8_t {
    RGB8, RGBA8, RGB16, RGBA16, BGR8, BGRA8, BGR16, BGRA16,
    MONO8, MONO16,
    BayerRGGB8, BayerBGGR8, BayerGBRG8, BayerGRBG8,
    BayerRGGB16, BayerBGGR16, BayerGBRG16, BayerGRBG16,
    YUV444, YUV422, YUV420, YUV411,
  };
  static constexpr int kind_count = 22;

  // Whether the layout has 16-bit samples and so carries a byte order.
  static constexpr bool carries_endianness(Kind k) {
    switch (k) {
      case Kind::RGB16: case Kind::RGBA16: case Kind::BGR16: case Kind::BGRA16:
      case Kind::MONO16: case Kind::BayerRGGB16: case Kind::BayerBGGR16:
      case Kind::BayerGBRG16: case Kind::BayerGRBG16:
        return true;
      default:
        return false;
    }
  }

  // The layouts without payload.
  static const PixelFormat RGB8, RGBA8, BGR8, BGRA8, MONO8, BayerRGGB8, BayerBGGR8, BayerGBRG8,
      BayerGRBG8, YUV444, YUV422, YUV420, YUV411;
  // The 16-bit layouts.
  static constexpr PixelFormat RGB16(Endianness e) { return {Kind::RGB16, e}; }
  static constexpr PixelFormat RGBA16(Endianness e) { return {Kind::RGBA16, e}; }
  static constexpr PixelFormat BGR16(Endianness e) { return {Kind::BGR16, e}; }
  static constexpr PixelFormat BGRA16(Endianness e) { return {Kind::BGRA16, e}; }
  static constexpr PixelFormat MONO16(Endianness e) { return {Kind::MONO16, e}; }
  static constexpr PixelFormat BayerRGGB16(Endianness e) { return {Kind::BayerRGGB16, e}; }
  static constexpr PixelFormat BayerBGGR16(Endianness e) { return {Kind::BayerBGGR16, e}; }
  static constexpr PixelFormat BayerGBRG16(Endianness e) { return {Kind::BayerGBRG16, e}; }
  static constexpr PixelFormat BayerGRBG16(Endianness e) { return {Kind::BayerGRBG16, e}; }

  // Any variant from its kind; the byte order is used only by 16-bit kinds.
  static constexpr PixelFormat of(Kind k, Endianness e = Endianness::Little) {
    return carries_endianness(k) ? PixelFormat(k, e) : PixelFormat(k);
  }

  constexpr Kind kind() const { return kind_; }
  constexpr std::optional<Endianness> endianness() const {
    if (carries_endianness(kind_)) return endian_;
    return std::nullopt;
  }
  constexpr int number() const { return static_cast<int>(kind_); }

  friend constexpr bool operator==(const PixelFormat& a, const PixelFormat& b) {
    return a.kind_ == b.kind_ && a.endianness() == b.endianness();
  }

  // "MONO8", "MONO16(Big)", "BayerRGGB16(Little)".
  std::string debug() const;

 private:
  constexpr explicit PixelFormat(Kind k) : kind_(k) {}
  constexpr PixelFormat(Kind k, Endianness e) : kind_(k), endian_(e) {}
  Kind kind_;
  Endianness endian_ = Endianness::Little;
};

inline constexpr PixelFormat PixelFormat::RGB8{Kind::RGB8};
inline constexpr PixelFormat PixelFormat::RGBA8{Kind::RGBA8};
inline constexpr PixelFormat PixelFormat::BGR8{Kind::BGR8};
inline constexpr PixelFormat PixelFormat::BGRA8{Kind::BGRA8};
inline constexpr PixelFormat PixelFormat::MONO8{Kind::MONO8};
inline constexpr PixelFormat PixelFormat::BayerRGGB8{Kind::BayerRGGB8};
inline constexpr PixelFormat PixelFormat::BayerBGGR8{Kind::BayerBGGR8};
inline constexpr PixelFormat PixelFormat::BayerGBRG8{Kind::BayerGBRG8};
inline constexpr PixelFormat PixelFormat::BayerGRBG8{Kind::BayerGRBG8};
inline constexpr PixelFormat PixelFormat::YUV444{Kind::YUV444};
inline constexpr PixelFormat PixelFormat::YUV422{Kind::YUV422};
inline constexpr PixelFormat PixelFormat::YUV420{Kind::YUV420};
inline constexpr PixelFormat PixelFormat::YUV411{Kind::YUV411};

// The variant name of a kind, without payload: "MONO16", "BayerGRBG8".
std::string_view kind_name(PixelFormat::Kind k);

struct FrameROI {
  std::uint32_t xmin = 0;
  std::uint32_t ymin = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  friend bool operator==(const FrameROI&, const FrameROI&) = default;
  // "FrameROI { xmin: 0, ymin: 0, width: 640, height: 480 }"
  std::string debug() const;
};

}  // namespace shared_types
