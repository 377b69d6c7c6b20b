// QV_ListU.h - the list window: one filter list with a check box per entry;
// "Remove" deletes the ticked entries from the administrator's list.
#ifndef QV_ADMINISTRATOR_QV_LISTU_H
#define QV_ADMINISTRATOR_QV_LISTU_H

#include <QDialog>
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
  void DeleteString(const QString& text);

 public slots:
  void btnRemoveClick();

 private:
  AdminCore& core_;
  IMessageBox& box_;
  int mode_ = -1;
  QTreeWidget* lvEntries;
};

}  // namespace desktop

#endif  // QV_ADMINISTRATOR_QV_LISTU_H
