// StoredCopy.cpp - a POP3 reply unwrapped, then the marks taken off.
#include "email/filter/StoredCopy.h"

#include "email/filter/JunkMarks.h"

namespace email::filter {
namespace {

// finalDotAt: where the reply's last line, a lone ".", begins, or npos.
size_t finalDotAt(std::string_view text) {
  std::string_view rest = text;
  if (rest.ends_with("\n")) rest.remove_suffix(1);
  if (rest.ends_with("\r")) rest.remove_suffix(1);
  if (!rest.ends_with(".")) return std::string_view::npos;
  rest.remove_suffix(1);
  if (!rest.ends_with("\n")) return std::string_view::npos;
  return rest.size();
}

}  // namespace

bool StoredCopy::isPop3Reply(std::string_view text) {
  if (!text.starts_with("+OK")) return false;
  if (text.size() > 3 && text[3] != ' ' && text[3] != '\t' && text[3] != '\r' && text[3] != '\n') return false;
  // The "." line comes after the status line, never in its place.
  return finalDotAt(text) != std::string_view::npos;
}

std::string StoredCopy::withoutPop3Reply(std::string_view text) {
  if (!isPop3Reply(text)) return std::string(text);
  std::string_view message = text.substr(0, finalDotAt(text));
  message.remove_prefix(message.find('\n') + 1);
  std::string out;
  out.reserve(message.size());
  size_t pos = 0;
  while (pos < message.size()) {
    size_t next = message.find('\n', pos);
    next = next == std::string_view::npos ? message.size() : next + 1;
    if (message.substr(pos, 2) == "..") ++pos;
    out.append(message.substr(pos, next - pos));
    pos = next;
  }
  return out;
}

std::string StoredCopy::asArrived(std::string_view text) { return JunkMarks::withoutMarks(withoutPop3Reply(text)); }

}  // namespace email::filter
