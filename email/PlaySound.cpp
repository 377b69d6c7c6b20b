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
    if (platform::playSoundFile(file_, &why)) return;
    if (attempt < kAttempts && !psWait(kRetryMs)) break;
  }
  rt::err("PlaySound : " + why);
}

}  // namespace email
