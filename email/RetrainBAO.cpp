/*
 * Runs the retrain thread. run first waits 5 s and sets up the daily timer, then seeds empty
 * corpora from the loaded model. After that it polls every 10 s for a request: either dt, set by
 * the timer's dumpTrigger, or the configuration's retrain flag. A retrain files the drops into the
 * store, rebuilds the corpora, counts the words, and builds and saves a new model. On success it
 * raises restart and lets the thread end; on failure it clears both requests so that the same
 * retrain is not started again. The daily timer is held in timer_ and holds only a weak pointer
 * back to this object.
 */
#include "email/RetrainBAO.h"

#include <chrono>
#include <exception>

#include "email/ExceptionDisplay.h"
#include "email/WordCount.h"
#include "email/filter/BooleanArrays.h"
#include "email/retrain/CorpusFiles.h"
#include "email/retrain/DailyTimer.h"
#include "email/retrain/DropImport.h"
#include "email/retrain/MailRecUpdate.h"
#include "email/rt/Interrupt.h"
#include "email/rt/Log.h"
#include "platform/Files.h"

namespace email {

RetrainBAO::RetrainBAO(std::shared_ptr<const filter::BooleanArrays> ba, std::shared_ptr<QVConfig> qvConfig,
                       std::string root)
    : ServiceThread("ReTrain BAO"), ba_(std::move(ba)), qvConfig_(std::move(qvConfig)), root_(std::move(root)) {
  // An empty root would turn "/MsgStore" into a path at the top of the file system; "." keeps it
  // inside the current folder.
  const std::string base = root_.empty() ? "." : root_;
  storeDir_ = base + "/MsgStore";
  dataDir_ = WordCount::inFolder(root_, qvConfig_->getStringParam("RetrainBAO.Location"));
  if (!platform::directoryExists(dataDir_)) platform::makeDirectory(dataDir_);
  retrainTime_ = qvConfig_->getStringParam("RetrainBAO.Time");  // read again when the thread starts
}

RetrainBAO::~RetrainBAO() { stopTimer(); }

// Casting to int64 before multiplying keeps n * 1000 from overflowing an int. sleepFor's result is
// dropped, so an interrupt only shortens the wait.
void RetrainBAO::wait(int n) { rt::sleepFor(rt::Millis(int64_t(n) * 1000)); }

void RetrainBAO::run() {
  rt::sleepUninterrupted(rt::Millis(5000));
  readRetrainTime();
  dt = false;
  dumpBAOHamm();
  dumpBAOSpam();
  rt::out("ReTrain BAO : online");
  while (!stopped) {
    // An interrupt while stopped is still false falls through to the request checks, so it only
    // wakes the poll early.
    if (!rt::sleepFor(rt::Millis(10000))) {
      rt::out("ReTrain BAO interrupted : Terminating....");
      if (stopped) {
        stopTimer();
        return;
      }
    }
    // A time that could not be used (a settings file read while it was
    // being written, say) is read again once the settings were reloaded.
    if (timeUnusableAt_ && qvConfig_->reloads() != *timeUnusableAt_) readRetrainTime();
    // Either request starts a retrain. An exception thrown by the retrain counts as an abandoned
    // retrain.
    if (dt || qvConfig_->retrain) {
      dt = false;
      rt::out("Beginning ReTrain process");
      bool saved = false;
      try {
        saved = retrain();
      } catch (const std::exception& e) {
        rt::out("ReTrain BAO : retrain failed : " + std::string(e.what()));
        ExceptionDisplay::printException(e);
      }
      if (saved) {
        rt::out("ReTrain process complete");
        // retrain() has already set stopped, so the loop ends after this and the engine starts
        // again with the new model.
        qvConfig_->restart = true;
      } else {
        // Nobody else clears the request: without this the same failing
        // retrain would start again at every poll.
        qvConfig_->retrain = false;
        dt = false;
        rt::out("ReTrain BAO : retrain abandoned; the engine keeps its model");
      }
    }
  }
  stopTimer();
  rt::out("ReTrain BAO stopped : Terminating....");
}

void RetrainBAO::readRetrainTime() {
  // The count is taken before the setting is read. A reload that lands in between then leaves a
  // count that differs later, so the new value is still read again.
  uint64_t reloads = qvConfig_->reloads();
  retrainTime_ = qvConfig_->getStringParam("RetrainBAO.Time");
  timeUnusableAt_.reset();
  // "00:00" means no daily retrain and is not marked unusable; any other value that setUpTimer
  // refuses waits for the next reload.
  if (retrainTime_ != "00:00" && !setUpTimer()) timeUnusableAt_ = reloads;
}

bool RetrainBAO::setUpTimer() {
  auto t = retrain::parseRetrainTime(retrainTime_);
  if (!t) {
    rt::out("ReTrain BAO : RetrainBAO.Time \"" + retrainTime_ + "\" is not hours:minutes; no daily retrain");
    return false;
  }
  // For example, "25:99" parses as hours:minutes but is no time of day, so "02:00" is used
  // instead.
  if (!retrain::isTimeOfDay(*t)) {
    rt::out("ReTrain BAO : RetrainBAO.Time \"" + retrainTime_ + "\" is no time of day (00:00 to 23:59); the installed " +
            kInstalledTime + " is used");
    t = retrain::parseRetrainTime(kInstalledTime);
  }
  retrain::SysMillis due;
  try {
    // Without readable time-zone data the zone cannot be found: no daily
    // retrain, but the thread goes on (seeding, retrains on request).
    const std::string zone = retrain::zoneFor(qvConfig_->getStringParam("User.TimeZone"));
    due = retrain::firstDue(retrain::wallNow(), *t, zone);
  } catch (const std::exception& e) {
    rt::out("ReTrain BAO : no daily retrain: " + std::string(e.what()));
    return false;
  }
  // The task captures only a weak pointer, so it does nothing once this object is gone.
  // shared_from_this requires this object to be owned by a shared_ptr.
  std::weak_ptr<RetrainBAO> self = std::static_pointer_cast<RetrainBAO>(shared_from_this());
  // Any timer from an earlier readRetrainTime is stopped before it is replaced, so only one daily
  // timer runs.
  stopTimer();
  timer_ = std::make_shared<retrain::DailyTimer>(due, [self] {
    if (auto me = self.lock()) me->dumpTrigger();
  });
  timer_->start();
  timerSet_ = true;
  return true;
}

void RetrainBAO::stopTimer() {
  if (timer_) {
    timer_->stopThread();
    timer_.reset();
  }
  timerSet_ = false;
}

void RetrainBAO::dumpTrigger() {
  bool expected = false;
  // Logs only when dt changes from false to true; a timer firing while a request is already
  // pending prints nothing.
  if (dt.compare_exchange_strong(expected, true)) rt::out("Setting dt = true");
}

int RetrainBAO::maxSamples() const {
  int max = qvConfig_->getIntParam("Max.Messages");
  // For example, -1 gives 1500, while 0 stays 0.
  return max < 0 ? kDefaultMaxMessages : max;
}

void RetrainBAO::dumpBAOHamm() {
  if (!ba_) return;
  retrain::seedCorpus(dataDir_ + "/HAMM", "hamm", ba_->numNoSpamEmails, ba_->frequentWords, ba_->noSpamTotals,
                      maxSamples());
}

void RetrainBAO::dumpBAOSpam() {
  if (!ba_) return;
  retrain::seedCorpus(dataDir_ + "/SPAM", "spam", ba_->numSpamEmails, ba_->frequentWords, ba_->spamTotals,
                      maxSamples());
}

bool RetrainBAO::retrain() {
  procNewSamples();
  doWordCount();
  // An abandoned retrain leaves stopped false, so the thread goes on polling with the old model.
  if (!compNewArrays()) return false;
  stopped = true;
  interrupt();
  return true;
}

void RetrainBAO::procNewSamples() {
  rt::out("Getting data from DropShelf activity");
  const std::string root = root_.empty() ? "." : root_;
  // Each message filed from the drops is recorded in the mail records under the installation root.
  retrain::DropImport import(storeDir_, [root](const std::string& name, const std::string& id) {
    return retrain::updateMailRec(root, name, id);
  });
  while (!import.getDropShelfEmail()) wait(2);
  rt::out("Got DropShelf data");
  wait(3);
  retrain::CorpusFiles corpora(dataDir_, storeDir_);
  while (!corpora.rebuildCorpora(qvConfig_->getIntParam("Max.Messages"))) wait(2);
}

void RetrainBAO::doWordCount() {
  rt::out("Start WordCount...");
  WordCount wc(root_);
  wc.readMessagesFromDir(dataDir_);
  wc.getWordCounts();
  rt::out("...End WordCount");
}

bool RetrainBAO::compNewArrays() {
  rt::out("Start new BAO ...");
  const std::string base = root_.empty() ? "." : root_;
  // The locations passed here are replaced just below with the corpora this thread fills and the
  // files of the installation folder.
  filter::BooleanArrays ba("/HAMM", "/SPAM", base + "/Quelvane.cfg," + base + "/Quelvane.dat," + base + "/filter.cfg");
  // The model reads the same corpora as this thread fills (also "QV-UnKnown"
  // when RetrainBAO.Location is missing) and rewrites the vocabulary of this
  // installation folder (the engine's current folder).
  ba.qvConfigLoc = base + "/Quelvane.cfg";
  ba.qvWordLoc = base + "/Quelvane.dat";
  ba.noSpamDataLocation = dataDir_ + "/HAMM";
  ba.spamDataLocation = dataDir_ + "/SPAM";
  ba.getNoSpamArrays();
  rt::out("Tot Size: " + std::to_string(ba.numNoSpamEmails));
  rt::out("");
  rt::out("Spam...");
  ba.getSpamArrays();
  rt::out("Tot Size: " + std::to_string(ba.numSpamEmails));
  rt::out("");
  // A vocabulary with one empty corpus is refused. For example, 40 good messages and 0 junk
  // messages log "the junk corpus gave no message".
  if (!ba.frequentWords.empty() && (ba.numNoSpamEmails == 0 || ba.numSpamEmails == 0)) {
    rt::out(std::string("ReTrain BAO : the ") + (ba.numNoSpamEmails == 0 ? "good" : "junk") +
            " corpus gave no message; no new model");
    return false;
  }
  ba.updateFWList();
  ba.sortedJunk = ba.getSortedTotals(true);
  ba.sortedGood = ba.getSortedTotals(false);
  rt::out("Saving to Disk.. ");
  // A failed save returns false, so the engine keeps its model and restart is not raised.
  if (!ba.saveToDisk(WordCount::inFolder(root_, qvConfig_->getStringParam("Arrays.Location")))) {
    rt::out("ReTrain BAO : the new model could not be saved; the engine keeps its model");
    return false;
  }
  rt::out("... new BAO done");
  ba.showFWList();
  return true;
}

}  // namespace email
