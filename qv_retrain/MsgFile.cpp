#include "qv_retrain/MsgFile.h"

#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-stdio.h>
#include <gsf/gsf-utils.h>

#include <cstdio>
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

// Budget: what one conversion reads from the item, at most the drop limit
// in all (a stream whose sectors another one shares counts each time it is
// read). A read beyond it sets over, and the item is refused whole.
struct Budget {
  size_t read = 0;
  bool over = false;
  bool take(size_t n) {
    if (over || n > kMaxDropItemBytes - read) {
      over = true;
      return false;
    }
    read += n;
    return true;
  }
};

// readStream reads a whole child stream within the budget.
std::optional<std::string> readStream(GsfInfile* dir, const std::string& name, Budget& budget) {
  Ref<GsfInput> in(gsf_infile_child_by_name(dir, name.c_str()));
  if (!in.p) return std::nullopt;
  gsf_off_t size = gsf_input_size(in.p);
  if (size < 0) return std::nullopt;
  if (static_cast<uint64_t>(size) > kMaxDropItemBytes || !budget.take(static_cast<size_t>(size))) {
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
std::optional<int64_t> timeProp(GsfInfile* dir, size_t headerSize, unsigned id, Budget& budget) {
  auto props = readStream(dir, "__properties_version1.0", budget);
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
// transport headers, which describe the original body, not ours.
std::string withoutMimeHeaders(const std::string& headers) {
  std::string out;
  bool skipping = false;
  size_t pos = 0;
  while (pos < headers.size()) {
    size_t lf = headers.find('\n', pos);
    std::string line = headers.substr(pos, lf == std::string::npos ? std::string::npos : lf - pos);
    pos = lf == std::string::npos ? headers.size() : lf + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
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

std::optional<MsgConversion> ConvertMsg(const std::string& path, std::string* error) {
  auto fail = [&](const std::string& why) -> std::optional<MsgConversion> {
    if (error) *error = why;
    return std::nullopt;
  };
  auto size = platform::fileSize(path);
  if (!size || *size > static_cast<int64_t>(kMaxDropItemBytes)) return fail("not a readable message item");
  GError* err = nullptr;
  Ref<GsfInput> input(gsf_input_stdio_new(path.c_str(), &err));
  if (!input.p) {
    if (err) g_error_free(err);
    return fail("cannot open the message item");
  }
  Ref<GsfInfile> msg(gsf_infile_msole_new(input.p, &err));
  if (!msg.p) {
    if (err) g_error_free(err);
    return fail("not a compound file");
  }
  Budget budget;
  auto subject = stringProp(msg.p, kSubject, budget);
  auto senderEmail = stringProp(msg.p, kSenderEmail, budget);
  auto body = stringProp(msg.p, kBody, budget);
  auto tooLarge = [&] { return fail("the message would be larger than " + std::to_string(kMaxDropItemBytes) + " bytes"); };
  if (budget.over) return tooLarge();
  if (!subject && !senderEmail && !body) return fail("not a message item");

  MsgConversion conv;
  std::optional<int64_t> delivered = timeProp(msg.p, 32, kDeliveryTime, budget);
  std::optional<int64_t> dated = delivered ? delivered : timeProp(msg.p, 32, kSubmitTime, budget);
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
