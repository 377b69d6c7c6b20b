#include "email/util/TlsServers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "email/rt/DiskWrite.h"
#include "email/testing/InFolder.h"
#include "platform/Files.h"

namespace email::util {
namespace {

class TlsServersTest : public email::testing::InFolder {
 protected:
  void TearDown() override {
    rt::setWriteFault({});
    InFolder::TearDown();
  }
};

TEST_F(TlsServersTest, AServerIsKnownByHostAndPortAcrossRunsAndTheFileIsTheOwnersAlone) {
  TlsServers tls("tls.servers");
  EXPECT_FALSE(tls.seen("pop.example.com", 110));
  EXPECT_FALSE(platform::fileExists("tls.servers"));  // nothing seen: no file
  tls.remember("POP.Example.com", 110);
  tls.remember("::1", 143);
  tls.remember("pop.example.com", 110);  // known already: one line, now the newest
  EXPECT_EQ(*platform::readFile("tls.servers"), "[::1]:143\npop.example.com:110\n");
  struct stat st {};
  ASSERT_EQ(::stat("tls.servers", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  TlsServers next("tls.servers");
  EXPECT_TRUE(next.seen("pop.example.com", 110));
  EXPECT_TRUE(next.seen("Pop.Example.COM", 110));  // names compare without case
  EXPECT_TRUE(next.seen("::1", 143));
  EXPECT_FALSE(next.seen("pop.example.com", 995));  // another port is another server
  EXPECT_FALSE(next.seen("pop.example.org", 110));
}

TEST_F(TlsServersTest, ALineRemovedByHandCountsAtOnce) {
  TlsServers tls("tls.servers");
  tls.remember("a.example", 110);
  tls.remember("b.example", 143);
  write("tls.servers", "B.Example:143\r\n");
  EXPECT_FALSE(tls.seen("a.example", 110));
  EXPECT_TRUE(tls.seen("b.example", 143));
  platform::deleteFile("tls.servers");
  EXPECT_FALSE(tls.seen("b.example", 143));
}

TEST_F(TlsServersTest, HostsThatCannotNameAServerAreNeverRememberedAndBrokenLinesAreSkipped) {
  const std::string cases[] = {"", "a b", "a\nb:110", "a%0Ab", std::string(TlsServers::kMaxHostBytes + 1, 'h'),
                               std::string("a\0b", 3)};
  TlsServers tls("tls.servers");
  for (const auto& host : cases) {
    EXPECT_EQ(TlsServers::keyOf(host, 110), "") << host;
    tls.remember(host, 110);
    EXPECT_FALSE(tls.seen(host, 110)) << host;
  }
  EXPECT_FALSE(platform::fileExists("tls.servers"));
  tls.remember(std::string(TlsServers::kMaxHostBytes, 'h'), 65535);
  EXPECT_TRUE(tls.seen(std::string(TlsServers::kMaxHostBytes, 'h'), 65535));

  write("tls.servers", "good.example:110\nno-port\nbad:port\nbad:1234567\n:110\nx y:110\nok.example:143");
  EXPECT_EQ(tls.size(), 2u);
  EXPECT_TRUE(tls.seen("ok.example", 143));
  // A file larger than the engine ever writes is not read; what this run
  // knew still holds.
  write("tls.servers", std::string(4 * 1024 * 1024, 'h'));
  EXPECT_TRUE(tls.seen("good.example", 110));
}

TEST_F(TlsServersTest, TheFileIsBoundedTheOldestGoingFirst) {
  TlsServers tls("tls.servers");
  for (size_t i = 0; i < TlsServers::kMaxEntries + 20; ++i) tls.remember("h" + std::to_string(i) + ".example", 110);
  EXPECT_EQ(tls.size(), TlsServers::kMaxEntries);
  TlsServers next("tls.servers");
  EXPECT_FALSE(next.seen("h19.example", 110));
  EXPECT_TRUE(next.seen("h20.example", 110));
  EXPECT_TRUE(next.seen("h1019.example", 110));
}

TEST_F(TlsServersTest, AFloodOfLoginsToOtherServersNeverPushesOutTheServerInRegularUse) {
  // The file full, the user's own server remembered before all the others.
  const std::string own = "pop.home.example";
  std::string full = own + ":110\n";
  for (size_t i = 1; i < TlsServers::kMaxEntries; ++i) full += "old" + std::to_string(i) + ".example:110\n";
  write("tls.servers", full);
  size_t writes = 0;
  rt::setWriteFault([&](const std::string&) {
    ++writes;
    return 0;
  });
  TlsServers tls("tls.servers");
  ::testing::internal::CaptureStdout();
  const size_t flood = 200;
  tls.remember(own, 110);
  size_t ownMissing = 0;  // flood logins after which a session with STLS hidden would log in in the clear
  for (size_t i = 0; i < flood; ++i) {
    tls.remember("h" + std::to_string(i) + ".evil.example", 110);
    if (!tls.seen(own, 110)) ++ownMissing;
    if (i % 50 == 49) tls.remember(own, 110);  // the mail program's own logins go on meanwhile
  }
  std::string log = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(ownMissing, 0u);

  TlsServers next("tls.servers");
  EXPECT_TRUE(next.seen(own, 110));
  EXPECT_EQ(next.size(), TlsServers::kMaxEntries);
  // What went are the servers used longest ago, one log line each.
  EXPECT_FALSE(next.seen("old" + std::to_string(flood) + ".example", 110));
  EXPECT_TRUE(next.seen("old" + std::to_string(flood + 1) + ".example", 110));
  EXPECT_TRUE(next.seen("h0.evil.example", 110));
  size_t lines = 0;
  for (size_t pos = 0; (pos = log.find('\n', pos)) != std::string::npos; ++pos) ++lines;
  EXPECT_EQ(lines, flood) << log;
  EXPECT_NE(log.find("TLS servers: old1.example:110 forgotten, the server used longest ago (tls.servers keeps the "
                     "1000 used last)\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find(own), std::string::npos) << log;

  // A login to the newest server rewrites nothing; one to an older server
  // makes it the newest, the file replaced whole.
  writes = 0;
  next.remember(own, 110);
  EXPECT_EQ(writes, 0u);
  next.remember("h0.evil.example", 110);
  next.remember("h0.evil.example", 110);
  EXPECT_EQ(writes, 1u);
  std::string text = *platform::readFile("tls.servers");
  EXPECT_EQ(text.find("h0.evil.example:110\n"), text.size() - 20);
}

TEST_F(TlsServersTest, WhatCannotBeWrittenIsRememberedUntilTheEnd) {
  rt::setWriteFault([](const std::string&) { return ENOSPC; });
  TlsServers tls("tls.servers");
  tls.remember("pop.example.com", 110);
  EXPECT_FALSE(platform::fileExists("tls.servers"));
  EXPECT_TRUE(tls.seen("pop.example.com", 110));
  rt::setWriteFault({});
  tls.remember("imap.example.com", 143);
  EXPECT_EQ(*platform::readFile("tls.servers"), "pop.example.com:110\nimap.example.com:143\n");
}

}  // namespace
}  // namespace email::util
