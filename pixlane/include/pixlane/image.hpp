#pragma once
// Single-channel images: owned buffers (`ImageBuf`) and borrowed views
// (`ImageRef`, `ImageRefMut`). Elements are 8-bit unsigned or 32-bit float;
// rows are addressed through a stride in bytes.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "pixlane/error.hpp"

namespace pixlane {

template <class T>
concept Pixel = std::same_as<T, std::uint8_t> || std::same_as<T, float>;

// Width and height in pixels.
struct Size {
  std::int32_t width = 0;
  std::int32_t height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

// Checks that (data, length, stride, width, height) describe readable
// memory for `elem_size`-byte elements:
// - width and height > 0, and width * elem_size fits in 32 bits: else kSizeError;
// - data not null: else kNullPointer;
// - stride >= width * elem_size, a multiple of elem_size, data aligned to
//   elem_size: else kStrideError;
// - length >= (height - 1) * stride + width * elem_size: else kBufferTooShort.
Status check_view(const void* data, std::size_t length, std::int32_t stride,
                  std::int32_t width, std::int32_t height, std::size_t elem_size);

namespace detail {
// Rectangle (x, y, w, h) inside a view of `size`: x, y >= 0, w, h > 0 and
// x + w <= width, y + h <= height. kSizeError for w or h <= 0, else
// kBadArgument when it leaves the view.
Status check_rect(Size size, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h);
}  // namespace detail

// A view's fields, shared by the read-only and the writable form. A view never
// owns its pixels and must not outlive them. Every view that exists has passed
// `check_view`, so the kernels may address every pixel of it.
template <Pixel T, class Ptr>
class ViewBase {
 public:
  Ptr data() const { return data_; }
  // Bytes addressable from data().
  std::size_t length() const { return length_; }
  // Bytes from one row to the next.
  std::int32_t stride() const { return stride_; }
  std::int32_t width() const { return width_; }
  std::int32_t height() const { return height_; }
  Size size() const { return {width_, height_}; }

  Ptr row(std::int32_t y) const {
    return reinterpret_cast<Ptr>(reinterpret_cast<byte_ptr>(data_) +
                                 static_cast<std::ptrdiff_t>(y) * stride_);
  }
  // No bounds check: x in 0..width-1, y in 0..height-1.
  auto& at(std::int32_t x, std::int32_t y) const { return row(y)[x]; }

 protected:
  using byte_ptr = std::conditional_t<std::is_const_v<std::remove_pointer_t<Ptr>>,
                                      const unsigned char*, unsigned char*>;
  ViewBase(Ptr data, std::size_t length, std::int32_t stride, std::int32_t width,
           std::int32_t height)
      : data_(data), length_(length), stride_(stride), width_(width), height_(height) {}

  // A view after `check_view`.
  template <class View>
  static Result<View> checked(Ptr data, std::size_t length, std::int32_t stride, std::int32_t width,
                              std::int32_t height) {
    if (auto ok = check_view(data, length, stride, width, height, sizeof(T)); !ok)
      return errors::fail(ok.error());
    return View(data, length, stride, width, height);
  }

  // The view of columns x..x+w-1 and rows y..y+h-1; its length is the rest of
  // this view's memory from its first pixel.
  template <class View>
  Result<View> sub(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h) const {
    if (auto ok = detail::check_rect(size(), x, y, w, h); !ok) return errors::fail(ok.error());
    const std::size_t offset = static_cast<std::size_t>(y) * static_cast<std::size_t>(stride_) +
                               static_cast<std::size_t>(x) * sizeof(T);
    return View(reinterpret_cast<Ptr>(reinterpret_cast<byte_ptr>(data_) + offset),
                length_ - offset, stride_, w, h);
  }

  Ptr data_;
  std::size_t length_;
  std::int32_t stride_;
  std::int32_t width_;
  std::int32_t height_;
};

template <Pixel T>
class ImageRefMut;

// A read-only view.
template <Pixel T>
class ImageRef : public ViewBase<T, const T*> {
 public:
  // A view over `length` bytes at `data`; refused by `check_view`'s rules.
  static Result<ImageRef> make(const T* data, std::size_t length, std::int32_t stride,
                               std::int32_t width, std::int32_t height) {
    return ViewBase<T, const T*>::template checked<ImageRef>(data, length, stride, width, height);
  }
  Result<ImageRef> rect(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h) const {
    return this->template sub<ImageRef>(x, y, w, h);
  }

 private:
  template <Pixel, class>
  friend class ViewBase;
  template <Pixel>
  friend class ImageRefMut;
  template <Pixel>
  friend class ImageBuf;
  ImageRef(const T* data, std::size_t length, std::int32_t stride, std::int32_t width,
           std::int32_t height)
      : ViewBase<T, const T*>(data, length, stride, width, height) {}
};

// A writable view; converts to the read-only form.
template <Pixel T>
class ImageRefMut : public ViewBase<T, T*> {
 public:
  static Result<ImageRefMut> make(T* data, std::size_t length, std::int32_t stride,
                                  std::int32_t width, std::int32_t height) {
    return ViewBase<T, T*>::template checked<ImageRefMut>(data, length, stride, width, height);
  }
  Result<ImageRefMut> rect(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h) const {
    return this->template sub<ImageRefMut>(x, y, w, h);
  }
  operator ImageRef<T>() const {  // NOLINT: a writable view is also readable
    return ImageRef<T>(this->data_, this->length_, this->stride_, this->width_, this->height_);
  }

 private:
  template <Pixel, class>
  friend class ViewBase;
  template <Pixel>
  friend class ImageBuf;
  ImageRefMut(T* data, std::size_t length, std::int32_t stride, std::int32_t width,
              std::int32_t height)
      : ViewBase<T, T*>(data, length, stride, width, height) {}
};

namespace detail {
struct AlignedFree {
  void operator()(void* p) const;
};
// 64-byte aligned, uninitialised; ends the process when memory runs out.
void* aligned_alloc_bytes(std::size_t bytes);
}  // namespace detail

// An owned image: width * height elements, rows without padding (stride is
// width * sizeof(T)), 64-byte aligned. Move-only.
template <Pixel T>
class ImageBuf {
 public:
  // A new width x height image with every pixel = value. Width or height of 0
  // or less gives IppStatusError(kSizeError).
  static Result<ImageBuf> create(std::int32_t width, std::int32_t height, T value);
  static Result<ImageBuf> create(Size size, T value) { return create(size.width, size.height, value); }

  T* data() { return data_.get(); }
  const T* data() const { return data_.get(); }
  std::int32_t stride() const { return width_ * static_cast<std::int32_t>(sizeof(T)); }
  std::int32_t width() const { return width_; }
  std::int32_t height() const { return height_; }
  Size size() const { return {width_, height_}; }
  // Bytes of pixel data.
  std::size_t length() const {
    return static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_) * sizeof(T);
  }

  // No bounds check: x in 0..width-1, y in 0..height-1.
  T& at(std::int32_t x, std::int32_t y) { return data_.get()[static_cast<std::size_t>(y) * width_ + x]; }
  const T& at(std::int32_t x, std::int32_t y) const {
    return data_.get()[static_cast<std::size_t>(y) * width_ + x];
  }

  ImageRef<T> view() const { return ImageRef<T>(data(), length(), stride(), width_, height_); }
  ImageRefMut<T> view_mut() { return ImageRefMut<T>(data(), length(), stride(), width_, height_); }
  // Columns x..x+w-1 and rows y..y+h-1 (see ViewBase::sub).
  Result<ImageRef<T>> rect(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h) const {
    return view().rect(x, y, w, h);
  }
  Result<ImageRefMut<T>> rect_mut(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h) {
    return view_mut().rect(x, y, w, h);
  }

 private:
  ImageBuf(std::unique_ptr<T, detail::AlignedFree> data, std::int32_t width, std::int32_t height)
      : data_(std::move(data)), width_(width), height_(height) {}
  std::unique_ptr<T, detail::AlignedFree> data_;
  std::int32_t width_;
  std::int32_t height_;
};

using ImageBufU8 = ImageBuf<std::uint8_t>;
using ImageBufF32 = ImageBuf<float>;
using ImageRefU8 = ImageRef<std::uint8_t>;
using ImageRefF32 = ImageRef<float>;
using ImageRefMutU8 = ImageRefMut<std::uint8_t>;
using ImageRefMutF32 = ImageRefMut<float>;

extern template class ImageBuf<std::uint8_t>;
extern template class ImageBuf<float>;

}  // namespace pixlane
