// Pop3Filter.h - classify, mark and store a message retrieved through the proxy.
//
// For a complete RETR reply (status line, message, "." line) the filter
// parses the message (the status line stays its first header line), has the
// judge classify it, scales the two scores for display, puts "SPAM: " in
// front of a junk subject, adds "X-JunkStats: J / G", hands the marked
// message to the store and gives the marked text back. The terminating "."
// stays the last line in every case, also for a message without an empty
// line. A message the judge cannot handle goes back unchanged and unstored,
// except one that lacks a needed value, which counts as junk.
//
//   Pop3Filter f(judge, [store](const util::Message& m, bool junk) { store->write(&m, junk); });
//   std::string out = f.filter(reply);
#ifndef EMAIL_POP3PROXY_POP3FILTER_H
#define EMAIL_POP3PROXY_POP3FILTER_H

#include <functional>
#include <memory>
#include <string>

#include "email/pop3proxy/RetrFilter.h"
#include "email/util/Message.h"

namespace email::pop3proxy {

// Judge: the classification step (the engine's is the shared SpamFilter).
class Judge {
 public:
  struct Verdict {
    bool junk = false;
    double spamProb = 0.0;
    double noSpamProb = 0.0;
  };
  virtual ~Judge() = default;
  // classify may throw util::MissingValueError (the message lacks a value
  // it needs) or any other failure.
  virtual Verdict classify(const util::Message& msg) = 0;
};

class Pop3Filter final : public RetrFilter {
 public:
  // StoreSink takes the marked message and its verdict (may throw).
  using StoreSink = std::function<void(const util::Message&, bool isJunk)>;

  // debug: POP3 debugging, which tags rule-decided junk "x-SPAM: ".
  Pop3Filter(std::shared_ptr<Judge> judge, StoreSink store, bool debug = false);

  std::string filter(const std::string& reply) override;

  // The session's display scaling: factors 1, 3, 5 ... 13, used in turn
  // for a score beside a zero.
  static constexpr int kMult[7] = {1, 3, 5, 7, 9, 11, 13};
  int currRetCodeMult() const { return currRetCodeMult_; }

 private:
  std::shared_ptr<Judge> judge_;
  StoreSink store_;
  bool debug_;
  int currRetCodeMult_ = 0;
};

namespace marks {
// scaleScores applies the display scaling in place and moves pos (0..6).
void scaleScores(double& junk, double& good, int& pos);
// formatScore writes a double the way the X-JunkStats value shows it:
// "1.0", "0.25", "1505.0", "1.0E-4", "1.2345678E7", "NaN", "-Infinity".
std::string formatScore(double x);
// junkStatsValue: formatScore(J) + " / " + formatScore(G).
std::string junkStatsValue(double junk, double good);
// addJunkStats adds the header after the last X-JunkStats line, or last.
void addJunkStats(util::Message& msg, double junk, double good);
// tagSubject puts tag in front of the decoded subject and writes it back
// encoded and folded (in place, or last when there was no Subject).
void tagSubject(util::Message& msg, const std::string& tag);
}  // namespace marks

}  // namespace email::pop3proxy

#endif  // EMAIL_POP3PROXY_POP3FILTER_H
