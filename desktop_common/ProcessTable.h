// ProcessTable.h - the user's processes by executable name, and ending one
// without acting on a reused process id.
//
// Processes are read from /proc: only those of the calling user, never a
// zombie. A process's executable name is the base name of /proc/PID/exe
// (" (deleted)" cut off), or of its first argument when the link cannot be
// read; names are compared without case, and a system name such as
// "Quelvane.exe" matches the program file "Quelvane".
//
//   for (platform::Pid pid : desktop::findProcesses("Quelvane.exe")) ...
//   desktop::CloseResult r = desktop::closeOrKill(pid, 6000);
#ifndef DESKTOP_COMMON_PROCESSTABLE_H
#define DESKTOP_COMMON_PROCESSTABLE_H

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Process.h"

namespace desktop {

// findProcesses: ids of the calling user's live processes whose executable
// name matches name (see above), in ascending order. With a folder, only
// programs whose file lies in that folder count (another installation's
// engine, or an unrelated program of the same name, is not ours to judge).
std::vector<platform::Pid> findProcesses(std::string_view name, const std::string& folder = "");
// executableName: the executable name of a process as compared above;
// nullopt when it is gone or cannot be read.
std::optional<std::string> executableName(platform::Pid pid);

enum class CloseResult {
  Ended,     // it ended within the time after the polite request (SIGTERM)
  Killed,    // it did not, and was killed
  Gone,      // it was not there (any more) to begin with
  Failed,    // it could not be opened or signalled
};
// closeOrKill asks the process to end (SIGTERM), waits up to timeoutMs for it
// on a process descriptor, then kills it (SIGKILL) and waits for it to go.
CloseResult closeOrKill(platform::Pid pid, int timeoutMs);

}  // namespace desktop

#endif  // DESKTOP_COMMON_PROCESSTABLE_H
