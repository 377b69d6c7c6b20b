// MailRecord.h - the record format of the message table "mailrec.dat",
// shared by the engine and the retrain tool.
//
// The table is a file without header: a plain sequence of 838-byte records.
// A record is seven slots, each one length byte (0 to 255) followed by a text
// area of fixed capacity; the text fills the first bytes of the area and
// every byte after it is zero. Texts are 8-bit Windows-1252 bytes.
//
//   slot        length byte at  capacity
//   MsgType            0            1
//   MD5Hash            2           64
//   DateStr           67           64
//   FromAddr         132          255
//   Subject          388          128
//   ListAddr         517          255
//   QVHash           773           64
//
// A writer cuts every value to its slot's capacity and writes the number of
// bytes written as the length byte. A reader takes the code as the single
// byte at offset 1, whatever byte 0 says, and rejects a record whose length
// byte claims more than its slot holds. A trailing piece shorter than a
// record is not a record.
//
//   common::MailRecordData d{.MsgType = "J", .QVHash = "1234567"};
//   common::MailRecordBytes b = common::encodeMailRecord(d);
//   common::MailRecordData back = common::decodeMailRecord(toView(b));
#ifndef COMMON_MAILRECORD_H
#define COMMON_MAILRECORD_H

#include <array>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace common {

inline constexpr size_t kMailRecordSize = 838;
inline constexpr const char* kMailTableFile = "mailrec.dat";
inline constexpr const char* kMailTableLock = "mailrec.lock";

struct MailRecordSlot {
  const char* name;
  size_t lengthAt;  // offset of the length byte; the text starts right after it
  size_t capacity;
};

// The seven slots in file order.
inline constexpr std::array<MailRecordSlot, 7> kMailRecordSlots{{
    {"MsgType", 0, 1},
    {"MD5Hash", 2, 64},
    {"DateStr", 67, 64},
    {"FromAddr", 132, 255},
    {"Subject", 388, 128},
    {"ListAddr", 517, 255},
    {"QVHash", 773, 64},
}};

// The seven texts of one record, under the system's names.
struct MailRecordData {
  std::string MsgType;
  std::string MD5Hash;
  std::string DateStr;
  std::string FromAddr;
  std::string Subject;
  std::string ListAddr;
  std::string QVHash;

  bool operator==(const MailRecordData&) const = default;
};

using MailRecordBytes = std::array<unsigned char, kMailRecordSize>;

// RecordFormatError: a record that cannot be decoded (a length byte above
// its slot's capacity, or a piece that is not 838 bytes long).
class RecordFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// encodeMailRecord lays out one record: each text cut to its slot, its
// length byte set, everything else zero. MsgType is written as given (its
// first byte, length 1; an empty code leaves length 0).
MailRecordBytes encodeMailRecord(const MailRecordData& data);
// decodeMailRecord reads one record of exactly 838 bytes; throws
// RecordFormatError.
MailRecordData decodeMailRecord(std::string_view bytes);

inline std::string_view toView(const MailRecordBytes& b) {
  return std::string_view(reinterpret_cast<const char*>(b.data()), b.size());
}

// wholeRecordBytes: the length of the longest prefix of a table file that
// holds whole records only.
inline size_t wholeRecordBytes(size_t fileSize) { return fileSize - fileSize % kMailRecordSize; }

// decodeMailTable decodes every whole record of a table file's content; a
// trailing piece shorter than a record is ignored. Throws RecordFormatError.
std::vector<MailRecordData> decodeMailTable(std::string_view content);
// encodeMailTable gives the file content for a list of records.
std::string encodeMailTable(const std::vector<MailRecordData>& records);

// appendMailRecord writes one record at the end of a table file, creating it
// when missing. A trailing piece shorter than a record is cut off first, so
// the new record starts on a record boundary. Call it under the table's lock.
bool appendMailRecord(const std::string& path, const MailRecordBytes& bytes);
// rewriteMailTable replaces the table file atomically (a temporary file in
// the same folder renamed over it). Call it under the table's lock.
bool rewriteMailTable(const std::string& path, std::string_view content);

}  // namespace common

#endif  // COMMON_MAILRECORD_H
