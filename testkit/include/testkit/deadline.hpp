#pragma once
// How long a test waits for anything before it gives up. Generous on
// purpose: CI machines are small and loaded, and sanitizer builds run several
// times slower. A wait that runs out is a failed test, never a hang.

#include <chrono>
#include <string>

namespace testkit {

using Duration = std::chrono::steady_clock::duration;

inline constexpr std::chrono::seconds default_deadline{60};

// "60 s", "250 ms": for failure messages.
std::string duration_text(Duration d);

}  // namespace testkit
