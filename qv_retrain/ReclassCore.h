// ReclassCore.h - the bucket list behind a click on a bucket: its rows, the
// moves and removals (journalled in the DropShelf), the menu states and the
// column sort.
//
//   ReclassCore rc(core);
//   rc.Fill(1);                          // the Junk bucket
//   rc.MoveRecord(0, rc.Rows[0]->RowIndex);   // to Friends
#ifndef QV_RETRAIN_RECLASSCORE_H
#define QV_RETRAIN_RECLASSCORE_H

#include <string>
#include <vector>

#include "qv_retrain/DropShelfCore.h"

namespace qv_retrain {

inline constexpr const char* kMoveQuestion = "Are you sure you want to move the selected emails?";
inline constexpr const char* kRemoveQuestion = "Are you sure you want to remove the selected emails?";

struct MenuState {
  bool moveTo = false, friends = false, junk = false, lists = false, remove = false;
  bool operator==(const MenuState&) const = default;
};

class ReclassCore {
 public:
  explicit ReclassCore(DropShelfCore& shelf) : shelf_(shelf) {}

  // Fill takes the current list's records of the bucket into Rows.
  void Fill(int bucket);
  MenuState UpdateMenus() const;
  // RowTexts: the texts of a row after its empty caption: sender (quotes
  // removed), date or "Unknown", subject, row index; for "B": list address,
  // row index.
  std::vector<std::string> RowTexts(const TFileRecord& rec) const;
  // FindByIndex: the position in Rows of the record with this RowIndex, -1.
  int FindByIndex(int value) const;
  // MoveRecord renames the record's file to the target bucket and journals
  // it; false when no record has this index or the rename failed.
  bool MoveRecord(int target, int value);
  // RemoveRecord takes the record out of the lists and journals the file's
  // deletion for a committing close.
  bool RemoveRecord(int value);

  // CompareTexts: the list's comparison of two cell texts (without case).
  static int CompareTexts(const std::string& a, const std::string& b);

  std::string BucketCode;
  std::vector<TFileRecord*> Rows;

 private:
  DropShelfCore& shelf_;
};

}  // namespace qv_retrain

#endif  // QV_RETRAIN_RECLASSCORE_H
