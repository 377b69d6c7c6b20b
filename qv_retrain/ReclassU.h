// ReclassU.h - the bucket list window: the messages of one bucket, with
// moves to another bucket and removal, journalled in the DropShelf.
//
//   TfrmReclass f(core, seams);
//   f.Fill(1);
//   seams.RunDialog(f);
#ifndef QV_RETRAIN_RECLASSU_H
#define QV_RETRAIN_RECLASSU_H

#include <QAction>
#include <QDialog>
#include <QMenu>
#include <QTreeWidget>

#include "qv_retrain/ReclassCore.h"
#include "qv_retrain/UiSeams.h"

namespace qv_retrain {

class TfrmReclass : public QDialog {
  Q_OBJECT
 public:
  TfrmReclass(DropShelfCore& shelf, const UiSeams& seams, QWidget* parent = nullptr);

  void Fill(int bucket);
  void aFriendsExecute() { MoveAsked(0); }
  void aJunkExecute() { MoveAsked(1); }
  void aListsExecute() { MoveAsked(2); }
  void aRemoveExecute();
  void miCloseClick() { reject(); }
  void lvEmailsColumnClick(int column);

  ReclassCore Core;
  bool SortAscending = true;
  int SortColumn = -1;

 protected:
  void mouseMoveEvent(QMouseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;

 private:
  void SetColumns();
  void FitColumns();
  void UpdateMenus();
  void MoveAsked(int target);
  void MoveChecked(int target);
  void SortBy(int column);
  // marked: the rows that are ticked or selected, in list order.
  std::vector<QTreeWidgetItem*> marked() const;

  DropShelfCore& shelf_;
  const UiSeams& seams_;
  QTreeWidget* lvEmails_;
  QMenu* moveMenu_;
  QAction *aRemove_, *aFriends_, *aJunk_, *aLists_;
  QAction *pRemove_, *pFriends_, *pJunk_, *pLists_;
};

}  // namespace qv_retrain

#endif  // QV_RETRAIN_RECLASSU_H
