#include "cindral/Util.h"

#include <gtest/gtest.h>

#include "cindral/Cindral.h"
#include "cindral/CindralErrors.h"
#include "cindral/DavMethods.h"
#include "cindral/Xml.h"

namespace cindral {
namespace {

XmlDoc doc(const std::string& inner) { return XmlDoc::parse("<r xmlns:D=\"DAV:\">" + inner + "</r>"); }

TEST(Util, IntValues) {
  struct Case {
    const char* xml;
    int expected;
  } cases[] = {
      {"<D:v>42</D:v>", 42},
      {"<D:v> \t-7\n</D:v>", -7},
      {"<D:v>+3</D:v>", 3},
      {"<D:v>4x</D:v>", -1},
      {"<D:v></D:v>", -1},
      {"<D:v>  </D:v>", -1},
      {"", -1},
      {"<D:v>99999999999</D:v>", -1},
  };
  for (const auto& c : cases) {
    XmlDoc d = doc(c.xml);
    EXPECT_EQ(Util::getIntValue(firstChild(d.root(), Cindral::NS_DAV, "v"), -1), c.expected) << c.xml;
  }
}

TEST(Util, BooleanAndStringValues) {
  XmlDoc d = doc("<D:a>0</D:a><D:b>1</D:b><D:c>yes</D:c><D:s> untrimmed </D:s>");
  xmlNode* r = d.root();
  EXPECT_FALSE(Util::getBooleanValue(firstChild(r, Cindral::NS_DAV, "a"), true));
  EXPECT_TRUE(Util::getBooleanValue(firstChild(r, Cindral::NS_DAV, "b"), false));
  EXPECT_TRUE(Util::getBooleanValue(firstChild(r, Cindral::NS_DAV, "c"), true));
  EXPECT_FALSE(Util::getBooleanValue(firstChild(r, Cindral::NS_DAV, "c"), false));
  EXPECT_TRUE(Util::getBooleanValue(firstChild(r, Cindral::NS_DAV, "missing"), true));
  EXPECT_EQ(Util::getStringValue(firstChild(r, Cindral::NS_DAV, "s"), "d"), " untrimmed ");
  EXPECT_EQ(Util::getStringValue(firstChild(r, Cindral::NS_DAV, "missing"), "d"), "d");
}

TEST(Util, LookupsGoByNamespaceNotPrefix) {
  XmlDoc d = XmlDoc::parse("<x:r xmlns:x=\"DAV:\" xmlns:D=\"urn:other\"><D:v>1</D:v><x:v>2</x:v></x:r>");
  EXPECT_EQ(Util::getIntValue(firstChild(d.root(), Cindral::NS_DAV, "v"), -1), 2);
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
  for (const auto& c : cases) EXPECT_EQ(lastSegment(percentDecode(c.path)), c.id) << c.path;
}

TEST(Util, UriHelpers) {
  EXPECT_EQ(pathOf("http://h:1/a/b?c#d"), "/a/b?c");
  EXPECT_EQ(pathOf("http://h"), "/");
  EXPECT_EQ(pathOf("/x"), "/x");
  EXPECT_EQ(escapeUri("http://h/My Folder/\xe9"), "http://h/My%20Folder/%E9");
  EXPECT_EQ(escapeUri("http://h/a%20b/"), "http://h/a%20b/");
  EXPECT_EQ(percentDecode("a%2x%41%"), "a%2xA%");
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
  for (const char* x : hostile) EXPECT_THROW(XmlDoc::parse(x), HttpException) << x;
  EXPECT_THROW(XmlDoc::parse("<r><unclosed></r>"), HttpException);
  EXPECT_THROW(XmlDoc::parse(""), HttpException);
}

TEST(Xml, DeepNestingFailsCleanly) {
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "<a>";
  EXPECT_THROW(XmlDoc::parse(deep), HttpException);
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
  for (const auto& c : cases) EXPECT_EQ(xmlSafeText(c.in), c.out) << c.in;
}

TEST(Xml, ParseNamesWhatIsWrong) {
  try {
    XmlDoc::parse("<a><b></a>");
    FAIL();
  } catch (const HttpException& e) {
    EXPECT_EQ(std::string(e.what()).rfind("XML: the answer is not a well-formed document (line 1: ", 0), 0u)
        << e.what();
  }
  std::string problem;
  EXPECT_THROW(XmlDoc::parseListing("no xml at all", problem), HttpException);
  EXPECT_THROW(XmlDoc::parseListing("<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>", problem), HttpException);
  XmlDoc ok = XmlDoc::parseListing("<a/>", problem);
  EXPECT_TRUE(problem.empty());
}

}  // namespace
}  // namespace cindral
