// ModelFile.cpp - writing and strictly reading the model record.
#include "email/filter/ModelFile.h"

#include <zlib.h>

#include <cstring>

#include "platform/FileHandle.h"
#include "platform/Files.h"

namespace email::filter {

namespace {

// The payload starts with these eight bytes, and load compares them before reading anything else.
// A sound gzip stream holding any other data therefore fails as Unreadable ("no model record") and
// never as OtherKind.
constexpr char kMagic[8] = {'Q', 'V', 'R', 'E', 'C', '\r', '\n', 0x1A};
// The closing marker. sizeof counts all four bytes, including the explicit '\0'. load requires
// exactly these bytes right after the body.
constexpr char kEnd[4] = {'E', 'N', 'D', '\0'};
// This is the length or count that marks an absent optional text or list. It is what separates an
// absent value from an empty one, which is written as 0.
constexpr uint32_t kAbsent = 0xFFFFFFFFu;
// Each body field starts with one of these kind bytes. Reader::kind checks the byte before reading
// the value, so a field that is missing or shifted fails as Unreadable instead of being read as
// another type.
enum Kind : uint8_t { kI32 = 1, kI64 = 2, kText = 3, kTextList = 4, kI32List = 5 };

// The putU* helpers write integers lowest byte first. For example, 0x0102 becomes the bytes 02 01.
// Reader::uint reverses this.
void putU16(std::string& out, uint16_t v) {
  for (int i = 0; i < 2; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void putU32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void putU64(std::string& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Signed values go through the unsigned cast and keep their two's-complement bits. For example, -1
// is written as FF FF FF FF, and Reader::i32 casts back the same way.
void putI32(std::string& out, int32_t v) {
  out.push_back(static_cast<char>(kI32));
  putU32(out, static_cast<uint32_t>(v));
}
void putI64(std::string& out, int64_t v) {
  out.push_back(static_cast<char>(kI64));
  putU64(out, static_cast<uint64_t>(v));
}
// An absent text is written as the kAbsent sentinel with no bytes after it. An empty text is
// written as length 0, so the two read back as different values.
void putText(std::string& out, const std::optional<std::string>& v) {
  out.push_back(static_cast<char>(kText));
  if (!v) {
    putU32(out, kAbsent);
    return;
  }
  putU32(out, static_cast<uint32_t>(v->size()));
  out.append(*v);
}
// The word list is always written as present, with no absent form. Reader::textList still accepts
// kAbsent, and load then rejects the model.
void putTextList(std::string& out, const std::vector<std::string>& v) {
  out.push_back(static_cast<char>(kTextList));
  putU32(out, static_cast<uint32_t>(v.size()));
  for (const std::string& s : v) {
    putU32(out, static_cast<uint32_t>(s.size()));
    out.append(s);
  }
}
void putI32List(std::string& out, const std::optional<std::vector<int32_t>>& v) {
  out.push_back(static_cast<char>(kI32List));
  if (!v) {
    putU32(out, kAbsent);
    return;
  }
  putU32(out, static_cast<uint32_t>(v->size()));
  for (int32_t x : *v) putU32(out, static_cast<uint32_t>(x));
}

// This is the one error kind used for anything structurally wrong. It maps to exit status 2 and
// the IOException line.
ModelLoadError damaged(const std::string& why) { return ModelLoadError(ModelLoadError::Kind::Unreadable, why); }

// Reader: bounds-checked reads over a byte range.
class Reader {
 public:
  // Reader borrows the bytes and does not own them, so the string it views must outlive it. pos_
  // only moves forward and never passes data_.size().
  explicit Reader(std::string_view data) : data_(data) {}
  size_t left() const { return data_.size() - pos_; }
  // The length check runs before pos_ moves. A failed read therefore throws and leaves the
  // position unchanged, and left() can never underflow.
  std::string_view take(size_t n) {
    if (n > left()) throw damaged("model record cut short");
    std::string_view v = data_.substr(pos_, n);
    pos_ += n;
    return v;
  }
  // The bytes are folded from last to first. For example, the bytes 34 12 give (0x12 << 8) | 0x34
  // = 0x1234.
  uint64_t uint(int bytes) {
    std::string_view v = take(static_cast<size_t>(bytes));
    uint64_t x = 0;
    for (int i = bytes - 1; i >= 0; --i) x = (x << 8) | static_cast<unsigned char>(v[static_cast<size_t>(i)]);
    return x;
  }
  void kind(Kind expected) {
    if (static_cast<uint8_t>(uint(1)) != expected) throw damaged("model record field of an unexpected kind");
  }
  int32_t i32() {
    kind(kI32);
    // Going through uint32_t first turns the 32-bit pattern back into a signed value. For example,
    // 0xFFFFFFFF gives -1.
    return static_cast<int32_t>(static_cast<uint32_t>(uint(4)));
  }
  int64_t i64() {
    kind(kI64);
    return static_cast<int64_t>(uint(8));
  }
  std::optional<std::string> text() {
    kind(kText);
    uint32_t n = static_cast<uint32_t>(uint(4));
    if (n == kAbsent) return std::nullopt;
    return std::string(take(n));
  }
  // Both list readers check the count against left() before allocating anything. Without the
  // check, a forged count could reserve gigabytes from a tiny file.
  std::optional<std::vector<std::string>> textList() {
    kind(kTextList);
    uint32_t n = static_cast<uint32_t>(uint(4));
    if (n == kAbsent) return std::nullopt;
    // Every entry needs at least its 4-byte length. For example, with 20 bytes left at most 5
    // entries can fit, so a larger count cannot be genuine.
    if (n > left() / 4) throw damaged("model word list longer than its record");
    std::vector<std::string> v;
    v.reserve(n);
    for (uint32_t i = 0; i < n; ++i) {
      uint32_t len = static_cast<uint32_t>(uint(4));
      v.emplace_back(take(len));
    }
    return v;
  }
  std::optional<std::vector<int32_t>> i32List() {
    kind(kI32List);
    uint32_t n = static_cast<uint32_t>(uint(4));
    if (n == kAbsent) return std::nullopt;
    // Each value takes exactly 4 bytes, so n values need 4n bytes. The same bound applies as for
    // the word list.
    if (n > left() / 4) throw damaged("model count list longer than its record");
    std::vector<int32_t> v(n);
    for (uint32_t i = 0; i < n; ++i) v[i] = static_cast<int32_t>(static_cast<uint32_t>(uint(4)));
    return v;
  }

 private:
  std::string_view data_;
  size_t pos_ = 0;
};

}  // namespace

// Unreadable falls through to the shared return of 2.
int ModelLoadError::exitStatus() const {
  switch (kind_) {
    case Kind::Missing:
      return 4;
    case Kind::OtherKind:
      return 3;
    case Kind::Unreadable:
      break;
  }
  return 2;
}

// The line for each kind matches the one listed in the header, and Unreadable falls through to the
// IOException line.
std::string ModelLoadError::engineLine(const std::string& path) const {
  switch (kind_) {
    case Kind::Missing:
      return path + " does not exist.";
    case Kind::OtherKind:
      return "ClassNotFoundException thrown while trying to read Boolean Array object!";
    case Kind::Unreadable:
      break;
  }
  return "IOException thrown while trying to read Boolean Array object!";
}

// The order of these calls is the file format. load reads the fields back in exactly this order,
// so the two must change together.
std::string ModelFile::encodeBody(const BooleanArrays& m) {
  std::string body;
  putI64(body, m.startTime);
  putI64(body, m.numberOfFilesProcessed);
  putI32(body, m.numNoSpamEmails);
  putI32(body, m.numSpamEmails);
  putTextList(body, m.frequentWords);
  putI32List(body, m.noSpamTotals);
  putI32List(body, m.spamTotals);
  putText(body, m.noSpamDataLocation);
  putText(body, m.spamDataLocation);
  putText(body, m.qvConfigLoc);
  putI32(body, m.maxMessages);
  putText(body, m.qvWordLoc);
  putI32List(body, m.sortedGood);
  putI32List(body, m.sortedJunk);
  return body;
}

// The body length is written as u64 just before the body. load uses it to require that exactly the
// end marker follows the body.
std::string ModelFile::writeRecord(std::string_view typeName, uint32_t recordVersion, std::string_view body) {
  std::string out(kMagic, sizeof kMagic);
  putU16(out, kContainerVersion);
  putU16(out, static_cast<uint16_t>(typeName.size()));
  out.append(typeName);
  putU32(out, recordVersion);
  putU64(out, body.size());
  out.append(body);
  out.append(kEnd, sizeof kEnd);
  return out;
}

// A windowBits of 16 + 15 asks zlib for a gzip wrapper with a 32 KiB window. The output is sized
// from deflateBound plus slack, so a single deflate call with Z_FINISH is expected to reach
// Z_STREAM_END.
std::string ModelFile::gzip(std::string_view payload) {
  z_stream zs{};
  if (deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("cannot start compression");
  }
  std::string out;
  out.resize(deflateBound(&zs, payload.size()) + 64);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(payload.data()));
  zs.avail_in = static_cast<uInt>(payload.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&zs, Z_FINISH);
  // This is read before deflateEnd, while zs still holds the final avail_out.
  size_t produced = out.size() - zs.avail_out;
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) throw std::runtime_error("compression failed");
  out.resize(produced);
  return out;
}

// The gunzip loop inflates into 64 KiB chunks until the end of the stream. If the input runs out
// before the stream ends, inflate returns Z_BUF_ERROR, which is reported as "cut short". An empty
// file also fails this way on the first call. The size cap is checked after each chunk, so at most
// one chunk past kMaxPayload is ever held.
std::string ModelFile::gunzip(std::string_view file) {
  z_stream zs{};
  if (inflateInit2(&zs, 16 + 15) != Z_OK) throw damaged("cannot start decompression");
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(file.data()));
  zs.avail_in = static_cast<uInt>(file.size());
  std::string out;
  char chunk[65536];
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    zs.next_out = reinterpret_cast<Bytef*>(chunk);
    zs.avail_out = sizeof chunk;
    rc = inflate(&zs, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) {
      inflateEnd(&zs);
      throw damaged(rc == Z_BUF_ERROR ? "model file cut short" : "model file is not a sound gzip stream");
    }
    out.append(chunk, sizeof chunk - zs.avail_out);
    if (out.size() > kMaxPayload) {
      inflateEnd(&zs);
      throw damaged("model file content too large");
    }
  }
  // Only the first gzip member is decoded. Any input zlib has not consumed, such as a second copy
  // of the file, is rejected.
  size_t trailing = zs.avail_in;
  inflateEnd(&zs);
  if (trailing != 0) throw damaged("bytes after the model file's gzip stream");
  return out;
}

// load checks the file in this order: the file exists, it can be read, it gunzips, the magic
// matches, the container version matches, the lengths agree and the end marker is present. Only
// then does it check the type and version, read the fields in encodeBody order, require no
// leftover bytes and call finishLoad.
BooleanArrays ModelFile::load(const std::string& path) {
  // A directory is not reported as Missing. readFile is skipped for it, the file stays nullopt,
  // and the failure is Unreadable instead.
  if (!platform::fileExists(path) && !platform::directoryExists(path)) {
    throw ModelLoadError(ModelLoadError::Kind::Missing, path + " does not exist");
  }
  std::optional<std::string> file = platform::directoryExists(path) ? std::nullopt : platform::readFile(path);
  if (!file) throw damaged("cannot read " + path);
  std::string payload = gunzip(*file);
  Reader r(payload);
  if (r.left() < sizeof kMagic || std::memcmp(payload.data(), kMagic, sizeof kMagic) != 0) {
    throw damaged("no model record in " + path);
  }
  r.take(sizeof kMagic);
  if (r.uint(2) != kContainerVersion) throw damaged("unknown record container version");
  std::string typeName(r.take(static_cast<size_t>(r.uint(2))));
  uint32_t version = static_cast<uint32_t>(r.uint(4));
  uint64_t bodyLength = r.uint(8);
  // The body length plus the 4-byte marker must use up exactly what is left. A record that is
  // shorter, padded or has a wrong length is rejected here.
  if (bodyLength + sizeof kEnd != r.left()) throw damaged("model record length does not match");
  Reader body(r.take(static_cast<size_t>(bodyLength)));
  if (std::memcmp(r.take(sizeof kEnd).data(), kEnd, sizeof kEnd) != 0) throw damaged("model record end missing");
  // This check comes after the end marker is verified. Only a structurally sound record can be
  // reported as OtherKind; anything broken stays Unreadable.
  if (typeName != kTypeName || version != kRecordVersion) {
    throw ModelLoadError(ModelLoadError::Kind::OtherKind,
                         "record of type " + typeName + " version " + std::to_string(version) + ", not a model");
  }
  BooleanArrays m = BooleanArrays::forLoading();
  m.startTime = body.i64();
  m.numberOfFilesProcessed = body.i64();
  m.numNoSpamEmails = body.i32();
  m.numSpamEmails = body.i32();
  auto words = body.textList();
  if (!words) throw damaged("model without a word list");
  m.frequentWords = std::move(*words);
  auto good = body.i32List();
  auto junk = body.i32List();
  // Absent count lists load as empty vectors, unlike sortedGood and sortedJunk, which keep their
  // absence.
  m.noSpamTotals = good.value_or(std::vector<int32_t>{});
  m.spamTotals = junk.value_or(std::vector<int32_t>{});
  m.noSpamDataLocation = body.text();
  m.spamDataLocation = body.text();
  auto configLoc = body.text();
  m.maxMessages = body.i32();
  auto wordLoc = body.text();
  // Both names are checked only after maxMessages is read, because that field sits between them in
  // the body.
  if (!configLoc || !wordLoc) throw damaged("model without its settings file names");
  m.qvConfigLoc = *configLoc;
  m.qvWordLoc = *wordLoc;
  m.sortedGood = body.i32List();
  m.sortedJunk = body.i32List();
  // Any bytes left after the last field mean the body does not match this field list.
  if (body.left() != 0) throw damaged("model record longer than its fields");
  // This is the final consistency check. It is the only step left that can reject a record whose
  // fields all parse.
  if (!m.finishLoad()) throw damaged("model record inconsistent");
  return m;
}

// Before the temp file is created, any temp file left by an earlier failed save is deleted.
void ModelFile::save(const BooleanArrays& model, const std::string& path) {
  std::string data = gzip(writeRecord(kTypeName, kRecordVersion, encodeBody(model)));
  const std::string temp = path + ".tmp";
  platform::deleteFile(temp);
  platform::FileHandle h = platform::FileHandle::createNew(temp, platform::kPrivateFileMode);
  if (!h.valid()) throw std::runtime_error("cannot create " + temp + ": " + h.error());
  // The data is flushed to disk before the rename makes it visible at path.
  bool ok = h.writeAll(data) && h.sync();
  h.close();
  // On any failure the temp file is removed. path changes only through a successful rename, so the
  // old model stays intact.
  if (!ok || !platform::renameFile(temp, path)) {
    platform::deleteFile(temp);
    throw std::runtime_error("cannot write the model file " + path);
  }
}

}  // namespace email::filter
