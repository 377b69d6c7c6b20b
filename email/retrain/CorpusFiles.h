// CorpusFiles.h - the training corpora on disk: names, copies, trimming,
// the rebuild from the message store and the seeding of empty corpora.
//
// The corpora are the folders "HAMM" (good) and "SPAM" (junk) inside the
// retrain folder (RetrainBAO.Location). They hold copies of the store's
// messages ("H..."/"B..." and "J..." names) and sample messages made from
// the model ("hamm0001", "spam0001" ...). Every listing is sorted by name
// without case. Nothing here follows a symbolic link (a corpus folder that
// is one is left as it is), only regular files are opened, and files are
// only ever deleted directly inside "HAMM" and "SPAM".
//
//   retrain::CorpusFiles corpora("./retrain", "./MsgStore");
//   while (!corpora.rebuildCorpora(maxMessages)) rt::sleepSeconds(2);
#ifndef EMAIL_RETRAIN_CORPUSFILES_H
#define EMAIL_RETRAIN_CORPUSFILES_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace email::retrain {

// kUnfinishedCopy ends the name under which a corpus file is written before
// it is renamed to its own name; start-up deletes such leftovers.
inline constexpr const char* kUnfinishedCopy = ".qvcopy";

// isGoodName: a whole name beginning with "H" or "B" and ending with "eml"
// (good and mailing-list messages), case-sensitive.
bool isGoodName(std::string_view name);
// isJunkName: a whole name beginning with "J" and ending with "eml".
bool isJunkName(std::string_view name);

// isPlainFile: a regular file itself (not a link, a FIFO, a socket or a
// device).
bool isPlainFile(const std::string& path);
// isLinkedCorpus: the corpus folder is a symbolic link, which no corpus walk
// follows, for reading or for deleting (one log line when it is).
bool isLinkedCorpus(const std::string& folder);

// fileCopy copies source to target in 8,192-byte blocks, replacing target
// (appending when append is set). A replaced target is written under a
// temporary name and renamed, so a failed copy never leaves a cut file.
// A failure logs "Exception in fileCopy(src , dst , false)" and a TAB line
// with the reason, and gives false; with why given, it logs nothing and the
// reason goes there.
bool fileCopy(const std::string& source, const std::string& target, bool append = false, std::string* why = nullptr);

// sampleName: "hamm" + 1 -> "hamm0001"; wider above 9999.
std::string sampleName(const std::string& prefix, int number);

// seedCorpus fills an empty corpus folder (created when missing) with n
// sample texts whose word presence reproduces the counts: each word w goes
// into counts[w] consecutive samples, round the n samples. At most
// maxSamples are written: a larger total (a damaged model may claim any)
// is scaled down to maxSamples with every count in proportion, so the disk
// and the memory used stay bounded. A folder that holds anything but samples, a
// symbolic link in the folder's place, and n <= 0 give no sample. Each
// sample is written under a temporary name and renamed; a failed one is
// deleted (one line says how many failed, and why). Nothing is written
// when the disk has less room than the samples need, with a margin (one
// line says so). A folder that holds samples of this
// prefix and nothing else was seeded before: its missing and empty samples
// are written again. Gives the samples written.
int seedCorpus(const std::string& folder, const std::string& prefix, int n, const std::vector<std::string>& words,
               const std::vector<int32_t>& counts, int maxSamples);

class CorpusFiles {
 public:
  // dataDir is the retrain folder holding "HAMM" and "SPAM"; storeDir the
  // message store ("./MsgStore").
  CorpusFiles(std::string dataDir, std::string storeDir);

  const std::string& hammDir() const { return hammDir_; }
  const std::string& spamDir() const { return spamDir_; }

  // purgeBAO deletes the store copies ("H..." in HAMM, "J..." in SPAM),
  // logging "HAMM: deleted n" and "JUNK: deleted n" on standard error;
  // false when a corpus folder cannot be listed.
  bool purgeBAO();

  // purgeSmallest deletes up to count files of a corpus folder: each time
  // the last not yet deleted name after the first whose file is under
  // 10,000,000 bytes. The first name is never deleted.
  static void purgeSmallest(const std::string& folder, const std::vector<std::string>& names, int64_t count);

  // rebuildCorpora: purgeBAO, trim the samples so that samples + store
  // files stay within maxMessages (-1 means 1500) where they allow it, then
  // copy the store's good and junk files in (one line says how many could
  // not be copied, and why). False when a folder cannot be listed.
  bool rebuildCorpora(int maxMessages);

 private:
  std::string dataDir_;
  std::string storeDir_;
  std::string hammDir_;
  std::string spamDir_;
};

}  // namespace email::retrain

#endif  // EMAIL_RETRAIN_CORPUSFILES_H
