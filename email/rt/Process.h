// Process.h - how the engine process starts and ends.
//
// initProcess is called first in main: SIGPIPE ignored (a closed peer gives
// a write error, not the end of the engine), line-buffered output, and large
// blocks of memory given back to the system as soon as they are freed.
// endProcess is the only way the engine ends, from any thread and for every
// exit status: it flushes standard output (the log) without closing it,
// since daemon threads may still print, and leaves without running static
// destructors under their feet.
//
// watchStopSignals turns SIGTERM and SIGINT into a request to stop: the
// main thread sees stopRequested() (its current wait is interrupted) and
// takes its clean stop; a process still running `bound` after the signal
// ends all the same.
//
//   int main(...) { rt::initProcess(); rt::watchStopSignals(rt::Millis(20000)); ... }
#ifndef EMAIL_RT_PROCESS_H
#define EMAIL_RT_PROCESS_H

#include <string>

#include "email/rt/Interrupt.h"

namespace email::rt {

void initProcess();
[[noreturn]] void endProcess(int status);

// watchStopSignals: call it on the main thread before any other thread starts.
void watchStopSignals(Millis bound);
// stopRequested: a stop signal has arrived (or requestStop was called).
bool stopRequested();
// requestStop does what a stop signal does, bound aside: raises
// stopRequested with one line naming why, and interrupts the main thread's
// wait. Only the first request counts.
void requestStop(const std::string& why);

}  // namespace email::rt

#endif  // EMAIL_RT_PROCESS_H
