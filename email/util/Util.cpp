// Util.cpp - the message identity hash.
#include "email/util/Util.h"

#include <exception>

#include "email/rt/Log.h"
#include "email/util/Rfc2047.h"

namespace email::util {

namespace {

// Code units up to 32 (blank and control characters) are trimmed from both ends.
std::u16string_view trimUnits(std::u16string_view v) {
  while (!v.empty() && v.front() <= 32) v.remove_prefix(1);
  while (!v.empty() && v.back() <= 32) v.remove_suffix(1);
  return v;
}

void appendNamed(const Message& msg, const char* name, std::u16string& joined) {
  // Several fields of one name are joined with ";" in header order, so swapping two Received
  // fields changes the hash.
  std::optional<std::string> value = msg.getHeaderJoined(name, ";");
  // A missing field gives one blank, which trimUnits removes, so it adds nothing to joined.
  std::u16string units = value ? rfc2047::bytesToUnits(*value) : u" ";
  joined += trimUnits(units);
}

}  // namespace

uint32_t Util::hashUnits(std::u16string_view units) {
  uint32_t h = 0;
  // "a" gives 97; "ab" gives 31 * 97 + 98 = 3105; overflow wraps in uint32_t.
  for (char16_t c : units) h = 31u * h + static_cast<uint32_t>(c);
  return h;
}

int64_t Util::getMsgID(const Message* msg) {
  if (msg == nullptr) return 0;
  try {
    std::u16string joined;
    appendNamed(*msg, "Received", joined);
    appendNamed(*msg, "Message-ID", joined);
    appendNamed(*msg, "From", joined);
    appendNamed(*msg, "To", joined);
    appendNamed(*msg, "Cc", joined);
    std::optional<std::u16string> subject = msg->getDecodedSubjectUnits();
    joined += trimUnits(subject ? std::u16string_view(*subject) : std::u16string_view(u" "));
    appendNamed(*msg, "Date", joined);
    appendNamed(*msg, "Return-Path", joined);
    // Widening the unsigned hash keeps it at 0 or above, so it never collides with -1.
    return static_cast<int64_t>(hashUnits(joined));
  } catch (const std::exception& e) {
    rt::out(std::string("Exception in Util.getMsgID : ") + e.what());
    return -1;
  }
}

}  // namespace email::util
