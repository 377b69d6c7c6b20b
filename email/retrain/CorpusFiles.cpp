#include "email/retrain/CorpusFiles.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "email/rt/DiskWrite.h"
#include "email/rt/Log.h"
#include "platform/FileHandle.h"
#include "platform/Files.h"

namespace email::retrain {

namespace {

constexpr int64_t kKeepSize = 10'000'000;
constexpr int kDefaultMax = 1500;

bool endsWithEml(std::string_view name) { return name.size() >= 4 && name.substr(name.size() - 3) == "eml"; }

// plainFilesMatching lists a folder and keeps the plain files whose names pass.
std::optional<std::vector<std::string>> plainFilesMatching(const std::string& folder, bool (*pass)(std::string_view)) {
  auto names = platform::listRealDirectory(folder);
  if (!names) return std::nullopt;
  std::vector<std::string> kept;
  for (auto& n : *names) {
    if (pass(n) && isPlainFile(folder + "/" + n)) kept.push_back(std::move(n));
  }
  return kept;
}

// deleteMatching deletes the plain files of a folder whose first letter is
// `letter`; nullopt when the folder cannot be listed.
std::optional<int> deleteMatching(const std::string& folder, char letter) {
  auto names = platform::listRealDirectory(folder);
  if (!names) return std::nullopt;
  int deleted = 0;
  for (const auto& n : *names) {
    std::string path = folder + "/" + n;
    if (!n.empty() && n[0] == letter && isPlainFile(path) && platform::deleteFile(path)) ++deleted;
  }
  return deleted;
}

}  // namespace

bool isGoodName(std::string_view name) { return !name.empty() && (name[0] == 'H' || name[0] == 'B') && endsWithEml(name); }

bool isJunkName(std::string_view name) { return !name.empty() && name[0] == 'J' && endsWithEml(name); }

bool isPlainFile(const std::string& path) { return platform::isRegularFile(path); }

bool isLinkedCorpus(const std::string& folder) {
  if (!platform::isSymlink(folder)) return false;
  rt::out("RetrainBAO: " + folder + " is a symbolic link, not a corpus folder: left as it is");
  return true;
}

bool fileCopy(const std::string& source, const std::string& target, bool append, std::string* why) {
  const std::string written = append ? target : target + kUnfinishedCopy;
  auto fail = [&](const std::string& reason) {
    if (!append) platform::deleteFile(written);
    if (why) {
      *why = reason;
      return false;
    }
    rt::out("Exception in fileCopy(" + source + " , " + target + " , " + (append ? "true" : "false") + ")");
    rt::out("\t" + reason);
    return false;
  };
  if (std::string full = rt::injectedWriteError(written); !full.empty()) return fail(written + " (" + full + ")");
  // Only a regular file is copied, and a link is followed neither at the
  // source nor where the copy is written.
  platform::FileHandle in = platform::FileHandle::openRegular(source);
  if (!in.valid()) return fail(source + " (" + in.error() + ")");
  platform::FileHandle out;
  if (append) {
    out = platform::FileHandle::openAppend(written);
  } else {
    platform::deleteFile(written);  // a leftover of an earlier copy, or a link
    out = platform::FileHandle::createNew(written);
  }
  if (!out.valid()) return fail(written + " (" + out.error() + ")");
  char block[8192];
  for (;;) {
    auto n = in.readSome(block, sizeof block);
    if (!n) return fail(source + " (" + platform::lastError() + ")");
    if (*n == 0) break;
    if (!out.writeAll(std::string_view(block, *n))) return fail(written + " (" + platform::lastError() + ")");
  }
  out.close();
  if (!append && !platform::renameFile(written, target)) return fail(target + " (" + platform::lastError() + ")");
  return true;
}

std::string sampleName(const std::string& prefix, int number) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%04d", number);
  return prefix + digits;
}

namespace {

// isSampleOf: a sample's name, prefix followed by decimal digits.
bool isSampleOf(std::string_view name, std::string_view prefix) {
  if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix) return false;
  for (char c : name.substr(prefix.size()))
    if (c < '0' || c > '9') return false;
  return true;
}

// writeSample writes one sample under a temporary name and renames it, so
// that a sample is whole or absent; a failed one leaves nothing behind and
// gives the reason in why.
bool writeSample(const std::string& path, const std::string& text, std::string& why) {
  const std::string temporary = path + kUnfinishedCopy;
  why = rt::injectedWriteError(path);
  if (why.empty()) {
    platform::deleteFile(temporary);  // a leftover, or a link
    platform::FileHandle out = platform::FileHandle::createNew(temporary);
    if (!out.valid()) {
      why = out.error();
    } else if (!out.writeAll(text)) {
      why = platform::lastError();
    } else {
      out.close();
      if (platform::renameFile(temporary, path)) return true;
      why = platform::lastError();
    }
  }
  platform::deleteFile(temporary);
  return false;
}

// kBlock: what a small file takes on the disk at least.
constexpr int64_t kBlock = 4096;
// kSampleMargin: the room samples leave free beyond what they take.
constexpr int64_t kSampleMargin = 4 * 1024 * 1024;

// sayFailures: one line for the files a step could not write, with the
// first failure ("path (reason)").
void sayFailures(int failed, const std::string& what, const std::string& first) {
  if (failed == 0) return;
  rt::out("RetrainBAO: " + std::to_string(failed) + " " + what + " could not be written; the first: " + first);
}

}  // namespace

int seedCorpus(const std::string& folder, const std::string& prefix, int n, const std::vector<std::string>& words,
               const std::vector<int32_t>& counts, int maxSamples) {
  if (platform::isSymlink(folder)) {
    rt::out("RetrainBAO: " + folder + " is a symbolic link, not a corpus folder: not seeded");
    return 0;
  }
  if (!platform::directoryExists(folder)) platform::makeDirectory(folder);
  auto entries = platform::listRealDirectory(folder);
  if (!entries) return 0;
  // A corpus that holds anything but samples is in use and left alone. One
  // that holds samples only was seeded before: a sample that is missing or
  // empty there (a full disk at that seeding) is written now.
  for (const auto& name : *entries)
    if (!isSampleOf(name, prefix)) return 0;
  const bool refill = !entries->empty();
  // A damaged model may hold positive counts with a total of 0: no samples.
  if (n <= 0 || maxSamples <= 0) return 0;
  const int total = n;
  if (n > maxSamples) {
    if (!refill)
      rt::out("RetrainBAO: the model counts " + std::to_string(n) + " messages for " + folder + "; seeding " +
              std::to_string(maxSamples));
    n = maxSamples;
  }
  // Counts in proportion to the samples written; none above their number.
  auto scaled = [&](int32_t c) -> int64_t {
    if (c <= 0) return 0;
    int64_t v = n == total ? c : (int64_t(c) * n + total / 2) / total;
    return std::min<int64_t>(v, n);
  };
  std::vector<std::string> texts(static_cast<size_t>(n));
  size_t k = 0;
  for (size_t w = 0; w < words.size() && w < counts.size(); ++w) {
    for (int64_t c = 0, m = scaled(counts[w]); c < m; ++c) {
      texts[k].append(words[w]).push_back(' ');
      if (++k == texts.size()) k = 0;
    }
  }
  std::vector<int> due;
  int64_t need = 0;
  for (int i = 0; i < n; ++i) {
    std::string path = folder + "/" + sampleName(prefix, i + 1);
    if (refill && (texts[i].empty() || platform::fileSize(path).value_or(0) > 0)) continue;
    due.push_back(i);
    need += std::max<int64_t>(1, (int64_t(texts[i].size()) + kBlock - 1) / kBlock) * kBlock;
  }
  // Samples are not worth a full disk: the mail's copies need the room.
  auto room = rt::availableBytes(folder);
  if (!due.empty() && room && *room < need + need / 4 + kSampleMargin) {
    rt::out("RetrainBAO: " + folder + " is not seeded: its samples need " + std::to_string(need / 1024) +
            " KB and the disk has " + std::to_string(*room / 1024) + " KB free");
    return 0;
  }
  int written = 0, failed = 0;
  std::string why;
  for (int i : due) {
    std::string path = folder + "/" + sampleName(prefix, i + 1), reason;
    if (writeSample(path, texts[i], reason)) {
      ++written;
    } else if (failed++ == 0) {
      why = path + " (" + reason + ")";
    }
  }
  sayFailures(failed, "samples of " + folder, why);
  if (refill && written > 0) rt::out("RetrainBAO: " + std::to_string(written) + " samples of " + folder + " written again");
  return written;
}

CorpusFiles::CorpusFiles(std::string dataDir, std::string storeDir)
    : dataDir_(std::move(dataDir)),
      storeDir_(std::move(storeDir)),
      hammDir_(dataDir_ + "/HAMM"),
      spamDir_(dataDir_ + "/SPAM") {}

bool CorpusFiles::purgeBAO() {
  const bool hammLinked = isLinkedCorpus(hammDir_);
  const bool spamLinked = isLinkedCorpus(spamDir_);
  auto hamm = hammLinked ? std::optional<int>(0) : deleteMatching(hammDir_, 'H');
  if (!hamm) {
    rt::out("RetrainBAO.getNewEmail() hamm baoList == null");
    return false;
  }
  rt::err("HAMM: deleted " + std::to_string(*hamm));
  auto junk = spamLinked ? std::optional<int>(0) : deleteMatching(spamDir_, 'J');
  if (!junk) {
    rt::out("RetrainBAO.getNewEmail() junk baoList == null");
    return false;
  }
  rt::err("JUNK: deleted " + std::to_string(*junk));
  return true;
}

void CorpusFiles::purgeSmallest(const std::string& folder, const std::vector<std::string>& names, int64_t count) {
  if (names.size() < 2) return;
  std::vector<bool> deleted(names.size(), false);
  for (int64_t round = 0; round < count; ++round) {
    bool found = false;
    for (size_t i = names.size() - 1; i >= 1; --i) {
      if (deleted[i]) continue;
      std::string path = folder + "/" + names[i];
      if (!isPlainFile(path)) continue;
      auto size = platform::fileSize(path);
      if (!size || *size >= kKeepSize) continue;
      platform::deleteFile(path);
      deleted[i] = true;
      found = true;
      break;
    }
    if (!found) return;  // nothing left that may go
  }
}

bool CorpusFiles::rebuildCorpora(int maxMessages) {
  if (!purgeBAO()) return false;
  // A corpus folder that is a link is neither trimmed nor written.
  const bool hammLinked = platform::isSymlink(hammDir_);
  const bool spamLinked = platform::isSymlink(spamDir_);
  auto hammLeft = hammLinked ? std::optional<std::vector<std::string>>(std::vector<std::string>())
                             : platform::listRealDirectory(hammDir_);
  auto spamLeft = spamLinked ? std::optional<std::vector<std::string>>(std::vector<std::string>())
                             : platform::listRealDirectory(spamDir_);
  if (!hammLeft) {
    rt::out("RetrainBAO.getNewEmail() hamm baoList == null");
    return false;
  }
  if (!spamLeft) {
    rt::out("RetrainBAO.getNewEmail() junk baoList == null");
    return false;
  }
  auto good = plainFilesMatching(storeDir_, isGoodName);
  auto junk = plainFilesMatching(storeDir_, isJunkName);
  if (!good || !junk) {
    rt::out("RetrainBAO.getNewEmail() " + storeDir_ + " cannot be listed");
    return false;
  }
  const int64_t max = maxMessages == -1 ? kDefaultMax : maxMessages;
  int64_t excess = static_cast<int64_t>(good->size() + hammLeft->size()) - max;
  if (excess > 0 && !hammLinked) purgeSmallest(hammDir_, *hammLeft, excess);
  excess = static_cast<int64_t>(junk->size() + spamLeft->size()) - max;
  if (excess > 0 && !spamLinked) purgeSmallest(spamDir_, *spamLeft, excess);

  good = plainFilesMatching(storeDir_, isGoodName);
  junk = plainFilesMatching(storeDir_, isJunkName);
  int failed = 0;
  std::string why;
  auto copyAll = [&](const std::vector<std::string>& names, const std::string& corpus) {
    for (const auto& n : names) {
      std::string reason;
      if (!fileCopy(storeDir_ + "/" + n, corpus + "/" + n, false, &reason) && failed++ == 0) why = reason;
    }
  };
  if (good && !hammLinked) copyAll(*good, hammDir_);
  if (junk && !spamLinked) copyAll(*junk, spamDir_);
  sayFailures(failed, "copies of stored messages in " + dataDir_, why);
  return true;
}

}  // namespace email::retrain
