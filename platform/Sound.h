// Sound.h - playing a short sound file once.
#ifndef PLATFORM_SOUND_H
#define PLATFORM_SOUND_H

#include <string>

namespace platform {

// playSoundFile plays a WAV file to the end; false with a reason when there
// is no file, no sound device or the file cannot be played.
bool playSoundFile(const std::string& path, std::string* why);

}  // namespace platform

#endif  // PLATFORM_SOUND_H
