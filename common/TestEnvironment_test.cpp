// The test runner hands every unit test the build and source folders; tests
// that need a file of the project find it through them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

TEST(TestEnvironment, BothFoldersReachEveryTest) {
  const char* build = std::getenv("QV_BUILD_DIR");
  const char* source = std::getenv("QV_SOURCE_DIR");
  ASSERT_NE(build, nullptr);
  ASSERT_NE(source, nullptr);
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(source) / "CMakeLists.txt")) << source;
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(build) / "CMakeCache.txt")) << build;
}
