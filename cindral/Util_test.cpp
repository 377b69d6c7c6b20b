/*
 * Tests the Util value readers and URI helpers, then readAnswer, readListing and xmlSafeText. The
 * entries helper flattens each DavEntry it is handed into "href|value|..." with "-" for missing
 * parts, so the cases compare plain string lists. When given a problem pointer, entries also
 * checks that again fired at most once, carrying the returned problem. The limit tests build their
 * answers from kEntriesAlways, kBytesPerEntry, kFaultsAlways and kBytesPerFault, and bound the
 * thread's CPU time.
 */
#include "cindral/Util.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "cindral/Cindral.h"
#include "cindral/CindralErrors.h"
#include "cindral/DavMethods.h"
#include "cindral/HttpClient.h"
#include "cindral/Xml.h"
#include "common/testing/CpuTime.h"

namespace cindral {
namespace {

TEST(Util, IntValues) {
  struct Case {
    std::optional<std::string> text;
    int expected;
  } cases[] = {
      {"42", 42}, {" \t-7\n", -7}, {"+3", 3}, {"4x", -1}, {"", -1}, {"  ", -1}, {std::nullopt, -1}, {"99999999999", -1},
  };
  // Every case uses -1 as the default, so -1 marks a case with no integer, including an overflow
  // and text that is blank after trimming.
  for (const auto& c : cases) EXPECT_EQ(Util::getIntValue(c.text, -1), c.expected) << c.text.value_or("<none>");
}

TEST(Util, BooleanAndStringValues) {
  EXPECT_FALSE(Util::getBooleanValue("0", true));
  EXPECT_TRUE(Util::getBooleanValue("1", false));
  // "yes" holds no integer, so the result is def whichever way it is set.
  EXPECT_TRUE(Util::getBooleanValue("yes", true));
  EXPECT_FALSE(Util::getBooleanValue("yes", false));
  EXPECT_TRUE(Util::getBooleanValue(std::nullopt, true));
  // getStringValue keeps the text untrimmed.
  EXPECT_EQ(Util::getStringValue(" untrimmed ", "d"), " untrimmed ");
  EXPECT_EQ(Util::getStringValue(std::nullopt, "d"), "d");
}

TEST(Util, MessageIdRule) {
  // The id is the decoded path's last segment, or the whole path when its
  // last "/" is first or last.
  struct Case {
    const char* path;
    const char* id;
  } cases[] = {
      {"/folders/inbox/MSG123.eml", "MSG123.eml"},
      {"/onlyname", "/onlyname"},
      {"/a/b/", "/a/b/"},
      {"/folders/inbox/My%20Msg.eml", "My Msg.eml"},
  };
  // Decoding comes before the split, so "%20" in the last segment becomes a space.
  for (const auto& c : cases) EXPECT_EQ(lastSegment(percentDecode(c.path)), c.id) << c.path;
}

TEST(Util, UriHelpers) {
  EXPECT_EQ(pathOf("http://h:1/a/b?c#d"), "/a/b?c");
  EXPECT_EQ(pathOf("http://h"), "/");
  EXPECT_EQ(pathOf("/x"), "/x");
  // The blank and the byte above 126 are both encoded with upper-case hex.
  EXPECT_EQ(escapeUri("http://h/My Folder/\xe9"), "http://h/My%20Folder/%E9");
  EXPECT_EQ(escapeUri("http://h/a%20b/"), "http://h/a%20b/");
  // "%2x" is kept because 'x' is no hex digit, and the final '%' has no two characters after it.
  EXPECT_EQ(percentDecode("a%2x%41%"), "a%2xA%");
}

// entries: what readAnswer (or, with problem, readListing) hands on: each
// entry's href and values, "-" for one that is missing.
std::vector<std::string> entries(const std::string& xml, const std::vector<PropName>& props,
                                 std::string* problem = nullptr) {
  std::vector<std::string> out;
  auto each = [&](DavEntry& e) {
    std::string line = e.href.value_or("-");
    for (const auto& v : e.values) line += "|" + v.value_or("-");
    out.push_back(line);
  };
  // Without a problem pointer, the strict reader throws on a document that is not well-formed.
  if (!problem) {
    readAnswer(xml, props, each);
  } else {
    std::vector<std::string> told;
    *problem = readListing(
        xml, props,
        [&](const std::string& p) {
          told.push_back(p);
          // again comes before the repaired reading's first entry, so clearing here drops whatever
          // the failed strict pass handed on.
          out.clear();
        },
        each);
    // again comes once, with the problem, for a listing that is not well-formed.
    EXPECT_EQ(told, problem->empty() ? std::vector<std::string>{} : std::vector<std::string>{*problem});
  }
  return out;
}

TEST(Xml, EntriesGiveTheirFirstAddressAndTheFirstOfEachValueOfTheirFirstProp) {
  const std::string ns = "xmlns:D=\"DAV:\" xmlns:x=\"urn:x\" xmlns:o=\"urn:other\"";
  // The order of props sets the order of values on each line: a, b, then c.
  std::vector<PropName> props = {{"urn:x", "a"}, {"urn:x", "b"}, {"DAV:", "c"}};
  struct Case {
    const char* name;
    std::string xml;
    std::vector<std::string> expected;
  } cases[] = {
      {"values in any order, missing ones, first of each",
       "<D:response><D:href>/m/1</D:href><D:propstat><D:prop><x:b>2</x:b><x:a>1</x:a><x:a>again</x:a></D:prop>"
       "</D:propstat></D:response>",
       {"/m/1|1|2|-"}},
      {"only the first href, propstat and prop count",
       "<D:response><D:propstat><D:status>x</D:status><D:prop><x:a>1</x:a></D:prop><D:prop><x:b>no</x:b></D:prop>"
       "</D:propstat><D:href>/m/1</D:href><D:href>/m/2</D:href><D:propstat><D:prop><D:c>no</D:c></D:prop>"
       "</D:propstat></D:response>",
       {"/m/1|1|-|-"}},
      {"by namespace, never by prefix",
       "<D:response xmlns:x=\"urn:other\" xmlns:y=\"urn:x\"><o:href>no</o:href><D:propstat><D:prop><x:a>no</x:a>"
       "<y:a>1</y:a><c>no</c><o:c xmlns:o=\"DAV:\">3</o:c></D:prop></D:propstat></D:response>",
       {"-|1|-|3"}},
      {"all the text inside a value: entities, character references, CDATA, inner elements",
       "<D:response><D:href>/a?b=1&amp;c=2</D:href><D:propstat><D:prop><x:a>&lt;&#233;<![CDATA[<x>]]><i>in</i>"
       "<!-- no -->!</x:a><x:b></x:b></D:prop></D:propstat></D:response>",
       {"/a?b=1&c=2|<\xc3\xa9<x>in!||-"}},
      {"entries are the root's children only, in order",
       "<D:response><D:href>/1</D:href><o:x><D:response><D:href>/no</D:href></D:response></o:x></D:response>"
       "<o:x><D:response><D:href>/no</D:href></D:response></o:x><o:response/><D:response/>",
       {"/1|-|-|-", "-|-|-|-"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case is wrapped in a multistatus root that declares the three prefixes, so its
    // responses are children of the root.
    EXPECT_EQ(entries("<D:multistatus " + ns + ">" + c.xml + "</D:multistatus>", props), c.expected);
  }
  // The root itself is never an entry.
  EXPECT_EQ(entries("<D:response " + ns + "><D:href>/r</D:href></D:response>", props), std::vector<std::string>{});
}

TEST(Xml, ARepairedListingCountsEveryEntryBelowTheRootInDocumentOrder) {
  // The second entry's value closes with a wrong name: in recovery the
  // third entry opens inside the second, and the root is never closed.
  const std::string xml =
      "<D:multistatus xmlns:D=\"DAV:\" xmlns:x=\"urn:x\"><D:response><D:href>/1</D:href></D:response>"
      "<D:response><D:href>/2</D:href><D:propstat><D:prop><x:a>two</x:b></D:propstat></D:response>"
      "<D:response><D:href>/3</D:href><D:propstat><D:prop><x:a>three</x:a></D:prop></D:propstat></D:response>"
      "<D:response><D:href>/4\xe9</D:href></D:response></D:multistatus>";
  std::string problem;
  // Repaired, every response below the root counts, so the third entry nested inside the second is
  // still handed on, and the stray byte after "/4" is read as its two-byte UTF-8 form.
  auto got = entries(xml, {{"urn:x", "a"}}, &problem);
  EXPECT_EQ(problem.rfind("line 1: ", 0), 0u) << problem;
  EXPECT_EQ(got, (std::vector<std::string>{"/1|-", "/2|two", "/3|three", "/4\xc3\xa9|-"}));
  // A well-formed listing is read once.
  got = entries("<D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>/1</D:href></D:response></D:multistatus>", {},
                &problem);
  // A well-formed listing gives "" and never calls again, which the helper checks.
  EXPECT_EQ(problem, "");
  EXPECT_EQ(got, std::vector<std::string>{"/1"});
}

TEST(Xml, AnAnswerOfMoreEntriesThanItsSizeCarriesIsRefused) {
  // Each empty response is 13 bytes.
  auto answer = [](size_t n) {
    std::string xml = "<D:multistatus xmlns:D=\"DAV:\">";
    for (size_t i = 0; i < n; ++i) xml += "<D:response/>";
    return xml + "</D:multistatus>";
  };
  for (bool listing : {false, true}) {
    SCOPED_TRACE(listing ? "listing" : "answer");
    size_t handed = 0;
    auto read = [&](const std::string& xml) {
      handed = 0;
      auto count = [&](DavEntry&) { ++handed; };
      if (listing)
        readListing(
            xml, {}, [](const std::string&) {}, count);
      else
        readAnswer(xml, {}, count);
    };
    // 13 bytes an entry: a few thousand always, then one for every kBytesPerEntry bytes.
    read(answer(kEntriesAlways));
    // The allowance is kEntriesAlways plus the size over kBytesPerEntry, so exactly kEntriesAlways
    // entries always fit.
    EXPECT_EQ(handed, kEntriesAlways);
    std::string many = answer(kEntriesAlways + 1000);
    try {
      read(many);
      ADD_FAILURE() << "read";
    } catch (const HttpException& e) {
      EXPECT_STREQ(e.what(), "XML: the answer holds more entries than its size allows");
    }
    // Entries are handed on until the count passes the allowance; the next one stops the parser
    // and throws, in the strict pass of a listing too.
    EXPECT_EQ(handed, kEntriesAlways + many.size() / kBytesPerEntry);
  }
}

TEST(Xml, ARepairedReadingEndsAfterAsManyFaultsAsItsSizeAllows) {
  // Every "&" without a name after it is a fault: a few are read past, a
  // largest answer of them ends the reading at the limit, in bounded time.
  const std::string head = "<D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>/1</D:href></D:response>";
  const std::string tail = "<D:response><D:href>/2</D:href></D:response></D:multistatus>";
  // The second count makes the body exactly kMaxBody bytes.
  for (size_t faults : {size_t(1000), HttpClient::kMaxBody - head.size() - tail.size()}) {
    SCOPED_TRACE(faults);
    std::string body = head + std::string(faults, '&') + tail;
    const int64_t cpu0 = platform::threadCpuNanos();
    std::string problem;
    auto got = entries(body, {}, &problem);
    // The problem is the strict pass's first fatal fault, whatever the repaired reading meets
    // later.
    EXPECT_EQ(problem, "line 1: xmlParseEntityRef: no name");
    // Past maxFaults_ the source stops giving text, so the tail holding "/2" is never read.
    bool cut = faults > kFaultsAlways + body.size() / kBytesPerFault;
    std::vector<std::string> expected = {"/1", "/2"};
    if (cut) expected.pop_back();
    EXPECT_EQ(got, expected);
    EXPECT_LT(platform::threadCpuNanos() - cpu0, common::testing::cpuBound(10, 40));
  }
}

TEST(Xml, NoEntitiesNoDtdNoNetwork) {
  // A document type would bring entities (external files, exponential
  // expansion): gateway answers never have one, so it is refused.
  const char* hostile[] = {
      "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><r>&e;</r>",
      "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
      "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">]><r>&d;&d;</r>",
      "<!DOCTYPE r SYSTEM \"http://127.0.0.1:9/x.dtd\"><r/>",
  };
  // Each of these documents declares a document type; the reader stops at it and throws, so none
  // of its entities is read.
  for (const char* x : hostile) EXPECT_THROW(readAnswer(x, {}, [](DavEntry&) {}), HttpException) << x;
  EXPECT_THROW(readAnswer("<r><unclosed></r>", {}, [](DavEntry&) {}), HttpException);
  // Empty text holds no element, which the strict reader treats as not well-formed.
  EXPECT_THROW(readAnswer("", {}, [](DavEntry&) {}), HttpException);
}

TEST(Xml, DeepNestingFailsCleanly) {
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "<a>";
  // The elements are never closed, so the strict reading must end with HttpException.
  EXPECT_THROW(readAnswer(deep, {}, [](DavEntry&) {}), HttpException);
}

TEST(Xml, SafeTextIsUtf8ThatXmlCanHold) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain text\t\r\n", "plain text\t\r\n"},
      {"caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"},  // valid UTF-8 kept
      {"caf\xe9", "caf\xc3\xa9"},                                // Latin-1 byte
      {"\xc3", "\xc3\x83"},                                      // a sequence cut short
      {"a\x01\x1f"
       "b",
       "a??b"},  // controls XML refuses
      {"\xff\xfe", "\xc3\xbf\xc3\xbe"},
  };
  // Bytes that are no valid UTF-8 become two bytes each, 0xC0|c>>6 and 0x80|c&0x3F: 0xC3 alone
  // gives C3 83. Controls other than tab, CR and LF become '?'.
  for (const auto& c : cases) EXPECT_EQ(xmlSafeText(c.in), c.out) << c.in;
}

TEST(Xml, ReadingNamesWhatIsWrong) {
  try {
    readAnswer("<a><b></a>", {}, [](DavEntry&) {});
    FAIL();
  } catch (const HttpException& e) {
    // The message starts with the fixed prefix and then the fault's "line N: " from describe.
    EXPECT_EQ(std::string(e.what()).rfind("XML: the answer is not a well-formed document (line 1: ", 0), 0u)
        << e.what();
  }
  auto nothing = [](const std::string&) { ADD_FAILURE() << "again"; };
  auto none = [](DavEntry&) {};
  // The repaired reading finds no element either, so it throws without calling again.
  EXPECT_THROW(readListing("no xml at all", {}, nothing, none), HttpException);
  try {
    // The document type is refused in the strict pass, so no repaired reading follows.
    readListing("<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>", {}, nothing, none);
    FAIL();
  } catch (const HttpException& e) {
    EXPECT_STREQ(e.what(), "XML: a document type declaration is refused");
  }
  // A well-formed document with one element gives "" even though it holds no entries.
  EXPECT_EQ(readListing("<a/>", {}, nothing, none), "");
}

}  // namespace
}  // namespace cindral
