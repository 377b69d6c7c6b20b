// Util.h - the message identity hash (QVHash).
//
// A message's store id is computed from eight of its header values; the same
// message gives the same id whenever and however it was fetched.
//
//   int64_t id = email::util::Util::getMsgID(&msg);   // 0..4294967295, -1, or 0 for nullptr
//   std::string qvHash = std::to_string(id);
#ifndef EMAIL_UTIL_UTIL_H
#define EMAIL_UTIL_UTIL_H

#include <cstdint>
#include <string>

#include "email/util/Message.h"

namespace email::util {

class Util {
 public:
  // getMsgID: the unsigned 32-bit hash over "Received", "Message-ID", "From",
  // "To", "Cc", the decoded subject, "Date" and "Return-Path"; 0 when msg is
  // nullptr; -1 (after the line "Exception in Util.getMsgID : " + reason)
  // when the message cannot deliver a value.
  static int64_t getMsgID(const Message* msg);
  // hashUnits: h = 31 * h + c over UTF-16 code units, wrapping at 32 bits.
  static uint32_t hashUnits(std::u16string_view units);
};

}  // namespace email::util

#endif  // EMAIL_UTIL_UTIL_H
