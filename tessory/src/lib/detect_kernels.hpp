#pragma once
// Row kernels of the point search. The search key of a pixel is its contrast,
// or, when a comparison level is given, the contrast's excess over it
// (negatives becoming 0).

#include <cstddef>
#include <cstdint>

#include "tessory/tracker.hpp"

namespace tessory::detail {

// Columns per block of a row, as the search keeps their largest keys.
inline constexpr std::size_t kSearchBlock = 64;

// Writes one row of contrast: 0 outside columns begin..end-1, and inside them
// the frame's difference from the rounded mean in the configured direction.
// Returns the row's largest search key. `comparison` may be null.
std::uint8_t contrast_row(shared_types::ContrastPolarity polarity, const std::uint8_t* frame,
                          const std::uint8_t* mean8, const std::uint8_t* comparison,
                          std::uint8_t* contrast, std::size_t begin, std::size_t end,
                          std::size_t n);

// The largest search key of columns begin..end-1 of one row, the contrast
// computed as by contrast_row but not stored.
std::uint8_t key_span_max(shared_types::ContrastPolarity polarity, const std::uint8_t* frame,
                          const std::uint8_t* mean8, const std::uint8_t* comparison,
                          std::size_t begin, std::size_t end);

// Every value below `floor` := floor; returns the row's largest value.
std::uint8_t raise_floor_row(std::uint8_t* values, std::size_t n, std::uint8_t floor);

// The largest search key of a row of contrast.
std::uint8_t key_row_max(const std::uint8_t* contrast, const std::uint8_t* comparison,
                         std::size_t n);

// The first column whose search key equals `key`, or n.
std::size_t key_find(const std::uint8_t* contrast, const std::uint8_t* comparison, std::size_t n,
                     std::uint8_t key);

// The contrast of `rows` rows of n columns, without a mask: row r of the
// result at out + r * out_stride. Strides in bytes.
void contrast_rect(shared_types::ContrastPolarity polarity, const std::uint8_t* frame,
                   std::ptrdiff_t frame_stride, const std::uint8_t* mean8, std::ptrdiff_t mean8_stride,
                   std::uint8_t* out, std::ptrdiff_t out_stride, std::size_t n, std::size_t rows);

// One row of contrast as by contrast_row, and the largest search key of each
// of its blocks of kSearchBlock columns (the last block possibly narrower).
// `comparison` may be null.
void contrast_row_blocks(shared_types::ContrastPolarity polarity, const std::uint8_t* frame,
                         const std::uint8_t* mean8, const std::uint8_t* comparison, std::size_t begin,
                         std::size_t end, std::size_t n, std::uint8_t* contrast, std::uint8_t* maxima);

// A window's pixels taken out of a contrast image: for each of `rows` rows,
// columns offset..offset+width-1 of `rect` go to `out`, those below `cut` as
// 0, and are then set to 0 in `rect`. Whole vectors of 32 bytes are read and
// written: rect must have 31 bytes of room after the last row's window, and
// out_stride must be a multiple of 32 (the columns past the width are 0).
void take_window(std::uint8_t* rect, std::ptrdiff_t rect_stride, std::size_t offset, std::size_t width,
                 std::size_t rows, std::uint8_t cut, std::uint8_t* out, std::ptrdiff_t out_stride);

// The largest byte of each of `rows` rows of `stride` bytes (a multiple of 32)
// into out.
void rows_maxima(const std::uint8_t* values, std::size_t stride, std::size_t rows, std::uint8_t* out);

// For each of `rows` rows of n columns of contrast, the largest search key of
// each block of kSearchBlock columns (the last one possibly narrower), into
// maxima + r * maxima_stride. `comparison` may be null.
void block_key_maxima(const std::uint8_t* contrast, std::ptrdiff_t contrast_stride,
                      const std::uint8_t* comparison, std::ptrdiff_t comparison_stride, std::size_t n,
                      std::size_t rows, std::uint8_t* maxima, std::ptrdiff_t maxima_stride);

}  // namespace tessory::detail
