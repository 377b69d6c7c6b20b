#include "email/pop3proxy/Pop3Filter.h"

#include <exception>

#include "email/ExceptionDisplay.h"
#include "email/rt/Log.h"

namespace email::pop3proxy {

Pop3Filter::Pop3Filter(std::shared_ptr<Judge> judge, StoreSink store, bool debug)
    : judge_(std::move(judge)), store_(std::move(store)), debug_(debug) {}

std::string Pop3Filter::filter(const std::string& reply) {
  // The terminating "." is kept apart, so that a message without an empty
  // line cannot take it for a header line.
  static const std::string kEnd = ".\r\n";
  std::string_view text = reply;
  bool hadEnd = text.size() >= kEnd.size() && text.compare(text.size() - kEnd.size(), kEnd.size(), kEnd) == 0 &&
                (text.size() == kEnd.size() || text[text.size() - kEnd.size() - 1] == '\n');
  if (hadEnd) text.remove_suffix(kEnd.size());

  util::Message msg;
  try {
    msg = util::Message::parse(text);
    if (hadEnd) {
      std::string body;
      body.reserve(msg.body().size() + kEnd.size());
      body.append(msg.body()).append(kEnd);
      msg.setBody(std::move(body));
    }
  } catch (const std::exception&) {
    rt::out("POP3 Msg-Mime conversion failed");
    return reply;
  }

  Judge::Verdict v;
  try {
    v = judge_->classify(msg);
  } catch (const util::MissingValueError&) {
    rt::out("MalFormed message : Marking as Junk");
    v = {true, 1513.0, 0.0};
  } catch (const std::exception& e) {
    rt::err(std::string("classifyEmail() Exception: ") + e.what());
    return reply;
  }

  double junk = v.spamProb, good = v.noSpamProb;
  marks_.scale(junk, good);
  std::string out;
  try {
    if (v.junk) filter::JunkMarks::tagSubject(msg, debug_, junk, good);
    filter::JunkMarks::addJunkStats(msg, filter::JunkMarks::headerValue(junk, good));
    // The header is written anew; the body goes out byte for byte as the
    // server sent it (a bare CR in it stays a bare CR).
    out.reserve(msg.headerText().size() + 2 + msg.body().size());
    out.append(msg.headerText()).append("\r\n").append(msg.body());
  } catch (const std::exception& e) {
    rt::err(std::string("POP3 message marking failed: ") + e.what());
    return reply;
  }
  // A message with an empty body and no empty line still ends in ".".
  if (hadEnd && (out.size() < kEnd.size() || out.compare(out.size() - kEnd.size(), kEnd.size(), kEnd) != 0))
    out += kEnd;

  try {
    if (store_) store_(msg, v.junk);
  } catch (const util::MessagingError&) {
    // not reported: the message still goes to the mail program
  } catch (const std::exception& e) {
    ExceptionDisplay::printException(e);
  }
  return out;
}

Judge::Verdict SpamFilterJudge::classify(const util::Message& msg) {
  // The proxy passes the empty text in front of the body.
  bool junk = classifier_->classifyEmail(msg, std::string());
  return {junk, classifier_->getSpamProbability(), classifier_->getNoSpamProbability()};
}

}  // namespace email::pop3proxy
