// QvShellUtils.h - is a program running, and ending it, by executable name
// (the watchdog and the administrator).
//
//   if (!desktop::IsExeRunning("Quelvane.exe", "/opt/qv")) ...
//   desktop::CloseOrKillExe("Quelvane.exe", "/opt/qv");   // SIGTERM, up to 22000 ms, then SIGKILL
#ifndef DESKTOP_COMMON_QVSHELLUTILS_H
#define DESKTOP_COMMON_QVSHELLUTILS_H

#include <string>
#include <string_view>
#include <vector>

#include "common/EngineStop.h"
#include "desktop_common/ProcessTable.h"

namespace desktop {

// kCloseWaitMs: how long a process asked to end is given before it is
// killed: the engine's own bound for its clean stop, and a little more.
inline constexpr int kCloseWaitMs = common::kEngineStopBoundMs + common::kEngineExitMarginMs;
// kKillSettleMs: how long a killed process is waited for.
inline constexpr int kKillSettleMs = 5000;
// kStopReplyWaitMs: how long the administrator waits for the watchdog to
// have stopped the engine (its pause, the engine's bound, a kill).
inline constexpr int kStopReplyWaitMs = 35000;

// IsExeRunning: one of the user's processes has this executable name
// (compared without case; "Quelvane.exe" also names the program "Quelvane")
// and its program file lies in installDir (any folder when installDir is "").
bool IsExeRunning(std::string_view name, const std::string& installDir);
// CloseOrKillExe ends every such process other than the calling one: asked
// politely, waited for up to waitMs, then killed. True when none was
// running or each has ended; false when one could not be signalled.
bool CloseOrKillExe(std::string_view name, const std::string& installDir, int waitMs = kCloseWaitMs);
// StopOrKillExe does the same and tells how it went: Failed when one could
// not be signalled, else Killed when one had to be killed (said on standard
// error: what it had not yet written is lost), else Ended (Gone: none ran).
CloseResult StopOrKillExe(std::string_view name, const std::string& installDir, int waitMs = kCloseWaitMs);

// StartInstalledProgram starts a program of the system by its system name
// ("QV_Retrain.exe") from the installation folder, by absolute path with the
// given arguments, detached; false when the folder is not an existing
// absolute folder, the name is unknown or the start failed. Nothing is
// looked up on the PATH and no shell is involved. With listeners, the
// program gets these listening sockets named in its environment (see
// platform/Process.h; an empty list is named too).
bool StartInstalledProgram(const std::string& installDir, std::string_view systemName,
                           const std::vector<std::string>& args = {}, const std::vector<int>* listeners = nullptr);

}  // namespace desktop

#endif  // DESKTOP_COMMON_QVSHELLUTILS_H
