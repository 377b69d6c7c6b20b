// ModelFile.h - the model file: one gzip member holding one model record.
//
// Inside the gzip stream (all integers little-endian):
//   magic "QVREC\r\n\x1A", container version u16 = 1, type-name length u16,
//   type name ("email.filter.BooleanArrays"), record version u32 = 1, body
//   length u64, body (each field: one kind byte + value), "END\0".
//   kinds: 1 i32 | 2 i64 | 3 text (u32 length, 0xFFFFFFFF absent, bytes)
//          4 text list (u32 count or absent, then u32 length + bytes each)
//          5 i32 list (u32 count or absent, then the values)
//
//   try { BooleanArrays model = ModelFile::load(path); }
//   catch (const ModelLoadError& e) { rt::err(e.engineLine(path)); rt::exit(e.exitStatus()); }
#ifndef EMAIL_FILTER_MODELFILE_H
#define EMAIL_FILTER_MODELFILE_H

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "email/filter/BooleanArrays.h"

namespace email::filter {

// ModelLoadError: why a model file could not be used.
class ModelLoadError : public std::runtime_error {
 public:
  enum class Kind {
    Missing,     // no file at the path: exit status 4
    Unreadable,  // unreadable, not gzip, truncated, damaged or no record of ours: 2
    OtherKind,   // a well-formed record of another kind or version: 3
  };
  ModelLoadError(Kind kind, const std::string& what) : std::runtime_error(what), kind_(kind) {}
  Kind kind() const { return kind_; }
  // exitStatus: 4, 2 or 3.
  int exitStatus() const;
  // engineLine: the engine's line for this failure on standard error:
  // path + " does not exist.", "IOException thrown while trying to read
  // Boolean Array object!" or "ClassNotFoundException thrown while trying to
  // read Boolean Array object!".
  std::string engineLine(const std::string& path) const;

 private:
  Kind kind_;
};

class ModelFile {
 public:
  static constexpr const char* kTypeName = "email.filter.BooleanArrays";
  static constexpr uint16_t kContainerVersion = 1;
  static constexpr uint32_t kRecordVersion = 1;
  static constexpr uint64_t kMaxPayload = 256ull << 20;

  // load reads and checks a model file; ModelLoadError on any failure.
  static BooleanArrays load(const std::string& path);
  // save writes path + ".tmp", flushes it to disk and renames it over path;
  // std::runtime_error on failure, the temporary file removed and the old
  // file untouched.
  static void save(const BooleanArrays& model, const std::string& path);

  // encodeBody: the model's fields as a record body.
  static std::string encodeBody(const BooleanArrays& model);
  // writeRecord: a whole payload (before compression) around a body.
  static std::string writeRecord(std::string_view typeName, uint32_t recordVersion, std::string_view body);
  // gzip / gunzip: one gzip member; gunzip throws ModelLoadError(Unreadable).
  static std::string gzip(std::string_view payload);
  static std::string gunzip(std::string_view file);
};

}  // namespace email::filter

#endif  // EMAIL_FILTER_MODELFILE_H
