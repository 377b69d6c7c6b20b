// EmailMsg.h - one parsed message held in a message slot.
//
// Built once from the raw text handed to MsgCreate, then only read: the body
// text every content rule works on, the header block, the decoded Subject
// and From, the recipients and the other header lines, plus the verdict the
// checks set and the time spent on the message.
//
//   qvext::EmailMsg msg(3, raw);          // throws ParseError
//   msg.content();   // body text, every kept line + CR LF
//   msg.header("X-Spam-Flag");
#ifndef QVEXT_EMAILMSG_H
#define QVEXT_EMAILMSG_H

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qvext/MimeMessage.h"

namespace qvext {

class EmailMsg {
 public:
  EmailMsg(int32_t msgNo, std::string_view raw);

  int32_t msgNo() const { return msgNo_; }
  int32_t rawLen() const { return rawLen_; }
  const std::string& content() const { return content_; }
  const std::string& headers() const { return headers_; }
  const std::string& subject() const { return subject_; }
  const std::string& from() const { return from_; }
  const std::string& verdict() const { return verdict_; }
  void setVerdict(std::string v) { verdict_ = std::move(v); }

  // recipients: the To list as a comma text, then "," and the CC list (just
  // the CC list when To is empty; empty when both are).
  std::string recipients() const;
  // findHeader: the value of the first other header line that begins with
  // name (without case); empty when there is none.
  std::string findHeader(std::string_view name) const;
  // heldBytes: the bytes this message keeps (for the destroy trace).
  size_t heldBytes() const;

  // The slot timer: milliseconds spent on the message, modulo 2^32.
  void startProcTmr();
  void stopProcTmr();
  uint32_t procTime() const { return procTime_; }

  static uint32_t tickCount();

 private:
  int32_t msgNo_;
  std::string raw_;
  std::string content_;
  std::string headers_;
  int32_t rawLen_ = 0;
  uint32_t procTime_ = 0;
  uint32_t timerStart_ = 0;
  std::string verdict_ = "no errors found";
  std::string subject_;
  std::string from_;
  std::vector<std::string> to_;
  std::vector<std::string> cc_;
  std::vector<std::string> otherHeaders_;
};

// bodyText: the text of every part (each part before its sub-parts; IMAGE and
// APPLICATION parts skipped) with base64 and uuencoded lines decoded line by
// line and plain lines of fewer than 3 characters dropped. Every line keeps
// the line end it came with, so the text is never longer than the raw text
// (rawLength).
std::string bodyText(const MimePart& root, size_t rawLength);
// headerBlock: the header lines of the root, each with its line end as
// received; never longer than the raw text either.
std::string headerBlock(const MimePart& root, size_t rawLength);

}  // namespace qvext

#endif  // QVEXT_EMAILMSG_H
