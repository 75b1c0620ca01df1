#pragma once

#include <cstdint>
#include <string_view>

namespace dax {

enum class AcquisitionMode : std::uint8_t { Continuous, SingleFrame, MultiFrame };

// The variant name: "Continuous", "SingleFrame", "MultiFrame".
std::string_view variant_name(AcquisitionMode m);

}  // namespace dax
