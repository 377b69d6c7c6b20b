/*
 * Exercises the IMAP client end to end against FakeImap, an in-process server that records every
 * command it receives and lets a hook answer, drop or stall any of them. FakeClassifier decides
 * junk by subject, and a store sink collects what the filter stores. The ImapClient fixture writes
 * the config file, builds a client from Options, connects it and captures stdout so log lines can
 * be matched. Tests then call start() and poll the fake with waitFor until the expected folders,
 * commands or stored copies appear. TearDown stops the client thread and its filter thread and
 * waits for both before the folder fixture goes. Timed waits run on FakeSleeper, whose elapsedMs
 * shows how long the client slept, and refused logins are remembered across clients through one
 * LoginBackoff held in the Options.
 */
#include "email/imap/IMAP.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <iostream>
#include <thread>

#include "email/IMAP_WatchDog.h"
#include "email/imap/testing/FakeImap.h"
#include "email/rt/testing/FakeSleeper.h"
#include "email/testing/InFolder.h"
#include "email/util/Util.h"

namespace email::imap {
namespace {

using testing::FakeImap;
using namespace std::chrono_literals;

// Its subject lacks WINNER and BROKEN, so FakeClassifier rates it good and it stays in INBOX.
const std::string kGood =
    "From: carol@friends.example\r\nTo: alice@example.org\r\nSubject: garden club\r\n"
    "Message-ID: <good-1@friends.example>\r\n\r\nSee you on Saturday.\r\n";
// Its subject holds WINNER, so FakeClassifier rates it junk and it is expected to end up in
// SpamBox.
const std::string kJunk =
    "From: winner@prize.example\r\nTo: alice@example.org\r\nSubject: WINNER claim now\r\n"
    "Message-ID: <junk-1@prize.example>\r\n\r\nFree prize.\r\n";
// Tests add this one with the \Deleted flag already set, to check that the filter removes only
// what it moved itself.
const std::string kKept =
    "From: dave@friends.example\r\nTo: alice@example.org\r\nSubject: keep me\r\n"
    "Message-ID: <kept-1@friends.example>\r\n\r\nFlagged deleted elsewhere, meant to be kept.\r\n";

// Junk when the subject holds WINNER; a missing value when it holds BROKEN.
class FakeClassifier : public MsgClassifier {
 public:
  // Records the subject and then blocks while hold is set, so a test can freeze the filter thread
  // in the middle of a message. The BROKEN throw comes after the wait and before junkFlag is set,
  // so the probability getters still report the previous message.
  bool classifyEmail(const util::Message& msg) override {
    // A message without a Subject header is recorded as an empty string, which is neither junk nor
    // broken.
    std::string subject = msg.getFirstHeader("Subject").value_or("");
    {
      std::unique_lock<std::mutex> g(m);
      subjects.push_back(subject);
      // Wakes any thread waiting on cv, so a waiter can see the new subject.
      cv.notify_all();
      // The predicate form also covers spurious wake-ups: only release() clearing hold lets the
      // filter go on.
      cv.wait(g, [this] { return !hold; });
    }
    if (subject.find("BROKEN") != std::string::npos) throw util::MissingValueError("no body");
    // Kept in a member because the client asks for the probabilities only after classifyEmail
    // returns.
    junkFlag = subject.find("WINNER") != std::string::npos;
    return junkFlag;
  }
  // These two values are what the first test expects in the X-JunkStats header: "1505.0 / 0.0" for
  // junk and "0.25 / 0.75" for good.
  double getSpamProbability() const override { return junkFlag ? 1505.0 : 0.25; }
  double getNoSpamProbability() const override { return junkFlag ? 0.0 : 0.75; }
  // Returns a copy taken under the lock, because the filter thread may append while the test
  // reads.
  std::vector<std::string> seen() {
    std::lock_guard<std::mutex> g(m);
    return subjects;
  }
  // Clears hold and notifies everyone, so a filter blocked in classifyEmail carries on.
  void release() {
    std::lock_guard<std::mutex> g(m);
    hold = false;
    cv.notify_all();
  }
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> subjects;
  // Set by a test before the client starts, so that the first message already blocks.
  bool hold = false;
  bool junkFlag = false;
};

// One call of the store sink: the stored text, with the headers the client added, and the junk
// mark it was given.
struct Stored {
  std::string text;
  bool junk;
};

// Shared by most tests. The members below are reset per test, but within one test they are reused
// across the cases of a loop.
class ImapClient : public email::testing::InFolder {
 protected:
  // Capture starts for every test, and captured_ records that it is open, because each capture
  // must be ended by exactly one GetCapturedStdout.
  void SetUp() override {
    InFolder::SetUp();
    ::testing::internal::CaptureStdout();
    captured_ = true;
  }
  // If a test never called output(), the capture is still open and is ended here.
  void TearDown() override {
    if (captured_) {
      // Failure lines went to the captured output: show it on a failure.
      std::string log = ::testing::internal::GetCapturedStdout();
      if (HasFailure()) std::cerr << log;
    }
    // Both threads are stopped and awaited, up to 10 s each, before the folder fixture is removed
    // underneath them.
    if (client_) {
      client_->stopThread();
      client_->filterThread()->stopThread();
      client_->waitEnded(10s);
      client_->filterThread()->waitEnded(10s);
    }
    InFolder::TearDown();
  }
  // Ends the capture and clears captured_ so TearDown does not read it a second time. Tests that
  // call it inside a loop start a new capture themselves before the next case.
  std::string output() {
    captured_ = false;
    std::string log = ::testing::internal::GetCapturedStdout();
    seen_ += log;
    return log;
  }

  // connect() runs here, so failures at connect time, such as a missing INBOX, show up in
  // exitStatus_ and the log before make returns. The store sink is set only afterwards, and
  // messages are stored only once start() is called.
  std::shared_ptr<IMAP> make(FakeImap& fake, const std::string& extra = "", int timeoutMs = 10000) {
    // The first line of a key wins: extra comes first.
    write("Quelvane.cfg",
          extra + "IMAP.Host=127.0.0.1\nIMAP.UserName=alice\nIMAP.PassWord=pw\nIMAP.Frequency=1\nIMAP.Delay=0\n");
    config_ = std::make_shared<QVConfig>("Quelvane.cfg");
    config_->stopped = false;
    IMAP::Options o;
    o.port = fake.port();
    o.commandTimeoutMs = timeoutMs;
    // A fatal status is recorded instead of ending the test process; exitStatus_ stays -1 until
    // this is called.
    o.exitProcess = [this](int s) { exitStatus_ = s; };
    o.classifier = classifier_;
    o.maxLiteral = maxLiteral_;
    client_ = std::make_shared<IMAP>(false, nullptr, config_, o);
    client_->connect();
    // The sink is called from the filter thread, hence the lock on storedMu_.
    client_->setStoreSink([this](const util::Message& m, bool junk) {
      std::lock_guard<std::mutex> g(storedMu_);
      stored_.push_back({m.toString(), junk});
    });
    return client_;
  }
  // withWrongPassword: settings that the fake refuses, and the options of
  // clients that share one record of refused logins, as the supervisor's do.
  static inline const std::string kWrongPassword =
      "IMAP.Host=127.0.0.1\nIMAP.UserName=alice\nIMAP.Frequency=5\nIMAP.PassWord=wrong\n";
  // Builds options but no client, so a test can make a series of clients that all share this one
  // LoginBackoff. The config has no IMAP.Delay line, unlike the one from make.
  IMAP::Options withWrongPassword(FakeImap& fake) {
    write("Quelvane.cfg", kWrongPassword);
    config_ = std::make_shared<QVConfig>("Quelvane.cfg");
    config_->stopped = false;
    IMAP::Options o;
    o.port = fake.port();
    o.classifier = classifier_;
    // A new LoginBackoff for each call, so every test starts with no refused logins on record.
    o.loginBackoff = std::make_shared<LoginBackoff>();
    return o;
  }
  std::vector<Stored> stored() {
    std::lock_guard<std::mutex> g(storedMu_);
    return stored_;
  }

  // Passed by pointer into each client's Options, so a test that replaces it must do so before
  // calling make.
  std::shared_ptr<FakeClassifier> classifier_ = std::make_shared<FakeClassifier>();
  std::shared_ptr<QVConfig> config_;
  std::shared_ptr<IMAP> client_;
  int exitStatus_ = -1;
  // Read only by make, so a test has to lower it before it builds its client.
  size_t maxLiteral_ = ImapFramer::kDefaultMaxLiteral;
  std::mutex storedMu_;
  std::vector<Stored> stored_;
  bool captured_ = false;
  std::string seen_;
};

bool hasFlag(const FakeImap::Msg& m, const std::string& f) { return m.flags.count(f) > 0; }

// Four messages go into INBOX, one of them already \Seen. Three stored copies are expected because
// the read message is skipped.
TEST_F(ImapClient, ConnectsCreatesSpamBoxAndFiltersOnePass) {
  FakeImap fake;
  fake.add("INBOX", kGood);
  fake.add("INBOX", kJunk);
  fake.add("INBOX", kKept, {"\\Deleted"});
  fake.add("INBOX", "From: x@y\r\nSubject: read already\r\n\r\nold\r\n", {"\\Seen"});
  auto c = make(fake);
  ASSERT_TRUE(c->connected);
  EXPECT_TRUE(fake.hasFolder("SpamBox"));
  c->start();
  // Storing and moving happen on the filter thread, so both are polled for, not checked once.
  ASSERT_TRUE(FakeImap::waitFor([&] { return stored().size() == 3; }));
  ASSERT_TRUE(FakeImap::waitFor([&] { return fake.folder("SpamBox").size() == 1; }));
  std::string log = output();
  // The fake offers no STARTTLS by default, so the plain-text login warning is expected between
  // the two startup lines.
  EXPECT_NE(log.find("\nPreparing QV Spam filter and IMAP Client\n"
                     "IMAP : 127.0.0.1 offers no STARTTLS; the login goes to it in the clear, without TLS\n"
                     "  QV IMAP SpamFilter online...\n  QV IMAP Client online...\n"),
            std::string::npos)
      << log;

  // Only the junk message left INBOX, by UID MOVE; the one another program
  // flagged \Deleted is still there; nothing was marked read.
  auto inbox = fake.folder("INBOX");
  // INBOX now holds the good message, the \Deleted one and the read one, in UID order.
  ASSERT_EQ(inbox.size(), 3u);
  EXPECT_NE(inbox[0].text.find("garden club"), std::string::npos);
  EXPECT_FALSE(hasFlag(inbox[0], "\\Seen"));
  EXPECT_TRUE(hasFlag(inbox[1], "\\Deleted"));
  EXPECT_NE(fake.folder("SpamBox")[0].text.find("WINNER"), std::string::npos);
  // The fake offers MOVE by default, so the junk message leaves INBOX in one command and nothing
  // is expunged.
  EXPECT_EQ(fake.count("UID MOVE"), 1);
  EXPECT_EQ(fake.count("EXPUNGE") + fake.count("UID EXPUNGE"), 0);
  // Any body fetch must use BODY.PEEK, which does not set \Seen.
  for (const auto& cmd : fake.commands())
    if (cmd.args.find("BODY") != std::string::npos) {
      EXPECT_NE(cmd.args.find("BODY.PEEK["), std::string::npos);
    }

  // The \Seen message was not classified; the stored copies carry the marks
  // and their own subjects.
  EXPECT_EQ(classifier_->seen(), (std::vector<std::string>{"garden club", "WINNER claim now", "keep me"}));
  auto s = stored();
  EXPECT_FALSE(s[0].junk);
  EXPECT_TRUE(s[1].junk);
  // The header is built from getSpamProbability and getNoSpamProbability, here 0.25 and 0.75 for a
  // good message.
  EXPECT_NE(s[0].text.find("\r\nX-JunkStats: 0.25 / 0.75\r\n"), std::string::npos) << s[0].text;
  EXPECT_NE(s[1].text.find("\r\nX-JunkStats: 1505.0 / 0.0\r\n"), std::string::npos) << s[1].text;
  EXPECT_NE(s[1].text.find("\r\nSubject: WINNER claim now\r\n"), std::string::npos);
}

TEST_F(ImapClient, WithoutMoveOnlyThisMessageLeavesInboxAndDeletedComesAfterTheCopy) {
  struct Case {
    std::string caps;
    std::string expunge;
    bool keptSurvives;
  };
  // With UIDPLUS only the junk UID is expunged, so the message already flagged \Deleted survives.
  // A plain EXPUNGE removes every \Deleted message, so INBOX ends empty.
  for (const Case& k : {Case{"IMAP4rev1 UIDPLUS", "UID EXPUNGE", true}, Case{"IMAP4rev1", "EXPUNGE", false}}) {
    SCOPED_TRACE(k.caps);
    FakeImap fake(k.caps);
    fake.add("INBOX", kKept, {"\\Deleted"});
    uint32_t junk = fake.add("INBOX", kJunk);
    // stored_ belongs to the fixture, so it is cleared for each case.
    stored_.clear();
    auto c = make(fake);
    ASSERT_TRUE(c->connected);
    c->start();
    // The expunge is the last step, so once it is counted the command log is complete for this
    // pass.
    ASSERT_TRUE(FakeImap::waitFor([&] { return fake.count(k.expunge) == 1; }));
    auto cmds = fake.commands();
    // Each index ends at the last matching command, or stays 0 if there is none.
    size_t copyAt = 0, deletedAt = 0, expungeAt = 0;
    for (size_t i = 0; i < cmds.size(); ++i) {
      if (cmds[i].name == "UID COPY") copyAt = i;
      if (cmds[i].name == "UID STORE" && cmds[i].args.find("\\Deleted") != std::string::npos) deletedAt = i;
      if (cmds[i].name == k.expunge) expungeAt = i;
    }
    // The copy names only the junk UID and the quoted target folder.
    EXPECT_EQ(cmds[copyAt].args, std::to_string(junk) + " \"SpamBox\"");
    EXPECT_LT(copyAt, deletedAt);
    EXPECT_LT(deletedAt, expungeAt);
    if (k.expunge == "UID EXPUNGE") {
      EXPECT_EQ(cmds[expungeAt].args, std::to_string(junk));
    }
    EXPECT_EQ(fake.count("UID MOVE"), 0);
    auto inbox = fake.folder("INBOX");
    EXPECT_EQ(inbox.size(), k.keptSurvives ? 1u : 0u);
    EXPECT_EQ(fake.folder("SpamBox").size(), 1u);
    // This case's client is stopped and awaited before the next make overwrites client_; TearDown
    // handles only the last one.
    client_->stopThread();
    ASSERT_TRUE(client_->waitEnded(10s));
  }
}

TEST_F(ImapClient, WithoutMoveWhatWasCopiedIsNotCopiedAgainWhenAnAnswerIsLost) {
  struct Case {
    const char* dropOn;  // the command whose answer never comes: the connection drops
    bool copyMade;       // the server made the copy before it went
    int copies;          // COPY commands in all
  };
  // A drop after a copy the server already made must not lead to a second copy: one COPY in all.
  // Only when the copy was never made does the next client send a second one.
  for (const Case& k : {Case{"UID COPY", true, 1}, Case{"UID COPY", false, 2}, Case{"UID STORE", true, 1},
                        Case{"UID EXPUNGE", true, 1}}) {
    SCOPED_TRACE(std::string(k.dropOn) + (k.copyMade ? " after the copy" : " before the copy"));
    FakeImap fake("IMAP4rev1 UIDPLUS");
    uint32_t junk = fake.add("INBOX", kJunk);
    std::atomic<bool> dropped{false};
    fake.setHook([&](const FakeImap::Cmd& c) -> std::optional<std::string> {
      // exchange makes the hook fire on the first such command only, so the second client's
      // commands go through.
      if (c.name != k.dropOn || dropped.exchange(true)) return std::nullopt;
      // Adds the copy to SpamBox itself, as a server that carried out the COPY before losing the
      // connection would have.
      if (k.copyMade && c.name == "UID COPY") fake.add("SpamBox", kJunk);
      return std::string(FakeImap::kDrop);
    });
    auto first = make(fake);
    first->start();
    // The dropped connection ends the first client's thread.
    ASSERT_TRUE(first->waitEnded(60s));
    ASSERT_TRUE(dropped);
    // Whatever step was lost, the junk message is still in INBOX before the second client runs.
    ASSERT_EQ(fake.folder("INBOX").size(), 1u);
    // The supervisor's next client, on a new connection.
    auto second = make(fake);
    second->start();
    // The longer bound leaves room for the new connection and its full first pass.
    ASSERT_TRUE(FakeImap::waitFor([&] { return fake.folder("INBOX").empty(); }, 30000));
    auto spam = fake.folder("SpamBox");
    ASSERT_EQ(spam.size(), 1u);
    EXPECT_NE(spam[0].text.find("WINNER"), std::string::npos);
    EXPECT_EQ(fake.count("UID COPY"), k.copies);
    // Every UID EXPUNGE, from either client, names the junk UID alone.
    for (const auto& c : fake.commands())
      if (c.name == "UID EXPUNGE") {
        EXPECT_EQ(c.args, std::to_string(junk));
      }
    second->stopThread();
    ASSERT_TRUE(second->waitEnded(10s));
  }
}

TEST_F(ImapClient, RefusedCopyIsTriedSixTimesAndLeavesTheMessageUnreadInInbox) {
  FakeImap fake("IMAP4rev1 UIDPLUS");
  fake.add("INBOX", kJunk);
  fake.setHook([](const FakeImap::Cmd& c) -> std::optional<std::string> {
    // Every copy is refused, so the move can never succeed.
    if (c.name == "UID COPY") return c.tag + " NO [OVERQUOTA] Quota exceeded\r\n";
    return std::nullopt;
  });
  auto c = make(fake);
  c->start();
  // Six attempts are expected; after that no further COPY should come.
  ASSERT_TRUE(FakeImap::waitFor([&] { return fake.count("UID COPY") == 6; }, 30000));
  int noops = fake.count("NOOP");
  // Three more NOOPs show that polling went on after the attempts, with no seventh COPY.
  ASSERT_TRUE(FakeImap::waitFor([&] { return fake.count("NOOP") >= noops + 3; }));
  EXPECT_NE(output().find("IMAP move to SpamBox FAILED\n"), std::string::npos);
  EXPECT_EQ(fake.count("UID COPY"), 6);
  auto inbox = fake.folder("INBOX");
  ASSERT_EQ(inbox.size(), 1u);
  // The failed move left no flags at all: neither \Deleted nor \Seen.
  EXPECT_TRUE(inbox[0].flags.empty());
  // The message is stored and marked junk even though the move failed.
  ASSERT_EQ(stored().size(), 1u);
  EXPECT_TRUE(stored()[0].junk);
}

TEST_F(ImapClient, MessageAlreadyStoredAsGoodIsNotClassifiedAgainUnlessRescanIsOn) {
  for (bool rescan : {false, true}) {
    SCOPED_TRACE(rescan);
    FakeImap fake;
    fake.add("INBOX", kJunk);
    // The key is computed from the header part only; substr keeps the blank line that ends the
    // headers.
    util::Message m = util::Message::parse(kJunk.substr(0, kJunk.find("\r\n\r\n") + 4));
    // A copy under MsgStore named from that key marks the message as stored already, so without
    // rescan it is skipped.
    write("MsgStore/H" + std::to_string(util::Util::getMsgID(&m)) + ".eml", kJunk);
    // A fresh classifier for each case, so seen() counts only this case's messages.
    classifier_ = std::make_shared<FakeClassifier>();
    auto c = make(fake, rescan ? "IMAP.Rescan=yes\n" : "IMAP.Rescan=no\n");
    c->start();
    if (rescan) {
      ASSERT_TRUE(FakeImap::waitFor([&] { return fake.folder("SpamBox").size() == 1; }));
      EXPECT_EQ(classifier_->seen().size(), 1u);
    } else {
      // Two NOOPs mean at least one pass is over, giving the skipped message time to have been
      // classified if it were going to be.
      ASSERT_TRUE(FakeImap::waitFor([&] { return fake.count("NOOP") >= 2; }));
      EXPECT_TRUE(classifier_->seen().empty());
      EXPECT_EQ(fake.folder("INBOX").size(), 1u);
      EXPECT_EQ(fake.count("UID STORE"), 0);
    }
    client_->stopThread();
    ASSERT_TRUE(client_->waitEnded(10s));
  }
}

TEST_F(ImapClient, MalformedMessageCountsAsJunk) {
  FakeImap fake;
  // Its subject makes FakeClassifier throw MissingValueError, which the client treats as junk.
  fake.add("INBOX", "From: a@b\r\nSubject: BROKEN\r\n\r\n");
  auto c = make(fake);
  c->start();
  ASSERT_TRUE(FakeImap::waitFor([&] { return fake.folder("SpamBox").size() == 1; }));
  std::string log = output();
  EXPECT_NE(log.find("IMAP: Deleting mal-formed message\n"), std::string::npos);
  ASSERT_EQ(stored().size(), 1u);
  EXPECT_TRUE(stored()[0].junk);
}

TEST_F(ImapClient, NewMessagesWhilePollingAreQueuedUnlessReadOrLarge) {
  FakeImap fake;
  auto c = make(fake);
  c->start();
  // The first NOOP shows polling has begun, so the messages added next arrive during polling, not
  // in the first pass.
  ASSERT_TRUE(FakeImap::waitFor([&] { return fake.count("NOOP") >= 1; }));
  // A 300000-byte body, which polling leaves for a later first pass.
  fake.add("INBOX", "From: a@b\r\nSubject: big\r\nMessage-ID: <big@b>\r\n\r\n" + std::string(300000, 'x') + "\r\n");
  fake.add("INBOX", "From: a@b\r\nSubject: read\r\nMessage-ID: <read@b>\r\n\r\nx\r\n", {"\\Seen"});
  fake.add("INBOX", kGood);
  ASSERT_TRUE(FakeImap::waitFor([&] { return stored().size() == 1; }));
  int noops = fake.count("NOOP");
  ASSERT_TRUE(FakeImap::waitFor([&] { return fake.count("NOOP") >= noops + 2; }));
  EXPECT_EQ(classifier_->seen(), std::vector<std::string>{"garden club"});
  // Only the good message's Message-ID is recorded as seen; the large and the read messages are
  // not.
  EXPECT_EQ(c->seenIds(), std::vector<std::string>{"<good-1@friends.example>"});
  // The filter's own clearing of \Seen does not queue it again, nor does a
  // flag change another program makes.
  fake.pushUntagged("* 3 FETCH (FLAGS (\\Flagged))\r\n");
  ASSERT_TRUE(FakeImap::waitFor([&] { return fake.count("NOOP") >= noops + 4; }));
  EXPECT_EQ(classifier_->seen().size(), 1u);

  // The next client's first pass takes the large one.
  client_->stopThread();
  ASSERT_TRUE(client_->waitEnded(10s));
  // A new client sharing the same classifier, so its first pass adds the large message as the
  // second subject seen.
  auto next = make(fake);
  next->start();
  ASSERT_TRUE(FakeImap::waitFor([&] { return classifier_->seen().size() >= 2; }));
  EXPECT_EQ(classifier_->seen()[1], "big");
}

TEST_F(ImapClient, SeenIdsAreHalvedAboveAThousand) {
  FakeImap fake;
  auto c = make(fake);
  // Ids "1" to "1001", added in order.
  for (int i = 1; i <= 1001; ++i) c->addSeenForTesting(std::to_string(i));
  c->trimSeen();
  auto ids = c->seenIds();
  // 1001 is over the limit: every second id of the first thousand is kept ("2", "4" … "1000"),
  // plus "1001", which makes 501.
  ASSERT_EQ(ids.size(), 501u);
  EXPECT_EQ(ids[0], "2");
  EXPECT_EQ(ids[1], "4");
  EXPECT_EQ(ids[499], "1000");
  EXPECT_EQ(ids[500], "1001");
  // 501 is not above a thousand, so a second trim changes nothing.
  c->trimSeen();
  EXPECT_EQ(c->seenIds().size(), 501u);
}

TEST(ImapMsgHash, JoinsTheHeadersWithNullForMissingOnes) {
  util::Message m = util::Message::parse("Subject: abc\r\n\r\n");
  // Eight header values are joined, with "null" for each missing one; Subject is the sixth.
  EXPECT_EQ(IMAP::msgHashText(m), u"nullnullnullnullnullabcnullnull");
  EXPECT_EQ(util::Util::hashUnits(IMAP::msgHashText(m)), 870017389u);
  EXPECT_EQ(util::Util::hashUnits(u"abc"), 96354u);
}

TEST_F(ImapClient, MissingInboxEndsTheEngineWithStatusOne) {
  // The false argument gives a server the test expects to have no INBOX.
  FakeImap fake("IMAP4rev1", false);
  auto c = make(fake);
  // Recorded through exitProcess during make, because make calls connect().
  EXPECT_EQ(exitStatus_, 1);
  EXPECT_FALSE(c->connected);
  EXPECT_NE(output().find("Invalid INBOX\n"), std::string::npos);
  EXPECT_TRUE(c->filterThread()->waitEnded(5s));
}

TEST_F(ImapClient, FailedConnectionPausesTenSecondsAndLeavesNoFilterThread) {
  std::string err;
  // The port is taken from a listener that is then closed, so a connection to it is refused.
  auto holder = platform::TcpListener::listenLoopback(0, 1, err);
  int closedPort = holder->port();
  holder.reset();
  rt::testing::FakeSleeper clock;
  write("Quelvane.cfg", "IMAP.Host=127.0.0.1\nIMAP.UserName=alice\nIMAP.PassWord=pw\nIMAP.Frequency=5\n");
  auto cfg = std::make_shared<QVConfig>("Quelvane.cfg");
  cfg->stopped = false;
  IMAP::Options o;
  o.port = closedPort;
  o.classifier = classifier_;
  auto c = std::make_shared<IMAP>(false, nullptr, cfg, o);
  c->connect();
  EXPECT_FALSE(c->connected);
  // The 10 s pause is taken on the fake clock, which records 10000 ms.
  EXPECT_EQ(clock.elapsedMs(), 10000);
  EXPECT_TRUE(c->filterThread()->waitEnded(5s));
  // The client's thread was never started, so it is not alive.
  EXPECT_FALSE(c->isAlive());
  std::string log = output();
  EXPECT_NE(log.find("\nConnection to 127.0.0.1 failed : Pausing 10 seconds before retry.\n"), std::string::npos)
      << log;
}

// The clients one after another, as the supervisor makes them, with a wrong
// password: each refusal is one line, no pause, and the next client logs in
// only when the wait (doubled after each refusal, at most 15 minutes) is over.
TEST_F(ImapClient, RefusedLoginIsOneLineAndEachNextTryWaitsTwiceAsLong) {
  FakeImap fake;
  rt::testing::FakeSleeper clock;
  IMAP::Options o = withWrongPassword(fake);
  auto cfg = config_;
  // Each wait doubles the one before, capped at 900 seconds: 640 doubled would be 1280, so the
  // last two are 900.
  const std::vector<int> waits = {10, 20, 40, 80, 160, 320, 640, 900, 900};
  int64_t due = 0;
  for (size_t i = 0; i < waits.size(); ++i) {
    auto c = std::make_shared<IMAP>(false, nullptr, cfg, o);
    c->connect();
    EXPECT_FALSE(c->connected);
    EXPECT_TRUE(c->filterThread()->waitEnded(5s));
    // The login came when it was due, not before and without a pause after.
    EXPECT_EQ(clock.elapsedMs(), due) << i;
    EXPECT_EQ(fake.count("LOGIN"), int(i) + 1);
    due += int64_t(waits[i]) * 1000;
  }
  std::string log = output();
  size_t at = 0;
  for (int w : waits) {
    // Lines are searched in order, so each wait must appear in its own later refusal line.
    at = log.find("\nIMAP : not logged in to 127.0.0.1 (login refused: ", at);
    ASSERT_NE(at, std::string::npos) << w << "\n" << log;
    size_t end = log.find('\n', at + 1);
    std::string line = log.substr(at + 1, end - at - 1);
    EXPECT_NE(line.find("Authentication failed.); next try in " + std::to_string(w) + " seconds, at "),
              std::string::npos)
        << line;
    EXPECT_TRUE(line.ends_with(", or at once when IMAP.PassWord changes")) << line;
    at = end;
  }
  EXPECT_EQ(log.find("Pausing 10 seconds"), std::string::npos) << log;
  // The password value itself never reaches the log.
  EXPECT_EQ(log.find("wrong"), std::string::npos) << log;
}

// A login that cannot go under TLS (STARTTLS refused here; a failed
// handshake or a refused certificate take the same way, or a server seen
// with TLS before that offers none now) waits as a refused login does, and
// a changed IMAP.Host is tried at once.
TEST_F(ImapClient, ALoginThatCannotGoUnderTlsWaitsAsARefusedLoginUntilTheHostChanges) {
  struct Case {
    const char* name;
    const char* caps;
    bool seenWithTls;
    std::string fault;
  } cases[] = {
      {"STARTTLS refused", "IMAP4rev1 UIDPLUS MOVE STARTTLS", false,
       "IMAP : TLS with 127.0.0.1 failed: STARTTLS refused: BAD"},
      {"offer gone", "IMAP4rev1 UIDPLUS MOVE", true,
       "IMAP : 127.0.0.1 offered TLS (STARTTLS) before and offers none now; the password was not sent (if the server "
       "really dropped TLS, remove the line \"127.0.0.1:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous case's output() ended the capture, so it is started again here.
    if (!captured_) {
      ::testing::internal::CaptureStdout();
      captured_ = true;
    }
    FakeImap fake(c.caps);
    rt::testing::FakeSleeper clock;
    // A separate servers file for each case, so a host remembered in one case is not seen in the
    // other.
    util::TlsServers tls(std::string("tls.servers.") + (c.seenWithTls ? "seen" : "none"));
    // Marks this host and port as seen with TLS before, which makes an offer without STARTTLS a
    // failure.
    if (c.seenWithTls) tls.remember("127.0.0.1", fake.port());
    write("Quelvane.cfg", "IMAP.Host=127.0.0.1\nIMAP.UserName=alice\nIMAP.PassWord=pw\nIMAP.Frequency=5\n");
    auto cfg = std::make_shared<QVConfig>("Quelvane.cfg");
    cfg->stopped = false;
    IMAP::Options o;
    o.port = fake.port();
    o.classifier = classifier_;
    o.loginBackoff = std::make_shared<LoginBackoff>();
    o.tlsServers = &tls;
    const std::vector<int> waits = {10, 20, 40};
    int64_t due = 0;
    for (size_t i = 0; i < waits.size(); ++i) {
      auto client = std::make_shared<IMAP>(false, nullptr, cfg, o);
      client->connect();
      EXPECT_FALSE(client->connected);
      EXPECT_TRUE(client->filterThread()->waitEnded(5s));
      EXPECT_EQ(clock.elapsedMs(), due) << i;  // no pause after the failure, no try before the wait is over
      due += int64_t(waits[i]) * 1000;
    }
    // Neither case ever sends the password.
    EXPECT_EQ(fake.count("LOGIN"), 0);
    std::string log = output();
    size_t at = 0;
    for (int w : waits) {
      at = log.find("\n" + c.fault, at);
      ASSERT_NE(at, std::string::npos) << w << "\n" << log;
      size_t end = log.find('\n', at + 1);
      std::string line = log.substr(at + 1, end - at - 1);
      EXPECT_NE(line.find("; the password was not sent"), std::string::npos) << line;
      EXPECT_NE(line.find("; next try in " + std::to_string(w) + " seconds, at "), std::string::npos) << line;
      EXPECT_TRUE(line.ends_with(", or at once when IMAP.Host changes")) << line;
      at = end;
    }
    EXPECT_EQ(log.find("Pausing 10 seconds"), std::string::npos) << log;

    // IMAP.Host changed a second into the wait: the next client connects at
    // once (to a server without STARTTLS, never seen with TLS under that name).
    FakeImap plain;
    // Only the port changes here; the new host name comes from the config once the hook runs.
    o.port = plain.port();
    // Runs on the first sleep of the wait: the host changes and the config is reloaded, so the
    // client stops waiting.
    clock.onSleep([&](int64_t) {
      write("Quelvane.cfg", "IMAP.Host=localhost\nIMAP.UserName=alice\nIMAP.PassWord=pw\nIMAP.Frequency=5\n");
      cfg->reload();
    });
    const int64_t before = clock.elapsedMs();
    client_ = std::make_shared<IMAP>(false, nullptr, cfg, o);
    client_->connect();
    clock.onSleep(nullptr);
    EXPECT_TRUE(client_->connected);
    // Exactly one second on the fake clock passes between the start of the wait and the
    // connection.
    EXPECT_EQ(clock.elapsedMs() - before, 1000);
    EXPECT_EQ(plain.count("LOGIN"), 1);
    // Stopped and reset inside the loop, so TearDown has nothing left to stop for this case.
    client_->stopThread();
    client_->filterThread()->stopThread();
    EXPECT_TRUE(client_->filterThread()->waitEnded(5s));
    client_.reset();
  }
}

TEST_F(ImapClient, AChangedPasswordIsTriedAtOnceAndAStopEndsTheWait) {
  FakeImap fake;
  rt::testing::FakeSleeper clock;
  IMAP::Options o = withWrongPassword(fake);
  auto cfg = config_;
  // The first refusal starts the backoff for this account.
  std::make_shared<IMAP>(false, nullptr, cfg, o)->connect();
  ASSERT_EQ(fake.count("LOGIN"), 1);

  // A stop during the wait: no login, and the filter thread ends too.
  auto stopped = std::make_shared<IMAP>(false, nullptr, cfg, o);
  // The stop arrives during the first sleep of the wait, after one second.
  clock.onSleep([&](int64_t) { stopped->stopThread(); });
  stopped->connect();
  EXPECT_FALSE(stopped->connected);
  EXPECT_TRUE(stopped->filterThread()->waitEnded(5s));
  EXPECT_EQ(fake.count("LOGIN"), 1);
  // Only that one second passed; the refused login did not wait before failing.
  EXPECT_EQ(clock.elapsedMs(), 1000);

  // The password is mended a second into the wait: the login follows at once.
  clock.onSleep([&](int64_t) {
    // PassWord is the last line of kWrongPassword, so cutting at "wrong" and adding "pw" keeps
    // every other line as it was.
    write("Quelvane.cfg", kWrongPassword.substr(0, kWrongPassword.find("wrong")) + "pw\n");
    cfg->reload();
  });
  client_ = std::make_shared<IMAP>(false, nullptr, cfg, o);
  client_->connect();
  clock.onSleep(nullptr);
  EXPECT_TRUE(client_->connected);
  // One second from the stopped client plus one second for this one: 2000 ms in all.
  EXPECT_EQ(clock.elapsedMs(), 2000);
  EXPECT_EQ(fake.count("LOGIN"), 2);
  // The successful login clears the backoff record for this host, user and password.
  EXPECT_FALSE(o.loginBackoff->holds(LoginBackoff::accountOf(*cfg, {"IMAP.Host", "IMAP.UserName", "IMAP.PassWord"})));
}

TEST_F(ImapClient, MessageOverTheLiteralLimitIsLeftInInboxUntouchedAndTheNextIsFiled) {
  // The limit lowered so that the test need not move 64 MB.
  maxLiteral_ = 100000;
  FakeImap fake;
  // A 150000-byte body, over the lowered limit; it is also junk by subject, so it would be moved
  // if it were fetched.
  uint32_t big = fake.add("INBOX", "From: a@b\r\nSubject: WINNER big\r\nMessage-ID: <big@b>\r\n\r\n" +
                                       std::string(150000, 'x') + "\r\n");
  fake.add("INBOX", kJunk);
  fake.add("INBOX", kGood);
  auto c = make(fake);
  c->start();
  ASSERT_TRUE(FakeImap::waitFor([&] { return stored().size() == 2; }));
  ASSERT_TRUE(FakeImap::waitFor([&] { return fake.folder("SpamBox").size() == 1; }));
  int noops = fake.count("NOOP");
  ASSERT_TRUE(FakeImap::waitFor([&] { return fake.count("NOOP") >= noops + 2; }));
  // The oversized message never reaches the classifier.
  EXPECT_EQ(classifier_->seen(), (std::vector<std::string>{"WINNER claim now", "garden club"}));
  auto inbox = fake.folder("INBOX");
  ASSERT_EQ(inbox.size(), 2u);
  EXPECT_EQ(inbox[0].uid, big);
  EXPECT_TRUE(inbox[0].flags.empty());
  // Nothing of it was fetched or changed, and the connection held.
  for (const auto& cmd : fake.commands())
    if (cmd.name.rfind("UID ", 0) == 0) {
      // No UID command names the large message's UID as the first argument.
      EXPECT_NE(cmd.args.rfind(std::to_string(big) + " ", 0), 0u) << cmd.line;
    }
  // The over-limit message did not cost a reconnect.
  EXPECT_EQ(fake.connections(), 1);
  std::string log = output();
  std::string line = "IMAP : message " + std::to_string(big) + " of " + std::to_string(inbox[0].text.size()) +
                     " bytes is over the limit of 100000 bytes: left in INBOX\n";
  EXPECT_NE(log.find(line), std::string::npos) << log;
  // The line appears exactly once, although INBOX is polled again after the pass.
  EXPECT_EQ(log.find(line), log.rfind(line)) << log;
}

TEST_F(ImapClient, FilterLeavesTheReadStateAsItIs) {
  // The user reads each message while the filter works on it: it stays
  // read wherever it ends up; nothing is ever marked unread.
  FakeImap fake;
  fake.add("INBOX", kGood);
  fake.add("INBOX", kJunk);
  fake.add("INBOX", "From: a@b\r\nSubject: BROKEN\r\nMessage-ID: <broken@b>\r\n\r\n");
  // Marks each message \Seen in the fake just as its full body is fetched, as if it were read at
  // that moment.
  fake.setHook([&fake](const FakeImap::Cmd& c) -> std::optional<std::string> {
    if (c.name == "UID FETCH" && c.args.find("BODY.PEEK[]") != std::string::npos) {
      uint32_t uid = uint32_t(std::stoul(c.args.substr(0, c.args.find(' '))));
      fake.setFlags("INBOX", uid, {"\\Seen"});
    }
    return std::nullopt;
  });
  auto c = make(fake);
  c->start();
  // Junk and broken both end up in SpamBox; all three are stored.
  ASSERT_TRUE(FakeImap::waitFor([&] { return fake.folder("SpamBox").size() == 2 && stored().size() == 3; }));
  auto inbox = fake.folder("INBOX");
  ASSERT_EQ(inbox.size(), 1u);
  EXPECT_TRUE(hasFlag(inbox[0], "\\Seen"));
  for (const auto& m : fake.folder("SpamBox")) EXPECT_TRUE(hasFlag(m, "\\Seen")) << m.text;
  // No command the client sends ever names \Seen, so the read state is never set or cleared by the
  // filter.
  for (const auto& cmd : fake.commands()) EXPECT_EQ(cmd.args.find("\\Seen"), std::string::npos) << cmd.line;
}

TEST_F(ImapClient, PasswordIsReadAsWrittenAndSentQuoted) {
  // Holds quotes, a backslash, a comma and spaces, all of which must be escaped inside the quoted
  // string.
  const std::string password = "\"se\"cr\\et, x \"";
  // The fake accepts only this user name with this password.
  FakeImap fake("IMAP4rev1 UIDPLUS MOVE", true, "alice", password);
  auto c = make(fake, "IMAP.PassWord=" + password + "\n");
  EXPECT_TRUE(c->connected);
  auto cmds = fake.commands();
  ASSERT_FALSE(cmds.empty());
  // Everything after the tag: each quote and backslash in the password gains a backslash.
  EXPECT_EQ(cmds[0].line.substr(cmds[0].line.find(' ') + 1), "LOGIN \"alice\" \"\\\"se\\\"cr\\\\et, x \\\"\"");
  // No part of the password is written to the log.
  EXPECT_EQ(output().find("cr\\et"), std::string::npos);
}

TEST_F(ImapClient, ServerThatNeverGreetsHoldsOnlyTheClientThreadForTheConnectBound) {
  // Accepted by the kernel, never answered.
  std::string err;
  // The kernel completes connections into the backlog, but nothing ever accepts or writes a
  // greeting.
  auto silent = platform::TcpListener::listenLoopback(0, 5, err);
  ASSERT_TRUE(silent) << err;
  write("Quelvane.cfg", "IMAP.Host=127.0.0.1\nIMAP.UserName=alice\nIMAP.PassWord=pw\nIMAP.Frequency=5\n");
  auto cfg = std::make_shared<QVConfig>("Quelvane.cfg");
  cfg->stopped = false;
  IMAP::Options o;
  o.port = silent->port();
  o.commandTimeoutMs = 120000;
  o.connectTimeoutMs = 1500;
  o.classifier = classifier_;
  auto start = std::chrono::steady_clock::now();
  auto c = std::make_shared<IMAP>(false, nullptr, cfg, o);
  // Building the client does not connect.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  c->start();
  // start() returns at once; the connect attempt runs on the client's own thread.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  // The greeting bound, then the 10 s pause, on the client's own thread.
  ASSERT_TRUE(c->waitEnded(30s));
  // The greeting bound plus the real 10 s pause, well under 25 s.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 25s);
  EXPECT_FALSE(c->connected);
  EXPECT_TRUE(c->filterThread()->waitEnded(5s));
  std::string log = output();
  EXPECT_NE(log.find("\nConnection to 127.0.0.1 failed : Pausing 10 seconds before retry.\n"), std::string::npos)
      << log;
  EXPECT_NE(log.find("no answer within 2 s"), std::string::npos) << log;
}

TEST_F(ImapClient, PollsSixtyTimesAtFrequencyFiftyThenEnds) {
  rt::testing::FakeSleeper clock;
  FakeImap fake;
  // Frequency 50 is expected to give exactly 60 NOOPs before the loop ends on its own.
  write("Quelvane.cfg", "IMAP.Host=127.0.0.1\nIMAP.UserName=alice\nIMAP.PassWord=pw\nIMAP.Frequency=50\n"
                        "IMAP.Delay=0\n");
  IMAP::Options o;
  o.port = fake.port();
  o.classifier = classifier_;
  auto cfg = std::make_shared<QVConfig>("Quelvane.cfg");
  cfg->stopped = false;
  auto c50 = client_ = std::make_shared<IMAP>(false, nullptr, cfg, o);
  // An empty sink, since the inbox is empty and nothing is checked about storing.
  c50->setStoreSink([](const util::Message&, bool) {});
  int before = fake.count("NOOP");
  c50->start();
  ASSERT_TRUE(c50->waitEnded(30s));
  EXPECT_EQ(fake.count("NOOP") - before, 60);
  std::string log = output();
  size_t a = log.find("IMAP.loop exiting on maxLoop count\n");
  size_t b = log.find("IMAP: IMAP.loop exited\n");
  size_t d = log.find("IMAP Thread terminated.\n");
  ASSERT_NE(a, std::string::npos) << log;
  // The loop's exit message comes first, then the loop-exited line, then the thread's last line.
  EXPECT_LT(a, b);
  EXPECT_LT(b, d);
  EXPECT_NE(d, std::string::npos);
  // The client logs out once when its loop ends.
  EXPECT_EQ(fake.count("LOGOUT"), 1);
}

TEST_F(ImapClient, LostConnectionEndsTheClient) {
  struct Case {
    const char* name;
    std::function<std::optional<std::string>(const FakeImap::Cmd&)> noop;
  };
  // BYE, a dropped connection and a reply that never comes all end the client the same way; the
  // stall ends through the 1500 ms command time-out given to make.
  const std::vector<Case> cases = {
      {"bye", [](const FakeImap::Cmd&) { return std::optional<std::string>("* BYE shutting down\r\n"); }},
      {"drop", [](const FakeImap::Cmd&) { return std::optional<std::string>(FakeImap::kDrop); }},
      {"stall", [](const FakeImap::Cmd&) { return std::optional<std::string>(FakeImap::kStall); }},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    FakeImap fake;
    std::atomic<int> noops{0};
    fake.setHook([&](const FakeImap::Cmd& c) -> std::optional<std::string> {
      // Only the second NOOP fails, so the client is already polling when the connection is lost.
      if (c.name == "NOOP" && ++noops == 2) return k.noop(c);
      return std::nullopt;
    });
    if (!captured_) {
      ::testing::internal::CaptureStdout();
      captured_ = true;
    }
    auto c = make(fake, "", 1500);
    c->start();
    ASSERT_TRUE(c->waitEnded(20s));
    std::string log = output();
    EXPECT_NE(log.find("IMAP Connection closed by server - Reconnecting to Message Store!\n"), std::string::npos)
        << log;
    EXPECT_NE(log.find("IMAP Thread terminated.\n"), std::string::npos);
    EXPECT_TRUE(c->filterThread()->waitEnded(5s));
  }
}

TEST_F(ImapClient, StuckDetectorStopsAClientWaitingOnAStalledReply) {
  FakeImap fake;
  std::atomic<int> noops{0};
  fake.setHook([&](const FakeImap::Cmd& c) -> std::optional<std::string> {
    if (c.name == "NOOP" && ++noops == 2) return std::string(FakeImap::kStall);
    return std::nullopt;
  });
  // The 60000 ms time-out is far beyond the 40 s wait below, so only the watchdog can end this
  // client.
  auto c = make(fake, "", 60000);  // the detector notices long before the time-out
  c->start();
  auto dog = std::make_shared<IMAP_WatchDog>(1, c);
  dog->start();
  ASSERT_TRUE(c->waitEnded(40s));
  dog->stopThread();
  ASSERT_TRUE(dog->waitEnded(10s));
  std::string log = output();
  EXPECT_NE(log.find("IMAP thread may be stuck, STOPping IMAP thread...\n"), std::string::npos) << log;
  EXPECT_NE(log.find("IMAP Thread terminated.\n"), std::string::npos) << log;
}

TEST_F(ImapClient, FirstPassRetriesAClosedInboxOnlyAFewTimes) {
  FakeImap fake;
  fake.add("INBOX", kGood);
  fake.setHook([](const FakeImap::Cmd& c) -> std::optional<std::string> {
    // Every header fetch drops the connection, so INBOX closes on every attempt in the first pass.
    if (c.name == "UID FETCH" && c.args.find("BODY.PEEK[HEADER]") != std::string::npos)
      return std::string(FakeImap::kDrop);
    return std::nullopt;
  });
  auto c = make(fake);
  c->start();
  ASSERT_TRUE(c->waitEnded(20s));
  std::string log = output();
  size_t closed = 0, failed = 0;
  for (size_t at = 0; (at = log.find("FolderClosedException caught in IMAP.preLooop\n", at)) != std::string::npos; ++at)
    ++closed;
  for (size_t at = 0; (at = log.find("reOpenInbox FAILED\n", at)) != std::string::npos; ++at) ++failed;
  // Four closures were caught and three reopen attempts failed before the client gave up.
  EXPECT_EQ(closed, 4u) << log;
  EXPECT_EQ(failed, 3u) << log;
}

TEST_F(ImapClient, StoppedFilterDropsWhatIsQueuedAndStopsWaitingForAClosedInbox) {
  FakeImap fake;
  fake.add("INBOX", kGood);
  fake.add("INBOX", kJunk);
  fake.add("INBOX", kKept);
  // The first message blocks in classifyEmail, so the other two stay queued.
  classifier_->hold = true;
  auto c = make(fake);
  c->start();
  ASSERT_TRUE(FakeImap::waitFor([&] { return classifier_->seen().size() == 1; }));
  // The two remaining messages wait in the shared queue.
  ASSERT_TRUE(FakeImap::waitFor([&] { return c->context()->queue.size() == 2; }));
  auto filter = c->filterThread();
  // The stop comes first and the release after, so the blocked call finishes with the filter
  // already told to stop.
  filter->stopThread();
  classifier_->release();
  ASSERT_TRUE(filter->waitEnded(10s));
  // Neither queued message was classified after the stop.
  EXPECT_EQ(classifier_->seen().size(), 1u);
  // Stopping the filter empties the queue.
  EXPECT_TRUE(c->context()->queue.isEmpty());

  // A filter thread waiting for INBOX to open again ends when stopped.
  write("Quelvane.cfg", "IMAP.Rescan=yes\n");
  auto cfg = std::make_shared<QVConfig>("Quelvane.cfg");
  cfg->stopped = false;
  // A new context shares the first client's store, which is aborted next.
  auto ctx = std::make_shared<ImapContext>(cfg, c->context()->store);
  ctx->classifier = classifier_;
  c->context()->store->abort();
  auto f2 = IFilter::create(ctx);
  auto msg = std::make_shared<ImapMessage>(MsgInfo{1, {}, 10});
  msg->header = util::Message::parse(kGood);
  // A queued message gives the new filter thread work that needs INBOX.
  ctx->queue.put(msg);
  // Gives the filter thread time to reach its wait before the stop.
  std::this_thread::sleep_for(500ms);
  auto start = std::chrono::steady_clock::now();
  f2->stopThread();
  ASSERT_TRUE(f2->waitEnded(5s));
  // The stop ended the wait within the bound.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

}  // namespace
}  // namespace email::imap
