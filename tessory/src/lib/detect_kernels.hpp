#pragma once
// Row kernels of the point search. The search key of a pixel is its contrast,
// or, when a comparison level is given, the contrast's excess over it
// (negatives becoming 0).

#include <cstddef>
#include <cstdint>

#include "tessory/tracker.hpp"

namespace tessory::detail {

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

}  // namespace tessory::detail
