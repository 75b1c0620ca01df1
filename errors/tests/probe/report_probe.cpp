// Reports an error with two causes at a fixed location, so that tests can
// check the whole report under different environments.
#include <string>

#include "errors/report.hpp"

namespace {
struct Lowest : errors::ErrorBase {
  std::string display() const override { return "disk unplugged"; }
};
struct Middle : errors::ErrorBase {
  Lowest lowest;
  std::string display() const override { return "writing frame 12"; }
  const errors::ErrorBase* cause() const override { return &lowest; }
};
}  // namespace

int main() {
  errors::Error e = errors::Error(Middle{}).context("recording stopped");
  errors::report_error("src/probe.cpp", 42, e);
  return 0;
}
