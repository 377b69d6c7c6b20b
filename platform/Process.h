// Process.h - starting programs and asking after processes.
//
// Programs are started by absolute path with an argument vector, never
// through a shell; every descriptor but the standard three is closed in the
// child.
//
//   auto child = platform::startProgram("/opt/qv/QV_Retrain", {});
//   if (child) platform::waitProgram(*child);
#ifndef PLATFORM_PROCESS_H
#define PLATFORM_PROCESS_H

#include <optional>
#include <string>
#include <vector>

namespace platform {

using Pid = int;

// startProgram runs an executable by absolute path; nullopt when it could
// not be started (missing, not executable, relative path).
std::optional<Pid> startProgram(const std::string& absolutePath, const std::vector<std::string>& args);
// startDetached runs a program the same way as a process of its own that
// the caller never waits for (no zombie is left); the id of the started
// process, or nullopt when it could not be started (the exec failure of the
// program included).
std::optional<Pid> startDetached(const std::string& absolutePath, const std::vector<std::string>& args);
// waitProgram waits for a started child to end; its exit status, or -1.
int waitProgram(Pid pid);
// processAlive: a process with this id exists.
bool processAlive(Pid pid);
// processProgramName: the base name of the program file a live process
// runs (" (deleted)" dropped when the file was replaced); nullopt when the
// process is gone or cannot be looked at.
std::optional<std::string> processProgramName(Pid pid);
// processProgramPath: the same as a full path.
std::optional<std::string> processProgramPath(Pid pid);
// currentProcessId of this process.
Pid currentProcessId();
// setThreadName names the calling thread (cut to 15 bytes).
void setThreadName(const std::string& name);

}  // namespace platform

#endif  // PLATFORM_PROCESS_H
