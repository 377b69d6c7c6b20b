// StopSignal.h - the polite requests to end a program (SIGTERM, SIGINT),
// taken as messages instead of ending the process on the spot.
//
//   platform::blockStopSignals();           // first in main, before any thread
//   std::thread([] {
//     std::string which = platform::waitStopSignal();   // "SIGTERM" or "SIGINT"
//     ...                                              // begin a clean stop
//   }).detach();
//
// Programs started afterwards get both signals back (the process launcher
// gives a child an empty signal mask).
#ifndef PLATFORM_STOPSIGNAL_H
#define PLATFORM_STOPSIGNAL_H

#include <string>

namespace platform {

// blockStopSignals holds SIGTERM and SIGINT for the calling thread and every
// thread it starts afterwards, so that only waitStopSignal takes them.
void blockStopSignals();
// unblockStopSignals gives the calling thread the default handling back.
void unblockStopSignals();
// waitStopSignal waits until SIGTERM or SIGINT arrives; gives its name.
std::string waitStopSignal();

}  // namespace platform

#endif  // PLATFORM_STOPSIGNAL_H
