#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "frontend_files.hpp"

namespace {

TEST(FrontendFiles, TheTableHoldsThePageUnderTheServedDirectory) {
  std::ifstream in(std::string(ORLUND_TEST_DATA_DIR) + "/../placeholder/index.html",
                   std::ios::binary);
  std::ostringstream source;
  source << in.rdbuf();
  ASSERT_FALSE(source.str().empty());
  auto page = embedded::frontend_files().read("plumet_frontend/dist/index.html");
  ASSERT_TRUE(page) << page.error().display();
  EXPECT_EQ(*page, source.str());
}

}  // namespace
