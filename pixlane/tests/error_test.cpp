/*
 * Tests how PixlaneError renders itself and how the library checks versions at start-up. A table
 * pairs each error kind with its expected display text and debug text. Status errors carry their
 * numeric code in both texts, and none of these errors has a cause. A PixlaneError is then stored
 * in the generic errors::Error and recovered by downcast with its code intact. The version check
 * accepts only an exact match of all three fields.
 */
#include <gtest/gtest.h>

#include <string>

#include "pixlane/pixlane.hpp"

namespace pixlane {
namespace {

using K = PixlaneError::Kind;

// Status errors put the code into both texts, whether it is negative or positive. Every other kind
// uses its own name as both its display text and its debug text.
TEST(PixlaneErrorTest, DisplayAndDebugTexts) {
  struct Case {
    PixlaneError error;
    std::string display;
    std::string debug;
  };
  const Case cases[] = {
      {PixlaneError::status(-6), "IPP status error (code: -6)", "IppStatusError(-6)"},
      {PixlaneError::status(12), "IPP status error (code: 12)", "IppStatusError(12)"},
      {PixlaneError::of(K::MismatchedTypes), "MismatchedTypes", "MismatchedTypes"},
      {PixlaneError::of(K::NoPixlaneImplementation), "NoPixlaneImplementation", "NoPixlaneImplementation"},
      {PixlaneError::of(K::MomentStateNotInitialized), "MomentStateNotInitialized",
       "MomentStateNotInitialized"},
      {PixlaneError::of(K::NotImplemented), "NotImplemented", "NotImplemented"},
      {PixlaneError::of(K::UnsupportedDataType), "UnsupportedDataType", "UnsupportedDataType"},
      {PixlaneError::of(K::UnsupportedChannelType), "UnsupportedChannelType", "UnsupportedChannelType"},
      {PixlaneError::of(K::FailedAlloc), "FailedAlloc", "FailedAlloc"},
      {PixlaneError::of(K::MismatchedCompileRuntimeVersions), "MismatchedCompileRuntimeVersions",
       "MismatchedCompileRuntimeVersions"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.display(), c.display);
    EXPECT_EQ(c.error.debug(), c.debug);
    EXPECT_EQ(c.error.cause(), nullptr);
  }
}

TEST(PixlaneErrorTest, WrapsIntoTheGenericError) {
  // The assignment converts to the generic error. The ASSERT below must pass before the
  // dereference, because downcast yields a pointer that is checked against null.
  const errors::Error e = PixlaneError::status(-6);
  EXPECT_EQ(e.display(), "IPP status error (code: -6)");
  ASSERT_NE(e.downcast<PixlaneError>(), nullptr);
  EXPECT_EQ(e.downcast<PixlaneError>()->status_code(), -6);
}

TEST(InitTest, AcceptsOnlyTheVersionTheHeadersDescribe) {
  EXPECT_TRUE(vekk::init().has_value());
  ASSERT_NE(library_version(), nullptr);
  EXPECT_EQ(*library_version(), kHeaderVersion);

  const Version expected{2017, 0, 3};
  // Each version differs from the expected one in exactly one field, or in all three for {0, 0,
  // 0}. A check that compared only some of the fields would therefore accept one of them.
  const Version others[] = {{2017, 0, 2}, {2017, 1, 3}, {2018, 0, 3}, {0, 0, 0}};
  for (const auto& v : others) {
    auto r = vekk::check_version(&v, expected);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), PixlaneError::of(K::MismatchedCompileRuntimeVersions));
  }
  EXPECT_TRUE(vekk::check_version(&expected, expected).has_value());
}

}  // namespace
}  // namespace pixlane
