/*
 * Drives the client against a fake HTTP gateway with three folders (inbox, deleted, spam) and a
 * classifier that calls mail junk when its sender contains "blocked". Each test writes the config
 * files, makes a client with `makeClient` (which captures `endProcess`) and runs polls either on
 * the client's own thread or directly through `connect`, `preLoop` or an unstarted H_Filter. Many
 * tests run under a fake clock, so backoffs, pauses and poll limits pass in little real time.
 * Assertions count the gateway's requests by method and path, check which folder each message ends
 * in, and check the store's files and printed lines.
 */
#include "email/hotmail/HOTMAIL.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "cindral/testing/FakeGateway.h"
#include "email/hotmail/H_Filter.h"
#include "email/msgmgr/qv/MsgStore.h"
#include "email/rt/testing/FakeSleeper.h"
#include "email/testing/InFolder.h"
#include "email/util/Util.h"
#include "platform/Files.h"

namespace email::hotmail {
namespace {

using cindral::testing::FakeGateway;
using cindral::testing::Fault;

// The header fields make the sender "blocked", so the fake classifier calls this message junk; its
// Message-ID names the stored file.
const std::string kJunk =
    "From: Deals <deals@blocked.example>\r\nTo: bob@example.org\r\nSubject: Cheap offer\r\n"
    "Message-ID: <j1@blocked.example>\r\n\r\nBuy now.\r\n";
const std::string kGoodUnread =
    "From: Alice <alice@example.org>\r\nTo: bob@example.org\r\nSubject: Lunch on Tuesday\r\n"
    "Message-ID: <g1@example.org>\r\n\r\nShall we meet?\r\n";
const std::string kGoodRead =
    "From: Carol <carol@example.org>\r\nTo: bob@example.org\r\nSubject: Minutes\r\n"
    "Message-ID: <g2@example.org>\r\n\r\nHere they are.\r\n";

// Gives each copy its own subject and ID, so no two share a stored file. For example, n=3 yields
// "Cheap offer 3" and "<j3@".
std::string junkNumbered(int n) {
  std::string s = kJunk;
  // 11 is the length of "Cheap offer", and 4 below is the length of "<j1@".
  s.replace(s.find("Cheap offer"), 11, "Cheap offer " + std::to_string(n));
  s.replace(s.find("<j1@"), 4, "<j" + std::to_string(n) + "@");
  return s;
}

// Junk when the sender is blocked; a missing value for a "malformed" subject.
class FakeClassifier : public Classifier {
 public:
  // `calls` counts every call, so a test can show that the filter skipped classification.
  bool classifyEmail(const util::Message& m) override {
    ++calls;
    std::string from = m.getFirstHeader("From").value_or("");
    if (m.getFirstHeader("Subject").value_or("").find("malformed") != std::string::npos) {
      // Scores are set before the throw, so the filter still has scores to record for the message.
      spam_ = 1500.0;
      good_ = 0.0;
      throw util::MissingValueError("no body");
    }
    bool junk = from.find("blocked") != std::string::npos;
    spam_ = junk ? 0.9 : 0.1;
    good_ = junk ? 0.1 : 0.9;
    return junk;
  }
  double getSpamProbability() const override { return spam_; }
  double getNoSpamProbability() const override { return good_; }
  std::atomic<int> calls{0};

 private:
  double spam_ = 0, good_ = 0;
};

class Hotmail : public email::testing::InFolder {
 protected:
  void SetUp() override {
    InFolder::SetUp();
    gw = std::make_unique<FakeGateway>();
    gw->setAccount("bob@hotmail.test", "pw");
    gw->addFolder("inbox", "", "inbox");
    gw->addFolder("deleted", "", "deleteditems");
    gw->addFolder("spam", "SpamBox", "");
    configure(3600);
    sf = std::make_shared<FakeClassifier>();
    // H_Filter keeps state across instances; an empty listing clears what earlier tests left in
    // it.
    H_Filter::keepCopiedOnly({});  // nothing remembered from another test's gateway
  }
  void TearDown() override {
    // Both threads are stopped before the client is released, so no thread outlives the fake
    // gateway.
    if (client) {
      client->stopThread();
      if (auto f = client->filterThread()) f->stopThread();
    }
    client.reset();
    // A store's thread would otherwise go on sleeping on a later test's fake clock.
    for (auto& st : stores) {
      // Each store's thread is given up to 10 s to end.
      st->stopThread();
      st->waitEnded(rt::Millis(10000));
    }
    gw.reset();
    InFolder::TearDown();
  }
  // `gateway` false leaves out the gateway and schema lines, and `more` appends extra settings.
  void configure(int freq, const std::string& password = "pw", bool gateway = true, const std::string& more = "") {
    std::string cfg = "[Advanced]\nHOTMAIL.EmailAddr=bob@hotmail.test\nHOTMAIL.PassWord=" + password +
                      "\nHOTMAIL.Frequency=" + std::to_string(freq) + "\n" + more;
    // The gateway address comes from the running fake, so it is only known after `SetUp` has
    // created it.
    if (gateway) cfg += "HOTMAIL.Gateway=" + gw->base() + "\nHOTMAIL.Schema=" + cindral::testing::kFakeSchema + "\n";
    write("Quelvane.cfg", cfg);
    write("filter.cfg", "[Filter]\n");
    config = std::make_shared<QVConfig>("Quelvane.cfg,filter.cfg");
  }
  std::shared_ptr<HOTMAIL> makeClient() {
    client = HOTMAIL::create(false, config, sf);
    // Records the status instead of ending the test process.
    client->endProcess = [this](int status) { exitStatus = status; };
    return client;
  }
  std::shared_ptr<msgmgr::qv::MsgStore> startedStore() {
    auto store = msgmgr::qv::MsgStore::create(config, ".");
    // Stores made here are kept in `stores` so that `TearDown` can stop their threads.
    store->setMaxMsgs(1500);
    stores.push_back(store);
    return store;
  }
  // waitFor polls a condition for up to 60 s.
  template <class F>
  bool waitFor(F&& f) {
    // 600 tries 100 ms apart, then one last check.
    for (int i = 0; i < 600; ++i) {
      if (f()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return f();
  }
  // quiet: the queue is empty and the gateway saw no request for 1.5 s.
  bool quiet() {
    // Because `seen` starts at `size_t(-1)`, the first pass never counts as quiet: two request
    // counts 1.5 s apart must match with the queue empty. The whole wait is at most 300 s.
    size_t seen = size_t(-1);
    for (int i = 0; i < 200; ++i) {
      size_t n = gw->requests().size();
      // Both conditions are needed: an empty queue alone can still have a filter request in
      // flight.
      if (n == seen && client->queue()->isEmpty()) return true;
      seen = n;
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    }
    return false;
  }
  std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // "J" or "H" before the numeric ID from `getMsgID`, for example "MsgStore/J" plus the junk's ID.
  std::string storedName(const std::string& letter, const std::string& source) {
    auto m = util::Message::parse(source);
    // The ID is taken from the parsed source, so it matches the name the store gives the same
    // message.
    return "MsgStore/" + letter + std::to_string(util::Util::getMsgID(&m)) + ".eml";
  }

  std::unique_ptr<FakeGateway> gw;
  std::shared_ptr<QVConfig> config;
  std::shared_ptr<FakeClassifier> sf;
  std::shared_ptr<HOTMAIL> client;
  std::vector<std::shared_ptr<msgmgr::qv::MsgStore>> stores;
  int exitStatus = -1;
};

// Runs a real poll on the client's own thread with a started store. One message is junk, one is
// good and unread, and one is already read.
TEST_F(Hotmail, OnePollFiltersWithTheRequestBudget) {
  std::string junkId = gw->addMessage("inbox", kJunk, false);
  gw->addMessage("inbox", kGoodUnread, false);
  gw->addMessage("inbox", kGoodRead, true);
  auto store = startedStore();
  makeClient();
  client->setMsgStore(store);
  client->start();
  // The single MOVE shows that the junk has been handled.
  ASSERT_TRUE(waitFor([&] { return gw->count("MOVE") == 1 && client->queue()->isEmpty(); }));
  ASSERT_TRUE(waitFor([&] {
    return platform::fileExists(storedName("J", kJunk)) && platform::fileExists(storedName("H", kGoodUnread));
  }));
  // Allows time for any extra request to arrive before the counts are taken.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // nothing more may follow

  // The request budget of one poll: connect (2), INBOX list, unread count,
  // one GET per unseen message, SpamBox list + COPY + MOVE for the junk.
  EXPECT_EQ(gw->count("PROPFIND", "/svcs/"), 1u);
  // The five PROPFINDs are one under /svcs/ and four under /folders/, of which one is for inbox
  // and one for spam.
  EXPECT_EQ(gw->count("PROPFIND"), 5u);
  EXPECT_EQ(gw->count("PROPFIND", "/folders/"), 4u);
  EXPECT_EQ(gw->count("PROPFIND", "/folders/inbox/"), 1u);
  EXPECT_EQ(gw->count("PROPFIND", "/folders/spam/"), 1u);
  EXPECT_EQ(gw->count("GET"), 2u);
  EXPECT_EQ(gw->count("COPY"), 1u);
  EXPECT_EQ(gw->count("MOVE"), 1u);
  EXPECT_EQ(gw->count("PROPPATCH"), 0u);
  EXPECT_EQ(gw->count("MKCOL"), 0u);
  // COPY must target the spam folder under the message's own ID; MOVE must go to a path starting
  // with the deleted folder (`rfind(x, 0) == 0` is a prefix test).
  for (auto& r : gw->requests()) {
    if (r.method == "COPY") {
      EXPECT_EQ(r.header("Destination"), gw->folderUri("spam") + junkId);
    }
    if (r.method == "MOVE") {
      EXPECT_EQ(r.header("Destination")->rfind(gw->folderUri("deleted"), 0), 0u);
    }
  }

  auto spam = gw->messages("spam");
  ASSERT_EQ(spam.size(), 1u);
  EXPECT_EQ(spam[0].source, kJunk);
  auto inbox = gw->messages("inbox");
  ASSERT_EQ(inbox.size(), 2u);
  EXPECT_EQ(inbox[0].source, kGoodUnread);
  EXPECT_FALSE(inbox[0].read);
  EXPECT_TRUE(inbox[1].read);
  EXPECT_EQ(gw->messages("deleted").size(), 1u);

  std::string junkCopy = readFile(storedName("J", kJunk));
  EXPECT_NE(junkCopy.find("\r\nX-JunkStats: 0.9 / 0.1\r\n"), std::string::npos) << junkCopy;
  EXPECT_NE(junkCopy.find("Subject: Cheap offer\r\n"), std::string::npos);
  std::string goodCopy = readFile(storedName("H", kGoodUnread));
  EXPECT_NE(goodCopy.find("X-JunkStats: 0.1 / 0.9"), std::string::npos);
  EXPECT_NE(goodCopy.find("Subject: Lunch on Tuesday\r\n"), std::string::npos);
  // The read message is never fetched or classified: two unseen messages, two calls.
  EXPECT_EQ(sf->calls.load(), 2);
}

TEST_F(Hotmail, WrongPasswordFailsEveryConnectWithoutAPause) {
  // A wrong password and a 60 s poll interval.
  configure(60, "wrong");
  makeClient();
  ::testing::internal::CaptureStdout();
  auto t0 = std::chrono::steady_clock::now();
  // The first connect is refused by the gateway.
  EXPECT_FALSE(client->connect());
  // The second connect falls inside the backoff hold and makes no request.
  EXPECT_FALSE(client->connect());
  auto took = std::chrono::steady_clock::now() - t0;
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("HOTMAIL: login refused (Authentication failed); next try in 60 seconds, at "), std::string::npos)
      << out;
  // If either connect had taken the 10 s pause of a failed connection, the time would show it.
  EXPECT_LT(took, std::chrono::seconds(9));  // a 10 s pause would show
  EXPECT_FALSE(client->connected);
  EXPECT_FALSE(client->current().store);
}

// After each refused login the gateway is asked again only when the wait is
// over: the poll interval first, then twice the wait before, at most 15
// minutes; a mended password is tried at once.
TEST_F(Hotmail, ARefusedLoginWaitsLongerEachTimeAndAMendedPasswordIsTriedAtOnce) {
  // The fake clock moves the backoff's due times without real waiting.
  rt::testing::FakeSleeper clock;
  configure(60, "wrong");
  makeClient();
  ::testing::internal::CaptureStdout();
  size_t asked = 0;
  // Doubling from the 60 s interval, capped at 900 s.
  const std::vector<int> waits = {60, 120, 240, 480, 900, 900};
  for (int w : waits) {
    // Each refusal is a real request to the gateway.
    EXPECT_FALSE(client->connect());
    EXPECT_GT(gw->requests().size(), asked) << w;
    asked = gw->requests().size();
    // One millisecond before the due time, connect must not ask.
    clock.advance(rt::Millis(int64_t(w) * 1000 - 1));
    EXPECT_FALSE(client->connect());
    EXPECT_EQ(gw->requests().size(), asked) << w;
    // The final millisecond makes the next try due.
    clock.advance(rt::Millis(1));
  }
  // 10 s past the last due time, the next try is refused again and starts a new 900 s hold.
  clock.advance(rt::Millis(10000));
  EXPECT_FALSE(client->connect());  // refused again: 900 s from now
  asked = gw->requests().size();
  std::string text = readFile("Quelvane.cfg");
  // 14 is the length of "PassWord=wrong".
  text.replace(text.find("PassWord=wrong"), 14, "PassWord=pw");
  write("Quelvane.cfg", text);
  // The reload makes `account()` differ from the held account, which ends the hold.
  config->reload();
  // Succeeds at once, long before the 900 s hold would end.
  EXPECT_TRUE(client->connect());
  EXPECT_GT(gw->requests().size(), asked);
  std::string out = ::testing::internal::GetCapturedStdout();
  size_t at = 0;
  for (int w : waits) {
    at = out.find("HOTMAIL: login refused (Authentication failed); next try in " + std::to_string(w) + " seconds, at ",
                  at);
    ASSERT_NE(at, std::string::npos) << w << "\n" << out;
    size_t end = out.find('\n', at);
    EXPECT_TRUE(out.substr(0, end).ends_with(", or at once when HOTMAIL.PassWord changes")) << out;
    at = end;
  }
  EXPECT_EQ(out.find("Connect failure"), std::string::npos) << out;
}

// The client's own thread: with a wrong password for two hours, the
// gateway hears about a dozen logins, not one a minute.
TEST_F(Hotmail, TheClientThreadAsksAgainOnlyWhenTheWaitIsOver) {
  // A wrong password on the client's own thread, checked over two hours of fake time.
  configure(60, "wrong");
  rt::testing::FakeSleeper clock;
  makeClient();
  client->setMsgStore(std::make_shared<msgmgr::qv::MsgStore>(config, "."));
  std::atomic<int> refused{0};
  // Stops the client at the first sleep that reaches two hours of fake time.
  clock.onSleep([&](int64_t) {
    if (clock.elapsedMs() >= 2 * 3600 * 1000) client->stopThread();
  });
  ::testing::internal::CaptureStdout();
  client->start();
  bool ended = waitFor([&] { return !client->isAlive(); });
  std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(ended);
  for (size_t at = out.find("HOTMAIL: login refused"); at != std::string::npos;
       at = out.find("HOTMAIL: login refused", at + 1))
    ++refused;
  // 0, 60, 180, 420, 900, 1800, 2700 ... 7200 s: 12 tries at most.
  EXPECT_GE(refused.load(), 8) << out;
  // Without a backoff, a 60 s interval would give about 120 tries.
  EXPECT_LE(refused.load(), 12) << out;
}

// A password is taken as written: quotes and blanks are part of it.
TEST_F(Hotmail, APasswordWithQuotesAndBlanksLogsInAsWritten) {
  // Contains quotes and blanks, which must reach the gateway unchanged.
  const std::string password = "\"se\"cr et \"";
  gw->setAccount("bob@hotmail.test", password);
  configure(60, password);
  makeClient();
  ::testing::internal::CaptureStdout();
  bool connected = client->connect();
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(connected) << out;
  EXPECT_EQ(out.find("se\"cr"), std::string::npos) << "the password is never printed";
}

TEST_F(Hotmail, MissingInboxEndsTheEngine) {
  // The INBOX folder is removed before the client connects.
  gw->removeFolder("inbox");
  makeClient();
  ::testing::internal::CaptureStdout();
  // With `endProcess` replaced, connect returns false after printing "Invalid INBOX".
  EXPECT_FALSE(client->connect());
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Invalid INBOX\n"), std::string::npos) << out;
  // The status passed is 1.
  EXPECT_EQ(exitStatus, 1);
}

TEST_F(Hotmail, MissingSpamBoxIsMadeAtConnect) {
  gw->removeFolder("spam");
  makeClient();
  EXPECT_TRUE(client->connect());
  // SpamBox is created during connect.
  EXPECT_EQ(gw->count("MKCOL", "/folders/SpamBox/"), 1u);
  EXPECT_TRUE(gw->hasFolder("SpamBox"));
  EXPECT_TRUE(client->current().spambox->exists());
  // The second connect finds SpamBox, so no second MKCOL follows.
  EXPECT_TRUE(client->connect());
  EXPECT_EQ(gw->count("MKCOL"), 1u);
}

TEST_F(Hotmail, FrequencyAtOrBelowZeroIsOff) {
  // A fresh client for each value; both must come out as 0.
  for (int f : {0, -1}) {
    configure(f);
    makeClient();
    EXPECT_FALSE(client->connect());
    EXPECT_EQ(client->freq.load(), 0);
  }
  // An off service makes no request at all.
  EXPECT_TRUE(gw->requests().empty());
}

TEST_F(Hotmail, WithoutGatewayEachPollPrintsOneLine) {
  configure(60, "pw", false);
  makeClient();
  ::testing::internal::CaptureStdout();
  // `preLoop` calls `connect`, which returns before any request.
  client->preLoop();
  client->preLoop();
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            "HOTMAIL: no gateway configured (HOTMAIL.Gateway in Quelvane.cfg): nothing to poll\n"
            "HOTMAIL: no gateway configured (HOTMAIL.Gateway in Quelvane.cfg): nothing to poll\n");
  EXPECT_TRUE(gw->requests().empty());
  // `freq` is updated before the gateway check, so it keeps the configured 60.
  EXPECT_EQ(client->freq.load(), 60);
}

// The filter steps, run on the test thread with a filter of its own.
class HotmailFilter : public Hotmail {
 protected:
  // Adds one message, connects a fresh client and returns the last message in its INBOX listing.
  std::shared_ptr<cindral::CindralMessage> listed(const std::string& source, bool read = false) {
    gw->addMessage("inbox", source, read);
    makeClient();
    EXPECT_TRUE(client->connect());
    auto msgs = client->current().inbox->getMessages();
    // The listing's last entry is taken as the message just added.
    return msgs.back();
  }
  H_Queued entry(const std::shared_ptr<cindral::CindralMessage>& m) {
    auto c = client->current();
    return H_Queued{m, c.inbox, c.spambox};
  }
  // A filter that is never started: `filter` runs on the test thread, with a queue of its own.
  std::shared_ptr<H_Filter> filterOf() {
    return std::make_shared<H_Filter>(client, std::make_shared<H_MsgQueue>(), sf);
  }
};

TEST_F(HotmailFilter, JunkWhoseMoveFailsStaysInInbox) {
  auto m = listed(kJunk);
  client->setMsgStore(std::make_shared<msgmgr::qv::MsgStore>(config, "."));
  // Every COPY is dropped for the whole test (`times` -1).
  gw->addFault({.method = "COPY", .drop = true, .times = -1});
  rt::testing::FakeSleeper clock;
  ::testing::internal::CaptureStdout();
  // False: the junk could not reach SpamBox.
  EXPECT_FALSE(filterOf()->filter(entry(m)));
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("HOTMAIL move to SpamBox FAILED\n"), std::string::npos) << out;
  // The fake clock records every sleep the filter makes.
  auto sleeps = clock.sleeps();
  // Six attempts, each failure followed by 1 s, and 1 s between the two series.
  EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), 1000), 7);
  // Without a copy in SpamBox, the message is never moved out of INBOX.
  EXPECT_EQ(gw->count("MOVE"), 0u);
  EXPECT_FALSE(m->isSet(cindral::CindralMessage::DELETED));
  auto inbox = gw->messages("inbox");
  ASSERT_EQ(inbox.size(), 1u);
  EXPECT_FALSE(inbox[0].read);
  EXPECT_TRUE(gw->messages("deleted").empty());
}

TEST_F(HotmailFilter, GoodMessageAlreadyFiledIsSkipped) {
  auto m = listed(kGoodUnread);
  client->setMsgStore(std::make_shared<msgmgr::qv::MsgStore>(config, "."));
  // Pre-writes the ham file the store would produce for this message.
  write(storedName("H", kGoodUnread), kGoodUnread);
  gw->clearRequests();
  // True with only one GET: the existing file is found and classification is skipped.
  EXPECT_TRUE(filterOf()->filter(entry(m)));
  // One GET, and no other request.
  EXPECT_EQ(gw->count("GET"), 1u);
  EXPECT_EQ(gw->requests().size(), 1u);
  EXPECT_EQ(sf->calls.load(), 0);
}

TEST_F(HotmailFilter, UnreadableSourceIsLeftForTheNextPoll) {
  auto m = listed(kJunk);
  auto store = std::make_shared<msgmgr::qv::MsgStore>(config, ".");
  client->setMsgStore(store);
  // The message's GET answers 404.
  gw->addFault({.method = "GET", .status = 404});
  ::testing::internal::CaptureStdout();
  // False, so the message stays for a later poll.
  EXPECT_FALSE(filterOf()->filter(entry(m)));
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Exception while reading message MSG1.eml"), std::string::npos) << out;
  EXPECT_EQ(sf->calls.load(), 0);
  // Nothing reaches the store, so neither count rises.
  EXPECT_EQ(store->queued(true) + store->queued(false), 0u);
  EXPECT_EQ(gw->count("COPY"), 0u);
  EXPECT_EQ(gw->messages("inbox").size(), 1u);
}

TEST_F(HotmailFilter, MalformedMessageGoesOnAsJunk) {
  std::string bad = kGoodUnread;
  // Puts "malformed" in the subject, so the fake classifier throws.
  bad.replace(bad.find("Lunch"), 5, "malformed");
  auto m = listed(bad);
  auto store = std::make_shared<msgmgr::qv::MsgStore>(config, ".");
  client->setMsgStore(store);
  ::testing::internal::CaptureStdout();
  // True: the throw is handled as junk, not as a failure.
  EXPECT_TRUE(filterOf()->filter(entry(m)));
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Deleting mal-formed message\n"), std::string::npos) << out;
  // The malformed message is queued on the store's junk side (`queued(true)`), moved to SpamBox,
  // and removed from INBOX.
  EXPECT_EQ(store->queued(true), 1u);
  EXPECT_EQ(gw->messages("spam").size(), 1u);
  EXPECT_TRUE(gw->messages("inbox").empty());
}

TEST_F(HotmailFilter, ReadStateIsPutBack) {
  // A queued message whose SEEN flag was set locally meanwhile is put back to unread.
  auto m = listed(kGoodUnread);
  client->setMsgStore(std::make_shared<msgmgr::qv::MsgStore>(config, "."));
  // Setting the flag locally makes the gateway mark the message read.
  m->setFlags(cindral::CindralMessage::SEEN, true);
  ASSERT_TRUE(gw->messages("inbox")[0].read);
  // After filtering, the message is unread again.
  EXPECT_TRUE(filterOf()->filter(entry(m)));
  EXPECT_FALSE(gw->messages("inbox")[0].read);
  // Two PROPPATCHes: the local set and the filter's reset.
  EXPECT_EQ(gw->count("PROPPATCH"), 2u);
}

TEST_F(Hotmail, PollLimitEndsTheClient) {
  struct Case {
    int freq;
    size_t polls;
  } cases[] = {{60, 32}, {120, 2}};
  // 60 s gives 32 polls (the first plus 31 counted ones against a limit of 30); 120 s gives 2,
  // because 60/120 is 0 and the first counted poll ends the client.
  for (const auto& c : cases) {
    // Each case gets a new config, a cleared request log, a fresh fake clock and a new client.
    configure(c.freq);
    gw->clearRequests();
    rt::testing::FakeSleeper clock;
    makeClient();
    client->setMsgStore(std::make_shared<msgmgr::qv::MsgStore>(config, "."));
    ::testing::internal::CaptureStdout();
    client->start();
    bool ended = waitFor([&] { return !client->isAlive(); });
    std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ended) << c.freq;
    // Each poll's connect makes exactly one /svcs/ PROPFIND, so this count is the number of polls.
    EXPECT_EQ(gw->count("PROPFIND", "/svcs/"), c.polls) << c.freq;
    EXPECT_NE(out.find("HOTMAIL client online\n"), std::string::npos);
    EXPECT_NE(out.find("HOTMAIL client offline\nHOTMAIL Thread terminated.\n"), std::string::npos) << out;
    // The ended client is released before the next case makes its own.
    client.reset();
  }
}

TEST_F(Hotmail, FrequencySetToZeroEndsAfterThatPoll) {
  rt::testing::FakeSleeper clock;
  makeClient();
  client->setMsgStore(std::make_shared<msgmgr::qv::MsgStore>(config, "."));
  // After the first poll the setting turns 0.
  clock.onSleep([&](int64_t) {
    // Once the first poll's connect has been seen, the config is rewritten so the next connect
    // reads a frequency of 0.
    if (gw->count("PROPFIND", "/svcs/") >= 1) {
      // The run loop ends after the poll that reads the new frequency.
      write("Quelvane.cfg", "[Advanced]\nHOTMAIL.Frequency=0\n");
    }
  });
  ::testing::internal::CaptureStdout();
  client->start();
  // The thread must end on its own, with no stop from the test.
  bool ended = waitFor([&] { return !client->isAlive(); });
  ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(ended);
}

TEST_F(Hotmail, StoppingEndsBothThreads) {
  // Every /folders/ PROPFIND stalls for 30 s, forever.
  gw->addFault({.method = "PROPFIND", .pathPrefix = "/folders/", .delayMs = 30000, .times = -1});
  makeClient();
  client->setMsgStore(std::make_shared<msgmgr::qv::MsgStore>(config, "."));
  ::testing::internal::CaptureStdout();
  client->start();
  ASSERT_TRUE(waitFor([&] { return gw->count("PROPFIND", "/folders/") >= 1; }));
  auto filter = client->filterThread();
  auto t0 = std::chrono::steady_clock::now();
  // The abort check set in the constructor lets the interrupt cut into the stalled request.
  client->stopThread();  // breaks the stalled request
  bool ended = waitFor([&] { return !client->isAlive() && !filter->isAlive(); });
  ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(ended);
  // Both threads end well before the 30 s delay would expire.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(25));
}

TEST_F(Hotmail, PollsLeaveNoStoreBehind) {
  gw->addMessage("inbox", kGoodUnread, false);
  gw->addMessage("inbox", kJunk, true);
  makeClient();
  client->setMsgStore(std::make_shared<msgmgr::qv::MsgStore>(config, "."));
  // Weak pointers show which of the polls' stores are still held.
  std::vector<std::weak_ptr<cindral::CindralStore>> stores;
  for (int i = 0; i < 100; ++i) {
    client->preLoop();
    stores.push_back(client->current().store);
    // Let the filter thread take what was queued.
    ASSERT_TRUE(waitFor([&] { return client->queue()->isEmpty(); }));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  size_t alive = 0;
  for (auto& w : stores) alive += !w.expired();
  // The current store, plus perhaps one still in the filter's hands.
  EXPECT_LE(alive, 2u);  // the current one, and perhaps one still in the filter's hands
  EXPECT_GE(gw->count("PROPFIND", "/svcs/"), 100u);
}

TEST_F(Hotmail, PollWhileTheFilterWorksMovesEachJunkMessageOnce) {
  for (int i = 1; i <= 3; ++i) gw->addMessage("inbox", junkNumbered(i), false);
  gw->addMessage("inbox", kGoodUnread, false);
  // The first GET is slow: the next poll starts while the filter waits on it.
  gw->addFault({.method = "GET", .delayMs = 2000});
  makeClient();
  client->setMsgStore(startedStore());
  ::testing::internal::CaptureStdout();
  // The first poll queues all four messages; the filter then stalls on the first GET, which is
  // delayed 2 s.
  client->preLoop();
  ASSERT_TRUE(waitFor([&] { return gw->count("GET") >= 1; }));
  // The second poll lists the same messages while they are still pending, so none is queued again.
  client->preLoop();
  // After everything settles, one more poll must find nothing new to do.
  ASSERT_TRUE(quiet());
  client->preLoop();  // and once more when all is done
  ASSERT_TRUE(quiet());
  std::string out = ::testing::internal::GetCapturedStdout();

  auto spam = gw->messages("spam");
  ASSERT_EQ(spam.size(), 3u) << out;
  std::set<std::string> subjects;
  // 13 characters give "Cheap offer N", so three distinct subjects show three distinct messages.
  for (auto& m : spam) subjects.insert(m.source.substr(m.source.find("Cheap offer"), 13));
  EXPECT_EQ(subjects.size(), 3u);
  auto inbox = gw->messages("inbox");
  ASSERT_EQ(inbox.size(), 1u) << out;
  EXPECT_EQ(inbox[0].source, kGoodUnread);
  EXPECT_FALSE(inbox[0].read);
  EXPECT_EQ(gw->messages("deleted").size(), 3u);
  // Each junk message is copied and moved exactly once.
  EXPECT_EQ(gw->count("COPY"), 3u);
  EXPECT_EQ(gw->count("MOVE"), 3u);
  EXPECT_EQ(client->pendingCount(), 0u);
}

TEST_F(Hotmail, FailedMoveOutOfInboxIsRetriedWithoutANewCopy) {
  gw->addMessage("inbox", kJunk, false);
  // Every MOVE fails with status 500 until the faults are cleared.
  gw->addFault({.method = "MOVE", .status = 500, .times = -1});
  makeClient();
  client->setMsgStore(startedStore());
  ::testing::internal::CaptureStdout();
  for (int poll = 0; poll < 3; ++poll) {
    client->preLoop();
    ASSERT_TRUE(quiet());
  }
  // Over three polls the copy is made once and the move is tried on each poll.
  EXPECT_EQ(gw->count("COPY"), 1u);
  // Three MOVE attempts, one per poll.
  EXPECT_EQ(gw->count("MOVE"), 3u);
  EXPECT_EQ(gw->messages("spam").size(), 1u);
  EXPECT_EQ(gw->messages("inbox").size(), 1u);

  // With the faults gone, the fourth poll moves the message without copying it again.
  gw->clearFaults();
  client->preLoop();
  ASSERT_TRUE(quiet());
  std::string out = ::testing::internal::GetCapturedStdout();
  // The filter reports the message as already in SpamBox.
  EXPECT_NE(out.find("is in SpamBox but its move out of INBOX failed"), std::string::npos) << out;
  EXPECT_EQ(gw->count("COPY"), 1u);
  EXPECT_EQ(gw->messages("spam").size(), 1u);
  EXPECT_TRUE(gw->messages("inbox").empty());
  EXPECT_EQ(gw->messages("deleted").size(), 1u);
}

TEST_F(Hotmail, AFailedConnectSaysWhy) {
  struct Case {
    const char* what;
    Fault fault;
    bool withoutSpamBox;
    std::string cause;
  } cases[] = {
      {"no XML",
       {.method = "PROPFIND", .pathPrefix = "/folders/inbox/", .status = 207, .body = "no XML at all"},
       false,
       "Folder INBOX open exception; nested exception is: XML: the answer is not a well-formed document (line 1: "},
      {"document type",
       {.method = "PROPFIND", .pathPrefix = "/folders/inbox/", .status = 207, .body = "<!DOCTYPE a><a/>"},
       false,
       "Folder INBOX open exception; nested exception is: XML: a document type declaration is refused. Pausing"},
      {"MKCOL",
       {.method = "MKCOL", .status = 500},
       true,
       "Folder creation error:; nested exception is: HTTP: status code 500. Pausing 10 seconds before retry.\n"},
  };
  // Each case gets cleared faults, a fresh fake clock and a new client.
  for (const auto& c : cases) {
    gw->clearFaults();
    // The third case removes SpamBox, so connect tries MKCOL and that request fails.
    if (c.withoutSpamBox) gw->removeFolder("spam");
    gw->addFault(c.fault);
    rt::testing::FakeSleeper clock;
    makeClient();
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(client->connect()) << c.what;
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Connection to HOTMAIL failed [ME]: " + c.cause), std::string::npos) << c.what << "\n" << out;
    // The fake clock shows exactly the 10 s pause of connect's messaging-failure path.
    EXPECT_EQ(clock.elapsedMs(), 10000) << c.what;
  }
}

TEST_F(Hotmail, ARequestThatRunsOutOfTimeSaysSo) {
  // A 2 s request timeout, sent as 2000 ms.
  configure(60, "pw", true, "HOTMAIL.RequestTimeout=2\n");
  // The INBOX list trickles in, one byte every 300 ms.
  gw->addFault({.method = "PROPFIND", .pathPrefix = "/folders/inbox/", .trickleMs = 300});
  rt::testing::FakeSleeper clock;
  makeClient();
  ::testing::internal::CaptureStdout();
  auto t0 = std::chrono::steady_clock::now();
  // The trickled INBOX list runs out of time, and connect fails.
  EXPECT_FALSE(client->connect());
  auto took = std::chrono::steady_clock::now() - t0;
  std::string out = ::testing::internal::GetCapturedStdout();
  // Real time, because the request's own timeout runs on the real clock.
  EXPECT_LT(took, std::chrono::seconds(15));
  EXPECT_NE(out.find("HTTP: PROPFIND /folders/inbox/ ran out of time (no answer within 2 s)\n"), std::string::npos)
      << out;
  EXPECT_NE(out.find("Connection to HOTMAIL failed [ME]: Folder INBOX open exception; nested exception is: HTTP: "
                     "PROPFIND /folders/inbox/ ran out of time"),
            std::string::npos)
      << out;
}

TEST_F(Hotmail, HeaderBytesThatAreNoUtf8CostNoMessage) {
  // A gateway that writes raw 8-bit header bytes into its UTF-8 listing.
  gw->rawHeaders(true);
  gw->addMessage("inbox", kGoodUnread, false);
  std::string latin1 = kJunk;
  // Puts raw 8-bit bytes into the second message's subject.
  latin1.replace(latin1.find("Cheap offer"), 11,
                 "Cr\xe8me br\xfbl\xe9"
                 "e");
  gw->addMessage("inbox", latin1, false);
  gw->addMessage("inbox", junkNumbered(2), false);
  makeClient();
  client->setMsgStore(startedStore());
  ::testing::internal::CaptureStdout();
  client->preLoop();
  ASSERT_TRUE(quiet());
  std::string out = ::testing::internal::GetCapturedStdout();
  // All three unseen messages are fetched; neither junk message is lost to the header bytes.
  EXPECT_EQ(gw->count("GET"), 3u) << out;
  EXPECT_EQ(gw->messages("spam").size(), 2u) << out;
  ASSERT_EQ(gw->messages("inbox").size(), 1u);
  EXPECT_EQ(gw->messages("inbox")[0].source, kGoodUnread);
}

}  // namespace
}  // namespace email::hotmail
