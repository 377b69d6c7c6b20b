/*
 * Backs the bucket list dialog. Fill collects the current list's records of one bucket code into
 * Rows and numbers them with RowIndex in list order. Later calls find a row by that number, which
 * stays fixed while rows are removed, so lookups work across gaps. A move renames the message file
 * and a removal takes the record out of the current list and IdSet. Both append to the shelf's
 * Journal, kind 2 for a rename and kind 3 for a deletion.
 */
#include "qv_retrain/ReclassCore.h"

#include <algorithm>

#include "common/Cp1252.h"
#include "platform/Files.h"
#include "qv_retrain/AddressUtils.h"

namespace qv_retrain {

void ReclassCore::Fill(int bucket) {
  Rows.clear();
  BucketCode = BucketCodes[static_cast<size_t>(bucket)].code;
  for (TFileRecord* r : shelf_.CurrentList()) {
    if (r->MsgType != BucketCode) continue;
    // RowIndex rises with position and is never below it, which FindByIndex depends on.
    r->RowIndex = static_cast<int>(Rows.size());
    Rows.push_back(r);
  }
}

MenuState ReclassCore::UpdateMenus() const {
  if (Rows.empty()) return MenuState{};
  // The fields are moveTo, friends, junk, lists and remove. "H" disables moving to Friends, "J"
  // disables moving to Junk, and any other code allows only Remove.
  if (BucketCode == "H") return MenuState{true, false, true, true, true};
  if (BucketCode == "J") return MenuState{true, true, false, true, true};
  return MenuState{false, false, false, false, true};
}

std::vector<std::string> ReclassCore::RowTexts(const TFileRecord& rec) const {
  if (BucketCode == "B") return {rec.ListAddr, std::to_string(rec.RowIndex)};
  std::string sender;
  // Double quotes are dropped from the sender, so "S2" <s@x> becomes S2 <s@x>.
  for (char c : rec.FromAddr)
    if (c != '"') sender += c;
  return {sender, rec.DateStr.empty() ? "Unknown" : rec.DateStr, rec.Subject, std::to_string(rec.RowIndex)};
}

int ReclassCore::FindByIndex(int value) const {
  if (Rows.empty()) return -1;
  // The search starts at the clamped index, steps back past larger RowIndex values, then forward
  // past smaller ones. For example, with rows holding 1 and 3, FindByIndex(2) starts at 1, steps
  // back to 0, forward to 1, sees 3 and returns -1.
  int pos = std::min(std::max(value, 0), static_cast<int>(Rows.size()) - 1);
  while (pos >= 0 && Rows[static_cast<size_t>(pos)]->RowIndex > value) --pos;
  if (pos < 0) return -1;
  while (pos < static_cast<int>(Rows.size()) && Rows[static_cast<size_t>(pos)]->RowIndex < value) ++pos;
  if (pos >= static_cast<int>(Rows.size()) || Rows[static_cast<size_t>(pos)]->RowIndex != value) return -1;
  return pos;
}

bool ReclassCore::MoveRecord(int target, int value) {
  int pos = FindByIndex(value);
  if (pos < 0) return false;
  TFileRecord& rec = *Rows[static_cast<size_t>(pos)];
  std::string oldPath = rec.Path;
  std::string newPath = MessageFileName(target, rec);
  // If the rename fails, the record and the journal stay unchanged.
  if (!platform::renameFile(oldPath, newPath)) return false;
  rec.SetFile(newPath, false);
  rec.MsgType = BucketCodes[static_cast<size_t>(target)].code;
  // A move to bucket 2 asks for the list address with the new path. The answer has its control
  // characters removed before the address is extracted.
  if (target == 2) rec.ListAddr = ExtractAddress(WithoutControls(shelf_.Hooks.SelectListAddress(newPath)));
  // The journal keeps both paths so a close can act on the rename.
  shelf_.Journal.push_back(TCommandRec{2, oldPath, newPath});
  return true;
}

bool ReclassCore::RemoveRecord(int value) {
  int pos = FindByIndex(value);
  if (pos < 0) return false;
  TFileRecord* rec = Rows[static_cast<size_t>(pos)];
  Rows.erase(Rows.begin() + pos);
  auto& list = shelf_.CurrentList();
  // Only the pointer leaves the list; the file stays on disk until a committing close.
  list.erase(std::remove(list.begin(), list.end(), rec), list.end());
  if (!rec->MD5Hash.empty()) shelf_.IdSet.erase(rec->MD5Hash);
  shelf_.Journal.push_back(TCommandRec{3, rec->Path, ""});
  return true;
}

int ReclassCore::CompareTexts(const std::string& a, const std::string& b) {
  std::string la = common::asciiLower(a), lb = common::asciiLower(b);
  // The result is a three-way comparison of the ASCII-lowercased texts.
  return la < lb ? -1 : la > lb ? 1 : 0;
}

}  // namespace qv_retrain
