/*
 * Checks the error type's display and debug texts, how it behaves once wrapped in the generic
 * error type, and that the app name and version text carry the build revision macro.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orlund/app_error.hpp"
#include "orlund/version.hpp"
#include "orlund_build_revision.hpp"

namespace {

// Display text puts a kind label before the message unchanged, while debug text names the kind and
// quotes the message with escapes, so in the third case the quotes and newline come back
// backslash-escaped.
TEST(AppError, DisplayAndDebugTexts) {
  struct Case {
    orlund::AppError error;
    std::string display;
    std::string debug;
  };
  const std::vector<Case> cases{
      {orlund::AppError::set_sched_priority_error(
           "Set --sched-policy if and only if --sched-priority also set."),
       "setting scheduler priority error: Set --sched-policy if and only if --sched-priority also set.",
       "SetSchedPriorityError(\"Set --sched-policy if and only if --sched-priority also set.\")"},
      {orlund::AppError::other_error("The --jwt-secret argument must be passed or the JWT_SECRET "
                                     "environment variable must be set."),
       "other error: The --jwt-secret argument must be passed or the JWT_SECRET environment variable "
       "must be set.",
       "OtherError(\"The --jwt-secret argument must be passed or the JWT_SECRET environment variable "
       "must be set.\")"},
      {orlund::AppError::other_error("say \"hi\"\n"), "other error: say \"hi\"\n",
       "OtherError(\"say \\\"hi\\\"\\n\")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.display(), c.display);
    EXPECT_EQ(c.error.debug(), c.debug);
  }
}

TEST(AppError, WrappedHasNoCauseAndKeepsItsVariant) {
  // The implicit conversion wraps the AppError with no cause, so the chain holds one entry, and
  // downcast returns the same object with its kind intact.
  errors::Error e = orlund::AppError::other_error("x");
  ASSERT_EQ(e.chain().size(), 1u);
  ASSERT_NE(e.downcast<orlund::AppError>(), nullptr);
  EXPECT_EQ(e.downcast<orlund::AppError>()->kind(), orlund::AppError::Kind::OtherError);
}

TEST(Version, NameAndTextCarryTheBuildRevision) {
  const std::string rev = ORLUND_BUILD_REVISION;
  // The revision must be exactly 40 lowercase hexadecimal characters, and the version text adds it
  // after a plus sign to the numeric triple checked below.
  ASSERT_EQ(rev.size(), 40u);
  EXPECT_EQ(rev.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(orlund::app_name(), "orlund-dc1394");
  EXPECT_EQ(orlund::VERSION.text(), "0.1.16+" + rev);
  EXPECT_EQ(orlund::VERSION.major, 0u);
  EXPECT_EQ(orlund::VERSION.minor, 1u);
  EXPECT_EQ(orlund::VERSION.patch, 16u);
}

}  // namespace
