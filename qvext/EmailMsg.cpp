// EmailMsg.cpp - the parsed message: body text, header block, recipients.
#include "qvext/EmailMsg.h"

#include <algorithm>
#include <chrono>
#include <climits>

#include "common/CommaText.h"
#include "common/Cp1252.h"
#include "qvext/LineDecoders.h"

namespace qvext {
namespace {

// A kept line is followed by its own line end as received, so the body text
// never outgrows the raw text. The raw text's last line may have none: it
// then gets CR LF, noted in unterminatedAt so that it can be taken back.
struct BodyWriter {
  std::string out;
  size_t unterminatedAt = std::string::npos;
  void lineEnd(std::string_view end) {
    if (!end.empty()) {
      out.append(end);
    } else {
      unterminatedAt = out.size();
      out += "\r\n";
    }
  }
};

void appendPart(const MimePart& part, BodyWriter& w) {
  if (part.primaryType != "IMAGE" && part.primaryType != "APPLICATION") {
    LineReader reader(part.body);
    Line line;
    bool uu = false;
    if (part.uuMark && reader.next(line) && reader.next(line)) uu = common::startsWithNoCase(line.text, "BEGIN");
    bool base64 = part.encoding == "BASE64";
    reader = LineReader(part.body);
    while (reader.next(line)) {
      if (uu) {
        // A short line announcing more bytes than it holds gives no more
        // bytes than it has characters.
        std::string bytes = decodeUuLine(line.text);
        w.out.append(bytes, 0, std::min(bytes.size(), line.text.size()));
        w.lineEnd(line.end);
      } else if (base64) {
        w.out += decodeBase64Line(line.text);
        w.lineEnd(line.end);
      } else if (trimControls(line.text).size() > 2) {
        w.out.append(line.text);
        w.lineEnd(line.end);
      }
    }
  }
  for (const MimePart& sub : part.subParts) appendPart(sub, w);
}

// fitted: the text of w, with the CR LF given to an unterminated last line
// taken back when the text would otherwise be longer than limit.
std::string fitted(BodyWriter& w, size_t limit) {
  if (w.out.size() > limit && w.unterminatedAt != std::string::npos) w.out.erase(w.unterminatedAt, 2);
  return std::move(w.out);
}

}  // namespace

std::string bodyText(const MimePart& root, size_t rawLength) {
  // Never longer than the raw text (give or take the CR LF taken back): one
  // buffer of that size, cut to what it holds, so that the text is not moved
  // while it grows.
  BodyWriter w;
  w.out.reserve(rawLength + 2);
  appendPart(root, w);
  std::string text = fitted(w, rawLength);
  text.shrink_to_fit();
  return text;
}

std::string headerBlock(const MimePart& root, size_t rawLength) {
  BodyWriter w;
  for (size_t i = 0; i < root.headerLines.size(); ++i) {
    w.out += root.headerLines[i];
    w.lineEnd(i < root.headerEnds.size() ? root.headerEnds[i] : std::string_view());
  }
  return fitted(w, rawLength);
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
  content_ = bodyText(m.root, raw_.size());
  headers_ = headerBlock(m.root, raw_.size());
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
