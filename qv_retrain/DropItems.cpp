/*
 * Turns dropped items into message files in a scratch folder. SaveDropItems reads each source,
 * ClassifyItem picks its kind from size, extension and content, and writeNew stores each accepted
 * item under a fresh name. For a mailbox, ForEachMboxMessage streams out one message at a time,
 * and LooksLikeRfc822 decides which of them are kept.
 */
#include "qv_retrain/DropItems.h"

#include <atomic>

#include "common/Cp1252.h"
#include "platform/FileHandle.h"
#include "platform/Files.h"
#include "platform/Process.h"
#include "qv_retrain/Trace.h"

namespace qv_retrain {

namespace {

constexpr std::string_view kOle2Signature("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);

bool endsWithNoCase(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && common::equalsNoCase(s.substr(s.size() - tail.size()), tail);
}

// A field name is one or more printable ASCII characters other than the blank (codes 33 to 126)
// before the first colon.
bool isFieldName(std::string_view line) {
  size_t colon = line.find(':');
  if (colon == 0 || colon == std::string_view::npos) return false;
  for (size_t i = 0; i < colon; ++i) {
    unsigned char c = static_cast<unsigned char>(line[i]);
    if (c <= ' ' || c > '~') return false;
  }
  return true;
}

// writeNew stores bytes under a new name of ours in dir.
std::string writeNew(const std::string& dir, std::string_view bytes, const char* ext) {
  // The serial is shared by every call and thread, so names within one process do not repeat; a
  // name that cannot be created is skipped for the next one, up to 1000 tries.
  static std::atomic<unsigned> serial{0};
  for (int attempt = 0; attempt < 1000; ++attempt) {
    std::string path = dir + "/item-" + std::to_string(platform::currentProcessId()) + "-" +
                       std::to_string(serial++) + ext;
    auto h = platform::FileHandle::createNew(path, 0600);
    if (!h.valid()) continue;
    if (h.writeAll(bytes)) return path;
    // A failed write leaves no partial copy; the empty path tells the caller nothing was saved.
    h.close();
    platform::deleteFile(path);
    return "";
  }
  return "";
}

}  // namespace

bool LooksLikeRfc822(std::string_view bytes) {
  static const char* kKnown[] = {"from:", "to:", "subject:", "date:", "received:", "return-path:", "message-id:",
                                 "mime-version:", "delivered-to:", "x-"};
  size_t pos = 0;
  int lines = 0;
  bool known = false;
  // Only the header is checked, and at most 200 lines of it, so a huge item costs little here.
  while (pos < bytes.size() && lines < 200) {
    size_t lf = bytes.find('\n', pos);
    std::string_view line = bytes.substr(pos, lf == std::string_view::npos ? std::string_view::npos : lf - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) break;  // the end of the header
    if (line[0] == ' ' || line[0] == '\t') {
      if (lines == 0) return false;
    } else {
      if (!isFieldName(line)) return false;
      for (const char* k : kKnown)
        if (common::startsWithNoCase(line, k)) known = true;
    }
    ++lines;
    if (lf == std::string_view::npos) break;
    pos = lf + 1;
  }
  // Every line must be a field and at least one must carry a known name, with any "x-" prefix
  // counting; an empty first line gives false.
  return lines > 0 && known;
}

ItemKind ClassifyItem(std::string_view sourceName, std::string_view bytes) {
  // The size is checked first, so even a ".msg" or ".eml" over the limit is refused.
  if (bytes.size() > kMaxDropItemBytes) return ItemKind::Refused;
  if (endsWithNoCase(sourceName, ".msg")) return ItemKind::Msg;
  if (endsWithNoCase(sourceName, ".eml")) return ItemKind::Eml;
  if (bytes.substr(0, 8) == kOle2Signature) return ItemKind::Msg;
  if (bytes.substr(0, 5) == "From ") return ItemKind::Mbox;
  if (LooksLikeRfc822(bytes)) return ItemKind::Eml;
  return ItemKind::Refused;
}

namespace {

// endOfMessage: a message's length without the empty line that separates it
// from the next "From " line (that line belongs to the mailbox).
size_t endOfMessage(std::string_view m) {
  // Example: "body\r\n\r\n" keeps "body\r\n", dropping only the separating empty line.
  if (m.size() >= 4 && m.substr(m.size() - 4) == "\r\n\r\n") return m.size() - 2;
  if (m.size() >= 2 && m.substr(m.size() - 2) == "\n\n") return m.size() - 1;
  return m.size();
}

// isQuotedFrom: one or more ">" followed by "From ".
bool isQuotedFrom(std::string_view line) {
  size_t q = line.find_first_not_of('>');
  // q == 0 means no leading ">", and npos means a line of only ">"; ">Fromage" fails because
  // "Froma" is not "From ".
  return q != 0 && q != std::string_view::npos && line.substr(q, 5) == "From ";
}

}  // namespace

void ForEachMboxMessage(std::string_view bytes, const std::function<bool(std::string&&)>& visit) {
  std::string current;
  bool inMessage = false;
  size_t pos = 0;
  // Starting as true lets a "From " line at the very start open the first message; text before it
  // belongs to no message and is skipped.
  bool prevEmpty = true;
  auto finish = [&]() {
    current.resize(endOfMessage(current));
    return visit(std::move(current));
  };
  while (pos < bytes.size()) {
    size_t lf = bytes.find('\n', pos);
    size_t next = lf == std::string_view::npos ? bytes.size() : lf + 1;
    std::string_view line = bytes.substr(pos, next - pos);
    // A "From " line separates messages only after an empty line; elsewhere it stays in the body,
    // as in "x\nFrom c".
    if (prevEmpty && line.substr(0, 5) == "From ") {
      if (inMessage && !finish()) return;
      current.clear();
      inMessage = true;
    } else if (inMessage) {
      current.append(isQuotedFrom(line) ? line.substr(1) : line);
    }
    std::string_view bare = line;
    while (!bare.empty() && (bare.back() == '\n' || bare.back() == '\r')) bare.remove_suffix(1);
    prevEmpty = bare.empty();
    pos = next;
  }
  // The last message is handed over as it stands, since no separator follows it, and visit's
  // answer no longer matters.
  if (inMessage) visit(std::move(current));
}

std::vector<std::string> SplitMbox(std::string_view bytes) {
  std::vector<std::string> out;
  ForEachMboxMessage(bytes, [&](std::string&& m) {
    out.push_back(std::move(m));
    return true;
  });
  return out;
}

std::vector<std::string> SaveDropItems(const std::string& scratchDir, const std::vector<DropSource>& sources) {
  std::vector<std::string> saved;
  platform::makeDirectory(scratchDir);
  for (const auto& src : sources) {
    std::string bytes;
    std::string name;
    if (!src.localFile.empty()) {
      // Reading is capped at the item limit; a failure is traced and only this item is skipped.
      platform::OutsideFile file = platform::readOutsideFile(src.localFile, kMaxDropItemBytes);
      if (!file.data) {
        Trace("Drop : an item is not taken: " + file.error);
        continue;
      }
      bytes = std::move(*file.data);
      name = src.localFile;
    } else {
      bytes = src.bytes;
    }
    switch (ClassifyItem(name, bytes)) {
      case ItemKind::Msg:
        if (auto p = writeNew(scratchDir, bytes, ".msg"); !p.empty()) saved.push_back(p);
        break;
      case ItemKind::Eml:
        if (auto p = writeNew(scratchDir, bytes, ".eml"); !p.empty()) saved.push_back(p);
        break;
      case ItemKind::Mbox: {
        size_t taken = 0;
        ForEachMboxMessage(bytes, [&](std::string&& m) {
          // Messages that do not look like one are skipped without counting toward the limit.
          if (!LooksLikeRfc822(m)) return true;
          // The limit is checked before a message is taken, so 10,000 are taken and the 10,001st
          // stops the walk; a message counts even when its write fails.
          if (taken == kMaxMboxMessages) {
            Trace("Drop : a mailbox holds more than " + std::to_string(kMaxMboxMessages) +
                  " messages; the rest is not taken");
            return false;
          }
          ++taken;
          if (auto p = writeNew(scratchDir, m, ".eml"); !p.empty()) saved.push_back(p);
          return true;
        });
        break;
      }
      case ItemKind::Refused:
        break;
    }
  }
  return saved;
}

}  // namespace qv_retrain
