// The fake gateway's own answers, checked against the gateway's documented
// examples rather than against what the store expects.
#include "cindral/testing/FakeGateway.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include "cindral/HttpClient.h"
#include "cindral/Xml.h"

namespace cindral::testing {
namespace {

// Opens a fresh HttpClient for each request to the fake gateway's loopback port; body and extra
// headers default to none.
HttpResponse send(FakeGateway& gw, const std::string& method, const std::string& path,
                  std::optional<std::string> body = std::nullopt, HeaderList headers = {}) {
  HttpClient http("http", "127.0.0.1", gw.port());
  return http.execute({method, path, std::move(headers), std::move(body)});
}

// The second argument of addFolder shows up as D:displayname and the third as hm:special, so inbox
// is named only by its special name and spam only by its display name.
TEST(FakeGateway, AnswersInTheGatewaysSkeleton) {
  FakeGateway gw;
  gw.addFolder("inbox", "", "inbox");
  gw.addFolder("spam", "SpamBox", "");
  gw.addMessage("inbox", "From: \"Al B\" <al@b.org>\r\nSubject: s1\r\n\r\nx\r\n", false);
  auto special = send(gw, "PROPFIND", "/svcs/hotmail/httpmail.asp", "q");
  EXPECT_EQ(special.status, 207);
  // rfind at position 0 checks that the answer starts with the declaration and the multistatus
  // opening, namespaces in this order, up to the open h binding whose value is left unchecked.
  EXPECT_EQ(special.body.rfind("<?xml version=\"1.0\"?><D:multistatus xmlns:D=\"DAV:\" "
                               "xmlns:hm=\"urn:schemas:httpmail:\" xmlns:m=\"urn:schemas:mailheader:\" xmlns:h=\"",
                               0),
            0u)
      << special.body;
  // The root reported in the special-folder answer is the URI the fake hands out as rootUri().
  EXPECT_NE(special.body.find("<hm:msgfolderroot>" + gw.rootUri() + "</hm:msgfolderroot>"), std::string::npos);
  auto folders = send(gw, "PROPFIND", "/folders/", "q");
  EXPECT_NE(folders.body.find("<D:response><D:href>" + gw.folderUri("inbox") +
                              "</D:href><D:propstat><D:prop><D:isfolder>1</D:isfolder><hm:special>inbox</hm:special>"),
            std::string::npos)
      << folders.body;
  EXPECT_NE(folders.body.find("<D:displayname>SpamBox</D:displayname>"), std::string::npos);
  EXPECT_NE(folders.body.find("<D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>"), std::string::npos);
  auto list = send(gw, "PROPFIND", "/folders/inbox/", "q");
  // The first message added is listed as MSG1.eml under its folder's URI, unread as "0", its From
  // split into display name and address.
  EXPECT_NE(list.body.find("<D:href>" + gw.folderUri("inbox") + "MSG1.eml</D:href>"), std::string::npos);
  EXPECT_NE(list.body.find("<hm:read>0</hm:read>"), std::string::npos);
  EXPECT_NE(list.body.find("<m:from>Al B</m:from><h:fromaddr>al@b.org</h:fromaddr>"), std::string::npos);
  auto get = send(gw, "GET", "/folders/inbox/MSG1.eml");
  EXPECT_EQ(get.status, 200);
  EXPECT_EQ(get.header("Content-Type"), "message/rfc822");
  // An id never added gives 404.
  EXPECT_EQ(send(gw, "GET", "/folders/inbox/MSG9.eml").status, 404);
}

// Both COPYs to the same Destination get 201 and the second lands under another id; MOVE then
// empties inbox. MKCOL stores the folder under the escaped name as sent, and a repeat gets 405.
// Once an account is set, a request without credentials gets 401 with a Basic challenge.
TEST(FakeGateway, CopyMoveMkcolAndAuthentication) {
  FakeGateway gw;
  gw.addFolder("inbox", "", "inbox");
  gw.addFolder("spam", "SpamBox", "");
  gw.addMessage("inbox", "Subject: a\r\n\r\nx\r\n", false);
  HeaderList dest{{"Destination", gw.folderUri("spam") + "MSG1.eml"}, {"Allow-Rename", "t"}};
  EXPECT_EQ(send(gw, "COPY", "/folders/inbox/MSG1.eml", std::nullopt, dest).status, 201);
  EXPECT_EQ(send(gw, "COPY", "/folders/inbox/MSG1.eml", std::nullopt, dest).status, 201);
  auto spam = gw.messages("spam");
  ASSERT_EQ(spam.size(), 2u);
  EXPECT_NE(spam[0].id, spam[1].id);  // renamed on a clash
  EXPECT_EQ(send(gw, "MOVE", "/folders/inbox/MSG1.eml", std::nullopt, dest).status, 201);
  EXPECT_TRUE(gw.messages("inbox").empty());
  EXPECT_EQ(send(gw, "MKCOL", "/folders/My%20Junk/").status, 201);
  EXPECT_TRUE(gw.hasFolder("My%20Junk"));
  EXPECT_EQ(send(gw, "MKCOL", "/folders/My%20Junk/").status, 405);
  gw.setAccount("u", "p");
  auto r = send(gw, "PROPFIND", "/folders/", "q");
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(r.header("WWW-Authenticate"), "Basic realm=\"fake\"");
}

TEST(FakeGateway, ListingsAreUtf8WhateverTheHeaderBytes) {
  FakeGateway gw;
  gw.addFolder("inbox", "", "inbox");
  // The subject mixes a lone 0xE9 byte, a 0x01 control character and text already in UTF-8.
  gw.addMessage("inbox", "From: Ren\xe9 <r@example.org>\r\nSubject: Caf\xe9\x01 \xc3\xa9t\xc3\xa9\r\n\r\nx\r\n", false);
  auto list = send(gw, "PROPFIND", "/folders/inbox/", "q");
  std::vector<DavEntry> entries;
  // Well-formed, as it claims.
  readAnswer(list.body, {{"urn:schemas:mailheader:", "subject"}, {"urn:schemas:mailheader:", "from"}},
             [&](DavEntry& e) { entries.push_back(std::move(e)); });
  // The answer must read as well-formed; values come in the order of the property list given to
  // readAnswer.
  ASSERT_EQ(entries.size(), 1u);
  // The lone 0xE9 comes out as its UTF-8 form, the control character as "?", and the existing
  // UTF-8 unchanged.
  EXPECT_EQ(entries[0].values[0], "Caf\xc3\xa9? \xc3\xa9t\xc3\xa9");
  EXPECT_EQ(entries[0].values[1], "Ren\xc3\xa9");
}

}  // namespace
}  // namespace cindral::testing
