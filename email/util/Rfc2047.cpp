// Rfc2047.cpp - strict encoded-word decoding and encoding over iconv.
#include "email/util/Rfc2047.h"

#include <iconv.h>

#include <cerrno>
#include <vector>

#include "common/Cp1252.h"
#include "common/DigitValues.h"

namespace email::util::rfc2047 {

namespace {

// Unicode code points of the bytes 0x80 to 0x9F in Windows-1252 (0 where the
// byte has no character; it then maps to itself).
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0, 0x017D, 0,
    0, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0, 0x017E, 0x0178};

using common::base64DigitValue;
using common::hexDigitValue;

std::optional<std::string> decodeQ(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '_') {
      out.push_back(' ');
    } else if (c == '=') {
      if (i + 2 >= text.size()) return std::nullopt;
      int hi = hexDigitValue(text[i + 1]);
      int lo = hexDigitValue(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (static_cast<unsigned char>(c) <= ' ' || static_cast<unsigned char>(c) >= 0x7F || c == '?') {
      return std::nullopt;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::optional<std::string> decodeB(std::string_view text) {
  size_t len = text.size();
  size_t pad = 0;
  while (pad < 2 && len > 0 && text[len - 1] == '=') {
    --len;
    ++pad;
  }
  if (len % 4 == 1) return std::nullopt;
  if (pad > 0 && (len + pad) % 4 != 0) return std::nullopt;
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = 0; i < len; ++i) {
    int v = base64DigitValue(text[i]);
    if (v < 0) return std::nullopt;
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  return out;
}

// convert: bytes of one character set in another (iconv names).
std::optional<std::string> convert(const char* to, const std::string& from, const std::string& bytes) {
  iconv_t cd = iconv_open(to, from.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::vector<char> out(bytes.size() * 4 + 8);
  char* in = const_cast<char*>(bytes.data());
  size_t inLeft = bytes.size();
  char* op = out.data();
  size_t outLeft = out.size();
  size_t rc = iconv(cd, &in, &inLeft, &op, &outLeft);
  bool ok = rc != static_cast<size_t>(-1) && inLeft == 0;
  if (ok) {
    rc = iconv(cd, nullptr, nullptr, &op, &outLeft);
    ok = rc != static_cast<size_t>(-1);
  }
  iconv_close(cd);
  if (!ok) return std::nullopt;
  return std::string(out.data(), out.size() - outLeft);
}

// toUnits converts bytes of a character set to UTF-16 code units.
std::optional<std::u16string> toUnits(const std::string& charset, const std::string& bytes) {
  std::optional<std::string> le = convert("UTF-16LE", charset, bytes);
  if (!le) return std::nullopt;
  std::u16string units;
  units.reserve(le->size() / 2);
  for (size_t i = 0; i + 1 < le->size(); i += 2) {
    units.push_back(static_cast<char16_t>(static_cast<unsigned char>((*le)[i]) |
                                          (static_cast<unsigned char>((*le)[i + 1]) << 8)));
  }
  return units;
}

// splitEncodedWord: a blank-free token of the form =?charset?E?text?=, cut into its parts.
bool splitEncodedWord(std::string_view tok, std::string_view* charset, char* enc, std::string_view* text) {
  if (tok.size() < 8 || !tok.starts_with("=?") || !tok.ends_with("?=")) return false;
  std::string_view inner = tok.substr(2, tok.size() - 4);
  size_t q1 = inner.find('?');
  if (q1 == std::string_view::npos || q1 == 0) return false;
  if (inner.size() < q1 + 3 || inner[q1 + 2] != '?') return false;
  *charset = inner.substr(0, q1);
  *enc = inner[q1 + 1];
  *text = inner.substr(q1 + 3);
  return text->find('?') == std::string_view::npos;
}

// joinWords: the value converted token by token. Runs of blanks and text
// that is no encoded word go through text(); an encoded word's bytes go
// through word(charset, bytes); the blanks between two encoded words go. An
// encoded word that cannot be decoded fails the whole value (nullopt) when
// strict, else it is taken as text.
template <class Str, class Text, class Word>
std::optional<Str> joinWords(std::string_view value, Text text, Word word, bool strict) {
  Str out;
  Str pendingBlanks;  // blanks after an encoded word, dropped when another follows
  bool lastWasEncoded = false;
  size_t i = 0;
  const size_t n = value.size();
  while (i < n) {
    size_t j = i;
    if (value[i] == ' ' || value[i] == '\t') {
      while (j < n && (value[j] == ' ' || value[j] == '\t')) ++j;
      Str blanks = text(value.substr(i, j - i));
      if (lastWasEncoded) {
        pendingBlanks = std::move(blanks);
      } else {
        out += blanks;
      }
      i = j;
      continue;
    }
    while (j < n && value[j] != ' ' && value[j] != '\t') ++j;
    std::string_view tok = value.substr(i, j - i);
    i = j;
    std::string_view charset, encoded;
    char enc = 0;
    if (splitEncodedWord(tok, &charset, &enc, &encoded)) {
      std::optional<std::string> bytes;
      if (enc == 'Q' || enc == 'q') bytes = decodeQ(encoded);
      if (enc == 'B' || enc == 'b') bytes = decodeB(encoded);
      std::string cs(charset.substr(0, charset.find('*')));
      std::optional<Str> decoded;
      if (bytes && !cs.empty()) decoded = word(cs, *bytes);
      if (decoded) {
        pendingBlanks.clear();
        out += *decoded;
        lastWasEncoded = true;
        continue;
      }
      if (strict) return std::nullopt;
    }
    out += pendingBlanks;
    pendingBlanks.clear();
    out += text(tok);
    lastWasEncoded = false;
  }
  out += pendingBlanks;
  return out;
}

}  // namespace

std::string unfold(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < value.size() && value[i + 1] == '\n') ++i;
      while (i + 1 < value.size() && (value[i + 1] == ' ' || value[i + 1] == '\t')) ++i;
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::u16string bytesToUnits(std::string_view bytes) {
  std::u16string units;
  units.reserve(bytes.size());
  for (char c : bytes) units.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
  return units;
}

char16_t cp1252ToUnicode(unsigned char byte) {
  if (byte >= 0x80 && byte <= 0x9F && kCp1252High[byte - 0x80] != 0) return kCp1252High[byte - 0x80];
  return byte;
}

std::string unitsToCp1252(std::u16string_view units) {
  std::string out;
  out.reserve(units.size());
  for (char16_t u : units) {
    if (u < 0x100) {
      out.push_back(static_cast<char>(u));
      continue;
    }
    char mapped = '?';
    for (int i = 0; i < 32; ++i) {
      if (kCp1252High[i] == u) {
        mapped = static_cast<char>(0x80 + i);
        break;
      }
    }
    out.push_back(mapped);
  }
  return out;
}

std::optional<std::u16string> decode(std::string_view value) {
  return joinWords<std::u16string>(value, bytesToUnits, [](const std::string& charset, const std::string& bytes) {
    return toUnits(charset, bytes);
  }, true);
}

std::u16string decodeToUnits(std::string_view value) {
  std::optional<std::u16string> decoded = decode(value);
  if (decoded) return std::move(*decoded);
  return bytesToUnits(value);
}

namespace {

constexpr size_t kMaxLine = 76;

// needsEncoding: a byte outside printable ASCII (TAB allowed).
bool needsEncoding(std::string_view text) {
  for (char c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u >= 0x7F || (u < 0x20 && c != '\t')) return true;
  }
  return false;
}

// Folder writes a header value word by word: the first as it stands, each
// later one after a blank, or on a new folded line (CR LF + blank) when it
// would not fit in 76 characters.
class Folder {
 public:
  explicit Folder(size_t firstLineUsed) : used_(firstLineUsed), lineLen_(firstLineUsed) {}
  void word(std::string_view atom) {
    if (first_) {
      first_ = false;
    } else if (lineLen_ + atom.size() + 1 > kMaxLine && lineLen_ > 1) {
      out_.append("\r\n ");
      lineLen_ = 1;
    } else {
      out_.push_back(' ');
      ++lineLen_;
    }
    out_.append(atom);
    lineLen_ += atom.size();
  }
  void blank() {
    out_.push_back(' ');
    ++lineLen_;
  }
  // room: the longest word that fits on a line of its own.
  size_t room() const { return first_ ? (kMaxLine > used_ ? kMaxLine - used_ : 0) : kMaxLine - 1; }
  bool first() const { return first_; }
  std::string take() { return std::move(out_); }

 private:
  size_t used_;
  size_t lineLen_;
  bool first_ = true;
  std::string out_;
};

// plainWords: ASCII text folded at blanks only, words kept whole; a
// trailing blank stays.
void plainWords(Folder& f, std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    size_t j = text.find(' ', i);
    if (j == std::string_view::npos) j = text.size();
    f.word(text.substr(i, j - i));
    i = j + 1;
    if (j == text.size()) break;
    if (i == text.size()) f.blank();
  }
}

// encodedWords: the whole text as a run of Q encoded words of one character
// set, each short enough for a line of its own, split between characters
// (a UTF-8 character's bytes stay in one word).
void encodedWords(Folder& f, std::string_view text, std::string_view charset, bool utf8) {
  static const char kHex[] = "0123456789ABCDEF";
  const std::string prefix = "=?" + std::string(charset) + "?Q?";
  const std::string suffix = "?=";
  std::string word = prefix;
  size_t i = 0;
  while (i < text.size()) {
    size_t len = 1;
    if (utf8) {
      while (i + len < text.size() && (static_cast<unsigned char>(text[i + len]) & 0xC0) == 0x80) ++len;
    }
    std::string enc;
    for (size_t k = i; k < i + len; ++k) {
      char c = text[k];
      unsigned char u = static_cast<unsigned char>(c);
      if (c == ' ') {
        enc += '_';
      } else if (u < 0x20 || u >= 0x7F || std::string_view("=?_\"(),.:;<>@[]\\").find(c) != std::string_view::npos) {
        enc += '=';
        enc += kHex[u >> 4];
        enc += kHex[u & 15];
      } else {
        enc += c;
      }
    }
    if (word.size() > prefix.size() && word.size() + enc.size() + suffix.size() > f.room()) {
      f.word(word + suffix);
      word = prefix;
    }
    word += enc;
    i += len;
  }
  if (word.size() > prefix.size() || f.first()) f.word(word + suffix);
}

bool validUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    if (len == 2 && c < 0xC2) return false;  // overlong
    for (size_t k = 1; k < len; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += len;
  }
  return true;
}

// decodeToUtf8: the value with its encoded words decoded, as UTF-8; the text
// outside them is taken as UTF-8 when rawUtf8, else as Windows-1252. Blanks
// between two encoded words go; a word that cannot be decoded stays as it is.
std::string decodeToUtf8(std::string_view value, bool rawUtf8) {
  auto text = [rawUtf8](std::string_view t) { return rawUtf8 ? std::string(t) : common::cp1252ToUtf8(t); };
  auto word = [](const std::string& charset, const std::string& bytes) { return convert("UTF-8", charset, bytes); };
  return *joinWords<std::string>(value, text, word, false);
}

}  // namespace

std::string encodeHeaderValue(std::string_view text, size_t firstLineUsed) {
  Folder f(firstLineUsed);
  if (needsEncoding(text)) {
    encodedWords(f, text, "windows-1252", false);
  } else {
    plainWords(f, text);
  }
  return f.take();
}

std::string prefixHeaderValue(std::string_view prefix, std::string_view value, size_t firstLineUsed) {
  // Each fold (a line break and the blanks after it) becomes one blank.
  std::string unfolded = unfold(value);
  // An encoded word too long for a line of its own cannot be folded: such a
  // value is written again too.
  bool overlong = false;
  for (size_t i = 0; i < unfolded.size() && !overlong;) {
    size_t j = unfolded.find_first_of(" \t", i);
    if (j == std::string::npos) j = unfolded.size();
    std::string_view tok = std::string_view(unfolded).substr(i, j - i);
    std::string_view charset, text;
    char enc = 0;
    overlong = tok.size() > kMaxLine - 1 && splitEncodedWord(tok, &charset, &enc, &text);
    i = j + 1;
  }
  Folder f(firstLineUsed);
  if (!needsEncoding(unfolded) && !overlong) {
    // Encoded words and plain ASCII stay as they are.
    plainWords(f, std::string(prefix) + unfolded);
    return f.take();
  }
  plainWords(f, prefix.substr(0, prefix.find_last_not_of(' ') + 1));
  encodedWords(f, decodeToUtf8(unfolded, validUtf8(unfolded)), "UTF-8", true);
  return f.take();
}

}  // namespace email::util::rfc2047
