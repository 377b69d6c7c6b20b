// LaunchToken.h - the words on the engine's command line.
//
// The watchdog starts the engine with kLaunchToken as its first argument; a
// wrong token makes the engine return at once without touching anything. An
// optional last argument turns on debugging: kLogWord also sends the engine's
// standard output to "Quelvane.log".
#ifndef COMMON_LAUNCHTOKEN_H
#define COMMON_LAUNCHTOKEN_H

#include <string_view>

namespace common {

inline constexpr std::string_view kLaunchToken = "Qv+-L.~x";
// The four marker characters that a token must hold, besides being 8 long.
inline constexpr std::string_view kTokenMarkers = "+-.~";
inline constexpr std::string_view kLogWord = "QvLogFile";
inline constexpr std::string_view kPOP3DebugWord = "pop3trace";
inline constexpr std::string_view kIMAPDebugWord = "imaptrace";

// isLaunchToken: exactly 8 characters holding each of the four markers.
constexpr bool isLaunchToken(std::string_view arg) {
  if (arg.size() != 8) return false;
  for (char m : kTokenMarkers)
    if (arg.find(m) == std::string_view::npos) return false;
  return true;
}

static_assert(isLaunchToken(kLaunchToken));
static_assert(kLogWord.size() == 9);

}  // namespace common

#endif  // COMMON_LAUNCHTOKEN_H
