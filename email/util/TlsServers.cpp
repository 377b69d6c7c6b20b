/*
 * Keeps the host:port keys of servers that accepted a login under TLS, in a file holding one key a
 * line. Each public call takes the mutex and rereads the file through loadLocked before it acts,
 * so hand edits count at once. remember moves the key to the end, drops the front past the bound
 * and rewrites the file through writeLocked. writeFailed_ freezes the in-memory list until a write
 * succeeds; readFailSaid_ keeps a failing read to one log line.
 */
#include "email/util/TlsServers.h"

#include <algorithm>

#include "common/Cp1252.h"
#include "email/rt/DiskWrite.h"
#include "email/rt/Log.h"
#include "platform/Files.h"

namespace email::util {

namespace {

// The file never grows past kMaxEntries lines of the longest keys ("[",
// host, "]:", five digits, LF); a longer one was not written by us.
constexpr size_t kMaxLineBytes = TlsServers::kMaxHostBytes + 9;
// 253 + 9 = 262 bytes a line, so the file stays under 262000 bytes; a larger one is not read.
constexpr size_t kMaxFileBytes = TlsServers::kMaxEntries * kMaxLineBytes;

// Printable ASCII except blank and '%'; ':', '[' and ']' pass so IPv6 forms can be keyed.
bool hostByteOk(unsigned char c) { return c > 0x20 && c < 0x7f && c != '%'; }

}  // namespace

TlsServers& TlsServers::shared() {
  static TlsServers* servers = new TlsServers(kFileName);  // lives to the end of the process
  return *servers;
}

TlsServers::TlsServers(std::string path) : path_(std::move(path)) {}

std::string TlsServers::keyOf(const std::string& host, int port) {
  if (host.empty() || host.size() > kMaxHostBytes || port < 0 || port > 65535) return "";
  if (!std::all_of(host.begin(), host.end(), [](char c) { return hostByteOk(static_cast<unsigned char>(c)); }))
    return "";
  std::string h = common::asciiLower(host);
  // A colon marks an IPv6 address, which gets brackets unless already bracketed: ("::1", 143)
  // gives "[::1]:143".
  if (h.find(':') != std::string::npos && h.front() != '[') h = "[" + h + "]";
  return h + ":" + std::to_string(port);
}

void TlsServers::loadLocked() {
  // What could not be written is known to this run alone: the file would
  // forget it.
  if (writeFailed_) return;
  // A missing file means nothing seen, so deleting it forgets every server at once.
  if (!platform::isRegularFile(path_)) {
    entries_.clear();
    return;
  }
  auto data = platform::readOutsideFile(path_, kMaxFileBytes, false);
  if (!data.data) {
    // The log line comes once until a read succeeds again; entries_ is left as it was.
    if (!readFailSaid_) rt::out("TLS servers: " + path_ + " not read (" + data.error + "); what this run knows holds");
    readFailSaid_ = true;
    return;
  }
  readFailSaid_ = false;
  entries_.clear();
  const std::string& text = *data.data;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // A line as keyOf makes it; a hand-written one in capitals counts too.
    size_t colon = line.rfind(':');
    // Rejects a line with no colon, an empty port or more than five port characters, for example
    // "bad:1234567".
    if (colon == std::string::npos || colon + 1 == line.size() || colon + 6 < line.size()) continue;
    std::string host = line.substr(0, colon);
    // The brackets come off so that keyOf puts them back in the one form it writes.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    int port = 0;
    bool digits = true;
    // At most five digits reach here, so port stays below 100000; keyOf rejects anything above
    // 65535.
    for (size_t i = colon + 1; i < line.size(); ++i) {
      if (line[i] < '0' || line[i] > '9') digits = false;
      else port = port * 10 + (line[i] - '0');
    }
    // Going through keyOf lowercases the host and checks its bytes again: "B.Example:143" becomes
    // "b.example:143".
    std::string key = digits ? keyOf(host, port) : "";
    // Only the first line of a duplicate key counts.
    if (key.empty() || std::find(entries_.begin(), entries_.end(), key) != entries_.end()) continue;
    entries_.push_back(key);
    // Past the bound the oldest lines give way, keeping the last kMaxEntries.
    if (entries_.size() > kMaxEntries) entries_.pop_front();
  }
}

bool TlsServers::seen(const std::string& host, int port) {
  std::string key = keyOf(host, port);
  // A host that keyOf rejects is never seen, and the file is not read.
  if (key.empty()) return false;
  std::lock_guard<std::mutex> g(m_);
  loadLocked();
  return std::find(entries_.begin(), entries_.end(), key) != entries_.end();
}

void TlsServers::remember(const std::string& host, int port) {
  std::string key = keyOf(host, port);
  if (key.empty()) return;
  std::lock_guard<std::mutex> g(m_);
  loadLocked();
  // The newest place already: nothing to write (a regular login costs no
  // rewrite of the file).
  if (!entries_.empty() && entries_.back() == key) return;
  // A key already known moves from its place to the end instead of being added twice.
  auto it = std::find(entries_.begin(), entries_.end(), key);
  if (it != entries_.end()) entries_.erase(it);
  entries_.push_back(key);
  std::string dropped;
  // Each call adds one key at most, so at most one drops, and it is logged after the write.
  if (entries_.size() > kMaxEntries) {
    dropped = std::move(entries_.front());
    entries_.pop_front();
  }
  writeLocked();
  if (!dropped.empty())
    rt::out("TLS servers: " + dropped + " forgotten, the server used longest ago (" + path_ + " keeps the " +
            std::to_string(kMaxEntries) + " used last)");
}

size_t TlsServers::size() {
  std::lock_guard<std::mutex> g(m_);
  loadLocked();
  return entries_.size();
}

void TlsServers::writeLocked() {
  std::string text;
  for (const auto& e : entries_) text += e + "\n";
  std::string why;
  bool ok = rt::replaceFile(path_, text, &why);
  if (!ok && !writeFailed_) {
    rt::out("TLS servers: cannot write " + path_ + (why.empty() ? "" : " (" + why + ")") +
            "; a server seen with TLS is remembered only until the engine ends");
  } else if (ok && writeFailed_) {
    rt::out("TLS servers: " + path_ + " written again");
  }
  // The flag changes only after the log lines, so only a change between failing and writing is
  // logged; while it is set, loadLocked keeps memory over the file.
  writeFailed_ = !ok;
}

}  // namespace email::util
