#include "cindral/FolderProxy.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "cindral/CindralErrors.h"
#include "cindral/HttpClient.h"
#include "cindral/Xml.h"
#include "cindral/testing/GatewayFixture.h"
#include "common/testing/CpuTime.h"
#include "common/testing/PeakMemory.h"

namespace cindral::testing {
namespace {

using Folders = GatewayFixture;

template <class E, class F>
std::string errorOf(F&& f) {
  try {
    f();
  } catch (const E& e) {
    return e.what();
  }
  return "<no error>";
}

TEST_F(Folders, TwoOpensShareOneListLoadedOnce) {
  for (int i = 1; i <= 300; ++i) gw->addMessage("inbox", sampleMessage(i), false);
  auto s = connectedStore();
  auto a = openInbox(s);
  auto b = openInbox(s, CindralFolder::READ_ONLY);
  EXPECT_EQ(gw->count("PROPFIND", "/folders/inbox/"), 1u);
  ASSERT_EQ(a->getMessageCount(), 300);
  for (int n : {1, 150, 300}) {
    EXPECT_EQ(a->getMessage(n)->getMessageNumber(), n);
    EXPECT_EQ(a->getMessage(n), b->getMessage(n));
  }
  auto rec = a->record();
  a->close(false);
  EXPECT_TRUE(rec->isLoaded());
  b->close(false);
  EXPECT_FALSE(rec->isLoaded());
  a->open(CindralFolder::READ_WRITE);
  EXPECT_EQ(gw->count("PROPFIND", "/folders/inbox/"), 2u);
}

TEST_F(Folders, StateErrors) {
  gw->addMessage("inbox", sampleMessage(1), false);
  auto s = connectedStore();
  auto inbox = s->getFolder("INBOX");
  EXPECT_EQ(errorOf<IllegalStateException>([&] { inbox->getMessage(1); }), "Folder is not Open");
  EXPECT_EQ(errorOf<IllegalStateException>([&] { inbox->close(false); }), "Folder is not Open");
  EXPECT_EQ(errorOf<IllegalStateException>([&] { inbox->expunge(); }), "Folder is not Open");
  EXPECT_EQ(errorOf<IllegalStateException>([&] { inbox->copyMessages({}, *inbox); }), "Folder is not Open");
  inbox->open(CindralFolder::READ_ONLY);
  EXPECT_EQ(errorOf<IllegalStateException>([&] { inbox->open(CindralFolder::READ_WRITE); }), "Folder is Open");
  EXPECT_EQ(errorOf<IllegalStateException>([&] { inbox->expunge(); }), "Folder is not writable");
  EXPECT_THROW(inbox->getMessage(0), std::out_of_range);
  EXPECT_THROW(inbox->getMessage(2), std::out_of_range);
  EXPECT_NO_THROW(inbox->getMessage(1));
  auto missing = s->getFolder("Nowhere");
  EXPECT_FALSE(missing->exists());
  EXPECT_THROW(missing->open(CindralFolder::READ_ONLY), FolderNotFoundException);
  EXPECT_THROW(missing->getMessageCount(), FolderNotFoundException);
}

TEST_F(Folders, ExpungeMovesTheDeletedToDeletedItems) {
  std::vector<std::string> ids;
  for (int i = 1; i <= 5; ++i) ids.push_back(gw->addMessage("inbox", sampleMessage(i), true));
  for (int notFound : {0, 1}) {
    auto s = connectedStore();
    auto inbox = openInbox(s);
    ASSERT_EQ(inbox->getMessageCount(), 5);
    auto m2 = inbox->getMessage(2), m4 = inbox->getMessage(4);
    m2->setFlags(CindralMessage::DELETED, true);
    m4->setFlags(CindralMessage::DELETED, true);
    gw->clearRequests();
    // The second time the gateway answers 404 to one MOVE: the message is gone already.
    if (notFound) gw->addFault({.method = "MOVE", .status = 404});
    auto removed = inbox->expunge();
    ASSERT_EQ(removed.size(), 2u);
    EXPECT_EQ(removed[0], m2);
    EXPECT_EQ(removed[1], m4);
    EXPECT_TRUE(m2->isExpunged() && m4->isExpunged());
    EXPECT_EQ(gw->count("MOVE"), 2u);
    for (auto& r : gw->requests()) {
      if (r.method != "MOVE") continue;
      EXPECT_EQ(r.header("Destination")->rfind(gw->folderUri("deleted"), 0), 0u);
    }
    ASSERT_EQ(inbox->getMessageCount(), 3);
    for (int n = 1; n <= 3; ++n) EXPECT_EQ(inbox->getMessage(n)->getMessageNumber(), n);
    if (!notFound) {
      EXPECT_EQ(inbox->getMessage(2)->id(), ids[2]);
    }
    gw->clearFaults();
    // Put the moved ones back for the second round.
    for (auto& m : gw->messages("deleted")) gw->addMessage("inbox", m.source, true, m.id);
    gw->removeFolder("deleted");
    gw->addFolder("deleted", "", "deleteditems");
  }
}

TEST_F(Folders, FailedMoveKeepsTheMessage) {
  gw->addMessage("inbox", sampleMessage(1), true);
  gw->addMessage("inbox", sampleMessage(2), true);
  auto s = connectedStore();
  auto inbox = openInbox(s);
  for (int n : {1, 2}) inbox->getMessage(n)->setFlags(CindralMessage::DELETED, true);
  gw->addFault({.method = "MOVE", .status = 500});
  gw->addFault({.method = "MOVE", .status = 403, .first = 2});
  auto sink = capture("FolderProxy");
  EXPECT_TRUE(inbox->expunge().empty());
  EXPECT_EQ(inbox->getMessageCount(), 2);
  EXPECT_FALSE(inbox->getMessage(1)->isExpunged());
  EXPECT_EQ(gw->messages("inbox").size(), 2u);
  auto lines = sink->last_formatted();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind("FolderProxy expunge exception: ", 0), 0u);
}

TEST_F(Folders, ExpungeWithoutDeletedItemsFailsBeforeAnyRequest) {
  gw->removeFolder("deleted");
  gw->addMessage("inbox", sampleMessage(1), true);
  auto s = connectedStore();
  auto inbox = openInbox(s);
  auto m = inbox->getMessage(1);
  m->setFlags(CindralMessage::DELETED, true);
  gw->clearRequests();
  EXPECT_THROW(inbox->expunge(), MessagingException);
  EXPECT_EQ(gw->requests().size(), 0u);
  EXPECT_EQ(inbox->getMessageCount(), 1);
  EXPECT_FALSE(m->isExpunged());
  // Nothing to expunge needs no deleted-items folder.
  m->setFlags(CindralMessage::DELETED, false);
  EXPECT_TRUE(inbox->expunge().empty());
}

TEST_F(Folders, CreateRules) {
  auto s = connectedStore();
  EXPECT_EQ(errorOf<MessagingException>([&] { s->getFolder("SpamBox")->create(2); }),
            "Folder creation error: only messages containers are supported");
  EXPECT_EQ(errorOf<MessagingException>([&] { s->getFolder("INBOX")->create(1); }), "Creation: folder already exists");
  auto junk = s->getFolder("My Junk");
  gw->clearRequests();
  EXPECT_TRUE(junk->create(CindralFolder::HOLDS_MESSAGES));
  EXPECT_TRUE(junk->exists());
  auto log = gw->requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].method, "MKCOL");
  EXPECT_EQ(log[0].target, "/folders/My%20Junk/");
  EXPECT_EQ(log[1].method, "PROPFIND");
  EXPECT_EQ(log[1].target, "/folders/");
  EXPECT_TRUE(s->getFolder("my junk")->exists());
}

TEST_F(Folders, RefusedCreateIsAnError) {
  auto s = connectedStore();
  gw->addFault({.method = "MKCOL", .status = 403});
  auto spam = s->getFolder("SpamBox");
  try {
    spam->create(CindralFolder::HOLDS_MESSAGES);
    FAIL();
  } catch (const MessagingException& e) {
    EXPECT_STREQ(e.what(), "Folder creation error:");
    EXPECT_EQ(e.causeMessage(), "HTTP: status code 403");
  }
  EXPECT_FALSE(spam->exists());
  EXPECT_FALSE(gw->hasFolder("SpamBox"));
}

TEST_F(Folders, CountsOfAClosedFolderComeFromTheFolderList) {
  for (int i = 1; i <= 3; ++i) gw->addMessage("inbox", sampleMessage(i), i == 1);
  auto s = connectedStore();
  auto inbox = s->getFolder("INBOX");
  EXPECT_EQ(inbox->getMessageCount(), 3);
  EXPECT_EQ(inbox->getUnreadMessageCount(), 2);
  gw->omitCounts(true);
  auto s2 = connectedStore();
  EXPECT_EQ(s2->getFolder("INBOX")->getMessageCount(), -1);
}

TEST_F(Folders, UnreadCountRefreshesTheFolderList) {
  auto s = connectedStore();
  auto inbox = s->getFolder("INBOX");
  gw->clearRequests();
  EXPECT_EQ(inbox->getUnreadMessageCount(), 0);
  gw->addMessage("inbox", sampleMessage(1), false);
  EXPECT_EQ(inbox->getUnreadMessageCount(), 1);
  EXPECT_EQ(gw->count("PROPFIND", "/folders/"), 2u);
  gw->addFault({.method = "PROPFIND", .pathPrefix = "/folders/", .status = 503});
  try {
    inbox->getUnreadMessageCount();
    FAIL();
  } catch (const MessagingException& e) {
    EXPECT_STREQ(e.what(), "Could not update Folders info");
    EXPECT_EQ(e.causeMessage(), "HTTP: status code 503");
  }
}

TEST_F(Folders, ErrorPageIsNeverAnEmptyFolder) {
  gw->addMessage("inbox", sampleMessage(1), false);
  auto s = connectedStore();
  for (int status : {404, 500}) {
    gw->clearFaults();
    gw->addFault({.method = "PROPFIND", .pathPrefix = "/folders/inbox/", .status = status});
    auto inbox = s->getFolder("INBOX");
    try {
      inbox->open(CindralFolder::READ_WRITE);
      FAIL();
    } catch (const MessagingException& e) {
      EXPECT_STREQ(e.what(), "Folder INBOX open exception");
      EXPECT_EQ(e.causeMessage(), "HTTP: status code " + std::to_string(status));
    }
    EXPECT_FALSE(inbox->isOpen());
    EXPECT_EQ(inbox->record()->openCount(), 0);
  }
}

TEST_F(Folders, CopyIntoAClosedFolderLoadsItsListForTheCopy) {
  gw->addFolder("spam", "SpamBox", "");
  std::string id = gw->addMessage("inbox", sampleMessage(1), false);
  auto s = connectedStore();
  auto inbox = openInbox(s);
  auto spam = s->getFolder("SpamBox");
  auto m = inbox->getMessage(1);
  gw->clearRequests();
  inbox->copyMessages({m}, *spam);
  auto log = gw->requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].method, "PROPFIND");
  EXPECT_EQ(log[0].target, "/folders/spam/");
  EXPECT_EQ(log[1].method, "COPY");
  EXPECT_EQ(log[1].header("Destination"), gw->folderUri("spam") + id);
  EXPECT_FALSE(spam->record()->isLoaded());
  EXPECT_EQ(gw->messages("spam").size(), 1u);
  EXPECT_EQ(gw->messages("inbox").size(), 1u);
}

TEST_F(Folders, RefusedCopyIsAnError) {
  gw->addFolder("spam", "SpamBox", "");
  gw->addMessage("inbox", sampleMessage(1), false);
  auto s = connectedStore();
  auto inbox = openInbox(s);
  auto spam = s->getFolder("SpamBox");
  for (const Fault& f : {Fault{.method = "COPY", .status = 403}, Fault{.method = "COPY", .drop = true, .times = -1}}) {
    gw->clearFaults();
    gw->addFault(f);
    try {
      inbox->copyMessages({inbox->getMessage(1)}, *spam);
      FAIL();
    } catch (const MessagingException& e) {
      EXPECT_STREQ(e.what(), "COPY method exception");
    }
    EXPECT_EQ(spam->record()->openCount(), 0);
    EXPECT_TRUE(gw->messages("spam").empty());
  }
}

TEST_F(Folders, SpecialNameBindsWithoutCase) {
  auto s = connectedStore();
  auto inbox = s->getFolder("INBOX");
  ASSERT_TRUE(inbox->exists());
  EXPECT_EQ(inbox->record()->name(), "inbox");
  EXPECT_TRUE(s->getFolder("DeletedItems")->exists());
}

TEST_F(Folders, ListOfManyMessagesIsReadInBoundedTime) {
  for (int i = 1; i <= 20000; ++i) gw->addMessage("inbox", sampleMessage(i), i % 2 == 0);
  auto s = connectedStore();
  auto t0 = std::chrono::steady_clock::now();
  auto inbox = openInbox(s);
  EXPECT_EQ(inbox->getMessageCount(), 20000);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(60));
}

TEST_F(Folders, OneUnreadableEntryCostsThatEntryOnly) {
  auto warn = capture("FolderProxy");
  auto s = connectedStore();
  // Header bytes that are no UTF-8, written as they stand by a careless gateway.
  gw->rawHeaders(true);
  gw->addMessage("inbox", sampleMessage(1), false);
  gw->addMessage("inbox", "From: Ren\xe9 <rene@example.org>\r\nSubject: Caf\xe9 cr\xe8me\r\n\r\nx\r\n", false);
  gw->addMessage("inbox", sampleMessage(3), false);
  auto inbox = openInbox(s);
  auto list = inbox->getMessages();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[1]->getSubject(), "Caf\xc3\xa9 cr\xc3\xa8me");
  EXPECT_EQ(list[2]->getMessageNumber(), 3);
  auto lines = warn->last_formatted();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("Folder inbox: the message list is not well-formed (line 1: Input is not proper UTF-8", 0),
            0u)
      << lines[0];
  inbox->close(false);

  // Broken markup in the middle: the entries around it are still read, the
  // broken one is left out with a line.
  std::string ns = "xmlns:D=\"DAV:\" xmlns:hm=\"urn:schemas:httpmail:\"";
  auto entry = [&](const std::string& href) {
    return "<D:response><D:href>" + href +
           "</D:href><D:propstat><D:prop><hm:read>0</hm:read></D:prop></D:propstat></D:response>";
  };
  std::string body = "<?xml version=\"1.0\"?><D:multistatus " + ns + ">" + entry(gw->folderUri("inbox") + "A.eml") +
                     "<D:response><D:href></D:href><D:propstat><D:prop><hm:read>0</hm:rea></D:propstat></D:response>" +
                     entry(gw->folderUri("inbox") + "B.eml") + "</D:multistatus>";
  gw->addFault({.method = "PROPFIND", .pathPrefix = "/folders/inbox/", .status = 207, .body = body});
  warn = capture("FolderProxy");
  inbox = openInbox(s);
  list = inbox->getMessages();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]->id(), "A.eml");
  EXPECT_EQ(list[1]->id(), "B.eml");
  EXPECT_EQ(list[1]->getMessageNumber(), 2);
  lines = warn->last_formatted();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "Folder inbox: entry 2 of the message list cannot be read and is left out\n");
}

// listAll reads a listing as the folder does, keeping a message for every
// entry; gives the problem.
std::string listAll(const std::string& body, MessageList& list) {
  list.clear();
  return readListing(
      body, CindralMessage::listingProps(), [&](const std::string&) { list.clear(); },
      [&](DavEntry& e) { list.push_back(CindralMessage::createInstance(nullptr, nullptr, int(list.size()) + 1, e)); });
}

// expectRefusedQuickly: the listing is refused with what, in bounded time.
void expectRefusedQuickly(const std::string& body, const std::string& what) {
  MessageList list;
  const int64_t cpu0 = platform::threadCpuNanos();
  EXPECT_EQ(errorOf<HttpException>([&] { listAll(body, list); }), what);
  EXPECT_LT(platform::threadCpuNanos() - cpu0, common::testing::cpuBound(1, 4));
}

// expectSmallMultiple: read takes no more than a small multiple of size at
// its peak (the answer itself already held).
void expectSmallMultiple(size_t size, const std::function<void()>& read) {
#if defined(__SANITIZE_ADDRESS__)
  (void)size;
  (void)read;  // the sanitizer's own bookkeeping hides the reader's memory
#else
  size_t grew = common::testing::PeakGrowth(read);
  EXPECT_LT(grew, 4 * size) << grew << " bytes for a listing of " << size;
#endif
}

TEST_F(Folders, AnElementCrowdedWithAttributesIsRefusedBeforeItIsParsed) {
  // libxml2 checks each attribute of an element against those before it:
  // one element of many distinct attributes (or namespace declarations)
  // costs time in the square of its size.
  auto element = [](size_t size, const std::string& prefix, const std::string& value) {
    std::string body = "<?xml version=\"1.0\"?><D:multistatus xmlns:D=\"DAV:\"";
    for (size_t i = 0; body.size() < size; ++i) body += " " + prefix + std::to_string(i) + "=\"" + value + "\"";
    return body + "></D:multistatus>";
  };
  // A listing that is not well-formed is read once more in libxml2's
  // recovery mode, which ends a comment, a CDATA section or a processing
  // instruction early (at a character XML refuses, or one without a name)
  // and a quoted value at a "<", and reads the element in the rest.
  auto after = [](const std::string& opening) {
    std::string body = "<?xml version=\"1.0\"?><D:multistatus xmlns:D=\"DAV:\">" + opening + "<e";
    for (size_t i = 0; body.size() < (4u << 20); ++i) body += " a" + std::to_string(i) + "='v'";
    return body + "/></D:multistatus>";
  };
  const struct {
    const char* shape;
    std::string body;
  } crowded[] = {
      {"attributes", element(1u << 20, "a", "")},
      {"namespace declarations", element(4u << 20, "xmlns:n", "urn:x")},
      {"one too many", [] {
         std::string body = "<?xml version=\"1.0\"?><D:multistatus xmlns:D=\"DAV:\"";
         for (size_t i = 1; i <= kAttributesMax; ++i) body += " a" + std::to_string(i) + "='>'";
         return body + "/>";
       }()},
      {"in a comment cut short", after("<!-- \xef\xbf\xbf")},
      {"in a CDATA section cut short", after("<![CDATA[\xef\xbf\xbf")},
      {"in a processing instruction cut short", after("<?pi \xef\xbf\xbf")},
      {"after a processing instruction without a name", after("<? ")},
      {"in a quoted value", after("<r a=\"")},
  };
  for (const auto& c : crowded) {
    SCOPED_TRACE(c.shape);
    expectRefusedQuickly(c.body, "XML: an element of the answer holds more than 256 attributes");
  }
  // As many as allowed, with quoted "=" signs, comments and character data
  // around them, are read.
  std::string body = "<?xml version=\"1.0\"?><!-- a=b c=d --><D:multistatus xmlns:D=\"DAV:\"";
  for (size_t i = 1; i < kAttributesMax; ++i) body += " a" + std::to_string(i) + "=\"x=y\"";
  body += "><![CDATA[<x " + std::string(300, '=') + ">]]><D:response><D:href>http://h/folders/inbox/A.eml</D:href>"
          "</D:response></D:multistatus>";
  MessageList list;
  EXPECT_EQ(listAll(body, list), "");
  EXPECT_EQ(list.size(), 1u);
}

// ebcdic: ASCII letters, digits and the marks of XML as IBM037 has them.
std::string ebcdic(std::string_view ascii) {
  std::string out;
  for (char c : ascii) {
    const std::string_view marks = " <>?/='\":.-", codes = "\x40\x4c\x6e\x6f\x61\x7e\x7d\x7f\x7a\x4b\x60";
    if (c >= 'a' && c <= 'i') c = char(0x81 + (c - 'a'));
    else if (c >= 'j' && c <= 'r') c = char(0x91 + (c - 'j'));
    else if (c >= 's' && c <= 'z') c = char(0xa2 + (c - 's'));
    else if (c >= 'A' && c <= 'I') c = char(0xc1 + (c - 'A'));
    else if (c >= 'J' && c <= 'R') c = char(0xd1 + (c - 'J'));
    else if (c >= 'S' && c <= 'Z') c = char(0xe2 + (c - 'S'));
    else if (c >= '0' && c <= '9') c = char(0xf0 + (c - '0'));
    else c = codes.at(marks.find(c));
    out += c;
  }
  return out;
}

// utf16: text in UTF-16, little- or big-endian; units are its code units.
std::string utf16(const std::u16string& units, bool little) {
  std::string out;
  out.reserve(units.size() * 2);
  for (char16_t u : units) {
    char lo = char(u & 0xff), hi = char(u >> 8);
    out += little ? lo : hi;
    out += little ? hi : lo;
  }
  return out;
}

TEST_F(Folders, AListingInAnotherEncodingThanUtf8IsRefusedBeforeItsBodyIsRead) {
  // libxml2 decodes the text by its byte-order mark or declaration before it
  // reads it: the guard in front of it reads the bytes as they stand, so in
  // UTF-16 an attribute name holding U+4E22 (a '"' byte) seemed to open a
  // quote to the end of the text, and in EBCDIC no byte is a "<". Either way
  // an element of as many attributes as the text holds went through.
  auto crowded = [](std::u16string head) {
    head += u"<e";
    for (size_t i = 0; head.size() < (2u << 20); ++i) {
      std::string a = " a" + std::to_string(i) + "='v'";
      head.append(a.begin(), a.end());
    }
    return head + u"/></D:multistatus>";
  };
  const std::u16string root = u"<D:multistatus xmlns:D=\"DAV:\" x\u4e22='x'>";
  std::string ebcdicBody = ebcdic("<?xml version=\"1.0\" encoding=\"IBM037\"?><D:multistatus xmlns:D=\"DAV:\"><e");
  for (size_t i = 0; ebcdicBody.size() < (4u << 20); ++i) ebcdicBody += ebcdic(" a" + std::to_string(i) + "='v'");
  ebcdicBody += ebcdic("/></D:multistatus>");
  const std::string entry = "<D:response><D:href>http://h/folders/inbox/A.eml</D:href></D:response></D:multistatus>";
  const struct {
    const char* shape;
    std::string body;
    const char* encoding;
  } refused[] = {
      {"UTF-16, byte-order mark", utf16(u"\ufeff" + crowded(root), true), "UTF-16LE"},
      {"UTF-16 by its declaration", utf16(crowded(u"<?xml version='1.0'?>" + root), false), "UTF-16BE"},
      {"EBCDIC", ebcdicBody, "IBM037"},
      {"Latin-1 after a UTF-8 byte-order mark",
       "\xef\xbb\xbf<?xml version='1.0' encoding='ISO-8859-1'?><D:multistatus xmlns:D='DAV:'>" + entry, "ISO-8859-1"},
      {"a name in other cases", "<?xml version=\"1.0\" encoding=\"Windows-1252\"?><D:multistatus xmlns:D='DAV:'>" + entry,
       "Windows-1252"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.shape);
    expectRefusedQuickly(c.body, "XML: the answer is in " + std::string(c.encoding) + "; only UTF-8 is read");
  }
  // UTF-8, however it is named, and ASCII are read.
  for (std::string head : {"\xef\xbb\xbf<?xml version='1.0' encoding='utf-8'?>", "<?xml version=\"1.0\" encoding=\"UTF8\"?>",
                           "<?xml version='1.0' encoding='US-ASCII'?>", "\xef\xbb\xbf"}) {
    SCOPED_TRACE(head);
    MessageList list;
    EXPECT_EQ(listAll(head + "<D:multistatus xmlns:D='DAV:'>" + entry, list), "");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]->id(), "A.eml");
  }
}

TEST_F(Folders, AListingWithTooManyNamespaceDeclarationsInScopeIsRefusedAtTheFirstElementThatHasThem) {
  // libxml2 looks each element's prefix up through every declaration in
  // scope: elements nested as deep as it allows, each declaring nearly as
  // many namespaces as an element may hold, then plain elements, cost time
  // in the product of the two.
  //
  // nested: elements one in another, each declaring as many namespaces as
  // each says, in a root that declares one; plain elements inside them up
  // to size, and an entry after them.
  auto nested = [](const std::vector<size_t>& each, size_t size) {
    std::string body = "<?xml version=\"1.0\"?><D:multistatus xmlns:D=\"DAV:\">";
    for (size_t l = 0; l < each.size(); ++l) {
      body += "<n";
      for (size_t i = 0; i < each[l]; ++i) body += " xmlns:p" + std::to_string(i) + "='urn:" + std::to_string(l) + "'";
      body += ">";
    }
    std::string tail;
    for (size_t l = 0; l < each.size(); ++l) tail += "</n>";
    tail += "<D:response><D:href>http://h/folders/inbox/A.eml</D:href></D:response></D:multistatus>";
    while (body.size() + tail.size() + 4 <= size) body += "<a/>";
    return body + tail;
  };
  const std::string tooMany = "XML: an element of the answer has more than 128 namespace declarations in scope";
  for (size_t size : {size_t(1) << 20, size_t(4) << 20, size_t(16) << 20}) {
    SCOPED_TRACE(size);
    expectRefusedQuickly(nested(std::vector<size_t>(255, 250), size), tooMany);
  }
  // As many as allowed, across elements (the root's one with them), and
  // 16 MiB of elements whose prefix is declared nowhere, each looked up
  // through all of them, are read.
  std::string body = nested({kNamespacesMax / 2, kNamespacesMax / 2 - 1}, 0);
  body.insert(body.find("</n>"), [] {
    std::string plain;
    while (plain.size() < (16u << 20)) plain += "<x:a/>";
    return plain;
  }());
  MessageList list;
  const int64_t cpu0 = platform::threadCpuNanos();
  EXPECT_EQ(listAll(body, list), "");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_LT(platform::threadCpuNanos() - cpu0, common::testing::cpuBound(10, 60));
  // One more is refused, and declarations that leave scope with their
  // element are not counted again: thousands across a listing are read.
  expectRefusedQuickly(nested({kNamespacesMax / 2, kNamespacesMax / 2}, 0), tooMany);
  body = "<?xml version=\"1.0\"?><D:multistatus xmlns:D=\"DAV:\">";
  for (int i = 0; i < 1000; ++i)
    body += "<D:response xmlns:m='urn:schemas:mailheader:' xmlns:hm='urn:schemas:httpmail:'><D:href>http://h/folders/"
            "inbox/" + std::to_string(i) + ".eml</D:href><D:propstat><D:prop xmlns:x='urn:x'><m:subject>s" +
            std::to_string(i) + "</m:subject></D:prop></D:propstat></D:response>";
  body += "</D:multistatus>";
  EXPECT_EQ(listAll(body, list), "");
  ASSERT_EQ(list.size(), 1000u);
  EXPECT_EQ(list[999]->getSubject(), "s999");
}

TEST_F(Folders, ListingOfTheLargestSizeThatIsNoUtf8IsReadInBoundedTimeAndMemory) {
  // The largest answer the client takes, nearly all of it bytes that are no
  // UTF-8 in one entry's subject, with control characters among them.
  std::string head =
      "<?xml version=\"1.0\"?><D:multistatus xmlns:D=\"DAV:\" xmlns:m=\"urn:schemas:mailheader:\">"
      "<D:response><D:href>http://h/folders/inbox/A.eml</D:href><D:propstat><D:prop><m:subject>";
  std::string tail = "</m:subject></D:prop></D:propstat></D:response></D:multistatus>";
  std::string body = head;
  body.reserve(HttpClient::kMaxBody);
  while (body.size() + tail.size() + 4 < HttpClient::kMaxBody) body += "\xff\x01\xc3\xa9";
  body += tail;
  MessageList list;
  expectSmallMultiple(body.size(), [&] { listAll(body, list); });
  const int64_t cpu0 = platform::threadCpuNanos();
  EXPECT_FALSE(listAll(body, list).empty());
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]->getSubject().size(), (body.size() - head.size() - tail.size()) / 4 * 5);
  EXPECT_LT(platform::threadCpuNanos() - cpu0, common::testing::cpuBound(15, 40));
}

TEST_F(Folders, ListingOfTheLargestSizeCutShortOrNestedEndlesslyIsReadInBoundedTimeAndMemory) {
  const std::string head =
      "<?xml version=\"1.0\"?><D:multistatus xmlns:D=\"DAV:\" xmlns:m=\"urn:schemas:mailheader:\">";
  // Entries up to the largest answer the client takes, the last one cut off
  // in its address and nothing closed after it.
  std::string body = head;
  body.reserve(HttpClient::kMaxBody);
  size_t whole = 0;
  for (;;) {
    std::string e = "<D:response><D:href>http://h/folders/inbox/" + std::to_string(whole) +
                    ".eml</D:href><D:propstat><D:prop><m:subject>s\xe9</m:subject></D:prop></D:propstat></D:response>";
    if (body.size() + e.size() + 64 > HttpClient::kMaxBody) break;
    body += e;
    ++whole;
  }
  body += "<D:response><D:href>http://h/fol";
  MessageList list;
  expectSmallMultiple(body.size(), [&] { listAll(body, list); });
  const int64_t cpu0 = platform::threadCpuNanos();
  EXPECT_FALSE(listAll(body, list).empty());
  EXPECT_GE(list.size(), whole);
  EXPECT_LE(list.size(), whole + 1);
  EXPECT_EQ(list[whole - 1]->getSubject(), "s\xc3\xa9");
  list.clear();

  // Elements opened and never closed, as deep as the largest answer allows.
  body = head;
  while (body.size() + 3 < HttpClient::kMaxBody) body += "<a>";
  auto deep = [&] {
    try {
      EXPECT_FALSE(listAll(body, list).empty());
    } catch (const HttpException&) {
    }
  };
  expectSmallMultiple(body.size(), deep);
  deep();
  EXPECT_TRUE(list.empty());
  EXPECT_LT(platform::threadCpuNanos() - cpu0, common::testing::cpuBound(40, 120));
}

TEST_F(Folders, AListDoesNotKeepItselfAlive) {
  gw->addMessage("inbox", sampleMessage(1), false);
  std::weak_ptr<CindralStore> weakStore;
  std::weak_ptr<FolderProxy> weakRecord;
  std::shared_ptr<CindralMessage> kept;
  {
    auto s = connectedStore();
    weakStore = s;
    auto inbox = openInbox(s);  // dropped while open, as the engine does
    weakRecord = inbox->record();
    kept = inbox->getMessage(1);
  }
  // A message still in use keeps its store, and its source can be fetched.
  ASSERT_FALSE(weakStore.expired());
  EXPECT_TRUE(weakStore.lock()->isConnected());
  EXPECT_EQ(kept->getHeader("Subject"), std::vector<std::string>{"note 1"});
  EXPECT_FALSE(weakRecord.lock()->isLoaded());
  kept.reset();
  EXPECT_TRUE(weakStore.expired());
  EXPECT_TRUE(weakRecord.expired());
}

}  // namespace
}  // namespace cindral::testing
