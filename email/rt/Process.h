// Process.h - how the engine process starts and ends.
//
// initProcess is called first in main: SIGPIPE ignored (a closed peer gives
// a write error, not the end of the engine), line-buffered output, and large
// blocks of memory given back to the system as soon as they are freed.
// endProcess is the only way the engine ends, from any thread and for every
// exit status: it flushes standard output (the log) without closing it,
// since daemon threads may still print, and leaves without running static
// destructors under their feet.
#ifndef EMAIL_RT_PROCESS_H
#define EMAIL_RT_PROCESS_H

namespace email::rt {

void initProcess();
[[noreturn]] void endProcess(int status);

}  // namespace email::rt

#endif  // EMAIL_RT_PROCESS_H
