/*
 * Renames a file in one step, refusing when anything already stands at the new name.
 */
#include "platform/MoveAside.h"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>

namespace platform {

MoveResult moveNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return MoveResult::moved;
  // EEXIST means the target exists; every other errno counts as failed.
  return errno == EEXIST ? MoveResult::nameTaken : MoveResult::failed;
}

}  // namespace platform
