#include "desktop_common/QvShellUtils.h"

#include "common/ProgramNames.h"
#include "desktop_common/ProcessTable.h"
#include "platform/Files.h"
#include "platform/Process.h"

namespace desktop {

bool IsExeRunning(std::string_view name, const std::string& installDir) {
  return !findProcesses(name, installDir).empty();
}

bool CloseOrKillExe(std::string_view name, const std::string& installDir, int waitMs) {
  bool ok = true;
  for (platform::Pid pid : findProcesses(name, installDir)) {
    if (pid == platform::currentProcessId()) continue;
    if (closeOrKill(pid, waitMs) == CloseResult::Failed) ok = false;
  }
  return ok;
}

bool StartInstalledProgram(const std::string& installDir, std::string_view systemName,
                           const std::vector<std::string>& args, const std::vector<int>* listeners) {
  if (installDir.empty() || installDir[0] != '/' || !platform::directoryExists(installDir)) return false;
  std::string path = common::programPath(installDir, systemName);
  if (path.empty()) return false;
  if (listeners) return platform::startDetachedWithListeners(path, args, *listeners).has_value();
  return platform::startDetached(path, args).has_value();
}

}  // namespace desktop
