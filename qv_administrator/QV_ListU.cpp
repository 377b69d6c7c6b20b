/*
 * Builds the fixed-size dialog that shows one of AdminCore's filter lists as sorted, checkable
 * rows and removes the ticked ones. SetListMode picks the list and refills it; FillList then calls
 * FitWidth, which widens the dialog for the longest entry up to nine tenths of the screen and
 * recentres the buttons. Removal goes through DeleteString straight into core_, so the change sits
 * in AdminCore until the caller saves.
 */
#include "qv_administrator/QV_ListU.h"

#include <QHeaderView>
#include <QScreen>
#include <QStyle>
#include <algorithm>

#include "desktop_common/forms/FitText.h"

namespace desktop {

// A title bar and close button but no maximise button, so the fixed-size frame can still be moved.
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
  // Selection is independent of ticking; btnRemoveClick looks only at check state.
  lvEntries->setSelectionMode(QAbstractItemView::ExtendedSelection);
  lvEntries->setSelectionBehavior(QAbstractItemView::SelectRows);
  lvEntries->setEditTriggers(QAbstractItemView::NoEditTriggers);
  lvEntries->setSortingEnabled(true);
  lvEntries->sortByColumn(0, Qt::AscendingOrder);
  btnRemove_ = new QPushButton("Remove", this);
  btnRemove_->setObjectName("btnRemove");
  // Remove is the default button, so Enter removes the ticked rows.
  btnRemove_->setDefault(true);
  btnRemove_->setGeometry(40, 314, 85, 25);
  connect(btnRemove_, &QPushButton::clicked, this, &TfrmList::btnRemoveClick);
  btnClose_ = new QPushButton("Close", this);
  btnClose_->setObjectName("btnClose");
  btnClose_->setGeometry(138, 314, 85, 25);
  connect(btnClose_, &QPushButton::clicked, this, &QDialog::accept);
}

void TfrmList::SetListMode(int mode) {
  mode_ = mode;
  FillList();
}

void TfrmList::FillList() {
  lvEntries->clear();
  // An out-of-range mode leaves the list empty with no header; mode_ keeps the bad value, so a
  // later DeleteString also reports it.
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
  FitWidth();
}

void TfrmList::FitWidth() {
  const QAbstractItemView* view = lvEntries;
  lvEntries->ensurePolished();
  // The column needs at least the designed 250 pixels, or more for the widest entry or header.
  const int need = std::max({250, view->sizeHintForColumn(0), lvEntries->header()->sectionSizeHint(0)});
  // Room for the column inside the list's frame, and beside its vertical
  // scroll bar when the entries overflow it.
  int inner = need + 2 * lvEntries->frameWidth();
  // The first row's height stands for every row.
  const int rowHeight = lvEntries->topLevelItemCount() > 0 ? view->sizeHintForRow(0) : 0;
  // If header plus rows overflow the 300-pixel list inside its frame, add room for the vertical
  // scroll bar.
  if (lvEntries->header()->sizeHint().height() + lvEntries->topLevelItemCount() * rowHeight > 300 - 2 * lvEntries->frameWidth())
    inner += style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, lvEntries);
  // Only a column wider than 250 widens the dialog, adding a 6-pixel margin on each side: need 400
  // with a 1-pixel frame and no scroll bar gives 402 + 12 = 414.
  int w = need == 250 ? 263 : inner + 12;
  // Capped at nine tenths of the available width but never below 263; a 1920-pixel screen caps it
  // at 1728.
  if (QScreen* s = screen()) w = std::min(w, std::max(263, s->availableGeometry().width() * 9 / 10));
  setFixedSize(w, 347);
  lvEntries->setGeometry(6, 6, w - 12, 300);
  // The column keeps its full width even when capped, so long entries scroll rather than being
  // cut.
  lvEntries->setColumnWidth(0, need);
  // Both buttons shift by half the added width: at 414, by 75 pixels, putting Remove at 115.
  btnRemove_->move(40 + (w - 263) / 2, 314);
  btnClose_->move(138 + (w - 263) / 2, 314);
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
