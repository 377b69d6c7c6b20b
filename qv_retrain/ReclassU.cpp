/*
 * The dialog opened by a bucket click shows the bucket's messages in a list, with the same four
 * commands in a menu bar and a context menu. Fill asks ReclassCore for the rows and sets the
 * columns for the bucket. It enables the menus from MenuState and adds one checkable item per row,
 * with the row's RowIndex stored under a custom role. It then widens columns as needed and sorts
 * by date. Commands act on checked or selected items, pass their stored RowIndex to the core and
 * delete the items. Mouse and key events reset the shelf's idle counter.
 */
#include "qv_retrain/ReclassU.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QMenuBar>
#include <QVBoxLayout>
#include <algorithm>

#include "common/Cp1252.h"
#include "desktop_common/forms/FitText.h"

namespace qv_retrain {

namespace {

// The row index is stored in the item, so sorting can reorder items without losing which record
// each one stands for.
constexpr int kRowIndexRole = Qt::UserRole + 1;

QAction* action(QObject* parent, const char* name, const char* text) {
  auto* a = new QAction(text, parent);
  a->setObjectName(name);
  return a;
}

}  // namespace

TfrmReclass::TfrmReclass(DropShelfCore& shelf, const UiSeams& seams, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      Core(shelf),
      shelf_(shelf),
      seams_(seams) {
  setObjectName("frmReclass");
  setWindowTitle("Quelvane");
  setFixedSize(620, 335);
  desktop::CentreOnScreen(this);
  setMouseTracking(true);

  aRemove_ = action(this, "aRemove", "Remove");
  aFriends_ = action(this, "aFriends", "Friends");
  aJunk_ = action(this, "aJunk", "Junk");
  aLists_ = action(this, "aLists", "Biz/Lists");
  auto* miClose = action(this, "miClose", "Close");
  auto* bar = new QMenuBar(this);
  bar->setObjectName("MainMenu1");
  bar->addAction(aRemove_);
  moveMenu_ = bar->addMenu("Move to...");
  moveMenu_->setObjectName("miMoveTo");
  moveMenu_->addAction(aFriends_);
  moveMenu_->addAction(aJunk_);
  moveMenu_->addAction(aLists_);
  bar->addAction(miClose);

  lvEmails_ = new QTreeWidget(this);
  lvEmails_->setObjectName("lvEmails");
  lvEmails_->setRootIsDecorated(false);
  lvEmails_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  lvEmails_->setSelectionBehavior(QAbstractItemView::SelectRows);
  lvEmails_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  lvEmails_->setAllColumnsShowFocus(true);
  lvEmails_->setStyleSheet("QTreeView::item { border-right: 1px solid #d0d0d0; border-bottom: 1px solid #d0d0d0; }");
  lvEmails_->header()->setSectionsClickable(true);
  lvEmails_->setContextMenuPolicy(Qt::CustomContextMenu);

  auto* popup = new QMenu(this);
  popup->setObjectName("pmList");
  pRemove_ = action(popup, "miPopRemove", "Remove");
  pFriends_ = action(popup, "miPopFriends", "Move to Friends");
  pJunk_ = action(popup, "miPopJunk", "Move to Junk");
  pLists_ = action(popup, "miPopLists", "Move to Biz/Lists");
  for (QAction* a : {pRemove_, pFriends_, pJunk_, pLists_}) popup->addAction(a);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setMenuBar(bar);
  layout->addWidget(lvEmails_);

  // The menu bar and popup actions for each command share one slot.
  for (QAction* a : {aRemove_, pRemove_}) connect(a, &QAction::triggered, this, &TfrmReclass::aRemoveExecute);
  for (QAction* a : {aFriends_, pFriends_}) connect(a, &QAction::triggered, this, &TfrmReclass::aFriendsExecute);
  for (QAction* a : {aJunk_, pJunk_}) connect(a, &QAction::triggered, this, &TfrmReclass::aJunkExecute);
  for (QAction* a : {aLists_, pLists_}) connect(a, &QAction::triggered, this, &TfrmReclass::aListsExecute);
  connect(miClose, &QAction::triggered, this, &TfrmReclass::miCloseClick);
  connect(lvEmails_->header(), &QHeaderView::sectionClicked, this, &TfrmReclass::lvEmailsColumnClick);
  // The click position is in viewport coordinates, so it is mapped from the viewport to place the
  // popup.
  connect(lvEmails_, &QWidget::customContextMenuRequested, this,
          [this, popup](const QPoint& p) { popup->popup(lvEmails_->viewport()->mapToGlobal(p)); });
}

void TfrmReclass::SetColumns() {
  // Column 0 holds only the check box. "B" lists have one text column, and other buckets have
  // three.
  if (Core.BucketCode == "B") {
    lvEmails_->setHeaderLabels({"", "Mailing lists"});
    lvEmails_->setColumnWidth(1, 600);
  } else {
    lvEmails_->setHeaderLabels({"", "Sender", "Date", "Subject"});
    lvEmails_->setColumnWidth(1, 180);
    lvEmails_->setColumnWidth(2, 150);
    lvEmails_->setColumnWidth(3, 260);
  }
  lvEmails_->setColumnWidth(0, 25);
}

void TfrmReclass::FitColumns() {
  // The check box column and the dates (all of one form) are shown whole
  // in the font in use; what the date column needs beyond its designed
  // width comes off the subject column.
  const QAbstractItemView* view = lvEmails_;
  lvEmails_->setColumnWidth(0, std::max(25, view->sizeHintForColumn(0)));
  if (Core.BucketCode == "B") return;
  // The date column's need is the larger of its content and header hints. For example, a need of
  // 170 makes it 170 wide and the subject column 260 - 20 = 240. The subject column never drops
  // below 80, which happens once the need passes 330.
  const int need = std::max(view->sizeHintForColumn(2), lvEmails_->header()->sectionSizeHint(2));
  if (need <= 150) return;
  lvEmails_->setColumnWidth(2, need);
  lvEmails_->setColumnWidth(3, std::max(80, 260 - (need - 150)));
}

void TfrmReclass::Fill(int bucket) {
  lvEmails_->clear();
  Core.Fill(bucket);
  SetColumns();
  UpdateMenus();
  for (TFileRecord* r : Core.Rows) {
    auto texts = Core.RowTexts(*r);
    auto* item = new QTreeWidgetItem(lvEmails_);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(0, Qt::Unchecked);
    item->setData(0, kRowIndexRole, r->RowIndex);
    // The last text is the row index, so it is not shown. The other texts are converted from
    // CP1252 to UTF-8.
    for (size_t c = 0; c + 1 < texts.size(); ++c)
      item->setText(static_cast<int>(c) + 1, QString::fromStdString(common::cp1252ToUtf8(texts[c])));
  }
  FitColumns();
  // Because SortColumn is left unset, a first click on Date sets the column instead of flipping
  // the direction.
  if (Core.BucketCode != "B") SortBy(2);  // by date; the sort column stays unset
}

void TfrmReclass::UpdateMenus() {
  MenuState m = Core.UpdateMenus();
  moveMenu_->setEnabled(m.moveTo);
  moveMenu_->menuAction()->setEnabled(m.moveTo);
  // The menu bar and popup copy of each command are enabled together from the same flag.
  for (auto [a, on] : {std::pair{aFriends_, m.friends}, {pFriends_, m.friends}, {aJunk_, m.junk}, {pJunk_, m.junk},
                       {aLists_, m.lists}, {pLists_, m.lists}, {aRemove_, m.remove}, {pRemove_, m.remove}})
    a->setEnabled(on);
}

void TfrmReclass::SortBy(int column) {
  std::vector<QTreeWidgetItem*> items;
  while (lvEmails_->topLevelItemCount() > 0) items.push_back(lvEmails_->takeTopLevelItem(0));
  std::stable_sort(items.begin(), items.end(), [&](QTreeWidgetItem* a, QTreeWidgetItem* b) {
    int c = QString::localeAwareCompare(a->text(column).toLower(), b->text(column).toLower());
    return SortAscending ? c < 0 : c > 0;
  });
  for (auto* i : items) lvEmails_->addTopLevelItem(i);
}

void TfrmReclass::lvEmailsColumnClick(int column) {
  // Clicking the current sort column flips the direction; a new column keeps the current
  // direction.
  if (column == SortColumn)
    SortAscending = !SortAscending;
  else
    SortColumn = column;
  SortBy(column);
}

std::vector<QTreeWidgetItem*> TfrmReclass::marked() const {
  std::vector<QTreeWidgetItem*> out;
  for (int i = 0; i < lvEmails_->topLevelItemCount(); ++i) {
    QTreeWidgetItem* it = lvEmails_->topLevelItem(i);
    // An item counts as marked when it is either checked or selected.
    if (it->checkState(0) == Qt::Checked || it->isSelected()) out.push_back(it);
  }
  return out;
}

void TfrmReclass::MoveAsked(int target) {
  // Moving needs an explicit Yes, whereas removal below goes ahead on any answer except No.
  if (seams_.Ask(this, kMoveQuestion) != QMessageBox::Yes) return;
  MoveChecked(target);
}

void TfrmReclass::MoveChecked(int target) {
  for (QTreeWidgetItem* it : marked()) {
    // Each marked item is deleted, and so leaves the list, once its row index has been passed to
    // MoveRecord.
    Core.MoveRecord(target, it->data(0, kRowIndexRole).toInt());
    delete it;
  }
}

void TfrmReclass::aRemoveExecute() {
  if (seams_.Ask(this, kRemoveQuestion) == QMessageBox::No) return;
  for (QTreeWidgetItem* it : marked()) {
    // The record leaves the core's lists and its item leaves the view.
    Core.RemoveRecord(it->data(0, kRowIndexRole).toInt());
    delete it;
  }
}

void TfrmReclass::mouseMoveEvent(QMouseEvent* e) {
  // Activity in this dialog counts as activity for the DropShelf's idle timeout, as do key presses
  // below.
  shelf_.ResetIdleCounter();
  QDialog::mouseMoveEvent(e);
}

void TfrmReclass::keyPressEvent(QKeyEvent* e) {
  shelf_.ResetIdleCounter();
  QDialog::keyPressEvent(e);
}

}  // namespace qv_retrain
