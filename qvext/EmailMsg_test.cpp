/*
 * Tests how EmailMsg turns raw message text into the body text, the header block, the decoded
 * Subject and From, the recipients and the other header lines, together with the line decoders and
 * header decoding it relies on. Most tests are tables of raw text against the exact expected
 * output, so the order in which parts are written and the line end each line keeps are checked
 * byte for byte. Further tests check the bounds: output never larger than the raw text, overlong
 * lines cut to kMaxLineLength, and deeply nested parts parsed without running out of stack.
 */
#include "qvext/EmailMsg.h"

#include <gtest/gtest.h>

#include "qvext/LineDecoders.h"
#include "qvext/Rfc2047.h"

namespace {

using qvext::EmailMsg;

// The epilogue after the closing boundary comes first in the body, then the parts in order. The
// preamble "pre" is dropped, a boundary line with junk after it still opens the next part, and of
// two Subject lines the last one wins.
TEST(EmailMsg, BoundaryPrefixEpilogueFirstAndLastSubject) {
  EmailMsg m(1,
             "Subject: first\r\nSubject: second\r\nFrom: a@b.c\r\nContent-Type: multipart/mixed; boundary=XX\r\n\r\n"
             "pre\r\n--XX\r\nContent-Type: text/plain\r\n\r\nhello there\r\n--XXjunk\r\nContent-Type: text/plain\r\n"
             "\r\nsecond part\r\n--XX--\r\nepilogue text\r\n");
  EXPECT_EQ(m.content(), "epilogue text\r\nhello there\r\nsecond part\r\n");
  EXPECT_EQ(m.subject(), "second");
  EXPECT_EQ(m.from(), "a@b.c");
}

TEST(EmailMsg, BodyTextTable) {
  struct Case {
    const char* name;
    std::string raw;
    std::string content;
  };
  // "Hi" and empty lines are dropped because they are under three characters. Lone CR and LF end
  // lines and stay as received. Base64 is decoded one line at a time, so a tag split across two
  // lines stays split. Image and application parts vanish, and quoted-printable text is left
  // encoded. In the uu row the empty line, the begin line, the backquote line and the end line
  // each give a bare CR LF.
  const Case cases[] = {
      {"short lines dropped", "Subject: x\r\n\r\nHi\r\n\r\nHello there\r\n", "Hello there\r\n"},
      {"lone LF and lone CR end lines, and stay", "Subject: x\n\nabc\rdef\n", "abc\rdef\n"},
      {"base64 decoded per line",
       "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n--b1\r\nContent-Type: text/plain\r\n\r\nplain line\r\n"
       "--b1\r\nContent-Type: text/html\r\nContent-Transfer-Encoding: base64\r\n\r\nPGI+SGVs\r\nbG88L2I+\r\n"
       "--b1\r\nContent-Type: image/gif\r\n\r\nGIF89a-binary\r\n--b1--\r\n",
       "plain line\r\n<b>Hel\r\nlo</b>\r\n"},
      {"empty base64 line gives a bare line end",
       "Content-Transfer-Encoding: BASE64\r\n\r\nYWJj\r\n\r\n", "abc\r\n\r\n"},
      {"application part skipped",
       "Content-Type: multipart/mixed; boundary=q\r\n\r\n--q\r\nContent-Type: application/pdf\r\n\r\nsecret stuff\r\n"
       "--q\r\n\r\nvisible text\r\n--q--\r\n",
       "visible text\r\n"},
      {"quoted-printable left as it is", "Content-Transfer-Encoding: quoted-printable\r\n\r\nsoft=\r\nb=3Dc\r\n",
       "soft=\r\nb=3Dc\r\n"},
      {"digest child without type is text",
       "Content-Type: multipart/digest; boundary=d\r\n\r\n--d\r\n\r\ndigest body\r\n--d--\r\n", "digest body\r\n"},
      {"message part taken apart",
       "Content-Type: message/rfc822\r\n\r\n\r\nSubject: inner\r\n\r\ninner body\r\n", "inner body\r\n"},
      {"no empty line: all header", "Subject: x\r\nFrom: y\r\n", ""},
      {"opening boundary never seen: preamble only",
       "Content-Type: multipart/mixed; boundary=zz\r\n\r\nno parts here\r\n", ""},
      {"ordinary Begin line is plain text", "Subject: x\r\n\r\nBegin the meeting at ten\r\n",
       "Begin the meeting at ten\r\n"},
      {"second line Begin without a uu header is plain",
       "Subject: x\r\n\r\nfirst line\r\nBegin the meeting at ten\r\n",
       "first line\r\nBegin the meeting at ten\r\n"},
      {"uuencoded part decoded",
       "Subject: x\r\n\r\n\r\nbegin 644 a.txt\r\n#86)C\r\n`\r\nend\r\n", "\r\n\r\nabc\r\n\r\n\r\n"},
  };
  for (const Case& c : cases) {
    EmailMsg m(1, c.raw);
    EXPECT_EQ(m.content(), c.content) << c.name;
  }
}

// The leading "+OK" status line is not taken as a header. It is left out of the header block, and
// the Subject after it is still found.
TEST(EmailMsg, PopStatusLineIsDropped) {
  EmailMsg m(2, "+OK 120 octets\r\nSubject: x\r\n\r\nHello there\r\n");
  EXPECT_EQ(m.headers(), "Subject: x\r\n");
  EXPECT_EQ(m.subject(), "x");
  EXPECT_EQ(m.content(), "Hello there\r\n");
}

// A tab-led line, an =-led line and a quote-led line each continue the header before them, joined
// with one blank. "From :" is not the From header but is kept among the other lines. findHeader
// matches a prefix without case and returns the text after the colon. Subject and X-Mailer are not
// among those lines, yet both stay in the header block.
TEST(EmailMsg, HeaderLinesAndContinuations) {
  EmailMsg m(1, "Subject: a\r\n\tb\r\nX-Test: 1\r\n=more\r\nFrom : fake@x.y\r\nX-Mailer: M\r\n\"quoted\r\n\r\nbody\r\n");
  EXPECT_EQ(m.subject(), "a b");
  EXPECT_EQ(m.findHeader("x-test"), "1 =more");
  EXPECT_EQ(m.from(), "");                      // "From :" is not the From header
  EXPECT_EQ(m.findHeader("From"), "fake@x.y");  // but one of the other lines
  EXPECT_EQ(m.findHeader("X-Mailer"), "");      // X-Mailer is taken apart
  EXPECT_EQ(m.findHeader("Subj"), "");
  EXPECT_EQ(m.headers(), "Subject: a b\r\nX-Test: 1 =more\r\nFrom : fake@x.y\r\nX-Mailer: M \"quoted\r\n");
}

// Encoded words in Subject and From are decoded into single Cp1252 bytes, and the address part of
// From is kept as it stands.
TEST(EmailMsg, EncodedWordsDecodedIntoCp1252) {
  EmailMsg m(1, "Subject: =?ISO-8859-1?Q?Caf=E9?=\r\nFrom: =?utf-8?B?SsO8cmdlbg==?= <j@x.de>\r\n\r\n");
  EXPECT_EQ(m.subject(), "Caf\xE9");
  EXPECT_EQ(m.from(), "J\xFCrgen <j@x.de>");
}

TEST(Rfc2047, Table) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Blanks between two encoded words are dropped, but blanks next to plain words stay. An unknown
  // charset still decodes, while a broken word or one with an unknown encoding stays as written. A
  // language tag after * in the charset is ignored.
  const Case cases[] = {
      {"plain \xE9 text", "plain \xE9 text"},
      {"=?iso-8859-1?q?a_b?= =?iso-8859-1?q?c?=", "a bc"},
      {"x =?iso-8859-1?q?a?= y", "x a y"},
      {"=?x-unknown?q?caf=E9?=", "caf\xE9"},
      {"=?broken", "=?broken"},
      {"=?utf-8?x?abc?=", "=?utf-8?x?abc?="},
      {"=?UTF-8*en?Q?=E2=82=AC?=", "\x80"},
  };
  for (const Case& c : cases) EXPECT_EQ(qvext::decodeHeaderText(c.in), c.out) << c.in;
}

// The To entries come first, then a comma and the Cc entries. An entry with blanks or quotes is
// wrapped in quotes with inner quotes doubled, and an empty entry between commas is dropped.
TEST(EmailMsg, Recipients) {
  EXPECT_EQ(EmailMsg(1, "Cc: a@b.c\r\n\r\n").recipients(), "a@b.c");
  EXPECT_EQ(EmailMsg(1, "To: Bob Smith <b@x.y>\r\nCc: a@b.c\r\n\r\n").recipients(), "\"Bob Smith <b@x.y>\",a@b.c");
  EXPECT_EQ(EmailMsg(1, "To: \"Doe, J\" <j@d.e>, ,k@l.m\r\n\r\n").recipients(), "\"\"\"Doe, J\"\" <j@d.e>\",k@l.m");
  EXPECT_EQ(EmailMsg(1, "Subject: none at all\r\n\r\n").recipients(), "");
}

// Lines keep the line ends they came with, so neither the body text nor the
// header block is ever longer than the raw text.
TEST(EmailMsg, LineEndsKeptAsReceived) {
  struct Case {
    const char* name;
    std::string raw;
    std::string content;
    std::string headers;
  };
  std::string lfBody;
  for (int i = 0; i < 20; ++i) lfBody += "abc\n";
  // Rows without a final line end show when CR LF is taken back. "Subject: x\r\nFrom: y" is 20
  // bytes, and adding CR LF would make the block 22, so none is added. "\nabc" is 4 bytes against
  // 5 for "abc\r\n", so abc stays bare. "Subject: x\r\n\r\nabc" has room, so abc gets CR LF.
  const Case cases[] = {
      {"LF only", "Subject: x\n\n" + lfBody + "http://end.example/x\n", lfBody + "http://end.example/x\n",
       "Subject: x\n"},
      {"CR only", "Subject: x\rTo: y\r\rabc\rdef\r", "abc\rdef\r", "Subject: x\rTo: y\r"},
      {"mixed", "Subject: x\r\n\nabc\ndef\r\n", "abc\ndef\r\n", "Subject: x\r\n"},
      {"header only, no final line end", "Subject: x\r\nFrom: y", "", "Subject: x\r\nFrom: y"},
      {"header only", "Subject: x\r\nFrom: y\r\n", "", "Subject: x\r\nFrom: y\r\n"},
      // A last line without a line end gets CR LF where the text has room.
      {"body without final line end", "Subject: x\r\n\r\nabc", "abc\r\n", "Subject: x\r\n"},
      {"no room for CR LF", "\nabc", "abc", ""},
      {"base64 with empty LF lines", "Content-Transfer-Encoding: base64\n\n\n\nQUJD\n\n", "\n\nABC\n\n",
       "Content-Transfer-Encoding: base64\n"},
      // "MA" announces 45 bytes and gives no more than its 2 characters.
      {"uuencoded short lines", "Subject: u\n\nfirst\nbegin 644 f\nMA\nend\n",
       qvext::decodeUuLine("first") + "\n\n" + qvext::decodeUuLine("MA").substr(0, 2) + "\n\n", "Subject: u\n"},
  };
  // Besides the exact texts, every row checks that both outputs are no larger than the raw text.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EmailMsg m(1, c.raw);
    EXPECT_EQ(m.content(), c.content);
    EXPECT_EQ(m.headers(), c.headers);
    EXPECT_LE(m.content().size(), c.raw.size());
    EXPECT_LE(m.headers().size(), c.raw.size());
  }
}

// A line longer than the bound is cut to its first kMaxLineLength bytes, in
// the body and in the header (continuations included).
TEST(EmailMsg, OverlongLinesAreCut) {
  // The subject line together with its continuation is cut to bound bytes, so the subject keeps
  // bound less the 9 bytes of "Subject: ". The To line after it is still read.
  const size_t bound = qvext::MimeMessage::kMaxLineLength;
  std::string longLine(3 * bound, 'a');
  EmailMsg body(1, "Subject: x\r\n\r\n" + longLine + "\r\nnext line\r\n");
  EXPECT_EQ(body.content(), std::string(bound, 'a') + "\r\nnext line\r\n");
  EmailMsg subject(1, "Subject: " + longLine + "\r\n " + longLine + "\r\nTo: t@x.y\r\n\r\nbody text\r\n");
  EXPECT_EQ(subject.subject().size(), bound - std::string("Subject: ").size());
  EXPECT_EQ(subject.recipients(), "t@x.y");
  EXPECT_EQ(subject.content(), "body text\r\n");
}

// 5000 nested message parts, then 5000 nested multiparts. The test asks only that parsing returns
// and that the innermost text reaches the body.
TEST(EmailMsg, DeepNestingStopsAtTheLimit) {
  std::string raw;
  const int depth = 5000;
  for (int i = 0; i < depth; ++i) raw += "Content-Type: message/rfc822\r\n\r\n";
  raw += "Subject: deep\r\n\r\ninnermost text\r\n";
  EmailMsg m(1, raw);  // no stack overflow
  // Below the limit the lines are plain body lines of the last part taken apart.
  EXPECT_NE(m.content().find("innermost text"), std::string::npos);
  std::string multi;
  for (int i = 0; i < depth; ++i) multi += "Content-Type: multipart/mixed; boundary=b" + std::to_string(i) +
                                          "x\r\n\r\n--b" + std::to_string(i) + "x\r\n";
  multi += "\r\nleaf text\r\n";
  EmailMsg n(1, multi);
  EXPECT_NE(n.content().find("leaf text"), std::string::npos);
}

// Base64 decoding skips blanks and characters outside its alphabet, accepts missing padding and
// stops at the first pad. The uu decoder gives nothing for begin and end lines, for "Table", or
// for a lone length character.
TEST(LineDecoders, Table) {
  EXPECT_EQ(qvext::decodeBase64Line("PGI+SGVs"), "<b>Hel");
  EXPECT_EQ(qvext::decodeBase64Line("YWJjZA"), "abcd");
  EXPECT_EQ(qvext::decodeBase64Line("YW Jj!"), "abc");
  EXPECT_EQ(qvext::decodeBase64Line("YQ==YWJj"), "a");
  EXPECT_EQ(qvext::decodeUuLine("#86)C"), "abc");
  EXPECT_EQ(qvext::decodeUuLine("begin 644 x"), "");
  EXPECT_EQ(qvext::decodeUuLine("END"), "");
  EXPECT_EQ(qvext::decodeUuLine("Table"), "");
  EXPECT_EQ(qvext::decodeUuLine("M"), "");
}

}  // namespace
