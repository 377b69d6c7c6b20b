/*
 * Keeps the settings of a comma-separated file list as an atomically swapped shared ConfigTokens,
 * so each getter reads one whole snapshot while a reload replaces it. The constructor loads once
 * and leaves stopped set. run() clears it, then once a second compares the newest modification
 * time of the files, reloads when it grows, and handles the flag files. String getters poll while
 * loadingNewCT is set; getBoolParam waits until run has started or restart is raised.
 */
#include "email/QVConfig.h"

#include <algorithm>

#include "common/CommaText.h"
#include "email/rt/Log.h"
#include "platform/Files.h"

namespace email {

namespace {

// sayNotices: the lines of the settings files that were not taken, or not
// as written, once per load.
void sayNotices(const util::ConfigTokens& ct) {
  for (const auto& n : ct.notices()) rt::out("QVConfig: " + n);
}

}  // namespace

QVConfig::QVConfig(std::string fileList) : rt::ServiceThread("QVConfig"), fileList_(std::move(fileList)) {
  auto ct = std::make_shared<const util::ConfigTokens>(fileList_);
  sayNotices(*ct);
  ct_.store(std::move(ct));
  for (auto& name : common::splitAtCommas(fileList_))
    if (!name.empty()) confFile_.push_back(std::move(name));
  // getBoolParam blocks until run() clears this.
  stopped = true;
}

bool QVConfig::ctWait(int ms) { return rt::sleepFor(rt::Millis(ms)); }

std::string QVConfig::getStringParam(std::string_view key) const {
  while (loadingNewCT.load()) ctWait(500);
  // Reached only once no reload is marked in progress; the getter polls every 500 ms until then.
  auto v = ct_.load()->getStringParam(key);
  if (!v) {
    rt::out("QVConfig: " + std::string(key) + " = QV-InKnown");
    return kUnknown;
  }
  // A one-character value such as "x" reads as unknown, without the log line a missing key gets.
  if (v->size() < 2) return kUnknown;
  return *v;
}

std::string QVConfig::getRawParam(std::string_view key) const {
  while (loadingNewCT.load()) ctWait(500);
  // The local shared_ptr keeps this snapshot alive, so the pointer from rawValue stays valid while
  // it is copied even if a reload swaps ct_.
  auto ct = ct_.load();
  const std::string* v = ct->rawValue(key);
  if (!v) {
    rt::out("QVConfig: " + std::string(key) + " = QV-InKnown");
    return kUnknown;
  }
  if (v->size() < 2) return kUnknown;
  return *v;
}

void QVConfig::notANumber(const util::ConfigTokens& ct, std::string_view key) {
  // Said once per load: readers that poll a setting would repeat it.
  const util::ConfigEntry* e = ct.find(key);
  if (!e || !ct.firstComplaint(*e)) return;
  rt::out("QVConfig: " + std::string(key) + " is not a number: \"" + util::ConfigTokens::shownLine(*e) + "\" (" +
          *e->file + " line " + std::to_string(e->line) + "); it reads as not set");
}

int QVConfig::getIntParam(std::string_view key) const {
  auto ct = ct_.load();
  try {
    return ct->getIntParam(key);
  } catch (const util::NumberFormatError&) {
    notANumber(*ct, key);
    // A bad number reads the same as a missing one.
    return -1;
  }
}

double QVConfig::getDoubleParam(std::string_view key) const {
  auto ct = ct_.load();
  try {
    return ct->getDoubleParam(key);
  } catch (const util::NumberFormatError&) {
    notANumber(*ct, key);
    return -1.0;
  }
}

bool QVConfig::getBoolParam(std::string_view key) const {
  while (stopped.load() && !restart.load()) ctWait(200);
  return ct_.load()->getBoolParam(key);
}

int64_t QVConfig::getLastModified() const {
  int64_t latest = 0;
  // latest starts at 0, so with no files the result is 0.
  for (const auto& f : confFile_) latest = std::max(latest, platform::lastModifiedMs(f));
  return latest;
}

void QVConfig::reload() {
  loadingNewCT = true;
  try {
    auto ct = std::make_shared<const util::ConfigTokens>(fileList_);
    sayNotices(*ct);
    ct_.store(std::move(ct));
    // Counted only after the new snapshot is stored, so a reader that sees the count grow also
    // sees the new values.
    ++reloads_;
  } catch (...) {
    // On a failed load the old snapshot stays, and the flag is cleared so that string getters do
    // not poll forever.
    loadingNewCT = false;
    throw;
  }
  loadingNewCT = false;
}

void QVConfig::run() {
  int64_t last = getLastModified();
  stopped = false;
  for (;;) {
    // The sleep comes first; an interrupt ends the thread before any file is checked.
    if (!ctWait(1000)) {
      rt::out("QVConfig interrupted : QVConfig terminating....");
      return;
    }
    if (stopped) {
      rt::out("QVConfig stopped : QVConfig terminating....");
      return;
    }
    int64_t t = getLastModified();
    if (t > last) {
      // The time read before the load: a file saved again while the new
      // settings are read is seen by the next cycle.
      reload();
      last = t;
      rt::out("  New Config file loaded...");
      // Flag files are looked at in the next cycle.
      continue;
    }
    // Checked before the retrain flag: with both present, the thread ends here and qv.retrain
    // stays in place. stopped is set again and the thread waits up to 60 s before it returns.
    if (platform::fileExists(kRestartFlag)) {
      stopped = true;
      platform::deleteFile(kRestartFlag);
      restart = true;
      rt::out("QVConfig : Restart flag set.  Waiting for program termination.");
      if (!ctWait(60000)) {
        rt::out("QVConfig interrupted : QVConfig terminating....");
      } else {
        rt::out("ReStart Flag : QVConfig terminating....");
      }
      return;
    }
    if (platform::fileExists(kReloadFlag)) {
      rt::out("QVConfig : Reload Flag SET");
      platform::deleteFile(kReloadFlag);
    }
    if (platform::fileExists(kRetrainFlag)) {
      // Raised for other threads to read; nothing here clears it.
      retrain = true;
      rt::out("QVConfig : Retrain Flag SET");
      platform::deleteFile(kRetrainFlag);
    }
  }
}

}  // namespace email
