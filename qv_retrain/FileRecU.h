// FileRecU.h - one message known to the retrain tool, the bucket table and
// the journal entries of its changes.
//
//   TFileRecord r = TFileRecord::CreateFromRec(tableRecord);
//   r.SetFile("MsgStore/New/J900150983cd24fb0d6963f7d28e17f72.eml", true);
//   MessageFileName(1, r);   // "MsgStore/New/" + "J" + MD5Hash + ".eml"
#ifndef QV_RETRAIN_FILERECU_H
#define QV_RETRAIN_FILERECU_H

#include <array>
#include <string>
#include <string_view>

#include "common/MailRecord.h"

namespace qv_retrain {

struct Bucket {
  const char* code;
  const char* name;
  const char* hint;
};

// BucketCodes: index 0 Friends, 1 Junk, 2 Mailing Lists.
inline constexpr std::array<Bucket, 3> BucketCodes{{
    {"H", "Friends", "Drop Friend Emails in Bucket"},
    {"J", "Junk", "Drop Junk Email in Bucket"},
    {"B", "Mailing Lists", "Drop Mailing List Emails in Bucket"},
}};

// BucketIndexOf: the index of a code, -1 for none.
int BucketIndexOf(std::string_view code);

// Md5Hex: the lower-case hexadecimal MD5 digest of bytes.
std::string Md5Hex(std::string_view bytes);
// Md5OfFile: the digest of a file's bytes; a file that cannot be read gives
// the digest of empty input.
std::string Md5OfFile(const std::string& path);

// The seven table values are the shared record's own fields.
struct TFileRecord : common::MailRecordData {
  std::string Path;  // full path of the message file
  std::string Dir;   // its folder with a trailing "/"
  std::string Ext;   // its extension with the dot
  int RowIndex = 0;

  void Clear() { *this = TFileRecord{}; }
  static TFileRecord CreateFromRec(const common::MailRecordData& rec);
  common::MailRecordData ToRec() const;
  // SetFile sets Path, Dir and Ext and, when withDigest, MD5Hash.
  void SetFile(const std::string& path, bool withDigest);
};

// MessageFileName: Dir + the bucket's code + (MD5Hash, else QVHash) + ".eml".
std::string MessageFileName(int bucket, const TFileRecord& rec);

// TCommandRec: one journal entry. Kind 1 a filed drop (Path1 the file),
// 2 a move (Path1 before, Path2 after), 3 a removal (Path1 the file).
struct TCommandRec {
  int Kind = 0;
  std::string Path1;
  std::string Path2;
};

}  // namespace qv_retrain

#endif  // QV_RETRAIN_FILERECU_H
