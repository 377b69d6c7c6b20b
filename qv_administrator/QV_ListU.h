// QV_ListU.h - the list window: one filter list with a check box per entry;
// "Remove" deletes the ticked entries from the administrator's list.
#ifndef QV_ADMINISTRATOR_QV_LISTU_H
#define QV_ADMINISTRATOR_QV_LISTU_H

#include <QDialog>
#include <QPushButton>
#include <QTreeWidget>

#include "qv_administrator/AdminCore.h"

namespace desktop {

class TfrmList : public QDialog {
  Q_OBJECT

 public:
  TfrmList(AdminCore& core, IMessageBox& box, QWidget* parent = nullptr);
  // SetListMode stores the mode (0 to 6, see FilterList) and fills the list.
  void SetListMode(int mode);
  void FillList();
  // FitWidth: the designed 263 wide with a column of 250, wider when an
  // entry needs it in the font in use, up to 90 % of the screen's width.
  void FitWidth();
  void DeleteString(const QString& text);

 public slots:
  void btnRemoveClick();

 private:
  AdminCore& core_;
  IMessageBox& box_;
  int mode_ = -1;
  QTreeWidget* lvEntries;
  QPushButton* btnRemove_;
  QPushButton* btnClose_;
};

}  // namespace desktop

#endif  // QV_ADMINISTRATOR_QV_LISTU_H
