// Rfc2047.cpp - strict encoded-word decoding and encoding over iconv.
#include "email/util/Rfc2047.h"

#include <iconv.h>

#include <cerrno>
#include <vector>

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

// toUnits converts bytes of a character set to UTF-16 code units.
std::optional<std::u16string> toUnits(const std::string& charset, const std::string& bytes) {
  iconv_t cd = iconv_open("UTF-16LE", charset.c_str());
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
  size_t produced = out.size() - outLeft;
  std::u16string units;
  units.reserve(produced / 2);
  for (size_t i = 0; i + 1 < produced; i += 2) {
    units.push_back(static_cast<char16_t>(static_cast<unsigned char>(out[i]) |
                                          (static_cast<unsigned char>(out[i + 1]) << 8)));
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
  std::u16string out;
  std::u16string pendingBlanks;  // blanks after an encoded word, dropped when another follows
  bool lastWasEncoded = false;
  size_t i = 0;
  const size_t n = value.size();
  while (i < n) {
    if (value[i] == ' ' || value[i] == '\t') {
      size_t j = i;
      while (j < n && (value[j] == ' ' || value[j] == '\t')) ++j;
      std::u16string blanks = bytesToUnits(value.substr(i, j - i));
      if (lastWasEncoded) {
        pendingBlanks = std::move(blanks);
      } else {
        out += blanks;
      }
      i = j;
      continue;
    }
    size_t j = i;
    while (j < n && value[j] != ' ' && value[j] != '\t') ++j;
    std::string_view tok = value.substr(i, j - i);
    i = j;
    std::string_view charset, text;
    char enc = 0;
    if (splitEncodedWord(tok, &charset, &enc, &text)) {
      std::optional<std::string> bytes;
      if (enc == 'Q' || enc == 'q') {
        bytes = decodeQ(text);
      } else if (enc == 'B' || enc == 'b') {
        bytes = decodeB(text);
      } else {
        return std::nullopt;
      }
      if (!bytes) return std::nullopt;
      std::string cs(charset.substr(0, charset.find('*')));
      if (cs.empty()) return std::nullopt;
      std::optional<std::u16string> units = toUnits(cs, *bytes);
      if (!units) return std::nullopt;
      pendingBlanks.clear();
      out += *units;
      lastWasEncoded = true;
    } else {
      out += pendingBlanks;
      pendingBlanks.clear();
      out += bytesToUnits(tok);
      lastWasEncoded = false;
    }
  }
  out += pendingBlanks;
  return out;
}

std::u16string decodeToUnits(std::string_view value) {
  std::optional<std::u16string> decoded = decode(value);
  if (decoded) return std::move(*decoded);
  return bytesToUnits(value);
}

std::string encodeHeaderValue(std::string_view text, size_t firstLineUsed) {
  constexpr size_t kMaxLine = 76;
  // Cut into words at blanks; a word with a byte outside printable ASCII is
  // written as encoded words.
  bool needsEncoding = false;
  for (char c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u >= 0x7F || (u < 0x20 && c != '\t')) needsEncoding = true;
  }
  std::string out;
  size_t lineLen = firstLineUsed;
  bool first = true;
  // emit appends one word: the first as it stands, each later one after a
  // blank, or on a new folded line when it would not fit.
  auto emit = [&](const std::string& atom) {
    if (first) {
      first = false;
    } else if (lineLen + atom.size() + 1 > kMaxLine && lineLen > 1) {
      out.append("\r\n ");
      lineLen = 1;
    } else {
      out.push_back(' ');
      ++lineLen;
    }
    out.append(atom);
    lineLen += atom.size();
  };
  if (!needsEncoding) {
    // Plain ASCII: fold at blanks only, words kept whole.
    size_t i = 0;
    while (i < text.size()) {
      size_t j = text.find(' ', i);
      if (j == std::string_view::npos) j = text.size();
      emit(std::string(text.substr(i, j - i)));
      i = j + 1;
      if (j == text.size()) break;
      if (i == text.size()) {
        // A trailing blank stays.
        out.push_back(' ');
        ++lineLen;
      }
    }
    return out;
  }
  // Encoded: the whole text as a run of encoded words, each at most 75
  // characters, split between characters.
  static const char kHex[] = "0123456789ABCDEF";
  const std::string prefix = "=?windows-1252?Q?";
  const std::string suffix = "?=";
  std::string word = prefix;
  auto flush = [&]() {
    emit(word + suffix);
    word = prefix;
  };
  for (char c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    std::string enc;
    if (c == ' ') {
      enc = "_";
    } else if (u < 0x20 || u >= 0x7F || c == '=' || c == '?' || c == '_' || c == '"' || c == '(' || c == ')' ||
               c == ',' || c == '.' || c == ':' || c == ';' || c == '<' || c == '>' || c == '@' || c == '[' ||
               c == ']' || c == '\\') {
      enc = std::string("=") + kHex[u >> 4] + kHex[u & 15];
    } else {
      enc = std::string(1, c);
    }
    // Keep every encoded word short enough to fit on a fresh folded line.
    size_t room = first ? (kMaxLine > firstLineUsed ? kMaxLine - firstLineUsed : 0) : kMaxLine - 1;
    if (word.size() > prefix.size() && word.size() + enc.size() + suffix.size() > room) flush();
    word += enc;
  }
  if (word.size() > prefix.size() || first) flush();
  return out;
}

}  // namespace email::util::rfc2047
