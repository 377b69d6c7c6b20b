// MoveAside.h - giving a file a new name without ever replacing another file.
//
// A plain rename replaces whatever stands at the new name; moveNoReplace
// refuses instead, in one step, so two programs that move files aside at the
// same moment never overwrite each other's result.
//
//   for (int n = 0;; ++n)
//     if (platform::moveNoReplace("app.log", "app.l" + std::to_string(n)) != platform::MoveResult::nameTaken) break;
#ifndef PLATFORM_MOVEASIDE_H
#define PLATFORM_MOVEASIDE_H

#include <string>

namespace platform {

enum class MoveResult {
  moved,      // the file now stands at the new name
  nameTaken,  // something (even a dangling link) stands at the new name; nothing changed
  failed,     // any other failure (source missing, no permission...); nothing changed
};

// moveNoReplace renames from to to unless to exists.
MoveResult moveNoReplace(const std::string& from, const std::string& to);

}  // namespace platform

#endif  // PLATFORM_MOVEASIDE_H
