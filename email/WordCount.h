// WordCount.h - the vocabulary builder of a retrain.
//
// Reads the message files of the training corpora under RetrainBAO.Location,
// counts every occurrence of every word (3 to 15 bytes, not a number, fewer
// than two digits, not in Ignore.Words), and writes the words seen more often
// than WordCount.Threshhold, most frequent first, as the Frequent.Words line
// of "Quelvane.dat". The model built next takes its vocabulary from that line.
//
//   email::WordCount wc;                      // settings of the installation folder
//   wc.readMessagesFromDir(wc.dataDir());
//   wc.getWordCounts();                       // rewrites Frequent.Words
//
// Files of 512,000 bytes or more are deleted, but only when they sit directly
// inside the corpus folders "HAMM" and "SPAM"; anywhere else they are passed
// over. Symbolic links are never followed.
#ifndef EMAIL_WORDCOUNT_H
#define EMAIL_WORDCOUNT_H

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "email/QVConfig.h"

namespace email {

class WordCount {
 public:
  static constexpr int64_t kMaxFileSize = 512'000;

  // TextReader: the training text of a message file, or nullopt.
  using TextReader = std::function<std::optional<std::string>(const std::string& file)>;

  // root is the installation folder holding the settings files; the reader
  // defaults to the engine's message-file reader.
  explicit WordCount(std::string root = ".", TextReader reader = {});

  // readMessagesFromDir counts every message file of a folder tree, at most
  // maxMessages entries per folder, in name order.
  void readMessagesFromDir(const std::string& folder);
  // readMessage counts one file's words; false when it gave no text (twice).
  bool readMessage(const std::string& file);
  // countWords adds the words of one text.
  void countWords(std::string_view text);
  // sort: the entries by count, largest first; equal counts by word bytes.
  std::vector<std::pair<std::string, int32_t>> sort() const;
  // vocabulary: the sorted words counted more than countThreshhold times.
  std::vector<std::string> vocabulary() const;
  // getWordCounts writes "Frequent.Words=" + the vocabulary joined by ","
  // over every Frequent.Words line of Quelvane.dat, replacing the file in one
  // step; false (reported, the old line kept) when that fails.
  bool getWordCounts();

  const std::unordered_map<std::string, int32_t>& counts() const { return wc_; }
  int32_t countThreshhold() const { return countThreshhold_; }
  int32_t maxMessages() const { return maxMessages_; }
  const std::string& wordsToIgnore() const { return wordsToIgnore_; }
  // dataDir: RetrainBAO.Location, in the installation folder when relative.
  const std::string& dataDir() const { return dataDir_; }
  const std::string& qvWordLoc() const { return qvWordLoc_; }

  // rewriteFrequentWords copies a settings file's lines, each ended by CR
  // LF, with every line beginning "Frequent.Words" replaced by
  // "Frequent.Words=" + words. A file without such a line gains none.
  static std::string rewriteFrequentWords(std::string_view file, std::string_view words);
  // keepsWord: the length and digit rules a counted word passes.
  static bool keepsWord(std::string_view word);
  // inFolder: path resolved in the installation folder root.
  static std::string inFolder(const std::string& root, const std::string& path);

 private:
  bool deletable(const std::string& folder) const;

  std::unordered_map<std::string, int32_t> wc_;
  std::string root_;
  std::shared_ptr<QVConfig> qvConfig_;
  TextReader reader_;
  int32_t countThreshhold_ = 10;
  std::string wordsToIgnore_;
  std::string qvConfigLoc_;
  int32_t maxMessages_ = 1500;
  std::string qvWordLoc_;
  std::string dataDir_;
};

}  // namespace email

#endif  // EMAIL_WORDCOUNT_H
