#pragma once
// The trace line of one background update: elapsed milliseconds at its seven
// marks, kept only when trace logging is on for "tessory::background_model".

#include <array>
#include <chrono>

namespace tessory::detail {

class UpdateTrace {
 public:
  UpdateTrace();
  // Records the next mark (at most seven are kept).
  void mark();
  // Records every mark not yet taken, at this instant.
  void mark_rest();
  void log() const;

 private:
  bool enabled_;
  std::chrono::steady_clock::time_point start_;
  std::array<double, 7> marks_{};
  unsigned taken_ = 0;
};

}  // namespace tessory::detail
