/*
 * Tests drive a pop3proxy listener over real loopback sockets, with a FakePop3 server that answers
 * each line through a callback. They check what the mail-program side reads and what the listener
 * writes to standard output or error. A typical test constructs the listener, calls start(), hands
 * over the store, waits for the bound port, exchanges lines, then calls stopThread() and
 * waitEnded(). Separate tests cover a port that cannot be bound, serving one connection at a time,
 * refusing other users' connections (root only), RefusalLog's rate limit, shortSleep's units and
 * the engine listener's shared classifier.
 */
#include "email/pop3proxy/pop3proxy.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "common/testing/TempDir.h"
#include "email/filter/FakeQvext.h"
#include "email/pop3proxy/testing/FakePop3.h"
#include "platform/testing/OtherUser.h"

namespace email::pop3proxy {
namespace {

using namespace std::chrono_literals;

// Folds every non-Ok status into "<timeout>" or "<closed>" so a test compares one string; the RETR
// loop in the engine test stops on a line starting with '<' because of these markers.
std::string readLine(platform::LineReader& in, int ms) {
  auto r = in.readLine(ms);
  if (r.status == platform::NetStatus::Ok) return r.line;
  return r.status == platform::NetStatus::Timeout ? "<timeout>" : "<closed>";
}

int waitBound(pop3proxy& p) {
  // Polls every 10 ms, at most 500 times (about 5 s), and stops early once a port is bound or the
  // listener thread has died; the result stays negative if binding never happened, which is why
  // callers assert it is above 0.
  for (int i = 0; i < 500 && p.boundPort() < 0 && p.isAlive(); ++i) std::this_thread::sleep_for(10ms);
  return p.boundPort();
}

// echoOk answers every line with "+OK " and the line.
std::optional<std::string> echoOk(const std::string& line) { return "+OK " + line + "\r\n"; }

// startedBefore: a started listener with its store handed over, in front of
// the server at upstreamPort (a line limit of 5 s).
std::shared_ptr<pop3proxy> startedBefore(int upstreamPort) {
  SessionOptions opt;
  opt.upstreamPort = upstreamPort;
  opt.lineTimeoutMs = 5000;
  // Port 0 makes the system pick a free loopback port, which waitBound later reads back.
  auto p = std::make_shared<pop3proxy>(0, nullptr, pop3proxy::FilterFactory(), opt);
  p->start();
  // Without this call no greeting is sent (NoGreetingBeforeTheStoreThenOnlineOnce shows it).
  p->storeHandedOver();
  return p;
}

TEST(Pop3Listener, PortInUseIsABindErrorWithThePortOnStandardError) {
  std::string err;
  // Holding this loopback port open makes the proxy's own bind on it fail.
  auto holder = platform::TcpListener::listenLoopback(0, 1, err);
  ASSERT_TRUE(holder);
  ::testing::internal::CaptureStderr();
  auto p = std::make_shared<pop3proxy>(holder->port(), nullptr, pop3proxy::FilterFactory());
  p->start();
  // waitEnded succeeds here without stopThread, so a bind failure ends the thread by itself.
  EXPECT_TRUE(p->waitEnded(rt::Millis(5000)));
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(p->bindError.load());
  EXPECT_NE(log.find("[POP3PROXY] Cannot bind configured port: " + std::to_string(holder->port())), std::string::npos)
      << log;

  // A missing POP3.Port reads as -1 and fails the same way.
  ::testing::internal::CaptureStderr();
  auto bad = std::make_shared<pop3proxy>(-1, nullptr, pop3proxy::FilterFactory());
  bad->start();
  EXPECT_TRUE(bad->waitEnded(rt::Millis(5000)));
  log = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(bad->bindError.load());
  EXPECT_NE(log.find("[POP3PROXY] Cannot bind configured port: -1"), std::string::npos) << log;
}

TEST(Pop3Listener, NoGreetingBeforeTheStoreThenOnlineOnce) {
  ::testing::internal::CaptureStdout();
  auto p = std::make_shared<pop3proxy>(0, nullptr, pop3proxy::FilterFactory());
  p->start();
  int port = waitBound(*p);
  ASSERT_GT(port, 0);
  auto c = platform::TcpStream::connect("127.0.0.1", port, 2000);
  ASSERT_EQ(c.error, platform::ConnectError::None);
  platform::LineReader in(*c.stream);
  // 700 ms of silence shows the greeting is held back until the store is handed over.
  EXPECT_EQ(readLine(in, 700), "<timeout>");
  p->storeHandedOver();
  EXPECT_EQ(readLine(in, 5000), "+OK Quelvane POP3 proxy 3.40 ready.");
  c.stream->writeAll("QUIT\r\n", 1000);
  EXPECT_EQ(readLine(in, 5000), "+OK Nice to talk with you");
  p->stopThread();
  EXPECT_TRUE(p->waitEnded(rt::Millis(5000)));
  std::string log = ::testing::internal::GetCapturedStdout();
  size_t at = log.find("  QV POP3Proxy online\n\n");
  EXPECT_NE(at, std::string::npos) << log;
  // The second search starts just past the first match, so any second banner would be found: the
  // banner is written once.
  EXPECT_EQ(log.find("  QV POP3Proxy online", at + 1), std::string::npos) << log;
}

TEST(Pop3Listener, StopWhileIdleOrWaitingForTheStoreEndsTheThreadSoon) {
  // Covers both states stopThread can meet: idle after the store arrived, and still waiting for
  // it.
  for (bool withStore : {true, false}) {
    SCOPED_TRACE(withStore);
    ::testing::internal::CaptureStdout();
    auto p = std::make_shared<pop3proxy>(0, nullptr, pop3proxy::FilterFactory());
    p->start();
    if (withStore) p->storeHandedOver();
    ASSERT_GT(waitBound(*p), 0);
    std::this_thread::sleep_for(100ms);
    auto t0 = std::chrono::steady_clock::now();
    p->stopThread();
    EXPECT_TRUE(p->waitEnded(rt::Millis(5000)));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1500ms);
    std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("POP3Proxy received STOP signal"), std::string::npos) << log;
    // The port is free again at once.
    std::string err;
    // Listening on the same port succeeds only if the stopped listener has already released it.
    EXPECT_TRUE(platform::TcpListener::listenLoopback(p->boundPort(), 1, err)) << err;
  }
}

TEST(Pop3Listener, OneConnectionAtATime) {
  testing::FakePop3 fake(echoOk);
  auto p = startedBefore(fake.port());
  int port = waitBound(*p);
  auto a = platform::TcpStream::connect("127.0.0.1", port, 2000);
  platform::LineReader ain(*a.stream);
  EXPECT_EQ(readLine(ain, 5000), "+OK Quelvane POP3 proxy 3.40 ready.");
  auto b = platform::TcpStream::connect("127.0.0.1", port, 2000);
  ASSERT_EQ(b.error, platform::ConnectError::None);
  platform::LineReader bin(*b.stream);
  // b's TCP connect succeeds, but it gets no greeting while a's session is running.
  EXPECT_EQ(readLine(bin, 500), "<timeout>");
  a.stream->writeAll("USER x!127.0.0.1\r\nQUIT\r\n", 1000);
  EXPECT_EQ(readLine(ain, 5000), "+OK USER x");
  EXPECT_EQ(readLine(ain, 5000), "+OK Proxy connection sucessfully closed.");
  // b is greeted only after a's session has ended.
  EXPECT_EQ(readLine(bin, 5000), "+OK Quelvane POP3 proxy 3.40 ready.");
  p->stopThread();
  p->waitEnded(rt::Millis(5000));
}

TEST(Pop3Listener, AnotherUsersConnectionIsRefusedAndTheOwnerIsServed) {
  if (!platform::testing::runningAsRoot()) GTEST_SKIP() << "another user id needs root";
  testing::FakePop3 fake(echoOk);
  ::testing::internal::CaptureStdout();
  auto p = startedBefore(fake.port());
  int port = waitBound(*p);
  ASSERT_GT(port, 0);
  auto other = platform::testing::connectAsUser(platform::testing::kNobody, "127.0.0.1", port,
                                                "USER eve!127.0.0.1\r\nRETR 1\r\n", 5000);
  EXPECT_TRUE(other.connected);
  // The refused client gets exactly this one line and then the close, whatever it sent.
  EXPECT_EQ(other.received, "-ERR This POP3 proxy serves only the user who runs it.\r\n");
  EXPECT_TRUE(other.closed);

  // The owner is served as before, at once.
  auto c = platform::TcpStream::connect("127.0.0.1", port, 2000);
  ASSERT_EQ(c.error, platform::ConnectError::None);
  platform::LineReader in(*c.stream);
  EXPECT_EQ(readLine(in, 5000), "+OK Quelvane POP3 proxy 3.40 ready.");
  c.stream->writeAll("USER alice!127.0.0.1\r\nQUIT\r\n", 1000);
  EXPECT_EQ(readLine(in, 5000), "+OK USER alice");
  EXPECT_EQ(readLine(in, 5000), "+OK Proxy connection sucessfully closed.");
  p->stopThread();
  EXPECT_TRUE(p->waitEnded(rt::Millis(5000)));
  std::string log = ::testing::internal::GetCapturedStdout();
  // Nothing of the other user's reached the server.
  EXPECT_EQ(fake.connections(), 1u);
  // Only the owner's two commands reached the fake server; eve's USER and RETR never did.
  EXPECT_EQ(fake.waitReceived(0, 2), (testing::Lines{"USER alice", "QUIT"}));
  EXPECT_NE(log.find("POP3Proxy : refused the connection from 127.0.0.1:"), std::string::npos) << log;
  EXPECT_NE(log.find(" of user id 65534"), std::string::npos) << log;
}

TEST(RefusalLog, TheFirstFewAreWrittenThenOneCountLineAPeriod) {
  // The first 3 refusals are written as given; later ones are counted and reported by tick once
  // per 60000 ms period.
  RefusalLog log(3, 60000);
  std::vector<std::string> all;
  auto add = [&all](std::vector<std::string> lines) { all.insert(all.end(), lines.begin(), lines.end()); };
  // A program of another user connects every 20 ms for three minutes.
  for (int64_t t = 0; t < 180000; t += 20) {
    add(log.refused("refused " + std::to_string(t), t));
    // tick runs every 750 ms, which is how often a count line can come out.
    if (t % 750 == 0) add(log.tick(t));
  }
  // Then it stops: what was counted comes out within the next period.
  for (int64_t t = 180000; t < 250000; t += 750) add(log.tick(t));
  ASSERT_GE(all.size(), 4u);
  EXPECT_EQ((std::vector<std::string>(all.begin(), all.begin() + 3)),
            (std::vector<std::string>{"refused 0", "refused 20", "refused 40"}));
  long long counted = 0;
  // Starts at index 4: after the three written lines and one further line that is not checked
  // here.
  for (size_t i = 4; i < all.size(); ++i) {
    auto at = all[i].find("refused ");
    ASSERT_NE(at, std::string::npos) << all[i];
    // at + 8 skips "refused " (8 characters), and stoll reads the leading count.
    counted += std::stoll(all[i].substr(at + 8));
    EXPECT_NE(all[i].find(" more connections of other users in the last minute"), std::string::npos) << all[i];
  }
  // 180000 / 20 = 9000 refusals; 3 were written, so the count lines must add up to 8997.
  EXPECT_EQ(counted, 180000 / 20 - 3);
  // One count line a minute: three minutes of refusals, three or four lines.
  EXPECT_LE(all.size() - 4, 4u);
  EXPECT_GE(all.size() - 4, 3u);
}

TEST(Pop3Listener, AFloodOfAnotherUsersConnectionsWritesAFewLines) {
  if (!platform::testing::runningAsRoot()) GTEST_SKIP() << "another user id needs root";
  ::testing::internal::CaptureStdout();
  // Upstream port 1 is never contacted, because every connection here is refused before any login.
  auto p = startedBefore(1);
  int port = waitBound(*p);
  ASSERT_GT(port, 0);
  for (int i = 0; i < 40; ++i) {
    // Alternates between the IPv4 and IPv6 loopback, so both address families are refused the same
    // way.
    auto other = platform::testing::connectAsUser(platform::testing::kNobody, i % 2 ? "::1" : "127.0.0.1", port, "",
                                                  5000);
    EXPECT_EQ(other.received, "-ERR This POP3 proxy serves only the user who runs it.\r\n");
  }
  p->stopThread();
  EXPECT_TRUE(p->waitEnded(rt::Millis(5000)));
  std::string log = ::testing::internal::GetCapturedStdout();
  size_t lines = 0;
  for (size_t at = log.find("refused the connection"); at != std::string::npos;
       at = log.find("refused the connection", at + 1))
    ++lines;
  // (An earlier test in this process may have used some of the first few.)
  EXPECT_GE(lines, 1u) << log;
  // The written-line allowance is shared across the process, so this test may see fewer than
  // kFirst lines.
  EXPECT_LE(lines, size_t(RefusalLog::kFirst)) << log;
  EXPECT_NE(log.find("POP3Proxy : further refused connections are counted, one line a minute"), std::string::npos)
      << log;
}

TEST(Pop3Listener, ShortSleepCountsSecondsBelow250AndMillisecondsAbove) {
  auto t0 = std::chrono::steady_clock::now();
  // 300 is at least 250, so it counts as milliseconds.
  pop3proxy::shortSleep(300);  // 300 ms
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_GE(ms, 290);
  EXPECT_LT(ms, 5000);
  // The interrupt is raised before the call, so the 100 s sleep returns at once.
  rt::current().interrupt();
  t0 = std::chrono::steady_clock::now();
  pop3proxy::shortSleep(100);  // 100 s, but interrupted at once
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
}


// The engine's listener: one shared classifier, the rules' verdict decides
// here (the rules library is an in-process stand-in).
TEST(Pop3Listener, EngineListenerClassifiesMarksAndSharesOneClassifier) {
  filter::FakeQvext::reset();
  filter::FakeQvext::install();
  // This verdict from the rules makes the proxy mark the message.
  filter::FakeQvext::s().verdict = "ERROR: blocked sender";
  testing::FakePop3 fake([](const std::string& l) -> std::optional<std::string> {
    if (l == "RETR 1") return "+OK\r\nFrom: x@y.example\r\nSubject: Hello\r\n\r\nbody\r\n.\r\n";
    return "+OK\r\n";
  });
  SessionOptions opt;
  opt.upstreamPort = fake.port();
  opt.lineTimeoutMs = 5000;
  auto model = std::make_shared<const filter::BooleanArrays>(filter::BooleanArrays::forLoading());
  common::testing::TempDir dir;
  std::string cfgFile = dir.write("Quelvane.cfg", "[Advanced]\nPOP3.Enable=yes\n");
  ::testing::internal::CaptureStdout();
  auto cfg = std::make_shared<QVConfig>(cfgFile);
  ::testing::internal::GetCapturedStdout();
  ::testing::internal::CaptureStdout();
  auto p = std::make_shared<pop3proxy>(0, model, cfg, opt);
  std::string log = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(log, "\nPreparing QV Spam filter and POP3 proxy server\n  QV POP3 SpamFilter online...\n");
  auto classifier = pop3proxy::sharedClassifier();
  ASSERT_TRUE(classifier);
  pop3proxy::setDEBUG(true);
  // setDEBUG reaches the shared classifier's debug flag directly.
  EXPECT_TRUE(classifier->debug);
  pop3proxy::setDEBUG(false);
  EXPECT_FALSE(classifier->debug);

  ::testing::internal::CaptureStdout();
  p->start();
  // A null store still counts as handed over, so the greeting is sent.
  p->setMsgStore(nullptr);  // handed over; this test stores nothing
  int port = waitBound(*p);
  auto c = platform::TcpStream::connect("127.0.0.1", port, 2000);
  platform::LineReader in(*c.stream);
  readLine(in, 5000);
  c.stream->writeAll("USER a!127.0.0.1\r\nRETR 1\r\n", 1000);
  // This "+OK" answers USER; the RETR reply follows in the loop below.
  EXPECT_EQ(readLine(in, 5000), "+OK");
  std::vector<std::string> reply;
  for (std::string l = readLine(in, 5000); l != "." && l[0] != '<'; l = readLine(in, 5000)) reply.push_back(l);
  // The marked message gets "SPAM: " in front of its subject and an extra X-JunkStats header.
  EXPECT_EQ(reply, (std::vector<std::string>{"+OK", "From: x@y.example", "Subject: SPAM: Hello",
                                             "X-JunkStats: 1505.0 / 0.0", "", "body"}));
  c.stream->writeAll("QUIT\r\n", 1000);
  readLine(in, 5000);
  p->stopThread();
  EXPECT_TRUE(p->waitEnded(rt::Millis(5000)));
  ::testing::internal::GetCapturedStdout();
  // The run's end clears the shared classifier; the session's copy lived on.
  EXPECT_FALSE(pop3proxy::sharedClassifier());
  // Removes the fake rules API so later tests do not see it.
  filter::QvextBridge::setApiForTesting(nullptr);
}

}  // namespace
}  // namespace email::pop3proxy
