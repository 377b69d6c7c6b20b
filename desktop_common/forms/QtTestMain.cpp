// The main of the form tests: one QApplication for all of them.
#include <gtest/gtest.h>

#include <cstdlib>

#include <QApplication>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);  // also when ctest lists the tests
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
