// Built at configure time against the installed GoogleTest: it links only
// where that library was built for this compiler's standard library (the
// std::string of TempDir() and of the assertion messages crosses between
// the two).
#include <gtest/gtest.h>

#include <string>

TEST(InstalledGoogleTest, LinksWithThisStandardLibrary) {
  EXPECT_EQ(std::string("a") + "b", "ab");
  EXPECT_FALSE(::testing::TempDir().empty());
}
