/*
 * Converts between the seven texts of a mail record and its fixed 838-byte layout, and reads,
 * appends or replaces whole table files of such records. Both directions walk kMailRecordSlots by
 * index and reach member i through field, so the slots and the members must stay in the same
 * order.
 */
#include "common/MailRecord.h"

#include <cstring>

#include "platform/FileHandle.h"
#include "platform/Files.h"

namespace common {

namespace {

// Maps a slot index to its member in file order; any index from 6 up gives QVHash.
const std::string& field(const MailRecordData& d, size_t i) {
  switch (i) {
    case 0: return d.MsgType;
    case 1: return d.MD5Hash;
    case 2: return d.DateStr;
    case 3: return d.FromAddr;
    case 4: return d.Subject;
    case 5: return d.ListAddr;
    default: return d.QVHash;
  }
}

std::string& field(MailRecordData& d, size_t i) {
  return const_cast<std::string&>(field(static_cast<const MailRecordData&>(d), i));
}

}  // namespace

MailRecordBytes encodeMailRecord(const MailRecordData& data) {
  MailRecordBytes out{};
  for (size_t i = 0; i < kMailRecordSlots.size(); ++i) {
    const auto& slot = kMailRecordSlots[i];
    const std::string& text = field(data, i);
    // The cut counts bytes: a 300-byte FromAddr stores 255 bytes. No capacity exceeds 255, so n
    // always fits the length byte.
    size_t n = text.size() < slot.capacity ? text.size() : slot.capacity;
    out[slot.lengthAt] = static_cast<unsigned char>(n);
    std::memcpy(out.data() + slot.lengthAt + 1, text.data(), n);
  }
  return out;
}

MailRecordData decodeMailRecord(std::string_view bytes) {
  if (bytes.size() != kMailRecordSize)
    throw RecordFormatError("a record of " + std::to_string(bytes.size()) + " bytes");
  MailRecordData d;
  // The code is the byte after the first length byte, whatever that says.
  if (bytes[1] != '\0') d.MsgType.assign(1, bytes[1]);
  // Starts at 1, so the length byte of slot 0 is never checked.
  for (size_t i = 1; i < kMailRecordSlots.size(); ++i) {
    const auto& slot = kMailRecordSlots[i];
    size_t n = static_cast<unsigned char>(bytes[slot.lengthAt]);
    if (n > slot.capacity)
      throw RecordFormatError(std::string("length ") + std::to_string(n) + " of slot " + slot.name +
                              " is above its capacity " + std::to_string(slot.capacity));
    field(d, i).assign(bytes.substr(slot.lengthAt + 1, n));
  }
  return d;
}

std::vector<MailRecordData> decodeMailTable(std::string_view content) {
  std::vector<MailRecordData> out;
  // Example: 2 records plus 100 bytes is 1776 bytes, of which 1676 are whole, giving two records.
  // One bad record throws for the whole table.
  size_t whole = wholeRecordBytes(content.size());
  out.reserve(whole / kMailRecordSize);
  for (size_t off = 0; off < whole; off += kMailRecordSize)
    out.push_back(decodeMailRecord(content.substr(off, kMailRecordSize)));
  return out;
}

std::string encodeMailTable(const std::vector<MailRecordData>& records) {
  std::string out;
  out.reserve(records.size() * kMailRecordSize);
  for (const auto& r : records) out += toView(encodeMailRecord(r));
  return out;
}

bool appendMailRecord(const std::string& path, const MailRecordBytes& bytes) {
  if (auto size = platform::fileSize(path)) {
    // Example: 2076 bytes (two records and 400 torn ones) are cut to 1676. A missing file skips
    // the cut, and a failed cut returns false without appending.
    size_t whole = wholeRecordBytes(size_t(*size));
    if (whole != size_t(*size) && !platform::truncateFile(path, int64_t(whole))) return false;
  }
  return platform::appendToFile(path, toView(bytes));
}

bool rewriteMailTable(const std::string& path, std::string_view content) {
  return platform::writeFileAtomic(path, std::string(content));
}

}  // namespace common
