// Debian's own libdc1394, on a machine without IEEE 1394 hardware: the
// binding finds no camera and the library writes nothing.

#include <dlfcn.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "dc1394/binding.hpp"

namespace {

// Collects what is written to standard output and standard error.
class OutputCapture {
 public:
  // Flushing first keeps output buffered before the capture out of the file.
  OutputCapture() {
    std::fflush(stdout);
    std::fflush(stderr);
    file_ = std::tmpfile();
    // Copies of the original descriptors let finish restore the streams.
    saved_out_ = ::dup(1);
    saved_err_ = ::dup(2);
    ::dup2(::fileno(file_), 1);
    ::dup2(::fileno(file_), 2);
  }
  std::string finish() {
    // Flushes so buffered output reaches the file before the streams are restored.
    std::fflush(stdout);
    std::fflush(stderr);
    ::dup2(saved_out_, 1);
    ::dup2(saved_err_, 2);
    ::close(saved_out_);
    ::close(saved_err_);
    std::string text;
    std::rewind(file_);
    for (int c; (c = std::fgetc(file_)) != EOF;) text += static_cast<char>(c);
    std::fclose(file_);
    return text;
  }

 private:
  std::FILE* file_;
  int saved_out_, saved_err_;
};

TEST(RealLibrary, FindsNoCameraAndPrintsNothing) {
  // Fails if the simulated library's marker symbol resolves, so this test passes only against the
  // real library.
  ASSERT_EQ(::dlsym(RTLD_DEFAULT, "orlund_dc1394_sim_loaded"), nullptr) << "the stand-in was loaded";
  if (::access("/dev/fw0", F_OK) == 0) GTEST_SKIP() << "this machine has IEEE 1394 hardware";
  // Starts at a count enumeration does not give here, so a count that is never written fails the
  // zero check.
  std::size_t count = 99;
  std::string failure;
  OutputCapture capture;
  {
    auto ctx = dc1394::Context::create();
    if (!ctx) {
      failure = ctx.error().display();
    } else {
      auto list = ctx->enumerate_cameras();
      if (list) count = list->ids().size();
      else failure = list.error().display();
    }
  }
  std::string output = capture.finish();
  EXPECT_EQ(failure, "");
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(output, "");
}

}  // namespace
