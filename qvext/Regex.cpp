// Regex.cpp - dialect translator, compile cache, search and replace.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "qvext/Regex.h"

#include <pcre2.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <utility>

#include "platform/Time.h"

namespace qvext {
namespace {

// Writes c as a four-character \xHH escape, so PCRE2 matches that byte literally whatever options
// are on.
void appendHex(std::string& out, unsigned char c) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "\\x%02x", c);
  out += buf;
}

// A quantifier in braces: {n}, {n,} or {n,m}. Returns its length, 0 if the
// brace at pos does not open one (it is then a literal).
size_t braceQuantifierLength(std::string_view p, size_t pos) {
  // Example: "{2,}" has one digit, then ',' with no upper bound and '}', so 4 is returned. "{,3}"
  // has no leading digit and "{2" runs off the end, so both give 0 and stay literal.
  size_t i = pos + 1;
  size_t digits = 0;
  while (i < p.size() && p[i] >= '0' && p[i] <= '9') ++i, ++digits;
  if (digits == 0 || i >= p.size()) return 0;
  if (p[i] == '}') return i + 1 - pos;
  if (p[i] != ',') return 0;
  ++i;
  while (i < p.size() && p[i] >= '0' && p[i] <= '9') ++i;
  if (i < p.size() && p[i] == '}') return i + 1 - pos;
  return 0;
}

// One escape outside a character class.
void translateEscape(char c, std::string& out) {
  // \s is spelled out as a set because PCRE2's own \s also matches VT, which the dialect leaves
  // out. Escapes that PCRE2 reads the same way pass through. Any other escaped byte becomes a hex
  // literal, so \q or \b stands for the byte itself.
  switch (c) {
    case 's': out += "[\\t\\n\\f\\r ]"; break;
    case 'S': out += "[^\\t\\n\\f\\r ]"; break;
    case 'd': case 'D': case 'w': case 'W': case 'r': case 'n': case 't':
      out += '\\';
      out += c;
      break;
    default: appendHex(out, static_cast<unsigned char>(c)); break;
  }
}

// One escape inside a character class.
void translateClassEscape(char c, std::string& out) {
  // Same mapping as outside a class, but without brackets, since the result sits among the class's
  // other members. \S cannot be a negated set there, so it is written as explicit byte ranges.
  switch (c) {
    case 's': out += "\\t\\n\\f\\r "; break;
    case 'S': out += "\\x00-\\x08\\x0b\\x0e-\\x1f\\x21-\\xff"; break;
    case 'd': case 'D': case 'w': case 'W': case 'r': case 'n': case 't':
      out += '\\';
      out += c;
      break;
    default: appendHex(out, static_cast<unsigned char>(c)); break;
  }
}

}  // namespace

// Works in one left-to-right pass that copies, escapes or rewrites each item. lazy is the current
// greediness; lazyStack saves it at each '(' and restores it at the matching ')', so a (?-g) ends
// with its group. canQuantify says whether a quantifier has something to apply to. Example:
// "(?-g)a.*b" becomes "a.*?b", and the modifier leaves no text.
std::string translatePattern(std::string_view p) {
  std::string out;
  out.reserve(p.size() * 2);
  std::vector<bool> lazyStack;  // greediness saved at each open group
  bool lazy = false;
  bool canQuantify = false;  // the last item may take a quantifier
  size_t i = 0;
  // After a quantifier: an explicit "?" keeps it lazy; otherwise the current
  // greediness decides. A "+" right after would be possessive in PCRE2 and
  // is taken as a literal plus instead.
  auto afterQuantifier = [&]() {
    // With lazy set, ".*" becomes ".*?", and ".*?" also stays ".*?", because the explicit '?' is
    // consumed here and no second one is added.
    if (i < p.size() && p[i] == '?') {
      out += '?';
      ++i;
    } else if (lazy) {
      out += '?';
    }
    canQuantify = false;
  };
  while (i < p.size()) {
    char c = p[i];
    if (c == '\\') {
      // A backslash as the last byte becomes a literal backslash instead of an error.
      if (i + 1 >= p.size()) {
        out += "\\x5c";
        ++i;
      } else {
        translateEscape(p[i + 1], out);
        i += 2;
      }
      canQuantify = true;
      continue;
    }
    if (c == '[') {
      size_t j = i + 1;
      std::string cls = "[";
      if (j < p.size() && p[j] == '^') cls += '^', ++j;
      // A ']' right after "[" or "[^" is a member, not the end. '[' and ']' inside are hex-escaped
      // so PCRE2 sees no POSIX class and no early close.
      bool first = true;
      bool closed = false;
      while (j < p.size()) {
        char d = p[j];
        if (d == ']' && !first) {
          closed = true;
          ++j;
          break;
        }
        first = false;
        if (d == '\\') {
          if (j + 1 >= p.size()) {
            cls += "\\x5c";
            ++j;
          } else {
            translateClassEscape(p[j + 1], cls);
            j += 2;
          }
          continue;
        }
        if (d == '[' || d == ']') {
          appendHex(cls, static_cast<unsigned char>(d));
        } else {
          cls += d;
        }
        ++j;
      }
      if (!closed) throw RegexError("unterminated character class");
      out += cls;
      out += ']';
      i = j;
      canQuantify = true;
      continue;
    }
    if (c == '(') {
      if (i + 1 < p.size() && p[i + 1] == '?') {
        // Inline modifiers "(?i)", "(?-g)", "(?i-g)": they hold to the end of
        // the enclosing group and open no group of their own.
        size_t j = i + 2;
        while (j < p.size() && (p[j] == '-' || (p[j] >= 'a' && p[j] <= 'z') || (p[j] >= 'A' && p[j] <= 'Z'))) ++j;
        // At least one flag character must come before ')'; otherwise the construct is handled
        // below as a group, as "(?:" is. Flags are lowered to lower case. 'g' sets greediness, and
        // "-g" makes later quantifiers lazy. i, m and x go on to PCRE2, whose inline options also
        // end with the group. s and r are accepted and have no effect.
        if (j < p.size() && p[j] == ')' && j > i + 2) {
          bool on = true;
          std::string onFlags, offFlags;
          for (size_t k = i + 2; k < j; ++k) {
            char f = p[k];
            if (f == '-') {
              on = false;
              continue;
            }
            char lf = (f >= 'A' && f <= 'Z') ? static_cast<char>(f + 32) : f;
            if (lf == 'g') {
              lazy = !on;
            } else if (lf == 'i' || lf == 'm' || lf == 'x') {
              (on ? onFlags : offFlags) += lf;
            } else if (lf == 's' || lf == 'r') {
              // "." always matches every byte; character ranges are bytes.
            } else {
              throw RegexError(std::string("unknown modifier ") + f);
            }
          }
          // Only i, m and x produce output, so "(?-g)" alone vanishes and "(?I-gx)" becomes
          // "(?i-x)".
          if (!onFlags.empty() || !offFlags.empty()) {
            out += "(?" + onFlags;
            if (!offFlags.empty()) out += "-" + offFlags;
            out += ')';
          }
          i = j + 1;
          canQuantify = false;
          continue;
        }
        // Another "(?" construct, e.g. "(?:": a group as PCRE2 reads it.
        lazyStack.push_back(lazy);
        out += "(?";
        i += 2;
        canQuantify = false;
        continue;
      }
      lazyStack.push_back(lazy);
      out += '(';
      ++i;
      canQuantify = false;
      continue;
    }
    if (c == ')') {
      if (lazyStack.empty()) throw RegexError("unmatched )");
      lazy = lazyStack.back();
      lazyStack.pop_back();
      out += ')';
      ++i;
      canQuantify = true;
      continue;
    }
    // A quantifier with nothing before it, as in "*a" or "a**", throws. A '+' after the quantifier
    // and its laziness mark is written as a literal plus that may itself be repeated: "a*+"
    // becomes "a*\x2b" and matches "aa+".
    if (c == '*' || c == '+' || c == '?') {
      if (!canQuantify) throw RegexError(std::string("nothing to repeat before ") + c);
      out += c;
      ++i;
      afterQuantifier();
      if (i < p.size() && p[i] == '+') {
        out += "\\x2b";
        ++i;
        canQuantify = true;
      }
      continue;
    }
    if (c == '{') {
      size_t len = braceQuantifierLength(p, i);
      // A well-formed brace quantifier with nothing to repeat, such as "{2}" at the start, is not
      // an error. Its '{' becomes a literal, and "2}" follows as ordinary bytes.
      if (len > 0 && canQuantify) {
        out.append(p.substr(i, len));
        i += len;
        afterQuantifier();
        if (i < p.size() && p[i] == '+') {
          out += "\\x2b";
          ++i;
          canQuantify = true;
        }
      } else {
        out += "\\x7b";
        ++i;
        canQuantify = true;
      }
      continue;
    }
    // '#' and blanks are escaped so they stay literal even after (?x), which would otherwise drop
    // blanks and treat '#' as the start of a comment.
    if (c == '}' || c == '#' || c == ' ') {
      appendHex(out, static_cast<unsigned char>(c));
      ++i;
      canQuantify = true;
      continue;
    }
    if (c == '|' || c == '^') {
      out += c;
      ++i;
      canQuantify = false;
      continue;
    }
    out += c;
    ++i;
    canQuantify = true;
  }
  if (!lazyStack.empty()) throw RegexError("missing )");
  return out;
}

namespace {

// Per thread: the match context (limits and the JIT stack) and one match
// block of a single pair (only the whole match is ever read).
struct ThreadState {
  // Each thread has its own match block and JIT stack, because every match writes into the block
  // it uses. The context carries the three limits from Regex.
  pcre2_match_context* ctx = nullptr;
  pcre2_jit_stack* jitStack = nullptr;
  pcre2_match_data* md = nullptr;
  ThreadState() {
    ctx = pcre2_match_context_create(nullptr);
    pcre2_set_match_limit(ctx, Regex::kMatchLimit);
    pcre2_set_depth_limit(ctx, Regex::kDepthLimit);
    pcre2_set_heap_limit(ctx, Regex::kHeapLimitKiB);
    // The JIT stack starts at 32 KiB and may grow to 4 MiB. If it cannot be created, the context
    // keeps PCRE2's default JIT stack.
    jitStack = pcre2_jit_stack_create(32 * 1024, 4 * 1024 * 1024, nullptr);
    if (jitStack) pcre2_jit_stack_assign(ctx, nullptr, jitStack);
    md = pcre2_match_data_create(1, nullptr);
  }
  ~ThreadState() {
    pcre2_match_data_free(md);
    pcre2_jit_stack_free(jitStack);
    pcre2_match_context_free(ctx);
  }
};

// Built on a thread's first search and destroyed when that thread ends.
ThreadState& threadState() {
  thread_local ThreadState state;
  return state;
}

std::string pcreMessage(int code) {
  PCRE2_UCHAR buf[256];
  if (pcre2_get_error_message(code, buf, sizeof buf) < 0) return "regular expression error " + std::to_string(code);
  return reinterpret_cast<const char*>(buf);
}

}  // namespace

Regex::Regex(std::string_view dialect, bool caseless) : source_(dialect) {
  std::string translated = translatePattern(dialect);
  // DOTALL lets '.' match CR and LF, and DOLLAR_ENDONLY stops '$' matching before a final newline.
  // With MULTILINE off, '^' matches only at the start. NEVER_UTF and NEVER_UCP keep matching
  // byte-wise even if the pattern asks for UTF.
  uint32_t options = PCRE2_DOTALL | PCRE2_DOLLAR_ENDONLY | PCRE2_NEVER_UTF | PCRE2_NEVER_UCP;
  if (caseless) options |= PCRE2_CASELESS;
  int err = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(translated.data()), translated.size(), options,
                                   &err, &offset, nullptr);
  if (!code) throw RegexError("pattern " + std::string(dialect) + ": " + pcreMessage(err));
  // A failed JIT compile is not an error: pcre2_match uses JIT code when it exists and interprets
  // the pattern otherwise.
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);  // the interpreter serves where JIT is unavailable
  code_ = code;
}

const Regex& Regex::get(std::string_view dialect, bool caseless) {
  // Kept for the life of the process, never destroyed (threads of the
  // loading process may still search while it ends).
  static std::mutex* mu = new std::mutex;
  // The key pairs the dialect text with caseless, so the same text is compiled once for each flag.
  // The lock is held through compilation, so a key is never compiled twice. A pattern that throws
  // is not stored and throws again on every call. Entries are never removed, so returned
  // references stay valid.
  static auto* cache = new std::map<std::pair<std::string, bool>, Regex*, std::less<>>;
  std::lock_guard<std::mutex> lock(*mu);
  auto key = std::make_pair(std::string(dialect), caseless);
  auto it = cache->find(key);
  if (it != cache->end()) return *it->second;
  Regex* re = new Regex(dialect, caseless);
  cache->emplace(std::move(key), re);
  return *re;
}

namespace {

int64_t steadyNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

PatternBudget::PatternBudget(int64_t cpuNanos)
    : cpuAt_(platform::threadCpuNanos()), steadyAt_(steadyNanos()) {
  deadline_ = cpuAt_ + cpuNanos;
}

bool PatternBudget::spent() const {
  const int64_t steady = steadyNanos();
  // cpuAt_ plus the steady time since that reading is an upper bound on the processor time now.
  // Example with a 200 ms budget: at 150 ms of steady time the bound is 150 and nothing is read.
  // At 210 ms the clock is read, say at 140 ms, which becomes the new base, and it is read again
  // only after 60 ms more of steady time.
  if (cpuAt_ + (steady - steadyAt_) < deadline_) return false;
  cpuAt_ = platform::threadCpuNanos();
  steadyAt_ = steady;
  return cpuAt_ >= deadline_;
}

void PatternBudget::check() const {
  if (spent()) throw RegexError("pattern budget spent");
}

bool Regex::search(std::string_view subject, size_t start, Match& m) const {
  if (start > subject.size()) return false;
  ThreadState& ts = threadState();
  int rc = pcre2_match(static_cast<pcre2_code*>(code_), reinterpret_cast<PCRE2_SPTR>(subject.data()),
                       subject.size(), start, 0, ts.md, ts.ctx);
  if (rc == PCRE2_ERROR_NOMATCH) return false;
  // Any other negative code, such as a match, depth or heap limit being hit, throws. A return of 0
  // only means the groups did not fit the single pair; the whole match is still read.
  if (rc < 0) throw RegexError(pcreMessage(rc));
  PCRE2_SIZE* ov = pcre2_get_ovector_pointer(ts.md);
  m.begin = ov[0];
  m.end = ov[1];
  return true;
}

std::vector<Regex::Match> Regex::findAll(std::string_view subject) const {
  std::vector<Match> out;
  size_t pos = 0;
  Match m;
  while (pos <= subject.size() && search(subject, pos, m)) {
    out.push_back(m);
    // After an empty match the next search starts one byte later, or the same empty match would
    // repeat forever. pos passing the size ends the loop.
    pos = m.end > m.begin ? m.end : m.end + 1;
  }
  return out;
}

std::string Regex::replaceAll(std::string_view subject, std::string_view replacement) const {
  std::string out;
  size_t pos = 0;
  size_t copied = 0;
  Match m;
  while (pos <= subject.size() && search(subject, pos, m)) {
    if (copied == 0 && out.empty()) out.reserve(subject.size());
    out.append(subject.substr(copied, m.begin - copied));
    out.append(replacement);
    copied = m.end;
    pos = m.end > m.begin ? m.end : m.end + 1;
  }
  // With no match, or only empty matches replaced by empty text, nothing was appended and the
  // subject comes back whole. Example: "x*" on "ab" with "-" matches empty at 0, 1 and 2, giving
  // "-" + "a" + "-" + "b" + "-" = "-a-b-".
  if (copied == 0 && out.empty()) return std::string(subject);
  if (copied < subject.size()) out.append(subject.substr(copied));
  return out;
}

}  // namespace qvext
