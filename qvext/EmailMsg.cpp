// EmailMsg.cpp - the parsed message: body text, header block, recipients.
#include "qvext/EmailMsg.h"

#include <chrono>
#include <climits>

#include "common/CommaText.h"
#include "common/Cp1252.h"
#include "qvext/LineDecoders.h"

namespace qvext {
namespace {

void appendPart(const MimePart& part, std::string& out) {
  if (part.primaryType != "IMAGE" && part.primaryType != "APPLICATION") {
    bool uu = part.uuMark && part.bodyLines.size() >= 2 && common::startsWithNoCase(part.bodyLines[1], "BEGIN");
    bool base64 = part.encoding == "BASE64";
    for (std::string_view line : part.bodyLines) {
      if (uu) {
        out += decodeUuLine(line);
        out += "\r\n";
      } else if (base64) {
        out += decodeBase64Line(line);
        out += "\r\n";
      } else if (trimControls(line).size() > 2) {
        out.append(line);
        out += "\r\n";
      }
    }
  }
  for (const MimePart& sub : part.subParts) appendPart(sub, out);
}

}  // namespace

std::string bodyText(const MimePart& root) {
  std::string out;
  appendPart(root, out);
  return out;
}

EmailMsg::EmailMsg(int32_t msgNo, std::string_view raw) : msgNo_(msgNo), raw_(raw) {
  if (raw_.size() > static_cast<size_t>(INT32_MAX)) throw ParseError("message too large");
  rawLen_ = static_cast<int32_t>(raw_.size());
  MimeMessage m = MimeMessage::parse(raw_);
  subject_ = std::move(m.subject);
  from_ = std::move(m.from);
  to_ = std::move(m.to);
  cc_ = std::move(m.cc);
  otherHeaders_ = std::move(m.otherHeaders);
  content_ = bodyText(m.root);
  for (const std::string& h : m.root.headerLines) {
    headers_ += h;
    headers_ += "\r\n";
  }
}

std::string EmailMsg::recipients() const {
  std::string text = common::commaText(to_);
  if (!cc_.empty()) {
    if (!text.empty()) text += ',';
    text += common::commaText(cc_);
  }
  return text;
}

std::string EmailMsg::findHeader(std::string_view name) const {
  for (const std::string& h : otherHeaders_) {
    if (!common::startsWithNoCase(h, name)) continue;
    size_t colon = h.find(':');
    if (colon == std::string::npos) return {};
    return std::string(trimControls(std::string_view(h).substr(colon + 1)));
  }
  return {};
}

size_t EmailMsg::heldBytes() const {
  size_t n = raw_.size() + content_.size() + headers_.size() + verdict_.size() + subject_.size() + from_.size();
  for (const auto& s : to_) n += s.size();
  for (const auto& s : cc_) n += s.size();
  for (const auto& s : otherHeaders_) n += s.size();
  return n;
}

uint32_t EmailMsg::tickCount() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now().time_since_epoch()).count();
  return static_cast<uint32_t>(static_cast<uint64_t>(ms));
}

void EmailMsg::startProcTmr() { timerStart_ = tickCount(); }

void EmailMsg::stopProcTmr() { procTime_ += tickCount() - timerStart_; }

}  // namespace qvext
