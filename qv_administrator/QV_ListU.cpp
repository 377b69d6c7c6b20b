#include "qv_administrator/QV_ListU.h"

#include <QHeaderView>
#include <QPushButton>

#include "desktop_common/forms/FitText.h"

namespace desktop {

TfrmList::TfrmList(AdminCore& core, IMessageBox& box, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint),
      core_(core),
      box_(box) {
  // A frame that can be moved, with an empty caption.
  setObjectName("frmList");
  ShowEmptyCaption(this);
  setFixedSize(263, 347);
  lvEntries = new QTreeWidget(this);
  lvEntries->setObjectName("lvEntries");
  lvEntries->setGeometry(6, 6, 251, 300);
  lvEntries->setColumnCount(1);
  lvEntries->setColumnWidth(0, 250);
  lvEntries->setRootIsDecorated(false);
  lvEntries->setSelectionMode(QAbstractItemView::ExtendedSelection);
  lvEntries->setSelectionBehavior(QAbstractItemView::SelectRows);
  lvEntries->setEditTriggers(QAbstractItemView::NoEditTriggers);
  lvEntries->setSortingEnabled(true);
  lvEntries->sortByColumn(0, Qt::AscendingOrder);
  auto* remove = new QPushButton("Remove", this);
  remove->setObjectName("btnRemove");
  remove->setDefault(true);
  remove->setGeometry(40, 314, 85, 25);
  connect(remove, &QPushButton::clicked, this, &TfrmList::btnRemoveClick);
  auto* close = new QPushButton("Close", this);
  close->setObjectName("btnClose");
  close->setGeometry(138, 314, 85, 25);
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
}

void TfrmList::SetListMode(int mode) {
  mode_ = mode;
  FillList();
}

void TfrmList::FillList() {
  lvEntries->clear();
  if (mode_ < 0 || mode_ >= kFilterListCount) {
    box_.show(std::string(kMisconfiguredList), MsgIcon::Information, MsgButtons::Ok);
    return;
  }
  lvEntries->setHeaderLabels({QString::fromStdString(std::string(FilterListCaption(mode_)))});
  for (const std::string& e : core_.List(mode_)) {
    auto* item = new QTreeWidgetItem(lvEntries, {QString::fromStdString(e)});
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(0, Qt::Unchecked);
  }
}

void TfrmList::btnRemoveClick() {
  // Only ticked rows go; a selected row that is not ticked stays.
  for (int i = lvEntries->topLevelItemCount() - 1; i >= 0; --i) {
    QTreeWidgetItem* item = lvEntries->topLevelItem(i);
    if (item->checkState(0) != Qt::Checked) continue;
    DeleteString(item->text(0));
    delete item;
  }
}

void TfrmList::DeleteString(const QString& text) {
  if (!core_.DeleteString(mode_, text.toStdString()))
    box_.show(std::string(kBadMode), MsgIcon::Information, MsgButtons::Ok);
}

}  // namespace desktop
