// Tests of the message identity hash: values worked out by hand from the
// algorithm (h = 31 * h + c over UTF-16 code units, 32-bit wrapping).
#include "email/util/Util.h"

#include <gtest/gtest.h>

#include <ostream>

namespace email::util {
namespace {

struct IdCase {
  const char* name;
  const char* raw;
  int64_t id;
};

void PrintTo(const IdCase& c, std::ostream* os) { *os << c.name; }

class MsgIdTable : public ::testing::TestWithParam<IdCase> {};

TEST_P(MsgIdTable, MatchesHandComputedHash) {
  Message msg = Message::parse(GetParam().raw);
  EXPECT_EQ(Util::getMsgID(&msg), GetParam().id);
}

INSTANTIATE_TEST_SUITE_P(
    Headers, MsgIdTable,
    ::testing::Values(
        IdCase{"ThreeFields", "Received: a\r\nMessage-ID: b\r\nFrom: c\r\n\r\nbody\r\n", 96354},
        // Order of the eight values, not of the header: the same three fields reordered.
        IdCase{"FieldOrderIgnored", "From: c\r\nReceived: a\r\nMessage-ID: b\r\n\r\n", 96354},
        // Above 2^31-1: printed unsigned, never negative.
        IdCase{"TopBitSet", "Subject: Hello World\r\n\r\n", 3432422020LL},
        IdCase{"EncodedSubject", "Subject: =?US-ASCII?Q?Hello_World?=\r\n\r\n", 3432422020LL},
        IdCase{"EncodedSubjectB", "Subject: =?utf-8?B?SGVsbG8gV29ybGQ=?=\r\n\r\n", 3432422020LL},
        IdCase{"FoldedSubject", "Subject: Hello\r\n\tWorld\r\n\r\n", 3432422020LL},
        IdCase{"BlanksAroundSubject", "Subject:   Hello World  \r\n\r\n", 3432422020LL},
        IdCase{"TwoReceived", "Received: x\r\nReceived: y\r\n\r\n", 117270},
        IdCase{"TwoReceivedSwapped", "Received: y\r\nReceived: x\r\n\r\n", 118230},
        IdCase{"NameWithoutCase", "RECEIVED: x\r\nreceived: y\r\n\r\n", 117270},
        IdCase{"FoldedLfSource", "Received: from a\n\tby b\n\nbody\n", 2920114970LL},
        IdCase{"FoldedCrlfSource", "Received: from a\r\n\tby b\r\n\r\nbody\r\n", 2920114970LL},
        IdCase{"NoneOfTheEight", "X-Foo: 1\r\n\r\nbody\r\n", 0},
        IdCase{"UnknownCharsetUndecoded", "Subject: =?bogus-cs?Q?x?=\r\n\r\n", 269662608},
        // Decoded to characters: u-umlaut and sharp s are single code units.
        IdCase{"Latin1Decoded", "Subject: =?ISO-8859-1?Q?Gr=FC=DFe?=\r\n\r\n", 69215351},
        IdCase{"RawLatin1Bytes", "Subject: Gr\xFC\xDF" "e\r\n\r\n", 69215351}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MsgId, NoMessageIsZero) { EXPECT_EQ(Util::getMsgID(nullptr), 0); }

// A message whose source is gone cannot deliver its headers.
class GoneMessage : public Message {
 public:
  std::vector<std::string> getHeader(std::string_view) const override { throw MessagingError("folder closed"); }
};

TEST(MsgId, FailureIsMinusOne) {
  GoneMessage msg;
  testing::internal::CaptureStdout();
  EXPECT_EQ(Util::getMsgID(&msg), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Exception in Util.getMsgID : folder closed\n");
}

TEST(MsgId, WrapsAtThirtyTwoBits) {
  // 7 letters already pass 2^32: the value must wrap, not saturate or go negative.
  std::u16string text = u"zzzzzzzzzzzzzzzz";
  uint64_t h = 0;
  for (char16_t c : text) h = (31 * h + c) % 4294967296ULL;
  EXPECT_EQ(Util::hashUnits(text), static_cast<uint32_t>(h));
}

}  // namespace
}  // namespace email::util
