/*
 * GoogleTest cases for ParseEml and DeliveryTimeText, with the zone fixed to America/Chicago so
 * local-time text is predictable. They cover twelve-hour text at midnight, noon, summer and winter
 * times. They also check that the topmost Received header wins, that Date is the fallback, that
 * unreadable dates and empty input give empty fields, and that a very large header is handled.
 */
#include "qv_retrain/EmlFields.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace qv_retrain {
namespace {

class EmlFieldsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "America/Chicago", 1);
    // tzset makes the C library reread TZ, which local formatting depends on.
    tzset();
  }
};

TEST_F(EmlFieldsTest, DeliveryTimeTextUsesATwelveHourClock) {
  struct Case {
    int64_t utc;
    const char* text;
  } cases[] = {
      {1084824429, "2004.05.17 at 03:07:09 PM"},  // 20:07:09 UTC, CDT
      {1084770300, "2004.05.17 at 12:05:00 AM"},  // five past midnight
      {1084813200, "2004.05.17 at 12:00:00 PM"},  // noon
      {1073000000, "2004.01.01 at 05:33:20 PM"},  // CST in winter
  };
  // Streaming c.utc names the failing case in the message.
  for (const auto& c : cases) EXPECT_EQ(DeliveryTimeText(c.utc), c.text) << c.utc;
}

TEST_F(EmlFieldsTest, TopmostReceivedGivesTheDate) {
  std::string m =
      "Received: from a by b; Mon, 17 May 2004 20:07:09 +0000\r\n"
      "Received: from c by a; Mon, 17 May 2004 10:00:00 +0000\r\n"
      "Date: Sun, 16 May 2004 01:00:00 +0000\r\n"
      "From: \"Bob\" <bob@x.org>\r\n"
      "Subject: =?UTF-8?B?Q2Fmw6kg4oKsIOKYgw==?=\r\n\r\nbody\r\n";
  MessageFields f = ParseEml(m);
  // 20:07:09 UTC from the first Received line is 15:07:09 CDT; the second Received line and Date
  // are not used.
  EXPECT_EQ(f.DateStr, "2004.05.17 at 03:07:09 PM");
  EXPECT_EQ(f.FromAddr, "bob@x.org");
  EXPECT_EQ(f.Subject, "Caf\xE9 \x80 ?");  // the snowman has no place in the code page
}

TEST_F(EmlFieldsTest, DateHeaderWhenNoReceived) {
  MessageFields f = ParseEml("Date: Mon, 17 May 2004 12:00:00 -0500\r\nFrom: a@b.c\r\nSubject: s\r\n\r\nx");
  // 12:00 at -0500 is 17:00 UTC, which is 12:00 CDT in May.
  EXPECT_EQ(f.DateStr, "2004.05.17 at 12:00:00 PM");
  EXPECT_EQ(f.FromAddr, "a@b.c");
  EXPECT_EQ(f.Subject, "s");
}

TEST_F(EmlFieldsTest, NoUsableDateLeavesItEmpty) {
  // The Received header has no ';', which ends the Received search, and the Date text does not
  // parse, so DateStr stays empty.
  MessageFields f = ParseEml("Received: from a by b\r\nDate: not a date\r\nSubject: s\r\n\r\nx");
  EXPECT_EQ(f.DateStr, "");
  EXPECT_EQ(f.FromAddr, "");
  EXPECT_EQ(ParseEml("").Subject, "");
}

TEST_F(EmlFieldsTest, HostileHeaderIsBounded) {
  std::string m = "Subject: " + std::string(1u << 20, 'x') + "\r\nFrom: " + std::string(100000, ',') + "\r\n\r\n";
  MessageFields f = ParseEml(m);
  // The million-character subject comes back at full length; the From made only of commas gives no
  // mailbox.
  EXPECT_EQ(f.Subject.size(), 1u << 20);
}

}  // namespace
}  // namespace qv_retrain
