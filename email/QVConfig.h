// QVConfig.h - the engine's configuration: current settings and engine-wide flags.
//
// A thread that holds the settings of the three settings files, reads them
// again within a second when one of them gets a newer modification time, and
// watches the flag files "qv.restart", "qv.reload" and "qv.retrain" in the
// current directory (the installation folder). Every engine thread reads its
// settings through the getters when it needs them.
//
//   auto cfg = std::make_shared<email::QVConfig>(email::QVConfig::kEngineFiles);
//   cfg->start();
//   int port = cfg->getIntParam("POP3.Port");
//   if (cfg->restart) { ... }
#ifndef EMAIL_QVCONFIG_H
#define EMAIL_QVCONFIG_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "email/rt/ServiceThread.h"
#include "email/util/ConfigTokens.h"

namespace email {

class QVConfig : public rt::ServiceThread {
 public:
  static constexpr const char* kEngineFiles = "Quelvane.cfg,Quelvane.dat,filter.cfg";
  static constexpr const char* kUnknown = "QV-UnKnown";
  static constexpr const char* kRestartFlag = "qv.restart";
  static constexpr const char* kReloadFlag = "qv.reload";
  static constexpr const char* kRetrainFlag = "qv.retrain";

  // Reads the settings at once; the thread is not started and `stopped` is set.
  explicit QVConfig(std::string fileList);

  // getStringParam: the text value; "QV-UnKnown" for a missing key (with a
  // log line) or a value shorter than 2 characters.
  std::string getStringParam(std::string_view key) const;
  // getRawParam: the value as written (quotes and blanks kept), with the
  // same "QV-UnKnown" rules as getStringParam; for values such as passwords.
  std::string getRawParam(std::string_view key) const;
  // getIntParam, getDoubleParam: -1 when missing or empty; a value that is
  // not a number gives -1 and, once per load, one log line that quotes its
  // line. Lines of the files that were not taken are logged at each load.
  int getIntParam(std::string_view key) const;
  double getDoubleParam(std::string_view key) const;
  // getBoolParam: waits until the thread has started (or restart is raised).
  bool getBoolParam(std::string_view key) const;
  // getLastModified: latest modification time (ms) of the watched files, 0 when none exists.
  int64_t getLastModified() const;
  // tokens: the current settings object.
  std::shared_ptr<const util::ConfigTokens> tokens() const { return ct_.load(); }
  // reloads: how many times the settings have been read anew since the
  // start. A reader that could not use a value notes this count and reads
  // the value again once it has grown.
  uint64_t reloads() const noexcept { return reloads_.load(); }
  // ctWait sleeps ms milliseconds; false when interrupted.
  static bool ctWait(int ms);

  std::atomic<bool> restart{false};
  std::atomic<bool> retrain{false};
  std::atomic<bool> loadingNewCT{false};

 protected:
  void run() override;

 public:
  // reload reads the settings files again now and publishes the result
  // (the thread does it when one of them changes); loadingNewCT is cleared
  // on every path.
  void reload();

 private:
  static void notANumber(const util::ConfigTokens& ct, std::string_view key);

  std::string fileList_;
  std::vector<std::string> confFile_;
  std::atomic<std::shared_ptr<const util::ConfigTokens>> ct_;
  std::atomic<uint64_t> reloads_{0};
};

}  // namespace email

#endif  // EMAIL_QVCONFIG_H
