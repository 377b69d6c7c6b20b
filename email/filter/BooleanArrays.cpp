// BooleanArrays.cpp - building, reordering and checking the model.
#include "email/filter/BooleanArrays.h"

#include <algorithm>
#include <exception>
#include <numeric>

#include "email/ExceptionDisplay.h"
#include "email/filter/ModelFile.h"
#include "email/filter/Util.h"
#include "email/rt/Log.h"
#include "platform/FileHandle.h"
#include "platform/Files.h"
#include "platform/Time.h"

namespace email::filter {

namespace {
// Logged for a missing corpus location and for a listing that fails inside a walk.
constexpr const char* kNullPointerLine = "    NullPointerException caught in readMeaasgeFromDir()";

// The folder part of a path: "a/b" gives "a", "/x" gives "/", and a bare "x" gives ".".
std::string folderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}
}  // namespace

// The vocabulary is loaded only at the first message. A Max.Messages that does not parse is logged
// and, like -1, keeps the default 1500. Without RetrainBAO.Location, both corpus locations stay
// empty and their reads only log.
BooleanArrays::BooleanArrays(const std::string& goodSuffix, const std::string& junkSuffix,
                             const std::string& settingsFiles) {
  startTime = platform::nowMillis();
  settings_ = std::make_shared<util::ConfigTokens>(settingsFiles);
  int max = -1;
  try {
    max = settings_->getIntParam("Max.Messages");
  } catch (const util::NumberFormatError& e) {
    rt::out(std::string("Max.Messages : ") + e.what());
  }
  if (max != -1) maxMessages = max;
  if (auto location = settings_->getStringParam("RetrainBAO.Location")) {
    noSpamDataLocation = *location + goodSuffix;
    spamDataLocation = *location + junkSuffix;
  }
}

// Built with the private default constructor, so it has no settings: the vocabulary must come from
// the file, and finishLoad must run before use.
BooleanArrays BooleanArrays::forLoading() { return BooleanArrays(); }

// The order matters. updateFWList needs both count lists and reorders the positions, so the sorted
// indexes are computed afterwards to refer to the final order. sortedGood is still empty at that
// point, so getSortedTotals computes the index rather than returning a stored one.
void BooleanArrays::buildFromCorpora() {
  getNoSpamArrays();
  getSpamArrays();
  updateFWList();
  sortedGood = getSortedTotals(false);
  sortedJunk = getSortedTotals(true);
}

void BooleanArrays::getNoSpamArrays() {
  // The flag is set before reading, so a failed or empty corpus is not read again by
  // getNoSpamTotalsArray.
  if (goodRead_) return;
  goodRead_ = true;
  if (!noSpamDataLocation) {
    rt::out(kNullPointerLine);
    return;
  }
  readMessagesFromDir(*noSpamDataLocation, false);
}

void BooleanArrays::getSpamArrays() {
  if (junkRead_) return;
  junkRead_ = true;
  if (!spamDataLocation) {
    rt::out(kNullPointerLine);
    return;
  }
  readMessagesFromDir(*spamDataLocation, true);
}

void BooleanArrays::readMessagesFromDir(const std::string& folder, bool junk) {
  // Corpus walks never follow a symbolic link: it could lead out of the
  // corpus or round in a circle. Only regular files are read.
  if (platform::isSymlink(folder)) {
    rt::out(folder + " is a symbolic link: not read");
    return;
  }
  // A path that is no folder is passed to readMessage without the regular-file test.
  if (!platform::isRealDirectory(folder)) {
    readMessage(folder, junk);
    return;
  }
  std::optional<std::vector<std::string>> names = platform::listRealDirectory(folder);
  // At the top of a walk this error reaches the caller; below it, the loop catches the error, logs
  // it and goes on with the next entry.
  if (!names) throw MissingValueError("cannot list " + folder);
  // A maxMessages of zero or less reads nothing, and each subfolder has its own cap.
  size_t take = maxMessages <= 0 ? 0 : std::min(names->size(), static_cast<size_t>(maxMessages));
  for (size_t i = 0; i < take; ++i) {
    std::string path = folder + "/" + (*names)[i];
    try {
      if (platform::isRealDirectory(path)) {
        readMessagesFromDir(path, junk);
      } else if (platform::isRegularFile(path)) {
        readMessage(path, junk);
      }
    } catch (const MissingValueError&) {
      rt::out(kNullPointerLine);
    }
  }
}

void BooleanArrays::readMessage(const std::string& file, bool junk) {
  std::optional<std::string> text = Util::readMessage(file);
  if (!text) {
    rt::out("Util.readMessage() returned null");
    return;
  }
  if (junk) {
    updateSpamTotals(*text);
  } else {
    updateNoSpamTotals(*text);
  }
  // Counts the files of both corpora together, unlike numNoSpamEmails and numSpamEmails.
  ++numberOfFilesProcessed;
}

void BooleanArrays::updateNoSpamTotals(std::string_view text) { addMessage(text, false); }
void BooleanArrays::updateSpamTotals(std::string_view text) { addMessage(text, true); }

void BooleanArrays::addMessage(std::string_view text, bool junk) {
  // Loads the vocabulary on the first message; a MissingValueError from it passes to the caller
  // before anything is counted.
  getFrequentWords();
  std::vector<uint8_t> flags = buildBooleanArray(text);
  std::vector<int32_t>& counts = junk ? spamTotals : noSpamTotals;
  // The list is sized to the vocabulary at its first message, so it stays empty while its corpus
  // gives none. Flags are 0 or 1, so a count is the number of messages that contain the word.
  if (counts.size() != frequentWords.size()) counts.assign(frequentWords.size(), 0);
  for (size_t i = 0; i < flags.size(); ++i) counts[i] += flags[i];
  if (junk) {
    ++numSpamEmails;
  } else {
    ++numNoSpamEmails;
  }
}

void BooleanArrays::loadVocabulary() {
  // The flag is set first, so a missing setting throws only on the first call.
  vocabularyLoaded_ = true;
  std::optional<std::string> value = settings_ ? settings_->getStringParam("Frequent.Words") : std::nullopt;
  if (!value) throw MissingValueError("no Frequent.Words value");
  size_t start = 0;
  // Empty pieces are skipped: "a,,b," gives a and b. The last piece ends at the value's end, after
  // which start passes the end and the loop stops.
  while (start <= value->size()) {
    size_t comma = value->find(',', start);
    if (comma == std::string::npos) comma = value->size();
    if (comma > start) frequentWords.push_back(value->substr(start, comma - start));
    start = comma + 1;
  }
  rebuildIndex();
}

const std::vector<std::string>& BooleanArrays::getFrequentWords() {
  if (!vocabularyLoaded_) loadVocabulary();
  return frequentWords;
}

const std::vector<int32_t>& BooleanArrays::getNoSpamTotalsArray() {
  if (noSpamTotals.empty()) getNoSpamArrays();
  return noSpamTotals;
}

const std::vector<int32_t>& BooleanArrays::getSpamTotalsArray() {
  if (spamTotals.empty()) getSpamArrays();
  return spamTotals;
}

void BooleanArrays::rebuildIndex() {
  wordIndex_.clear();
  wordIndex_.reserve(frequentWords.size());
  // When a word is listed twice, emplace keeps its first position.
  for (size_t i = 0; i < frequentWords.size(); ++i) wordIndex_.emplace(frequentWords[i], static_cast<int32_t>(i));
}

std::vector<uint8_t> BooleanArrays::buildBooleanArray(std::string_view text, int* present) const {
  std::vector<uint8_t> flags(frequentWords.size(), 0);
  int n = 0;
  std::string key;
  Util::forEachWord(text, [&](std::string_view word) {
    if (word.empty()) return;
    key.assign(word);
    auto it = wordIndex_.find(key);
    // Each vocabulary word is flagged once however often it occurs, so *present is the number of
    // distinct words found.
    if (it != wordIndex_.end() && flags[it->second] == 0) {
      flags[it->second] = 1;
      ++n;
    }
  });
  if (present) *present = n;
  return flags;
}

int32_t BooleanArrays::count(int32_t position, bool junk) const {
  const std::vector<int32_t>& counts = junk ? spamTotals : noSpamTotals;
  if (position < 0 || static_cast<size_t>(position) >= counts.size()) return 0;
  return counts[static_cast<size_t>(position)];
}

// The stable sort keeps ties in position order: counts 3, 5, 3 give positions 1, 0, 2.
std::vector<int32_t> BooleanArrays::getSortedTotals(bool junk) const {
  const std::optional<std::vector<int32_t>>& stored = junk ? sortedJunk : sortedGood;
  if (stored) return *stored;
  std::vector<int32_t> positions(frequentWords.size());
  std::iota(positions.begin(), positions.end(), 0);
  std::stable_sort(positions.begin(), positions.end(),
                   [&](int32_t a, int32_t b) { return count(a, junk) > count(b, junk); });
  return positions;
}

void BooleanArrays::updateFWList() {
  const size_t v = frequentWords.size();
  // An empty vocabulary passes with empty lists; otherwise both corpora must have counted a
  // message.
  if (v > 0 && (noSpamTotals.size() != v || spamTotals.size() != v)) {
    throw MissingValueError("a corpus gave no message: no counts to order the vocabulary by");
  }
  // Word and summed count, each word once (its first position), ties kept
  // in position order.
  struct Entry {
    std::string word;
    int64_t sum;
  };
  std::vector<Entry> entries;
  std::unordered_map<std::string, bool> seen;
  for (size_t i = 0; i < v; ++i) {
    if (!seen.emplace(frequentWords[i], true).second) continue;
    // The sum is taken in 64 bits, so two large int32 counts cannot overflow it.
    entries.push_back({frequentWords[i], static_cast<int64_t>(noSpamTotals[i]) + spamTotals[i]});
  }
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.sum > b.sum; });
  // Each entry is swapped into place together with its counts: words a, b, c with sums 1, 5, 3
  // give b, a, c after the first swap, then b, c, a.
  for (size_t i = 0; i < entries.size(); ++i) {
    size_t j = static_cast<size_t>(std::find(frequentWords.begin(), frequentWords.end(), entries[i].word) -
                                   frequentWords.begin());
    if (j != i && j < v) {
      std::swap(frequentWords[i], frequentWords[j]);
      std::swap(noSpamTotals[i], noSpamTotals[j]);
      std::swap(spamTotals[i], spamTotals[j]);
    }
  }
  // The lookup must follow the new positions, or buildBooleanArray would flag the old ones.
  rebuildIndex();
  std::string commaText;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) commaText.push_back(',');
    commaText.append(entries[i].word);
  }
  try {
    rewriteWordFile(commaText);
  } catch (const std::exception& e) {
    // A file failure is only reported; the reordered vocabulary and counts stay in memory.
    ExceptionDisplay::printException(e);
  }
}

void BooleanArrays::rewriteWordFile(const std::string& commaText) const {
  std::optional<std::string> old = platform::readFile(qvWordLoc);
  if (!old) throw std::runtime_error("cannot read " + qvWordLoc);
  std::string out;
  out.reserve(old->size() + commaText.size());
  const std::string& b = *old;
  size_t start = 0;
  auto emitLine = [&](std::string_view line) {
    if (line.starts_with("Frequent.Words")) {
      out.append("Frequent.Words=");
      out.append(commaText);
    } else {
      out.append(line);
    }
    out.append("\r\n");
  };
  // Lines end at CR, LF or CRLF and are written back with CRLF. A last line without a break is
  // emitted after the loop, and an empty file gives empty output.
  for (size_t k = 0; k < b.size(); ++k) {
    if (b[k] != '\r' && b[k] != '\n') continue;
    emitLine(std::string_view(b).substr(start, k - start));
    if (b[k] == '\r' && k + 1 < b.size() && b[k + 1] == '\n') ++k;
    start = k + 1;
  }
  if (start < b.size()) emitLine(std::string_view(b).substr(start));
  // "tempCFG" beside the word file, then one rename over it: the word file is
  // never missing, whatever moment the process ends.
  const std::string temp = folderOf(qvWordLoc) + "/tempCFG";
  // Any leftover tempCFG from an earlier run is removed before the new one is created.
  platform::deleteFile(temp);
  platform::FileHandle h = platform::FileHandle::createNew(temp, 0600);
  if (!h.valid()) throw std::runtime_error("cannot create " + temp + ": " + h.error());
  // The file is synced before the rename. On any failure, the temporary file is removed and the
  // word file is left as it was.
  if (!h.writeAll(out) || !h.sync()) {
    h.close();
    platform::deleteFile(temp);
    throw std::runtime_error("cannot write " + temp);
  }
  h.close();
  if (!platform::renameFile(temp, qvWordLoc)) {
    platform::deleteFile(temp);
    throw std::runtime_error("cannot rename " + temp + " to " + qvWordLoc);
  }
}

void BooleanArrays::showFWList() const {
  std::string table;
  for (size_t i = 0; i < frequentWords.size(); ++i) {
    int32_t junk = count(static_cast<int32_t>(i), true);
    int32_t good = count(static_cast<int32_t>(i), false);
    table.append(Util::padRight(frequentWords[i], 20));
    // The columns are the word padded to 20, the junk count, the good count, and their sum in 64
    // bits.
    table.append("\t" + std::to_string(junk) + "\t" + std::to_string(good) + "\t" +
                 std::to_string(static_cast<int64_t>(junk) + good) + "\r\n");
  }
  rt::out(table);
}

bool BooleanArrays::saveToDisk(const std::string& path) const {
  try {
    ModelFile::save(*this, path);
    return true;
  } catch (const std::exception& e) {
    ExceptionDisplay::printException(e);
    return false;
  }
}

bool BooleanArrays::finishLoad() {
  const size_t v = frequentWords.size();
  if (numNoSpamEmails < 0 || numSpamEmails < 0 || numberOfFilesProcessed < 0) return false;
  // Counts must lie between 0 and their corpus total, so a word found in 5 messages of a corpus of
  // 4 is rejected; an empty list passes.
  auto countsOk = [&](const std::vector<int32_t>& counts, int32_t total) {
    if (counts.empty()) return true;
    if (counts.size() != v) return false;
    return std::all_of(counts.begin(), counts.end(), [&](int32_t c) { return c >= 0 && c <= total; });
  };
  if (!countsOk(noSpamTotals, numNoSpamEmails) || !countsOk(spamTotals, numSpamEmails)) return false;
  auto permutationOk = [&](const std::optional<std::vector<int32_t>>& idx) {
    if (!idx) return true;
    if (idx->size() != v) return false;
    // Each position must appear exactly once: 0, 2, 1 passes, while 0, 0, 2 fails.
    std::vector<uint8_t> seen(v, 0);
    for (int32_t p : *idx) {
      if (p < 0 || static_cast<size_t>(p) >= v || seen[static_cast<size_t>(p)]) return false;
      seen[static_cast<size_t>(p)] = 1;
    }
    return true;
  };
  if (!permutationOk(sortedGood) || !permutationOk(sortedJunk)) return false;
  // Marking everything read stops the getters from loading settings or corpora, which a loaded
  // model does not have.
  vocabularyLoaded_ = true;
  goodRead_ = true;
  junkRead_ = true;
  rebuildIndex();
  return true;
}

}  // namespace email::filter
