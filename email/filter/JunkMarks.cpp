// JunkMarks.cpp - display scaling, score texts, the header and the tag.
#include "email/filter/JunkMarks.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <span>

#include "email/util/Rfc2047.h"

namespace email::filter {
namespace {

// The tags the proxy puts on junk: "x-SPAM:" only with its debugging on,
// for a verdict that left a score at 0.0.
constexpr std::string_view kTags[] = {"SPAM:", "x-SPAM:"};
constexpr std::string_view kStatisticalTags[] = {"SPAM:"};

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
// line starts with one of tags: after the tag's blank, or at the line's end
// when the tag ends the line (the value goes on in a continuation line). 0
// when the line carries no such tag.
size_t tagEnd(std::string_view line, std::span<const std::string_view> tags) {
  size_t k = line.find(':') + 1;
  while (k < line.size() && isBlank(line[k])) ++k;
  for (std::string_view tag : tags) {
    if (line.substr(k, tag.size()) != tag) continue;
    size_t end = k + tag.size();
    if (end == line.size()) return end;
    if (isBlank(line[end])) return end + 1;
  }
  return 0;
}

// readScore: one score as the header shows it ("1505.0", "1.0E-4", "NaN",
// "-Infinity"), or nullopt.
std::optional<double> readScore(std::string_view text) {
  if (text == "NaN") return std::numeric_limits<double>::quiet_NaN();
  if (text == "Infinity") return std::numeric_limits<double>::infinity();
  if (text == "-Infinity") return -std::numeric_limits<double>::infinity();
  if (text.empty() || !(text[0] == '-' || (text[0] >= '0' && text[0] <= '9'))) return std::nullopt;
  double x = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), x, std::chars_format::general);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return x;
}

// Scores: the two scores of an X-JunkStats line the engine wrote.
struct Scores {
  double junk;
  double good;
};

// readScores: the scores of a whole X-JunkStats line in the engine's form
// ("X-JunkStats: " + junk + " / " + good, on one line), or nullopt.
std::optional<Scores> readScores(std::string_view line) {
  size_t colon = line.find(':');
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && isBlank(value.front())) value.remove_prefix(1);
  while (!value.empty() && isBlank(value.back())) value.remove_suffix(1);
  size_t slash = value.find(" / ");
  if (slash == std::string_view::npos) return std::nullopt;
  std::optional<double> junk = readScore(value.substr(0, slash));
  std::optional<double> good = readScore(value.substr(slash + 3));
  if (!junk || !good) return std::nullopt;
  return Scores{*junk, *good};
}

// judgedJunk: the verdict the scores stand for. A rule verdict leaves the
// good score 0.0 for junk and the junk score 0.0 for good mail (display
// scaling keeps a zero a zero); otherwise the message is junk when its share
// of the sum exceeds the good share by more than 0.2, as the classifier
// decides.
bool judgedJunk(Scores s) {
  if (s.junk == 0.0 && s.good == 0.0) return false;
  const double sum = s.junk + s.good;
  return s.junk / sum - s.good / sum > 0.2;
}

// HeaderLine: one line of a text's header: where it begins and where the next
// one does, the line with its end, and the line without it.
struct HeaderLine {
  size_t at;
  size_t next;
  std::string_view line;
  std::string_view bare;
};

// forEachHeaderLine calls fn for every line up to the header's empty line,
// that line included (its bare text is empty), as long as fn gives true.
template <typename Fn>
void forEachHeaderLine(std::string_view text, Fn&& fn) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t next = text.find('\n', pos);
    next = next == std::string_view::npos ? text.size() : next + 1;
    HeaderLine h{pos, next, text.substr(pos, next - pos), text.substr(pos, next - pos)};
    if (!h.bare.empty() && h.bare.back() == '\n') h.bare.remove_suffix(1);
    if (!h.bare.empty() && h.bare.back() == '\r') h.bare.remove_suffix(1);
    pos = next;
    if (!fn(h) || h.bare.empty()) return;
  }
}

// EngineMarks: what the engine put on a message: its X-JunkStats line (the
// last of the header's X-JunkStats lines, which the engine writes after all
// others) and which tags its subject may carry.
struct EngineMarks {
  size_t statsAt = std::string_view::npos;
  std::span<const std::string_view> tags;
};

EngineMarks findEngineMarks(std::string_view text) {
  size_t lastAt = std::string_view::npos;
  std::string_view lastLine;
  bool folded = false;
  bool inStats = false;  // the current field is an X-JunkStats line
  forEachHeaderLine(text, [&](const HeaderLine& h) {
    if (!h.bare.empty() && isBlank(h.bare[0])) {
      if (inStats) folded = true;
      return true;
    }
    inStats = headerNameIs(h.bare, JunkMarks::kHeaderName);
    if (inStats) {
      lastAt = h.at;
      lastLine = h.bare;
      folded = false;
    }
    return true;
  });
  EngineMarks marks;
  // The engine writes its line on one line, as two scores: any other last
  // line is the message's own, and so is the subject.
  if (lastAt == std::string_view::npos || folded) return marks;
  std::optional<Scores> scores = readScores(lastLine);
  if (!scores) return marks;
  marks.statsAt = lastAt;
  // The tag is on junk only; the debugging tag only where a score is 0.0.
  if (judgedJunk(*scores)) {
    if (scores->junk == 0.0 || scores->good == 0.0)
      marks.tags = kTags;
    else
      marks.tags = kStatisticalTags;
  }
  return marks;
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
  const EngineMarks marks = findEngineMarks(text);
  if (marks.statsAt == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  size_t kept = 0;  // lines from here on are copied as they stand, in one piece
  bool subjectSeen = false;
  // The tag ended its Subject line: the line end waits, and the fold of a
  // continuation line that follows goes with the tag.
  bool holding = false;
  std::string_view heldEnd;
  forEachHeaderLine(text, [&](const HeaderLine& h) {
    // takeLine: the copied lines end before this one, which is written anew.
    auto takeLine = [&] {
      out.append(text.substr(kept, h.at - kept));
      kept = h.next;
    };
    if (!h.bare.empty() && isBlank(h.bare[0])) {
      if (holding) {
        takeLine();
        const size_t own = h.line.find_first_not_of(" \t");
        if (own != std::string_view::npos) out.append(h.line.substr(own));
        holding = false;
      }
      return true;
    }
    if (holding) out.append(heldEnd);
    holding = false;
    if (h.at == marks.statsAt) {
      takeLine();
      return true;
    }
    if (!subjectSeen && headerNameIs(h.bare, "Subject")) {
      subjectSeen = true;
      if (size_t end = tagEnd(h.bare, marks.tags)) {
        takeLine();
        size_t start = h.bare.find(':') + 1;
        while (start < h.bare.size() && isBlank(h.bare[start])) ++start;
        out.append(h.line.substr(0, start));
        if (end < h.bare.size()) {
          out.append(h.line.substr(end));
        } else {
          holding = true;
          heldEnd = h.line.substr(h.bare.size());
        }
      }
    }
    return true;
  });
  if (holding) out.append(heldEnd);
  out.append(text.substr(kept));
  return out;
}

}  // namespace email::filter
