// EmlFields.h - the three table fields of a dropped RFC 822 message:
// delivery time, sender address and subject.
//
// Delivery time: the date of the topmost "Received:" header (the text after
// its last ";"), else "Date:", shown in local time as
// "yyyy.mm.dd at hh:nn:ss AM/PM". Sender: the address of "From:". Subject:
// decoded, in the table's 8-bit code page with "?" for what it cannot hold.
// A field that cannot be read stays empty.
//
//   MessageFields f = ParseEml(bytes);
//   DeliveryTimeText(1084824429);   // "2004.05.17 at 03:07:09 PM" in America/Chicago
#ifndef QV_RETRAIN_EMLFIELDS_H
#define QV_RETRAIN_EMLFIELDS_H

#include <cstdint>
#include <string>
#include <string_view>

namespace qv_retrain {

struct MessageFields {
  std::string DateStr;
  std::string FromAddr;
  std::string Subject;
};

// DeliveryTimeText: a UTC time (seconds since 1970) in local time.
std::string DeliveryTimeText(int64_t utcSeconds);
// ParseEml reads the fields from message bytes.
MessageFields ParseEml(std::string_view bytes);

}  // namespace qv_retrain

#endif  // QV_RETRAIN_EMLFIELDS_H
