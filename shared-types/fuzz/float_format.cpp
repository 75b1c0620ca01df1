// The float formatter on every float and double the input holds (each 4- and
// 8-byte window): each JSON and YAML text reads back as exactly the value
// written (a 32-bit float's YAML as its 64-bit widening), NaN and the
// infinities take their fixed forms, and the layout switches to exponent form
// exactly below 1e-6 and from 1e21 up.

#include <bit>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz/check.hpp"
#include "shared_types/float_format.hpp"

namespace st = shared_types;

namespace {

template <class T>
std::string show(T v, std::string_view text) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(text) + " written for " + std::string(buf, r.ptr);
}

template <class T>
bool same_bits(T a, T b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// Reads `text` back as T: it must be the whole text and give `v` bit for bit.
template <class T>
void check_reads_back(std::string_view text, T v) {
  T back{};
  const auto r = std::from_chars(text.data(), text.data() + text.size(), back);
  FUZZ_CHECK(r.ec == std::errc() && r.ptr == text.data() + text.size(), show(v, text));
  FUZZ_CHECK(same_bits(back, v), show(v, text));
}

template <class T>
void check_layout(std::string_view text, T v) {
  const bool exponent = text.find('e') != std::string_view::npos;
  const T a = std::fabs(v);
  const bool want_exponent = a != 0 && (a < T(1e-6) || a >= T(1e21));
  FUZZ_CHECK(exponent == want_exponent, show(v, text));
  if (!exponent) FUZZ_CHECK(text.find('.') != std::string_view::npos, show(v, text));
}

template <class T>
void check_json(T v) {
  const std::string text = sizeof(T) == 4 ? st::format_float_json(static_cast<float>(v))
                                          : st::format_double_json(static_cast<double>(v));
  if (!std::isfinite(v)) {
    FUZZ_CHECK(text == "null", show(v, text));
    return;
  }
  check_reads_back(text, v);
  check_layout(text, v);
}

// YAML: 32-bit floats are widened first.
void check_yaml(double v, const std::string& text) {
  if (std::isnan(v)) {
    FUZZ_CHECK(text == ".nan", show(v, text));
  } else if (std::isinf(v)) {
    FUZZ_CHECK(text == (v > 0 ? ".inf" : "-.inf"), show(v, text));
  } else {
    check_reads_back(std::string_view(text), v);
    check_layout(std::string_view(text), v);
  }
}

template <class T>
void check_digits(T v) {
  if (!std::isfinite(v) || v == 0) return;
  const st::DecimalDigits d = st::grisu2_digits(v);
  FUZZ_CHECK(d.length >= 1 && d.length <= (sizeof(T) == 4 ? 9 : 17), show(v, d.view()));
  FUZZ_CHECK(d.digits[0] != '0', show(v, d.view()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  for (std::size_t i = 0; i + 4 <= size; ++i) {
    float f;
    std::memcpy(&f, data + i, 4);
    check_json(f);
    check_yaml(static_cast<double>(f), st::format_float_yaml(f));
    check_digits(f);
  }
  for (std::size_t i = 0; i + 8 <= size; ++i) {
    double d;
    std::memcpy(&d, data + i, 8);
    check_json(d);
    check_yaml(d, st::format_double_yaml(d));
    check_digits(d);
  }
  return 0;
}
