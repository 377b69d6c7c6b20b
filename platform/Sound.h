// Sound.h - playing a short sound file once.
//
//   std::string why;
//   if (!platform::playSoundFile("notify.wav", &why)) log(why);
//
// The wait for the sound system to report the end of the sound is bounded:
// the sound's length (read from a WAV file's header) plus a grace time; a
// sound that has not finished by then is cancelled.
#ifndef PLATFORM_SOUND_H
#define PLATFORM_SOUND_H

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// SoundOutput: the sound system as playSoundFile uses it (tests give a
// stand-in).
class SoundOutput {
 public:
  using Done = std::function<void(bool ok, const std::string& why)>;
  virtual ~SoundOutput() = default;
  // play starts the file (an absolute path) and calls done once, from any
  // thread, when it has finished; false with a reason when it cannot start.
  virtual bool play(const std::string& absolutePath, Done done, std::string* why) = 0;
  // cancel stops the sound; done is not called after cancel returns.
  virtual void cancel() = 0;
};

// systemSoundOutput: the desktop's sound system (libcanberra); null with a
// reason when there is no sound device.
std::unique_ptr<SoundOutput> systemSoundOutput(std::string* why);

enum class SoundResult { Played, Failed, TimedOut };

// kSoundGraceMs: how long past its length a sound may take to report its end.
constexpr int64_t kSoundGraceMs = 5000;
// kUnknownSoundMs: the length assumed for a file whose length is unknown.
constexpr int64_t kUnknownSoundMs = 60000;

// playSoundFile plays a file to the end through out, waiting at most its
// length plus graceMs; a reason in why unless Played.
SoundResult playSoundFile(const std::string& path, SoundOutput& out, std::string* why,
                          int64_t graceMs = kSoundGraceMs);
// playSoundFile through the system's sound output; false with a reason when
// there is no file, no sound device, the file cannot be played or the sound
// did not finish in time.
bool playSoundFile(const std::string& path, std::string* why);

// wavDurationMs: the length of a RIFF WAVE sound from the first bytes of
// its file (its "fmt " and "data" chunk headers); nullopt when they are not
// there or make no sense.
std::optional<int64_t> wavDurationMs(std::string_view head);

}  // namespace platform

#endif  // PLATFORM_SOUND_H
