// Tests of strict encoded-word decoding and of header-value encoding.
#include "email/util/Rfc2047.h"

#include <gtest/gtest.h>

#include <ostream>

namespace email::util::rfc2047 {
namespace {

struct DecodeCase {
  const char* in;
  const char* out;  // Windows-1252 bytes of the result
};

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.in; }

class DecodeTable : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTable, Decodes) { EXPECT_EQ(unitsToCp1252(decodeToUnits(GetParam().in)), GetParam().out); }

INSTANTIATE_TEST_SUITE_P(
    Values, DecodeTable,
    ::testing::Values(DecodeCase{"plain text", "plain text"},
                      DecodeCase{"=?ISO-8859-1?Q?a_b?=", "a b"},
                      // Blanks between two encoded words go; around plain words they stay.
                      DecodeCase{"=?US-ASCII?Q?a?=  =?US-ASCII?Q?b?= c", "ab c"},
                      DecodeCase{"x =?US-ASCII?B?eQ==?=", "x y"},
                      // Glued to other text: not an encoded word.
                      DecodeCase{"x=?US-ASCII?Q?y?=", "x=?US-ASCII?Q?y?="},
                      // A failing word leaves the whole value undecoded.
                      DecodeCase{"=?US-ASCII?Q?ok?= =?bogus-cs?Q?x?=", "=?US-ASCII?Q?ok?= =?bogus-cs?Q?x?="},
                      DecodeCase{"=?US-ASCII?Q?bad=Z1?=", "=?US-ASCII?Q?bad=Z1?="},
                      DecodeCase{"=?US-ASCII?B?!!!!?=", "=?US-ASCII?B?!!!!?="},
                      DecodeCase{"=?US-ASCII?X?abc?=", "=?US-ASCII?X?abc?="}));

TEST(Unfold, LineBreakAndFollowingBlanksBecomeOneBlank) {
  EXPECT_EQ(unfold("a\r\n \t b\nc\rd"), "a b c d");
}

TEST(EncodeHeaderValue, AsciiUnchanged) { EXPECT_EQ(encodeHeaderValue("SPAM: Hello", 9), "SPAM: Hello"); }

TEST(EncodeHeaderValue, EncodedAndFoldedRoundTrip) {
  std::string text = "SPAM: Gr\xFC\xDF" "e aus der Ferne, mit vielen sch\xF6nen Gr\xFC\xDF" "en und noch mehr Text hier";
  std::string value = encodeHeaderValue(text, 9);
  // Every line within 76 characters, the first counting "Subject: ".
  std::string whole = "Subject: " + value;
  size_t start = 0;
  while (true) {
    size_t end = whole.find("\r\n", start);
    std::string line = whole.substr(start, end == std::string::npos ? std::string::npos : end - start);
    EXPECT_LE(line.size(), 76u) << line;
    if (end == std::string::npos) break;
    start = end + 2;
  }
  EXPECT_EQ(unitsToCp1252(decodeToUnits(unfold(value))), text);
}

}  // namespace
}  // namespace email::util::rfc2047
