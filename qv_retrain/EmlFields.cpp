/*
 * Reads delivery time, sender address and subject from raw message bytes with GMime. ParseEml
 * builds a message object and takes the date from the first Received header (the text after its
 * last ';'), falling back to Date. The date is formatted through DeliveryTimeText, and the first
 * From mailbox and the subject go through utf8ToCp1252. GMime is initialised once per process, and
 * each GObject is released by a scope guard.
 */
#include "qv_retrain/EmlFields.h"

#include <gmime/gmime.h>

#include <mutex>

#include "common/Cp1252.h"
#include "platform/Time.h"

namespace qv_retrain {

namespace {

void initGMime() {
  static std::once_flag once;
  // call_once runs g_mime_init a single time, even when several threads parse at once.
  std::call_once(once, [] { g_mime_init(); });
}

template <typename T>
struct GUnref {
  // Owns one reference and drops it at scope end; a null pointer, as from a failed parse, is
  // skipped.
  T* p;
  ~GUnref() {
    if (p) g_object_unref(p);
  }
};

// dateOf parses a header date text; -1 when it is not a date.
int64_t dateOf(const char* text) {
  if (!text) return -1;
  GDateTime* dt = g_mime_utils_header_decode_date(text);
  if (!dt) return -1;
  // Seconds since 1970 in UTC; the GDateTime is released before returning.
  int64_t t = g_date_time_to_unix(dt);
  g_date_time_unref(dt);
  return t;
}

}  // namespace

std::string DeliveryTimeText(int64_t utcSeconds) {
  return platform::formatLocal(utcSeconds * 1000, "%Y.%m.%d at %I:%M:%S %p");
}

MessageFields ParseEml(std::string_view bytes) {
  initGMime();
  MessageFields f;
  GUnref<GMimeStream> stream{g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size())};
  GUnref<GMimeParser> parser{g_mime_parser_new_with_stream(stream.p)};
  g_mime_parser_set_format(parser.p, GMIME_FORMAT_MESSAGE);
  GUnref<GMimeMessage> msg{g_mime_parser_construct_message(parser.p, nullptr)};
  // Bytes that do not form a message leave all three fields empty.
  if (!msg.p) return f;
  GMimeHeaderList* headers = g_mime_object_get_header_list(GMIME_OBJECT(msg.p));

  int64_t when = -1;
  int n = g_mime_header_list_get_count(headers);
  // The loop ends once a date is found, and the break below also ends it at the first Received
  // header even when that date is unreadable, so later Received lines are never tried.
  for (int i = 0; i < n && when < 0; ++i) {
    GMimeHeader* h = g_mime_header_list_get_header_at(headers, i);
    if (g_ascii_strcasecmp(g_mime_header_get_name(h), "Received") != 0) continue;
    const char* raw = g_mime_header_get_value(h);
    std::string value = raw ? raw : "";
    // For "from a by b; Mon, 17 May 2004 20:07:09 +0000" the text after ';' is the date; a header
    // without ';' leaves when at -1.
    size_t semi = value.rfind(';');
    if (semi != std::string::npos) when = dateOf(value.substr(semi + 1).c_str());
    break;  // only the topmost Received line counts
  }
  // Reached with when still -1 only when no Received header gave a date; a missing Date header
  // gives null text, and dateOf keeps -1.
  if (when < 0) when = dateOf(g_mime_object_get_header(GMIME_OBJECT(msg.p), "Date"));
  if (when >= 0) f.DateStr = DeliveryTimeText(when);

  if (InternetAddressList* from = g_mime_message_get_from(msg.p)) {
    for (int i = 0; i < internet_address_list_length(from); ++i) {
      InternetAddress* a = internet_address_list_get_address(from, i);
      // Group entries are passed over; the first plain mailbox wins, without its display name.
      if (INTERNET_ADDRESS_IS_MAILBOX(a)) {
        f.FromAddr = common::utf8ToCp1252(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(a)));
        break;
      }
    }
  }
  if (const char* subject = g_mime_message_get_subject(msg.p)) f.Subject = common::utf8ToCp1252(subject);
  return f;
}

}  // namespace qv_retrain
