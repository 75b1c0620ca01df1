#pragma once
// The edge between the binding and the camera interface: every binding
// failure becomes one BackendError.

#include "dax/dax_error.hpp"
#include "dc1394/error.hpp"
#include "errors/log.hpp"

namespace dax_dc1394 {

inline dax::DaxError backend(dc1394::Dc1394Error e) { return dax::DaxError::backend_error(errors::Error(std::move(e))); }

// The value of a binding result, or return its error as a BackendError.
#define DAX_DC1394_TRY(expr)                                                        \
  ({                                                                                \
    auto&& dax_dc1394_r_ = (expr);                                                  \
    if (!dax_dc1394_r_) return ::errors::fail(::dax_dc1394::backend(std::move(dax_dc1394_r_).error())); \
    std::move(dax_dc1394_r_).value();                                               \
  })

inline const std::shared_ptr<spdlog::logger>& logger() { return errors::log::cached<"dax_dc1394">(); }

}  // namespace dax_dc1394
