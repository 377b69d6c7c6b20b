#include "qv_retrain/MsgFile.h"

#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-stdio.h>
#include <gsf/gsf-utils.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "common/Cp1252.h"
#include "platform/Files.h"
#include "platform/Time.h"
#include "qv_retrain/DropItems.h"
#include "qv_retrain/FileRecU.h"

namespace qv_retrain {

namespace {

constexpr size_t kMaxAttachments = 500;

// The compound file's directory as a message item has it: a tree of
// storages and streams no deeper than this (counting the sibling links,
// which a real item keeps balanced), of at most this many entries, at most
// so many in one storage (the compound file reader sorts each storage's
// entries by insertion, in time that grows with their square).
constexpr unsigned kMaxDirectoryDepth = 1000;
constexpr size_t kMaxDirectoryEntries = 50000;
constexpr size_t kMaxStorageEntries = 4096;

// Property ids.
constexpr unsigned kSubject = 0x0037, kTransportHeaders = 0x007D, kSenderName = 0x0C1A, kSenderEmail = 0x0C1F,
                   kDisplayTo = 0x0E04, kDisplayCc = 0x0E03, kBody = 0x1000, kDeliveryTime = 0x0E06,
                   kSubmitTime = 0x0039, kAttachData = 0x3701, kAttachFilename = 0x3704, kAttachLongFilename = 0x3707,
                   kAttachMime = 0x370E;

template <typename T>
struct Ref {
  T* p = nullptr;
  explicit Ref(T* q) : p(q) {}
  ~Ref() {
    if (p) g_object_unref(p);
  }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
};

// Budget: what one conversion reads from the item's streams, at most the
// item's own size (streams that do not share their sectors cannot hold
// more; a stream whose sectors another one shares counts each time it is
// read) and at most the drop limit. A read beyond it sets over, and the item
// is refused whole, so the message stays within a small multiple of the item.
struct Budget {
  size_t limit = kMaxDropItemBytes;
  size_t read = 0;
  bool over = false;
  bool take(size_t n) {
    if (over || n > limit - read) {
      over = true;
      return false;
    }
    read += n;
    return true;
  }
};

// CompoundFile reads the structure of a compound file straight from its
// bytes, as the compound file reader will read it: the header, the sector
// allocation table, the directory's chain and the directory entries (a flat
// array of 128-byte records).
class CompoundFile {
 public:
  explicit CompoundFile(GsfInput* in) : in_(in), size_(gsf_input_size(in)) {}

  // directoryFault: why the item's directory is not one a message item has
  // (an allocation table other than its header describes, a chain that
  // loops, not a tree, deeper than kMaxDirectoryDepth, more than
  // kMaxDirectoryEntries entries reached from the root); empty when it is.
  // The walk is iterative and visits each entry once.
  std::string directoryFault() {
    uint8_t header[512];
    if (size_ < 512 || !read(0, header, sizeof header) ||
        std::memcmp(header, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) != 0)
      return "not a compound file";
    const unsigned shift = le16(header + 0x1E);
    if (shift < 9 || shift > 16) return "not a compound file";
    sector_ = size_t{1} << shift;
    if (static_cast<uint64_t>(size_) < sector_) return "not a compound file";
    sectors_ = static_cast<uint64_t>(size_) / sector_ - 1;  // whole sectors after the header's
    if (std::string fault = tableFault(header); !fault.empty()) return fault;
    // The directory's chain, up to the first value that is no sector of the
    // table (the end mark, or any other mark).
    std::vector<uint32_t> dir;
    std::vector<bool> inChain(table_.size());
    for (uint32_t s = le32(header + 0x30); s < table_.size(); s = table_[s]) {
      if (inChain[s]) return kLoops;
      if (s >= sectors_) return "not a compound file";
      inChain[s] = true;
      dir.push_back(s);
    }
    const size_t perSector = sector_ / 128;
    const uint64_t entries = dir.size() * perSector;
    if (entries == 0) return "not a compound file";

    // Depth first from the root, as a reader that recurses would go; each
    // entry counted in the storage it belongs to.
    struct Step {
      uint32_t at;
      unsigned depth;
      uint32_t storage;
    };
    std::vector<bool> seen(static_cast<size_t>(entries));
    std::vector<uint32_t> inStorage(static_cast<size_t>(entries));
    std::vector<Step> todo{{0, 0, 0}};
    size_t reached = 0;
    uint8_t e[128];
    while (!todo.empty()) {
      const Step step = todo.back();
      todo.pop_back();
      const uint32_t at = step.at;
      if (at >= entries) continue;  // no entry (0xFFFFFFFF) or out of the directory
      if (seen[at]) return "the message item's directory is not a tree";
      seen[at] = true;
      if (step.depth > kMaxDirectoryDepth) return "the message item's directory is deeper than a message has";
      if (++reached > kMaxDirectoryEntries) return "the message item has more entries than a message has";
      if (at != 0 && ++inStorage[step.storage] > kMaxStorageEntries)
        return "the message item has more entries in one storage than a message has";
      if (!read(dir[at / perSector] * sector_ + sector_ + at % perSector * 128, e, sizeof e)) return "not a compound file";
      const uint8_t type = e[66];
      if (type != 1 && type != 2 && type != 5) continue;  // unused: not followed
      if (type != 2 || at == 0) todo.push_back({le32(e + 76), step.depth + 1, at});  // a storage's (the root's) own
      todo.push_back({le32(e + 72), step.depth + 1, step.storage});                  // the siblings
      todo.push_back({le32(e + 68), step.depth + 1, step.storage});
    }
    return {};
  }

 private:
  static constexpr const char* kLoops = "a sector chain of the message item loops";
  static constexpr const char* kNotAsDescribed = "the message item's allocation table is not the one its header describes";
  static constexpr uint32_t kFree = 0xFFFFFFFF, kFirstMark = 0xFFFFFFFC;

  static uint32_t le16(const uint8_t* p) { return p[0] | p[1] << 8; }
  static uint32_t le32(const uint8_t* p) { return le16(p) | le16(p + 2) << 16; }

  // tableFault reads the allocation table into table_ as the compound file
  // reader does: as many table sectors as the header counts, the first 109
  // named in the header, the rest in exactly as many extra sectors (each
  // naming the next in its last place) as the header counts; a table sector
  // named as free gives free entries. An item whose counts disagree is
  // refused (the reader takes a missing part of the table as zeros, a chain
  // that runs on through sector 0), as is one whose table names a sector
  // that is not in the item, or an extra sector twice.
  std::string tableFault(const uint8_t* header) {
    const uint32_t perSector = static_cast<uint32_t>(sector_ / 4);
    const uint32_t tableSectors = le32(header + 0x2C);
    const uint64_t extra = tableSectors > 109 ? (uint64_t{tableSectors} - 109 + perSector - 2) / (perSector - 1) : 0;
    if (tableSectors >= sectors_ || le32(header + 0x48) != extra) return kNotAsDescribed;
    std::vector<uint32_t> named;
    for (unsigned i = 0; i < 109 && named.size() < tableSectors; ++i) named.push_back(le32(header + 0x4C + 4 * i));
    std::vector<uint8_t> block(sector_);
    std::vector<bool> seenExtra(static_cast<size_t>(sectors_));
    uint32_t at = le32(header + 0x44);
    for (uint64_t n = 0; n < extra; ++n) {
      if (at >= sectors_) return kNotAsDescribed;
      if (seenExtra[at]) return kLoops;
      seenExtra[at] = true;
      if (!readSector(at, block.data())) return kNotAsDescribed;
      for (uint32_t i = 0; i + 1 < perSector && named.size() < tableSectors; ++i) named.push_back(le32(&block[4 * i]));
      at = le32(&block[sector_ - 4]);
    }
    table_.assign(size_t{tableSectors} * perSector, kFree);
    for (size_t k = 0; k < named.size(); ++k) {
      if (named[k] == kFree) continue;
      if (named[k] >= sectors_ || !readSector(named[k], block.data())) return kNotAsDescribed;
      for (uint32_t i = 0; i < perSector; ++i) {
        const uint32_t v = le32(&block[4 * i]);
        if (v >= table_.size() && v < kFirstMark) return kNotAsDescribed;
        table_[k * perSector + i] = v;
      }
    }
    return {};
  }

  bool read(uint64_t at, uint8_t* out, size_t n) {
    return at + n <= static_cast<uint64_t>(size_) && gsf_input_seek(in_, static_cast<gsf_off_t>(at), G_SEEK_SET) == FALSE &&
           gsf_input_read(in_, n, out) != nullptr;
  }
  bool readSector(uint32_t s, uint8_t* out) { return read((uint64_t{s} + 1) * sector_, out, sector_); }

  GsfInput* in_;
  gsf_off_t size_;
  size_t sector_ = 512;
  uint64_t sectors_ = 0;
  std::vector<uint32_t> table_;  // the next sector of each sector's chain, or a mark
};

// readStream reads a whole child stream within the budget.
std::optional<std::string> readStream(GsfInfile* dir, const std::string& name, Budget& budget) {
  Ref<GsfInput> in(gsf_infile_child_by_name(dir, name.c_str()));
  if (!in.p) return std::nullopt;
  gsf_off_t size = gsf_input_size(in.p);
  if (size < 0) return std::nullopt;
  if (static_cast<uint64_t>(size) > budget.limit || !budget.take(static_cast<size_t>(size))) {
    budget.over = true;  // also for a size that does not fit a size_t
    return std::nullopt;
  }
  std::string out(static_cast<size_t>(size), '\0');
  if (size > 0 && !gsf_input_read(in.p, static_cast<size_t>(size), reinterpret_cast<guint8*>(out.data())))
    return std::nullopt;
  return out;
}

std::string utf16ToUtf8(const std::string& bytes) {
  gsize written = 0;
  gchar* s = g_convert(bytes.data(), static_cast<gssize>(bytes.size() & ~size_t{1}), "UTF-8", "UTF-16LE", nullptr,
                       &written, nullptr);
  if (!s) return {};
  std::string out(s, written);
  g_free(s);
  return out;
}

std::string cutAtNul(std::string s) {
  size_t z = s.find('\0');
  if (z != std::string::npos) s.resize(z);
  return s;
}

// stringProp reads a string property in UTF-8 (UTF-16 or 8-bit form).
std::optional<std::string> stringProp(GsfInfile* dir, unsigned id, Budget& budget) {
  char name[32];
  std::snprintf(name, sizeof name, "__substg1.0_%04X001F", id);
  if (auto v = readStream(dir, name, budget)) {
    std::string u = utf16ToUtf8(*v);
    return cutAtNul(u);
  }
  std::snprintf(name, sizeof name, "__substg1.0_%04X001E", id);
  if (auto v = readStream(dir, name, budget)) return common::cp1252ToUtf8(cutAtNul(*v));
  return std::nullopt;
}

std::optional<std::string> binaryProp(GsfInfile* dir, unsigned id, Budget& budget) {
  char name[32];
  std::snprintf(name, sizeof name, "__substg1.0_%04X0102", id);
  return readStream(dir, name, budget);
}

// timeProp: a FILETIME property of the fixed-size property stream, as
// seconds since 1970.
std::optional<int64_t> timeProp(const std::optional<std::string>& props, size_t headerSize, unsigned id) {
  if (!props || props->size() < headerSize) return std::nullopt;
  for (size_t at = headerSize; at + 16 <= props->size(); at += 16) {
    auto u32 = [&](size_t o) {
      uint32_t v = 0;
      for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>((*props)[at + o + static_cast<size_t>(i)]);
      return v;
    };
    uint32_t tag = u32(0);
    if (tag != (id << 16 | 0x0040)) continue;
    uint64_t ft = static_cast<uint64_t>(u32(12)) << 32 | u32(8);
    if (ft < 116444736000000000ull) return std::nullopt;
    return static_cast<int64_t>((ft - 116444736000000000ull) / 10000000ull);
  }
  return std::nullopt;
}

bool isAscii(const std::string& s) {
  for (unsigned char c : s)
    if (c >= 0x80 || c == '\r' || c == '\n') return false;
  return true;
}

std::string base64Lines(const std::string& data) {
  gchar* b = g_base64_encode(reinterpret_cast<const guchar*>(data.data()), data.size());
  std::string flat(b);
  g_free(b);
  std::string out;
  for (size_t i = 0; i < flat.size(); i += 76) out += flat.substr(i, 76) + "\r\n";
  return out;
}

// headerText: a header value, RFC 2047 encoded when it is not plain ASCII.
std::string headerText(const std::string& utf8) {
  if (isAscii(utf8)) return utf8;
  std::string flat = base64Lines(utf8);
  std::string b;
  for (char c : flat)
    if (c != '\r' && c != '\n') b += c;
  return "=?UTF-8?B?" + b + "?=";
}

// withoutMimeHeaders drops the MIME lines (and their continuations) of
// transport headers, which describe the original body, not ours. A line
// ends at CR LF, LF or a lone CR, and each is written with CR LF.
std::string withoutMimeHeaders(const std::string& headers) {
  std::string out;
  bool skipping = false;
  size_t pos = 0;
  while (pos < headers.size()) {
    size_t end = headers.find_first_of("\r\n", pos);
    std::string line = headers.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    pos = end == std::string::npos ? headers.size() : end + 1;
    if (end != std::string::npos && headers[end] == '\r' && pos < headers.size() && headers[pos] == '\n') ++pos;
    if (line.empty()) break;  // the end of the header block
    bool continuation = line[0] == ' ' || line[0] == '\t';
    if (!continuation)
      skipping = common::startsWithNoCase(line, "content-") || common::startsWithNoCase(line, "mime-version:");
    if (!skipping) out += line + "\r\n";
  }
  return out;
}

std::string rfc2822Date(int64_t t) { return platform::formatLocal(t * 1000, "%a, %d %b %Y %H:%M:%S %z"); }

// base64Size: the length of base64Lines' text for n bytes.
size_t base64Size(size_t n) {
  size_t flat = (n + 2) / 3 * 4;
  return flat + (flat + 75) / 76 * 2;
}

}  // namespace

namespace {

// openChecked opens an item whose size and directory the compound file
// reader may be given (that reader walks the directory recursively); null
// with *fault set otherwise.
GsfInput* openChecked(const std::string& path, std::string* fault) {
  auto size = platform::fileSize(path);
  if (!size || *size > static_cast<int64_t>(kMaxDropItemBytes)) {
    *fault = "not a readable message item";
    return nullptr;
  }
  GError* err = nullptr;
  GsfInput* input = gsf_input_stdio_new(path.c_str(), &err);
  if (!input) {
    if (err) g_error_free(err);
    *fault = "cannot open the message item";
    return nullptr;
  }
  *fault = CompoundFile(input).directoryFault();
  if (fault->empty() && gsf_input_seek(input, 0, G_SEEK_SET)) *fault = "cannot read the message item";
  if (fault->empty()) return input;
  g_object_unref(input);
  return nullptr;
}

}  // namespace

std::string MsgShapeFault(const std::string& path) {
  std::string fault;
  Ref<GsfInput> input(openChecked(path, &fault));
  return fault;
}

std::optional<MsgConversion> ConvertMsg(const std::string& path, std::string* error) {
  auto fail = [&](const std::string& why) -> std::optional<MsgConversion> {
    if (error) *error = why;
    return std::nullopt;
  };
  std::string fault;
  Ref<GsfInput> input(openChecked(path, &fault));
  if (!input.p) return fail(fault);
  auto size = platform::fileSize(path);
  if (!size) return fail("not a readable message item");
  GError* err = nullptr;
  Ref<GsfInfile> msg(gsf_infile_msole_new(input.p, &err));
  if (!msg.p) {
    if (err) g_error_free(err);
    return fail("not a compound file");
  }
  Budget budget;
  budget.limit = std::min(kMaxDropItemBytes, static_cast<size_t>(*size));
  auto subject = stringProp(msg.p, kSubject, budget);
  auto senderEmail = stringProp(msg.p, kSenderEmail, budget);
  auto body = stringProp(msg.p, kBody, budget);
  auto tooLarge = [&] {
    if (budget.over && budget.limit < kMaxDropItemBytes) return fail("the message item's streams hold more than the item");
    return fail("the message would be larger than " + std::to_string(kMaxDropItemBytes) + " bytes");
  };
  if (budget.over) return tooLarge();
  if (!subject && !senderEmail && !body) return fail("not a message item");

  MsgConversion conv;
  const auto props = readStream(msg.p, "__properties_version1.0", budget);
  std::optional<int64_t> delivered = timeProp(props, 32, kDeliveryTime);
  std::optional<int64_t> dated = delivered ? delivered : timeProp(props, 32, kSubmitTime);
  if (delivered) conv.fields.DateStr = DeliveryTimeText(*delivered);
  conv.fields.FromAddr = common::utf8ToCp1252(senderEmail.value_or(""));
  conv.fields.Subject = common::utf8ToCp1252(subject.value_or(""));

  // The attachments are read one at a time, as they are written out.
  std::vector<int> attachments;
  int children = gsf_infile_num_children(msg.p);
  for (int i = 0; i < children && attachments.size() < kMaxAttachments; ++i) {
    const char* name = gsf_infile_name_by_index(msg.p, i);
    if (name && std::string(name).rfind("__attach_version1.0_#", 0) == 0) attachments.push_back(i);
  }

  std::string head;
  if (auto headers = stringProp(msg.p, kTransportHeaders, budget); headers && !headers->empty()) {
    head = withoutMimeHeaders(*headers);
  } else {
    std::string name = stringProp(msg.p, kSenderName, budget).value_or("");
    std::string from;
    for (char c : senderEmail.value_or(""))
      if (static_cast<unsigned char>(c) >= ' ' && c != '<' && c != '>') from += c;
    head += "From: " + (name.empty() || name == from ? from : headerText("\"" + name + "\"") + " <" + from + ">") + "\r\n";
    if (auto to = stringProp(msg.p, kDisplayTo, budget); to && !to->empty()) head += "To: " + headerText(*to) + "\r\n";
    if (auto cc = stringProp(msg.p, kDisplayCc, budget); cc && !cc->empty()) head += "Cc: " + headerText(*cc) + "\r\n";
    head += "Subject: " + headerText(subject.value_or("")) + "\r\n";
    if (dated) head += "Date: " + rfc2822Date(*dated) + "\r\n";
  }
  head += "MIME-Version: 1.0\r\n";
  if (budget.over || head.size() + base64Size(body ? body->size() : 0) > kMaxDropItemBytes) return tooLarge();

  const std::string text = base64Lines(body.value_or(""));
  body.reset();
  std::string out;
  bool attached = false;
  std::string boundary;
  for (int index : attachments) {
    Ref<GsfInput> child(gsf_infile_child_by_index(msg.p, index));
    if (!child.p || !GSF_IS_INFILE(child.p)) continue;
    GsfInfile* dir = GSF_INFILE(child.p);
    std::string data = binaryProp(dir, kAttachData, budget).value_or("");
    std::string fname = stringProp(dir, kAttachLongFilename, budget)
                            .value_or(stringProp(dir, kAttachFilename, budget).value_or("attachment"));
    std::string mime = stringProp(dir, kAttachMime, budget).value_or("application/octet-stream");
    if (budget.over) return tooLarge();
    if (!attached) {
      // The boundary comes from the item's bytes: the same item always gives
      // the same message, so a second drop of it is found as a duplicate.
      boundary = "----=_QV_" + Md5OfFile(path);
      out = head + "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n";
      out += "--" + boundary +
             "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\n" + text;
      attached = true;
    }
    fname = headerText(fname);
    for (char& c : fname)
      if (c == '"' || c == '\r' || c == '\n') c = '_';
    for (char& c : mime)
      if (static_cast<unsigned char>(c) <= ' ' || c == ';' || c == '"') c = '_';
    std::string part = "--" + boundary + "\r\nContent-Type: " + mime + "; name=\"" + fname +
                       "\"\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: attachment; filename=\"" +
                       fname + "\"\r\n\r\n";
    if (out.size() + part.size() + base64Size(data.size()) > kMaxDropItemBytes) return tooLarge();
    out += part;
    out += base64Lines(data);
  }
  if (attached) {
    out += "--" + boundary + "--\r\n";
  } else {
    out = head + "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\n" + text;
  }
  if (out.size() > kMaxDropItemBytes) return tooLarge();
  conv.rfc822 = std::move(out);
  return conv;
}

}  // namespace qv_retrain
