// ShelfFixture.h - a test fixture that runs inside a fresh installation
// folder (the current directory) with the US Central time zone.
#ifndef QV_RETRAIN_TESTING_SHELFFIXTURE_H
#define QV_RETRAIN_TESTING_SHELFFIXTURE_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "common/MailRecord.h"
#include "common/testing/TempDir.h"
#include "platform/Files.h"

namespace qv_retrain::testing {

class ShelfFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "America/Chicago", 1);
    tzset();
    setenv("XDG_RUNTIME_DIR", dir.mkdir("run").c_str(), 1);
    old_ = platform::currentDirectory();
    platform::changeDirectory(dir.str());
  }
  void TearDown() override { platform::changeDirectory(old_); }

  // table writes "mailrec.dat" from records.
  void table(const std::vector<common::MailRecordData>& recs) {
    dir.write("mailrec.dat", common::encodeMailTable(recs));
  }
  std::vector<common::MailRecordData> readTable() { return common::decodeMailTable(dir.read("mailrec.dat")); }

  common::testing::TempDir dir;

 private:
  std::string old_;
};

}  // namespace qv_retrain::testing

#endif  // QV_RETRAIN_TESTING_SHELFFIXTURE_H
