// BooleanArrays.h - the trained model: a vocabulary and, for the good ("HAMM")
// and junk ("SPAM") training corpora, how many messages were read and in how
// many of them each word occurs.
//
// Building (the retrain thread):
//   BooleanArrays model("/HAMM", "/SPAM");      // settings from ./Quelvane.cfg, .dat, filter.cfg
//   model.buildFromCorpora();                   // read both corpora, reorder, store both indexes
//   model.saveToDisk(arraysLocation);           // temporary file + rename; false on failure
// Loading (engine start): ModelFile::load(path) in ModelFile.h.
// Scoring: buildBooleanArray(text) gives the presence list of a text.
//
// A loaded model is never changed and may be read by several threads.
#ifndef EMAIL_FILTER_BOOLEANARRAYS_H
#define EMAIL_FILTER_BOOLEANARRAYS_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "email/util/ConfigTokens.h"

namespace email::filter {

class BooleanArrays {
 public:
  static constexpr const char* kSettingsFiles = "./Quelvane.cfg,./Quelvane.dat,./filter.cfg";
  static constexpr int32_t kDefaultMaxMessages = 1500;

  // A model to build: reads Max.Messages (1500 when -1), RetrainBAO.Location
  // and, at first use, Frequent.Words from the settings files. goodSuffix and
  // junkSuffix follow RetrainBAO.Location ("/HAMM", "/SPAM").
  BooleanArrays(const std::string& goodSuffix, const std::string& junkSuffix,
                const std::string& settingsFiles = kSettingsFiles);
  // forLoading: an empty model without settings reads, for the file reader.
  static BooleanArrays forLoading();

  // ---- Fields, in the model file's order ----
  int64_t startTime = 0;
  int64_t numberOfFilesProcessed = 0;
  int32_t numNoSpamEmails = 0;
  int32_t numSpamEmails = 0;
  std::vector<std::string> frequentWords;
  std::vector<int32_t> noSpamTotals;  // empty until a good message was counted
  std::vector<int32_t> spamTotals;    // empty until a junk message was counted
  std::optional<std::string> noSpamDataLocation;
  std::optional<std::string> spamDataLocation;
  std::string qvConfigLoc = "./Quelvane.cfg";
  int32_t maxMessages = kDefaultMaxMessages;
  std::string qvWordLoc = "./Quelvane.dat";
  std::optional<std::vector<int32_t>> sortedGood;
  std::optional<std::vector<int32_t>> sortedJunk;

  // ---- Building ----
  // buildFromCorpora reads the good corpus, then the junk corpus, reorders
  // the vocabulary (updateFWList) and stores both sorted indexes.
  void buildFromCorpora();
  // getNoSpamArrays / getSpamArrays read their corpus once.
  void getNoSpamArrays();
  void getSpamArrays();
  // readMessagesFromDir reads a folder tree (at most maxMessages entries per
  // folder, listing sorted by name without case; symbolic links to folders
  // are not followed). A path that is no folder is one message file.
  void readMessagesFromDir(const std::string& folder, bool junk);
  // readMessage reads one message file into a corpus.
  void readMessage(const std::string& file, bool junk);
  // updateNoSpamTotals / updateSpamTotals add one message text.
  void updateNoSpamTotals(std::string_view text);
  void updateSpamTotals(std::string_view text);

  // getFrequentWords: the vocabulary, read from Frequent.Words on first use;
  // MissingValueError (once) when the setting is missing.
  const std::vector<std::string>& getFrequentWords();
  const std::vector<int32_t>& getNoSpamTotalsArray();
  const std::vector<int32_t>& getSpamTotalsArray();

  // buildBooleanArray: one flag per vocabulary position, 1 where a word of
  // the text (cut by the word separator) equals it exactly; *present gets
  // the number of flags set.
  std::vector<uint8_t> buildBooleanArray(std::string_view text, int* present = nullptr) const;
  // getSortedTotals: the stored index, or the positions sorted by count,
  // highest first, equal counts in position order.
  std::vector<int32_t> getSortedTotals(bool junk) const;

  // updateFWList orders the vocabulary by good + junk count, highest first,
  // and rewrites the Frequent.Words line of qvWordLoc (through "tempCFG"
  // beside it, renamed over it). MissingValueError when a count list is
  // empty while the vocabulary is not; a file failure is reported and the
  // new order kept.
  void updateFWList();
  // showFWList logs the word table.
  void showFWList() const;
  // saveToDisk writes the model file; false (after the report) on failure,
  // the previous file then left as it was.
  bool saveToDisk(const std::string& path) const;

  // count: a word's count in a corpus (0 when that list is empty).
  int32_t count(int32_t position, bool junk) const;
  // finishLoad checks a model read from a file (lists of the right length,
  // indexes that are permutations, counts within their totals) and builds
  // the word lookup; false when the model is inconsistent.
  bool finishLoad();

 private:
  BooleanArrays() = default;
  void loadVocabulary();
  void addMessage(std::string_view text, bool junk);
  void rebuildIndex();
  void rewriteWordFile(const std::string& commaText) const;

  std::shared_ptr<util::ConfigTokens> settings_;
  bool vocabularyLoaded_ = false;
  bool goodRead_ = false;
  bool junkRead_ = false;
  std::unordered_map<std::string, int32_t> wordIndex_;
};

}  // namespace email::filter

#endif  // EMAIL_FILTER_BOOLEANARRAYS_H
