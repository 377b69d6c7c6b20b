// EngineStop.h - how long the engine's clean stop may take.
//
// SIGTERM (or SIGINT) makes the engine stop its services, write what its
// message store still holds and end; it ends itself at the latest
// kEngineStopBoundMs after the signal. Whoever stops it (the watchdog, the
// administrator through the watchdog) waits that long, plus
// kEngineExitMarginMs for the process to go, before it kills it: a kill
// before then loses the copies still queued for the store.
#ifndef COMMON_ENGINESTOP_H
#define COMMON_ENGINESTOP_H

namespace common {

inline constexpr int kEngineStopBoundMs = 20000;
inline constexpr int kEngineExitMarginMs = 2000;

}  // namespace common

#endif  // COMMON_ENGINESTOP_H
