// Files.h - file-system calls the programs need, in the platform's terms.
//
//   int64_t t = platform::lastModifiedMs("Quelvane.cfg");   // 0 when missing
//   if (platform::fileExists("qv.restart")) platform::deleteFile("qv.restart");
#ifndef PLATFORM_FILES_H
#define PLATFORM_FILES_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// Every file and folder of the system belongs to its user alone: files are
// made with kPrivateFileMode, folders with kPrivateFolderMode.
inline constexpr unsigned kPrivateFileMode = 0600;
inline constexpr unsigned kPrivateFolderMode = 0700;

// usePrivateModes sets the process's file-creation mask to 077, so that
// whatever the program, a library in it or a program it starts creates is
// readable by its user alone. Every program calls it first thing in main.
void usePrivateModes();

// fileExists: something (not a folder) stands at path.
bool fileExists(const std::string& path);
bool directoryExists(const std::string& path);
// lastModifiedMs: modification time in milliseconds since 1970; 0 when the
// file does not exist.
int64_t lastModifiedMs(const std::string& path);
// setLastModifiedMs changes a file's modification time.
bool setLastModifiedMs(const std::string& path, int64_t ms);
// FileStamp: what tells one state of a file from another without reading it.
struct FileStamp {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = 0;
  int64_t modifiedNs = 0;  // modification time, nanoseconds since 1970
  bool operator==(const FileStamp&) const = default;
};
// fileStamp: the file's stamp (links followed), or nullopt when it cannot be had.
std::optional<FileStamp> fileStamp(const std::string& path);
// setModifiedNs sets a file's modification time to the nanosecond.
bool setModifiedNs(const std::string& path, int64_t ns);
// deleteFile removes a file (never a folder); false when it could not.
bool deleteFile(const std::string& path);
// fileSize in bytes, or nullopt.
std::optional<int64_t> fileSize(const std::string& path);
// availableBytes: the room an unprivileged writer has on the file system
// that holds path, or nullopt when it cannot be had.
std::optional<int64_t> availableBytes(const std::string& path);
// listDirectory gives the names in a folder (no "." or ".."), sorted by name
// without case; nullopt when the folder cannot be listed.
std::optional<std::vector<std::string>> listDirectory(const std::string& path);
// makeDirectory creates a folder (and its missing parents, each mode
// kPrivateFolderMode); true when it exists afterwards.
bool makeDirectory(const std::string& path);
// readFile reads a whole file; nullopt when it cannot be read.
std::optional<std::string> readFile(const std::string& path);
// writeFileAtomic writes a temporary file beside path, then renames it over
// path; mode is the new file's permission bits.
bool writeFileAtomic(const std::string& path, const std::string& data, unsigned mode = kPrivateFileMode);
// renameFile moves a file; false when it could not.
bool renameFile(const std::string& from, const std::string& to);
// currentDirectory is the process's working folder (absolute).
std::string currentDirectory();
bool changeDirectory(const std::string& path);
// executableDirectory is the folder of the running program file.
std::string executableDirectory();
// enterProgramFolder makes the folder of the running program file the
// current directory, wherever the program was started from; false (errno
// kept) when that folder cannot be entered.
bool enterProgramFolder();
// isSymlink: path is a symbolic link (not followed).
bool isSymlink(const std::string& path);
// isRegularFile: a regular file itself stands at path (a link to one, a
// FIFO, a socket or a device is not one).
bool isRegularFile(const std::string& path);
// isRealDirectory: a folder itself stands at path (a link to one is not).
bool isRealDirectory(const std::string& path);
// listRealDirectory: listDirectory of a folder that is itself a folder;
// nullopt for a link to a folder (never followed) or a folder that cannot
// be listed.
std::optional<std::vector<std::string>> listRealDirectory(const std::string& path);
// readRegularFile reads a whole regular file. The file is opened without
// following a symbolic link and without waiting on a FIFO, socket or
// device, then checked to be a regular file; nullopt for anything else
// (lastError() says why).
std::optional<std::string> readRegularFile(const std::string& path);

// OutsideFile: what readOutsideFile gives: the bytes, or why there are none.
struct OutsideFile {
  std::optional<std::string> data;
  std::string error;      // the reason, when data is empty
  bool tooLarge = false;  // refused because it holds more than the limit
};
// readOutsideFile reads a file that comes from outside the system (a drop, a
// vCard, an address book): opened without waiting on a FIFO, socket or
// device, read only when it is a regular file, and never more than maxBytes
// (a larger file is refused whole, even one that grows while it is read).
// followLinks: a symbolic link to a regular file is read; otherwise a link
// is refused.
OutsideFile readOutsideFile(const std::string& path, size_t maxBytes, bool followLinks = true);

}  // namespace platform

#endif  // PLATFORM_FILES_H
