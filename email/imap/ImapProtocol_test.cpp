/*
 * Checks the framer, the parser and argument quoting against exact expected output or refusal
 * reasons. frameAll drives one ImapFramer as a reading loop would, feeding fixed-size pieces and
 * draining every ready response after each, so one wire text can be checked under any split. The
 * oversize cases also time themselves, to show that refusal comes without waiting for or keeping
 * the whole input.
 */
#include "email/imap/ImapProtocol.h"

#include <gtest/gtest.h>

#include <chrono>

namespace email::imap {
namespace {

// frameAll feeds bytes in pieces of `step` and collects the responses.
std::vector<std::string> frameAll(std::string_view bytes, size_t step, ImapFramer::Result* last = nullptr) {
  ImapFramer f;
  std::vector<std::string> out;
  ImapFramer::Result r = ImapFramer::Result::Incomplete;
  for (size_t i = 0; i < bytes.size(); i += step) {
    f.feed(bytes.substr(i, step));
    std::string raw;
    while ((r = f.next(raw)) == ImapFramer::Result::Ready) out.push_back(raw);
    // TooLong never clears, so feeding more would change nothing.
    if (r == ImapFramer::Result::TooLong) break;
  }
  if (last) *last = r;
  return out;
}

TEST(ImapFramer, CutsResponsesWithLiteralsTheSameWhateverThePieces) {
  // The literal {15} covers "A\r\n\r\nline {3}\r\n", so the {3} inside it must not be taken for a
  // new literal; {0} has no bytes, and the last line ends in a bare LF.
  const std::string wire =
      "* 2 EXISTS\r\n"
      "* 1 FETCH (UID 7 BODY[] {15}\r\nA\r\n\r\nline {3}\r\n UID 7)\r\n"
      "* 2 FETCH (BODY[HEADER] {0}\r\n)\r\n"
      "Q1 OK done\n";
  const std::vector<std::string> want = {
      "* 2 EXISTS",
      "* 1 FETCH (UID 7 BODY[] {15}\r\nA\r\n\r\nline {3}\r\n UID 7)",
      "* 2 FETCH (BODY[HEADER] {0}\r\n)",
      "Q1 OK done",
  };
  // Pieces of 1, 2 and 5 bytes split CR LF pairs and literal lengths across feeds; wire.size()
  // gives it all at once.
  for (size_t step : {size_t(1), size_t(2), size_t(5), wire.size()}) {
    SCOPED_TRACE(step);
    EXPECT_EQ(frameAll(wire, step), want);
  }
}

TEST(ImapFramer, RefusesOverlongTextAndLiteralsBeforeKeepingThem) {
  ImapFramer::Result r;
  // A line without end, beyond the limit, arriving in large pieces.
  std::string endless(ImapFramer::kDefaultMaxText + 10, 'x');
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(frameAll(endless, 4096, &r).empty());
  EXPECT_EQ(r, ImapFramer::Result::TooLong);
  // A literal announced beyond the limit is refused at once.
  EXPECT_TRUE(frameAll("* 1 FETCH (BODY[] {4294967295}\r\n", 7, &r).empty());
  EXPECT_EQ(r, ImapFramer::Result::TooLong);
  // Many small literals adding up beyond the limit.
  ImapFramer small(100, 10);
  small.feed("* 1 FETCH (A {6}\r\nabcdef B {6}\r\nabcdef)\r\n");
  std::string raw;
  EXPECT_EQ(small.next(raw), ImapFramer::Result::TooLong);
  EXPECT_EQ(small.next(raw), ImapFramer::Result::TooLong);
  // A largest accepted literal goes through, fed as a server sends it.
  ImapFramer f;
  std::string head = "* 1 FETCH (BODY[] {" + std::to_string(ImapFramer::kDefaultMaxLiteral) + "}\r\n";
  f.feed(head);
  const std::string chunk(65536, 'a');
  size_t results = 0;
  // 1024 feeds of 64 KiB; while the literal is pending, next returns at once without searching the
  // buffer.
  for (size_t sent = 0; sent < ImapFramer::kDefaultMaxLiteral; sent += chunk.size()) {
    f.feed(chunk);
    while (f.next(raw) == ImapFramer::Result::Ready) ++results;
  }
  f.feed(")\r\n");
  ASSERT_EQ(f.next(raw), ImapFramer::Result::Ready);
  EXPECT_EQ(results, 0u);
  // raw keeps the header line with its CR LF, the literal and the closing ')', but not the final
  // CR LF: hence the +1.
  EXPECT_EQ(raw.size(), head.size() + ImapFramer::kDefaultMaxLiteral + 1);
  // Generous: a loaded machine and the sanitizer build take far longer than
  // the fraction of a second this needs.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(120));
}

TEST(ImapParser, ReadsTheResponsesTheEngineMeets) {
  std::string why;
  // The literal {5} carries ab"c), whose quote and parenthesis must stay text.
  auto r = parseResponse("* 3 FETCH (UID 17 FLAGS (\\Seen $Junk) RFC822.SIZE 1234 BODY[HEADER] {5}\r\nab\"c) NIL)", why);
  ASSERT_TRUE(r) << why;
  EXPECT_EQ(r->kind, ImapResponse::Kind::Untagged);
  EXPECT_EQ(r->number, 3u);
  EXPECT_EQ(r->name, "FETCH");
  // Item names are matched without case.
  ASSERT_TRUE(fetchItem(*r, "uid"));
  EXPECT_EQ(fetchItem(*r, "UID")->number(), 17u);
  const ImapValue* flags = fetchItem(*r, "FLAGS");
  ASSERT_TRUE(flags && flags->isList());
  ASSERT_EQ(flags->items.size(), 2u);
  EXPECT_TRUE(flags->items[0].is("\\seen"));
  EXPECT_EQ(fetchItem(*r, "RFC822.SIZE")->number(), 1234u);
  EXPECT_EQ(fetchItem(*r, "BODY[HEADER]")->text, "ab\"c)");
  EXPECT_EQ(fetchItem(*r, "BODY[HEADER]")->kind, ImapValue::Kind::String);

  r = parseResponse("Q7 NO [TRYCREATE] Mailbox doesn't exist: SpamBox", why);
  ASSERT_TRUE(r) << why;
  EXPECT_EQ(r->kind, ImapResponse::Kind::Tagged);
  EXPECT_EQ(r->tag, "Q7");
  EXPECT_EQ(r->status, "NO");
  EXPECT_EQ(r->code, "TRYCREATE");
  EXPECT_EQ(r->text, "Mailbox doesn't exist: SpamBox");

  // Names from a response code come back upper case whatever the server wrote.
  r = parseResponse("* OK [CAPABILITY IMAP4rev1 LITERAL+ LOGINDISABLED] Dovecot ready.", why);
  ASSERT_TRUE(r) << why;
  EXPECT_EQ(capabilitiesOf(*r), (std::set<std::string>{"IMAP4REV1", "LITERAL+", "LOGINDISABLED"}));

  r = parseResponse("* CAPABILITY IMAP4rev1 move UIDPLUS", why);
  ASSERT_TRUE(r) << why;
  EXPECT_EQ(capabilitiesOf(*r), (std::set<std::string>{"IMAP4REV1", "MOVE", "UIDPLUS"}));

  // On the wire the name escapes a quote and a backslash; read back it is Spam "Box\.
  r = parseResponse("* LIST (\\HasNoChildren \\NonExistent) \"/\" \"Spam \\\"Box\\\\\"", why);
  ASSERT_TRUE(r) << why;
  ASSERT_EQ(r->data.size(), 3u);
  EXPECT_EQ(r->data[2].text, "Spam \"Box\\");
  EXPECT_EQ(r->data[1].text, "/");

  r = parseResponse("* LIST () NIL INBOX", why);
  ASSERT_TRUE(r) << why;
  EXPECT_EQ(r->data[1].kind, ImapValue::Kind::Nil);

  r = parseResponse("+ Ready for literal data", why);
  ASSERT_TRUE(r) << why;
  EXPECT_EQ(r->kind, ImapResponse::Kind::Continuation);
  EXPECT_EQ(r->text, "Ready for literal data");

  r = parseResponse("* BYE Server shutting down.", why);
  ASSERT_TRUE(r) << why;
  EXPECT_EQ(r->status, "BYE");
  EXPECT_EQ(r->text, "Server shutting down.");

  r = parseResponse("* 4 EXPUNGE", why);
  ASSERT_TRUE(r) << why;
  EXPECT_EQ(r->number, 4u);
  EXPECT_EQ(r->name, "EXPUNGE");
}

TEST(ImapParser, RefusesBrokenResponsesWithAReason) {
  struct Case {
    std::string raw;
    std::string why;
  };
  // Each case reaches exactly one refusal; the nesting case opens 201 lists, far past kMaxDepth.
  const std::vector<Case> cases = {
      {"", "empty response"},
      {"Q1 FETCH (UID 1)", "tagged response without a status"},
      {"* 1 FETCH (UID 1", "unclosed list"},
      {"* 1 FETCH (BODY[] \"abc)", "unclosed quoted string"},
      {"* 1 FETCH (BODY[] {10}\r\nabc)", "literal shorter than announced"},
      {"* 1 FETCH (BODY[HEADER UID 1)", "unclosed '['"},
      {"* OK [ALERT never closed", "unclosed response code"},
      {"* 1 FETCH )", "unexpected ')'"},
      {"* 1 FETCH (" + std::string(200, '(') + std::string(200, ')') + ")", "lists nested too deep"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw.substr(0, 40));
    std::string why;
    EXPECT_FALSE(parseResponse(c.raw, why));
    EXPECT_EQ(why, c.why);
  }
}

TEST(ImapParser, HostileLargestResponsesParseOrAreRefusedInBoundedTime) {
  // A FETCH with a list of many flags, as long as the framer lets through.
  // Each value takes some 64 bytes whatever its length: a response of tiny
  // values would take 30 times its size, and is refused; one whose values
  // average 8 bytes or more is read.
  struct Case {
    const char* item;
    bool parses;
  };
  // Items of 6, 2 and 3 bytes average under 8 bytes per value, so the budget of kMaxValuesAlways
  // plus one per 8 bytes runs out; "\Flag$Label1 " has 13 bytes and fits.
  for (const Case& k : {Case{"\\Flag ", false}, Case{"a ", false}, Case{"() ", false}, Case{"\\Flag$Label1 ", true}}) {
    SCOPED_TRACE(k.item);
    std::string raw = "* 1 FETCH (FLAGS (";
    while (raw.size() < ImapFramer::kDefaultMaxText - 20) raw += k.item;
    raw += "))";
    auto start = std::chrono::steady_clock::now();
    std::string why;
    auto r = parseResponse(raw, why);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    if (!k.parses) {
      EXPECT_FALSE(r);
      EXPECT_EQ(why, "too many items for the size of the response");
      continue;
    }
    ASSERT_TRUE(r) << why;
    // Some 1 MiB over 13 bytes is about 80000 flags.
    EXPECT_GT(fetchItem(*r, "FLAGS")->items.size(), 60000u);
    EXPECT_LE(fetchItem(*r, "FLAGS")->items.size(), kMaxValuesAlways + raw.size() / 8);
  }
}

TEST(ImapArgs, QuotesEscapesUsesLiteralsForEightBitAndRefusesLineBreaks) {
  struct Case {
    std::string value;
    ArgError err;
    bool literal;
    std::string text;
  };
  // 8-bit text goes out unchanged as a literal; the empty value becomes two quotes.
  const std::vector<Case> cases = {
      {"alice", ArgError::None, false, "\"alice\""},
      {"pa\"ss\\word", ArgError::None, false, "\"pa\\\"ss\\\\word\""},
      {"", ArgError::None, false, "\"\""},
      {"p\xe4ss", ArgError::None, true, "p\xe4ss"},
      {"pw\r\nQ2 DELETE INBOX", ArgError::LineBreakOrNul, false, ""},
      {"pw\n", ArgError::LineBreakOrNul, false, ""},
      {std::string("p\0w", 3), ArgError::LineBreakOrNul, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    ImapArg a;
    ASSERT_EQ(astring(c.value, a), c.err);
    if (c.err != ArgError::None) continue;
    EXPECT_EQ(a.literal, c.literal);
    EXPECT_EQ(a.text, c.text);
  }
}

}  // namespace
}  // namespace email::imap
