#pragma once
// Row kernels of the point search. The search key of a pixel is its contrast,
// or, when a comparison level is given, the contrast's excess over it
// (negatives becoming 0).

#include <cstddef>
#include <cstdint>

#include "tessory/tracker.hpp"

namespace tessory::detail {

// Columns per block of a row, as the search keeps their largest keys.
inline constexpr std::size_t kSearchBlock = 32;

// The admitted columns of one row: begin..end-1. When the mask is not one
// run in this row, all columns, and the mask's bytes are applied to it.
struct Span {
  std::size_t begin = 0;
  std::size_t end = 0;
  bool regular = true;
};

// Quiet bounds, for a comparison level that is at least `floor` everywhere:
// per tile of kQuietRows rows and kQuietColumns columns (the last ones
// possibly smaller), the frame values lo..hi whose contrast cannot exceed
// `floor` whatever rounded mean of that tile they meet, as (lo, hi) pairs.
// A frame row whose every value lies within its tiles' bounds has no key
// above 0, and its rounded mean need not be read: on a quiet background that
// halves the search's traffic. Tiles of several rows keep the cost of making
// them low.
inline constexpr std::size_t kQuietColumns = 64;
inline constexpr std::size_t kQuietRows = 8;
// The bounds of one band of `rows` (at most kQuietRows) rows of n columns of
// the rounded mean, row after row, into `bounds`: a pair per tile, left to
// right.
void quiet_bounds_band(shared_types::ContrastPolarity polarity, const std::uint8_t* mean8, std::size_t n,
                       std::size_t rows, std::uint8_t floor, std::uint8_t* bounds);

// The largest search key of each of `rows` rows (row r at frame + r *
// frame_stride, mean8 + r * n, comparison + r * n), over the columns of its
// span; a row whose span is not regular is left for the caller. Where
// `at_floor` marks a row, its comparison level is `floor` throughout and is
// not read. `comparison` may be null (no comparison level). `bounds`, when
// not null, holds the quiet bounds (quiet_bounds_band, for `floor`) of the
// band of row r at bounds + r / kQuietRows * bounds_stride; the comparison
// level must then be at least `floor` everywhere, and n at least
// kQuietColumns. The frame's rows are tested
// against them where `quiet` marks a row, and once in 32 calls (by `round`)
// in the others; `quiet` then marks the rows that were within them. On a
// busy background few rows are, and the test is then seldom made.
void row_keys(shared_types::ContrastPolarity polarity, const std::uint8_t* frame, std::ptrdiff_t frame_stride,
              const std::uint8_t* mean8, const std::uint8_t* comparison, const std::uint8_t* at_floor,
              std::uint8_t floor, const std::uint8_t* bounds, std::size_t bounds_stride, std::uint8_t* quiet,
              std::size_t round, const Span* spans, std::size_t n, std::size_t rows, std::uint8_t* out);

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

// The contrast of `rows` rows of n columns, without a mask, with the values
// below `cut` as 0: row r of the result at out + r * out_stride. Strides in
// bytes. Whole vectors of 64 bytes are read where the frame and the rounded
// mean have that many bytes left (frame_bytes and mean8_bytes: the bytes
// readable from frame and mean8), and written whole: out_stride must be a
// multiple of 64 (what lies past the width is unspecified).
void cut_contrast_rect(shared_types::ContrastPolarity polarity, const std::uint8_t* frame,
                       std::ptrdiff_t frame_stride, std::size_t frame_bytes, const std::uint8_t* mean8,
                       std::ptrdiff_t mean8_stride, std::size_t mean8_bytes, std::uint8_t cut,
                       std::uint8_t* out, std::ptrdiff_t out_stride, std::size_t n, std::size_t rows);

// The largest search key of each block of kSearchBlock columns of one row
// (the last block possibly narrower), the contrast computed as by
// contrast_row but not stored, columns outside begin..end-1 counting as 0.
// `comparison` may be null.
void row_block_keys(shared_types::ContrastPolarity polarity, const std::uint8_t* frame,
                    const std::uint8_t* mean8, const std::uint8_t* comparison, std::size_t begin,
                    std::size_t end, std::size_t n, std::uint8_t* maxima);

// For each of `rows` rows of n columns of contrast, the largest search key of
// each block of kSearchBlock columns (the last one possibly narrower), into
// maxima + r * maxima_stride. `comparison` may be null.
void block_key_maxima(const std::uint8_t* contrast, std::ptrdiff_t contrast_stride,
                      const std::uint8_t* comparison, std::ptrdiff_t comparison_stride, std::size_t n,
                      std::size_t rows, std::uint8_t* maxima, std::ptrdiff_t maxima_stride);

}  // namespace tessory::detail
