#include "email/pop3proxy/pop3proxyworker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>

#include "common/testing/PeakMemory.h"
#include "common/testing/TempDir.h"
#include "email/pop3proxy/Pop3Filter.h"
#include "email/pop3proxy/pop3proxy.h"
#include "email/pop3proxy/testing/FakePop3.h"

namespace email::pop3proxy {
namespace {

using testing::FakePop3;
using testing::Lines;

constexpr int kLineMs = 400;  // the session's line limit in these tests

// A running listener in front of a fake server, with a mail-program side.
class Proxy {
 public:
  explicit Proxy(int upstreamPort, pop3proxy::FilterFactory factory = nullptr,
                 std::shared_ptr<QVConfig> config = nullptr, size_t maxLine = size_t(8) << 20, int lineMs = kLineMs,
                 util::TlsServers* tlsServers = nullptr) {
    SessionOptions opt;
    opt.upstreamPort = upstreamPort;
    opt.lineTimeoutMs = lineMs;
    opt.maxLineBytes = maxLine;
    opt.tlsServers = tlsServers;
    p_ = std::make_shared<pop3proxy>(0, std::move(config), std::move(factory), opt);
    p_->start();
    p_->storeHandedOver();
    for (int i = 0; i < 500 && p_->boundPort() < 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ~Proxy() { stop(); }
  // stop stops the listener; true when it has ended within 5 s.
  bool stop() {
    p_->stopThread();
    return p_->waitEnded(rt::Millis(5000));
  }
  int port() const { return p_->boundPort(); }

 private:
  std::shared_ptr<pop3proxy> p_;
};

class Client {
 public:
  explicit Client(int port) {
    auto c = platform::TcpStream::connect("127.0.0.1", port, 5000);
    EXPECT_EQ(c.error, platform::ConnectError::None) << c.message;
    s_ = std::move(c.stream);
    in_ = std::make_unique<platform::LineReader>(*s_);
  }
  // line reads one line; "<closed>" or "<timeout>" when there is none.
  std::string line(int ms = 5000) {
    auto r = in_->readLine(ms);
    if (r.status == platform::NetStatus::Ok) return r.line;
    return r.status == platform::NetStatus::Timeout ? "<timeout>" : "<closed>";
  }
  void say(const std::string& l) { s_->writeAll(l + "\r\n", 2000); }
  std::string cmd(const std::string& l) {
    say(l);
    return line();
  }
  // rawUntil reads bytes as they come until they end with suffix.
  std::string rawUntil(const std::string& suffix, int ms = 5000) {
    EXPECT_EQ(in_->buffered(), 0u);
    std::string got;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (got.size() < suffix.size() || got.compare(got.size() - suffix.size(), suffix.size(), suffix) != 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0 || s_->readSome(got, 65536, int(left.count())) != platform::NetStatus::Ok) break;
    }
    return got;
  }
  // drainUntil reads and drops bytes until they end with suffix; gives how
  // many came.
  size_t drainUntil(const std::string& suffix, int ms = 20000) {
    std::string tail;
    size_t total = 0;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (tail.size() < suffix.size() || tail.compare(tail.size() - suffix.size(), suffix.size(), suffix) != 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      size_t had = tail.size();
      if (left.count() <= 0 || s_->readSome(tail, 65536, int(left.count())) != platform::NetStatus::Ok) break;
      total += tail.size() - had;
      if (tail.size() > suffix.size()) tail.erase(0, tail.size() - suffix.size());
    }
    return total;
  }
  // reply reads lines up to and including ".".
  Lines multi() {
    Lines out;
    for (;;) {
      std::string l = line();
      out.push_back(l);
      if (l == "." || l.rfind("-ERR", 0) == 0 || l[0] == '<') return out;
    }
  }

 private:
  std::unique_ptr<platform::TcpStream> s_;
  std::unique_ptr<platform::LineReader> in_;
};

FakePop3::Script okToAll() {
  return [](const std::string& l) -> std::optional<std::string> { return "+OK " + l + "\r\n"; };
}

TEST(Pop3Session, AnswersBeforeLogin) {
  FakePop3 fake(okToAll());
  Proxy proxy(fake.port());
  struct Case {
    std::string line, answer;
  } cases[] = {
      {"", "-ERR No command entered."},
      {" \t ", "-ERR No command entered."},
      {"STAT", "-ERR Open proxy connection with USER command first or use QUIT to terminate session."},
      {"retr 1", "-ERR Open proxy connection with USER command first or use QUIT to terminate session."},
      {"USER", "-ERR Missing argument. Syntax: USER username!hostname."},
      {"user bob",
       "-ERR missing hostname. Switch proxy to direct mode or change username in your POP3 client to username!hostname."},
      {"APOP a b",
       "-ERR Not possible when in multi-host mode. If you really need APOP authorization, switch pop3proxy to direct "
       "mode."},
      {"USER a!", "-ERR Host not found. If hostname is good, use IP address to avoid DNS caching bug/feature."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    Client cl(proxy.port());
    EXPECT_EQ(cl.line(), "+OK Quelvane POP3 proxy 3.40 ready.");
    EXPECT_EQ(cl.cmd(c.line), c.answer);
    EXPECT_EQ(cl.cmd("QUIT"), "+OK Nice to talk with you");
    EXPECT_EQ(cl.line(), "<closed>");
  }
  EXPECT_EQ(fake.connections(), 0u);  // no login reached the server
}

// What a browser sends for a page's text/plain form posted to the proxy's
// port, the form's text holding a login.
std::string browserFormPost(int port, const std::string& login, const std::string& password) {
  std::string body = "USER " + login + "\r\nPASS " + password + "\r\nX=\r\n";
  return "POST / HTTP/1.1\r\n"
         "Host: 127.0.0.1:" + std::to_string(port) + "\r\n"
         "User-Agent: Mozilla/5.0 (X11; Linux x86_64; rv:115.0) Gecko/20100101 Firefox/115.0\r\n"
         "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,*/*;q=0.8\r\n"
         "Accept-Language: en-US,en;q=0.5\r\n"
         "Accept-Encoding: gzip, deflate, br\r\n"
         "Content-Type: text/plain\r\n"
         "Content-Length: " + std::to_string(body.size()) + "\r\n"
         "Origin: http://e1.evil.test\r\n"
         "Connection: keep-alive\r\n"
         "Referer: http://e1.evil.test/\r\n"
         "Upgrade-Insecure-Requests: 1\r\n"
         "\r\n" + body;
}

TEST(Pop3Session, WhatIsNotAMailProgramEndsBeforeAnyLoginWithOneLogLine) {
  struct Case {
    const char* name;
    std::function<std::string(int port)> bytes;
    size_t errs;  // "-ERR" lines before the closing one
    std::string last;
  } cases[] = {
      {"browser form", [](int port) { return browserFormPost(port, "x!127.0.0.1", "pw"); }, 0,
       "-ERR This is a POP3 proxy, not a web server."},
      {"unknown commands", [](int) {
         std::string s;
         for (int i = 0; i < 12; ++i) s += "X-" + std::to_string(i) + "\r\n";
         return s + "USER x!127.0.0.1\r\nPASS pw\r\n";
       },
       9, "-ERR Too many unknown commands."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePop3 fake(okToAll());
    ::testing::internal::CaptureStdout();
    {
      Proxy proxy(fake.port());
      Client cl(proxy.port());
      EXPECT_EQ(cl.line(), "+OK Quelvane POP3 proxy 3.40 ready.");
      cl.say(c.bytes(proxy.port()));
      for (size_t i = 0; i < c.errs; ++i)
        EXPECT_EQ(cl.line(), "-ERR Open proxy connection with USER command first or use QUIT to terminate session.");
      EXPECT_EQ(cl.line(), c.last);
      EXPECT_EQ(cl.line(), "<closed>");
    }
    std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(fake.connections(), 0u);  // the login never reached a server
    size_t workerLines = 0;
    for (size_t pos = 0; (pos = log.find("POP3ProxyWorker", pos)) != std::string::npos; ++pos) ++workerLines;
    EXPECT_EQ(workerLines, 1u) << log;
  }
}

TEST(Pop3Session, AMailProgramMaySendAnythingOnceItsLoginIsAccepted) {
  FakePop3 fake(okToAll());
  Proxy proxy(fake.port());
  Client cl(proxy.port());
  cl.line();
  for (const char* l : {"CAPA", "AUTH", "STLS", "NOOP"})
    EXPECT_EQ(cl.cmd(l), "-ERR Open proxy connection with USER command first or use QUIT to terminate session.");
  EXPECT_EQ(cl.cmd("USER alice!127.0.0.1"), "+OK USER alice");
  EXPECT_EQ(cl.cmd("PASS pw"), "+OK PASS pw");
  for (int i = 0; i < 2 * ClientGate::kMaxUnknown; ++i) {
    std::string l = "XSERVER-" + std::to_string(i) + ": HTTP/1.1";
    EXPECT_EQ(cl.cmd(l), "+OK " + l);
  }
  EXPECT_EQ(cl.cmd("QUIT"), "+OK Proxy connection sucessfully closed.");
}

TEST(Pop3Session, RelaysTheLoginAndCommandsAsTheMailProgramSentThem) {
  FakePop3 fake(okToAll());
  Proxy proxy(fake.port());
  Client cl(proxy.port());
  EXPECT_EQ(cl.line(), "+OK Quelvane POP3 proxy 3.40 ready.");
  EXPECT_EQ(cl.cmd("user alice!127.0.0.1"), "+OK USER alice");
  EXPECT_EQ(cl.cmd("pass Secret"), "+OK pass Secret");
  EXPECT_EQ(cl.cmd("stat"), "+OK stat");
  EXPECT_EQ(cl.cmd("Dele 3"), "+OK Dele 3");
  EXPECT_EQ(cl.cmd("xtnd"), "-ERR XTND Needs at least one argument.");
  EXPECT_EQ(cl.cmd("xtnd foo"), "-ERR Unknown XTND command FOO. Send command description to POP3PROXY author.");
  EXPECT_EQ(cl.cmd("QUIT"), "+OK Proxy connection sucessfully closed.");
  EXPECT_EQ(cl.line(), "<closed>");
  EXPECT_EQ(fake.waitReceived(0, 5), (Lines{"USER alice", "pass Secret", "stat", "Dele 3", "QUIT"}));
}

TEST(Pop3Session, SecondUserReplacesTheServerConnectionAndTheHostIsAfterTheFirstBang) {
  FakePop3 fake(okToAll());
  Proxy proxy(fake.port());
  Client cl(proxy.port());
  cl.line();
  EXPECT_EQ(cl.cmd("USER a!127.0.0.1"), "+OK USER a");
  EXPECT_EQ(cl.cmd("USER b!c!127.0.0.1"), "-ERR Host not found. If hostname is good, use IP address to avoid DNS "
                                          "caching bug/feature.");
  // Not connected any more: the first connection was dropped.
  EXPECT_EQ(cl.cmd("STAT"), "-ERR Open proxy connection with USER command first or use QUIT to terminate session.");
  EXPECT_EQ(cl.cmd("USER b!127.0.0.1"), "+OK USER b");
  EXPECT_EQ(cl.cmd("QUIT"), "+OK Proxy connection sucessfully closed.");
  EXPECT_EQ(fake.waitReceived(1, 2), (Lines{"USER b", "QUIT"}));
}

TEST(Pop3Session, RefusedConnectionThenQuit) {
  int closedPort;
  {
    std::string err;
    auto l = platform::TcpListener::listenLoopback(0, 1, err);
    closedPort = l->port();
  }
  Proxy proxy(closedPort);
  Client cl(proxy.port());
  cl.line();
  EXPECT_EQ(cl.cmd("USER a!127.0.0.1"), "-ERR Connection refused by POP3 host. Are you on line?");
  EXPECT_EQ(cl.cmd("QUIT"), "+OK Nice to talk with you");
}

TEST(Pop3Session, ASingleLineReplyPastTheLimitEndsTheSessionWithErrAndClosesBothSides) {
  // The server answers NOOP 300 ms after the line limit; had the session
  // gone on, that answer would pass for the reply to RETR, the first line
  // of the message for the reply to STAT, and so on.
  std::atomic<bool> serverSawEnd{false};
  FakePop3 fake([&](const std::string& l) -> std::optional<std::string> {
    if (l == "NOOP") {
      std::this_thread::sleep_for(std::chrono::milliseconds(kLineMs + 300));
      return "-ERR late noop\r\n";
    }
    if (l == "RETR 1") return "+OK\r\nSubject: one\r\n\r\nbody\r\n.\r\n";
    return "+OK " + l + "\r\n";
  });
  Proxy proxy(fake.port());
  Client cl(proxy.port());
  cl.line();
  cl.cmd("USER a!127.0.0.1");
  std::string reply = cl.cmd("NOOP");
  EXPECT_EQ(reply, "-ERR The POP3 server did not answer within 400 ms; the proxy closed the connection. Connect "
                   "again.");
  EXPECT_EQ(cl.line(), "<closed>");
  // The server's side was closed too: it sees no further command.
  std::this_thread::sleep_for(std::chrono::milliseconds(kLineMs + 500));
  EXPECT_EQ(fake.received(0), (Lines{"USER a", "NOOP"}));
  // The next session starts in step.
  Client next(proxy.port());
  EXPECT_EQ(next.line(), "+OK Quelvane POP3 proxy 3.40 ready.");
  next.cmd("USER a!127.0.0.1");
  EXPECT_EQ(next.cmd("RETR 1"), "+OK");
  EXPECT_EQ(next.multi(), (Lines{"Subject: one", "", "body", "."}));
  EXPECT_EQ(next.cmd("STAT"), "+OK STAT");
}

// A server holding one message of 64 MB, sent by the test thread when RETR
// comes (sendBig returns once the proxy has taken nearly all of it).
struct BigMailbox {
  BigMailbox() {
    std::string line(998, 'x');
    line += "\r\n";
    reply = "+OK 67108864 octets\r\nSubject: big\r\n\r\n";
    reply.reserve((size_t(64) << 20) + 1024);
    while (reply.size() < (size_t(64) << 20)) reply += line;
    reply += ".\r\n";
  }
  void sendBig() {
    for (int i = 0; i < 10000 && !retrSeen; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(fake.sendLate(reply, 30000));
  }
  std::string reply;
  std::atomic<bool> retrSeen{false};
  FakePop3 fake{[this](const std::string& l) -> std::optional<std::string> {
    if (l == "RETR 1") {
      retrSeen = true;
      return std::nullopt;
    }
    return "+OK\r\n";
  }};
};

// Allowance for a loaded machine, and more for the sanitizer build, where
// copying 64 MB is much slower.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kLoadMs = 6000;
#else
constexpr int kLoadMs = 3000;
#endif

// A mail program that asks for the 64 MB message, takes its first line
// (the proxy has the whole message once it begins to send it) and then
// reads no more.
std::unique_ptr<Client> stuckInBigRetr(BigMailbox& box, Proxy& proxy) {
  auto stuck = std::make_unique<Client>(proxy.port());
  stuck->line();
  stuck->cmd("USER a!127.0.0.1");
  stuck->say("RETR 1");
  box.sendBig();
  EXPECT_EQ(stuck->line(60000), "+OK 67108864 octets");
  return stuck;
}

// closedAfterWhatWasSent reads what the proxy sent before the stall: true
// when the connection then ends.
bool closedAfterWhatWasSent(Client& c) {
  std::string last;
  for (int i = 0; i < 100000 && last != "<closed>" && last != "<timeout>"; ++i) last = c.line(5000);
  return last == "<closed>";
}

TEST(Pop3Session, AMailProgramThatStopsReadingInTheMiddleOfRetrDoesNotStallTheProxy) {
  constexpr int kLimitMs = 5000;
  BigMailbox box;
  Proxy proxy(box.fake.port(), nullptr, nullptr, size_t(8) << 20, kLimitMs);
  auto stuck = stuckInBigRetr(box, proxy);
  auto t0 = std::chrono::steady_clock::now();
  Client next(proxy.port());
  EXPECT_EQ(next.line(kLimitMs + 10000 + kLoadMs), "+OK Quelvane POP3 proxy 3.40 ready.");
  auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
  EXPECT_LT(waited.count(), kLimitMs + 1000 + kLoadMs);
  std::cout << "greeting after " << waited.count() << " ms\n";
  EXPECT_EQ(next.cmd("QUIT"), "+OK Nice to talk with you");
  // The stalled session closed the mail program's connection and the server's.
  EXPECT_TRUE(closedAfterWhatWasSent(*stuck));
  EXPECT_EQ(box.fake.waitReceived(0, 3), (Lines{"USER a", "RETR 1"}));
}

TEST(Pop3Session, StoppingTheListenerEndsASessionBlockedWritingToTheMailProgram) {
  BigMailbox box;
  Proxy proxy(box.fake.port(), nullptr, nullptr, size_t(8) << 20, 60000);  // the write would wait a minute
  auto stuck = stuckInBigRetr(box, proxy);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the session is blocked in its write now
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(proxy.stop());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  EXPECT_TRUE(closedAfterWhatWasSent(*stuck));
}

TEST(Pop3Session, SilentMailProgramLosesItsSession) {
  FakePop3 fake(okToAll());
  Proxy proxy(fake.port());
  Client cl(proxy.port());
  cl.line();
  EXPECT_EQ(cl.line(kLineMs * 10), "<closed>");
  // The listener serves the next connection.
  Client next(proxy.port());
  EXPECT_EQ(next.line(), "+OK Quelvane POP3 proxy 3.40 ready.");
}

// A server that lists two messages and answers RETR n with the bodies given.
FakePop3::Script mailbox(std::string list, std::map<std::string, std::string> retr) {
  return [list, retr](const std::string& l) -> std::optional<std::string> {
    if (l == "LIST") return list;
    auto it = retr.find(l);
    if (it != retr.end()) return it->second;
    return "+OK\r\n";
  };
}

TEST(Pop3Session, RetrWaitsPastALoneDotWhenListSaidTheMessageIsLonger) {
  std::string body2 = "+OK 5300 octets\r\nSubject: two\r\n\r\n" + std::string(60, 'a') + "\r\n.\r\n";
  while (body2.size() < 5300) body2 += std::string(70, 'b') + "\r\n";
  body2 += ".\r\n";
  std::string body1 = "+OK\r\nSubject: one\r\n\r\nx\r\n.\r\ntail\r\n.\r\n";
  FakePop3 fake(mailbox("+OK\r\n1 1200\r\n2 5300\r\n5000 10\r\n.\r\n",
                        {{"RETR 2", body2}, {"RETR 1", body1}, {"RETR 99999", "+OK\r\nSubject: one\r\n\r\nx\r\n.\r\n"}, {"RETR 3", "-ERR no such message\r\n"}}));
  Proxy proxy(fake.port());
  Client cl(proxy.port());
  cl.line();
  cl.cmd("USER a!127.0.0.1");
  // Without a LIST, the first "." ends RETR 1.
  EXPECT_EQ(cl.cmd("RETR 1"), "+OK");
  EXPECT_EQ(cl.multi(), (Lines{"Subject: one", "", "x", "."}));
  // The rest of that reply now comes as the next reply: this is why LIST
  // sizes matter. Read past it.
  EXPECT_EQ(cl.cmd("NOOP"), "tail");

  Client fresh(proxy.port());  // waits for the first session to end
  EXPECT_EQ(cl.cmd("QUIT"), "+OK Proxy connection sucessfully closed.");
  fresh.line();
  fresh.cmd("USER a!127.0.0.1");
  EXPECT_EQ(fresh.cmd("LIST"), "+OK");
  EXPECT_EQ(fresh.multi(), (Lines{"1 1200", "2 5300", "5000 10", "."}));
  std::string joined = fresh.cmd("RETR 2") + "\r\n";
  while (joined.size() < body2.size()) {
    std::string l = fresh.line();
    if (l[0] == '<') break;
    joined += l + "\r\n";
  }
  EXPECT_EQ(joined, body2);
  EXPECT_EQ(fresh.cmd("NOOP"), "+OK");  // nothing of RETR 2 was left over
  // A number outside the table has no size: the first "." ends it, no crash.
  EXPECT_EQ(fresh.cmd("RETR 99999"), "+OK");
  EXPECT_EQ(fresh.multi(), (Lines{"Subject: one", "", "x", "."}));
  EXPECT_EQ(fresh.cmd("RETR 3"), "-ERR no such message");
}

TEST(Pop3Session, StallInsideRetrEndsWithErrAndNeverDeletes) {
  FakePop3 fake([](const std::string& l) -> std::optional<std::string> {
    if (l == "RETR 7") return "+OK\r\nSubject: cut\r\n\r\nfirst part\r\n";  // then nothing
    return "+OK\r\n";
  });
  Proxy proxy(fake.port());
  Client cl(proxy.port());
  cl.line();
  cl.cmd("USER alice!127.0.0.1");
  cl.cmd("PASS pw");
  std::string first = cl.cmd("RETR 7");
  EXPECT_EQ(first.rfind("-ERR ", 0), 0u) << first;  // no part of the message
  EXPECT_EQ(cl.line(), "<closed>");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(fake.connections(), 1u);  // no second login
  for (const auto& l : fake.received(0)) EXPECT_EQ(l.find("DELE"), std::string::npos) << l;
}

TEST(Pop3Session, AnOverlongLineInAReplyEndsTheSessionWithErrAndSendsNoPart) {
  // Inside a message, and as a single-line reply (whose rest would pass
  // for the next reply).
  for (const char* command : {"RETR 1", "STAT"}) {
    SCOPED_TRACE(command);
    FakePop3 fake([](const std::string& l) -> std::optional<std::string> {
      if (l == "RETR 1") return "+OK\r\nSubject: long\r\n\r\n" + std::string(5000, 'x') + "\r\n.\r\n";
      if (l == "STAT") return "+OK " + std::string(5000, 'x') + "\r\n";
      return "+OK\r\n";
    });
    Proxy proxy(fake.port(), nullptr, nullptr, 1024);
    Client cl(proxy.port());
    cl.line();
    cl.cmd("USER a!127.0.0.1");
    std::string reply = cl.cmd(command);
    EXPECT_EQ(reply.rfind("-ERR ", 0), 0u) << reply;
    EXPECT_EQ(cl.line(), "<closed>");
  }
}

// Bare CRs do not end lines inside a message, so a run of them is one line,
// bounded like any other: the largest line accepted is relayed whole, one
// byte more ends the session with "-ERR".
TEST(Pop3Session, ALineOfBareCarriageReturnsIsBoundedLikeAnyLine) {
  const size_t kMax = size_t(8) << 20;  // the shipped limit
  std::string largest(kMax, '\r');
  for (size_t i = 0; i < largest.size(); i += 2) largest[i] = 'a';
  FakePop3 fake([&](const std::string& l) -> std::optional<std::string> {
    if (l == "RETR 1") return "+OK\r\nSubject: crs\r\n\r\n" + largest + "\r\n.\r\n";
    if (l == "RETR 2") return "+OK\r\nSubject: crs\r\n\r\n" + largest + "\r\r\n.\r\n";
    return "+OK\r\n";
  });
  Proxy proxy(fake.port(), nullptr, nullptr, kMax, 20000);
  Client cl(proxy.port());
  cl.line();
  cl.cmd("USER a!127.0.0.1");
  auto t0 = std::chrono::steady_clock::now();
  cl.say("RETR 1");
  std::string got = cl.rawUntil("\r\n.\r\n", 60000);
  EXPECT_TRUE(got == "+OK\r\nSubject: crs\r\n\r\n" + largest + "\r\n.\r\n") << got.size();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30));
  std::string reply = cl.cmd("RETR 2");
  EXPECT_EQ(reply.rfind("-ERR ", 0), 0u) << reply.substr(0, 80);
  EXPECT_EQ(cl.line(), "<closed>");
}

TEST(Pop3Session, MultiLineRepliesAreRelayedWholeAndOnlyRetrIsFiltered) {
  const std::string msg = "Subject: s\r\n\r\nbody\r\n.\r\n";
  FakePop3 fake([&](const std::string& l) -> std::optional<std::string> {
    if (l == "RETR 1" || l == "TOP 1 0") return "+OK\r\n" + msg;
    if (l == "UIDL" || l == "XTND XLST x") return "+OK\r\n1 a\r\n.\r\n";
    if (l == "CAPA") return "+OK\r\nTOP\r\nUSER\r\n.\r\n";
    return "+OK\r\n";
  });
  struct Marker : RetrFilter {
    std::string filter(const std::string& r) override { return "+OK filtered\r\n" + r.substr(r.find("\r\n") + 2); }
  };
  Proxy proxy(fake.port(), [] { return std::make_unique<Marker>(); });
  Client cl(proxy.port());
  cl.line();
  cl.cmd("USER a!127.0.0.1");
  EXPECT_EQ(cl.cmd("CAPA"), "+OK");
  EXPECT_EQ(cl.multi(), (Lines{"TOP", "USER", "."}));
  EXPECT_EQ(cl.cmd("TOP 1 0"), "+OK");
  EXPECT_EQ(cl.multi(), (Lines{"Subject: s", "", "body", "."}));
  EXPECT_EQ(cl.cmd("RETR 1"), "+OK filtered");
  EXPECT_EQ(cl.multi(), (Lines{"Subject: s", "", "body", "."}));
  EXPECT_EQ(cl.cmd("UIDL"), "+OK");
  EXPECT_EQ(cl.multi(), (Lines{"1 a", "."}));
  EXPECT_EQ(cl.cmd("XTND XLST x"), "+OK");
  EXPECT_EQ(cl.multi(), (Lines{"1 a", "."}));
  EXPECT_EQ(cl.cmd("UIDL 1"), "+OK");  // with an argument: one line
}

// A judge that calls every message junk.
class JunkJudge : public Judge {
 public:
  Verdict classify(const util::Message&) override { return {true, 0.75, 0.25}; }
};

TEST(Pop3Session, BareCarriageReturnsInAMessageReachTheMailProgramAsTheyCame) {
  struct Case {
    const char* name;
    std::string body;  // the message body as the server sends it, "." line included
  } cases[] = {
      {"inside a line", "one\rtwo\r\nthree\r\n.\r\n"},
      {"before the line end", "one\r\r\ntwo\r\n.\r\n"},
      {"a line of one CR", "\r\r\nnext\r\n.\r\n"},
      {"next to a dot", "\r.\r\n.\r\r\n.\r\n"},
      {"at the start of the body", "\rx\r\n.\r\n"},
  };
  const std::string header = "From: a@b.example\r\nSubject: Hi\r\n\r\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePop3 fake([&](const std::string& l) -> std::optional<std::string> {
      if (l == "RETR 1" || l == "RETR 2" || l == "TOP 1 5") return "+OK\r\n" + header + c.body;
      return "+OK\r\n";
    });
    int which = 0;
    Proxy proxy(fake.port(), [&]() -> std::unique_ptr<RetrFilter> {
      // The first session passes messages unchanged, the second marks them.
      if (which++ == 0) return std::make_unique<PassThroughFilter>();
      return std::make_unique<Pop3Filter>(std::make_shared<JunkJudge>(), nullptr);
    });
    {
      Client cl(proxy.port());
      cl.line();
      cl.cmd("USER a!127.0.0.1");
      cl.say("RETR 1");
      EXPECT_EQ(cl.rawUntil("\r\n.\r\n"), "+OK\r\n" + header + c.body);
      cl.say("TOP 1 5");
      EXPECT_EQ(cl.rawUntil("\r\n.\r\n"), "+OK\r\n" + header + c.body);
      cl.cmd("QUIT");
    }
    Client cl(proxy.port());
    cl.line();
    cl.cmd("USER a!127.0.0.1");
    cl.say("RETR 2");
    EXPECT_EQ(cl.rawUntil("\r\n.\r\n"),
              "+OK\r\nFrom: a@b.example\r\nSubject: SPAM: Hi\r\nX-JunkStats: 0.75 / 0.25\r\n\r\n" + c.body);
  }
}

TEST(Pop3Session, BareCarriageReturnsInTheHeaderOfAMarkedMessageStayWhereTheyCame) {
  struct Case {
    const char* name;
    std::string header;  // as the server sends it, up to the Subject line
    std::string after;   // the header lines after the Subject line
  } cases[] = {
      {"inside a value", "From: a@b.example\rx\r\n", "To: t@b.example\r\n"},
      {"before the line end", "From: a@b.example\r\r\n", "To: t@b.example\r\r\n"},
      {"a line of one CR", "From: a@b.example\r\n\r\r\n", "To: t@b.example\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string body = "one\r\n.\r\n";
    FakePop3 fake([&](const std::string& l) -> std::optional<std::string> {
      if (l == "RETR 1") return "+OK\r\n" + c.header + "Subject: Hi\r\n" + c.after + "\r\n" + body;
      return "+OK\r\n";
    });
    Proxy proxy(fake.port(), [] { return std::make_unique<Pop3Filter>(std::make_shared<JunkJudge>(), nullptr); });
    Client cl(proxy.port());
    cl.line();
    cl.cmd("USER a!127.0.0.1");
    cl.say("RETR 1");
    // Only the tag and the statistics line are added; every other byte,
    // and the blank line that ends the header, stay as the server sent them.
    EXPECT_EQ(cl.rawUntil("\r\n.\r\n"),
              "+OK\r\n" + c.header + "Subject: SPAM: Hi\r\n" + c.after + "X-JunkStats: 0.75 / 0.25\r\n\r\n" + body);
  }
}

TEST(Pop3Session, XmitForwardsTheMessageUpToTheDot) {
  bool inMessage = false;
  FakePop3 fake([&](const std::string& l) -> std::optional<std::string> {
    if (l == "XTND XMIT") {
      inMessage = true;
      return "+OK send it\r\n";
    }
    if (inMessage && l != ".") return std::nullopt;
    inMessage = false;
    return "+OK " + l + "\r\n";
  });
  Proxy proxy(fake.port());
  Client cl(proxy.port());
  cl.line();
  cl.cmd("USER a!127.0.0.1");
  EXPECT_EQ(cl.cmd("XTND XMIT"), "+OK send it");
  cl.say("Subject: out");
  cl.say("");
  cl.say("text");
  EXPECT_EQ(cl.cmd("."), "+OK .");
  EXPECT_EQ(fake.waitReceived(0, 6), (Lines{"USER a", "XTND XMIT", "Subject: out", "", "text", "."}));
}

TEST(Pop3Session, PasswordIsNeverLogged) {
  common::testing::TempDir dir;
  auto cfg = std::make_shared<QVConfig>(dir.write("Quelvane.cfg", "[Advanced]\nPOP3.Pass=yes\n"));
  cfg->start();
  FakePop3 fake(okToAll());
  ::testing::internal::CaptureStdout();
  {
    Proxy proxy(fake.port(), nullptr, cfg);
    Client cl(proxy.port());
    cl.line();
    cl.cmd("USER alice!127.0.0.1");
    EXPECT_EQ(cl.cmd("PASS TopSecret42"), "+OK PASS TopSecret42");
    cl.cmd("QUIT");
  }
  std::string log = ::testing::internal::GetCapturedStdout();
  cfg->stopThread();
  EXPECT_NE(log.find("\tHost: 127.0.0.1\n"), std::string::npos) << log;
  EXPECT_NE(log.find("\tUser: alice\n"), std::string::npos) << log;
  EXPECT_NE(log.find("\tPass: ********\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("TopSecret42"), std::string::npos) << log;
}

TEST(Pop3Session, AServerThatOffersStlsGetsNothingOfTheLoginUnlessTlsStands) {
  const std::string withStls = "+OK\r\nTOP\r\nSTLS\r\nUSER\r\n.\r\n";
  struct Case {
    const char* name;
    std::string stlsReply;  // the fake's answer to STLS (it never speaks TLS)
    std::string answer;     // the start of what the mail program gets for USER
  } cases[] = {
      {"refused", "-ERR not now\r\n",
       "-ERR The POP3 server offers TLS (STLS) but would not start it; nothing of the login was sent."},
      {"agreed, no handshake", "+OK Begin TLS negotiation\r\n", "-ERR TLS with the POP3 server 127.0.0.1 failed ("},
      {"agreed, more in the clear", "+OK Begin TLS negotiation\r\n+OK injected\r\n",
       "-ERR TLS with the POP3 server 127.0.0.1 failed (the server sent more in the clear after agreeing to STLS); "
       "nothing of the login was sent."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePop3 fake([&](const std::string& l) -> std::optional<std::string> {
      if (l == "STLS") return c.stlsReply;
      return std::nullopt;
    });
    fake.setCapa(withStls);
    Proxy proxy(fake.port());
    Client cl(proxy.port());
    cl.line();
    std::string answer = cl.cmd("USER alice!127.0.0.1");
    EXPECT_EQ(answer.substr(0, c.answer.size()), c.answer) << answer;
    EXPECT_NE(answer.find("nothing of the login was sent."), std::string::npos) << answer;
    EXPECT_EQ(cl.line(), "<closed>");
    EXPECT_EQ(fake.capaAsked(), 1u);
    Lines got = fake.received(0);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0], "STLS");
    for (const auto& l : got) EXPECT_EQ(l.find("alice"), std::string::npos) << l;
  }
}

TEST(Pop3Session, AServerWithoutStlsGetsTheLoginInTheClearWithOneLogLineAConnection) {
  for (std::string capa : {std::string("+OK\r\nUSER\r\n.\r\n"), std::string("-ERR no CAPA here\r\n")}) {
    SCOPED_TRACE(capa);
    FakePop3 fake(okToAll());
    fake.setCapa(capa);
    ::testing::internal::CaptureStdout();
    {
      Proxy proxy(fake.port());
      Client cl(proxy.port());
      cl.line();
      EXPECT_EQ(cl.cmd("USER alice!127.0.0.1"), "+OK USER alice");
      EXPECT_EQ(cl.cmd("PASS pw"), "+OK PASS pw");
      EXPECT_EQ(cl.cmd("USER alice!127.0.0.1"), "+OK USER alice");
      cl.cmd("QUIT");
    }
    std::string log = ::testing::internal::GetCapturedStdout();
    const std::string clear =
        "POP3ProxyWorker : 127.0.0.1 offers no STLS; the login goes to it in the clear, without TLS\n";
    size_t first = log.find(clear);
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_NE(log.find(clear, first + 1), std::string::npos) << log;  // once for each of the two connections
    EXPECT_EQ(fake.capaAsked(), 2u);
    EXPECT_EQ(fake.received(0), (Lines{"USER alice", "PASS pw"}));
  }
}

TEST(Pop3Session, AServerOnceSeenWithTlsGetsNothingOfTheLoginWhenItsOfferIsGone) {
  common::testing::TempDir dir;
  for (std::string capa : {std::string("+OK\r\nUSER\r\n.\r\n"), std::string("-ERR no CAPA here\r\n")}) {
    SCOPED_TRACE(capa);
    FakePop3 fake(okToAll());
    fake.setCapa(capa);
    const std::string seen = "127.0.0.1:" + std::to_string(fake.port());
    util::TlsServers tls(dir.write("tls.servers", "pop.example.test:110\n" + seen + "\n"));
    ::testing::internal::CaptureStdout();
    {
      Proxy proxy(fake.port(), nullptr, nullptr, size_t(8) << 20, kLineMs, &tls);
      Client cl(proxy.port());
      cl.line();
      EXPECT_EQ(cl.cmd("USER alice!127.0.0.1"),
                "-ERR The POP3 server 127.0.0.1 offered TLS (STLS) before and does not now; nothing of the login was "
                "sent. If that server really dropped TLS, remove the line \"" + seen +
                    "\" from the file \"tls.servers\" in the Quelvane installation folder.");
      EXPECT_EQ(cl.line(), "<closed>");
    }
    std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("POP3ProxyWorker : 127.0.0.1 offered TLS (STLS) before and offers none now; nothing of the "
                       "login was sent\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("in the clear"), std::string::npos) << log;
    EXPECT_EQ(fake.received(0), Lines{});
    // Once the line is removed by hand, the server is one never seen with TLS.
    dir.write("tls.servers", "pop.example.test:110\n");
    Proxy proxy(fake.port(), nullptr, nullptr, size_t(8) << 20, kLineMs, &tls);
    Client cl(proxy.port());
    cl.line();
    EXPECT_EQ(cl.cmd("USER alice!127.0.0.1"), "+OK USER alice");
    EXPECT_EQ(cl.cmd("PASS pw"), "+OK PASS pw");
    cl.cmd("QUIT");
    // A login in the clear is never remembered as one under TLS.
    EXPECT_FALSE(tls.seen("127.0.0.1", fake.port()));
  }
}

TEST(Pop3Session, AnEndlessCapabilityListEndsTheSessionBeforeTheLogin) {
  std::string endless = "+OK\r\n";
  for (int i = 0; i < 300; ++i) endless += "X-CAPABILITY-" + std::to_string(i) + "\r\n";
  FakePop3 fake(okToAll());
  fake.setCapa(endless + "STLS\r\n.\r\n");
  Proxy proxy(fake.port());
  Client cl(proxy.port());
  cl.line();
  EXPECT_EQ(cl.cmd("USER alice!127.0.0.1"),
            "-ERR The POP3 server's capability list is too long; nothing of the login was sent.");
  EXPECT_EQ(cl.line(), "<closed>");
  EXPECT_EQ(fake.received(0), Lines{});
}

// One capability line of words just under the line limit, from the server
// to the session's own CAPA and in the reply to the mail program's CAPA:
// the session refuses the first as soon as it passes the list's bound, and
// relays the second without the STLS line; neither is cut into words.
TEST(Pop3Session, ACapabilityLineOfMillionsOfWordsCostsAboutItsOwnSize) {
  const size_t maxLine = size_t(8) << 20;
  std::string words;
  words.reserve(maxLine);
  while (words.size() < maxLine - 64) words += "a ";
  const std::string list = "+OK\r\n" + words + "\r\nSTLS\r\n.\r\n";
  struct Case {
    const char* name;
    bool upstream;  // the line comes to the session's own CAPA
  } cases[] = {{"to the session's CAPA", true}, {"relayed to the mail program", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePop3 fake([&](const std::string& l) -> std::optional<std::string> {
      if (l == "CAPA") return list;
      return "+OK\r\n";
    });
    if (c.upstream) fake.setCapa(list);
    // The proxy and the mail program run in the measured process, the
    // server in this one.
    auto session = [&] {
      Proxy proxy(fake.port(), nullptr, nullptr, maxLine, 20000);
      Client cl(proxy.port());
      cl.line();
      if (c.upstream) {
        EXPECT_EQ(cl.cmd("USER alice!127.0.0.1"),
                  "-ERR The POP3 server's capability list is too long; nothing of the login was sent.");
        return;
      }
      EXPECT_EQ(cl.cmd("USER a!127.0.0.1"), "+OK");
      cl.say("CAPA");
      EXPECT_EQ(cl.drainUntil("\r\n.\r\n"), list.size() - std::string("STLS\r\n").size());
    };
#if !defined(__SANITIZE_ADDRESS__)  // the sanitizer's own bookkeeping hides the session's memory
    const auto* result = ::testing::UnitTest::GetInstance()->current_test_info()->result();
    const int failures = result->total_part_count();
    size_t grew = common::testing::PeakGrowth([&] {
      session();
      if (result->total_part_count() != failures) _exit(3);  // counted as a failure, never back into the test
    });
    EXPECT_LT(grew, 8 * words.size()) << grew << " bytes for a line of " << words.size();
#endif
    session();
  }
}

TEST(Pop3Session, TheMailProgramsCapaNeverOffersStls) {
  FakePop3 fake([](const std::string& l) -> std::optional<std::string> {
    if (l == "CAPA")
      return "+OK Capability list follows\r\nTOP\r\nstls\r\nUSER\r\n \tSTLS \r\nSTLSX\r\nSASL PLAIN\r\n.\r\n";
    return "+OK\r\n";
  });
  Proxy proxy(fake.port());
  Client cl(proxy.port());
  cl.line();
  cl.cmd("USER a!127.0.0.1");
  EXPECT_EQ(cl.cmd("CAPA"), "+OK Capability list follows");
  EXPECT_EQ(cl.multi(), (Lines{"TOP", "USER", "STLSX", "SASL PLAIN", "."}));
  EXPECT_EQ(cl.cmd("NOOP"), "+OK");  // still in step
}

}  // namespace
}  // namespace email::pop3proxy

namespace email::pop3proxy {
namespace {

TEST(Pop3Session, ALoginThatWouldReachTheProxyItselfIsRefused) {
  int port;
  {
    std::string err;
    port = platform::TcpListener::listenLoopback(0, 1, err)->port();
  }
  SessionOptions opt;
  opt.upstreamPort = port;  // as when POP3.Port is 110
  opt.lineTimeoutMs = kLineMs;
  auto p = std::make_shared<pop3proxy>(port, nullptr, pop3proxy::FilterFactory(), opt);
  p->start();
  p->storeHandedOver();
  for (int i = 0; i < 500 && p->boundPort() < 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(p->boundPort(), port);
  Client cl(port);
  EXPECT_EQ(cl.line(), "+OK Quelvane POP3 proxy 3.40 ready.");
  EXPECT_EQ(cl.cmd("USER a!127.0.0.1"), "-ERR The proxy cannot be its own POP3 host. Give the real POP3 server after the !.");
  EXPECT_EQ(cl.cmd("QUIT"), "+OK Nice to talk with you");
  p->stopThread();
  p->waitEnded(rt::Millis(5000));
}

}  // namespace
}  // namespace email::pop3proxy
