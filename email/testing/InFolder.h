// InFolder.h - a test fixture whose temporary folder is the current directory.
//
// The engine names its files relative to the installation folder (flag
// files, "MsgStore", settings), so tests of that code run inside a folder of
// their own; ctest runs every test in a process of its own, so changing the
// current directory is safe.
//
//   class ReminderTest : public email::testing::InFolder {};
//   TEST_F(ReminderTest, ...) { write("Quelvane.cfg", "Retrain.Remind=yes\n"); ... }
#ifndef EMAIL_TESTING_INFOLDER_H
#define EMAIL_TESTING_INFOLDER_H

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/testing/TempDir.h"

namespace email::testing {

class InFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
  }
  void TearDown() override { std::filesystem::current_path(old_); }
  // write puts a file (folders made as needed) into the current folder.
  void write(const std::string& name, const std::string& text = "") { dir_.write(name, text); }

  common::testing::TempDir dir_;

 private:
  std::filesystem::path old_;
};

}  // namespace email::testing

#endif  // EMAIL_TESTING_INFOLDER_H
