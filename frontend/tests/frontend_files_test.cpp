#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "frontend_files.hpp"

namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Every built file is in the table under the served directory, byte for byte.
TEST(FrontendFiles, TheTableHoldsTheBuiltPage) {
  for (const char* name : {"index.html", "orlund-frontend-plumet.js", "orlund-frontend-plumet/0.3.0/style.css"}) {
    SCOPED_TRACE(name);
    std::string built = read_file(std::string(ORLUND_PAGE_DIR) + "/" + name);
    ASSERT_FALSE(built.empty());
    auto file = embedded::frontend_files().read(std::string("plumet_frontend/dist/") + name);
    ASSERT_TRUE(file) << file.error().display();
    // Compared whole; only the sizes are printed (the script is large).
    EXPECT_TRUE(*file == built) << "embedded " << file->size() << " bytes, built " << built.size();
  }
}

// The entry point loads the one classic script; the page is one bundle, with
// nothing compiled to load beside it.
TEST(FrontendFiles, IndexLoadsTheOneScript) {
  auto page = embedded::frontend_files().read("plumet_frontend/dist/index.html");
  ASSERT_TRUE(page);
  EXPECT_NE(page->find("<html lang=\"en\">"), std::string::npos);
  EXPECT_NE(page->find("<meta charset=\"utf-8\">"), std::string::npos);
  EXPECT_NE(page->find("<title>Orlund</title>"), std::string::npos);
  EXPECT_NE(page->find("<script src=\"orlund-frontend-plumet.js\"></script>"), std::string::npos);
  EXPECT_EQ(page->find("type=\"module\""), std::string::npos);
  EXPECT_FALSE(embedded::frontend_files().read("plumet_frontend/dist/orlund-frontend-plumet.wasm"));
}

}  // namespace
