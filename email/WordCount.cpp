/*
 * Builds the retrain vocabulary. The constructor resolves the settings and corpus paths from an
 * installation folder. readMessagesFromDir walks a folder tree and hands each message file through
 * readMessage to countWords, which tallies the kept words in wc_. getWordCounts then takes
 * vocabulary, which is the words counted above the threshold in sorted order, and rewrites the
 * Frequent.Words line of the word file. It must therefore follow the reading.
 */
#include "email/WordCount.h"

#include <algorithm>
#include <exception>

#include "email/ExceptionDisplay.h"
#include "email/filter/Util.h"
#include "email/rt/Log.h"
#include "platform/Files.h"

namespace email {

namespace {

bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// Empty or absolute paths come back unchanged, as do paths under an empty or "." root; otherwise
// root "/opt/q" and path "Retrain" give "/opt/q/Retrain".
std::string WordCount::inFolder(const std::string& root, const std::string& path) {
  if (path.empty() || path[0] == '/' || root.empty() || root == ".") return path;
  return root + "/" + path;
}

WordCount::WordCount(std::string root, TextReader reader) : root_(std::move(root)), reader_(std::move(reader)) {
  if (!reader_) {
    reader_ = [](const std::string& file) { return filter::Util::readMessage(file); };
  }
  const std::string base = root_.empty() ? "." : root_;
  qvConfigLoc_ = base + "/Quelvane.cfg";
  qvWordLoc_ = base + "/Quelvane.dat";
  // Only the getters are used; the configuration thread is never started.
  qvConfig_ = std::make_shared<QVConfig>(qvConfigLoc_ + "," + qvWordLoc_ + "," + base + "/filter.cfg");
  countThreshhold_ = qvConfig_->getIntParam("WordCount.Threshhold");
  // A -1 from the getter is taken as no value; Max.Messages below is handled the same way.
  if (countThreshhold_ == -1) countThreshhold_ = 10;
  maxMessages_ = qvConfig_->getIntParam("Max.Messages");
  if (maxMessages_ == -1) maxMessages_ = 1500;
  wordsToIgnore_ = qvConfig_->getStringParam("Ignore.Words");
  dataDir_ = inFolder(root_, qvConfig_->getStringParam("RetrainBAO.Location"));
}

// Only files directly inside the two corpus folders qualify, so a file in dataDir_/HAMM/sub is
// never deleted.
bool WordCount::deletable(const std::string& folder) const {
  return folder == dataDir_ + "/HAMM" || folder == dataDir_ + "/SPAM";
}

void WordCount::readMessagesFromDir(const std::string& folder) {
  // The same walk as the model's: no symbolic link is followed, only
  // regular files are read.
  if (platform::isSymlink(folder)) {
    rt::out(folder + " is a symbolic link: not read");
    return;
  }
  // A path that is not a folder is read as one message when it is a regular file, without the size
  // check below.
  if (!platform::isRealDirectory(folder)) {
    if (platform::isRegularFile(folder)) readMessage(folder);
    return;
  }
  auto names = platform::listRealDirectory(folder);
  if (!names) return;
  // The cap counts listing entries, folders included, and each subfolder gets its own cap; a
  // negative maxMessages_ reads nothing.
  const size_t take = maxMessages_ < 0 ? 0 : std::min(names->size(), static_cast<size_t>(maxMessages_));
  for (size_t i = 0; i < take; ++i) {
    const std::string path = folder + "/" + (*names)[i];
    if (platform::isRealDirectory(path)) {
      readMessagesFromDir(path);
      continue;
    }
    if (!platform::isRegularFile(path)) continue;
    auto size = platform::fileSize(path);
    if (!size) continue;
    if (*size >= kMaxFileSize) {
      if (deletable(folder)) platform::deleteFile(path);
      continue;
    }
    readMessage(path);
  }
}

bool WordCount::readMessage(const std::string& file) {
  // The reader is asked at most twice, and a throw counts like nullopt, so a file is given up only
  // after two failures.
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::optional<std::string> text;
    try {
      text = reader_(file);
    } catch (const std::exception&) {
      text.reset();  // a file the reader cannot take is skipped like one without text
    }
    if (text) {
      countWords(*text);
      return true;
    }
  }
  return false;
}

bool WordCount::keepsWord(std::string_view word) {
  if (word.size() < 3 || word.size() > 15) return false;
  // All digits is a number; two digits anywhere is a code or a date.
  return std::count_if(word.begin(), word.end(), isAsciiDigit) < 2;
}

void WordCount::countWords(std::string_view text) {
  filter::Util::forEachWord(text, [this](std::string_view word) {
    if (!keepsWord(word)) return;
    std::string key(word);
    auto it = wc_.find(key);
    if (it != wc_.end()) {
      ++it->second;
      return;
    }
    // This is a raw substring search, run only for a word not yet counted: Ignore.Words=spam
    // ignores nothing, while "Xspam,eggsX" ignores both spam and eggs.
    if (wordsToIgnore_.find("," + key) != std::string::npos || wordsToIgnore_.find(key + ",") != std::string::npos) {
      return;
    }
    wc_.emplace(std::move(key), 1);
  });
}

std::vector<std::pair<std::string, int32_t>> WordCount::sort() const {
  std::vector<std::pair<std::string, int32_t>> entries(wc_.begin(), wc_.end());
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    if (a.second != b.second) return a.second > b.second;
    return a.first < b.first;
  });
  return entries;
}

std::vector<std::string> WordCount::vocabulary() const {
  std::vector<std::string> words;
  for (auto& [word, count] : sort()) {
    // The list is sorted descending, so the first count at or below the threshold ends it: with
    // threshold 10, a word counted 11 times stays and one counted 10 times goes.
    if (count <= countThreshhold_) break;
    words.push_back(word);
  }
  return words;
}

std::string WordCount::rewriteFrequentWords(std::string_view file, std::string_view words) {
  std::string out;
  out.reserve(file.size() + words.size() + 16);
  size_t i = 0;
  while (i < file.size()) {
    size_t end = file.find_first_of("\r\n", i);
    if (end == std::string_view::npos) end = file.size();
    std::string_view line = file.substr(i, end - i);
    // Lines end at CR, LF or CRLF and all come back with CRLF. The 14-byte prefix test also
    // replaces "Frequent.Words.Old=q" but keeps " Frequent.Words" with a leading space.
    if (line.substr(0, 14) == "Frequent.Words") {
      out.append("Frequent.Words=").append(words);
    } else {
      out.append(line);
    }
    out.append("\r\n");
    // A CRLF pair is one break, not two.
    if (end < file.size() && file[end] == '\r' && end + 1 < file.size() && file[end + 1] == '\n') ++end;
    i = end + 1;
  }
  return out;
}

bool WordCount::getWordCounts() {
  std::string joined;
  for (const auto& w : vocabulary()) {
    if (!joined.empty()) joined.push_back(',');
    joined.append(w);
  }
  auto old = platform::readFile(qvWordLoc_);
  if (!old) {
    ExceptionDisplay::printException("WordCount.getWordCounts", qvWordLoc_ + " cannot be read");
    return false;
  }
  // Written beside the file and renamed over it: a crash never leaves a cut vocabulary.
  if (!platform::writeFileAtomic(qvWordLoc_, rewriteFrequentWords(*old, joined), 0600)) {
    ExceptionDisplay::printException("WordCount.getWordCounts", qvWordLoc_ + " cannot be replaced");
    return false;
  }
  return true;
}

}  // namespace email
