// The encoded-word decoder against GMime's decoder on well-formed words,
// where both must agree (GMime gives UTF-8; ours gives Windows-1252).
#include "qvext/Rfc2047.h"

#include <gmime/gmime.h>
#include <gtest/gtest.h>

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

}  // namespace
