// MsgFile.h - an Outlook ".msg" item (a compound file of MAPI properties)
// read and written out as an RFC 822 message.
//
// Strings come as 8-bit (001E) or UTF-16 (001F) properties. The header is
// the item's transport headers when it has them (without their MIME part
// lines), else one made from sender, recipients, subject and delivery time;
// the body is the plain text body, with the attachments as base64 parts. The
// MIME boundary is made from the ".msg" file's digest, so one item always
// converts to the same bytes. The item's directory is checked before the
// compound file reader walks it (a tree no deeper, and of no more entries,
// than a message item has), read through the allocation table as that
// reader reads it (an item whose header miscounts the table's sectors, or
// whose chains of sectors loop, is refused). Every stream read is bounds-checked, and one
// item is refused when what it reads passes the item's own size (streams
// that share their sectors are counted each time they are read), or the
// message it gives would pass 64 MiB.
//
//   std::string err;
//   auto conv = ConvertMsg("item.msg", &err);
//   if (conv) write(conv->rfc822), record fields from conv->fields
#ifndef QV_RETRAIN_MSGFILE_H
#define QV_RETRAIN_MSGFILE_H

#include <optional>
#include <string>

#include "qv_retrain/EmlFields.h"

namespace qv_retrain {

struct MsgConversion {
  std::string rfc822;
  MessageFields fields;  // delivery time text, sender address, subject
};

// ConvertMsg reads a ".msg" file; nullopt with *error set when it is not one.
// It runs the compound file reader on the item in this process: an item
// from outside goes through ConvertMsgApart (MsgConverter.h).
std::optional<MsgConversion> ConvertMsg(const std::string& path, std::string* error);
// MsgShapeFault: the check ConvertMsg makes before the compound file reader
// sees the item (its size, allocation table and directory) on its own; why
// the item is refused, or empty.
std::string MsgShapeFault(const std::string& path);

}  // namespace qv_retrain

#endif  // QV_RETRAIN_MSGFILE_H
