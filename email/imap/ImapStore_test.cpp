#include "email/imap/ImapStore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "common/testing/CpuTime.h"
#include "common/testing/PeakMemory.h"
#include "common/testing/TempDir.h"
#include "email/imap/testing/FakeImap.h"
#include "email/rt/Interrupt.h"
#include "platform/Memory.h"

namespace email::imap {
namespace {

using testing::FakeImap;
using namespace std::chrono_literals;

ImapStore::Options opts(const FakeImap& fake, int timeoutMs = 10000) {
  ImapStore::Options o;
  o.port = fake.port();
  o.commandTimeoutMs = timeoutMs;
  return o;
}

TEST(ImapStore, LoginQuotesTheValuesAndNeverShowsThePassword) {
  const std::string password = "p\"w\\ord";
  FakeImap fake("IMAP4rev1 UIDPLUS", true, "al ice", password);
  std::vector<std::string> trace;
  auto o = opts(fake);
  o.trace = [&](const std::string& l) { trace.push_back(l); };
  ImapStore store(o);
  store.connect("127.0.0.1", "al ice", password);
  EXPECT_TRUE(store.isConnected());
  auto cmds = fake.commands();
  ASSERT_FALSE(cmds.empty());
  EXPECT_EQ(cmds[0].name, "LOGIN");
  EXPECT_EQ(cmds[0].args, "\"al ice\" \"p\\\"w\\\\ord\"");
  bool sawLogin = false;
  for (const auto& l : trace) {
    EXPECT_EQ(l.find("w\\\\ord"), std::string::npos) << l;
    EXPECT_EQ(l.find("ord"), std::string::npos) << l;
    if (l.find("LOGIN \"al ice\" ****") != std::string::npos) sawLogin = true;
  }
  EXPECT_TRUE(sawLogin);
  // The server's capabilities came with the greeting.
  EXPECT_TRUE(store.hasCapability("UIDPLUS"));
  EXPECT_FALSE(store.hasCapability("MOVE"));
}

TEST(ImapStore, EightBitPasswordGoesAsALiteral) {
  FakeImap fake("IMAP4rev1", true, "alice", "p\xe4ss");
  ImapStore store(opts(fake));
  store.connect("127.0.0.1", "alice", "p\xe4ss");
  EXPECT_TRUE(store.isConnected());
}

TEST(ImapStore, ValuesWithLineBreaksAreRefusedBeforeAnyConnection) {
  FakeImap fake;
  for (std::string pw : {std::string("pw\r\nQ9 DELETE INBOX"), std::string("pw\n"), std::string("p\0w", 3)}) {
    ImapStore store(opts(fake));
    try {
      store.connect("127.0.0.1", "alice", pw);
      FAIL() << "connected";
    } catch (const LoginError& e) {
      EXPECT_STREQ(e.what(), "the IMAP password holds a line break or NUL; no connection made");
    }
  }
  ImapStore store(opts(fake));
  EXPECT_THROW(store.connect("127.0.0.1", "ali\rce", "pw"), LoginError);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(fake.connections(), 0);
}

TEST(ImapStore, LoginDisabledServerGetsNoLogin) {
  FakeImap fake("IMAP4rev1 LOGINDISABLED");
  ImapStore store(opts(fake));
  try {
    store.connect("127.0.0.1", "alice", "pw");
    FAIL() << "connected";
  } catch (const LoginError& e) {
    EXPECT_NE(std::string(e.what()).find("LOGINDISABLED"), std::string::npos) << e.what();
  }
  EXPECT_EQ(fake.count("LOGIN"), 0);
  EXPECT_FALSE(store.isConnected());
}

TEST(ImapStore, AServerThatOffersStarttlsGetsNoLoginUnlessTlsStands) {
  struct Case {
    const char* caps;
    std::string starttlsReply;  // after the tag; empty: the fake's BAD (it never speaks TLS)
    std::string fault;          // part of the error
  } cases[] = {
      {"IMAP4rev1 STARTTLS", "", "STARTTLS refused: BAD"},
      {"IMAP4rev1 LOGINDISABLED STARTTLS", "", "STARTTLS refused: BAD"},
      {"IMAP4rev1 STARTTLS", " OK Begin TLS negotiation now\r\n", "TLS with 127.0.0.1 failed: "},
      {"IMAP4rev1 STARTTLS", " OK Begin TLS negotiation now\r\n* OK injected\r\n",
       "the server sent more in the clear after agreeing to STARTTLS"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.caps) + " /" + c.starttlsReply);
    FakeImap fake(c.caps);
    std::string reply = c.starttlsReply;
    fake.setHook([reply](const FakeImap::Cmd& cmd) -> std::optional<std::string> {
      if (cmd.name == "STARTTLS" && !reply.empty()) return cmd.tag + reply;
      return std::nullopt;
    });
    ImapStore store(opts(fake, 2000));
    try {
      store.connect("127.0.0.1", "alice", "pw");
      FAIL() << "connected";
    } catch (const TlsError& e) {
      std::string what = e.what();
      EXPECT_NE(what.find("TLS with 127.0.0.1 failed: "), std::string::npos) << what;
      EXPECT_NE(what.find(c.fault), std::string::npos) << what;
      EXPECT_NE(what.find("the password was not sent"), std::string::npos) << what;
    }
    EXPECT_EQ(fake.count("STARTTLS"), 1);
    EXPECT_EQ(fake.count("LOGIN"), 0);
    EXPECT_FALSE(store.isConnected());
  }
}

TEST(ImapStore, AServerWithoutStarttlsGetsTheLoginInTheClearWithOneLogLine) {
  FakeImap fake("IMAP4rev1 UIDPLUS");
  ::testing::internal::CaptureStdout();
  {
    ImapStore store(opts(fake));
    store.connect("127.0.0.1", "alice", "pw");
    EXPECT_TRUE(store.isConnected());
  }
  std::string log = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(log, "IMAP : 127.0.0.1 offers no STARTTLS; the login goes to it in the clear, without TLS\n");
  EXPECT_EQ(fake.count("LOGIN"), 1);
}

TEST(ImapStore, AServerOnceSeenWithTlsGetsNoLoginWhenItsOfferIsGone) {
  common::testing::TempDir dir;
  FakeImap fake("IMAP4rev1 UIDPLUS");
  const std::string key = "127.0.0.1:" + std::to_string(fake.port());
  util::TlsServers tls(dir.write("tls.servers", key + "\n"));
  ImapStore::Options o = opts(fake);
  o.tlsServers = &tls;
  ::testing::internal::CaptureStdout();
  {
    ImapStore store(o);
    try {
      store.connect("127.0.0.1", "alice", "pw");
      FAIL() << "connected";
    } catch (const TlsError& e) {
      EXPECT_EQ(std::string(e.what()),
                "127.0.0.1 offered TLS (STARTTLS) before and offers none now; the password was not sent (if the "
                "server really dropped TLS, remove the line \"" + key + "\" from \"tls.servers\" in the "
                "installation folder)");
    }
    EXPECT_FALSE(store.isConnected());
    EXPECT_EQ(fake.count("LOGIN"), 0);
    // Another server (here the same one by another name) was never seen with TLS.
    store.connect("localhost", "alice", "pw");
    EXPECT_TRUE(store.isConnected());
    EXPECT_EQ(fake.count("LOGIN"), 1);
  }
  std::string log = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(log, "IMAP : localhost offers no STARTTLS; the login goes to it in the clear, without TLS\n");
  // A login in the clear is never remembered as one under TLS.
  EXPECT_FALSE(tls.seen("localhost", fake.port()));
}

TEST(ImapStore, WrongPasswordIsALoginError) {
  FakeImap fake;
  ImapStore store(opts(fake));
  EXPECT_THROW(store.connect("127.0.0.1", "alice", "wrong"), LoginError);
}

// lostWith runs a NOOP against a server that misbehaves as the hook says.
std::string lostWith(FakeImap::Hook hook, int timeoutMs, std::chrono::milliseconds* took = nullptr) {
  FakeImap fake;
  fake.setHook([hook](const FakeImap::Cmd& c) -> std::optional<std::string> {
    if (c.name == "NOOP") return hook(c);
    return std::nullopt;
  });
  ImapStore store(opts(fake, timeoutMs));
  store.connect("127.0.0.1", "alice", "pw");
  store.openInbox();
  auto start = std::chrono::steady_clock::now();
  std::string what;
  try {
    store.messageCount();
  } catch (const FolderClosedError& e) {
    what = e.what();
  }
  if (took) *took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  EXPECT_FALSE(store.isConnected());
  EXPECT_FALSE(store.inboxOpen());
  // Every later command fails at once too.
  EXPECT_THROW(store.messages(), FolderClosedError);
  return what;
}

TEST(ImapStore, ByeDropStallAndGarbageAllEndTheConnection) {
  EXPECT_EQ(lostWith([](const FakeImap::Cmd&) { return std::string("* BYE Server shutting down.\r\n"); }, 10000),
            "FolderClosed: server said BYE: Server shutting down.");
  EXPECT_EQ(lostWith([](const FakeImap::Cmd&) { return std::string(FakeImap::kDrop); }, 10000),
            "FolderClosed: connection closed by the server");
  std::chrono::milliseconds took;
  EXPECT_EQ(lostWith([](const FakeImap::Cmd&) { return std::string(FakeImap::kStall); }, 700, &took),
            "FolderClosed: no answer within 1 s");
  EXPECT_GE(took.count(), 600);
  EXPECT_LT(took.count(), 30000);
  EXPECT_EQ(lostWith([](const FakeImap::Cmd& c) { return "* 1 FETCH (UID \"x)\r\n" + c.tag + " OK\r\n"; }, 10000),
            "FolderClosed: unreadable answer from the server (unclosed quoted string)");
}

TEST(ImapStore, AbortAndTheThreadsInterruptEndAWaitingCommandAtOnce) {
  for (bool viaInterrupt : {false, true}) {
    SCOPED_TRACE(viaInterrupt);
    FakeImap fake;
    fake.setHook([](const FakeImap::Cmd& c) -> std::optional<std::string> {
      if (c.name == "NOOP") return std::string(FakeImap::kStall);
      return std::nullopt;
    });
    ImapStore store(opts(fake, 60000));
    store.connect("127.0.0.1", "alice", "pw");
    store.openInbox();
    rt::Interrupt* mine = &rt::current();
    std::thread other([&] {
      std::this_thread::sleep_for(300ms);
      if (viaInterrupt) mine->interrupt();
      else store.abort();
    });
    auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(store.messageCount(), FolderClosedError);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    other.join();
    mine->testAndClear();
  }
}

// A server that never stops answering (here the answer to SELECT names its
// one message with ever new UIDs) holds a stop no longer than one that is
// silent.
TEST(ImapStore, AStopEndsACommandWhateverTheServerKeepsSending) {
  for (bool viaInterrupt : {false, true}) {
    SCOPED_TRACE(viaInterrupt);
    FakeImap fake;
    fake.setHook([](const FakeImap::Cmd& c) -> std::optional<std::string> {
      if (c.name == "SELECT") return std::string(FakeImap::kFlood);
      return std::nullopt;
    });
    fake.setFlood([](uint64_t i) {
      return i == 1 ? std::string("* 1 EXISTS\r\n") : "* 1 FETCH (UID " + std::to_string(i) + ")\r\n";
    });
    ImapStore store(opts(fake, 120000));
    store.connect("127.0.0.1", "alice", "pw");
    rt::Interrupt* mine = &rt::current();
    std::atomic<int64_t> stoppedAt{0};
    std::thread other([&] {
      // Well into the flood first.
      FakeImap::waitFor([&] { return fake.flooded() > 50000; }, 120000);
      stoppedAt = std::chrono::steady_clock::now().time_since_epoch().count();
      if (viaInterrupt) mine->interrupt();
      else store.abort();
    });
    EXPECT_THROW(store.openInbox(), FolderClosedError);
    auto ended = std::chrono::steady_clock::now().time_since_epoch().count();
    other.join();
    mine->testAndClear();
    EXPECT_GT(fake.flooded(), 50000u);
    // Seconds where a few milliseconds are expected (the engine gives its
    // services 3 s, and ends at 20 s whatever holds it).
    EXPECT_LT(std::chrono::steady_clock::duration(ended - stoppedAt.load()), 10s);
    EXPECT_FALSE(store.isConnected());
  }
}

TEST(ImapStore, ConnectStepsHaveAShortBoundOfTheirOwn) {
  struct Case {
    const char* name;
    const char* stallOn;  // the command never answered; nullptr: no greeting at all
  };
  for (const Case& k : {Case{"greeting", nullptr}, Case{"login", "LOGIN"}, Case{"capability", "CAPABILITY"}}) {
    SCOPED_TRACE(k.name);
    std::unique_ptr<platform::TcpListener> silent;
    std::unique_ptr<FakeImap> fake;
    int port = 0;
    if (!k.stallOn) {
      std::string err;
      silent = platform::TcpListener::listenLoopback(0, 5, err);
      ASSERT_TRUE(silent) << err;
      port = silent->port();
    } else {
      fake = std::make_unique<FakeImap>(std::string("IMAP4rev1"));
      std::string cmd = k.stallOn;
      fake->setHook([cmd](const FakeImap::Cmd& c) -> std::optional<std::string> {
        if (c.name == cmd) return std::string(FakeImap::kStall);
        // A login answer without capabilities: they are asked for then.
        if (c.name == "LOGIN") return c.tag + " OK done\r\n";
        return std::nullopt;
      });
      port = fake->port();
    }
    ImapStore::Options o;
    o.port = port;
    o.commandTimeoutMs = 120000;
    o.connectTimeoutMs = 1000;
    ImapStore store(o);
    auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(store.connect("127.0.0.1", "alice", "pw"), FolderClosedError);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
    EXPECT_FALSE(store.isConnected());
    // The command time-out itself is as it was.
    EXPECT_EQ(store.options().commandTimeoutMs, 120000);
  }
  EXPECT_EQ(ImapStore::Options().connectTimeoutMs, 30000);
}

TEST(ImapStore, MessageNumbersFarPastTheAnnouncedCountEndTheConnection) {
  // Each would have sized the message table to the number it names.
  for (std::string line : {"* 4294967295 EXISTS\r\n", "* 100000000 EXISTS\r\n", "* 1000001 EXISTS\r\n",
                           "* 4000000000 FETCH (UID 7)\r\n", "* 1500 FETCH (UID 7 FLAGS ())\r\n"}) {
    SCOPED_TRACE(line);
    FakeImap fake;
    fake.add("INBOX", "Subject: a\r\n\r\nA\r\n");
    ImapStore store(opts(fake));
    store.connect("127.0.0.1", "alice", "pw");
    store.openInbox();
    fake.pushUntagged(line);
    EXPECT_THROW(store.messageCount(), FolderClosedError);
    EXPECT_FALSE(store.isConnected());
    EXPECT_THROW(store.messageCount(), FolderClosedError);
  }
  // What a server may well send: a count that grew, a message a little past it.
  FakeImap fake;
  fake.add("INBOX", "Subject: a\r\n\r\nA\r\n");
  ImapStore store(opts(fake));
  store.connect("127.0.0.1", "alice", "pw");
  store.openInbox();
  fake.pushUntagged("* 3 FETCH (FLAGS (\\Seen))\r\n* 2 EXISTS\r\n");
  EXPECT_NO_THROW(store.messageCount());
  EXPECT_TRUE(store.isConnected());
}

TEST(ImapStore, TracksInboxAndReportsArrivalsAndOtherProgramsFlagChanges) {
  FakeImap fake;
  uint32_t a = fake.add("INBOX", "Subject: a\r\n\r\nA\r\n");
  uint32_t b = fake.add("INBOX", "Subject: b\r\n\r\nB\r\n", {"\\Seen"});
  ImapStore store(opts(fake));
  store.connect("127.0.0.1", "alice", "pw");
  ASSERT_TRUE(store.folderExists("INBOX"));
  EXPECT_FALSE(store.folderExists("SpamBox"));
  store.createFolder("SpamBox");
  EXPECT_TRUE(store.folderExists("SpamBox"));
  store.openInbox();
  auto all = store.messages();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].uid, a);
  EXPECT_FALSE(all[0].has("\\Seen"));
  EXPECT_TRUE(all[1].has("\\seen"));
  EXPECT_EQ(all[1].size, 17);
  EXPECT_EQ(store.messageCount(), 2);
  EXPECT_TRUE(store.takeEvents().empty());

  uint32_t c = fake.add("INBOX", "Subject: c\r\n\r\nC\r\n");
  fake.pushUntagged("* 1 FETCH (FLAGS (\\Seen))\r\n");
  EXPECT_EQ(store.messageCount(), 3);
  auto events = store.takeEvents();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].kind, ImapEvent::Kind::Changed);
  EXPECT_EQ(events[0].info.uid, a);
  EXPECT_TRUE(events[0].info.has("\\Seen"));
  EXPECT_EQ(events[1].kind, ImapEvent::Kind::Added);
  EXPECT_EQ(events[1].info.uid, c);
  EXPECT_TRUE(store.takeEvents().empty());

  // Reading never sets \Seen: the fetches use BODY.PEEK.
  EXPECT_EQ(store.headerText(c), "Subject: c\r\n\r\n");
  EXPECT_EQ(store.fullText(c), "Subject: c\r\n\r\nC\r\n");
  for (const auto& cmd : fake.commands())
    if (cmd.name.find("FETCH") != std::string::npos && cmd.args.find("BODY") != std::string::npos) {
      EXPECT_NE(cmd.args.find("BODY.PEEK["), std::string::npos) << cmd.line;
    }
  EXPECT_TRUE(fake.folder("INBOX")[2].flags.empty());

  // A message another program removed.
  store.move(b, "SpamBox");
  EXPECT_TRUE(store.expunged(b));
  EXPECT_THROW(store.fullText(b), util::MessageRemovedError);
  EXPECT_EQ(store.messageCount(), 2);
  EXPECT_TRUE(store.takeEvents().empty());
}

// repeat: text n times.
std::string repeat(const std::string& text, size_t n) {
  std::string out;
  out.reserve(text.size() * n);
  for (size_t i = 0; i < n; ++i) out += text;
  return out;
}

// numbered: line(i) for i = 1 ... n.
std::string numbered(size_t n, const std::function<std::string(size_t)>& line) {
  std::string out;
  for (size_t i = 1; i <= n; ++i) out += line(i);
  return out;
}

// A message whose number the server gives another UID is another message:
// the one it was has left INBOX, as has every message cut off by a smaller
// count, and a change of its flags not handed out yet goes with it.
TEST(ImapStore, AMessageReplacedOrCutOffIsForgotten) {
  struct Case {
    const char* name;
    std::string untagged;  // before the answer to a NOOP
    int count;             // what messageCount says then
    std::vector<uint32_t> gone, kept;
    std::vector<std::pair<ImapEvent::Kind, uint32_t>> events;
  } cases[] = {
      {"another UID", "* 1 FETCH (UID 77 FLAGS ())\r\n", 2, {1}, {77, 2}, {{ImapEvent::Kind::Added, 77}}},
      {"a changed message, then another UID", "* 1 FETCH (FLAGS (\\Seen))\r\n* 1 FETCH (UID 77)\r\n", 2, {1},
       {77, 2}, {{ImapEvent::Kind::Added, 77}}},
      {"another UID, then the UID back", "* 1 FETCH (UID 77)\r\n* 1 FETCH (UID 1)\r\n", 2, {77}, {1, 2}, {}},
      {"a smaller count", "* 1 EXISTS\r\n", 1, {2}, {1}, {}},
      {"no message", "* 2 FETCH (FLAGS (\\Seen))\r\n* 0 EXISTS\r\n", 0, {1, 2}, {}, {}},
      {"expunged after a change", "* 2 FETCH (FLAGS (\\Seen))\r\n* 2 EXPUNGE\r\n", 1, {2}, {1}, {}},
      {"a count that swings", "* 1 EXISTS\r\n* 2 EXISTS\r\n", 2, {2}, {1}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeImap fake;
    fake.add("INBOX", "Subject: a\r\n\r\nA\r\n");
    fake.add("INBOX", "Subject: b\r\n\r\nB\r\n");
    // The fake answers FETCH from its own INBOX: only the pushed lines
    // tell of other UIDs.
    fake.setHook([](const FakeImap::Cmd& cmd) -> std::optional<std::string> {
      if (cmd.name == "FETCH" && cmd.args.rfind("1:", 0) != 0) return cmd.tag + " OK done\r\n";
      return std::nullopt;
    });
    ImapStore store(opts(fake));
    store.connect("127.0.0.1", "alice", "pw");
    store.openInbox();
    ASSERT_EQ(store.messages().size(), 2u);
    fake.pushUntagged(c.untagged);
    EXPECT_EQ(store.messageCount(), c.count);
    for (uint32_t uid : c.gone) EXPECT_TRUE(store.expunged(uid)) << uid;
    for (uint32_t uid : c.kept) EXPECT_FALSE(store.expunged(uid)) << uid;
    std::vector<std::pair<ImapEvent::Kind, uint32_t>> events;
    for (const auto& e : store.takeEvents()) events.emplace_back(e.kind, e.info.uid);
    EXPECT_EQ(events, c.events);
  }
}

// A hostile server floods one command with untagged replies before its
// tagged answer. Each is folded into the store's state as it comes: the
// command takes time linear in the flood (no expunge moves the message
// table, no change of the count rebuilds it), and memory far below it (no
// reply is kept, no flag set is copied once per reply, no count announced
// takes room before its messages are learnt).
TEST(ImapStore, FloodsOfUntaggedRepliesAreTakenInLinearTimeAndKeptNowhere) {
  std::string flags = "\\Seen";
  for (int i = 0; i < 100; ++i) flags += " \\f" + std::to_string(i);
  struct Case {
    const char* name;
    const char* command;  // the command the flood answers
    std::string flood;
    std::function<void(ImapStore&)> run;
    int64_t seconds;     // processor time of the normal build
    int64_t sanitizer;   // and of the sanitizer build
  } cases[] = {
      // Each expunge at the front of a table of 400,000 messages.
      {"expunges during SELECT", "SELECT", "* 400000 EXISTS\r\n" + repeat("* 1 EXPUNGE\r\n", 400000),
       [](ImapStore& s) {
         s.openInbox();
         EXPECT_EQ(s.messages().size(), 0u);
       },
       1, 5},
      {"counts during SELECT", "SELECT", repeat("* 1 EXISTS\r\n", 400000), [](ImapStore& s) { s.openInbox(); }, 2,
       10},
      // A count that swings between nothing and the most a folder may hold.
      {"swinging counts during SELECT", "SELECT", repeat("* 1000000 EXISTS\r\n* 0 EXISTS\r\n", 60000),
       [](ImapStore& s) {
         s.openInbox();
         EXPECT_EQ(s.messages().size(), 0u);
       },
       2, 10},
      {"swinging counts during NOOP", "NOOP", repeat("* 1000000 EXISTS\r\n* 0 EXISTS\r\n", 60000),
       [](ImapStore& s) {
         s.openInbox();
         EXPECT_EQ(s.messageCount(), 0);
       },
       2, 10},
      // ... and names messages far out in it before it cuts it again.
      {"messages far out in swinging counts during NOOP", "NOOP",
       repeat("* 1000000 EXISTS\r\n* 1000000 FETCH (UID 7)\r\n* 500000 EXPUNGE\r\n* 0 EXISTS\r\n", 30000),
       [](ImapStore& s) {
         s.openInbox();
         EXPECT_EQ(s.messageCount(), 0);
       },
       2, 10},
      {"folders during LIST", "LIST", repeat("* LIST () \"/\" Other\r\n", 200000),
       [](ImapStore& s) { EXPECT_FALSE(s.folderExists("INBOX")); }, 2, 10},
      {"matches during SEARCH", "UID SEARCH", repeat("* SEARCH 1\r\n", 400000),
       [](ImapStore& s) {
         s.openInbox();
         EXPECT_TRUE(s.folderHolds("SpamBox", "<m@x>"));
       },
       2, 10},
      {"flag changes during NOOP", "NOOP", repeat("* 1 FETCH (FLAGS (" + flags + "))\r\n", 8000),
       [](ImapStore& s) {
         s.openInbox();
         s.messageCount();
         auto events = s.takeEvents();
         ASSERT_EQ(events.size(), 1u);  // one message changed
         EXPECT_EQ(events[0].info.flags.size(), 101u);
       },
       2, 10},
      // One message given ever new UIDs: each replaces the one before.
      {"new UIDs of one message during NOOP", "NOOP",
       numbered(100000, [](size_t i) { return "* 1 FETCH (UID " + std::to_string(i + 1) + ")\r\n"; }),
       [](ImapStore& s) {
         s.openInbox();
         EXPECT_EQ(s.messageCount(), 1);
         EXPECT_TRUE(s.expunged(1));
         EXPECT_TRUE(s.expunged(100000));
         EXPECT_FALSE(s.expunged(100001));
       },
       2, 10},
      // ... each with a change of its flags, which is handed out only when
      // the command ends.
      {"flag changes of new UIDs during NOOP", "NOOP",
       numbered(50000,
                [](size_t i) {
                  std::string uid = std::to_string(i + 1);
                  return "* 1 FETCH (UID " + uid + ")\r\n* 1 FETCH (UID " + uid + " FLAGS (\\Seen))\r\n";
                }),
       [](ImapStore& s) {
         s.openInbox();
         s.messageCount();
         auto events = s.takeEvents();
         // Only the last UID is in INBOX.
         ASSERT_FALSE(events.empty());
         EXPECT_LE(events.size(), 2u);
         EXPECT_EQ(events.back().info.uid, 50001u);
       },
       2, 10},
      // Messages learnt in a count that swings between nothing and the most
      // a folder may hold.
      {"new UIDs in swinging counts during NOOP", "NOOP",
       numbered(3125,
                [](size_t i) {
                  std::string round = "* 1000000 EXISTS\r\n";
                  for (size_t k = 0; k < 32; ++k)
                    round += "* " + std::to_string(1 + k * 31000) + " FETCH (UID " + std::to_string(i * 32 + k) +
                             ")\r\n";
                  return round + "* 0 EXISTS\r\n";
                }),
       [](ImapStore& s) {
         s.openInbox();
         EXPECT_EQ(s.messageCount(), 0);
         EXPECT_TRUE(s.expunged(32));
         EXPECT_TRUE(s.expunged(100031));
       },
       2, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeImap fake;
    fake.add("INBOX", "Subject: a\r\n\r\nA\r\n");
    fake.add("SpamBox", "Subject: b\r\n\r\nB\r\n");
    fake.setHook([&](const FakeImap::Cmd& cmd) -> std::optional<std::string> {
      if (cmd.name != c.command) return std::nullopt;
      return c.flood + cmd.tag + " OK done\r\n";
    });
    auto session = [&] {
      ImapStore store(opts(fake, 120000));  // a loaded machine may stretch the wall clock
      store.connect("127.0.0.1", "alice", "pw");
      c.run(store);
    };
    // Memory first, on a heap that the timed run has not grown yet (nor
    // those of the cases before: their free memory is given back).
#if !defined(__SANITIZE_ADDRESS__)  // the sanitizer's own bookkeeping hides the store's memory
    platform::releaseFreeMemory();
    size_t grew = common::testing::PeakGrowth([&] {
      try {
        session();
      } catch (const std::exception&) {
        _exit(3);  // counted as a failure, never back into the test
      }
    });
    EXPECT_LT(grew, 2 * c.flood.size()) << grew << " bytes for a flood of " << c.flood.size();
#endif
    int64_t took = common::testing::cpuNanosOf(session);
    EXPECT_LT(took, common::testing::cpuBound(c.seconds, c.sanitizer)) << took / 1000000 << " ms";
  }
}

}  // namespace
}  // namespace email::imap
