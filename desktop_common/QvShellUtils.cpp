/*
 * Answers "is it running" and "end it" by executable name, on top of `findProcesses` and
 * `closeOrKill`. `StopOrKillExe` ends every match in turn and folds the outcomes into one;
 * `CloseOrKillExe` reduces that to a bool. `StartInstalledProgram` resolves a system name with
 * `common::programPath` before starting it detached.
 */
#include "desktop_common/QvShellUtils.h"

#include <cstdio>

#include "common/ProgramNames.h"
#include "desktop_common/ProcessTable.h"
#include "platform/Files.h"
#include "platform/Process.h"

namespace desktop {

bool IsExeRunning(std::string_view name, const std::string& installDir) {
  return !findProcesses(name, installDir).empty();
}

bool CloseOrKillExe(std::string_view name, const std::string& installDir, int waitMs) {
  return StopOrKillExe(name, installDir, waitMs) != CloseResult::Failed;
}

CloseResult StopOrKillExe(std::string_view name, const std::string& installDir, int waitMs) {
  CloseResult all = CloseResult::Gone;
  for (platform::Pid pid : findProcesses(name, installDir)) {
    // The caller is skipped, so a program ending others of its own name never signals itself.
    if (pid == platform::currentProcessId()) continue;
    // Matches are closed one after another, so several stubborn ones can take `waitMs` each.
    CloseResult r = closeOrKill(pid, waitMs);
    if (r == CloseResult::Killed)
      std::fprintf(stderr, "%s (process %d) had not ended %d ms after the request to end: killed\n",
                   std::string(name).c_str(), int(pid), waitMs);
    // Precedence is Failed, then Killed, then Ended. Gone leaves the total as it was. For example,
    // Ended, Killed, Gone fold to Killed.
    if (r == CloseResult::Failed || all == CloseResult::Failed)
      all = CloseResult::Failed;
    else if (r == CloseResult::Killed || all == CloseResult::Killed)
      all = CloseResult::Killed;
    else if (r == CloseResult::Ended)
      all = CloseResult::Ended;
  }
  return all;
}

bool StartInstalledProgram(const std::string& installDir, std::string_view systemName,
                           const std::vector<std::string>& args, const std::vector<int>* listeners) {
  // An empty or relative folder is refused before any lookup.
  if (installDir.empty() || installDir[0] != '/' || !platform::directoryExists(installDir)) return false;
  std::string path = common::programPath(installDir, systemName);
  if (path.empty()) return false;
  // A non-null list, even an empty one, takes the listener variant.
  if (listeners) return platform::startDetachedWithListeners(path, args, *listeners).has_value();
  return platform::startDetached(path, args).has_value();
}

}  // namespace desktop
