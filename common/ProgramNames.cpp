/*
 * Maps a system program name, with or without ".exe" and in any case, to its file name in the
 * installation folder, and builds that file's path.
 */
#include "common/ProgramNames.h"

#include <array>
#include <utility>

#include "common/Cp1252.h"

namespace common {

namespace {
constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kPrograms{{
    {"Quelvane.exe", "Quelvane"},
    {"QV_WatchDog.exe", "QV_WatchDog"},
    {"QV_Retrain.exe", "QV_Retrain"},
    {"QV_Administrator.exe", "QV_Administrator"},
    {"Uninstall.exe", "Uninstall"},
    {"QV_Config.exe", "QV_Config"},
    {"reclass.exe", "reclass"},
    {"QV_MsgConvert.exe", "QV_MsgConvert"},  // the DropShelf's converter of ".msg" items
}};
}  // namespace

std::optional<std::string> programFile(std::string_view systemName) {
  // Either column matches, so "qv_retrain.exe" and "QV_Retrain" both give "QV_Retrain"; the scan
  // returns the first hit.
  for (const auto& [name, file] : kPrograms)
    if (equalsNoCase(name, systemName) || equalsNoCase(file, systemName)) return std::string(file);
  return std::nullopt;
}

std::string programPath(const std::string& installDir, std::string_view systemName) {
  auto f = programFile(systemName);
  if (!f) return "";
  return installDir + "/" + *f;
}

}  // namespace common
