/*
 * Reads the Date, From, Subject and address headers of a util::Message into the forms the message
 * store and its table use. Date and address parsing go through GMime, which initMime starts once
 * before the first parse; addressTexts hands each header value to addAddresses.
 */
#include "email/msgmgr/qv/MessageFields.h"

#include <gmime/gmime.h>

#include <mutex>

#include "common/Cp1252.h"
#include "platform/Time.h"

namespace email::msgmgr::qv {

namespace {

// std::call_once makes g_mime_init run once, even when several threads parse at the same time.
void initMime() {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

// Adds the header texts of every address in one header value.
void addAddresses(const std::string& value, std::vector<std::string>& out) {
  InternetAddressList* list = internet_address_list_parse(nullptr, value.c_str());
  if (!list) return;
  int n = internet_address_list_length(list);
  for (int i = 0; i < n; ++i) {
    InternetAddress* ia = internet_address_list_get_address(list, i);
    // FALSE asks for the text without header encoding; the returned string belongs to this code
    // and is released with g_free.
    char* text = internet_address_to_string(ia, nullptr, FALSE);
    if (text) {
      out.push_back(common::utf8ToCp1252(text));
      g_free(text);
    }
  }
  g_object_unref(list);
}

}  // namespace

std::optional<int64_t> sentDateMs(const util::Message& msg) {
  auto date = msg.getFirstHeader("Date");
  if (!date) return std::nullopt;
  initMime();
  GDateTime* dt = g_mime_utils_header_decode_date(date->c_str());
  if (!dt) return std::nullopt;
  // g_date_time_to_unix gives whole seconds, so the result is always a multiple of 1000, e.g.
  // 1110835613 becomes 1110835613000.
  int64_t ms = int64_t(g_date_time_to_unix(dt)) * 1000;
  g_date_time_unref(dt);
  return ms;
}

std::string tableDate(const util::Message& msg) {
  auto ms = sentDateMs(msg);
  if (!ms) return kNoDate;
  return platform::formatLocal(*ms, "%Y.%m.%d %I:%M:%S %p");
}

std::string tableFrom(const util::Message& msg) { return msg.getHeaderJoined("From", ";").value_or(" "); }

std::string stripJunkTag(const std::string& subject) {
  static const std::string kTag = "SPAM: ";
  // A subject shorter than the tag, such as "SPA", compares unequal and comes back as it is.
  if (subject.compare(0, kTag.size(), kTag) != 0) return subject;
  return subject.size() > kTag.size() ? subject.substr(kTag.size()) : "[No Subject]";
}

std::vector<std::string> addressTexts(const util::Message& msg) {
  initMime();
  std::vector<std::string> out;
  auto senders = msg.getHeader("From");
  // Sender is read only when the message has no From header at all.
  if (senders.empty()) senders = msg.getHeader("Sender");
  for (const auto& v : senders) addAddresses(v, out);
  for (const char* name : {"To", "Cc", "Bcc"})
    for (const auto& v : msg.getHeader(name)) addAddresses(v, out);
  for (const auto& v : msg.getHeader("Newsgroups")) {
    size_t start = 0;
    // The <= lets a trailing comma yield an empty last piece, which the trim check drops, so "a,
    // b," gives "a" and "b".
    while (start <= v.size()) {
      size_t comma = v.find(',', start);
      std::string group = v.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
      size_t a = group.find_first_not_of(" \t\r\n");
      size_t b = group.find_last_not_of(" \t\r\n");
      if (a != std::string::npos) out.push_back(group.substr(a, b - a + 1));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  return out;
}

}  // namespace email::msgmgr::qv
