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

#include "email/filter/JunkMarks.h"
#include "email/filter/SpamFilter.h"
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

  // currRetCodeMult: the position of the session's display scaling.
  int currRetCodeMult() const { return marks_.currRetCodeMult(); }

 private:
  std::shared_ptr<Judge> judge_;
  StoreSink store_;
  bool debug_;
  filter::JunkMarks marks_;  // the session's display scaling
};

// SpamFilterJudge: the engine's judge, the listener's shared classifier.
class SpamFilterJudge final : public Judge {
 public:
  explicit SpamFilterJudge(std::shared_ptr<filter::SpamFilter> classifier) : classifier_(std::move(classifier)) {}
  Verdict classify(const util::Message& msg) override;

 private:
  std::shared_ptr<filter::SpamFilter> classifier_;
};

}  // namespace email::pop3proxy

#endif  // EMAIL_POP3PROXY_POP3FILTER_H
