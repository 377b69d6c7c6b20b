// ModelTool.h - the work of the maintenance program qv_model.
//
// buildModel makes an installation's vocabulary and model from a folder of
// good and a folder of junk messages, with the engine's own vocabulary
// builder and model: the Frequent.Words line of "Quelvane.dat" and the model
// file at Arrays.Location. showModel prints a model file's summary.
//
//   int status = retrain::buildModel(".", "/cache/easy-ham-1", "/cache/spam-1", std::cout);
//   int status = retrain::showModel(".", "", std::cout);   // the Arrays.Location model
//   auto model = retrain::settingValue(".", "Arrays.Location");
#ifndef EMAIL_RETRAIN_MODELTOOL_H
#define EMAIL_RETRAIN_MODELTOOL_H

#include <optional>
#include <ostream>
#include <string>

namespace email::retrain {

// buildModel: 0 when the model was saved; 1 (with a line on err) when a
// folder gave no message, the settings lack Arrays.Location, or a file could
// not be written. root is the installation folder.
int buildModel(const std::string& root, const std::string& goodDir, const std::string& junkDir, std::ostream& out,
               std::ostream& err);

// settingValue: a setting as the engine reads it (its own parser over the
// three settings files of the installation folder root: keys without
// case, values trimmed; a setting the engine reads as a number is that
// number, and one whose value is no number is not set); nullopt when the
// engine would find none, with why (when given) saying why and where. The
// parser's own log lines are kept off standard output.
std::optional<std::string> settingValue(const std::string& root, const std::string& key, std::string* why = nullptr);

// showModel prints the summary of the model at path (Arrays.Location when
// empty): 0, or the engine's exit status for that model file (4 missing,
// 2 unreadable, 3 another kind) with the engine's line on err.
int showModel(const std::string& root, const std::string& path, std::ostream& out, std::ostream& err,
              size_t topWords = 20);

}  // namespace email::retrain

#endif  // EMAIL_RETRAIN_MODELTOOL_H
