/*
 * Validates image views and allocates owned image buffers. check_view rejects a bad view
 * description before any pixel is touched, and check_rect checks a sub-rectangle against a size.
 * ImageBuf::create allocates 64-byte-aligned storage through aligned_alloc_bytes, freed by
 * AlignedFree, then fills it with set.
 */
#include "pixlane/image.hpp"

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <new>

#include <cstdio>
#include "pixlane/ops.hpp"

namespace pixlane {

Status check_view(const void* data, std::size_t length, std::int32_t stride, std::int32_t width,
                  std::int32_t height, std::size_t elem_size) {
  // Checks run in a fixed order (size, then null data, then stride, then length), so a zero width
  // with null data reports kSizeError.
  if (width <= 0 || height <= 0 ||
      static_cast<std::uint64_t>(width) * elem_size >
          static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
    return errors::fail(PixlaneError::status(status::kSizeError));
  if (data == nullptr) return errors::fail(PixlaneError::status(status::kNullPointer));
  const std::uint64_t row_bytes = static_cast<std::uint64_t>(width) * elem_size;
  // A stride must cover one row, be a whole number of elements, and the data must be
  // element-aligned; 10 floats need a stride of at least 40 that is a multiple of 4.
  if (stride < 0 || static_cast<std::uint64_t>(stride) < row_bytes ||
      static_cast<std::uint64_t>(stride) % elem_size != 0 ||
      reinterpret_cast<std::uintptr_t>(data) % elem_size != 0)
    return errors::fail(PixlaneError::status(status::kStrideError));
  // (height - 1) * stride + row_bytes: at most 2^31 * 2^31 + 2^31, no overflow.
  const std::uint64_t needed =
      static_cast<std::uint64_t>(height - 1) * static_cast<std::uint64_t>(stride) + row_bytes;
  if (static_cast<std::uint64_t>(length) < needed)
    return errors::fail(PixlaneError::status(status::kBufferTooShort));
  return {};
}

namespace detail {

Status check_rect(Size size, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h) {
  if (w <= 0 || h <= 0) return errors::fail(PixlaneError::status(status::kSizeError));
  // Summed in 64 bits so x + w cannot wrap; x 5, w 10 in a width of 12 gives 15 > 12,
  // kBadArgument.
  if (x < 0 || y < 0 || static_cast<std::int64_t>(x) + w > size.width ||
      static_cast<std::int64_t>(y) + h > size.height)
    return errors::fail(PixlaneError::status(status::kBadArgument));
  return {};
}

void AlignedFree::operator()(void* p) const { std::free(p); }

void* aligned_alloc_bytes(std::size_t bytes) {
  constexpr std::size_t kAlign = 64;
  // std::aligned_alloc takes a size that is a multiple of the alignment, so 100 bytes become 128.
  const std::size_t rounded = (bytes + kAlign - 1) / kAlign * kAlign;
  void* p = std::aligned_alloc(kAlign, rounded);
  if (p == nullptr) {
    // As for any allocation in this program, running out of memory ends it.
    std::fputs("out of memory allocating an image\n", stderr);
    std::abort();
  }
  return p;
}

}  // namespace detail

template <Pixel T>
Result<ImageBuf<T>> ImageBuf<T>::create(std::int32_t width, std::int32_t height, T value) {
  if (width <= 0 || height <= 0 ||
      static_cast<std::uint64_t>(width) * sizeof(T) >
          static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
    return errors::fail(PixlaneError::status(status::kSizeError));
  const std::size_t bytes =
      static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * sizeof(T);
  ImageBuf img(std::unique_ptr<T, detail::AlignedFree>(static_cast<T*>(detail::aligned_alloc_bytes(bytes))),
               width, height);
  if (auto ok = set(img.view_mut(), value); !ok) return errors::fail(ok.error());
  return img;
}

// The template is defined in this file, so its two element types are instantiated here.
template class ImageBuf<std::uint8_t>;
template class ImageBuf<float>;

}  // namespace pixlane
