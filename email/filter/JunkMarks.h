// JunkMarks.h - the marks a filtering service puts on a classified message:
// the "X-JunkStats" header with the two scores, and the "SPAM: " subject tag
// (POP3 proxy only).
//
// One JunkMarks per owner (a POP3 session, the IMAP or the Hotmail filter
// thread): a zero score makes the other one be shown multiplied by the next
// factor of 1, 3, 5 ... 13, in turn.
//
//   JunkMarks marks;
//   std::string value = marks.mark(msg, filter.getSpamProbability(), filter.getNoSpamProbability());
//   if (junk) JunkMarks::tagSubject(msg, debugPOP3, scaledJunk, scaledGood);
//
// Whatever learns from stored mail reads it without these marks
// (StoredCopy::asArrived reads a stored copy whole):
//   std::string arrived = JunkMarks::withoutMarks(storedText);
#ifndef EMAIL_FILTER_JUNKMARKS_H
#define EMAIL_FILTER_JUNKMARKS_H

#include <string>
#include <string_view>

#include "email/util/Message.h"

namespace email::filter {

class JunkMarks {
 public:
  static constexpr int kRetCodeMult[7] = {1, 3, 5, 7, 9, 11, 13};
  static constexpr const char* kHeaderName = "X-JunkStats";

  // scale: when junk is 0.0 the good score takes the next factor; then, when
  // good is 0.0, the junk score takes the next factor.
  void scale(double& junk, double& good);
  int currRetCodeMult() const { return currRetCodeMult_; }

  // mark scales the scores, adds the X-JunkStats line and gives its value;
  // the scaled scores are left in junk and good.
  std::string mark(util::Message& msg, double& junk, double& good);

  // formatScore: "NaN", "Infinity", "0.0", "-0.0"; plain decimal with the
  // fewest digits that read back for 0.001 <= |x| < 10^7 ("1505.0", "0.25");
  // else "1.0E-4", "1.2345678E7".
  static std::string formatScore(double x);
  // headerValue: formatScore(junk) + " / " + formatScore(good).
  static std::string headerValue(double junk, double good);
  // addJunkStats puts "X-JunkStats: " + value right after the last
  // X-JunkStats line (names without case), else as the last header line.
  static void addJunkStats(util::Message& msg, const std::string& value);
  // tagSubject puts "SPAM: " (or "x-SPAM: " with POP3 debugging when a
  // scaled score is 0.0) in front of the Subject's own text and writes it
  // back in place, folded to 76 characters a line: encoded words stay as they
  // are; raw 8-bit text is written again as UTF-8 encoded words.
  static void tagSubject(util::Message& msg, bool debugPOP3, double scaledJunk, double scaledGood);
  // withoutMarks: a marked message's text as it arrived, as far as the marks
  // go. The engine's X-JunkStats line is the last X-JunkStats header line
  // (names without case), when that is one line of two scores in the form
  // headerValue writes; it is left out, and every other X-JunkStats line,
  // the message's own, stays. When its scores stand for junk, a "SPAM: " tag
  // (or "x-SPAM: " beside a score of 0.0) at the start of the first
  // Subject's value is taken off (with the fold the tag's blank may have
  // become); for good mail the subject is the message's own. A text without
  // the engine's line is given back as it stands. The subject's folding and
  // encoding stay as the tag left them; the body and every other line stay
  // byte for byte.
  static std::string withoutMarks(std::string_view text);

 private:
  int currRetCodeMult_ = 0;
};

}  // namespace email::filter

#endif  // EMAIL_FILTER_JUNKMARKS_H
