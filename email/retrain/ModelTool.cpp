/*
 * Backs a model tool with three commands over an installation folder: reading one setting,
 * building a vocabulary and model from a good and a junk message folder, and printing a saved
 * model. Each command reads the same three settings files through settingsFiles. The model file
 * comes from Arrays.Location unless showModel is given a path. Errors go to err as one line and
 * give status 1, except load errors, which carry their own status.
 */
#include "email/retrain/ModelTool.h"

#include <algorithm>
#include <exception>
#include <vector>

#include "email/QVConfig.h"
#include "email/WordCount.h"
#include "email/filter/BooleanArrays.h"
#include "email/filter/ModelFile.h"
#include "email/filter/Util.h"
#include "email/util/NumberSetting.h"
#include "platform/Files.h"
#include "platform/StdoutSilencer.h"
#include "platform/Time.h"

namespace email::retrain {

namespace {

// An empty root means the current folder.
std::string base(const std::string& root) { return root.empty() ? "." : root; }

// A comma-separated list of the three settings files, in the order QVConfig is given them.
std::string settingsFiles(const std::string& root) {
  const std::string b = base(root);
  return b + "/Quelvane.cfg," + b + "/Quelvane.dat," + b + "/filter.cfg";
}

// modelPath: Arrays.Location in the installation folder, or "" when unset.
std::string modelPath(const std::string& root) {
  QVConfig cfg(settingsFiles(root));
  std::string location = cfg.getStringParam("Arrays.Location");
  if (location == QVConfig::kUnknown) return "";
  return WordCount::inFolder(root, location);
}

}  // namespace

// Number settings are read through readNumberSetting, which says why a value is rejected; any
// other key comes back as its raw string. why may be null and is written only on failure.
std::optional<std::string> settingValue(const std::string& root, const std::string& key, std::string* why) {
  std::string value;
  {
    platform::StdoutSilencer quiet;  // "Loaded : " and the missing-key line
    QVConfig cfg(settingsFiles(root));
    if (util::isNumberSetting(key)) {
      util::NumberReading n = util::readNumberSetting(*cfg.tokens(), key);
      if (!n.value && why) *why = n.why;
      return n.value ? std::optional<std::string>(std::to_string(*n.value)) : std::nullopt;
    }
    value = cfg.getStringParam(key);
  }
  if (value == QVConfig::kUnknown) {
    if (why) *why = key + " is not set";
    return std::nullopt;
  }
  return value;
}

// Both folders and the model path are checked before any file is written.
int buildModel(const std::string& root, const std::string& goodDir, const std::string& junkDir, std::ostream& out,
               std::ostream& err) {
  for (const auto& dir : {goodDir, junkDir}) {
    if (!platform::directoryExists(dir)) {
      err << "qv_model: " << dir << " is not a folder\n";
      return 1;
    }
  }
  const std::string path = modelPath(root);
  if (path.empty()) {
    err << "qv_model: Arrays.Location is not set\n";
    return 1;
  }
  try {
    WordCount wc(root);
    wc.readMessagesFromDir(goodDir);
    wc.readMessagesFromDir(junkDir);
    // The vocabulary is written first; if that fails, the save below is never reached and the old
    // model file is left as it was.
    if (!wc.getWordCounts()) {
      err << "qv_model: the vocabulary could not be written to " << wc.qvWordLoc() << "\n";
      return 1;
    }
    out << "Vocabulary: " << wc.vocabulary().size() << " words written to " << wc.qvWordLoc() << "\n";

    filter::BooleanArrays ba("/HAMM", "/SPAM", settingsFiles(root));
    ba.qvConfigLoc = base(root) + "/Quelvane.cfg";
    ba.qvWordLoc = base(root) + "/Quelvane.dat";
    ba.noSpamDataLocation = goodDir;
    ba.spamDataLocation = junkDir;
    ba.getNoSpamArrays();
    ba.getSpamArrays();
    // A model needs at least one message of each kind; when both folders gave none, the message
    // names the good folder.
    if (ba.numNoSpamEmails == 0 || ba.numSpamEmails == 0) {
      err << "qv_model: the " << (ba.numNoSpamEmails == 0 ? "good" : "junk") << " folder gave no message; no model\n";
      return 1;
    }
    // Keep this order: word list, sorted junk and good totals, then the save.
    ba.updateFWList();
    ba.sortedJunk = ba.getSortedTotals(true);
    ba.sortedGood = ba.getSortedTotals(false);
    if (!ba.saveToDisk(path)) {
      err << "qv_model: the model could not be written to " << path << "\n";
      return 1;
    }
    out << "Model: " << path << " from " << ba.numNoSpamEmails << " good and " << ba.numSpamEmails
        << " junk messages\n";
  } catch (const std::exception& e) {
    err << "qv_model: " << e.what() << "\n";
    return 1;
  }
  return 0;
}

int showModel(const std::string& root, const std::string& path, std::ostream& out, std::ostream& err,
              size_t topWords) {
  // An explicit path wins over Arrays.Location.
  const std::string file = path.empty() ? modelPath(root) : path;
  if (file.empty()) {
    err << "qv_model: Arrays.Location is not set\n";
    return 1;
  }
  try {
    filter::BooleanArrays m = filter::ModelFile::load(file);
    out << "Model: " << file << "\n";
    out << "Built: " << platform::formatLocal(m.startTime, "%Y-%m-%d %H:%M:%S %Z") << "\n";
    out << "Good messages: " << m.numNoSpamEmails << "\n";
    out << "Junk messages: " << m.numSpamEmails << "\n";
    out << "Vocabulary: " << m.frequentWords.size() << " words\n";
    // At most topWords rows: topWords 10 over 3 words prints 3 rows, and topWords 0 prints no
    // header at all.
    const size_t n = std::min(topWords, m.frequentWords.size());
    if (n > 0) out << "Word                \tjunk\tgood\n";
    for (size_t i = 0; i < n; ++i) {
      auto pos = static_cast<int32_t>(i);
      // Words are padded to 20 characters to line up under the header.
      out << filter::Util::padRight(m.frequentWords[i], 20) << "\t" << m.count(pos, true) << "\t"
          << m.count(pos, false) << "\n";
    }
  } catch (const filter::ModelLoadError& e) {
    // Load errors print their own line and exit status; other exceptions are not caught here.
    err << e.engineLine(file) << "\n";
    return e.exitStatus();
  }
  return 0;
}

}  // namespace email::retrain
