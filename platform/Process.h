// Process.h - starting programs and asking after processes.
//
// Programs are started by absolute path with an argument vector, never
// through a shell; every descriptor but the standard three is closed in the
// child, and the child starts with every signal at its default disposition
// and none blocked (what this process ignores, such as SIGPIPE, is not
// handed on).
//
//   auto child = platform::startProgram("/opt/qv/QV_Retrain", {});
//   if (child) platform::waitProgram(*child);
#ifndef PLATFORM_PROCESS_H
#define PLATFORM_PROCESS_H

#include <cstddef>
#include <cstdint>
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

// Listening sockets handed to a started program are named in its
// environment the way socket activation names them: LISTEN_FDS is their
// count (they are descriptors 3, 4, ... in the program) and LISTEN_PID the
// id of the process they are meant for, so that a program it starts in turn
// takes none. LISTEN_FDS=0 says that a supervisor holds the program's
// sockets but has none for it at the moment.
inline constexpr const char* kListenFdsVar = "LISTEN_FDS";
inline constexpr const char* kListenPidVar = "LISTEN_PID";
// The process that started the program with its sockets (the supervisor),
// so that the program can tell when nobody would start it again.
inline constexpr const char* kListenSupervisorVar = "QV_SUPERVISOR_PID";
// startDetached with listeners: the same, and the program gets copies of
// the descriptors in listeners (which stay the caller's) named as above.
std::optional<Pid> startDetachedWithListeners(const std::string& absolutePath, const std::vector<std::string>& args,
                                              const std::vector<int>& listeners);

struct InheritedListeners {
  bool named = false;    // the environment named sockets for this process (LISTEN_FDS=0 included)
  std::vector<int> fds;  // the descriptors, close-on-exec from now on
  Pid supervisor = 0;    // the process that started this one with them (0: not named)
};
// takeInheritedListeners reads LISTEN_PID, LISTEN_FDS and the supervisor's
// id and removes them (and LISTEN_FDNAMES) from the environment, so that no program this one
// starts sees them; nothing is named when LISTEN_PID is not this process
// (or is missing), and the descriptors LISTEN_FDS names are then closed.
// Call it before any thread reads the environment.
InheritedListeners takeInheritedListeners();
// closeDescriptor closes a descriptor this process was handed.
void closeDescriptor(int fd);
// ProgramLimits: what runBounded allows the program. A zero places no
// limit (the wall time and the output are always bounded).
struct ProgramLimits {
  uint64_t cpuSeconds = 0;   // processor time; the program is killed past it
  uint64_t memoryBytes = 0;  // address space
  uint64_t stackBytes = 0;   // the main thread's stack
  int wallMillis = 30000;    // time until the program is killed
  size_t maxOutput = 1 << 20;
};
// BoundedRun: how a program that runBounded started ended, and what it wrote.
struct BoundedRun {
  enum class End { Exited, Signalled, TimedOut, OutputTooLarge, NotStarted };
  End end = End::NotStarted;
  int code = -1;       // the exit status (Exited) or the signal (Signalled)
  std::string output;  // its standard output, at most maxOutput bytes
};
// runBounded runs an executable by absolute path with an argument vector and
// its standard input empty, under the limits, and reads its standard output;
// a program that passes the wall time or the output bound is killed
// (SIGKILL, with the programs it started: it runs in a process group of its
// own) and reaped. The program's standard error is this process's.
BoundedRun runBounded(const std::string& absolutePath, const std::vector<std::string>& args,
                      const ProgramLimits& limits);
// describe: one line for a run that did not exit with status 0, such as
// "killed by signal 11 (Segmentation fault)".
std::string describe(const BoundedRun& run);
// waitProgram waits for a started child to end; its exit status, or -1.
int waitProgram(Pid pid);
// terminateProgram ends a started child (SIGTERM) and waits for it.
void terminateProgram(Pid pid);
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
// redirectStdoutToFile points descriptor 1 at path, emptied first; the file
// stays descriptor 1 for the life of the process and is inherited by the
// programs it starts. false with a reason (descriptor 1 unchanged) when the
// file cannot be opened. Flush buffered output before calling.
bool redirectStdoutToFile(const std::string& path, std::string* why);
// setThreadName names the calling thread (cut to 15 bytes).
void setThreadName(const std::string& name);

}  // namespace platform

#endif  // PLATFORM_PROCESS_H
