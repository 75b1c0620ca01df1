// The page's address as printed or opened, and which listening addresses
// count as loopback (anything else is warned about at start-up).

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orlund/run.hpp"

namespace {

TEST(PageAddress, LoopbackOrNot) {
  struct Case {
    std::string address;
    bool loopback;
  };
  const std::vector<Case> cases{
      {"127.0.0.1:3440", true},     {"127.1.2.3:0", true},           {"[::1]:3440", true},
      {"[::ffff:127.0.0.1]:80", true}, {"0.0.0.0:3440", false},      {"10.1.2.3:65535", false},
      {"128.0.0.1:1", false},       {"[::]:3440", false},            {"[fe80::1:2]:0", false},
      {"[::ffff:10.0.0.1]:80", false}, {"localhost:3440", false},    {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(orlund::run_detail::is_loopback_address(c.address), c.loopback) << c.address;
}

TEST(PageAddress, TheUrlShowsThePortBound) {
  struct Case {
    std::string address;
    unsigned port;
    std::string url;
  };
  const std::vector<Case> cases{
      {"127.0.0.1:3440", 3440, "http://127.0.0.1:3440/"},
      {"127.0.0.1:0", 41234, "http://127.0.0.1:41234/"},
      {"[::1]:0", 5000, "http://[::1]:5000/"},
      {"0.0.0.0:0", 1, "http://0.0.0.0:1/"},
  };
  for (const Case& c : cases) EXPECT_EQ(orlund::run_detail::page_url(c.address, c.port), c.url) << c.address;
}

}  // namespace
