/*
 * Tests the content rules through the functions ContentCheck.h declares: the HTML style and
 * structure rules over a tag list with one tag per CR LF line, the subject, counting and
 * normalising helpers, and the verdicts checkContent sets on whole messages built with EmailMsg.
 * The rule tables pair an input with the exact reason or verdict string expected, so each case
 * checks which rule fires first. checkContent is run with blockForeign both on and off, to show
 * that only the subject rule depends on that flag. TraceCapture catches the trace lines, and a
 * very long tag list checks that a large input still ends with a verdict.
 */
#include "qvext/ContentCheck.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "qvext/testing/TraceCapture.h"

namespace {

using ::testing::Contains;

// reason starts as "untouched", so a case where passedHtmlRules never set it fails the comparison.
// The 0 or 1 result is handed back only when a pointer is given.
std::string reasonOf(const std::string& tags, int32_t* result = nullptr) {
  std::string reason = "untouched";
  int32_t r = qvext::passedHtmlRules(tags, reason);
  if (result) *result = r;
  return reason;
}

// Puts CR LF after each tag, which is the line form passedHtmlRules reads. An empty list gives an
// empty text.
std::string lines(std::initializer_list<const char*> tags) {
  std::string s;
  for (const char* t : tags) s += std::string(t) + "\r\n";
  return s;
}

TEST(PassedHtmlRules, StyleRules) {
  struct Case {
    std::string tags;
    const char* reason;
  };
  // Order matters. In the first two rows the same pair of tags gives cHiddenText only when the
  // coloured paragraph comes first. #e0f8f0 passes where #f0f8f0 does not, and a blank or mixed
  // case inside the colour value still matches. onload before a 0px font gives cFontSize1, while
  // onload in a full page gives cOnLoadScript.
  const Case cases[] = {
      {"<p style='color:#f0f8f0'>\r\n<a href=x>\r\n", "cHiddenText"},
      {"<a href=x>\r\n<p style='color:#f0f8f0'>\r\n", "Passed HTML rules"},
      {"<p style=\"color: #FaFbFc \">\r\n", "cHiddenText"},
      {"<p style='color:#e0f8f0'>\r\n", "Passed HTML rules"},
      {"<p style='font-size:1px'>\r\n<font size=3>\r\n", "cFontSize1"},
      {"<p style='font-size:1px'>\r\n<fontsize 0>\r\n", "cFontSize2"},
      {"<body onload=x>\r\n<p style='font-size:0px'>\r\n", "cFontSize1"},
      {"<html>\r\n<body onload=x>\r\n</body>\r\n</html>\r\n", "cOnLoadScript"},
      {"<p style='font-size:10px'>\r\n", "Passed HTML rules"},
  };
  for (const Case& c : cases) EXPECT_EQ(reasonOf(c.tags), c.reason) << c.tags;
}

TEST(PassedHtmlRules, StructureRules) {
  struct Case {
    std::string tags;
    const char* reason;
  };
  // Each row names the first structure rule that fails. One tag after </html> passes but two give
  // Content after </HTML>. A doctype line stands in for a missing <html>. A lone img or map tag
  // fails, and an empty list passes.
  const Case cases[] = {
      {lines({"<html>", "<body>", "</body>", "</html>", "<br>"}), "Passed HTML rules"},
      {lines({"<html>", "<body>", "</body>", "</html>", "<p>", "<p>"}), "Pos rule: Content after </HTML>"},
      {lines({"<body>", "</body>"}), "Pos rule: Missing <HTML>"},
      {lines({"<html>", "<body>", "</html>", "<p>", "<p>"}), "Pos rule: Missing </BODY>"},
      {lines({"<!doctype html>", "<body>", "</body>", "</html>"}), "Passed HTML rules"},
      {lines({"<html>", "</body>", "</html>"}), "Pos rule: Missing <BODY>"},
      {lines({"</html>"}), "Pos rule: Missing <HTML>"},
      {lines({"<html>", "<body>", "</body>"}), "Pos rule: Missing </HTML>"},
      {lines({"<html>", "</html>"}), "Pos rule: Missing <BODY>"},
      {lines({"<html>", "<body>", "</body>", "</body>", "</html>"}), "Pos rule: Multiple </BODY>"},
      {lines({"<html>", "<body>", "<body>", "</body>", "</html>"}), "Pos rule: Multiple <BODY>"},
      {lines({"<img src=x>"}), "Pos rule: Map / Img without HTML / BODY"},
      {lines({"<map name=m>"}), "Pos rule: Map / Img without HTML / BODY"},
      {lines({"<p>", "<b>"}), "Passed HTML rules"},
      {"", "Passed HTML rules"},
  };
  for (const Case& c : cases) EXPECT_EQ(reasonOf(c.tags), c.reason) << c.tags;
}

// A byte above 127 makes the subject bad. Counting is case-sensitive and non-overlapping: "aaaa"
// holds "aa" twice. normalizeContent drops the soft break "=\r\n", so a and b join, and it folds
// the line ends and blanks before c into one blank.
TEST(ContentHelpers, SubjectAndCounts) {
  EXPECT_EQ(qvext::isGoodSubject(""), 1);
  EXPECT_EQ(qvext::isGoodSubject("plain ascii~"), 1);
  EXPECT_EQ(qvext::isGoodSubject("caf\xE9"), 0);
  EXPECT_EQ(qvext::countOccurrences("aaaa", "aa"), 2);
  EXPECT_EQ(qvext::countOccurrences("aXa", "x"), 0);
  EXPECT_EQ(qvext::countOccurrences("abc", ""), 0);
  EXPECT_EQ(qvext::normalizeContent("a=\r\nb\r\n\r\n  c"), "ab c");
}

TEST(CheckContent, Verdicts) {
  struct Case {
    const char* name;
    std::string raw;
    std::string verdict;
  };
  // A verdict is "ERROR: " and the rule's text. A bad subject or web bug adds CR LF, a tab and the
  // subject as decoded or the bug's URL; the URL keeps the CR from its line. The encoded-subject
  // row shows the subject is judged after decoding. Four tags around words count as only tags,
  // while the three-tag page goes on to the structure rules.
  const Case cases[] = {
      {"bad subject", "Subject: caf\xE9\r\n\r\n<html><body></body></html>\r\n", "ERROR: bad subject\r\n\tcaf\xE9"},
      {"encoded subject", "Subject: =?ISO-8859-1?Q?Caf=E9?=\r\n\r\nhello\r\n", "ERROR: bad subject\r\n\tCaf\xE9"},
      {"only tags though words", "Subject: x\r\n\r\n<html><body>Hi there</body></html>\r\n",
       "ERROR: Message contains only HTML tags"},
      {"three tags are not only tags", "Subject: x\r\n\r\n<html><body>Hi</html>\r\n",
       "ERROR: Pos rule: Missing </BODY>"},
      {"plain text passes", "Subject: x\r\n\r\nJust some words here.\r\n", "no errors found"},
      {"html page passes",
       "Subject: x\r\n\r\n<HTML><BODY>A proper page with text in it</BODY></HTML>\r\n", "no errors found"},
      {"hidden text", "Subject: x\r\n\r\n<html><body><p style='color:#F0F8F0'>hidden words that go on and on</p></body></html>\r\n",
       "ERROR: cHiddenText"},
      {"web bug",
       "Subject: x\r\n\r\n<html><body>Hello reader, news for you\r\n"
       "<img src=\"http://track.example.com/p.gif?id=7\" height=1 width=1>\r\n</body></html>\r\n",
       "ERROR: found WebBug\r\n\thttp://track.example.com/p.gif?id=7\r"},
  };
  for (const Case& c : cases) {
    // A new EmailMsg starts with "no errors found", so when no rule fires the verdict stays that
    // text.
    qvext::EmailMsg m(1, c.raw);
    qvext::checkContent(m, true);
    EXPECT_EQ(m.verdict(), c.verdict) << c.name;
  }
}

// The subject rule is the administrator's "Block Foreign Email": without it
// a subject in another language goes on to the body's rules.
TEST(CheckContent, ForeignSubjectIsJunkOnlyWhenBlocked) {
  struct Case {
    const char* subject;  // as it stands in the message
    const char* shown;    // as the verdict quotes it
  };
  // Each row gives the subject as it stands and as the verdict quotes it. Raw bytes above 127 are
  // quoted unchanged, and an encoded word is quoted in its decoded bytes.
  const Case cases[] = {
      {"Gr\xC3\xBC\xC3\x9F" "e aus M\xC3\xBC" "nchen", "Gr\xC3\xBC\xC3\x9F" "e aus M\xC3\xBC" "nchen"},
      {"=?UTF-8?Q?Gr=C3=BC=C3=9Fe_aus_M=C3=BCnchen?=", "Gr\xFC\xDF" "e aus M\xFC" "nchen"},
      {"Caf\xE9 tomorrow at 10?", "Caf\xE9 tomorrow at 10?"},
  };
  for (const Case& c : cases) {
    const std::string raw = std::string("From: someone@elsewhere.example\r\nSubject: ") + c.subject +
                            "\r\n\r\nShall we meet for lunch near the office?\r\n";
    // The raw text is parsed twice so that each setting starts from a fresh verdict.
    qvext::EmailMsg allowed(1, raw);
    qvext::checkContent(allowed, false);
    EXPECT_EQ(allowed.verdict(), "no errors found") << c.subject;
    qvext::EmailMsg blocked(1, raw);
    qvext::checkContent(blocked, true);
    EXPECT_EQ(blocked.verdict(), std::string("ERROR: bad subject\r\n\t") + c.shown) << c.subject;
    // The export answers by the subject alone, whatever the setting.
    EXPECT_EQ(qvext::isGoodSubject(allowed.subject()), 0) << c.subject;
  }
  // The body's own rules still judge a message with such a subject.
  qvext::EmailMsg tags(1, "Subject: Caf\xE9\r\n\r\n<html><body></body></html>\r\n");
  // With blockForeign off the subject is not judged, so this empty page falls to the only-tags
  // rule.
  qvext::checkContent(tags, false);
  EXPECT_EQ(tags.verdict(), "ERROR: Message contains only HTML tags");
}

TEST(CheckContent, TraceLines) {
  // TraceCapture collects the trace lines written while it lives. The body holds four tags (p, b,
  // /b, /p), and the trace reports that count.
  qvext::testing::TraceCapture cap;
  qvext::EmailMsg m(1, "Subject: x\r\n\r\n<p>one <b>two</b> three</p>\r\n");
  qvext::checkContent(m, true);
  EXPECT_EQ(m.verdict(), "no errors found");
  EXPECT_THAT(cap.lines(), Contains("  4 HTML tokens found"));
}

// 12000 styled paragraphs inside html and body still stop at the only-tags verdict. The same
// paragraphs as a bare tag list pass the rules with result 1.
TEST(CheckContent, AdversarialTagListEndsWithAVerdict) {
  std::string body = "<html><body>";
  for (int i = 0; i < 12000; ++i) body += "<p style='x'>";
  body += "</body></html>";
  qvext::EmailMsg m(1, "Subject: x\r\n\r\n" + body + "\r\n");
  qvext::checkContent(m, true);
  EXPECT_EQ(m.verdict(), "ERROR: Message contains only HTML tags");
  std::string reason;
  std::string tags;
  for (int i = 0; i < 12000; ++i) tags += "<p style='x'>\r\n";
  EXPECT_EQ(qvext::passedHtmlRules(tags, reason), 1);
}

}  // namespace
