// The POP3 proxy between real mail programs (python3's poplib, curl) and a
// real POP3 server (dovecot on 127.0.0.2:110, started by the test fixture),
// with the engine's message store in a temporary installation folder.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "email/QVConfig.h"
#include "email/msgmgr/qv/MsgStore.h"
#include "email/pop3proxy/Pop3Filter.h"
#include "email/pop3proxy/pop3proxy.h"
#include "platform/Process.h"
#include "tests/integration/pop3/Pop3Rig.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace email::pop3proxy {
namespace {

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// run starts a program with arguments and waits for its exit status.
int run(const std::string& exe, const std::vector<std::string>& args) {
  auto pid = platform::startProgram(exe, args);
  if (!pid) return -1;
  return platform::waitProgram(*pid);
}

class Pop3Dovecot : public ::testing::Test {
 protected:
  void SetUp() override {
    rig_ = std::make_unique<testing::Pop3Rig>();
    ASSERT_GT(rig_->port(), 0);
  }
  std::unique_ptr<testing::Pop3Rig> rig_;
};

const char* const kLogin = "alice!127.0.0.2";
const char* const kPassword = "alice-pw";
const char* const kJunkSubject = "You are a WINNER claim your FREE prize now";
const char* const kGoodSubject = "Minutes of the garden club meeting";

std::string subjectOf(const std::string& msg) {
  size_t at = msg.find("\r\nSubject: ");
  if (at == std::string::npos) return "<none>";
  at += 11;
  return msg.substr(at, msg.find("\r\n", at) - at);
}

TEST_F(Pop3Dovecot, PoplibRetrievesBothMessagesMarkedAndTheStoreFilesThem) {
  fs::path out = rig_->dir() / "poplib";
  ASSERT_EQ(run("/usr/bin/python3", {rig_->script("pop_client.py"), std::to_string(rig_->port()), kLogin, kPassword,
                                     out.string()}),
            0);
  ASSERT_EQ(slurp(out / "result"), "ok");
  EXPECT_EQ(slurp(out / "greeting"), "+OK Quelvane POP3 proxy 3.40 ready.");
  EXPECT_EQ(slurp(out / "list").substr(0, 2), "1 ");

  std::string good = slurp(out / "retr1.eml");
  std::string junk = slurp(out / "retr2.eml");
  EXPECT_EQ(good.substr(0, 4), "+OK ");
  EXPECT_EQ(subjectOf(good), kGoodSubject);
  EXPECT_EQ(subjectOf(junk), std::string("SPAM: ") + kJunkSubject);
  EXPECT_NE(good.find("\r\nX-JunkStats: "), std::string::npos) << good;
  EXPECT_NE(junk.find("\r\nX-JunkStats: "), std::string::npos) << junk;
  // The lone "." that dovecot dot-stuffed reaches the mail program whole,
  // and the message goes on after it.
  EXPECT_NE(good.find("dot-stuffs:\r\n.\r\nSee you on Saturday,\r\nCarol\r\n"), std::string::npos) << good;

  // TOP is relayed untouched.
  std::string top = slurp(out / "top1");
  EXPECT_EQ(top.find("X-JunkStats"), std::string::npos) << top;
  EXPECT_EQ(subjectOf(top), kGoodSubject);

  // The store files one good and one junk message and lists both.
  EXPECT_TRUE(rig_->waitStored(2, 20s)) << rig_->storeListing();
  auto files = rig_->storedFiles();
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0][0], 'H');
  EXPECT_EQ(files[1][0], 'J');
  std::string storedJunk = slurp(rig_->dir() / "MsgStore" / files[1]);
  EXPECT_EQ(subjectOf(storedJunk), std::string("SPAM: ") + kJunkSubject);
  EXPECT_EQ(storedJunk.substr(0, 4), "+OK ");  // the status line stays the first header
  EXPECT_EQ(storedJunk.substr(storedJunk.size() - 5), "\r\n.\r\n");
  EXPECT_EQ(fs::file_size(rig_->dir() / "mailrec.dat"), 2u * 838u);
}

TEST_F(Pop3Dovecot, CurlRetrievesListsAndTops) {
  fs::path out = rig_->dir() / "curl";
  fs::create_directories(out);
  std::string url = "pop3://127.0.0.1:" + std::to_string(rig_->port());
  std::string user = std::string(kLogin) + ":" + kPassword;
  auto curl = [&](std::vector<std::string> extra, const std::string& file) {
    std::vector<std::string> args = {"-s", "-S", "--max-time", "60", "-u", user, "-o", (out / file).string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return run("/usr/bin/curl", args);
  };
  ASSERT_EQ(curl({url + "/2"}, "retr2"), 0);
  std::string junk = slurp(out / "retr2");
  EXPECT_EQ(subjectOf("\r\n" + junk), std::string("SPAM: ") + kJunkSubject) << junk;
  EXPECT_NE(junk.find("X-JunkStats: "), std::string::npos) << junk;

  ASSERT_EQ(curl({url + "/"}, "list"), 0);
  std::string list = slurp(out / "list");
  EXPECT_EQ(list.substr(0, 2), "1 ") << list;
  EXPECT_NE(list.find("\r\n2 "), std::string::npos) << list;

  ASSERT_EQ(curl({"-X", "TOP 2 0", url + "/"}, "top"), 0);
  std::string top = slurp(out / "top");
  EXPECT_EQ(subjectOf("\r\n" + top), kJunkSubject) << top;
  EXPECT_EQ(top.find("X-JunkStats"), std::string::npos) << top;
}

TEST_F(Pop3Dovecot, WrongPasswordGetsTheServersOwnError) {
  fs::path out = rig_->dir() / "wrong";
  ASSERT_EQ(run("/usr/bin/python3", {rig_->script("pop_client.py"), std::to_string(rig_->port()), kLogin,
                                     "not-the-password", out.string()}),
            0);
  std::string result = slurp(out / "result");
  EXPECT_EQ(result.rfind("error: -ERR", 0), 0u) << result;
  EXPECT_NE(result.find("Authentication failed"), std::string::npos) << result;  // dovecot's words
}

}  // namespace
}  // namespace email::pop3proxy
