/*
 * Checks hasWebBug and matchTrackingUrl against small tag lists and against work bounded by the
 * search limits. The run helper seeds the detail with "old detail" so each case can tell whether
 * any src piece was tested. The cases cover size and hidden-image detection, the base-href switch,
 * cutting the detail, a failing search, and the shared budget and piece count. TraceCapture
 * collects the trace lines the failure paths produce.
 */
#include "qvext/WebBug.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>


#include "common/testing/CpuTime.h"
#include "qvext/testing/TraceCapture.h"

namespace {

using ::testing::Contains;
using ::testing::Not;

struct Result {
  int32_t found;
  std::string detail;
  bool written;
};

Result run(const std::string& tags) {
  // The seeded detail stays unchanged only when no src piece reached a tracking test.
  Result r{0, "old detail", false};
  r.found = qvext::hasWebBug(tags, r.detail, r.written);
  return r;
}

TEST(HasWebBug, Table) {
  struct Case {
    std::string tags;
    int32_t found;
    const char* detail;  // nullptr: the detail stays untouched
  };
  const std::string track = "http://track.example.com/p.gif?id=7";
  // Heights or widths of two or more digits fail the one-digit size rule. Quoted values and a last
  // tag without CR LF are still found. An untracked address was tested, so its detail is emptied
  // rather than left alone.
  const Case cases[] = {
      {"<img src=\"" + track + "\" height=1 width=1>\r\n", 1, "http://track.example.com/p.gif?id=7\r"},
      {"<img src=\"" + track + "\" height=10 width=1>\r\n", 0, nullptr},
      {"<img src=\"" + track + "\" height=1 width=100>\r\n", 0, nullptr},
      {"<img src=\"" + track + "\" height=3d1 width=3d1>\r\n", 1, "http://track.example.com/p.gif?id=7\r"},
      {"<img src='" + track + "' height = '0' width=\"2\">", 1, "http://track.example.com/p.gif?id=7\r"},
      {"<img style=\"display:none\" src=\"" + track + "\">\r\n", 1, "http://track.example.com/p.gif?id=7\r"},
      {"<img src=\"http://example.com/logo.gif\" height=1 width=1>\r\n", 0, ""},
      {"<p>\r\n<b>\r\n", 0, nullptr},
      {"", 0, nullptr},
  };
  for (const Case& c : cases) {
    Result r = run(c.tags);
    EXPECT_EQ(r.found, c.found) << c.tags;
    if (c.detail) {
      EXPECT_TRUE(r.written) << c.tags;
      EXPECT_EQ(r.detail, c.detail) << c.tags;
    } else {
      EXPECT_FALSE(r.written) << c.tags;
      EXPECT_EQ(r.detail, "old detail") << c.tags;
    }
  }
}

TEST(HasWebBug, BaseHrefSwitchesToTheTrackPattern) {
  qvext::testing::TraceCapture cap;
  // The relative src only matches once a base tag drops the absolute-address requirement.
  Result with = run("<base href=\"http://x.example.com/\">\r\n<img src=pixel.gif?u=9 height=1 width=1>\r\n");
  EXPECT_EQ(with.found, 1);
  EXPECT_EQ(with.detail, "src=pixel.gif?u=9\r");
  EXPECT_THAT(cap.lines(), Contains("\tFound Base Href ... Looking for WebBug"));
  cap.clear();
  Result without = run("<img src=pixel.gif?u=9 height=1 width=1>\r\n");
  EXPECT_EQ(without.found, 0);
  EXPECT_THAT(cap.lines(), Not(Contains("\tFound Base Href ... Looking for WebBug")));
}

TEST(HasWebBug, DetailIsCutAt1024) {
  std::string longQuery(5000, 'q');
  // A 5000-byte query is cut to exactly kWebBugDetailMax bytes in the detail.
  Result r = run("<img src=\"http://t.example.com/p.gif?id=" + longQuery + "\" height=1 width=1>\r\n");
  EXPECT_EQ(r.found, 1);
  EXPECT_EQ(r.detail.size(), qvext::kWebBugDetailMax);
}

TEST(MatchTrackingUrl, SearchFailureCountsAsWebBug) {
  qvext::testing::TraceCapture cap;
  std::string detail = "x";
  // A pattern that backtracks past the match limit.
  EXPECT_TRUE(qvext::matchTrackingUrl("(x+x+)+[^x\\s]", std::string(20000, 'x'), detail));
  EXPECT_EQ(detail, "WebBug detected");
  ASSERT_FALSE(cap.lines().empty());
  EXPECT_EQ(cap.lines()[0].rfind("GetBug-2: ", 0), 0u);
}

// One message's web-bug search has one budget for all its pattern work: 200 KB
// of tiny images with long untracked addresses (each tracking test costs tens
// of milliseconds) ends with the failure path in well under a second, and so
// do more src pieces than the bound.
TEST(HasWebBug, OneBudgetPerMessage) {
  struct Case {
    const char* name;
    std::string line;
    const char* trace;
  };
  // Each 370-byte address makes a slow tracking test, so the time budget runs out. Each 34-byte
  // plain line holds one src piece, so 200 KB gives about 6000 pieces, far past the bound of 1000.
  const Case cases[] = {
      {"costly tracking tests", "<img src=http://a.b/" + std::string(370, 'a') + " height=1 width=1>\r\n",
       "WebBug: pattern budget spent"},
      {"many src pieces", "<img src=a.gif height=1 width=1>\r\n", "WebBug: too many src pieces"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string tags;
    while (tags.size() < 200 * 1024) tags += c.line;
    qvext::testing::TraceCapture cap;
    Result r{};
    int64_t took = common::testing::cpuNanosOf([&] { r = run(tags); });
    EXPECT_LT(took, common::testing::cpuBound(1, 20));
    EXPECT_EQ(r.found, 0);
    EXPECT_THAT(cap.lines(), Contains(c.trace));
  }
  // Within the bounds a web bug is still found after many plain images.
  std::string tags;
  // 999 plain images plus the tracked one make exactly kWebBugMaxPieces tested pieces. The bound
  // fails only beyond that, so the last piece is still tested.
  for (size_t i = 0; i < qvext::kWebBugMaxPieces - 1; ++i) tags += "<img src=a.gif height=1 width=1>\r\n";
  tags += "<img src=http://track.example.com/p.gif?id=7 height=1 width=1>\r\n";
  qvext::testing::TraceCapture quiet;
  EXPECT_EQ(run(tags).found, 1);
}

}  // namespace

