// RFC 3339 time stamps on any text. What is accepted names an instant inside
// the years the reader allows, with fewer than 10^9 nanoseconds; every proper
// prefix of an accepted text ends too early, and every longer text has
// trailing input. The same instant written canonically (UTC, nine fraction
// digits) reads back equal. Eight bytes read as a nanosecond count are written
// and read back exactly.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "framewire/rfc3339.hpp"
#include "fuzz/check.hpp"

namespace {

using namespace std::chrono;

std::string canonical(const framewire::Rfc3339Time& t) {
  const sys_days day = floor<days>(t.seconds);
  const year_month_day ymd(day);
  const hh_mm_ss<seconds> hms(t.seconds - day);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:09}Z", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                     hms.hours().count(), hms.minutes().count(), hms.seconds().count(), t.nanos);
}

std::string show(std::string_view text) { return fmt::format("{:?}", std::string(text)); }

void check_text(std::string_view text) {
  const auto parsed = framewire::parse_rfc3339(text);
  if (!parsed) {
    FUZZ_CHECK(!parsed.error().display().empty(), show(text));
    return;
  }
  const framewire::Rfc3339Time t = parsed.value();
  FUZZ_CHECK(t.nanos < 1'000'000'000u, show(text));
  // Year 0 minus an offset of almost a day, to 9999 plus a leap second and
  // an offset of almost a day.
  const sys_seconds first = sys_days(year(0) / January / 1) - days(1);
  const sys_seconds last = sys_days(year(10000) / January / 1) + days(1);
  FUZZ_CHECK(t.seconds >= first && t.seconds < last, show(text));

  for (std::size_t n = 0; n < text.size(); ++n) {
    const auto prefix = framewire::parse_rfc3339(text.substr(0, n));
    FUZZ_CHECK(!prefix && prefix.error().kind() == framewire::ParseErrorKind::TooShort,
               show(text) + " cut to " + std::to_string(n));
  }
  const auto longer = framewire::parse_rfc3339(std::string(text) + "Z");
  FUZZ_CHECK(!longer && longer.error().kind() == framewire::ParseErrorKind::TooLong, show(text));

  if (const year y = year_month_day(floor<days>(t.seconds)).year(); y >= year(0) && y <= year(9999)) {
    const std::string again = canonical(t);
    const auto reread = framewire::parse_rfc3339(again);
    FUZZ_CHECK(reread && reread.value() == t, show(text) + " -> " + again);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  check_text(fuzz::as_text(data, size));

  if (size >= sizeof(std::int64_t)) {
    std::int64_t count;
    std::memcpy(&count, data, sizeof count);
    const framewire::UtcTime time{nanoseconds(count)};
    const std::string text = framewire::format_rfc3339(time);
    const auto parsed = framewire::parse_rfc3339(text);
    // Seconds and nanoseconds by integer division: floor<seconds>(time)
    // converted back to nanoseconds overflows at the lower end.
    std::int64_t whole = count / 1'000'000'000, nanos = count % 1'000'000'000;
    if (nanos < 0) {
      nanos += 1'000'000'000;
      whole -= 1;
    }
    const framewire::Rfc3339Time expected{sys_seconds(seconds(whole)), static_cast<std::uint32_t>(nanos)};
    FUZZ_CHECK(parsed && parsed.value() == expected, text);
  }
  return 0;
}
