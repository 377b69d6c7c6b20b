// SpamBoxCopies.h - junk messages being copied into "SpamBox" whose
// original has not yet left INBOX, remembered across a kill.
//
// Filing junk is two steps on the server: a copy into SpamBox, then the
// original's removal from INBOX (COPY then UID EXPUNGE on IMAP, COPY then
// MOVE to deleted items on Hotmail). A stop between the two must not make
// the next run copy the message a second time. So before the copy is asked
// for, the message is written down as Unsure (the copy may or may not get
// made); once the server has answered it is Copied; after the removal it is
// forgotten. The IMAP and the Hotmail filter threads both go through
// copyOnce, and the file "spambox.copies" in the installation folder holds
// what is remembered, so that the next start picks up where a kill stopped:
//
//   auto& copies = util::SpamBoxCopies::shared();
//   copies.copyOnce(key, [&] { return spamBoxHolds(msg); }, [&] { copy(msg); });
//   ... the original leaves INBOX ...
//   copies.forget(key);
//
// The file is bounded (kMaxEntries lines, each key at most kMaxKeyBytes,
// longer ones kept as a digest); the oldest entry goes first. It is
// replaced whole at every change. When it cannot be written, one line says
// so and the memory of this run still holds.
#ifndef EMAIL_UTIL_SPAMBOXCOPIES_H
#define EMAIL_UTIL_SPAMBOXCOPIES_H

#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <set>
#include <string>

namespace email::util {

class SpamBoxCopies {
 public:
  enum class State { None, Unsure, Copied };
  static constexpr const char* kFileName = "spambox.copies";
  static constexpr size_t kMaxEntries = 1000;
  static constexpr size_t kMaxKeyBytes = 512;

  // The one the filter threads share, over "spambox.copies" in the current
  // folder (the installation), read at its first use.
  static SpamBoxCopies& shared();

  explicit SpamBoxCopies(std::string path);

  // load forgets what this object holds and reads the file again (a file
  // larger than it can be, or lines it cannot read, are skipped).
  void load();

  State get(const std::string& key);
  // set changes one entry (None forgets it) and writes the file; an empty
  // key is never remembered.
  void set(const std::string& key, State state);
  void forget(const std::string& key) { set(key, State::None); }
  // keepOnly forgets the entries whose key starts with prefix and is not in
  // listed (their originals are gone from INBOX).
  void keepOnly(const std::string& prefix, const std::set<std::string>& listed);
  size_t size();

  // copyOnce makes sure the message of key is in SpamBox, copied at most
  // once: Copied does nothing; Unsure first asks lookInSpamBox and copies
  // only when the copy is not found there; None copies. The entry is Unsure
  // while copy runs and Copied once it returned. An exception from copy
  // passes out with the entry left Unsure (the copy may have been made; a
  // caller that knows it was refused forgets it). An empty key copies
  // every time (nothing to know the message by).
  void copyOnce(const std::string& key, const std::function<bool()>& lookInSpamBox,
                const std::function<void()>& copy);

 private:
  struct Entry {
    std::string key;
    State state;
  };
  std::string storedKey(const std::string& key) const;
  void setLocked(const std::string& key, State state);
  void writeLocked();

  std::mutex m_;
  std::string path_;
  std::list<Entry> entries_;  // oldest first
  bool writeFailed_ = false;
};

}  // namespace email::util

#endif  // EMAIL_UTIL_SPAMBOXCOPIES_H
