#include "common/ProgramNames.h"

#include <array>
#include <utility>

namespace common {

namespace {
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kPrograms{{
    {"Quelvane.exe", "Quelvane"},
    {"QV_WatchDog.exe", "QV_WatchDog"},
    {"QV_Retrain.exe", "QV_Retrain"},
    {"QV_Administrator.exe", "QV_Administrator"},
    {"Uninstall.exe", "Uninstall"},
    {"QV_Config.exe", "QV_Config"},
    {"reclass.exe", "reclass"},
}};

bool sameNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}
}  // namespace

std::optional<std::string> programFile(std::string_view systemName) {
  for (const auto& [name, file] : kPrograms)
    if (sameNoCase(name, systemName) || sameNoCase(file, systemName)) return std::string(file);
  return std::nullopt;
}

std::string programPath(const std::string& installDir, std::string_view systemName) {
  auto f = programFile(systemName);
  if (!f) return "";
  return installDir + "/" + *f;
}

}  // namespace common
