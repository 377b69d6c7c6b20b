// DiskWrite.h - where the engine's own file writes can be made to fail.
//
// The store and the retrain write many files; tests make those writes fail
// as a full disk would, without filling one:
//
//   rt::setWriteFault([](const std::string& path) { return ENOSPC; });
//   ...                                  // every write now fails with "No space left on device"
//   rt::setWriteFault({});                // writes go through again
//
// Callers ask injectedWriteError before writing and treat a non-empty text
// as the system's reason for a failed write.
#ifndef EMAIL_RT_DISKWRITE_H
#define EMAIL_RT_DISKWRITE_H

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace email::rt {

// WriteFault gives the error number a write to path fails with, or 0.
using WriteFault = std::function<int(const std::string& path)>;
void setWriteFault(WriteFault fault);
// injectedWriteError: the system's text for the error the fault gives for
// path ("No space left on device"), or "" when the write is to go ahead.
std::string injectedWriteError(const std::string& path);

// FreeSpace gives the room left on the disk that holds a folder (nullopt:
// unknown); tests install one to play a nearly full disk.
using FreeSpace = std::function<std::optional<int64_t>(const std::string& folder)>;
void setFreeSpace(FreeSpace space);
// availableBytes: the room left on the disk that holds folder, through the
// installed FreeSpace when there is one.
std::optional<int64_t> availableBytes(const std::string& folder);

// replaceFile writes data to path under a temporary name in the same folder,
// flushed to the disk, and renames it over path; a failed write leaves no
// temporary. On failure *why (when given) holds the system's reason.
bool replaceFile(const std::string& path, const std::string& data, std::string* why = nullptr);

}  // namespace email::rt

#endif  // EMAIL_RT_DISKWRITE_H
