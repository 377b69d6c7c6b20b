// RetrainBAO.h - the engine's retrain thread ("ReTrain BAO").
//
// Once a day at RetrainBAO.Time (in the zone User.TimeZone), or when the
// user asks for it ("qv.retrain", which the configuration turns into its
// `retrain` flag), the thread files the retrain tool's drops into the store,
// rebuilds the training corpora "HAMM" and "SPAM" under RetrainBAO.Location,
// builds a new vocabulary and model, saves the model at Arrays.Location and
// raises the configuration's `restart`: the engine ends and is started again
// with the new model. At its start it seeds an empty corpus with samples made
// from the model in use.
//
//   auto retrain = std::make_shared<email::RetrainBAO>(model, cfg);
//   retrain->start();
//   ...
//   retrain->stopThread();
#ifndef EMAIL_RETRAINBAO_H
#define EMAIL_RETRAINBAO_H

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "email/QVConfig.h"
#include "email/rt/ServiceThread.h"

namespace email {

namespace filter {
class BooleanArrays;
}
namespace retrain {
class DailyTimer;
}

class RetrainBAO : public rt::ServiceThread {
 public:
  // ba is the model the engine loaded (read only, for seeding); root is the
  // installation folder (the engine's current folder). Creates the
  // RetrainBAO.Location folder ("QV-UnKnown" when the setting is missing)
  // when it does not exist.
  RetrainBAO(std::shared_ptr<const filter::BooleanArrays> ba, std::shared_ptr<QVConfig> qvConfig,
             std::string root = ".");
  ~RetrainBAO() override;

  // dt: the daily timer's retrain request.
  std::atomic<bool> dt{false};

  // setUpTimer starts the daily timer for RetrainBAO.Time in User.TimeZone;
  // false (one log line) when the time is not hours:minutes or the zone
  // cannot be read. A time past 23:59 (but 24:00, midnight) is refused with
  // one line and kInstalledTime used.
  bool setUpTimer();
  // dailyTimerSet: a daily timer runs.
  bool dailyTimerSet() const noexcept { return timerSet_.load(); }
  // timer: the daily timer running now, or null.
  std::shared_ptr<const retrain::DailyTimer> timer() const { return timer_; }
  // dumpTrigger is the timer's task: sets dt, logging "Setting dt = true".
  void dumpTrigger();
  static constexpr int kDefaultMaxMessages = 1500;
  // kInstalledTime: RetrainBAO.Time as an installation gets it; used in
  // place of a time that is no time of day ("25:99").
  static constexpr const char* kInstalledTime = "02:00";

  // dumpBAOHamm, dumpBAOSpam seed an empty corpus from the model, with at
  // most Max.Messages samples (1500 when it is missing or negative).
  void dumpBAOHamm();
  void dumpBAOSpam();
  // retrain: import the drops, rebuild the corpora, count the words, build
  // and save the model. True when a new model was saved; the thread then
  // ends. False when the retrain was abandoned (reported; nothing saved).
  bool retrain();
  void procNewSamples();
  void doWordCount();
  bool compNewArrays();
  // wait sleeps n seconds; an interrupt ends it early and is ignored.
  static void wait(int n);

  const std::string& dataDir() const { return dataDir_; }

 protected:
  void run() override;

 private:
  void stopTimer();
  int maxSamples() const;
  // readRetrainTime reads RetrainBAO.Time and sets up the daily timer for
  // it (none for "00:00"); a value that cannot be used is read again after
  // the next reload of the settings.
  void readRetrainTime();

  std::shared_ptr<const filter::BooleanArrays> ba_;
  std::shared_ptr<QVConfig> qvConfig_;
  std::string root_;
  std::string storeDir_;
  std::string dataDir_;
  std::string retrainTime_;
  std::shared_ptr<retrain::DailyTimer> timer_;
  std::atomic<bool> timerSet_{false};
  // The settings' reload count when RetrainBAO.Time could not be used, or
  // none while nothing waits to be read again.
  std::optional<uint64_t> timeUnusableAt_;
};

}  // namespace email

#endif  // EMAIL_RETRAINBAO_H
