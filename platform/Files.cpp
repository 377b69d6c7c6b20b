/*
 * Implements the path-based file-system helpers on top of stat, lstat, open and std::filesystem.
 * Queries return false, 0 or nullopt when the underlying call fails. readRegularFile and
 * readOutsideFile route through FileHandle, so what they read is checked to be a regular file
 * before any read begins. writeFileAtomic writes and syncs a temporary file and then renames it
 * over the target, so readers see either the old contents or the new ones.
 */
#include "platform/Files.h"

#include "platform/FileHandle.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <strings.h>

namespace platform {

namespace {
bool statPath(const std::string& path, struct stat& st) { return ::stat(path.c_str(), &st) == 0; }
}  // namespace

bool fileExists(const std::string& path) {
  struct stat st;
  // stat follows links, so a link to a file counts and a link to a folder does not.
  return statPath(path, st) && !S_ISDIR(st.st_mode);
}

bool directoryExists(const std::string& path) {
  struct stat st;
  return statPath(path, st) && S_ISDIR(st.st_mode);
}

int64_t lastModifiedMs(const std::string& path) {
  struct stat st;
  if (!statPath(path, st)) return 0;
  // Seconds and nanoseconds are combined into milliseconds; for example tv_sec 1 and tv_nsec
  // 500000000 give 1500.
  return int64_t(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
}

bool setLastModifiedMs(const std::string& path, int64_t ms) { return setModifiedNs(path, ms * 1'000'000); }

bool deleteFile(const std::string& path) {
  struct stat st;
  // lstat does not follow the link, so a symbolic link to a folder is itself unlinked while a real
  // folder is refused.
  if (::lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  return ::unlink(path.c_str()) == 0;
}

std::optional<FileStamp> fileStamp(const std::string& path) {
  struct stat st;
  if (!statPath(path, st)) return std::nullopt;
  FileStamp f;
  f.device = uint64_t(st.st_dev);
  f.inode = uint64_t(st.st_ino);
  f.size = int64_t(st.st_size);
  f.modifiedNs = int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  return f;
}

bool setModifiedNs(const std::string& path, int64_t ns) {
  struct timespec times[2];
  times[0].tv_sec = 0;
  // UTIME_OMIT leaves the access time as it is; only the modification time changes.
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = time_t(ns / 1'000'000'000);
  // Splits nanoseconds into seconds and remainder; for example 1500000000 gives 1 second and
  // 500000000 nanoseconds.
  times[1].tv_nsec = long(ns % 1'000'000'000);
  return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

std::optional<int64_t> availableBytes(const std::string& path) {
  struct statvfs fs {};
  if (::statvfs(path.c_str(), &fs) != 0) return std::nullopt;
  // f_bavail counts the blocks available to an unprivileged user, in units of f_frsize.
  return int64_t(fs.f_bavail) * int64_t(fs.f_frsize);
}

std::optional<int64_t> fileSize(const std::string& path) {
  struct stat st;
  if (!statPath(path, st)) return std::nullopt;
  return int64_t(st.st_size);
}

std::optional<std::vector<std::string>> listDirectory(const std::string& path) {
  DIR* d = ::opendir(path.c_str());
  if (!d) return std::nullopt;
  std::vector<std::string> names;
  while (struct dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    names.push_back(std::move(n));
  }
  ::closedir(d);
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    int c = ::strcasecmp(a.c_str(), b.c_str());
    // Names equal apart from case fall back to byte order, which keeps the order fixed; for
    // example {"b","a","A"} sorts to "A","a","b".
    return c != 0 ? c < 0 : a < b;
  });
  return names;
}

void usePrivateModes() { ::umask(077); }

bool makeDirectory(const std::string& path) {
  if (path.empty()) return false;
  if (directoryExists(path)) return true;
  std::filesystem::path p = std::filesystem::path(path).lexically_normal();
  // "a/b/" stays "a/b/" after normalizing, its filename is empty, and parent_path gives "a/b".
  if (!p.has_filename()) p = p.parent_path();  // "a/b/" names "a/b"
  std::filesystem::path parent = p.parent_path();
  // Parents are created first by recursion; the parent != p test stops it at a root such as "/",
  // whose parent is itself.
  if (!parent.empty() && parent != p && !directoryExists(parent.string()) && !makeDirectory(parent.string()))
    return false;
  ::mkdir(p.c_str(), kPrivateFolderMode);
  // mkdir's result is not checked; success is decided by whether a folder exists now, so one made
  // at the same moment by another process also counts.
  return directoryExists(path);
}

std::optional<std::string> readFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string data;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    data.append(buf, size_t(n));
  }
  ::close(fd);
  return data;
}

bool writeFileAtomic(const std::string& path, const std::string& data, unsigned mode) {
  // The temporary file sits beside path and carries the process id in its name.
  std::string tmp = path + ".tmp" + std::to_string(::getpid());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return false;
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      ::unlink(tmp.c_str());
      return false;
    }
    off += size_t(n);
  }
  // fsync before rename makes sure the data is on disk before the new name can point at it.
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    ::unlink(tmp.c_str());
    return false;
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

bool renameFile(const std::string& from, const std::string& to) { return ::rename(from.c_str(), to.c_str()) == 0; }

std::string currentDirectory() {
  std::error_code ec;
  auto p = std::filesystem::current_path(ec);
  return ec ? std::string(".") : p.string();
}

bool changeDirectory(const std::string& path) { return ::chdir(path.c_str()) == 0; }

std::string executableDirectory() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  // Falls back to the current directory when /proc/self/exe cannot be read.
  if (ec) return currentDirectory();
  return p.parent_path().string();
}

bool enterProgramFolder() { return changeDirectory(executableDirectory()); }

bool isSymlink(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool isRegularFile(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool isRealDirectory(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<std::vector<std::string>> listRealDirectory(const std::string& path) {
  if (!isRealDirectory(path)) return std::nullopt;
  return listDirectory(path);
}

std::optional<std::string> readRegularFile(const std::string& path) {
  FileHandle h = FileHandle::openRegular(path);
  if (!h.valid()) return std::nullopt;
  return h.readAll();
}

OutsideFile readOutsideFile(const std::string& path, size_t maxBytes, bool followLinks) {
  OutsideFile result;
  FileHandle h = followLinks ? FileHandle::openRegularFollowing(path) : FileHandle::openRegular(path);
  if (!h.valid()) {
    result.error = h.error();
    return result;
  }
  auto refuseTooLarge = [&] {
    result.tooLarge = true;
    result.error = "larger than " + std::to_string(maxBytes) + " bytes";
    return result;
  };
  auto size = h.size();
  // A stat size over the limit is refused before anything is read; a size of 0 or an unknown size
  // goes on to the read loop.
  if (size && *size > 0 && uint64_t(*size) > maxBytes) return refuseTooLarge();
  std::string data;
  if (size && *size > 0) data.reserve(size_t(*size));
  char buf[65536];
  for (;;) {
    // Asks for at most one byte past the limit; for example with maxBytes 13 and a file reported
    // as size 0 that holds 14 bytes, want is 14, data reaches 14 and the file is refused.
    size_t want = std::min(sizeof buf, maxBytes - data.size() + 1);
    auto n = h.readSome(buf, want);
    if (!n) {
      result.error = lastError();
      return result;
    }
    if (*n == 0) break;
    data.append(buf, *n);
    // This check also catches a file that grew after its size was taken.
    if (data.size() > maxBytes) return refuseTooLarge();
  }
  result.data = std::move(data);
  return result;
}

}  // namespace platform
