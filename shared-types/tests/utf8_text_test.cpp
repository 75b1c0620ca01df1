#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shared_types/utf8_text.hpp"

namespace {

TEST(Utf8Text, WellFormedOnly) {
  const std::vector<std::pair<std::string, bool>> cases{
      {"", true},
      {"plain ascii", true},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", true},
      {"\xef\xbf\xbf\xf4\x8f\xbf\xbf", true},  // U+FFFF, U+10FFFF
      {"\xff", false},
      {"\xc3\x28", false},                     // bad continuation
      {"\xc0\x80", false},                     // overlong NUL
      {"\xe0\x9f\xbf", false},                 // overlong three-byte form
      {"\xed\xa0\x80", false},                 // surrogate
      {"\xf4\x90\x80\x80", false},             // above U+10FFFF
      {"ok\xe2\x82", false},                   // cut off at the end
      {"\x80", false},                         // lone continuation byte
  };
  for (const auto& [text, valid] : cases) EXPECT_EQ(shared_types::is_valid_utf8(text), valid) << text;
}

}  // namespace
