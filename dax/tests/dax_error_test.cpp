/*
 * Tests check how dax::DaxError turns into text. For each constructor they check its display and
 * debug forms, whether it reports a cause, and that any cause is the very object its payload
 * wraps. A second test wraps an io error in errors::Error, walks the two-entry cause chain and
 * downcasts back to the DaxError. The last test pins the acquisition modes' variant names.
 */
#include "dax/dax_error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "dax/acquisition_mode.hpp"
#include "dax/camera.hpp"

namespace {

// A stand-in for a backend's own error type.
class FakeBackendError : public errors::ErrorBase {
 public:
  // Display and debug agree here, so the backend case checks that both forms wrap the backend's
  // text unchanged.
  std::string display() const override { return "CameraNewFailed"; }
  std::string debug() const override { return "CameraNewFailed"; }
};

// Display and debug differ here, so the table can tell that the wrappers pass the inner display
// through as it is but put the inner debug text inside their own kind name.
class DetailedError : public errors::ErrorBase {
 public:
  std::string display() const override { return "receiving on a closed channel"; }
  std::string debug() const override { return "RecvError"; }
};

// One row of the table: the expected display and debug text, and whether cause() must be non-null.
struct TextCase {
  const char* label;
  dax::DaxError error;
  std::string display;
  std::string debug;
  bool has_cause;
};

TEST(DaxError, DisplayDebugAndCause) {
  const std::vector<TextCase> cases = {
      {"single frame", dax::DaxError::single_frame_error(), "SingleFrameError", "SingleFrameError", false},
      {"timeout", dax::DaxError::timeout(), "Timeout", "Timeout", false},
      {"dax message", dax::DaxError::dax_error("unexpected filter 512"), "DAXError(unexpected filter 512)",
       "DAXError(\"unexpected filter 512\")", false},
      {"dax message with quote", dax::DaxError::dax_error("a \"b\""), "DAXError(a \"b\")",
       "DAXError(\"a \\\"b\\\"\")", false},
      {"backend", dax::DaxError::backend_error(FakeBackendError{}), "BackendError(CameraNewFailed)",
       "BackendError(CameraNewFailed)", false},
      {"io", dax::DaxError::io_error(EINTR), "Interrupted system call (os error 4)",
       "IoError(Os { code: 4, message: \"Interrupted system call\" })", true},
      {"recv", dax::DaxError::recv_error(DetailedError{}), "receiving on a closed channel", "RecvError(RecvError)",
       true},
      {"set logger", dax::DaxError::set_logger_error(DetailedError{}), "receiving on a closed channel",
       "SetLoggerError(RecvError)", true},
      {"utf8", dax::DaxError::utf8_error(DetailedError{}), "receiving on a closed channel", "Utf8Error(RecvError)",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.error.display(), c.display);
    EXPECT_EQ(c.error.debug(), c.debug);
    // Only the io, recv, set_logger and utf8 kinds report a cause; a backend error wraps another
    // error yet reports none.
    EXPECT_EQ(c.error.cause() != nullptr, c.has_cause);
    if (c.has_cause) {
      // Compared by address, so the cause must point into the payload rather than at a copy of it.
      EXPECT_EQ(c.error.cause(), &c.error.payload()->inner());
    }
  }
}

TEST(DaxError, WrapsIntoTheGenericErrorWithItsCauseChain) {
  errors::Error e(dax::DaxError::io_error(EBADF));
  auto chain = e.chain();
  // The chain holds the DaxError first and then its io cause, whose display carries the os error
  // number.
  ASSERT_EQ(chain.size(), 2u);
  EXPECT_EQ(chain[0]->debug(), "IoError(Os { code: 9, message: \"Bad file descriptor\" })");
  EXPECT_EQ(chain[1]->display(), "Bad file descriptor (os error 9)");
  // Asserted first so that the kind check below never dereferences a null downcast.
  ASSERT_NE(e.downcast<dax::DaxError>(), nullptr);
  EXPECT_EQ(e.downcast<dax::DaxError>()->kind(), dax::DaxError::Kind::IoError);
}

TEST(AcquisitionMode, VariantNames) {
  EXPECT_EQ(dax::variant_name(dax::AcquisitionMode::Continuous), "Continuous");
  EXPECT_EQ(dax::variant_name(dax::AcquisitionMode::SingleFrame), "SingleFrame");
  EXPECT_EQ(dax::variant_name(dax::AcquisitionMode::MultiFrame), "MultiFrame");
}

}  // namespace
