// FileHandle.h - an open file held by the program, with the few calls that
// lock files and record tables need beyond Files.h.
//
// A FileHandle owns one descriptor (opened close-on-exec) and closes it when
// it goes. An exclusive lock taken with tryLockExclusive lasts as long as the
// handle stays open, and the system drops it when the process ends, however
// it ends; so a lock held this way never outlives its holder.
//
//   auto h = platform::FileHandle::createNew("x.lock.tmp");
//   if (h.valid() && h.tryLockExclusive() && h.writeAll("123\n")) ...
#ifndef PLATFORM_FILEHANDLE_H
#define PLATFORM_FILEHANDLE_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Files.h"

namespace platform {

class FileHandle {
 public:
  FileHandle() = default;
  ~FileHandle();
  FileHandle(FileHandle&& other) noexcept;
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  // createNew creates a file that must not exist yet (exclusive creation),
  // opened for writing; an invalid handle when the file exists or cannot be made.
  static FileHandle createNew(const std::string& path, unsigned mode = kPrivateFileMode);
  // openAppend opens a file for writing at its end, creating it when
  // missing; a symbolic link is not followed.
  static FileHandle openAppend(const std::string& path, unsigned mode = kPrivateFileMode);
  // openRead opens an existing file for reading.
  static FileHandle openRead(const std::string& path);
  // openRegular opens a regular file for reading: a symbolic link is not
  // followed and a FIFO, socket or device is not waited on (O_NONBLOCK |
  // O_NOFOLLOW, then fstat); an invalid handle for anything else.
  static FileHandle openRegular(const std::string& path);
  // openRegularFollowing is openRegular that follows a symbolic link to
  // what it names; the target must still be a regular file.
  static FileHandle openRegularFollowing(const std::string& path);

  bool valid() const noexcept { return fd_ >= 0; }
  // error: the system's text for the failure that left the handle invalid.
  const std::string& error() const noexcept { return error_; }

  // tryLockExclusive takes the exclusive advisory lock on the open file
  // without waiting; false when another open of the file holds it.
  bool tryLockExclusive();
  // writeAll writes the whole text at the current position.
  bool writeAll(std::string_view data);
  // readAll reads from the current position to the end.
  std::optional<std::string> readAll();
  // readSome reads up to size bytes; 0 at the end; nullopt on an error.
  std::optional<size_t> readSome(char* buffer, size_t size);
  // size: the open file's size in bytes, or nullopt.
  std::optional<int64_t> size() const;
  // sync flushes the file's data to the disk.
  bool sync();
  // sameFileAs: path names this very file now (same device and inode).
  bool sameFileAs(const std::string& path) const;
  void close();

 private:
  explicit FileHandle(int fd) : fd_(fd) {}
  int fd_ = -1;
  std::string error_;
};

// linkFile gives an existing file a second name; false when newPath exists
// already (nothing is replaced) or the link cannot be made.
bool linkFile(const std::string& existing, const std::string& newPath);
// truncateFile cuts a file to size bytes.
bool truncateFile(const std::string& path, int64_t size);
// appendToFile writes data at the end of a file, creating it when missing.
bool appendToFile(const std::string& path, std::string_view data, unsigned mode = kPrivateFileMode);
// lastError: the system's text for the last failed call of this thread.
std::string lastError();

}  // namespace platform

#endif  // PLATFORM_FILEHANDLE_H
