/*
 * Remembers, per key, whether a copy into SpamBox was made (Copied) or was asked for without being
 * confirmed (Unsure). The entries sit in a bounded list with the oldest first, mirrored to a text
 * file holding one "C key" or "U key" line each. shared() builds one instance and loads the file
 * on first use. Each change through set or keepOnly rewrites the whole file under the mutex.
 * copyOnce marks a key Unsure before copying and Copied after, so a run that ends between the two
 * looks in SpamBox before copying again.
 */
#include "email/util/SpamBoxCopies.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "email/rt/DiskWrite.h"
#include "email/rt/Log.h"
#include "platform/Files.h"

namespace email::util {

namespace {

// The file never grows past what kMaxEntries lines of the longest keys take.
constexpr size_t kMaxFileBytes = SpamBoxCopies::kMaxEntries * (SpamBoxCopies::kMaxKeyBytes * 3 + 4);

// escape writes a key so that it stays on one line: '%', control bytes and
// blanks as %XX.
std::string escape(const std::string& key) {
  std::string out;
  for (unsigned char c : key) {
    // Each escaped byte takes three characters (a blank becomes %20, '%' becomes %25), which is
    // why kMaxFileBytes allows three bytes per key byte.
    if (c <= 0x20 || c == 0x7f || c == '%') {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    } else {
      out += char(c);
    }
  }
  return out;
}

// Gives 0 to 15 for a hex digit in either case and -1 otherwise; unescape rejects the line on -1.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// unescape: the key of a line; false for a broken escape.
bool unescape(const std::string& text, std::string& key) {
  key.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      key += text[i];
      continue;
    }
    // A '%' needs two characters after it: "ab%4" at the end fails, and load skips that line.
    if (i + 2 >= text.size()) return false;
    int hi = hexDigit(text[i + 1]), lo = hexDigit(text[i + 2]);
    if (hi < 0 || lo < 0) return false;
    key += char(hi * 16 + lo);
    i += 2;
  }
  return true;
}

}  // namespace

SpamBoxCopies& SpamBoxCopies::shared() {
  // The function-local static makes the construction and load run once, even when the first calls
  // are concurrent.
  static SpamBoxCopies* copies = [] {
    auto* c = new SpamBoxCopies(kFileName);  // lives to the end of the process
    c->load();
    return c;
  }();
  return *copies;
}

SpamBoxCopies::SpamBoxCopies(std::string path) : path_(std::move(path)) {}

std::string SpamBoxCopies::storedKey(const std::string& key) const {
  if (key.size() <= kMaxKeyBytes) return key;
  // A longer key is kept as its beginning and a digest of the whole.
  uint64_t h = 1469598103934665603ull;
  // A key over kMaxKeyBytes keeps its first kMaxKeyBytes - 17 bytes plus '#' and 16 hex digits of
  // a 64-bit multiply-xor hash over every byte, so the stored key is exactly kMaxKeyBytes long.
  for (unsigned char c : key) h = (h ^ c) * 1099511628211ull;
  // 24 bytes hold the 17 characters plus the terminating NUL.
  char digest[24];
  std::snprintf(digest, sizeof digest, "#%016llx", static_cast<unsigned long long>(h));
  return key.substr(0, kMaxKeyBytes - 17) + digest;
}

void SpamBoxCopies::load() {
  std::lock_guard<std::mutex> g(m_);
  entries_.clear();
  // A missing file means an empty list without a message; an unreadable file also leaves the list
  // empty, but is logged.
  if (!platform::isRegularFile(path_)) return;
  auto data = platform::readOutsideFile(path_, kMaxFileBytes, false);
  if (!data.data) {
    rt::out("SpamBox copies: " + path_ + " not read (" + data.error + ")");
    return;
  }
  size_t pos = 0;
  const std::string& text = *data.data;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    std::string key;
    // Lines not of the form "C key" or "U key", or with a broken escape or an empty key, are
    // skipped silently.
    if (line.size() < 3 || line[1] != ' ' || (line[0] != 'U' && line[0] != 'C')) continue;
    if (!unescape(line.substr(2), key) || key.empty()) continue;
    State st = line[0] == 'C' ? State::Copied : State::Unsure;
    std::erase_if(entries_, [&](const Entry& e) { return e.key == key; });
    entries_.push_back({storedKey(key), st});
    // Appending keeps the file order with the oldest at the front; past kMaxEntries the front
    // entry goes.
    if (entries_.size() > kMaxEntries) entries_.pop_front();
  }
}

SpamBoxCopies::State SpamBoxCopies::get(const std::string& key) {
  // Empty keys are never stored (set ignores them too), so they always read as None.
  if (key.empty()) return State::None;
  std::string k = storedKey(key);
  std::lock_guard<std::mutex> g(m_);
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.key == k; });
  return it == entries_.end() ? State::None : it->state;
}

void SpamBoxCopies::set(const std::string& key, State state) {
  if (key.empty()) return;
  std::lock_guard<std::mutex> g(m_);
  setLocked(storedKey(key), state);
}

// The caller must hold m_. Removing an absent key or setting the state it already has returns
// before writeLocked, so the file is rewritten only on a change.
void SpamBoxCopies::setLocked(const std::string& k, State state) {
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.key == k; });
  if (state == State::None) {
    if (it == entries_.end()) return;
    entries_.erase(it);
  } else if (it != entries_.end()) {
    if (it->state == state) return;
    it->state = state;
  } else {
    entries_.push_back({k, state});
    // A new key beyond kMaxEntries pushes out the oldest entry, which from then on reads as None.
    if (entries_.size() > kMaxEntries) entries_.pop_front();
  }
  writeLocked();
}

void SpamBoxCopies::keepOnly(const std::string& prefix, const std::set<std::string>& listed) {
  std::set<std::string> keep;
  // Listed keys go through storedKey so that long keys compare in their stored form.
  for (const auto& k : listed) keep.insert(storedKey(k));
  std::lock_guard<std::mutex> g(m_);
  size_t before = entries_.size();
  // Only keys starting with prefix can go: with prefix "box1/", "box2/x" stays whatever the list
  // holds.
  std::erase_if(entries_, [&](const Entry& e) { return e.key.rfind(prefix, 0) == 0 && !keep.count(e.key); });
  if (entries_.size() != before) writeLocked();
}

size_t SpamBoxCopies::size() {
  std::lock_guard<std::mutex> g(m_);
  return entries_.size();
}

void SpamBoxCopies::writeLocked() {
  std::string text;
  // One line per entry, in the "C key" / "U key" form that load reads back.
  for (const auto& e : entries_) text += std::string(e.state == State::Copied ? "C " : "U ") + escape(e.key) + "\n";
  std::string why;
  // An empty list removes the file; this counts as done when the delete succeeds or the file is
  // already absent.
  bool ok = text.empty() ? (platform::deleteFile(path_) || !platform::fileExists(path_))
                         : rt::replaceFile(path_, text, &why);
  // writeFailed_ lets only the first failure and the first success after it be logged, so repeated
  // failures give one message.
  if (!ok && !writeFailed_) {
    rt::out("SpamBox copies: cannot write " + path_ + (why.empty() ? "" : " (" + why + ")") +
            "; a copy into SpamBox is remembered only until the engine ends");
  } else if (ok && writeFailed_) {
    rt::out("SpamBox copies: " + path_ + " written again");
  }
  writeFailed_ = !ok;
}

void SpamBoxCopies::copyOnce(const std::string& key, const std::function<bool()>& lookInSpamBox,
                             const std::function<void()>& copy) {
  // If the key is Copied, nothing is done. If it is Unsure, an earlier copy may have landed, so
  // SpamBox is checked first and the copy is skipped when it is found.
  State st = get(key);
  if (st == State::Copied) return;
  if (st == State::Unsure && lookInSpamBox()) {
    set(key, State::Copied);
    return;
  }
  // Written down before the copy is asked for: a kill from here on leaves
  // the next run to look before it copies.
  set(key, State::Unsure);
  // If copy throws, the key stays Unsure, and the next call looks in SpamBox before copying again.
  copy();
  set(key, State::Copied);
}

}  // namespace email::util
