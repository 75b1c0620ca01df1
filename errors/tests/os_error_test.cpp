/*
 * Checks that an OsError built from an errno value keeps that code and renders its display and
 * debug texts with the system message and the number.
 */
#include "errors/os_error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace {

TEST(OsError, Texts) {
  struct Case {
    int code;
    std::string display, debug;
  };
  const std::vector<Case> cases = {
      {EINTR, "Interrupted system call (os error 4)", "Os { code: 4, message: \"Interrupted system call\" }"},
      {ENOSPC, "No space left on device (os error 28)", "Os { code: 28, message: \"No space left on device\" }"},
  };
  for (const auto& c : cases) {
    errors::OsError e(c.code);
    EXPECT_EQ(e.code(), c.code);
    EXPECT_EQ(e.display(), c.display);
    EXPECT_EQ(e.debug(), c.debug);
  }
}

}  // namespace
