// NoTray.h - the watchdog without a display: the same supervision (the
// engine started with the proxy's sockets, checked every 5000 ms, started
// again when it has ended), without the tray icon and its menu. SIGTERM and
// SIGINT (Ctrl-C) end it as "Exit" does: the engine is stopped, then the
// watchdog ends.
//
//   platform::blockStopSignals();   // first in main
//   return desktop::runWithoutTray(desktop::RealWatchdogSeams());
#ifndef QV_WATCHDOG_NOTRAY_H
#define QV_WATCHDOG_NOTRAY_H

#include <string>

#include "qv_watchdog/WatchdogCore.h"

namespace desktop {

// kNoTrayOption: the watchdog's argument for running without a display.
inline constexpr const char* kNoTrayOption = "--no-tray";

// sayStopping writes the line that a stop signal (its name) was taken.
void sayStopping(const std::string& signalName);

// runWithoutTray supervises until a stop signal (or a start failure that
// persists for about a minute); the exit status. The stop signals must be
// blocked before any thread starts (platform::blockStopSignals).
int runWithoutTray(WatchdogSeams seams);

}  // namespace desktop

#endif  // QV_WATCHDOG_NOTRAY_H
