/*
 * Helpers for message records. They look up bucket codes and turn MD5 digests into lower-case hex.
 * They also split a message path into folder and extension, and build a stored file name from the
 * folder, the bucket code and a hash.
 */
#include "qv_retrain/FileRecU.h"

#include <openssl/evp.h>

#include <cstdio>

#include "platform/Files.h"

namespace qv_retrain {

int BucketIndexOf(std::string_view code) {
  // Linear search over the three entries; the match is exact and case-sensitive.
  for (size_t i = 0; i < BucketCodes.size(); ++i)
    if (code == BucketCodes[i].code) return static_cast<int>(i);
  return -1;
}

std::string Md5Hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // len receives the digest size, 16 bytes for MD5, so the hex string has 32 characters.
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_md5(), nullptr);
  std::string hex;
  char buf[3];
  for (unsigned i = 0; i < len; ++i) {
    // buf holds two hex digits plus the terminating zero.
    std::snprintf(buf, sizeof buf, "%02x", digest[i]);
    hex += buf;
  }
  return hex;
}

std::string Md5OfFile(const std::string& path) { return Md5Hex(platform::readFile(path).value_or("")); }

TFileRecord TFileRecord::CreateFromRec(const common::MailRecordData& rec) {
  TFileRecord r;
  // Only the shared base part is assigned; Path, Dir, Ext and RowIndex keep their defaults.
  static_cast<common::MailRecordData&>(r) = rec;
  return r;
}

common::MailRecordData TFileRecord::ToRec() const { return *this; }

void TFileRecord::SetFile(const std::string& path, bool withDigest) {
  Path = path;
  size_t slash = path.rfind('/');
  // Dir keeps the trailing '/', so "MsgStore/New/a.eml" gives Dir "MsgStore/New/" and name
  // "a.eml"; a path without '/' gives an empty Dir.
  Dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  std::string name = path.substr(Dir.size());
  size_t dot = name.rfind('.');
  // The extension is taken from the name only, so a dot in a folder is never used; "a.b.eml" gives
  // ".eml", and no dot gives "".
  Ext = dot == std::string::npos ? "" : name.substr(dot);
  if (withDigest) MD5Hash = Md5OfFile(path);
}

std::string MessageFileName(int bucket, const TFileRecord& rec) {
  // bucket indexes BucketCodes directly, so it must be 0, 1 or 2.
  return rec.Dir + BucketCodes[static_cast<size_t>(bucket)].code + (rec.MD5Hash.empty() ? rec.QVHash : rec.MD5Hash) +
         ".eml";
}

}  // namespace qv_retrain
