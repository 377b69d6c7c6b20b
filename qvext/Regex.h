// Regex.h - the rules' pattern dialect on PCRE2.
//
// The rules are written in a Perl-style dialect: "." matches every byte
// (CR and LF included), "^" and "$" only at the ends of the text, \s is
// blank/TAB/LF/CR/FF, an unknown escape stands for itself, and the inline
// modifiers "(?i)", "(?-g)", "(?i-g)" switch case-blindness and greediness
// from that point to the end of the enclosing group. translatePattern turns
// such a pattern into PCRE2 syntax; Regex runs it (8-bit, no UTF, JIT) with
// explicit match, depth and heap limits. A limit hit or any other matching
// failure throws RegexError, so every caller takes its own failure path.
//
//   const qvext::Regex& re = qvext::Regex::get("(?-g)<img.*? src", /*caseless=*/true);
//   qvext::Regex::Match m;
//   if (re.search(text, 0, m)) use(text.substr(m.begin, m.end - m.begin));
//   std::string plain = qvext::Regex::get("<(.*?)>").replaceAll(html, "");
#ifndef QVEXT_REGEX_H
#define QVEXT_REGEX_H

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qvext {

class RegexError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// translatePattern: the dialect pattern as PCRE2 pattern text. Throws
// RegexError for a pattern the dialect does not accept.
std::string translatePattern(std::string_view dialect);

// PatternBudget bounds the processor time that the searches of one job (the
// web-bug search of one message) may take on the calling thread: the job
// asks check() before each step, which throws RegexError once the time is
// used, and takes the path it takes for any failed search. A single search
// stays bounded by the match limits below.
//
//   qvext::PatternBudget budget(200 * 1000 * 1000);   // 200 ms
//   for (...) { budget.check(); re.search(text, 0, m); }
//
// A thread's processor time grows no faster than the steady clock, so the
// processor clock (a system call) is read only once the steady time since
// its last reading could have used up what was left.
class PatternBudget {
 public:
  explicit PatternBudget(int64_t cpuNanos);
  bool spent() const;
  void check() const;

 private:
  int64_t deadline_;
  mutable int64_t cpuAt_;     // processor time at the last reading
  mutable int64_t steadyAt_;  // steady time of that reading
};

class Regex {
 public:
  struct Match {
    size_t begin = 0;
    size_t end = 0;
  };

  // get: the compiled pattern from a process-wide cache (compiled once, kept
  // for the life of the process). caseless starts the match with modifier i.
  static const Regex& get(std::string_view dialect, bool caseless = false);

  // search finds the leftmost match at or after start.
  bool search(std::string_view subject, size_t start, Match& m) const;
  // replaceAll replaces every match, left to right, by the literal text.
  std::string replaceAll(std::string_view subject, std::string_view replacement) const;
  // findAll lists every match, left to right, continuing after each.
  std::vector<Match> findAll(std::string_view subject) const;

  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  // Limits each search runs under.
  static constexpr unsigned kMatchLimit = 10'000'000;
  static constexpr unsigned kDepthLimit = 100'000;
  static constexpr unsigned kHeapLimitKiB = 64 * 1024;

 private:
  Regex(std::string_view dialect, bool caseless);
  void* code_ = nullptr;  // pcre2_code*
  std::string source_;
};

}  // namespace qvext

#endif  // QVEXT_REGEX_H
