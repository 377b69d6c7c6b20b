#include "email/pop3proxy/Pop3Filter.h"

#include <charconv>
#include <cmath>
#include <exception>

#include "email/ExceptionDisplay.h"
#include "email/rt/Log.h"
#include "email/util/Rfc2047.h"

namespace email::pop3proxy {

namespace marks {

void scaleScores(double& junk, double& good, int& pos) {
  if (junk == 0.0) {
    good *= Pop3Filter::kMult[pos];
    pos = (pos + 1) % 7;
  }
  if (good == 0.0) {
    junk *= Pop3Filter::kMult[pos];
    pos = (pos + 1) % 7;
  }
}

std::string formatScore(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x < 0 ? "-Infinity" : "Infinity";
  if (x == 0.0) return std::signbit(x) ? "-0.0" : "0.0";
  std::string sign = x < 0 ? "-" : "";
  double m = std::fabs(x);
  // The shortest digits that read back as the same double, in scientific form.
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, m, std::chars_format::scientific);
  std::string sci(buf, r.ptr);
  size_t e = sci.find('e');
  std::string mant = sci.substr(0, e);
  int exp = std::stoi(sci.substr(e + 1));
  std::string digits;
  for (char c : mant)
    if (c != '.') digits += c;
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  if (m >= 1e-3 && m < 1e7) {
    std::string intPart, frac;
    if (exp >= 0) {
      size_t n = size_t(exp) + 1;
      intPart = digits.substr(0, std::min(n, digits.size()));
      if (intPart.size() < n) intPart.append(n - intPart.size(), '0');
      frac = digits.size() > n ? digits.substr(n) : "0";
    } else {
      intPart = "0";
      frac = std::string(size_t(-exp - 1), '0') + digits;
    }
    return sign + intPart + "." + frac;
  }
  return sign + digits.substr(0, 1) + "." + (digits.size() > 1 ? digits.substr(1) : "0") + "E" + std::to_string(exp);
}

std::string junkStatsValue(double junk, double good) { return formatScore(junk) + " / " + formatScore(good); }

void addJunkStats(util::Message& msg, double junk, double good) {
  std::string value = junkStatsValue(junk, good);
  if (auto last = msg.lastHeaderIndex("X-JunkStats"))
    msg.insertHeaderLine(*last + 1, "X-JunkStats: " + value);
  else
    msg.addHeader("X-JunkStats", value);
}

void tagSubject(util::Message& msg, const std::string& tag) {
  std::string subject = tag + msg.getDecodedSubject().value_or("");
  msg.setHeader("Subject", util::rfc2047::encodeHeaderValue(subject, 9));
}

}  // namespace marks

Pop3Filter::Pop3Filter(std::shared_ptr<Judge> judge, StoreSink store, bool debug)
    : judge_(std::move(judge)), store_(std::move(store)), debug_(debug) {}

std::string Pop3Filter::filter(const std::string& reply) {
  // The terminating "." is kept apart, so that a message without an empty
  // line cannot take it for a header line.
  static const std::string kEnd = ".\r\n";
  std::string text = reply;
  bool hadEnd = text.size() >= kEnd.size() && text.compare(text.size() - kEnd.size(), kEnd.size(), kEnd) == 0 &&
                (text.size() == kEnd.size() || text[text.size() - kEnd.size() - 1] == '\n');
  if (hadEnd) text.resize(text.size() - kEnd.size());

  util::Message msg;
  try {
    msg = util::Message::parse(text);
    msg.setBody(msg.body() + (hadEnd ? kEnd : std::string()));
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
  marks::scaleScores(junk, good, currRetCodeMult_);
  std::string out;
  try {
    if (v.junk) marks::tagSubject(msg, debug_ && (junk == 0.0 || good == 0.0) ? "x-SPAM: " : "SPAM: ");
    marks::addJunkStats(msg, junk, good);
    out = msg.toString();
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

}  // namespace email::pop3proxy
