/*
 * Drives a CindralStore against a fake WebDAV gateway from GatewayFixture and checks what its
 * CindralService sends and how it sorts the answers. Covered are the first gateway query, redirect
 * following and its request cap, status codes that mean an authentication failure or a protocol
 * error, credentials and cookies, time-outs, abort, proxy and scheme handling, folder-list
 * refresh, and the answer size limit. Faults added with addFault change the gateway's answers by
 * method and path prefix, and requests() returns every logged request, including 401 challenges,
 * which several tests filter out. Some tests change static state through Cindral::configure or
 * HttpClient::setAbortCheck.
 */
#include "cindral/CindralService.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "cindral/CindralErrors.h"
#include "cindral/DavMethods.h"
#include "cindral/FolderProxy.h"
#include "cindral/HttpClient.h"
#include "cindral/testing/GatewayFixture.h"
#include "common/testing/CpuTime.h"
#include "platform/Process.h"
#include "platform/Socket.h"

namespace cindral::testing {
namespace {

using Service = GatewayFixture;

// The kept list is compared as a whole, so these tests check both the headers and their order;
// DavMethodBase::setHeader keeps insertion order.
std::vector<std::pair<std::string, std::string>> ownHeaders(const LoggedRequest& r) {
  // The store's own headers, in the order they came (libcurl adds Host,
  // Authorization, Cookie and Content-Length around them).
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& h : r.headers)
    if (h.first != "Host" && h.first != "Authorization" && h.first != "Cookie" && h.first != "Content-Length")
      out.push_back(h);
  return out;
}

// expectConnectFails: connecting s fails with this cause, within bound.
void expectConnectFails(const std::shared_ptr<CindralStore>& s, const std::string& cause,
                        std::chrono::seconds bound) {
  // The clock starts before connect, so the bound covers every time-out that fires inside the
  // failing connect.
  auto t0 = std::chrono::steady_clock::now();
  try {
    s->connect(std::string("alice"), std::string("secret"));
    // Reaching this line means connect succeeded; FAIL ends the helper here, so the time check
    // below is then skipped.
    FAIL();
  } catch (const MessagingException& e) {
    EXPECT_EQ(e.causeMessage(), cause);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - t0, bound);
}

// The log can begin with 401 challenges of the authentication handshake, so the first request with
// any other status is taken as the real gateway query.
TEST_F(Service, FirstRequestIsTheGatewayQuery) {
  auto s = connectedStore();
  EXPECT_TRUE(s->isConnected());
  auto log = gw->requests();
  ASSERT_GE(log.size(), 2u);
  const LoggedRequest* first = nullptr;
  for (auto& r : log)
    if (r.status != 401) {
      first = &r;
      break;
    }
  ASSERT_TRUE(first);
  EXPECT_EQ(first->method, "PROPFIND");
  EXPECT_EQ(first->target, "/svcs/hotmail/httpmail.asp");
  // The expected order follows the builders: User-Agent from the constructor, then Connection and
  // Cache-Control as common headers, then the three headers QueryFoldersMethod adds.
  EXPECT_EQ(ownHeaders(*first), (std::vector<std::pair<std::string, std::string>>{
                                    {"User-Agent", "Outlook Express/5.0 (MSIE 5.0; Windows 98; DigExt; MSNIA)"},
                                    {"Connection", "Keep-Alive"},
                                    {"Cache-Control", "no-cache"},
                                    {"Content-Type", "text/xml"},
                                    {"Depth", "0"},
                                    {"Brief", "t"}}));
  EXPECT_EQ(first->body, specialFolderQuery(kFakeSchema));
  // The length is checked against the exact body, so a body changed after the header was set would
  // be caught.
  EXPECT_EQ(first->header("Content-Length"), std::to_string(first->body.size()));
  EXPECT_EQ(first->header("Host"), "127.0.0.1:" + std::to_string(gw->port()));
  // Then the folder list of the root.
  EXPECT_EQ(gw->count("PROPFIND", "/folders/"), 1u);
  // Exactly two PROPFINDs, the gateway query and the folder list, so the discovery runs once per
  // connect.
  EXPECT_EQ(gw->count("PROPFIND"), 2u);
}

// With an empty gateway configured, the missing URL falls back to a URL without a host, and
// connect throws before any request is sent.
TEST_F(Service, StoreWithoutGatewayCannotConnect) {
  Cindral::configure("", kFakeSchema);
  auto s = CindralStore::create(std::make_shared<Session>(), std::nullopt);
  EXPECT_THROW(s->connect(std::string("alice"), std::string("secret")), MessagingException);
  EXPECT_FALSE(s->isConnected());
}

// The store is made while the fake gateway is configured, so the later configure to port 9 cannot
// change it; create copied a URL that has a host. A new store given "nohost" parses without a host
// and so gets the port-9 gateway URL with the gateway path.
TEST_F(Service, GivenUrlWithHostWinsOverTheGateway) {
  auto s = CindralStore::create(std::make_shared<Session>(), gw->gatewayUrl());
  Cindral::configure("http://127.0.0.1:9", kFakeSchema);
  s->connect(std::string("alice"), std::string("secret"));
  EXPECT_TRUE(s->isConnected());
  EXPECT_EQ(CindralStore::create(std::make_shared<Session>(), std::string("nohost"))->url(),
            "http://127.0.0.1:9/svcs/hotmail/httpmail.asp");
}

// The relative Location keeps the same host, method, own headers and body. The fake has nothing at
// /x/y?z, so the resent request's 4xx answer makes protocolConnect return false, which connect
// reports as an authentication failure.
TEST_F(Service, RelativeRedirectResendsTheSameRequestToTheNewPath) {
  gw->addFault({.method = "PROPFIND", .pathPrefix = "/svcs/", .status = 302, .location = "/x/y?z"});
  auto s = store();
  EXPECT_THROW(s->connect(std::string("alice"), std::string("secret")), AuthenticationFailedException);
  std::vector<LoggedRequest> seen;
  for (auto& r : gw->requests())
    if (r.status != 401) seen.push_back(r);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].target, "/svcs/hotmail/httpmail.asp");
  EXPECT_EQ(seen[1].target, "/x/y?z");
  EXPECT_EQ(seen[1].method, "PROPFIND");
  EXPECT_EQ(ownHeaders(seen[1]), ownHeaders(seen[0]));
  EXPECT_EQ(seen[1].body, seen[0].body);
  EXPECT_EQ(seen[1].header("Host"), seen[0].header("Host"));
}

// With times -1 the fault never runs out, and each 302 points back at the same path. The fifth
// answer would need a sixth request, which is over kMaxRequests, so the count of 5 shows that the
// cap counts requests, not redirects.
TEST_F(Service, FiveRedirectsAreTheLimit) {
  gw->addFault({.method = "PROPFIND", .status = 302, .location = "/svcs/hotmail/httpmail.asp", .times = -1});
  auto s = store();
  try {
    s->connect(std::string("alice"), std::string("secret"));
    FAIL() << "connected";
  } catch (const AuthenticationFailedException&) {
    FAIL() << "authentication failure";
  } catch (const MessagingException& e) {
    EXPECT_STREQ(e.what(), "protocolConnect exception");
    EXPECT_EQ(e.causeMessage(), "HTTP: too many redirections");
  }
  EXPECT_EQ(gw->count("PROPFIND"), 5u);
  EXPECT_FALSE(s->isConnected());
}

// A 301 without Location is an HttpException wrapped as a protocol error, not a refused login.
TEST_F(Service, RedirectWithoutLocationIsAProtocolError) {
  gw->addFault({.method = "PROPFIND", .status = 301});
  auto s = store();
  try {
    s->connect(std::string("alice"), std::string("secret"));
    FAIL();
  } catch (const MessagingException& e) {
    EXPECT_EQ(e.causeMessage(), "HTTP: No location header in redirection");
  }
}

// 401 and 404 are 4xx, so protocolConnect returns false and connect throws
// AuthenticationFailedException. 500, 304 and 307 are not 1xx, 2xx or 4xx, and only 301 and 302
// are followed, so they become "HTTP: status code N" inside "protocolConnect exception"; for
// example, 307 is reported rather than followed.
TEST_F(Service, StatusOfTheFirstRequestDecidesTheLogin) {
  struct Case {
    int status;
    const char* outcome;  // "auth", "error"
  } cases[] = {{401, "auth"}, {404, "auth"}, {500, "error"}, {304, "error"}, {307, "error"}};
  for (const auto& c : cases) {
    gw->clearFaults();
    gw->addFault({.method = "PROPFIND", .pathPrefix = "/svcs/", .status = c.status});
    auto s = store();
    try {
      s->connect(std::string("alice"), std::string("secret"));
      ADD_FAILURE() << c.status << " connected";
    } catch (const AuthenticationFailedException&) {
      EXPECT_STREQ(c.outcome, "auth") << c.status;
    } catch (const MessagingException& e) {
      EXPECT_STREQ(c.outcome, "error") << c.status;
      EXPECT_STREQ(e.what(), "protocolConnect exception");
      EXPECT_EQ(e.causeMessage(), "HTTP: status code " + std::to_string(c.status));
    }
    // Either way the failed login must leave no HTTP client behind.
    EXPECT_FALSE(s->isConnected()) << c.status;
  }
}

// The fake answers a wrong password with a 4xx, which is again an authentication failure rather
// than a protocol error.
TEST_F(Service, WrongPasswordIsAnAuthenticationFailure) {
  auto s = store();
  EXPECT_THROW(s->connect(std::string("alice"), std::string("wrong")), AuthenticationFailedException);
  EXPECT_FALSE(s->isConnected());
  // Only an absent value is refused without a request; an empty one is sent.
  size_t before = gw->requests().size();
  // An absent user is refused by protocolConnect before any request, so the log size does not
  // change.
  EXPECT_THROW(s->connect(std::nullopt, std::string("x")), AuthenticationFailedException);
  EXPECT_EQ(gw->requests().size(), before);
  EXPECT_THROW(s->connect(std::string("alice"), std::string("")), AuthenticationFailedException);
  EXPECT_GT(gw->requests().size(), before);
}

TEST_F(Service, RedirectToAnotherHostMovesTheConnectionButNotTheCredentials) {
  FakeGateway other("127.0.0.3");
  other.addFolder("inbox", "", "inbox");
  other.addFolder("deleted", "", "deleteditems");
  other.addMessage("inbox", sampleMessage(1), false);
  gw->addFault({.method = "PROPFIND", .pathPrefix = "/svcs/", .status = 302, .location = other.gatewayUrl()});
  auto s = connectedStore();
  auto inbox = openInbox(s);
  ASSERT_EQ(inbox->getMessageCount(), 1);
  inbox->getMessage(1)->source();
  EXPECT_EQ(s->_getService()->targetHost(), "127.0.0.3");
  // The first gateway saw the login and the redirect, nothing after.
  EXPECT_EQ(gw->count("PROPFIND"), 1u);
  auto seen = other.requests();
  // The fourth request fetches the message source, which shows that the move to the new host lasts
  // beyond the login.
  ASSERT_EQ(seen.size(), 4u);  // gateway query, folder list, message list, GET
  for (auto& r : seen) {
    EXPECT_FALSE(r.header("Authorization")) << r.method << " " << r.target;
    EXPECT_EQ(r.header("Host"), "127.0.0.3:" + std::to_string(other.port()));
  }
  EXPECT_EQ(seen[3].method, "GET");
}

// The fake sets three cookies, and the following folder-list request must carry all three joined
// in a single Cookie header.
TEST_F(Service, CookiesGoBackInOneHeader) {
  gw->setCookies({"a=1; Path=/", "b=2; Path=/", "c=3; Path=/"});
  auto s = connectedStore();
  auto log = gw->requests();
  const LoggedRequest& last = log.back();
  EXPECT_EQ(last.target, "/folders/");
  EXPECT_EQ(last.count("Cookie"), 1u);
  std::string cookie = last.header("Cookie").value_or("");
  for (const char* c : {"a=1", "b=2", "c=3"}) EXPECT_NE(cookie.find(c), std::string::npos) << cookie;
  // Before any cookie was set, none was sent.
  EXPECT_EQ(log.front().count("Cookie"), 0u);
}

// The message starts out marked and is moved to deleteditems on expunge; the MOVE is answered once
// with a 302 to the same message path plus "?again".
TEST_F(Service, MoveAfterARedirectKeepsItsHeaders) {
  std::string id = gw->addMessage("inbox", sampleMessage(1), true);
  gw->setCookies({"s=1; Path=/"});
  auto s = connectedStore();
  auto inbox = openInbox(s);
  gw->addFault({.method = "MOVE", .status = 302, .location = "/folders/inbox/" + id + "?again"});
  inbox->getMessage(1)->setFlags(CindralMessage::DELETED, true);
  EXPECT_EQ(inbox->expunge().size(), 1u);
  std::vector<LoggedRequest> moves;
  for (auto& r : gw->requests())
    if (r.method == "MOVE" && r.status != 401) moves.push_back(r);
  ASSERT_EQ(moves.size(), 2u);
  // The resent MOVE goes to the redirected path but keeps the Destination worked out from the
  // original URI: the deleted folder URI followed by the message id.
  EXPECT_EQ(moves[1].target, "/folders/inbox/" + id + "?again");
  EXPECT_EQ(moves[1].header("Destination"), gw->folderUri("deleted") + id);
  EXPECT_EQ(moves[1].header("Allow-Rename"), "t");
  // The cookie set before connect is still sent on the resent request.
  EXPECT_EQ(moves[1].count("Cookie"), 1u);
  EXPECT_EQ(gw->messages("deleted").size(), 1u);
}

// Defaults are 30000 ms to connect and 60000 ms to read when the session sets nothing.
TEST_F(Service, TimeOutsDefaultAndComeFromTheSession) {
  auto s = connectedStore();
  EXPECT_EQ(s->_getService()->connectTimeoutMs(), 30000);
  EXPECT_EQ(s->_getService()->readTimeoutMs(), 60000);

  auto warn = capture("CindralService");
  auto session = std::make_shared<Session>();
  session->setProperty(Cindral::PROP_TIMEOUT, "1500");
  // A value that is not a number is logged as invalid and the default is kept, while the valid
  // 1500 replaces the read default.
  session->setProperty(Cindral::PROP_CONNECTIONTIMEOUT, "soon");
  auto s2 = store(session);
  s2->connect(std::string("alice"), std::string("secret"));
  EXPECT_EQ(s2->_getService()->readTimeoutMs(), 1500);
  EXPECT_EQ(s2->_getService()->connectTimeoutMs(), 30000);
  auto lines = warn->last_formatted();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "Invalid property value : mail.cindral.connectiontimeout\n");
}

// The folder-list answer is held back for 20 s, longer than the 800 ms read time-out, so connect
// must fail well within the 15 s bound.
TEST_F(Service, AStalledGatewayEndsInTheReadTimeOut) {
  gw->addFault({.method = "PROPFIND", .pathPrefix = "/folders/", .delayMs = 20000});
  auto session = std::make_shared<Session>();
  session->setProperty(Cindral::PROP_TIMEOUT, "800");
  expectConnectFails(store(session), "HTTP: read timed out", std::chrono::seconds(15));
}

// The default bound on a whole request is 300000 ms.
TEST_F(Service, AWholeRequestHasABoundThatSaysWhenItRunsOut) {
  EXPECT_EQ(connectedStore()->_getService()->requestTimeoutMs(), 300000);

  // One byte every 300 ms: never silent long enough for the read time-out.
  gw->addFault({.method = "PROPFIND", .pathPrefix = "/folders/", .trickleMs = 300});
  auto warn = capture("CindralService");
  auto session = std::make_shared<Session>();
  // The 2000 ms whole-request bound ends the trickling answer; the message reports it as 2 s and
  // is also logged as a warning.
  session->setProperty(Cindral::PROP_REQUESTTIMEOUT, "2000");
  expectConnectFails(store(session), "HTTP: PROPFIND /folders/ ran out of time (no answer within 2 s)",
                     std::chrono::seconds(10));
  auto lines = warn->last_formatted();
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "HTTP: PROPFIND /folders/ ran out of time (no answer within 2 s)\n"),
            lines.end());
}

// A short read time-out keeps the failed TLS attempt below from stalling the test.
TEST_F(Service, TheGatewaySchemeIsKept) {
  auto session = std::make_shared<Session>();
  session->setProperty(Cindral::PROP_TIMEOUT, "2000");
  // https to a plain HTTP listener: a TLS handshake goes out, never a
  // request with the password in it.
  Cindral::configure("https://127.0.0.1:" + std::to_string(gw->port()), kFakeSchema);
  EXPECT_THROW(store(session)->connect(std::string("alice"), std::string("secret")), MessagingException);
  // The fake logs only HTTP requests it parsed, so an empty log means nothing readable, including
  // the password, reached it.
  EXPECT_TRUE(gw->requests().empty());

  // A scheme other than http or https is refused before any connection is made.
  Cindral::configure("ftp://127.0.0.1:" + std::to_string(gw->port()), kFakeSchema);
  try {
    store(session)->connect(std::string("alice"), std::string("secret"));
    FAIL();
  } catch (const MessagingException& e) {
    EXPECT_EQ(e.causeMessage(), "HTTP: the gateway's scheme ftp is not supported (http or https)");
  }
  EXPECT_TRUE(gw->requests().empty());

  // The scheme is matched without case, and the target is written in lower case.
  Cindral::configure("HTTP://127.0.0.1:" + std::to_string(gw->port()), kFakeSchema);
  auto s = store(session);
  s->connect(std::string("alice"), std::string("secret"));
  EXPECT_EQ(s->_getService()->target(), "http://127.0.0.1:" + std::to_string(gw->port()));
}

// The waiting folder-list request is ended by the abort check, which the stopper thread turns true
// after 500 ms.
TEST_F(Service, AnAbortCheckEndsAWaitingRequest) {
  gw->addFault({.method = "PROPFIND", .pathPrefix = "/folders/", .delayMs = 20000});
  std::atomic<bool> stop{false};
  HttpClient::setAbortCheck([&] { return stop.load(); });
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    stop = true;
  });
  auto s = store();
  try {
    s->connect(std::string("alice"), std::string("secret"));
    ADD_FAILURE();
  } catch (const MessagingException& e) {
    EXPECT_EQ(e.causeMessage(), "HTTP: request interrupted");
  }
  stopper.join();
  // The check is static, so it is removed here to keep it out of later tests.
  HttpClient::setAbortCheck(nullptr);
}

// If port 8080 cannot be bound, the test is skipped rather than failed.
TEST_F(Service, ProxyPortThatIsNoNumberFallsBackTo8080) {
  // A stand-in proxy on 127.0.0.1:8080 sees the absolute-URI request line.
  std::unique_ptr<FakeGateway> proxy;
  try {
    proxy = std::make_unique<FakeGateway>("127.0.0.1", 8080);
  } catch (const std::exception&) {
    GTEST_SKIP() << "port 8080 is in use";
  }
  auto warn = capture("CindralService");
  auto session = std::make_shared<Session>();
  session->setProperty(Cindral::PROP_PROXY_HOST, "127.0.0.1");
  session->setProperty(Cindral::PROP_PROXY_PORT, "abc");
  session->setProperty(Cindral::PROP_PROXY_USERNAME, "pu");
  session->setProperty(Cindral::PROP_PROXY_PASSWORD, "pp");
  auto s = store(session);
  EXPECT_THROW(s->connect(std::string("alice"), std::string("secret")), AuthenticationFailedException);
  auto lines = warn->last_formatted();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "Invalid property value : mail.cindral.proxy.port\n");
  auto seen = proxy->requests();
  ASSERT_FALSE(seen.empty());
  // A request sent to a proxy uses the absolute gateway URL as its target.
  EXPECT_EQ(seen[0].target, gw->gatewayUrl());
  EXPECT_TRUE(gw->requests().empty());
}

// The fixture's account lists the folder as "inbox" before the change below.
TEST_F(Service, RefreshKeepsTheChildThatDiffersOnlyInCase) {
  auto s = connectedStore();
  auto svc = s->_getService();
  auto inbox = svc->getFolderProxy("INBOX");
  ASSERT_TRUE(inbox);
  EXPECT_EQ(inbox->name(), "inbox");
  size_t children = svc->rootFolder()->getChildren().size();
  // The server now names the folder "Inbox" and at another URI.
  gw->removeFolder("inbox");
  gw->addFolder("inbox2", "Inbox", "");
  gw->addMessage("inbox2", sampleMessage(1), false);
  // After the refresh the same proxy object is found by name, keeps its old name, and takes the
  // new URI and counts. The child count stays the same, so "Inbox" merged into "inbox" instead of
  // being added beside it.
  ASSERT_TRUE(svc->updateFoldersInfo());
  EXPECT_EQ(svc->getFolderProxy("INBOX"), inbox);
  EXPECT_EQ(inbox->name(), "inbox");
  EXPECT_EQ(inbox->uri(), gw->folderUri("inbox2"));
  EXPECT_EQ(inbox->unreadCount(), 1);
  EXPECT_EQ(inbox->visibleCount(), 1);
  EXPECT_EQ(svc->rootFolder()->getChildren().size(), children);
}

// A folder list of the largest answer taken, every entry a folder: read
// twice (once new, once known) in bounded time, every folder kept once.
TEST_F(Service, TheLargestFolderListIsMergedInBoundedTime) {
  // The folder list is built to fill the answer size limit.
  auto s = connectedStore();
  auto svc = s->_getService();
  const std::string head = "<?xml version=\"1.0\"?><D:multistatus xmlns:D=\"DAV:\">";
  const std::string tail = "</D:multistatus>";
  std::string body = head;
  body.reserve(HttpClient::kMaxBody);
  size_t folders = 0;
  for (;;) {
    std::string n = std::to_string(folders);
    std::string e = "<D:response><D:href>" + gw->folderUri("f" + n) +
                    "</D:href><D:propstat><D:prop><D:isfolder>1</D:isfolder><D:displayname>Folder " + n +
                    "</D:displayname></D:prop></D:propstat></D:response>";
    // The loop stops before an entry whose addition, with the closing tag, would pass kMaxBody, so
    // the body is as large as an accepted answer can be.
    if (body.size() + e.size() + tail.size() > HttpClient::kMaxBody) break;
    body += e;
    ++folders;
  }
  body += tail;
  // The root's listing answers with this list from now on.
  gw->addFault({.method = "PROPFIND", .pathPrefix = "/folders/", .status = 207, .body = body, .times = -1});
  // The listing is read and merged on this thread.
  const int64_t cpu0 = platform::threadCpuNanos();
  ASSERT_TRUE(svc->updateFoldersInfo());
  // The second refresh finds every folder already known, which covers the merge path for known
  // folders.
  ASSERT_TRUE(svc->updateFoldersInfo());
  EXPECT_LT(platform::threadCpuNanos() - cpu0, common::testing::cpuBound(40, 120));
  EXPECT_EQ(svc->rootFolder()->getChildren().size(), folders);
  // The upper-case name finds "Folder N" because lookup ignores case; folders - 1 is the index of
  // the last entry written.
  auto last = svc->getFolderProxy("FOLDER " + std::to_string(folders - 1));
  ASSERT_TRUE(last);
  EXPECT_EQ(last->uri(), gw->folderUri("f" + std::to_string(folders - 1)));
}

// A folder object made before the folder disappears keeps its record and still exists, while a
// folder object made afterwards is unbound.
TEST_F(Service, FolderGoneFromTheListLeavesTheRootButNotItsFolderObjects) {
  gw->addFolder("spam", "SpamBox", "");
  auto s = connectedStore();
  auto spam = s->getFolder("SpamBox");
  ASSERT_TRUE(spam->exists());
  gw->removeFolder("spam");
  s->_getService()->updateFoldersInfo();
  EXPECT_FALSE(s->getFolder("SpamBox")->exists());
  EXPECT_TRUE(spam->exists());
  EXPECT_EQ(spam->record()->uri(), gw->folderUri("spam"));
}

// With listRoot set, the fake also lists the root itself without a name; that entry is skipped,
// leaving only two children.
TEST_F(Service, RootResponseWithoutNameIsSkipped) {
  gw->listRoot(true);
  auto s = connectedStore();
  EXPECT_EQ(s->_getService()->rootFolder()->getChildren().size(), 2u);
}

// The answers use other XML namespace prefixes, so reading must go by namespace URI, not by
// prefix.
TEST_F(Service, AnswersWithOtherPrefixesReadTheSame) {
  gw->varyPrefixes(true);
  gw->addFolder("spam", "SpamBox", "");
  gw->addMessage("inbox", sampleMessage(1), false);
  auto s = connectedStore();  // the folder list comes with other prefixes
  EXPECT_TRUE(s->getFolder("SpamBox")->exists());
  auto inbox = openInbox(s);  // the message list with the usual ones
  ASSERT_EQ(inbox->getMessageCount(), 1);
  EXPECT_EQ(inbox->getMessage(1)->getSubject(), "note 1");
  EXPECT_EQ(inbox->getUnreadMessageCount(), 1);  // other prefixes again
}

// The message source alone is larger than kMaxBody, so fetching it must fail with "larger than"
// and leave the message unloaded.
TEST_F(Service, AnswerOverTheSizeLimitIsAnError) {
  std::string big = sampleMessage(1) + std::string(HttpClient::kMaxBody, 'x');
  gw->addMessage("inbox", big, false);
  auto s = connectedStore();
  auto inbox = openInbox(s);
  auto m = inbox->getMessage(1);
  try {
    m->source();
    FAIL();
  } catch (const MessagingException& e) {
    EXPECT_NE(e.fullMessage().find("larger than"), std::string::npos) << e.fullMessage();
  }
  EXPECT_FALSE(m->isLoaded());
}

// The proxy path through a real HTTP proxy (tinyproxy) on loopback, with
// proxy credentials.
TEST_F(Service, ThroughTinyproxyWithCredentials) {
  // The test is skipped where tinyproxy is not installed.
  if (!std::filesystem::exists("/usr/bin/tinyproxy")) GTEST_SKIP() << "tinyproxy is not installed";
  std::string err;
  // A free port is found by listening on port 0 on loopback and then closing the listener so
  // tinyproxy can take the port.
  auto probe = platform::TcpListener::listenLoopback(0, 1, err);
  ASSERT_TRUE(probe);
  int port = probe->port();
  probe->close();
  auto dir = std::filesystem::temp_directory_path() / ("qv-tinyproxy-" + std::to_string(port));
  std::filesystem::create_directories(dir);
  {
    std::ofstream conf(dir / "tinyproxy.conf");
    conf << "Port " << port << "\nListen 127.0.0.1\nTimeout 60\nMaxClients 20\nLogLevel Error\n"
         << "LogFile \"" << (dir / "tinyproxy.log").string() << "\"\n"
         << "BasicAuth proxyuser proxypass\nAllow 127.0.0.1\nDisableViaHeader Yes\n";
  }
  // The configuration requires basic authentication with proxyuser and proxypass and allows only
  // 127.0.0.1.
  auto pid = platform::startProgram("/usr/bin/tinyproxy", {"-d", "-c", (dir / "tinyproxy.conf").string()});
  ASSERT_TRUE(pid);
  bool up = false;
  // The test waits up to 100 tries, about 10 s plus connect time, for tinyproxy to accept
  // connections.
  for (int i = 0; i < 100 && !up; ++i) {
    up = platform::TcpStream::connect("127.0.0.1", port, 1000).error == platform::ConnectError::None;
    if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(up) << "tinyproxy did not start";

  gw->addMessage("inbox", sampleMessage(1), false);
  auto session = std::make_shared<Session>();
  session->setProperty(Cindral::PROP_PROXY_HOST, "127.0.0.1");
  session->setProperty(Cindral::PROP_PROXY_PORT, std::to_string(port));
  session->setProperty(Cindral::PROP_PROXY_USERNAME, "proxyuser");
  session->setProperty(Cindral::PROP_PROXY_PASSWORD, "proxypass");
  auto s = store(session);
  s->connect(std::string("alice"), std::string("secret"));
  auto inbox = openInbox(s);
  EXPECT_EQ(inbox->getMessage(1)->getHeader("Subject"), std::vector<std::string>{"note 1"});
  // The proxy's credentials stay with the proxy; the gateway gets the account's.
  for (auto& r : gw->requests()) EXPECT_FALSE(r.header("Proxy-Authorization")) << r.target;
  EXPECT_GE(gw->count("GET"), 1u);

  // Without the proxy credentials the proxy refuses.
  auto bare = std::make_shared<Session>();
  bare->setProperty(Cindral::PROP_PROXY_HOST, "127.0.0.1");
  bare->setProperty(Cindral::PROP_PROXY_PORT, std::to_string(port));
  // Without the proxy's credentials, tinyproxy refuses and connect fails with a
  // MessagingException.
  EXPECT_THROW(store(bare)->connect(std::string("alice"), std::string("secret")), MessagingException);

  platform::terminateProgram(*pid);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace cindral::testing
