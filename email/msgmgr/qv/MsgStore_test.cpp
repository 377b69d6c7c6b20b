#include "email/msgmgr/qv/MsgStore.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <set>
#include <thread>

#include "common/LockFile.h"
#include "common/MailRecord.h"
#include "common/testing/Occurrences.h"
#include "common/testing/TempDir.h"
#include "email/rt/DiskWrite.h"
#include "email/rt/testing/FakeSleeper.h"
#include "email/util/Util.h"
#include "platform/Files.h"

namespace email::msgmgr::qv {
namespace {

using common::testing::occurrences;
using common::testing::TempDir;
using ::testing::HasSubstr;
using ::testing::Not;

struct MsgShape {
  int n = 1;
  std::string stats = "0.6 / 0.4";
  std::string from = "Alice <alice@home.example>";
  std::string to = "bob@home.example";
  std::string extra = "";
  MsgShape& withStats(std::string v) { stats = std::move(v); return *this; }
  MsgShape& withFrom(std::string v) { from = std::move(v); return *this; }
  MsgShape& withTo(std::string v) { to = std::move(v); return *this; }
  MsgShape& withExtra(std::string v) { extra = std::move(v); return *this; }
};

// A filtered message as the producers hand it over, with LF line ends.
util::Message makeMsg(const MsgShape& s) {
  std::string n = std::to_string(s.n);
  std::string raw;
  if (!s.from.empty()) raw += "From: " + s.from + "\n";
  raw += "To: " + s.to + "\n";
  raw += "Subject: SPAM: Offer " + n + "\n";
  raw += "Message-ID: <" + n + "@mail.example>\n";
  raw += "Date: Mon, 14 Mar 2005 21:26:53 +0000\n";
  raw += s.extra;
  raw += "X-JunkStats: " + s.stats + "\n";
  raw += "\nbody " + n + "\nline two\n";
  return util::Message::parse(raw);
}

util::Message makeMsg(int n) {
  MsgShape s;
  s.n = n;
  return makeMsg(s);
}

std::string idOf(const util::Message& m) { return std::to_string(util::Util::getMsgID(&m)); }

std::vector<common::MailRecordData> table(const TempDir& dir) {
  return common::decodeMailTable(platform::readFile(dir.file("mailrec.dat")).value_or(""));
}

// A store in a fresh installation folder whose filter.cfg lists the
// mailing-list addresses; its thread is not started.
struct StoreFixture {
  TempDir dir;
  std::shared_ptr<QVConfig> cfg;
  std::shared_ptr<MsgStore> store;
  explicit StoreFixture(const std::string& lists = "list,Lists.Example.org") {
    dir.write("filter.cfg", "[Filter]\nMailing.Lists=" + lists + "\n");
    cfg = std::make_shared<QVConfig>(dir.file("filter.cfg"));
    store = std::make_shared<MsgStore>(cfg, dir.str());
  }
  bool stored(const std::string& name) const { return platform::fileExists(dir.file("MsgStore/" + name)); }
  // startStoring starts the thread and waits until one message is stored
  // and recorded.
  void startStoring();
};

// waitUntil polls a condition for up to 20 s of real time.
template <class Pred>
bool waitUntil(Pred pred) {
  for (int i = 0; i < 2000; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return pred();
}

void StoreFixture::startStoring() {
  store->start();
  store->setMaxMsgs(1500);
  util::Message first = makeMsg(1000);
  ASSERT_EQ(store->write(&first, true), 0);
  ASSERT_TRUE(waitUntil([&] { return table(dir).size() == 1; }));
}

TEST(MsgStore, FilesJunkAndGoodMailWithRecords) {
  StoreFixture f;
  f.store->setMaxMsgs(1500);
  util::Message junk = makeMsg(1), good = makeMsg(2);
  EXPECT_EQ(f.store->msgWrite(junk, true), 0);
  EXPECT_EQ(f.store->msgWrite(good, false), 0);

  std::string jName = "J" + idOf(junk) + ".eml", hName = "H" + idOf(good) + ".eml";
  ASSERT_TRUE(f.stored(jName));
  ASSERT_TRUE(f.stored(hName));
  std::string text = platform::readFile(f.dir.file("MsgStore/" + jName)).value();
  EXPECT_EQ(text, junk.toString());
  EXPECT_THAT(text, HasSubstr("\r\nX-JunkStats: 0.6 / 0.4\r\n\r\nbody 1\r\nline two\r\n"));
  for (size_t p = text.find('\n'); p != std::string::npos; p = text.find('\n', p + 1)) ASSERT_EQ(text[p - 1], '\r');

  auto records = table(f.dir);
  ASSERT_EQ(records.size(), 2u);
  common::MailRecordData expected;
  expected.MsgType = "J";
  expected.QVHash = idOf(junk);
  expected.Subject = "Offer 1";
  expected.FromAddr = "Alice <alice@home.example>";
  expected.DateStr = records[0].DateStr;  // local time: checked in the table's own tests
  EXPECT_EQ(records[0], expected);
  EXPECT_EQ(records[1].MsgType, "H");
  EXPECT_EQ(records[1].QVHash, idOf(good));
  EXPECT_FALSE(platform::fileExists(f.dir.file("mailrec.lock")));
}

TEST(MsgStore, RecordsOfAMessageWithoutSubjectOrSender) {
  StoreFixture f;
  f.store->setMaxMsgs(1500);
  util::Message m = util::Message::parse("To: bob@home.example\r\nX-JunkStats: 1.0 / 2.0\r\n\r\nhi\r\n");
  EXPECT_EQ(f.store->msgWrite(m, false), 0);
  auto records = table(f.dir);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].Subject, "[No Subject]");
  EXPECT_EQ(records[0].FromAddr, " ");
  EXPECT_EQ(records[0].DateStr, "2004.01.01 01:01:01 AM");
}

// A message stored again under the other letter keeps one record, the new
// letter's; the records of other writers stay byte for byte.
TEST(MsgStore, GoodThenJunkReplacesTheFileAndItsRecord) {
  StoreFixture f;
  f.store->setMaxMsgs(1500);
  util::Message m = makeMsg(5);
  std::string id = idOf(m);
  // The retrain tool's records: a drop waiting in "New", and a list choice.
  std::string others = common::encodeMailTable({{"J", "0123456789abcdef0123456789abcdef", "", "", "drop", "", id},
                                                {"B", "", "", "", "list", "list@x.org", id}});
  f.dir.write("mailrec.dat", others);
  EXPECT_EQ(f.store->msgWrite(m, false), 0);
  EXPECT_EQ(f.store->msgWrite(m, true), 0);
  EXPECT_FALSE(f.stored("H" + id + ".eml"));
  EXPECT_TRUE(f.stored("J" + id + ".eml"));
  std::string now = platform::readFile(f.dir.file("mailrec.dat")).value();
  ASSERT_EQ(now.size(), 3u * 838);
  EXPECT_EQ(now.substr(0, 2 * 838), others);
  auto records = table(f.dir);
  EXPECT_EQ(records[2].MsgType, "J");
  EXPECT_EQ(records[2].QVHash, id);
  EXPECT_EQ(f.store->msgWrite(m, false), 0);  // and back
  records = table(f.dir);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[2].MsgType, "H");
  f.dir.write("mailrec.dat", common::encodeMailTable({records[0], records[1], records[2], records[2]}));
  platform::deleteFile(f.dir.file("MsgStore/H" + id + ".eml"));
  EXPECT_EQ(f.store->msgWrite(m, true), 0);  // twice in the table: once after
  EXPECT_EQ(table(f.dir).size(), 3u);

  ::testing::internal::CaptureStdout();
  f.store->storeOne(m, true);
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_THAT(out, HasSubstr("\tmsgWrite: MsgStore/J" + id + ".eml already exists"));
  EXPECT_THAT(out, Not(HasSubstr("Ignoring Duplicate")));
  EXPECT_EQ(table(f.dir).size(), 3u);
}

TEST(MsgStore, ADamagedRecordCostsNoRecordFiledAfterIt) {
  StoreFixture f;
  f.store->setMaxMsgs(1500);
  std::string bytes = common::encodeMailTable({{"H", "", "", "", "one", "", "1"},
                                               {"H", "", "", "", "two", "", "2"},
                                               {"J", "", "", "", "three", "", "3"}});
  bytes[2 * 838 + 388] = char(200);  // the third record's Subject claims 200 bytes
  f.dir.write("mailrec.dat", bytes + "torn");
  util::Message a = makeMsg(11), b = makeMsg(12);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(f.store->msgWrite(a, true), 0);
  EXPECT_EQ(f.store->msgWrite(b, false), 0);
  ::testing::internal::GetCapturedStdout();

  // Both records follow the three old ones, which stay byte for byte; the
  // torn tail is gone.
  std::string now = platform::readFile(f.dir.file("mailrec.dat")).value();
  ASSERT_EQ(now.size(), 5u * 838);
  EXPECT_EQ(now.substr(0, 3 * 838), bytes);
  auto appended = common::decodeMailTable(now.substr(3 * 838));
  EXPECT_EQ(appended[0].QVHash, idOf(a));
  EXPECT_EQ(appended[0].MsgType, "J");
  EXPECT_EQ(appended[1].QVHash, idOf(b));
  EXPECT_EQ(appended[1].MsgType, "H");
  EXPECT_FALSE(platform::fileExists(f.dir.file("mailrec.lock")));

  // The next start's rebuild makes a clean table of the stored files.
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(f.store->restoreMailRecList());
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_THAT(out, HasSubstr("MailRec: record 3 of mailrec.dat cannot be decoded"));
  std::set<std::string> ids;
  for (const auto& r : table(f.dir)) ids.insert(r.MsgType + r.QVHash);
  EXPECT_EQ(ids, (std::set<std::string>{"J" + idOf(a), "H" + idOf(b)}));
}

TEST(MsgStore, AFailedWriteKeepsTheOtherLettersCopy) {
  StoreFixture f;
  f.store->setMaxMsgs(1500);
  util::Message m = makeMsg(7);
  std::string id = idOf(m);
  ASSERT_EQ(f.store->msgWrite(m, false), 0);
  // The junk copy cannot be written: a folder stands where its temporary
  // file would go.
  f.dir.mkdir("MsgStore/J" + id + ".eml.tmp" + std::to_string(platform::currentProcessId()));
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(f.store->msgWrite(m, true), 255);
  ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(f.stored("H" + id + ".eml"));
  EXPECT_FALSE(f.stored("J" + id + ".eml"));
  EXPECT_EQ(table(f.dir).size(), 1u);
}

TEST(MsgStore, MessagesThatAreNotStored) {
  struct Case {
    const char* what;
    MsgShape shape;
    bool stored;
  };
  const Case cases[] = {
      {"good score of zero", MsgShape().withStats("1505.0 / 0.0"), false},
      {"score header twice, last zero", MsgShape().withStats("0.5 / 0.0").withExtra("X-JunkStats: 0.1 / 0.2\n"), false},
      {"ordinary scores", MsgShape(), true},
      {"zero junk score", MsgShape().withStats("0.0 / 0.7"), true},
      {"listed word in the display name", MsgShape().withFrom("The List Owner <o@x.org>"), false},
      {"listed domain in To, any case", MsgShape().withTo("dev@LISTS.example.org"), false},
      {"listed domain in Cc", MsgShape().withExtra("Cc: Some One <one@lists.example.org>\n"), false},
      {"listed word in a newsgroup", MsgShape().withExtra("Newsgroups: comp.mailing-list.misc\n"), false},
      {"Sender counts only without From", MsgShape().withFrom("").withExtra("Sender: list-bounces@x.org\n"), false},
      {"Sender ignored beside From", MsgShape().withExtra("Sender: list-bounces@x.org\n"), true},
      {"no score header", MsgShape().withStats(""), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StoreFixture f;
    f.store->setMaxMsgs(1500);
    util::Message m = makeMsg(c.shape);
    if (c.shape.stats.empty()) m.removeHeader("X-JunkStats");
    EXPECT_EQ(f.store->filteredByRule(m), !c.stored);
    EXPECT_EQ(f.store->msgWrite(m, false), 0);
    EXPECT_EQ(f.stored("H" + idOf(m) + ".eml"), c.stored);
    EXPECT_EQ(table(f.dir).size(), c.stored ? 1u : 0u);
  }
}

TEST(MsgStore, EmptyMailingListEntriesMatchNothing) {
  StoreFixture f(",,");
  EXPECT_FALSE(f.store->isMailingList(makeMsg(1)));
}

// A message whose text cannot be produced.
class UnwritableMessage : public util::Message {
 public:
  explicit UnwritableMessage(util::Message m) : util::Message(std::move(m)) {}
  std::string toString() const override { throw std::runtime_error("cannot write the body"); }
};

TEST(MsgStore, AMessageThatCannotBeWrittenLeavesNoFile) {
  StoreFixture f;
  f.store->setMaxMsgs(1500);
  UnwritableMessage m(makeMsg(3));
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(f.store->msgWrite(m, true), 255);
  ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(platform::listDirectory(f.dir.file("MsgStore"))->empty());
  EXPECT_TRUE(table(f.dir).empty());
}

// A message whose Message-ID cannot be read any more (its folder lost it).
class VanishingMessage : public util::Message {
 public:
  explicit VanishingMessage(util::Message m) : util::Message(std::move(m)) {}
  std::vector<std::string> getHeader(std::string_view name) const override {
    if (util::equalsIgnoreCase(name, "Message-ID")) throw util::MessageRemovedError("message expunged");
    return util::Message::getHeader(name);
  }
};

TEST(MsgStore, AMessageWithoutStoreIdNeverReplacesAnother) {
  StoreFixture f;
  f.store->setMaxMsgs(1500);
  f.dir.write("MsgStore/H-1.eml", "another message");
  VanishingMessage m(makeMsg(6));
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(f.store->msgWrite(m, true), 0);
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_THAT(out, HasSubstr("not stored"));
  EXPECT_EQ(platform::listDirectory(f.dir.file("MsgStore")), std::vector<std::string>{"H-1.eml"});
  EXPECT_TRUE(table(f.dir).empty());
}

// storeAndTable: the store's files and the table's records (code + id),
// each file name without ".eml".
std::pair<std::multiset<std::string>, std::multiset<std::string>> storeAndTable(const TempDir& dir) {
  std::multiset<std::string> files, records;
  auto names = platform::listDirectory(dir.file("MsgStore")).value_or(std::vector<std::string>());
  for (const auto& n : names)
    if (n.size() > 4 && n.substr(n.size() - 4) == ".eml") files.insert(n.substr(0, n.size() - 4));
  for (const auto& r : table(dir)) records.insert(r.MsgType + r.QVHash);
  return {files, records};
}

// A full disk never holds the mail up: each copy that cannot be written is
// dropped at once, without a wait; the spell is said once with its cause,
// and storing goes on by itself when there is room again.
TEST(MsgStore, AFullDiskDropsCopiesAtOnceSaysSoOnceAndStoringResumes) {
  rt::testing::FakeSleeper clock;
  StoreFixture f;
  f.store->setMaxMsgs(1500);
  std::atomic<bool> full{true};
  rt::setWriteFault([&](const std::string&) { return full ? ENOSPC : 0; });
  ::testing::internal::CaptureStdout();
  for (int i = 0; i < 100; ++i) f.store->storeOne(makeMsg(i), i % 2 == 0);
  full = false;
  f.store->storeOne(makeMsg(100), true);
  clock.advance(rt::Millis(60000));  // storing has worked for a minute
  f.store->storeOne(makeMsg(101), false);
  std::string out = ::testing::internal::GetCapturedStdout();
  rt::setWriteFault({});
  EXPECT_TRUE(clock.sleeps().empty());
  const std::string said =
      "MsgStore: cannot store messages in MsgStore (No space left on device); copies are dropped until storing "
      "works again\n";
  EXPECT_THAT(out, HasSubstr(said));
  EXPECT_EQ(out.find("No space left"), out.rfind("No space left on device); copies"));
  EXPECT_THAT(out, HasSubstr("MsgStore: storing again; 100 messages could not be stored (No space left on device)\n"));
  EXPECT_THAT(out, Not(HasSubstr("Ignoring Duplicate")));
  EXPECT_THAT(out, Not(HasSubstr("retrying")));
  EXPECT_EQ(platform::listDirectory(f.dir.file("MsgStore"))->size(), 2u);
  EXPECT_EQ(table(f.dir).size(), 2u);
}

// The same for a store folder that takes no file at all.
TEST(MsgStore, AStoreFolderThatTakesNoFileCostsNoWait) {
  rt::testing::FakeSleeper clock;
  StoreFixture f;
  f.store->setMaxMsgs(1500);
  std::filesystem::remove_all(f.dir.path() / "MsgStore");
  f.dir.write("MsgStore", "not a folder");
  ::testing::internal::CaptureStdout();
  f.store->storeOne(makeMsg(4), true);
  f.store->storeOne(makeMsg(5), false);
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(clock.sleeps().empty());
  EXPECT_THAT(out, HasSubstr("MsgStore: cannot store messages in MsgStore (Not a directory)"));
  EXPECT_EQ(out.find("Not a directory"), out.rfind("Not a directory"));
}

TEST(MsgStore, AFullQueueMakesTheProducerWaitAndAnInterruptGives255) {
  StoreFixture f;  // not started: nothing takes messages out
  for (int i = 0; i < 200; ++i) {
    util::Message m = makeMsg(i);
    ASSERT_EQ(f.store->write(&m, true), 0);
  }
  EXPECT_EQ(f.store->queued(true), 200u);
  util::Message good = makeMsg(1000);
  EXPECT_EQ(f.store->write(&good, false), 0);  // the other queue has room
  EXPECT_EQ(f.store->write(nullptr, true), 0);

  std::promise<rt::Interrupt*> producer;
  std::atomic<bool> returned{false};
  std::atomic<int> rc{-1};
  std::thread t([&] {
    producer.set_value(&rt::current());
    util::Message m = makeMsg(201);
    ::testing::internal::CaptureStdout();
    rc = f.store->write(&m, true);
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_THAT(out, HasSubstr("   SPAM Queue FULL !!!\n"));
    returned = true;
  });
  rt::Interrupt* intr = producer.get_future().get();
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_FALSE(returned.load());  // still waiting for room
  intr->interrupt();
  t.join();
  EXPECT_EQ(rc.load(), 255);
  EXPECT_EQ(f.store->queued(true), 200u);
}

// A queue without room holds the producer (the mail) for a short while only:
// then the copy is dropped and counted, and while copies are being dropped
// the next ones that find no room are dropped at once.
TEST(MsgStore, AFullQueueHoldsTheProducerBrieflyThenTheCopyIsDroppedAndCounted) {
  StoreFixture f;  // not started: nothing takes messages out
  for (int i = 0; i < 200; ++i) {
    util::Message m = makeMsg(i);
    ASSERT_EQ(f.store->write(&m, false), 0);
  }
  std::promise<rt::Interrupt*> producer;
  std::vector<int> rcs;
  std::vector<int64_t> waited;
  std::atomic<int> done{0};
  std::string out;
  auto clock = std::make_unique<rt::testing::FakeSleeper>();
  std::thread t([&] {
    producer.set_value(&rt::current());
    ::testing::internal::CaptureStdout();
    for (int i = 300; i < 303; ++i) {
      util::Message m = makeMsg(i);
      int64_t t0 = clock->nowMs();
      rcs.push_back(f.store->write(&m, false));
      waited.push_back(clock->nowMs() - t0);
      ++done;
    }
    out = ::testing::internal::GetCapturedStdout();
  });
  rt::Interrupt* intr = producer.get_future().get();
  // A producer that waits without bound is let go after 5 s of real time.
  for (int i = 0; i < 500 && done < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  bool bounded = done == 3;
  while (done < 3) {
    intr->interrupt();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  t.join();
  ASSERT_TRUE(bounded) << "the producer waited for room without bound";
  EXPECT_EQ(rcs, (std::vector<int>{255, 255, 255}));
  EXPECT_GE(waited[0], 1000);
  EXPECT_LE(waited[0], 2000);
  EXPECT_EQ(waited[1], 0);
  EXPECT_EQ(waited[2], 0);
  EXPECT_EQ(f.store->queued(false), 200u);
  EXPECT_THAT(out, HasSubstr("MsgStore: the store's queue has had no room for 1500 ms; copies are dropped until it "
                             "has room again\n"));
  EXPECT_EQ(out.find("no room"), out.rfind("no room"));
  clock.reset();

  // Once the store drains the queue, the next copy goes in and the drops
  // are counted.
  f.store->start();
  f.store->setMaxMsgs(1500);
  ASSERT_TRUE(waitUntil([&] { return f.store->queued(false) == 0; }));
  util::Message m = makeMsg(400);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(f.store->write(&m, false), 0);
  out = ::testing::internal::GetCapturedStdout();
  EXPECT_THAT(out, HasSubstr("MsgStore: the store's queue has room again; 3 copies were dropped\n"));
  f.store->stopThread();
  EXPECT_TRUE(f.store->waitEnded(rt::Millis(5000)));
}

// While another program holds the table (the retrain window), the mail
// does not wait: every copy is queued at once and written to the store;
// their records wait aside, and go into the table a few seconds after it is
// free, without a restart. One line says why they wait, one that they are in.
TEST(MsgStore, WhileAnotherProgramHoldsTheTableTheMailDoesNotWaitAndTheRecordsGoInOnceItIsFree) {
  StoreFixture f;
  ASSERT_NO_FATAL_FAILURE(f.startStoring());

  auto window = std::make_unique<common::LockFile>(f.dir.file("mailrec.lock"));
  ASSERT_TRUE(window->tryLock());
  ::testing::internal::CaptureStdout();
  constexpr int kCount = 400;  // more than the queue and a table batch hold
  // The producer keeps within the queue's room, so a slow disk never drops
  // a copy; it gives up when the store takes nothing for 20 s.
  auto producer = std::async(std::launch::async, [&] {
    auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int i = 0; i < kCount; ++i) {
      while (f.store->queued(true) + f.store->queued(false) >= 150) {
        if (std::chrono::steady_clock::now() > giveUp) return i;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      util::Message m = makeMsg(i);
      EXPECT_EQ(f.store->write(&m, i % 3 == 0), 0);
    }
    return kCount;
  });
  int queuedCopies = producer.get();
  bool allFiled = waitUntil([&] { return storeAndTable(f.dir).first.size() == size_t(queuedCopies) + 1; });
  size_t recordsMeanwhile = table(f.dir).size();
  auto freed = std::chrono::steady_clock::now();
  window.reset();  // the window's commit: the table is free again
  bool matched = waitUntil([&] {
    auto [files, records] = storeAndTable(f.dir);
    return files == records;
  });
  auto tookToMatch = std::chrono::steady_clock::now() - freed;
  std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_EQ(queuedCopies, kCount) << "the store stopped taking mail while the table was held";
  EXPECT_TRUE(allFiled);
  EXPECT_EQ(recordsMeanwhile, 1u);
  EXPECT_TRUE(matched);
  EXPECT_LT(tookToMatch, std::chrono::seconds(10));
  EXPECT_EQ(storeAndTable(f.dir).second.size(), size_t(kCount + 1));
  EXPECT_EQ(occurrences(out, "MsgStore: records of stored messages wait (another program holds mailrec.lock); they are "
                         "added as soon as the table can be written\n"),
            1u)
      << out;
  EXPECT_EQ(occurrences(out, "MsgStore: the records that waited are in mailrec.dat"), 1u) << out;
  f.store->stopThread();
  EXPECT_TRUE(f.store->waitEnded(rt::Millis(5000)));
}

// The retrain window's commit rewrites the table from what it read at its
// start, and may move or delete store files. The records that waited meanwhile
// are merged after it: none is lost or doubled, and a file the commit moved
// or deleted gets no record of the engine's.
TEST(MsgStore, RecordsThatWaitedAreMergedAfterTheWindowsCommit) {
  StoreFixture f;
  ASSERT_NO_FATAL_FAILURE(f.startStoring());

  common::LockFile window(f.dir.file("mailrec.lock"));
  ASSERT_TRUE(window.tryLock());
  std::vector<std::string> ids;
  for (int i = 0; i < 10; ++i) {
    util::Message m = makeMsg(i);
    ids.push_back(idOf(m));
    ASSERT_EQ(f.store->write(&m, false), 0);
  }
  ASSERT_TRUE(waitUntil([&] { return storeAndTable(f.dir).first.size() == 11; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the store has tried the table
  // The commit: message 3's copy deleted, message 4's moved to junk (with
  // the window's own record for it), the table rewritten from the window's
  // list.
  platform::deleteFile(f.dir.file("MsgStore/H" + ids[3] + ".eml"));
  ASSERT_TRUE(platform::renameFile(f.dir.file("MsgStore/H" + ids[4] + ".eml"), f.dir.file("MsgStore/J" + ids[4] + ".eml")));
  std::vector<common::MailRecordData> committed = table(f.dir);
  common::MailRecordData moved;
  moved.MsgType = "J";
  moved.QVHash = ids[4];
  moved.Subject = "Offer 4";
  committed.push_back(moved);
  ASSERT_TRUE(platform::writeFileAtomic(f.dir.file("mailrec.dat"), common::encodeMailTable(committed)));
  window.unlock();

  bool matched = waitUntil([&] {
    auto [files, records] = storeAndTable(f.dir);
    return files == records;
  });
  auto [files, records] = storeAndTable(f.dir);
  EXPECT_TRUE(matched) << files.size() << " files, " << records.size() << " records";
  EXPECT_EQ(records.count("H" + ids[3]), 0u);
  EXPECT_EQ(records.count("H" + ids[4]), 0u);
  EXPECT_EQ(records.count("J" + ids[4]), 1u);
  EXPECT_EQ(records.size(), 10u);
  f.store->stopThread();
  EXPECT_TRUE(f.store->waitEnded(rt::Millis(5000)));
}

// At the end the records that wait get one last try: a table given back
// just before the end holds every stored copy when the end returns.
TEST(MsgStore, AtTheEndRecordsThatWaitGetALastTry) {
  StoreFixture f;
  ASSERT_NO_FATAL_FAILURE(f.startStoring());
  auto window = std::make_unique<common::LockFile>(f.dir.file("mailrec.lock"));
  ASSERT_TRUE(window->tryLock());
  for (int i = 0; i < 10; ++i) {
    util::Message m = makeMsg(i);
    ASSERT_EQ(f.store->write(&m, false), 0);
  }
  ASSERT_TRUE(waitUntil([&] { return storeAndTable(f.dir).first.size() == 11; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the store has tried the table
  window.reset();
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(f.store->flush(rt::Millis(10000)), 0u);
  ::testing::internal::GetCapturedStdout();
  auto [files, records] = storeAndTable(f.dir);
  EXPECT_EQ(files, records);
  EXPECT_EQ(records.size(), 11u);
  f.store->stopThread();
  EXPECT_TRUE(f.store->waitEnded(rt::Millis(5000)));
}

// Whatever keeps the table from being written - another program's lock, a
// lock that cannot be made, a table that cannot be written (a full disk) -
// the copies are stored without a wait, their records wait, and they go in
// at the first try after the cause is gone, without a restart.
TEST(MsgStore, RecordsWaitWithoutAWaitAndGoInOnceTheTableCanBeWritten) {
  struct Case {
    const char* name;
    const char* cause;  // the cause the waiting line names
    bool otherProgram;
    std::string faultyFile;
  } cases[] = {
      {"another program holds the lock", "another program holds mailrec.lock", true, ""},
      {"the lock cannot be made", "No space left on device", false, "mailrec.lock"},
      {"the table cannot be written", "No space left on device", false, "mailrec.dat"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rt::testing::FakeSleeper clock;
    StoreFixture f;
    f.store->setMaxMsgs(1500);
    auto window = std::make_unique<common::LockFile>(f.dir.file("mailrec.lock"));
    if (c.otherProgram) {
      ASSERT_TRUE(window->tryLock());
    }
    std::atomic<bool> faulty{!c.faultyFile.empty()};
    rt::setWriteFault([&](const std::string& path) {
      return faulty && path == f.dir.file(c.faultyFile) ? ENOSPC : 0;
    });
    ::testing::internal::CaptureStdout();
    for (int i = 0; i < 60; ++i) f.store->storeOne(makeMsg(i), i % 2 == 0);
    auto meanwhile = storeAndTable(f.dir);
    window.reset();
    faulty = false;
    clock.advance(rt::Millis(5000));
    f.store->storeOne(makeMsg(60), false);
    std::string out = ::testing::internal::GetCapturedStdout();
    rt::setWriteFault({});
    EXPECT_TRUE(clock.sleeps().empty());
    EXPECT_EQ(meanwhile.first.size(), 60u);
    EXPECT_TRUE(meanwhile.second.empty());
    auto [files, records] = storeAndTable(f.dir);
    EXPECT_EQ(files.size(), 61u);
    EXPECT_EQ(files, records);
    EXPECT_EQ(occurrences(out, std::string("MsgStore: records of stored messages wait (") + c.cause + ")"), 1u) << out;
    EXPECT_EQ(occurrences(out, "MsgStore: the records that waited are in mailrec.dat (61 added)"), 1u) << out;
    EXPECT_THAT(out, Not(HasSubstr("giving up")));
    EXPECT_THAT(out, Not(HasSubstr("next start")));
  }
}

// A disk that fills in the middle of a table write: the try got part of the
// records that wait into the table (the last one cut short), and the disk
// has room for the rest but not for a second copy of the table. Storing
// recovers first ("storing again"); the next try of the table still puts
// every waiting record in, once, without a restart.
TEST(MsgStore, RecordsCutShortByAFullDiskGoInAtTheNextTryAfterStoringRecovers) {
  rt::testing::FakeSleeper clock;
  constexpr int kStored = 20;
  constexpr int kWritten = 12;  // whole records the cut-short try wrote
  // The records as the table gets them when nothing fails.
  std::string whole;
  {
    StoreFixture ref;
    ref.store->setMaxMsgs(1500);
    for (int i = 0; i < kStored; ++i) ref.store->storeOne(makeMsg(i), i % 2 == 0);
    whole = platform::readFile(ref.dir.file("mailrec.dat")).value_or("");
    ASSERT_EQ(whole.size(), size_t(kStored) * common::kMailRecordSize);
  }
  StoreFixture f;
  f.store->setMaxMsgs(1500);
  std::atomic<bool> tableFull{true}, storeFull{false};
  rt::setWriteFault([&](const std::string& path) {
    if (tableFull && path == f.dir.file("mailrec.dat")) return ENOSPC;
    return storeFull && path.find("/MsgStore/") != std::string::npos ? ENOSPC : 0;
  });
  ::testing::internal::CaptureStdout();
  for (int i = 0; i < kStored; ++i) f.store->storeOne(makeMsg(i), i % 2 == 0);
  storeFull = true;
  for (int i = kStored; i < kStored + 10; ++i) f.store->storeOne(makeMsg(i), false);
  // What the try cut short by the full disk left in the table.
  ASSERT_TRUE(platform::writeFileAtomic(f.dir.file("mailrec.dat"),
                                        whole.substr(0, kWritten * common::kMailRecordSize + 400)));
  // No room for a second copy of the table: its temporary cannot be made.
  ASSERT_TRUE(platform::makeDirectory(f.dir.file("mailrec.dat.tmp" + std::to_string(platform::currentProcessId()))));
  tableFull = false;
  storeFull = false;
  clock.advance(rt::Millis(60000));
  f.store->storeOne(makeMsg(kStored + 10), true);
  std::string out = ::testing::internal::GetCapturedStdout();
  rt::setWriteFault({});
  auto [files, records] = storeAndTable(f.dir);
  EXPECT_EQ(files.size(), size_t(kStored) + 1);
  EXPECT_EQ(files, records);
  EXPECT_EQ(platform::fileSize(f.dir.file("mailrec.dat")).value_or(0),
            int64_t(kStored + 1) * int64_t(common::kMailRecordSize));
  EXPECT_TRUE(platform::readFile(f.dir.file("mailrec.dat")).value_or("").substr(0, whole.size()) == whole)
      << "the records that were in the table moved or changed";
  size_t again = out.find("MsgStore: storing again; 10 messages could not be stored (No space left on device)\n");
  size_t in = out.find("MsgStore: the records that waited are in mailrec.dat (21 added)\n");
  EXPECT_NE(again, std::string::npos) << out;
  EXPECT_NE(in, std::string::npos) << out;
  EXPECT_LT(again, in) << out;
  EXPECT_EQ(occurrences(out, "MsgStore: records of stored messages wait (No space left on device)"), 1u) << out;
  EXPECT_THAT(out, Not(HasSubstr("still wait"))) << out;
}

// A try that fails for a reason other than the one said when the records
// began to wait says so, in one line per reason however often it fails so.
TEST(MsgStore, ATryThatFailsForAnotherReasonSaysSoOnce) {
  rt::testing::FakeSleeper clock;
  StoreFixture f;
  f.store->setMaxMsgs(1500);
  std::atomic<bool> full{true};
  rt::setWriteFault([&](const std::string& path) { return full && path == f.dir.file("mailrec.dat") ? ENOSPC : 0; });
  ::testing::internal::CaptureStdout();
  for (int i = 0; i < 5; ++i) {
    f.store->storeOne(makeMsg(i), false);
    clock.advance(rt::Millis(4000));
  }
  full = false;
  auto window = std::make_unique<common::LockFile>(f.dir.file("mailrec.lock"));
  ASSERT_TRUE(window->tryLock());
  for (int i = 5; i < 10; ++i) {
    f.store->storeOne(makeMsg(i), false);
    clock.advance(rt::Millis(4000));
  }
  window.reset();
  f.store->storeOne(makeMsg(10), false);
  std::string out = ::testing::internal::GetCapturedStdout();
  rt::setWriteFault({});
  EXPECT_EQ(occurrences(out, "MsgStore: records of stored messages wait (No space left on device)"), 1u) << out;
  EXPECT_EQ(occurrences(out, "MsgStore: 6 records of stored messages still wait (another program holds mailrec.lock)\n"),
            1u)
      << out;
  EXPECT_EQ(occurrences(out, "still wait"), 1u) << out;
  EXPECT_EQ(occurrences(out, "MsgStore: the records that waited are in mailrec.dat (11 added)"), 1u) << out;
  auto [files, records] = storeAndTable(f.dir);
  EXPECT_EQ(files, records);
}

// Small copies that fit between failures do not end a spell of a full
// disk: it is said once when it starts and once when storing has worked
// for a minute, with the copies it cost.
TEST(MsgStore, ASpellOfAFullDiskIsSaidOnceThoughSmallCopiesFitBetweenFailures) {
  rt::testing::FakeSleeper clock;
  StoreFixture f;
  f.store->setMaxMsgs(1500);
  int writes = 0;
  std::atomic<bool> full{true};
  rt::setWriteFault([&](const std::string& path) {
    if (!full || path.find("/MsgStore/") == std::string::npos) return 0;
    return ++writes % 2 == 1 ? ENOSPC : 0;
  });
  ::testing::internal::CaptureStdout();
  for (int i = 0; i < 40; ++i) {
    f.store->storeOne(makeMsg(i), false);
    clock.advance(rt::Millis(2000));
  }
  full = false;
  f.store->storeOne(makeMsg(40), false);
  std::string during = ::testing::internal::GetCapturedStdout();
  ::testing::internal::CaptureStdout();
  clock.advance(rt::Millis(60000));
  f.store->storeOne(makeMsg(41), false);
  std::string after = ::testing::internal::GetCapturedStdout();
  rt::setWriteFault({});
  EXPECT_EQ(occurrences(during, "MsgStore: cannot store messages"), 1u) << during;
  EXPECT_EQ(occurrences(during, "storing again"), 0u) << during;
  EXPECT_EQ(after, "MsgStore: storing again; 20 messages could not be stored (No space left on device)\n");
  EXPECT_EQ(storeAndTable(f.dir).first.size(), 22u);
}

// At the end of the process what is queued is written, even while another
// writer holds the table: the files go to the store and their records wait
// for the next start's rebuild, which lists them.
TEST(MsgStore, AtTheEndEveryQueuedCopyIsWrittenWhileAnotherWriterHoldsTheTable) {
  StoreFixture f;
  f.store->start();
  f.store->setMaxMsgs(1500);
  util::Message first = makeMsg(1000);
  ASSERT_EQ(f.store->write(&first, true), 0);
  ASSERT_TRUE(waitUntil([&] { return table(f.dir).size() == 1; }));
  common::LockFile tool(f.dir.file("mailrec.lock"));
  ASSERT_TRUE(tool.tryLock());
  for (int i = 0; i < 150; ++i) {
    util::Message m = makeMsg(i);
    ASSERT_EQ(f.store->write(&m, i % 3 == 0), 0);
  }
  ::testing::internal::CaptureStdout();
  auto t0 = std::chrono::steady_clock::now();
  size_t lost = f.store->flush(rt::Millis(10000));
  auto took = std::chrono::steady_clock::now() - t0;
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(lost, 0u);
  EXPECT_LT(took, std::chrono::seconds(10));
  EXPECT_EQ(platform::listDirectory(f.dir.file("MsgStore"))->size(), 151u);
  EXPECT_THAT(out, HasSubstr("records wait for the next start"));
  EXPECT_EQ(table(f.dir).size(), 1u);  // the table was left to its holder
  f.store->stopThread();
  EXPECT_TRUE(f.store->waitEnded(rt::Millis(5000)));
}

// A store that cannot write everything in the time given stops at the bound
// and says how many copies are left; one that is not running gives them all.
TEST(MsgStore, AtTheEndTheWaitIsBoundedAndWhatWasNotWrittenIsCounted) {
  {
    StoreFixture f;  // not started
    for (int i = 0; i < 3; ++i) {
      util::Message m = makeMsg(i);
      ASSERT_EQ(f.store->write(&m, false), 0);
    }
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(f.store->flush(rt::Millis(10000)), 3u);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
  }
  StoreFixture f;
  f.store->setMaxMsgs(1500);
  // Every write takes 100 ms: 60 of them take far longer than the bound.
  rt::setWriteFault([](const std::string&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return 0;
  });
  for (int i = 0; i < 60; ++i) {
    util::Message m = makeMsg(i);
    ASSERT_EQ(f.store->write(&m, true), 0);
  }
  f.store->start();
  auto t0 = std::chrono::steady_clock::now();
  size_t lost = f.store->flush(rt::Millis(1000));
  auto took = std::chrono::steady_clock::now() - t0;
  rt::setWriteFault({});
  EXPECT_GT(lost, 0u);
  EXPECT_LT(lost, 60u);
  EXPECT_LT(took, std::chrono::seconds(5));
  f.store->stopThread();
  EXPECT_TRUE(f.store->waitEnded(rt::Millis(10000)));
}

// Both queues hold mail when the thread begins a round (the store takes
// nothing until its maximum is set): the junk goes first, though the good
// mail was queued before it.
TEST(MsgStore, TheThreadFilesQueuedJunkBeforeQueuedGoodMail) {
  StoreFixture f;
  f.store->start();
  util::Message g1 = makeMsg(21), g2 = makeMsg(22), j1 = makeMsg(11), j2 = makeMsg(12);
  for (auto* m : {&g1, &g2}) ASSERT_EQ(f.store->write(m, false), 0);
  for (auto* m : {&j1, &j2}) ASSERT_EQ(f.store->write(m, true), 0);
  f.store->setMaxMsgs(1500);

  ASSERT_TRUE(waitUntil([&] { return table(f.dir).size() == 4; }));
  std::vector<std::string> order;
  for (const auto& r : table(f.dir)) order.push_back(r.MsgType + r.QVHash);
  EXPECT_EQ(order, (std::vector<std::string>{"J" + idOf(j1), "J" + idOf(j2), "H" + idOf(g1), "H" + idOf(g2)}));
  f.store->stopThread();
  EXPECT_TRUE(f.store->waitEnded(rt::Millis(5000)));
}

// The store files mail while its start-up rebuild is still at work, and the
// table follows the store through rounds of pruning and mail read again
// (under either letter): one record per stored file, none for a file gone.
TEST(MsgStore, StoresWhileTheRebuildRunsAndTheTableFollowsTheStore) {
  StoreFixture f;
  f.dir.write("MsgStore/H1.eml", "From: a@x.org\r\nSubject: kept\r\n\r\nbody\r\n");
  f.dir.write("AddrRead", "");  // the rebuild waits while the address book is read
  f.store->start();
  f.store->setMaxMsgs(20);      // 18 files of each letter
  auto put = [&](int from, int to, bool flip) {
    for (int i = from; i < to; ++i) {
      util::Message m = makeMsg(i);
      ASSERT_EQ(f.store->write(&m, (i % 2 == 0) != flip), 0);
    }
  };
  put(0, 30, false);
  ASSERT_TRUE(waitUntil([&] { return f.store->queued(true) + f.store->queued(false) == 0; }));
  EXPECT_TRUE(platform::fileExists(f.dir.file("AddrRead")));  // still rebuilding
  ASSERT_TRUE(waitUntil([&] { return storeAndTable(f.dir).first.size() == 31; }));
  platform::deleteFile(f.dir.file("AddrRead"));
  for (int round = 1; round <= 4; ++round) {
    SCOPED_TRACE(round);
    put(round * 10, round * 10 + 40, round % 2 == 1);
    bool same = waitUntil([&] {
      auto [files, records] = storeAndTable(f.dir);
      return f.store->queued(true) + f.store->queued(false) == 0 && files == records;
    });
    auto [files, records] = storeAndTable(f.dir);
    EXPECT_TRUE(same) << files.size() << " files, " << records.size() << " records";
    EXPECT_EQ(files.size(), 36u);  // 18 of each letter
  }
  f.store->stopThread();
  EXPECT_TRUE(f.store->waitEnded(rt::Millis(5000)));
}

TEST(MsgStore, StoresNothingUntilTheMaximumIsSet) {
  rt::testing::FakeSleeper clock;
  StoreFixture f;
  f.store->start();
  util::Message m = makeMsg(9);
  ASSERT_EQ(f.store->write(&m, false), 0);
  // A minute of the store's time passes.
  ASSERT_TRUE(waitUntil([&] { return clock.elapsedMs() > 60000; }));
  EXPECT_FALSE(f.stored("H" + idOf(m) + ".eml"));
  f.store->setMaxMsgs(1500);
  ASSERT_TRUE(waitUntil([&] { return table(f.dir).size() == 1; }));
  EXPECT_TRUE(f.stored("H" + idOf(m) + ".eml"));
  f.store->stopThread();
  EXPECT_TRUE(f.store->waitEnded(rt::Millis(5000)));
}

TEST(MsgStore, SetMaxMsgsTakesANegativeCountAsTheDefault) {
  StoreFixture f;
  ::testing::internal::CaptureStdout();
  f.store->setMaxMsgs(-5);
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(f.store->maxMsgs(), 1500);
  f.store->setMaxMsgs(0);
  EXPECT_EQ(f.store->maxMsgs(), 0);
}

TEST(MsgStore, MaximumZeroDeletesEvenTheMessageJustWritten) {
  StoreFixture f;
  f.store->setMaxMsgs(0);
  util::Message m = makeMsg(1);
  EXPECT_EQ(f.store->msgWrite(m, true), 0);
  EXPECT_TRUE(platform::listDirectory(f.dir.file("MsgStore"))->empty());
  EXPECT_TRUE(table(f.dir).empty());  // its record went with it
}

TEST(Rebuild, ListsEveryStoredMessageOnce) {
  StoreFixture f;
  f.dir.write("MsgStore/H1.eml", "From: a@x.org\r\nSubject: one\r\n\r\nbody\r\n");
  f.dir.write("MsgStore/J2.eml", "From: b@x.org\r\nSubject: SPAM: two\r\n\r\nbody\r\n");
  f.dir.write("MsgStore/x.EML", "From: c@x.org\r\n\r\n");
  f.dir.write("MsgStore/notes.txt", "text");
  f.dir.write("MsgStore/.eml", "From: d@x.org\r\n\r\n");
  f.dir.write("MsgStore/New/H3.eml", "From: e@x.org\r\n\r\n");
  f.dir.write("mailrec.dat", common::encodeMailTable({{"H", "", "", "", "old", "", "99"}}));
  EXPECT_TRUE(f.store->restoreMailRecList());
  auto records = table(f.dir);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].MsgType, "H");
  EXPECT_EQ(records[0].QVHash, "1");
  EXPECT_EQ(records[0].Subject, "one");
  EXPECT_EQ(records[1].MsgType, "J");
  EXPECT_EQ(records[1].QVHash, "2");
  EXPECT_EQ(records[1].Subject, "two");
  EXPECT_FALSE(platform::fileExists(f.dir.file("mailrec.lock")));
}

TEST(Rebuild, AnEmptyStoreLeavesNoTable) {
  StoreFixture f;
  f.dir.write("mailrec.dat", common::encodeMailTable({{"H", "", "", "", "old", "", "99"}}));
  EXPECT_TRUE(f.store->restoreMailRecList());
  EXPECT_FALSE(platform::fileExists(f.dir.file("mailrec.dat")));
  std::filesystem::remove_all(f.dir.path() / "MsgStore");
  EXPECT_TRUE(f.store->restoreMailRecList());  // a missing folder is an empty store
}

TEST(Rebuild, PausesWhileTheAddressBookIsBeingRead) {
  rt::testing::FakeSleeper clock;
  StoreFixture f;
  f.dir.write("MsgStore/H1.eml", "From: a@x.org\r\n\r\n");
  f.dir.write("AddrRead", "");
  clock.onSleep([&](int64_t) {
    if (clock.elapsedMs() >= 10000) platform::deleteFile(f.dir.file("AddrRead"));
  });
  EXPECT_TRUE(f.store->restoreMailRecList());
  EXPECT_EQ(clock.sleeps(), std::vector<int64_t>(5, 2000));
  EXPECT_EQ(table(f.dir).size(), 1u);
}

TEST(Rebuild, AStaleAddressBookMarkerDelaysItOnlySoLong) {
  rt::testing::FakeSleeper clock;
  StoreFixture f;
  f.dir.write("MsgStore/H1.eml", "From: a@x.org\r\n\r\n");
  f.dir.write("MsgStore/H2.eml", "From: b@x.org\r\n\r\n");
  f.dir.write("AddrRead", "");
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(f.store->restoreMailRecList());
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(clock.elapsedMs(), MsgStore::kAddrReadLimitSeconds * 1000);
  EXPECT_THAT(out, HasSubstr("AddrRead still there"));
  EXPECT_EQ(table(f.dir).size(), 2u);
}

TEST(Rebuild, WaitsForTheTableLockInOneSecondSteps) {
  rt::testing::FakeSleeper clock;
  StoreFixture f;
  f.dir.write("MsgStore/H1.eml", "From: a@x.org\r\n\r\n");
  common::LockFile other(f.dir.file("mailrec.lock"));
  ASSERT_TRUE(other.tryLock());
  clock.onSleep([&](int64_t) {
    if (clock.elapsedMs() >= 3000) other.unlock();
  });
  EXPECT_TRUE(f.store->restoreMailRecList());
  EXPECT_EQ(clock.sleeps(), std::vector<int64_t>(3, 1000));
  EXPECT_EQ(table(f.dir).size(), 1u);
}

TEST(Rebuild, TakesOverALockFileNobodyHoldsWhateverProcessItNames) {
  rt::testing::FakeSleeper clock;
  StoreFixture f;
  f.dir.write("MsgStore/H1.eml", "From: a@x.org\r\n\r\n");
  f.dir.write("mailrec.lock", "1\n");  // process 1 is alive, but holds nothing
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(f.store->restoreMailRecList());
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_THAT(out, HasSubstr("MailRec: took over the stale mailrec.lock of process 1"));
  EXPECT_TRUE(clock.sleeps().empty());
  EXPECT_EQ(table(f.dir).size(), 1u);
  EXPECT_FALSE(platform::fileExists(f.dir.file("mailrec.lock")));
}

TEST(Rebuild, GivesUpOnALockHeldTooLongWithOneLine) {
  rt::testing::FakeSleeper clock;
  StoreFixture f;
  f.dir.write("MsgStore/H1.eml", "From: a@x.org\r\n\r\n");
  common::LockFile other(f.dir.file("mailrec.lock"));
  ASSERT_TRUE(other.tryLock());
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(f.store->restoreMailRecList());
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(clock.elapsedMs(), 31 * 60 * 1000);
  std::string line = "MailRec: " + f.dir.file("mailrec.lock") + " is still held by process " +
                     std::to_string(platform::currentProcessId()) + " after 31 min; giving up\n";
  EXPECT_THAT(out, HasSubstr(line));
  EXPECT_EQ(out.find("giving up"), out.rfind("giving up"));
  EXPECT_TRUE(other.owned());
}

}  // namespace
}  // namespace email::msgmgr::qv
