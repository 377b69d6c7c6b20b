/*
 * Plays one sound file on a service thread of its own: play() builds the object and starts it, and
 * run() tries to get the system output and play the file up to kAttempts times. It pauses kRetryMs
 * between tries and writes the last failure reason once when nothing played.
 */
#include "email/PlaySound.h"

#include "email/rt/Log.h"
#include "platform/Sound.h"

namespace email {

PlaySound::PlaySound(std::string file) : rt::ServiceThread("PlaySound"), file_(std::move(file)) {}

std::shared_ptr<PlaySound> PlaySound::play(std::string file) {
  auto p = std::make_shared<PlaySound>(std::move(file));
  p->start();
  return p;
}

bool PlaySound::psWait(int ms) { return rt::sleepFor(rt::Millis(ms)); }

void PlaySound::run() {
  std::string why;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    // why keeps the reason from the latest failing call; that is the one logged.
    auto out = platform::systemSoundOutput(&why);
    if (out) {
      platform::SoundResult r = platform::playSoundFile(file_, *out, &why);
      if (r == platform::SoundResult::Played) return;
      // A sound system that never reports the end is not asked again.
      if (r == platform::SoundResult::TimedOut) break;
    }
    // No pause after the last attempt, and an interrupted pause ends the retries early.
    if (attempt < kAttempts && !psWait(kRetryMs)) break;
  }
  rt::err("PlaySound : " + why);
}

}  // namespace email
