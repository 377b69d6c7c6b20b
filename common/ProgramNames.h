// ProgramNames.h - the system's program names and their files on Linux.
//
// Texts keep the system's names ("QV_Retrain.exe"); the programs themselves
// drop the ".exe" and live in the installation folder. A name is matched
// without case.
//
//   std::string path = common::programPath("/opt/qv", "QV_Retrain.exe");  // "/opt/qv/QV_Retrain"
#ifndef COMMON_PROGRAMNAMES_H
#define COMMON_PROGRAMNAMES_H

#include <optional>
#include <string>
#include <string_view>

namespace common {

// programFile: the file name in the installation folder for a system
// program name, or nullopt for a name the system does not know.
std::optional<std::string> programFile(std::string_view systemName);
// programPath: installation folder + "/" + programFile, or "" when unknown.
std::string programPath(const std::string& installDir, std::string_view systemName);

}  // namespace common

#endif  // COMMON_PROGRAMNAMES_H
