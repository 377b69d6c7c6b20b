// MessageFields.h - the header values the message store and the message
// table read from a message, beyond what the message container gives.
//
//   auto ms = msgmgr::qv::sentDateMs(msg);             // nullopt: no usable Date
//   std::string shown = msgmgr::qv::tableDate(msg);    // "2005.03.14 09:26:53 PM"
//   for (auto& a : msgmgr::qv::addressTexts(msg)) ...  // "The List <l@x.org>"
#ifndef EMAIL_MSGMGR_QV_MESSAGEFIELDS_H
#define EMAIL_MSGMGR_QV_MESSAGEFIELDS_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "email/util/Message.h"

namespace email::msgmgr::qv {

// The date shown for a message whose Date is missing or cannot be read.
inline constexpr const char* kNoDate = "2004.01.01 01:01:01 AM";

// sentDateMs: the first Date header as milliseconds since 1970 (UTC);
// nullopt when there is none or it cannot be parsed.
std::optional<int64_t> sentDateMs(const util::Message& msg);
// tableDate: the sent date in local time as "yyyy.MM.dd hh:mm:ss a" (12-hour
// clock, "AM"/"PM"), or kNoDate.
std::string tableDate(const util::Message& msg);
// tableFrom: every From value as it stands, joined with ";"; " " when the
// message has none.
std::string tableFrom(const util::Message& msg);
// stripJunkTag: a subject that begins with "SPAM: " loses the tag; one that
// is nothing but the tag becomes "[No Subject]".
std::string stripJunkTag(const std::string& subject);

// addressTexts: the sender addresses (From, or Sender when there is no From)
// and then every recipient address (To, Cc, Bcc) and every newsgroup, each as
// it would be written in a header ("Name <addr>" or the bare address),
// in Windows-1252.
std::vector<std::string> addressTexts(const util::Message& msg);

}  // namespace email::msgmgr::qv

#endif  // EMAIL_MSGMGR_QV_MESSAGEFIELDS_H
