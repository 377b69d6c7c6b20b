// The POP3 proxy between real mail programs (python3's poplib, curl) and a
// real POP3 server (dovecot on 127.0.0.2:110, started by the test fixture),
// with the engine's message store in a temporary installation folder.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <atomic>
#include <vector>

#include "email/QVConfig.h"
#include "email/msgmgr/qv/MsgStore.h"
#include "email/pop3proxy/Pop3Filter.h"
#include "email/pop3proxy/pop3proxy.h"
#include "platform/Process.h"
#include "platform/Socket.h"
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

// present: the outside programs are on this machine; for one that is not,
// scripts/require-program says on stderr which Debian package brings it.
bool present(std::vector<std::string> programs) {
  const char* source = std::getenv("QV_SOURCE_DIR");
  programs.insert(programs.begin(), std::string(source ? source : ".") + "/scripts/require-program");
  return run("/bin/bash", programs) == 0;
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

// RawPop3: a POP3 dialogue that keeps multi-line replies as raw bytes.
class RawPop3 {
 public:
  RawPop3(const std::string& host, int port) {
    auto c = platform::TcpStream::connect(host, port, 10000);
    EXPECT_EQ(c.error, platform::ConnectError::None) << c.message;
    s_ = std::move(c.stream);
    if (s_) in_ = std::make_unique<platform::LineReader>(*s_);
  }
  // line sends cmd (none when empty) and reads one reply line.
  std::string line(const std::string& cmd = "") {
    if (!s_) return "<no connection>";
    if (!cmd.empty()) s_->writeAll(cmd + "\r\n", 10000);
    auto r = in_->readLine(20000);
    return r.status == platform::NetStatus::Ok ? r.line : "<" + std::string(platform::toString(r.status)) + ">";
  }
  // multi sends cmd and reads the whole reply as it comes, up to CR LF "." CR LF.
  std::string multi(const std::string& cmd) {
    if (!s_) return "<no connection>";
    EXPECT_EQ(in_->buffered(), 0u);
    s_->writeAll(cmd + "\r\n", 10000);
    std::string got;
    while (!(got.size() >= 5 && got.compare(got.size() - 5, 5, "\r\n.\r\n") == 0) &&
           got.rfind("-ERR", 0) != 0) {
      if (s_->readSome(got, 65536, 20000) != platform::NetStatus::Ok) break;
    }
    return got;
  }

 private:
  std::unique_ptr<platform::TcpStream> s_;
  std::unique_ptr<platform::LineReader> in_;
};

// MaildirMessage puts one message into a user's maildir of the fixture for
// the life of the object (the other tests count on the mailbox they know).
class MaildirMessage {
 public:
  MaildirMessage(const fs::path& maildir, const std::string& name, const std::string& text)
      : maildir_(maildir), name_(name) {
    fs::path file = maildir / "new" / (name + ":2,");
    std::ofstream(file, std::ios::binary) << text;
    if (struct passwd* mail = ::getpwnam("mail")) {
      EXPECT_EQ(::chown(file.c_str(), mail->pw_uid, mail->pw_gid), 0);
    }
  }
  ~MaildirMessage() {
    std::error_code ec;
    for (const char* sub : {"new", "cur"})
      for (auto& e : fs::directory_iterator(maildir_ / sub, ec))
        if (e.path().filename().string().rfind(name_, 0) == 0) fs::remove(e.path(), ec);
  }

 private:
  fs::path maildir_;
  std::string name_;
};

// body: what follows the empty line that ends the header.
std::string body(const std::string& reply) {
  size_t at = reply.find("\r\n\r\n");
  return at == std::string::npos ? "<no body>" : reply.substr(at + 4);
}

TEST_F(Pop3Dovecot, BareCarriageReturnsReachTheMailProgramAsDovecotSendsThem) {
  const char* dovecotDir = std::getenv("QV_DOVECOT_DIR");
  if (!dovecotDir || !*dovecotDir) GTEST_SKIP() << "QV_DOVECOT_DIR is not set";
  MaildirMessage msg(fs::path(dovecotDir) / "home" / "alice" / "Maildir", "1000.qvbarecr",
                     "From: Dave <dave@example.org>\nTo: alice@example.org\nSubject: bare carriage returns\n\n"
                     "first line\rstill the first line\nsecond line\r\n\rthird line after a lone CR\n"
                     "a CR before the line end\r\r\nlast line\n");
  // Straight from dovecot: the message's number and its bytes.
  RawPop3 direct("127.0.0.2", 110);
  direct.line();
  direct.line("USER alice");
  ASSERT_EQ(direct.line(std::string("PASS ") + kPassword).substr(0, 3), "+OK");
  std::string stat = direct.line("STAT");
  int count = std::atoi(stat.c_str() + 4);
  int number = 0;
  for (int i = 1; i <= count && number == 0; ++i)
    if (direct.multi("TOP " + std::to_string(i) + " 0").find("Subject: bare carriage returns") != std::string::npos)
      number = i;
  ASSERT_GT(number, 0) << stat;
  std::string fromDovecot = direct.multi("RETR " + std::to_string(number));
  direct.line("QUIT");
  ASSERT_NE(fromDovecot.find("first line\rstill the first line\r\n"), std::string::npos) << fromDovecot;

  // Through the proxy: the same body, byte for byte; only the header is marked.
  RawPop3 proxy("127.0.0.1", rig_->port());
  EXPECT_EQ(proxy.line(), "+OK Quelvane POP3 proxy 3.40 ready.");
  proxy.line(std::string("USER ") + kLogin);
  ASSERT_EQ(proxy.line(std::string("PASS ") + kPassword).substr(0, 3), "+OK");
  std::string throughProxy = proxy.multi("RETR " + std::to_string(number));
  proxy.line("QUIT");
  EXPECT_NE(throughProxy.find("\r\nX-JunkStats: "), std::string::npos) << throughProxy;
  EXPECT_EQ(body(throughProxy), body(fromDovecot));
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
  ASSERT_TRUE(present({"/usr/bin/curl"}));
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

TEST_F(Pop3Dovecot, FetchmailWithPasswordAuthenticationRetrievesBoth) {
  ASSERT_TRUE(present({"/usr/bin/fetchmail"}));
  fs::path out = rig_->dir() / "fetchmail";
  fs::create_directories(out);
  fs::path rc = out / "fetchmailrc";
  {
    std::ofstream f(rc);
    f << "set no syslog\n"
      << "set idfile \"" << (out / "ids").string() << "\"\n"
      << "poll 127.0.0.1 with proto POP3 port " << rig_->port() << " auth password\n"
      << "  user \"" << kLogin << "\" there with password \"" << kPassword << "\" is root here\n"
      << "  options keep fetchall sslproto ''\n"
      << "  mda \"/bin/sh -c 'cat >> " << (out / "mbox").string() << "'\"\n";
  }
  fs::permissions(rc, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
  int status = run("/usr/bin/fetchmail", {"-f", rc.string(), "--pidfile", (out / "pid").string(), "-v"});
  EXPECT_EQ(status, 0);
  std::string mbox = slurp(out / "mbox");
  EXPECT_NE(mbox.find(std::string("Subject: SPAM: ") + kJunkSubject), std::string::npos) << mbox;
  EXPECT_NE(mbox.find(std::string("Subject: ") + kGoodSubject), std::string::npos) << mbox;
  size_t stats = 0;
  for (size_t at = mbox.find("X-JunkStats: "); at != std::string::npos; at = mbox.find("X-JunkStats: ", at + 1)) ++stats;
  EXPECT_EQ(stats, 2u);
}

// A server that stops for longer than the proxy's 20 s line limit in the
// middle of a message: the mail program gets "-ERR", the message is not
// deleted. The fake listens on 127.0.0.3:110, the port the proxy always uses.
TEST_F(Pop3Dovecot, TwentySecondStallInsideRetrGivesErrAndNoDeletion) {
  std::string err;
  auto lst = platform::TcpListener::listenOn("127.0.0.3", 110, 5, err);
  ASSERT_TRUE(lst) << err;
  std::vector<std::string> received;
  std::atomic<int> connections{0};
  std::atomic<bool> done{false};
  std::thread server([&] {
    while (!done) {
      auto a = lst->acceptFor(200);
      if (a.status != platform::NetStatus::Ok) continue;
      ++connections;
      platform::LineReader in(*a.stream);
      a.stream->writeAll("+OK stalling fake\r\n", 2000);
      while (!done) {
        auto r = in.readLine(200);
        if (r.status == platform::NetStatus::Timeout) continue;
        if (r.status != platform::NetStatus::Ok) break;
        received.push_back(r.line);
        if (r.line == "CAPA")
          a.stream->writeAll("+OK\r\nUSER\r\n.\r\n", 2000);
        else if (r.line == "RETR 7")
          a.stream->writeAll("+OK\r\nSubject: slow\r\n\r\nfirst half\r\n", 2000);  // and then nothing
        else
          a.stream->writeAll("+OK\r\n", 2000);
      }
    }
  });
  auto c = platform::TcpStream::connect("127.0.0.1", rig_->port(), 5000);
  ASSERT_TRUE(c.stream);
  platform::LineReader in(*c.stream);
  auto line = [&](int ms) {
    auto r = in.readLine(ms);
    return r.status == platform::NetStatus::Ok ? r.line : std::string("<") + platform::toString(r.status) + ">";
  };
  line(5000);
  c.stream->writeAll("USER alice!127.0.0.3\r\n", 2000);
  EXPECT_EQ(line(5000), "+OK");
  c.stream->writeAll("PASS pw\r\n", 2000);
  EXPECT_EQ(line(5000), "+OK");
  auto t0 = std::chrono::steady_clock::now();
  c.stream->writeAll("RETR 7\r\n", 2000);
  std::string reply = line(30000);
  auto waited = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(reply.rfind("-ERR ", 0), 0u) << reply;
  EXPECT_GE(waited, 19s);
  EXPECT_EQ(line(5000), "<end of stream>");
  std::this_thread::sleep_for(500ms);
  done = true;
  server.join();
  EXPECT_EQ(connections.load(), 1);  // no second login
  EXPECT_EQ(received, (std::vector<std::string>{"CAPA", "USER alice", "PASS pw", "RETR 7"}));
}

}  // namespace
}  // namespace email::pop3proxy
