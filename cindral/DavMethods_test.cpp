/*
 * Checks the request factories of DavMethods.h against fixed expectations: method name, path,
 * header names in order, chosen header values and body. Two helpers read a built method's header
 * list, and the tests then cover the fixed body lengths, the read-flag substitution, the
 * Destination built from a message's href, HttpClient's refusal of header values holding line
 * breaks, folder-name escaping for MKCOL, the special-folder query text, and what setHeader and
 * recycle change.
 */
#include "cindral/DavMethods.h"

#include <gtest/gtest.h>

#include <cstring>

#include "cindral/Cindral.h"
#include "cindral/CindralErrors.h"
#include "cindral/HttpClient.h"

namespace cindral {
namespace {

std::string headerValue(const DavMethodBase& m, const std::string& name) {
  for (const auto& [k, v] : m.headers())
    if (k == name) return v;
  return "<none>";
}

// Names in the order they go out, duplicates kept, so a test checks order as well as presence.
std::vector<std::string> headerNames(const DavMethodBase& m) {
  std::vector<std::string> names;
  for (const auto& h : m.headers()) names.push_back(h.first);
  return names;
}

// The read-flag test below relies on the template's length being the sent length whichever value
// fills its "$".
TEST(DavMethods, BodiesHaveTheirFixedLengths) {
  EXPECT_EQ(std::strlen(kMessageListQuery), 244u);
  EXPECT_EQ(std::strlen(kFolderListQuery), 223u);
  EXPECT_EQ(std::strlen(kReadFlagTemplate), 158u);
}

TEST(DavMethods, ReadFlagBodyCarriesTheValueAndKeepsTheLength) {
  for (bool read : {false, true}) {
    DavMethodBase m = FlagMailReadMethod("http://gw/folders/inbox/MSG1.eml", read);
    EXPECT_EQ(m.method(), "PROPPATCH");
    EXPECT_EQ(m.path(), "/folders/inbox/MSG1.eml");
    EXPECT_NE(m.body()->find(std::string("<hm:read>") + (read ? "1" : "0") + "</hm:read>"), std::string::npos);
    EXPECT_EQ(m.getRequestContentLength(), 158);
    EXPECT_EQ(headerNames(m), (std::vector<std::string>{"User-Agent", "Connection", "Cache-Control", "Content-Type"}));
    EXPECT_EQ(headerValue(m, "Content-Type"), "text/xml; charset=utf-8");
  }
}

// A GET carries none of the common headers and no body, so getRequestContentLength reports -1.
TEST(DavMethods, GetCarriesOnlyUserAgentAndAccept) {
  DavMethodBase m = GetMessageMethod("http://gw/folders/inbox/MSG1.eml");
  EXPECT_EQ(m.method(), "GET");
  EXPECT_EQ(headerNames(m), (std::vector<std::string>{"User-Agent", "Accept"}));
  EXPECT_EQ(headerValue(m, "User-Agent"), "Outlook Express/5.0 (MSIE 5.0; Windows 98; DigExt; MSNIA)");
  EXPECT_EQ(headerValue(m, "Accept"), "message/rfc822, */*");
  EXPECT_FALSE(m.body());
  EXPECT_EQ(m.getRequestContentLength(), -1);
}

// Both factories have the same signature, so each check runs once for MOVE and once for COPY; the
// Destination is the target URI plus "MSG1.eml", the text after the href's last "/", with the port
// kept.
TEST(DavMethods, MoveAndCopyNameTheTargetFolderAndTheFileName) {
  for (auto make : {&MoveMethod, &CopyMessageMethod}) {
    DavMethodBase m = make("http://gw:81/folders/inbox/MSG1.eml", "http://gw:81/folders/spam/");
    EXPECT_EQ(m.path(), "/folders/inbox/MSG1.eml");
    EXPECT_EQ(headerValue(m, "Destination"), "http://gw:81/folders/spam/MSG1.eml");
    EXPECT_EQ(headerValue(m, "Allow-Rename"), "t");
    EXPECT_FALSE(m.body());
  }
  EXPECT_EQ(MoveMethod("http://gw/a/MSG1.eml", "http://gw/b/").method(), "MOVE");
  EXPECT_EQ(CopyMessageMethod("http://gw/a/MSG1.eml", "http://gw/b/").method(), "COPY");
}

// The third case follows lastSegment's rule: in "/onlyname" the only "/" is the first character,
// so the whole href is appended and the Destination holds a doubled "/".
TEST(DavMethods, DestinationKeepsTheEscapedNameAsReceived) {
  // Built from the href as it came, never from the decoded name: an escaped
  // line break stays escaped and an escaped blank stays a valid URI.
  struct Case {
    const char* href;
    const char* destination;
  } cases[] = {
      {"http://gw/folders/inbox/My%20Msg.eml", "http://gw/t/My%20Msg.eml"},
      {"http://gw/folders/inbox/x%0D%0AEvil:%201", "http://gw/t/x%0D%0AEvil:%201"},
      {"/onlyname", "http://gw/t//onlyname"},
  };
  // Escaped sequences such as %0D%0A are plain characters, so validHeaderValue accepts every
  // Destination built here.
  for (const auto& c : cases) {
    DavMethodBase m = MoveMethod(c.href, "http://gw/t/");
    EXPECT_EQ(headerValue(m, "Destination"), c.destination) << c.href;
    EXPECT_TRUE(validHeaderValue(headerValue(m, "Destination")));
  }
}

TEST(DavMethods, HeaderValuesWithLineBreaksAreRefusedBeforeSending) {
  // A raw CR LF in an href (an XML character reference) must not reach the wire.
  DavMethodBase m = MoveMethod("http://gw/folders/inbox/x\r\nEvil: 1", "http://gw/t/");
  // The test passes only if execute throws an HttpException whose text holds "invalid"; reaching
  // the FAIL line means the request went out.
  HttpClient http("http", "127.0.0.1", 9);
  try {
    http.execute(m.request());
    FAIL() << "sent";
  } catch (const HttpException& e) {
    EXPECT_NE(std::string(e.what()).find("invalid"), std::string::npos) << e.what();
  }
  for (const char* bad : {"a\rb", "a\nb", "a"}) {
    std::string v = bad;
    // The third value is "a" followed by a NUL byte, appended after construction because a C
    // string stops at NUL; a lone CR, a lone LF and a NUL are each refused.
    if (v == "a") v.push_back('\0');
    EXPECT_FALSE(validHeaderValue(v));
  }
}

// The blank becomes %20, "%" becomes %25 and byte 0xE9 becomes %E9 while "/" stays, so "a/b%c\xe9"
// gives "/folders/a/b%25c%E9/".
TEST(DavMethods, CreateFolderEscapesTheNameAsAPath) {
  DavMethodBase m = CreateFolderMethod("http://gw/folders/", "My Junk");
  EXPECT_EQ(m.method(), "MKCOL");
  EXPECT_EQ(m.path(), "/folders/My%20Junk/");
  EXPECT_EQ(headerValue(m, "Accept-CharSet"), "Windows-1252");
  EXPECT_EQ(CreateFolderMethod("http://gw/folders/", "a/b%c\xe9").path(), "/folders/a/b%25c%E9/");
  EXPECT_FALSE(m.body());
}

// One tab per nesting level and a newline after every line give the 16 lines; the schema URI is
// bound to prefix h. Content-Type here has no charset, unlike the listings, and Depth and Brief
// follow the common headers.
TEST(DavMethods, SpecialFolderQueryIsByteForByte) {
  const std::string expected =
      "<?xml version=\"1.0\"?>\n"
      "<D:propfind xmlns:D=\"DAV:\" xmlns:h=\"http://schema.test/h/\" xmlns:hm=\"urn:schemas:httpmail:\">\n"
      "\t<D:prop>\n"
      "\t\t<h:adbar/>\n"
      "\t\t<hm:contacts/>\n"
      "\t\t<hm:inbox/>\n"
      "\t\t<hm:outbox/>\n"
      "\t\t<hm:sendmsg/>\n"
      "\t\t<hm:sentitems/>\n"
      "\t\t<hm:deleteditems/>\n"
      "\t\t<hm:drafts/>\n"
      "\t\t<hm:msgfolderroot/>\n"
      "\t\t<h:maxpoll/>\n"
      "\t\t<h:sig/>\n"
      "\t</D:prop>\n"
      "</D:propfind>\n";
  DavMethodBase m = QueryFoldersMethod("/svcs/hotmail/httpmail.asp", "http://schema.test/h/");
  EXPECT_EQ(*m.body(), expected);
  EXPECT_EQ(m.method(), "PROPFIND");
  EXPECT_EQ(headerNames(m),
            (std::vector<std::string>{"User-Agent", "Connection", "Cache-Control", "Content-Type", "Depth", "Brief"}));
  EXPECT_EQ(headerValue(m, "Content-Type"), "text/xml");
  EXPECT_EQ(headerValue(m, "Depth"), "0");
  EXPECT_EQ(headerValue(m, "Brief"), "t");
}

// Both listings send their fixed query unchanged as the body.
TEST(DavMethods, ListingsUseTheirQueries) {
  DavMethodBase f = GetFolderInfoMethod("http://gw/folders/");
  EXPECT_EQ(f.path(), "/folders/");
  EXPECT_EQ(*f.body(), kFolderListQuery);
  DavMethodBase c = GetFolderContentMethod("http://gw/folders/inbox/");
  EXPECT_EQ(c.path(), "/folders/inbox/");
  EXPECT_EQ(*c.body(), kMessageListQuery);
  EXPECT_EQ(headerValue(c, "Content-Type"), "text/xml; charset=utf-8");
  EXPECT_EQ(headerValue(c, "Depth"), "0");
}

// "user-agent" matches "User-Agent" without case: the old header is removed and the new one
// appended last, in the spelling given; recycle then changes only the path, leaving method,
// headers and body.
TEST(DavMethods, SetHeaderReplacesAndRecycleKeepsAllButThePath) {
  DavMethodBase m = FlagMailReadMethod("http://gw/a/MSG1.eml", false);
  m.setHeader("user-agent", "x");
  EXPECT_EQ(headerNames(m), (std::vector<std::string>{"Connection", "Cache-Control", "Content-Type", "user-agent"}));
  std::string body = *m.body();
  m.recycle("/x/y?z");
  EXPECT_EQ(m.path(), "/x/y?z");
  EXPECT_EQ(*m.body(), body);
  EXPECT_EQ(m.method(), "PROPPATCH");
}

}  // namespace
}  // namespace cindral
