#include "background_model/update_trace.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "errors/log.hpp"

namespace tessory::detail {

UpdateTrace::UpdateTrace()
    : enabled_(errors::log::cached<"tessory::background_model">()->should_log(spdlog::level::trace)) {
  // The clock is a system call on some machines: read only when it is used.
  if (enabled_) start_ = std::chrono::steady_clock::now();
}

void UpdateTrace::mark() {
  if (!enabled_ || taken_ == marks_.size()) return;
  marks_[taken_++] =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_).count();
}

void UpdateTrace::mark_rest() {
  while (enabled_ && taken_ < marks_.size()) mark();
}

void UpdateTrace::log() const {
  if (!enabled_) return;
  errors::log::cached<"tessory::background_model">()->trace("{:.3f}", fmt::join(marks_, " "));
}

}  // namespace tessory::detail
