/*
 * gtest cases built on GatewayFixture, a test gateway that records requests by method and can be
 * given faults. fromListing builds messages straight from listing XML with no folder or store. The
 * other tests go through a connected store and its inbox. They check how the id is derived, how
 * listing values are read, that the source is fetched lazily by one GET and can be taken over,
 * that a PROPPATCH goes out only when the read state changes, and how failed requests are
 * reported.
 */
#include "cindral/CindralMessage.h"

#include <gtest/gtest.h>

#include "cindral/CindralErrors.h"
#include "cindral/testing/GatewayFixture.h"

namespace cindral::testing {
namespace {

using Messages = GatewayFixture;

// Wraps the href and the prop XML in a one-response multistatus and reads it with listingProps().
// The message gets a null folder and store, so only the values from the listing can be used.
std::shared_ptr<CindralMessage> fromListing(const std::string& href, const std::string& props) {
  std::shared_ptr<CindralMessage> m;
  readAnswer(std::string("<D:multistatus xmlns:D=\"DAV:\" xmlns:hm=\"urn:schemas:httpmail:\" "
                         "xmlns:m=\"urn:schemas:mailheader:\" xmlns:h=\"") +
                 kFakeSchema + "\"><D:response><D:href>" + href + "</D:href><D:propstat><D:prop>" + props +
                 "</D:prop></D:propstat></D:response></D:multistatus>",
             CindralMessage::listingProps(),
             [&](DavEntry& e) { m = CindralMessage::createInstance(nullptr, nullptr, 1, e); });
  return m;
}

// A full URL gives its last path segment and %20 is decoded. "/onlyname" and "/a/b/" come back
// whole. uri() keeps the href exactly as given.
TEST_F(Messages, IdFromTheHref) {
  struct Case {
    const char* href;
    const char* id;
  } cases[] = {
      {"http://gw/folders/inbox/MSG123.eml", "MSG123.eml"},
      {"/onlyname", "/onlyname"},
      {"/a/b/", "/a/b/"},
      {"http://gw/folders/inbox/My%20Msg.eml", "My Msg.eml"},
  };
  for (const auto& c : cases) {
    auto m = fromListing(c.href, "");
    EXPECT_EQ(m->id(), c.id) << c.href;
    EXPECT_EQ(m->getMessageID(), c.id);
    EXPECT_EQ(m->uri(), c.href);
  }
}

TEST_F(Messages, ListingValues) {
  // With no properties the message counts as read, its size is -1 and its subject is empty.
  auto noRead = fromListing("/f/MSG1.eml", "");
  EXPECT_TRUE(noRead->isSet(CindralMessage::SEEN));
  EXPECT_EQ(noRead->getSize(), -1);
  EXPECT_EQ(noRead->getSubject(), "");
  // The length " 120 " with its spaces still reads as 120. The personal name comes from m:from and
  // the address from the schema's fromaddr.
  auto unread = fromListing("/f/MSG1.eml",
                            "<hm:read>0</hm:read><D:getcontentlength> 120 </D:getcontentlength>"
                            "<m:subject>Hi there</m:subject><m:from>Alice A</m:from><h:fromaddr>a@x.org</h:fromaddr>");
  EXPECT_FALSE(unread->isSet(CindralMessage::SEEN));
  EXPECT_FALSE(unread->serverRead());
  EXPECT_EQ(unread->getSize(), 120);
  EXPECT_EQ(unread->getSubject(), "Hi there");
  ASSERT_TRUE(unread->getFrom());
  EXPECT_EQ(unread->getFrom()->address, "a@x.org");
  EXPECT_EQ(unread->getFrom()->personal, "Alice A");
}

TEST_F(Messages, ListingValuesNeedNoRequest_SourceOneGet) {
  gw->addMessage("inbox", sampleMessage(1), false);
  auto s = connectedStore();
  auto inbox = openInbox(s);
  auto m = inbox->getMessage(1);
  // Requests are cleared after the listing, so the count below shows what the getters themselves
  // send.
  gw->clearRequests();
  EXPECT_EQ(m->getSize(), int(sampleMessage(1).size()));
  EXPECT_EQ(m->getSubject(), "note 1");
  EXPECT_EQ(m->getMessageID(), "MSG1.eml");
  EXPECT_EQ(m->getFrom()->address, "alice@example.org");
  EXPECT_EQ(gw->requests().size(), 0u);
  // The first header lookup causes the one GET. The next lookup and the body reuse the loaded
  // source.
  EXPECT_EQ(m->getHeader("From"), std::vector<std::string>{"Alice <alice@example.org>"});
  EXPECT_EQ(gw->count("GET"), 1u);
  EXPECT_EQ(m->getHeader("Message-ID"), std::vector<std::string>{"<n1@example.org>"});
  EXPECT_EQ(m->source().body(), "Body of note 1.\r\n");
  EXPECT_EQ(gw->count("GET"), 1u);
  // Once the source is loaded, getFrom switches from the listing's address to the raw From header.
  EXPECT_EQ(m->getFrom()->address, "Alice <alice@example.org>");
}

TEST_F(Messages, SourceIsTheParsersMessageAndCanBeTakenOver) {
  // Whatever the line ends, the source is what the message parser makes of
  // the text.
  const std::string texts[] = {
      "Subject: crlf\r\nX-A: 1\r\n\r\nbody\r\nmore\r\n",
      "Subject: lf\nX-A: 1\n folded\n\nbody\n",
      "Subject: cr\rX-A: 1\r\rbody\r",
      "Subject: mixed\n\r\nbody\r\n\r\n",
      "\r\nonly a body\r\n",
      "Subject: no body\r\nX-A: 1\r\n",
      "Subject: no line end",
  };
  for (const auto& text : texts) gw->addMessage("inbox", text, false);
  auto s = connectedStore();
  auto inbox = openInbox(s);
  for (size_t i = 0; i < std::size(texts); ++i) {
    SCOPED_TRACE(texts[i]);
    auto m = inbox->getMessage(int(i) + 1);
    // The expected message is parsed from the whole text, which checks that splitting at
    // bodyOffset gives the same headers and body.
    email::util::Message expected = email::util::Message::parse(texts[i]);
    EXPECT_EQ(m->source().headerText(), expected.headerText());
    EXPECT_EQ(m->source().body(), expected.body());
    // Taken over, the message holds it no longer: a later use fetches it again.
    size_t gets = gw->count("GET");
    email::util::Message taken = m->takeSource();
    EXPECT_EQ(taken.toString(), expected.toString());
    EXPECT_FALSE(m->isLoaded());
    EXPECT_EQ(gw->count("GET"), gets);
    EXPECT_EQ(m->source().body(), expected.body());
    EXPECT_EQ(gw->count("GET"), gets + 1);
  }
}

TEST_F(Messages, ReadFlagGoesOutOnlyOnAChange) {
  gw->addMessage("inbox", sampleMessage(1), false);
  gw->addMessage("inbox", sampleMessage(2), true);
  auto s = connectedStore();
  auto inbox = openInbox(s);
  auto unread = inbox->getMessage(1), read = inbox->getMessage(2);
  gw->clearRequests();
  // Clearing SEEN on a message without it sends nothing, even when the
  // server has marked it read meanwhile.
  gw->getMarksRead(true);
  unread->source();
  unread->setFlags(CindralMessage::SEEN, false);
  EXPECT_EQ(gw->count("PROPPATCH"), 0u);
  unread->setFlags(CindralMessage::SEEN, true);
  ASSERT_EQ(gw->count("PROPPATCH"), 1u);
  auto log = gw->requests();
  EXPECT_NE(log.back().body.find("<hm:read>1</hm:read>"), std::string::npos);
  unread->setFlags(CindralMessage::SEEN, true);
  // Setting SEEN again and setting DELETED on a read message leave the read state as it is, so the
  // count stays at one.
  read->setFlags(CindralMessage::DELETED, true);
  EXPECT_EQ(gw->count("PROPPATCH"), 1u);
  EXPECT_TRUE(read->isSet(CindralMessage::DELETED));
  read->setFlags(CindralMessage::SEEN, false);
  EXPECT_EQ(gw->count("PROPPATCH"), 2u);
  // Clearing SEEN on message 2 reaches the server as unread.
  EXPECT_FALSE(gw->messages("inbox")[1].read);
}

TEST_F(Messages, RefusedReadFlagKeepsTheServerState) {
  gw->addMessage("inbox", sampleMessage(1), false);
  auto s = connectedStore();
  auto m = openInbox(s)->getMessage(1);
  // A 4xx reply makes executeMethod return false, and _setReadFlag turns that into "HTTP: status
  // code 403" as the cause.
  gw->addFault({.method = "PROPPATCH", .status = 403});
  try {
    m->setFlags(CindralMessage::SEEN, true);
    FAIL();
  } catch (const MessagingException& e) {
    EXPECT_STREQ(e.what(), "Exception while updating read flag MSG1.eml");
    EXPECT_EQ(e.causeMessage(), "HTTP: status code 403");
  }
  EXPECT_FALSE(m->serverRead());
  EXPECT_TRUE(m->isSet(CindralMessage::SEEN));  // the local change stays
  EXPECT_FALSE(gw->messages("inbox")[0].read);
}

TEST_F(Messages, FailedGetIsRetriedAndAnErrorPageNeverBecomesTheMessage) {
  gw->addMessage("inbox", sampleMessage(1), false);
  auto s = connectedStore();
  auto m = openInbox(s)->getMessage(1);
  // A dropped connection, a 404 page and a 500 page in turn.
  for (const Fault& f : {Fault{.method = "GET", .drop = true, .times = -1}, Fault{.method = "GET", .status = 404},
                         Fault{.method = "GET", .status = 500}}) {
    gw->clearFaults();
    gw->addFault(f);
    try {
      m->getHeader("From");
      FAIL();
    } catch (const MessagingException& e) {
      EXPECT_STREQ(e.what(), "Exception while reading message MSG1.eml");
    }
    EXPECT_FALSE(m->isLoaded());
  }
  gw->clearFaults();
  size_t gets = gw->count("GET");
  // Once the faults are cleared, exactly one new GET loads the source.
  EXPECT_EQ(m->getHeader("Subject"), std::vector<std::string>{"note 1"});
  EXPECT_EQ(gw->count("GET"), gets + 1);
}

TEST_F(Messages, SaveChangesIsRefused) {
  gw->addMessage("inbox", sampleMessage(1), false);
  auto s = connectedStore();
  auto m = openInbox(s)->getMessage(1);
  try {
    m->saveChanges();
    FAIL();
  } catch (const IllegalWriteException& e) {
    EXPECT_STREQ(e.what(), "Cindral messages are currently read-only");
  }
}

}  // namespace
}  // namespace cindral::testing
