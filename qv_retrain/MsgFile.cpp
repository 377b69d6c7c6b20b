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

// readStream reads a whole child stream, bounded by the drop limit.
std::optional<std::string> readStream(GsfInfile* dir, const std::string& name) {
  Ref<GsfInput> in(gsf_infile_child_by_name(dir, name.c_str()));
  if (!in.p) return std::nullopt;
  gsf_off_t size = gsf_input_size(in.p);
  if (size < 0 || static_cast<uint64_t>(size) > kMaxDropItemBytes) return std::nullopt;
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
std::optional<std::string> stringProp(GsfInfile* dir, unsigned id) {
  char name[32];
  std::snprintf(name, sizeof name, "__substg1.0_%04X001F", id);
  if (auto v = readStream(dir, name)) {
    std::string u = utf16ToUtf8(*v);
    return cutAtNul(u);
  }
  std::snprintf(name, sizeof name, "__substg1.0_%04X001E", id);
  if (auto v = readStream(dir, name)) return common::cp1252ToUtf8(cutAtNul(*v));
  return std::nullopt;
}

std::optional<std::string> binaryProp(GsfInfile* dir, unsigned id) {
  char name[32];
  std::snprintf(name, sizeof name, "__substg1.0_%04X0102", id);
  return readStream(dir, name);
}

// timeProp: a FILETIME property of the fixed-size property stream, as
// seconds since 1970.
std::optional<int64_t> timeProp(GsfInfile* dir, size_t headerSize, unsigned id) {
  auto props = readStream(dir, "__properties_version1.0");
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

struct Attachment {
  std::string name, mime, data;
};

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
  auto subject = stringProp(msg.p, kSubject);
  auto senderEmail = stringProp(msg.p, kSenderEmail);
  auto body = stringProp(msg.p, kBody);
  if (!subject && !senderEmail && !body) return fail("not a message item");

  MsgConversion conv;
  std::optional<int64_t> delivered = timeProp(msg.p, 32, kDeliveryTime);
  std::optional<int64_t> dated = delivered ? delivered : timeProp(msg.p, 32, kSubmitTime);
  if (delivered) conv.fields.DateStr = DeliveryTimeText(*delivered);
  conv.fields.FromAddr = common::utf8ToCp1252(senderEmail.value_or(""));
  conv.fields.Subject = common::utf8ToCp1252(subject.value_or(""));

  std::vector<Attachment> attachments;
  int children = gsf_infile_num_children(msg.p);
  for (int i = 0; i < children && attachments.size() < kMaxAttachments; ++i) {
    const char* name = gsf_infile_name_by_index(msg.p, i);
    if (!name || std::string(name).rfind("__attach_version1.0_#", 0) != 0) continue;
    Ref<GsfInput> child(gsf_infile_child_by_index(msg.p, i));
    if (!child.p || !GSF_IS_INFILE(child.p)) continue;
    GsfInfile* dir = GSF_INFILE(child.p);
    Attachment a;
    a.data = binaryProp(dir, kAttachData).value_or("");
    a.name = stringProp(dir, kAttachLongFilename).value_or(stringProp(dir, kAttachFilename).value_or("attachment"));
    a.mime = stringProp(dir, kAttachMime).value_or("application/octet-stream");
    attachments.push_back(std::move(a));
  }

  std::string head;
  if (auto headers = stringProp(msg.p, kTransportHeaders); headers && !headers->empty()) {
    head = withoutMimeHeaders(*headers);
  } else {
    std::string name = stringProp(msg.p, kSenderName).value_or("");
    std::string from;
    for (char c : senderEmail.value_or(""))
      if (static_cast<unsigned char>(c) >= ' ' && c != '<' && c != '>') from += c;
    head += "From: " + (name.empty() || name == from ? from : headerText("\"" + name + "\"") + " <" + from + ">") + "\r\n";
    if (auto to = stringProp(msg.p, kDisplayTo); to && !to->empty()) head += "To: " + headerText(*to) + "\r\n";
    if (auto cc = stringProp(msg.p, kDisplayCc); cc && !cc->empty()) head += "Cc: " + headerText(*cc) + "\r\n";
    head += "Subject: " + headerText(subject.value_or("")) + "\r\n";
    if (dated) head += "Date: " + rfc2822Date(*dated) + "\r\n";
  }
  head += "MIME-Version: 1.0\r\n";

  const std::string text = base64Lines(body.value_or(""));
  std::string out;
  if (attachments.empty()) {
    out = head + "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\n" + text;
  } else {
    // The boundary comes from the item's bytes: the same item always gives
    // the same message, so a second drop of it is found as a duplicate.
    const std::string boundary = "----=_QV_" + Md5OfFile(path);
    out = head + "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n";
    out += "--" + boundary + "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
           text;
    for (const auto& a : attachments) {
      std::string fname = headerText(a.name);
      for (char& c : fname)
        if (c == '"' || c == '\r' || c == '\n') c = '_';
      std::string mime = a.mime;
      for (char& c : mime)
        if (static_cast<unsigned char>(c) <= ' ' || c == ';' || c == '"') c = '_';
      out += "--" + boundary + "\r\nContent-Type: " + mime + "; name=\"" + fname +
             "\"\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: attachment; filename=\"" + fname +
             "\"\r\n\r\n" + base64Lines(a.data);
    }
    out += "--" + boundary + "--\r\n";
  }
  conv.rfc822 = std::move(out);
  return conv;
}

}  // namespace qv_retrain
