/*
 * Parses and prints RFC 3339 time stamps. parse() runs a Scanner over the text one field at a time
 * and stops at the first step that fails, returning its ParseErrorKind. parse_rfc3339 wraps that
 * kind in a ParseError, whose display and debug texts name it. A parsed time is shifted by its
 * offset to UTC, with the fraction kept apart as nanoseconds. format_rfc3339 goes the other way
 * and always prints UTC with a "+00:00" offset.
 */
#include "framewire/rfc3339.hpp"

#include <fmt/format.h>

namespace framewire {

namespace {

using Kind = ParseErrorKind;

// Reads the text left to right; each step fails with TooShort at the end of
// the text and Invalid at a character it does not expect.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  bool at_end() const { return pos_ == text_.size(); }
  // Needs !at_end(); each caller checks that first.
  char peek() const { return text_[pos_]; }
  bool peek_digit() const { return !at_end() && is_digit(peek()); }

  // Reads exactly `count` digits as one number, so "0712" with count 2 gives 7 and leaves "12" to
  // read; a non-digit or the end of text fails with no partial result.
  errors::Result<unsigned, Kind> digits(int count) {
    unsigned value = 0;
    for (int i = 0; i < count; ++i) {
      if (at_end()) return errors::fail(Kind::TooShort);
      if (!is_digit(peek())) return errors::fail(Kind::Invalid);
      value = value * 10 + static_cast<unsigned>(text_[pos_++] - '0');
    }
    return value;
  }

  // One of `allowed`, which is returned.
  errors::Result<char, Kind> one_of(std::string_view allowed) {
    if (at_end()) return errors::fail(Kind::TooShort);
    if (allowed.find(peek()) == std::string_view::npos) return errors::fail(Kind::Invalid);
    return text_[pos_++];
  }

  // Digits in [0, max]; beyond it OutOfRange.
  errors::Result<unsigned, Kind> field(int count, unsigned min, unsigned max) {
    // The range is checked only after every digit is read, so a month of "1x" is Invalid while
    // "13" is OutOfRange.
    const unsigned v = ORLUND_TRY(digits(count));
    if (v < min || v > max) return errors::fail(Kind::OutOfRange);
    return v;
  }

 private:
  static bool is_digit(char c) { return c >= '0' && c <= '9'; }
  std::string_view text_;
  std::size_t pos_ = 0;
};

// The fields must come in a fixed order: YYYY-MM-DD, a separator, hh:mm:ss, an optional fraction
// and then a required zone.
errors::Result<Rfc3339Time, Kind> parse(std::string_view text) {
  Scanner s(text);
  const unsigned year = ORLUND_TRY(s.digits(4));
  ORLUND_TRY(s.one_of("-"));
  const unsigned month = ORLUND_TRY(s.field(2, 1, 12));
  ORLUND_TRY(s.one_of("-"));
  const unsigned day = ORLUND_TRY(s.field(2, 1, 31));
  // Date and time may be split by T, t or a space.
  ORLUND_TRY(s.one_of("Tt "));
  const unsigned hour = ORLUND_TRY(s.field(2, 0, 23));
  ORLUND_TRY(s.one_of(":"));
  const unsigned minute = ORLUND_TRY(s.field(2, 0, 59));
  ORLUND_TRY(s.one_of(":"));
  // A second of 60 is let through. It is added below as 60 seconds, so 23:59:60 lands on 00:00:00
  // of the next day.
  const unsigned second = ORLUND_TRY(s.field(2, 0, 60));

  std::uint32_t nanos = 0;
  // The fraction is scaled to nanoseconds: ".123" reads 1, 12 and 123 with count 3, then six
  // multiplications by 10 give 123000000. A dot with no digit after it fails like any missing
  // digit.
  if (!s.at_end() && s.peek() == '.') {
    ORLUND_TRY(s.one_of("."));
    nanos = ORLUND_TRY(s.digits(1));
    int count = 1;
    // At most nine digits are taken. A tenth is left for the zone check, which refuses it as
    // Invalid.
    for (; count < 9 && s.peek_digit(); ++count) nanos = nanos * 10 + ORLUND_TRY(s.digits(1));
    for (; count < 9; ++count) nanos *= 10;
  }

  int offset_seconds = 0;
  // Z or z means UTC, and a sign starts an hh:mm offset: "+02:00" gives 7200 and "-05:30" gives
  // -19800.
  const char sign = ORLUND_TRY(s.one_of("Zz+-"));
  if (sign == '+' || sign == '-') {
    const unsigned hours = ORLUND_TRY(s.field(2, 0, 23));
    ORLUND_TRY(s.one_of(":"));
    const unsigned minutes = ORLUND_TRY(s.field(2, 0, 59));
    offset_seconds = static_cast<int>(hours * 3600 + minutes * 60) * (sign == '-' ? -1 : 1);
  }
  // Anything after the zone, such as a second offset, is TooLong.
  if (!s.at_end()) return errors::fail(Kind::TooLong);

  const std::chrono::year_month_day date{std::chrono::year(static_cast<int>(year)),
                                         std::chrono::month(month), std::chrono::day(day)};
  // The fields bound the day only by 31, so impossible dates such as 2024-02-30 are caught here as
  // OutOfRange.
  if (!date.ok()) return errors::fail(Kind::OutOfRange);
  const auto local = std::chrono::sys_days(date) + std::chrono::hours(hour) +
                     std::chrono::minutes(minute) + std::chrono::seconds(second);
  // Subtracting the offset gives UTC, so 09:08:09+02:00 becomes 07:08:09.
  return Rfc3339Time{local - std::chrono::seconds(offset_seconds), nanos};
}

}  // namespace

// Human-readable text for each kind. The empty string after the switch is reached only for a value
// outside the four kinds.
std::string ParseError::display() const {
  switch (kind_) {
    case Kind::OutOfRange: return "input is out of range";
    case Kind::Invalid: return "input contains invalid characters";
    case Kind::TooShort: return "premature end of input";
    case Kind::TooLong: return "trailing input";
  }
  return {};
}

std::string ParseError::debug() const {
  switch (kind_) {
    case Kind::OutOfRange: return "ParseError(OutOfRange)";
    case Kind::Invalid: return "ParseError(Invalid)";
    case Kind::TooShort: return "ParseError(TooShort)";
    case Kind::TooLong: return "ParseError(TooLong)";
  }
  return {};
}

std::string format_rfc3339(UtcTime time) {
  using namespace std::chrono;
  // Whole seconds and the nanoseconds after them, split without converting
  // a day or a second back to nanoseconds: near the ends of the range that
  // would overflow the 64-bit count.
  const std::int64_t count = time.time_since_epoch().count();
  // Division truncates toward zero, so a negative count leaves a negative remainder, which borrows
  // one second. For example, count -1 becomes whole -1 and nanos 999999999, printed as
  // 1969-12-31T23:59:59.999999999+00:00.
  std::int64_t whole = count / 1'000'000'000, nanos = count % 1'000'000'000;
  if (nanos < 0) {
    nanos += 1'000'000'000;
    whole -= 1;
  }
  const sys_seconds second{seconds(whole)};
  // Flooring to days keeps the time of day non-negative before the epoch.
  const auto day = floor<days>(second);
  const year_month_day date(day);
  const hh_mm_ss<seconds> clock(second - day);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(date.year()),
                                static_cast<unsigned>(date.month()),
                                static_cast<unsigned>(date.day()), clock.hours().count(),
                                clock.minutes().count(), clock.seconds().count());
  // The fraction takes the fewest of 3, 6 or 9 digits that hold it exactly: 123000000 prints .123,
  // 123456000 prints .123456 and 7 prints .000000007.
  if (nanos == 0) {
    // A whole second has no fraction.
  } else if (nanos % 1'000'000 == 0) {
    fmt::format_to(std::back_inserter(out), ".{:03}", nanos / 1'000'000);
  } else if (nanos % 1'000 == 0) {
    fmt::format_to(std::back_inserter(out), ".{:06}", nanos / 1'000);
  } else {
    fmt::format_to(std::back_inserter(out), ".{:09}", nanos);
  }
  out += "+00:00";
  return out;
}

errors::Result<Rfc3339Time, ParseError> parse_rfc3339(std::string_view text) {
  auto parsed = parse(text);
  // Only the error type changes; a parsed time passes through as it is.
  if (!parsed) return errors::fail(ParseError(parsed.error()));
  return parsed.value();
}

}  // namespace framewire
