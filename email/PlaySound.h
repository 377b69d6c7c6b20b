// PlaySound.h - plays "notify.wav" once, on a thread of its own.
//
//   PlaySound::play();   // returns at once; several sounds may play together
//
// A missing file or a machine without sound output ends the thread after a
// few attempts with one line on standard error; so does a sound whose end
// the sound system does not report within its length and a few seconds.
#ifndef EMAIL_PLAYSOUND_H
#define EMAIL_PLAYSOUND_H

#include <memory>
#include <string>

#include "email/rt/ServiceThread.h"

namespace email {

class PlaySound : public rt::ServiceThread {
 public:
  static constexpr int kAttempts = 3;
  static constexpr int kRetryMs = 100;

  explicit PlaySound(std::string file = "notify.wav");
  // play starts a sound thread and hands it back (callers may drop it).
  static std::shared_ptr<PlaySound> play(std::string file = "notify.wav");
  // psWait pauses ms milliseconds; false when interrupted.
  static bool psWait(int ms);

 protected:
  void run() override;

 private:
  std::string file_;
};

}  // namespace email

#endif  // EMAIL_PLAYSOUND_H
