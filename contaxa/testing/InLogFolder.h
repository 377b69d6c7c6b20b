// InLogFolder.h - a test fixture that runs in a fresh current folder (the
// export and its log work there) and reads back the texts written to
// "app.log" without their date and time.
#ifndef CONTAXA_TESTING_INLOGFOLDER_H
#define CONTAXA_TESTING_INLOGFOLDER_H

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/testing/TempDir.h"

namespace contaxa::testing {

class InLogFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
  }
  void TearDown() override { std::filesystem::current_path(old_); }

  // logTexts: the entries of "app.log" (header lines left out), each
  // without its "[date], [time], " start.
  std::vector<std::string> logTexts() const {
    std::vector<std::string> out;
    const std::string log = dir_.read("app.log");
    size_t start = 0;
    while (start < log.size()) {
      size_t end = log.find("\r\n", start);
      if (end == std::string::npos) end = log.size();
      std::string line = log.substr(start, end - start);
      start = end + 2;
      if (line.empty() || line.rfind("LogFile_started=", 0) == 0 || line.rfind("Path_ExeName=", 0) == 0) continue;
      size_t cut = line.find("], ", line.find("], ") + 3);
      out.push_back(cut == std::string::npos ? line : line.substr(cut + 3));
    }
    return out;
  }

  common::testing::TempDir dir_;
  std::filesystem::path old_;
};

}  // namespace contaxa::testing

#endif  // CONTAXA_TESTING_INLOGFOLDER_H
