#pragma once
// RFC 3339 time stamps: the text of the moment a frame was handed to a
// browser, which the browser sends back when it acknowledges the frame.
//
// Written as "2024-05-06T07:08:09.123+00:00": date, "T", time, a fraction of
// the second only when there is one (3, 6 or 9 digits, the fewest that are
// exact), and always the offset "+00:00".
//
// Read back from outside, so every form RFC 3339 allows is accepted: "T",
// "t" or a space between date and time, a fraction of 1 to 9 digits, then
// "Z", "z" or a numeric offset "+hh:mm" / "-hh:mm". Second 60 (a leap
// second) is read as the first instant of the next minute.
//
// Pure functions, safe on any thread.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "errors/error.hpp"

namespace framewire {

// The program's clock readings: UTC, to the nanosecond.
using UtcTime = std::chrono::sys_time<std::chrono::nanoseconds>;

// An instant named by RFC 3339 text: whole seconds since the epoch and the
// nanoseconds after them. Wider than UtcTime, whose 64-bit count of
// nanoseconds covers only the years 1678 to 2262, while text from a browser
// may name any year from 0 to 9999.
struct Rfc3339Time {
  std::chrono::sys_seconds seconds{};
  std::uint32_t nanos = 0;  // 0 to 999'999'999

  friend bool operator==(const Rfc3339Time&, const Rfc3339Time&) = default;
};

// Why a text is not an RFC 3339 time stamp.
enum class ParseErrorKind : std::uint8_t {
  OutOfRange,  // a field out of its range, or a day its month lacks
  Invalid,     // a character where another was expected
  TooShort,    // the text ends before the time stamp does
  TooLong,     // text after the offset
};

class ParseError : public errors::ErrorBase {
 public:
  explicit ParseError(ParseErrorKind kind) : kind_(kind) {}
  ParseErrorKind kind() const { return kind_; }
  // "input is out of range", "input contains invalid characters",
  // "premature end of input", "trailing input".
  std::string display() const override;
  // "ParseError(OutOfRange)", "ParseError(Invalid)", ...
  std::string debug() const override;

 private:
  ParseErrorKind kind_;
};

std::string format_rfc3339(UtcTime time);

// Fields are checked as they are read, left to right, so the first fault
// decides the kind; whether the day exists in its month is checked last,
// after the end of the text.
errors::Result<Rfc3339Time, ParseError> parse_rfc3339(std::string_view text);

}  // namespace framewire
