#include "shared_types/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

TEST(Utf8, WellFormedOnly) {
  struct Case {
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain ascii\n", true},
      {"\xce\xbcsec \xe2\x82\xac \xf0\x9f\x90\x9f", true},  // two, three and four bytes
      {std::string("a\0b", 3), true},
      {"\xc0\x80", false},          // overlong NUL
      {"\xe0\x80\xaf", false},      // overlong slash
      {"\xed\xa0\x80", false},      // surrogate
      {"\xf4\x90\x80\x80", false},  // above U+10FFFF
      {"\xe2\x82", false},          // cut short at the end
      {"\x80", false},              // lone continuation byte
      {"caf\xe9", false},           // Latin-1
  };
  for (const Case& c : cases) EXPECT_EQ(shared_types::is_valid_utf8(c.text), c.valid) << c.text;
}
