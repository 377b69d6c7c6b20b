// Every verdict and score of the proxy's path stays what it is: a fixed set
// of messages (decided by the sender lists, by the content rules, and scored
// by a model built from a small corpus) goes through the real message-rules
// library, the shared classifier and the proxy's retrieval filter, and each
// "X-JunkStats" value and verdict is compared with the value recorded when
// the set was made. A change that makes the path faster must leave every one
// of them alone, to the last digit.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "email/QVConfig.h"
#include "email/filter/ModelFile.h"
#include "email/filter/QvextBridge.h"
#include "email/filter/SpamFilter.h"
#include "email/pop3proxy/Pop3Filter.h"
#include "email/retrain/ModelTool.h"
#include "email/testing/InFolder.h"

namespace email {
namespace {

// A fixed pseudo-random sequence, the same on every machine.
struct Lcg {
  // The state, set by the seed at construction. The two uses take seeds 7 and 99.
  uint32_t s;
  // The state is multiplied and incremented with unsigned 32-bit wrap-around. The comma operator
  // stores the new state, then returns its bits 8 to 31, a value from 0 to 16777215.
  uint32_t next() { return s = s * 1103515245u + 12345u, (s >> 8) & 0xffffff; }
};

// Sixteen words each, matching the % 16 in body.
const char* kGoodWords[] = {"meeting", "agenda",   "garden", "minutes", "report",  "family", "dinner",  "project",
                            "review",  "schedule", "photos", "holiday", "library", "budget", "invoice", "recipe"};
const char* kJunkWords[] = {"viagra",    "winner", "casino",    "prize",   "cheap",    "pills",  "offer",  "mortgage",
                            "refinance", "bonus",  "unclaimed", "lottery", "discount", "credit", "urgent", "free"};
// Ten words, matching the % 10 in body.
const char* kShared[] = {"today", "please", "thanks", "week", "time", "message", "click", "here", "more", "about"};

// Each word costs two draws. One draw picks a shared word when it is divisible by 3, about one
// time in three; the other draw picks the word itself. Since every body draws from the caller's
// one sequence, the order of the calls fixes every text.
std::string body(Lcg& r, const char* const* own, int words) {
  std::string b;
  for (int i = 0; i < words; ++i) {
    b += (r.next() % 3 == 0) ? kShared[r.next() % 10] : own[r.next() % 16];
    // A CRLF follows every tenth word; a space follows the others.
    b += (i % 10 == 9) ? "\r\n" : " ";
  }
  return b + "\r\n";
}

// The Message-ID is made from the text and subject lengths, so equal inputs give equal messages.
// extraHeaders go before the blank line that ends the headers.
std::string message(const std::string& from, const std::string& subject, const std::string& text,
                    const std::string& extraHeaders = "") {
  return "Return-Path: <" + from + ">\r\nFrom: " + from + "\r\nTo: user@example.org\r\nSubject: " + subject +
         "\r\nDate: Sat, 12 Dec 2026 10:00:00 +0000\r\nMessage-ID: <" + std::to_string(text.size()) + "." +
         std::to_string(subject.size()) + "@example.org>\r\n" + extraHeaders + "\r\n" + text;
}

// Wraps a message as a POP3 RETR reply. It splits on LF, drops any trailing CR, puts an extra dot
// before any line that starts with one and ends with ".\r\n". For example, the body line "..." is
// sent as "....".
std::string retrReply(const std::string& raw) {
  std::string out = "+OK message follows\r\n";
  std::istringstream in(raw);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line[0] == '.') out += '.';
    out += line + "\r\n";
  }
  return out + ".\r\n";
}

// Searching for CRLF followed by "Name: " means a header on the very first line cannot match. In a
// reply, every header follows the status line, so that case does not arise.
std::string header(const std::string& text, const std::string& name) {
  size_t p = text.find("\r\n" + name + ": ");
  if (p == std::string::npos) return "";
  // Four bytes skip the CRLF, the colon and the space.
  p += name.size() + 4;
  // The value runs to the next CRLF; an absent header gives "".
  return text.substr(p, text.find("\r\n", p) - p);
}

class VerdictIdentity : public testing::InFolder {
 protected:
  void SetUp() override {
    InFolder::SetUp();
    // The real rules library is loaded, from the path given by the build macro.
    filter::QvextBridge::setLibraryPath(QV_QVEXT_PATH);
    write("Quelvane.cfg",
          "[System]\nAddrBook.Frequency=0\nArrays.Location=Quelvane.bao\nMax.Messages=1500\nMax.Tokens=100\n"
          "WordCount.Threshhold=2\nIgnore.Words=\nYSPSS=1.0\nNSPSS=1.0\nPlay.Sound=no\nAsDfGhJk=no\n");
    // A one-word vocabulary is written before the model is built.
    write("Quelvane.dat", "[Words]\nFrequent.Words=placeholder\n");
    // These lists decide the sender and subject cases before any score from the model.
    write("filter.cfg",
          "[Filter]\nSafe.Addresses=carol@friends.example\nBlock.Addresses=spammer@bulk.example\n"
          "Mailing.Lists=list@lists.example\nSafe.Domains=trusted.example\nBlock.Domains=junkdomain.example\n"
          "Spam.Words=jackpot\nFrom.Words=\n");
    // The fixed seed gives the same 40 good and 40 junk messages, each of 60 words, on every run.
    Lcg r{7};
    for (int i = 0; i < 40; ++i) {
      write("good/g" + std::to_string(i) + ".eml", message("friend" + std::to_string(i) + "@home.example",
                                                           "note " + std::to_string(i), body(r, kGoodWords, 60)));
      write("junk/j" + std::to_string(i) + ".eml", message("promo" + std::to_string(i) + "@deals.example",
                                                           "offer " + std::to_string(i), body(r, kJunkWords, 60)));
    }
    std::ostringstream out, err;
    ::testing::internal::CaptureStdout();
    // Builds the model from the good and junk folders. A status of 0 is success; on failure, the
    // error text is reported.
    int status = retrain::buildModel(".", "good", "junk", out, err);
    ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(status, 0) << err.str();
  }
};

TEST_F(VerdictIdentity, EveryScoreAsRecorded) {
  // The cases draw in the order they are listed, so inserting or reordering a case changes the
  // later bodies and their recorded values.
  Lcg r{99};
  struct Case {
    std::string name, raw, recorded;
  };
  std::vector<Case> cases = {
      {"friend list", message("carol@friends.example", "lunch", body(r, kJunkWords, 40)), "0.0 / 1.0 good"},
      {"blocked sender", message("spammer@bulk.example", "hello", body(r, kGoodWords, 40)), "1505.0 / 0.0 junk"},
      {"blocked domain", message("x@junkdomain.example", "hello", body(r, kGoodWords, 40)), "1505.0 / 0.0 junk"},
      {"safe domain", message("y@trusted.example", "cheap pills", body(r, kJunkWords, 40)), "0.0 / 1.0 good"},
      {"mailing list", message("list@lists.example", "digest", body(r, kGoodWords, 40)), "0.0 / 1.0 good"},
      {"good words", message("someone@else.example", "minutes", body(r, kGoodWords, 80)),
       "7.113227104872041E-66 / 2.767773980659038E-60 good"},
      {"junk words", message("someone@else.example", "prize", body(r, kJunkWords, 80)),
       "3.917388922937597E-58 / 3.059029437710786E-64 junk"},
      {"mixed words", message("other@else.example", "week", body(r, kGoodWords, 30) + body(r, kJunkWords, 30)),
       "3.7772454480472667E-87 / 3.064931699401926E-87 good"},
      {"html mail",
       message("h@else.example", "news",
               "<html><body><p>" + body(r, kJunkWords, 50) + "</p><a href=\"http://a.example/x\">click</a>" +
                   "<img src=\"http://b.example/t.gif\" width=1 height=1></body></html>\r\n",
               "MIME-Version: 1.0\r\nContent-Type: text/html\r\n"),
       "6.7573157752577685E-56 / 1.3711506217840463E-61 junk"},
      {"multipart",
       message("m@else.example", "photos",
               "--b1\r\nContent-Type: text/plain\r\n\r\n" + body(r, kGoodWords, 40) +
                   "--b1\r\nContent-Type: text/html\r\n\r\n<p>" + body(r, kGoodWords, 40) + "</p>\r\n--b1--\r\n",
               "MIME-Version: 1.0\r\nContent-Type: multipart/alternative; boundary=\"b1\"\r\n"),
       "4.560821574367581E-71 / 1.0976300546379569E-64 good"},
      {"no words", message("n@else.example", "?", "\r\n...\r\n"), "2.7871928703534987E-7 / 2.872627059892038E-7 good"},
      {"shouting subject", message("s@else.example", "FREE MONEY NOW!!!", body(r, kGoodWords, 30)),
       "3.545136143667776E-49 / 8.689795848803274E-45 good"},
      {"junk word in subject", message("w@else.example", "jackpot inside", body(r, kGoodWords, 30)),
       "1505.0 / 0.0 junk"},
  };
  // Read from the same three settings files that SetUp wrote.
  auto config = std::make_shared<QVConfig>("Quelvane.cfg,Quelvane.dat,filter.cfg");
  // The flag is set to false before the classifier is built.
  config->stopped = false;
  // The model file written in SetUp, loaded once and shared by every session.
  auto model = std::make_shared<const filter::BooleanArrays>(filter::ModelFile::load("Quelvane.bao"));
  ::testing::internal::CaptureStdout();
  auto classifier = std::make_shared<filter::SpamFilter>(model, config);
  std::vector<std::string> got;
  for (const Case& c : cases) {
    // Each message gets a new session; the callback ignores what it is given.
    pop3proxy::Pop3Filter session(std::make_shared<pop3proxy::SpamFilterJudge>(classifier),
                                  [](const util::Message&, bool) {});
    std::string out = session.filter(retrReply(c.raw));
    // The verdict is read from the returned Subject: a "SPAM: " prefix means junk.
    got.push_back(header(out, "X-JunkStats") + (header(out, "Subject").rfind("SPAM: ", 0) == 0 ? " junk" : " good"));
  }
  // The lists are the ones on disk at each message: a sender blocked between
  // two messages is blocked at the next one.
  write("filter.cfg",
        "[Filter]\nSafe.Addresses=carol@friends.example\nBlock.Addresses=spammer@bulk.example,someone@else.example\n"
        "Mailing.Lists=list@lists.example\nSafe.Domains=trusted.example\nBlock.Domains=junkdomain.example\n"
        "Spam.Words=jackpot\nFrom.Words=\n");
  {
    pop3proxy::Pop3Filter session(std::make_shared<pop3proxy::SpamFilterJudge>(classifier),
                                  [](const util::Message&, bool) {});
    // cases[5] is "good words". Its sender is now on the block list written just above.
    std::string out = session.filter(retrReply(cases[5].raw));
    got.push_back(header(out, "X-JunkStats"));
  }
  ::testing::internal::GetCapturedStdout();
  // got holds one extra entry at its end, so the indexes still line up with cases.
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(got[i], cases[i].recorded) << cases[i].name;
  EXPECT_EQ(got.back(), "1505.0 / 0.0") << "good words, sender blocked since";
}

}  // namespace
}  // namespace email
