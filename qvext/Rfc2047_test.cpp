// The encoded-word decoder against GMime's decoder on well-formed words,
// where both must agree (GMime gives UTF-8; ours gives Windows-1252).
#include "qvext/Rfc2047.h"

#include <gmime/gmime.h>
#include <gtest/gtest.h>

#include "common/testing/CpuTime.h"

#include "common/Cp1252.h"

namespace {

std::string gmimeDecode(const char* text) {
  static bool ready = [] {
    g_mime_init();
    return true;
  }();
  (void)ready;
  char* utf8 = g_mime_utils_header_decode_text(nullptr, text);
  std::string out = common::utf8ToCp1252(utf8 ? utf8 : "");
  g_free(utf8);
  return out;
}

TEST(Rfc2047, AgreesWithGmimeOnWellFormedWords) {
  const char* const cases[] = {
      "=?ISO-8859-1?Q?Caf=E9?=",
      "=?utf-8?B?SsO8cmdlbg==?= <j@x.de>",
      "=?iso-8859-1?q?a_b?= =?iso-8859-1?q?c?=",
      "Hello =?UTF-8?Q?w=C3=B6rld?= again",
      "=?windows-1252?Q?=80uro?= price",
      "=?ISO-8859-15?Q?=A4?=",
      "plain ascii subject",
  };
  for (const char* c : cases) EXPECT_EQ(qvext::decodeHeaderText(c), gmimeDecode(c)) << c;
}

// Word heads that never close cost one pass over the text, however many
// there are: a 1 MB subject of them is decoded in well under a second.
TEST(Rfc2047, UnclosedWordHeadsAreLinear) {
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  std::string heads;
  while (heads.size() < 1024 * 1024) heads += "=?a?Q? ";
  std::string blanks;
  while (blanks.size() < 1024 * 1024) blanks += "=?a b?Q?x ";
  const Case cases[] = {
      {"no close at all", heads, heads},
      {"one close at the end", blanks + "=?utf-8?Q?ok?=", blanks + "ok"},
      {"question marks only", std::string(1024 * 1024, '?') + "=?", std::string(1024 * 1024, '?') + "=?"},
  };
  for (const Case& c : cases) {
    std::string out;
    int64_t took = common::testing::cpuNanosOf([&] { out = qvext::decodeHeaderText(c.text); });
    EXPECT_LT(took, common::testing::cpuBound(1, 10)) << c.name;
    EXPECT_EQ(out, c.expected) << c.name;
  }
  // Heads that fail before a word that closes leave it decodable.
  EXPECT_EQ(qvext::decodeHeaderText("=?a b?Q?x =?ISO-8859-1?Q?Caf=E9?="), "=?a b?Q?x Caf\xE9");
}

}  // namespace
