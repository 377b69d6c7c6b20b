// RunCheckU.h - the single-instance guard of the desktop programs
// (QV_Retrain, QV_WatchDog, QV_Administrator).
//
// A second start of the same executable finds the first one, asks it to
// restore and raise its window, and ends at once. The guard keeps an 8-byte
// block per executable (little-endian: the window handle of the instance that
// registered last, then the signed instance count) in the per-user runtime
// folder. The block is named after the executable's full path with every "\"
// and "/" removed, so a copy of a program in another folder runs beside it.
//
// Liveness comes from held locks, not from the stored count: every counted
// instance holds a shared lock on the block file for its whole life, so when
// no instance holds it (all ended, or were killed) the next start finds a
// fresh block. Check and update are serialised by a second lock file.
//
// On Linux the "window handle" is the instance's process id
// (OwnWindowHandle()); the window is raised through a local socket that the
// first instance opens once its window exists.
//
// How a program uses it - the guard first, before QApplication exists:
//
//   int main(int argc, char** argv) {
//     if (desktop_common::AlreadyRunning(desktop_common::OwnWindowHandle(), 1))
//       return 0;                                  // the first one was raised
//     QApplication app(argc, argv);
//     app.setApplicationName("Quelvane DropShelf");
//     TfrmRetrain form;
//     form.show();
//     desktop_common::RaiseOnRequest(&form);       // RaiseOnRequest.h (Qt)
//     int rc = app.exec();
//     ...
//     return rc;   // the guard's finalisation runs when the process ends
//   }
//
// Without Qt: ListenForRaise() gives the endpoint; watch its fd() for
// readability and call TakeRequest(), true for a "raise" request.
// A program that must end through _Exit calls FinalizeRunCheck() first.
#ifndef DESKTOP_COMMON_RUNCHECKU_H
#define DESKTOP_COMMON_RUNCHECKU_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/LocalSocket.h"
#include "platform/RuntimeFolder.h"

namespace desktop_common {

using WindowHandle = uint32_t;

// OwnWindowHandle: this instance's handle, its process id.
WindowHandle OwnWindowHandle();

// BlockNameFromPath: the path with every backslash and slash removed,
// nothing else changed ("C:\A\B\x.exe" -> "C:ABx.exe", "/A/B/x" -> "ABx").
std::string BlockNameFromPath(std::string_view exePath);

// RaiseEndpoint: the listening end of "restore and raise" requests.
class RaiseEndpoint {
 public:
  explicit RaiseEndpoint(std::unique_ptr<platform::LocalListener> listener) : listener_(std::move(listener)) {}
  // fd becomes readable when a request waits.
  int fd() const { return listener_->fd(); }
  const std::string& path() const { return listener_->path(); }
  // TakeRequest accepts one waiting request (bounded waits); true when it
  // asked to raise the window.
  bool TakeRequest(int timeoutMs = 1000);

 private:
  std::unique_ptr<platform::LocalListener> listener_;
};

// RunCheck: the guard's state for one executable path. Programs use the
// process-wide functions below; tests make several to act as instances (the
// locks belong to open files, so two RunChecks keep each other out even in
// one process).
class RunCheck {
 public:
  struct Block {
    WindowHandle handle = 0;
    int32_t count = 0;
  };

  explicit RunCheck(std::string exePath);
  // The destructor runs Finalize.
  ~RunCheck();
  RunCheck(const RunCheck&) = delete;
  RunCheck& operator=(const RunCheck&) = delete;

  // AlreadyRunning: false when this instance may run (it is counted and
  // registered as handle); true when maxInstances already run: the stored
  // instance is asked to raise its window and this one is to end. Throws
  // std::system_error when the runtime folder or the block cannot be made.
  bool AlreadyRunning(WindowHandle handle, int maxInstances);
  // Finalize takes a counted instance off the count and lets go of the block.
  void Finalize();
  // Counted: true from the start; cleared when the guard turned this one away.
  bool Counted() const { return counted_; }
  // ReadBlock: the block as it stands (nullopt when it cannot be read).
  std::optional<Block> ReadBlock() const;
  // ListenForRaise opens the raise endpoint of handle; null when it cannot.
  std::unique_ptr<RaiseEndpoint> ListenForRaise(WindowHandle handle) const;
  // RaiseEndpointPath: where the endpoint of handle listens.
  std::string RaiseEndpointPath(WindowHandle handle) const;
  const std::string& BlockName() const { return name_; }

 private:
  // RemoveStaleRaiseEndpoints removes the raise endpoints of this program
  // that nobody answers (those of instances that were killed).
  void RemoveStaleRaiseEndpoints() const;

  std::string filePath(const char* suffix) const;

  std::string exePath_;
  std::string name_;
  std::string folder_;
  bool counted_ = true;
  bool holding_ = false;
  platform::SharedLockFile block_;
};

// The process-wide guard, named after this program's own file
// (/proc/self/exe). Finalisation runs at normal process end.
bool AlreadyRunning(WindowHandle handle, int maxInstances);
void FinalizeRunCheck();
// ListenForRaise: this instance's raise endpoint (call after AlreadyRunning
// gave false, once the window exists); null when it cannot be opened.
std::unique_ptr<RaiseEndpoint> ListenForRaise();

}  // namespace desktop_common

#endif  // DESKTOP_COMMON_RUNCHECKU_H
