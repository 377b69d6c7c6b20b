// JunkMarks.cpp - display scaling, score texts, the header and the tag.
#include "email/filter/JunkMarks.h"

#include <charconv>
#include <cmath>

#include "email/util/Rfc2047.h"

namespace email::filter {
namespace {

constexpr std::string_view kTags[] = {"SPAM:", "x-SPAM:"};

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// headerNameIs: line is a header line of that name (compared without case).
bool headerNameIs(std::string_view line, std::string_view name) {
  if (line.size() <= name.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    char a = line[i], b = name[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    if (a != b) return false;
  }
  size_t k = name.size();
  while (k < line.size() && isBlank(line[k])) ++k;
  return k < line.size() && line[k] == ':';
}

// tagEnd: where the subject's own text begins when the value of a Subject
// line starts with a tag: after the tag's blank, or at the line's end when
// the tag ends the line (the value goes on in a continuation line). 0 when
// the line carries no tag.
size_t tagEnd(std::string_view line) {
  size_t k = line.find(':') + 1;
  while (k < line.size() && isBlank(line[k])) ++k;
  for (std::string_view tag : kTags) {
    if (line.substr(k, tag.size()) != tag) continue;
    size_t end = k + tag.size();
    if (end == line.size()) return end;
    if (isBlank(line[end])) return end + 1;
  }
  return 0;
}

}  // namespace

void JunkMarks::scale(double& junk, double& good) {
  if (junk == 0.0) {
    good *= kRetCodeMult[currRetCodeMult_];
    currRetCodeMult_ = (currRetCodeMult_ + 1) % 7;
  }
  if (good == 0.0) {
    junk *= kRetCodeMult[currRetCodeMult_];
    currRetCodeMult_ = (currRetCodeMult_ + 1) % 7;
  }
}

std::string JunkMarks::formatScore(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x < 0 ? "-Infinity" : "Infinity";
  if (x == 0.0) return std::signbit(x) ? "-0.0" : "0.0";
  double m = std::fabs(x);
  std::string sign = x < 0 ? "-" : "";
  char buf[64];
  if (m >= 0.001 && m < 1e7) {
    auto res = std::to_chars(buf, buf + sizeof buf, m, std::chars_format::fixed);
    std::string s(buf, res.ptr);
    if (s.find('.') == std::string::npos) s.append(".0");
    return sign + s;
  }
  auto res = std::to_chars(buf, buf + sizeof buf, m, std::chars_format::scientific);
  std::string s(buf, res.ptr);
  size_t e = s.find('e');
  std::string mantissa = s.substr(0, e);
  if (mantissa.find('.') == std::string::npos) mantissa.append(".0");
  int exponent = std::stoi(s.substr(e + 1));
  return sign + mantissa + "E" + std::to_string(exponent);
}

std::string JunkMarks::headerValue(double junk, double good) { return formatScore(junk) + " / " + formatScore(good); }

std::string JunkMarks::mark(util::Message& msg, double& junk, double& good) {
  scale(junk, good);
  std::string value = headerValue(junk, good);
  addJunkStats(msg, value);
  return value;
}

void JunkMarks::addJunkStats(util::Message& msg, const std::string& value) {
  std::string line = std::string(kHeaderName) + ": " + value;
  std::optional<size_t> last = msg.lastHeaderIndex(kHeaderName);
  msg.insertHeaderLine(last ? *last + 1 : msg.headerCount(), std::move(line));
}

void JunkMarks::tagSubject(util::Message& msg, bool debugPOP3, double scaledJunk, double scaledGood) {
  const char* tag = (debugPOP3 && (scaledJunk == 0.0 || scaledGood == 0.0)) ? "x-SPAM: " : "SPAM: ";
  // The tag goes in front of the Subject's own text: its encoded words stay
  // as the sender wrote them (another script survives).
  std::string subject = msg.getFirstHeader("Subject").value_or("");
  msg.setHeader("Subject", util::rfc2047::prefixHeaderValue(tag, subject, 9));
}

std::string JunkMarks::withoutMarks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t kept = 0;  // lines from here on are copied as they stand, in one piece
  bool dropping = false;  // inside an X-JunkStats line and its continuations
  bool subjectSeen = false;
  // The tag ended its Subject line: the line end waits, and the fold of a
  // continuation line that follows goes with the tag.
  bool holding = false;
  std::string_view heldEnd;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t next = text.find('\n', pos);
    next = next == std::string_view::npos ? text.size() : next + 1;
    const std::string_view line = text.substr(pos, next - pos);
    std::string_view bare = line;
    if (!bare.empty() && bare.back() == '\n') bare.remove_suffix(1);
    if (!bare.empty() && bare.back() == '\r') bare.remove_suffix(1);
    const size_t at = pos;
    pos = next;
    // takeLine: the copied lines end before this one, which is written anew.
    auto takeLine = [&] {
      out.append(text.substr(kept, at - kept));
      kept = next;
    };
    if (!bare.empty() && isBlank(bare[0])) {
      if (holding) {
        takeLine();
        const size_t own = line.find_first_not_of(" \t");
        if (own != std::string_view::npos) out.append(line.substr(own));
        holding = false;
      } else if (dropping) {
        takeLine();
      }
      continue;
    }
    if (holding) out.append(heldEnd);
    holding = false;
    if (bare.empty()) break;  // the end of the header: the rest stays as it is
    dropping = headerNameIs(bare, kHeaderName);
    if (dropping) {
      takeLine();
      continue;
    }
    if (!subjectSeen && headerNameIs(bare, "Subject")) {
      subjectSeen = true;
      if (size_t end = tagEnd(bare)) {
        takeLine();
        size_t start = bare.find(':') + 1;
        while (start < bare.size() && isBlank(bare[start])) ++start;
        out.append(line.substr(0, start));
        if (end < bare.size()) {
          out.append(line.substr(end));
        } else {
          holding = true;
          heldEnd = line.substr(bare.size());
        }
      }
    }
  }
  if (holding) out.append(heldEnd);
  out.append(text.substr(kept));
  return out;
}

}  // namespace email::filter
