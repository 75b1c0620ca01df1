#include "dc1394_sim/frames.hpp"

#include <algorithm>
#include <cstring>
#include <type_traits>

namespace dc1394_sim {

namespace {

constexpr std::uint64_t golden = 0x9E3779B97F4A7C15ull;

// The key of one noise field: the field-th draw of the seed's own stream.
std::uint64_t field_key(std::uint64_t seed, unsigned field) {
  std::uint64_t state = seed ^ 0x5DEECE66Dull;
  std::uint64_t key = splitmix64(state);
  for (unsigned i = 0; i < field; ++i) key = splitmix64(state);
  return key;
}

// Random bits of one pixel of a noise field: a hash of its place, so that a
// pixel's noise can be found again without drawing the field.
std::uint64_t noise_bits(std::uint64_t key, std::uint64_t index) {
  std::uint64_t state = key + index * golden;
  return splitmix64(state);
}

enum class Kind {
  Mono8,    // one byte per pixel
  Bytes,    // the byte repeated over the pixel's bytes (colour codings)
  Sixteen,  // a 16-bit sample in the layout's byte order
  Raw8,     // one byte per pixel, through the colour filter
};

// Turns a clean level into the stored bytes of one pixel. A kind is a
// template argument so that the per-pixel code has no branch on it.
class Coder {
 public:
  explicit Coder(const FrameLayout& l) : bpp_(bytes_per_pixel(l.coding)), little_(l.little_endian) {
    if (l.coding == 361) kind_ = Kind::Raw8;
    else if (bpp_ == 2 && (l.coding == 357 || l.coding == 359 || l.coding == 362)) kind_ = Kind::Sixteen;
    else if (bpp_ == 1) kind_ = Kind::Mono8;
    else kind_ = Kind::Bytes;
    // A white scene through red (0.8), green (1.0) and blue (0.6) filters,
    // per site of the 2x2 mosaic, for RGGB, GBRG, GRBG and BGGR.
    static const float factors[4][4] = {
        {0.8f, 1.0f, 1.0f, 0.6f}, {1.0f, 0.6f, 0.8f, 1.0f}, {1.0f, 0.8f, 0.6f, 1.0f}, {0.6f, 1.0f, 1.0f, 0.8f}};
    factors_ = factors[l.filter >= 512 && l.filter <= 515 ? l.filter - 512 : 0];
  }

  // Calls f(std::integral_constant<Kind, kind>{}).
  template <class F>
  void dispatch(F&& f) const {
    switch (kind_) {
      case Kind::Mono8: return f(std::integral_constant<Kind, Kind::Mono8>{});
      case Kind::Bytes: return f(std::integral_constant<Kind, Kind::Bytes>{});
      case Kind::Sixteen: return f(std::integral_constant<Kind, Kind::Sixteen>{});
      case Kind::Raw8: return f(std::integral_constant<Kind, Kind::Raw8>{});
    }
  }

  // The bits `put` used for pixel x of a background row whose clean level
  // is `bg`, read back from the bytes it wrote (not for Raw8).
  template <Kind K>
  std::uint64_t recovered_bits(const std::uint8_t* row, std::uint32_t x, int bg) const {
    if constexpr (K == Kind::Sixteen) {
      const std::uint8_t first = row[2 * x], second = row[2 * x + 1];
      const std::uint32_t hi = little_ ? second : first, lo = little_ ? first : second;
      return (std::uint64_t{lo} << 8) | static_cast<std::uint64_t>(static_cast<int>(hi) - bg + 4);
    } else {
      return static_cast<std::uint64_t>(static_cast<int>(row[bpp_ * x]) - bg + 4);
    }
  }

  // Pixel x of `row` (y: the row's place in the frame, for the mosaic); the
  // noise is -4..+3 levels from the low bits, the 16-bit low byte from the
  // next ones.
  template <Kind K>
  void put(float v, std::uint32_t x, std::uint32_t y, std::uint64_t bits, std::uint8_t* row) const {
    v += static_cast<float>(static_cast<int>(bits & 7u) - 4);
    if constexpr (K == Kind::Raw8) v *= factors_[(y & 1u) * 2 + (x & 1u)];
    const float clamped = std::min(std::max(v, 0.0f), 255.0f);
    if constexpr (K == Kind::Sixteen) {
      std::uint32_t s16 = static_cast<std::uint32_t>(clamped * 256.0f) + static_cast<std::uint32_t>((bits >> 8) & 0xffu);
      s16 = std::min<std::uint32_t>(s16, 0xffff);
      const auto hi = static_cast<std::uint8_t>(s16 >> 8), lo = static_cast<std::uint8_t>(s16);
      row[2 * x] = little_ ? lo : hi;
      row[2 * x + 1] = little_ ? hi : lo;
    } else {
      const auto b = static_cast<std::uint8_t>(std::min(clamped + 0.5f, 255.0f));
      if constexpr (K == Kind::Bytes) {
        for (std::uint32_t k = 0; k < bpp_; ++k) row[bpp_ * x + k] = b;
      } else {
        row[x] = b;
      }
    }
  }

 private:
  std::uint32_t bpp_;
  bool little_;
  Kind kind_ = Kind::Mono8;
  const float* factors_;
};

// One row of a lone spot in MONO8: what Coder::put<Kind::Mono8> gives for
// background_level(x, y) + the spot's level, with the noise read back from
// the field's byte.
void mono8_row(const double* across, double down, std::uint32_t x0, std::uint32_t y, int n,
               const std::uint8_t* __restrict field, std::uint8_t* __restrict out) {
  for (int i = 0; i < n; ++i) {
    const std::uint32_t x = x0 + static_cast<std::uint32_t>(i);
    const float bg = background_level(x, y);
    const float noise = static_cast<float>(static_cast<int>(field[i]) - static_cast<int>(bg));
    const float v = (bg + static_cast<float>(across[i] * down)) + noise;
    const float clamped = std::min(std::max(v, 0.0f), 255.0f);
    out[i] = static_cast<std::uint8_t>(std::min(clamped + 0.5f, 255.0f));
  }
}

bool on_sensor(const SceneParams& scene, std::uint32_t sx, std::uint32_t sy) {
  return sx < scene.width && sy < scene.height;
}

}  // namespace

std::uint32_t bytes_per_pixel(std::uint32_t coding) {
  switch (coding) {
    case 353: case 354: case 357: case 359: case 362: return 2;
    case 355: case 356: return 3;
    case 358: case 360: return 6;
    default: return 1;
  }
}

unsigned noise_fields(const FrameLayout& layout) {
  const std::uint64_t budget = std::uint64_t{64} << 20;
  const std::uint64_t bytes = std::max<std::uint64_t>(layout.image_bytes(), 1);
  return static_cast<unsigned>(std::clamp<std::uint64_t>(budget / bytes, 2, 8));
}

void render_reference(const SceneParams& scene, const FrameLayout& layout, std::uint64_t sequence, unsigned field,
                      std::uint8_t* out) {
  std::vector<float> clean;
  render_clean(scene, sequence, clean);
  const Coder coder(layout);
  const std::uint64_t key = field_key(scene.seed, field);
  std::memset(out, 0, layout.image_bytes());
  coder.dispatch([&](auto kind) {
    for (std::uint32_t y = 0; y < layout.height; ++y) {
      std::uint8_t* row = out + static_cast<std::size_t>(y) * layout.stride;
      for (std::uint32_t x = 0; x < layout.width; ++x) {
        const std::uint32_t sx = layout.left + x, sy = layout.top + y;
        const float v = on_sensor(scene, sx, sy) ? clean[static_cast<std::size_t>(sy) * scene.width + sx] : 0.0f;
        coder.put<kind()>(v, x, y, noise_bits(key, static_cast<std::uint64_t>(y) * layout.width + x), row);
      }
    }
  });
}

FrameSource::FrameSource(const SceneParams& scene, const FrameLayout& layout) : scene_(scene), layout_(layout) {
  SceneParams background = scene;
  background.spot_count = 0;
  fields_.resize(noise_fields(layout));
  for (unsigned k = 0; k < fields_.size(); ++k) {
    keys_.push_back(field_key(scene.seed, k));
    fields_[k].resize(layout.image_bytes());
    render_reference(background, layout, 0, k, fields_[k].data());
  }
  levels_.resize(static_cast<std::size_t>(layout.width) * layout.height);
  for (std::uint32_t y = 0; y < layout.height; ++y) {
    for (std::uint32_t x = 0; x < layout.width; ++x) {
      const std::uint32_t sx = layout.left + x, sy = layout.top + y;
      levels_[static_cast<std::size_t>(y) * layout.width + x] = on_sensor(scene, sx, sy) ? background_level(sx, sy) : 0.0f;
    }
  }
}

void FrameSource::render(std::uint64_t sequence, std::uint8_t* out) {
  const unsigned field = static_cast<unsigned>(sequence % fields_.size());
  std::memcpy(out, fields_[field].data(), layout_.image_bytes());

  // Each spot's footprint cut to the region, in sensor pixels; whether it
  // shares pixels with another spot's.
  struct Box {
    int x0, x1, y0, y1;
    bool empty() const { return x0 > x1 || y0 > y1; }
    bool meets(const Box& o) const { return x0 <= o.x1 && o.x0 <= x1 && y0 <= o.y1 && o.y0 <= y1; }
  };
  const std::vector<Spot> spots = spots_at(scene_, sequence);
  footprints_.resize(spots.size());
  shared_.assign(spots.size(), false);
  const int left = static_cast<int>(layout_.left), top = static_cast<int>(layout_.top);
  const int right = static_cast<int>(std::min<std::uint64_t>(std::uint64_t{layout_.left} + layout_.width - 1, 1u << 30));
  const int bottom = static_cast<int>(std::min<std::uint64_t>(std::uint64_t{layout_.top} + layout_.height - 1, 1u << 30));
  std::vector<Box> boxes(spots.size());
  for (std::size_t i = 0; i < spots.size(); ++i) {
    spot_footprint(spots[i], scene_.width, scene_.height, footprints_[i]);
    const SpotFootprint& f = footprints_[i];
    boxes[i] = {std::max(f.x0, left), std::min(f.x1, right), std::max(f.y0, top), std::min(f.y1, bottom)};
  }
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    if (boxes[i].empty()) continue;
    for (std::size_t j = i + 1; j < boxes.size(); ++j) {
      if (!boxes[j].empty() && boxes[i].meets(boxes[j])) shared_[i] = shared_[j] = true;
    }
  }
  auto level = [&](int x, int y) -> float& {
    return levels_[static_cast<std::size_t>(y - top) * layout_.width + static_cast<std::size_t>(x - left)];
  };

  const Coder coder(layout_);
  const std::uint64_t key = keys_[field];
  coder.dispatch([&](auto kind) {
    // Every pixel of `b` from its clean level. The noise of a pixel on the
    // sensor can be read back from the field just copied, whose level there
    // is the whole number background + noise (16-bit samples keep their low
    // byte too); through a colour filter it is hashed again.
    const std::uint8_t* field_bytes = fields_[field].data();
    auto code = [&](const Box& b, auto&& clean) {
      for (int y = b.y0; y <= b.y1; ++y) {
        const auto ry = static_cast<std::uint32_t>(y - top);
        const std::size_t offset = static_cast<std::size_t>(ry) * layout_.stride;
        std::uint8_t* row = out + offset;
        const std::uint8_t* field_row = field_bytes + offset;
        const std::uint64_t index = static_cast<std::uint64_t>(ry) * layout_.width;
        for (int x = b.x0; x <= b.x1; ++x) {
          const auto rx = static_cast<std::uint32_t>(x - left);
          std::uint64_t bits;
          if constexpr (kind() == Kind::Raw8) {
            bits = noise_bits(key, index + rx);
          } else {
            const auto bg = static_cast<int>(background_level(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)));
            bits = coder.recovered_bits<kind()>(field_row, rx, bg);
          }
          coder.put<kind()>(clean(x, y), rx, ry, bits, row);
        }
      }
    };
    // A spot alone: the background plus the spot, as render_clean sums them.
    for (std::size_t i = 0; i < spots.size(); ++i) {
      if (shared_[i]) continue;
      const SpotFootprint& f = footprints_[i];
      if constexpr (kind() == Kind::Mono8) {
        // The common case, in a loop simple enough to vectorise.
        const Box& b = boxes[i];
        const int n = b.x1 - b.x0 + 1;
        for (int y = b.y0; y <= b.y1; ++y) {
          const std::size_t offset = static_cast<std::size_t>(y - top) * layout_.stride + static_cast<std::size_t>(b.x0 - left);
          mono8_row(f.across.data() + (b.x0 - f.x0), f.down[static_cast<std::size_t>(y - f.y0)], static_cast<std::uint32_t>(b.x0),
                    static_cast<std::uint32_t>(y), n, field_bytes + offset, out + offset);
        }
        continue;
      }
      code(boxes[i], [&](int x, int y) {
        return background_level(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)) + f.level(x, y);
      });
    }
    // Spots that overlap are added up in their order first, so that where
    // they overlap the sum rounds as render_clean's does, then taken out.
    for (std::size_t i = 0; i < spots.size(); ++i) {
      if (!shared_[i]) continue;
      const Box& b = boxes[i];
      for (int y = b.y0; y <= b.y1; ++y)
        for (int x = b.x0; x <= b.x1; ++x) level(x, y) += footprints_[i].level(x, y);
    }
    for (std::size_t i = 0; i < spots.size(); ++i) {
      if (shared_[i]) code(boxes[i], [&](int x, int y) { return level(x, y); });
    }
    for (std::size_t i = 0; i < spots.size(); ++i) {
      if (!shared_[i]) continue;
      const Box& b = boxes[i];
      for (int y = b.y0; y <= b.y1; ++y)
        for (int x = b.x0; x <= b.x1; ++x)
          level(x, y) = background_level(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
    }
  });
}

}  // namespace dc1394_sim
