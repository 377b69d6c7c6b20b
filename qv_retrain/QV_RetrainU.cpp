/*
 * The DropShelf window holds three bucket panels, the commit buttons, two check boxes, an idle
 * timer and a debug menu, and hands all session work to DropShelfCore. The constructor builds the
 * widgets under object names. FormCreate then opens the core, looks those widgets up, lays them
 * out and registers one drop target per bucket. UpdateDisplay refreshes one bucket's count and
 * picture from the core. The timer fires each second: mouse and key events reset the core's idle
 * counter, and once Tick reports true the session ends as Train Later. Closing runs FormDestroy
 * once and ends the application.
 */
#include "qv_retrain/QV_RetrainU.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <algorithm>

#include "desktop_common/forms/FitText.h"
#include "platform/Files.h"
#include "qv_retrain/ReclassU.h"
#include "qv_retrain/SelectU.h"

namespace qv_retrain {

namespace {

const char* kPictureHint = "Drag emails into the bucket, or click on the bucket to see contents";

// The object name is what FindComponents later searches by; the parent argument is not used.
template <typename T>
T* named(QWidget* parent, const QString& name, T* w) {
  w->setObjectName(name);
  (void)parent;
  return w;
}

}  // namespace

TfrmRetrain::TfrmRetrain(UiSeams seams, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint), seams_(std::move(seams)) {
  setObjectName("frmRetrain");
  setWindowTitle("Quelvane");
  setMouseTracking(true);
  setAutoFillBackground(true);

  // Each pass builds one bucket's panel, picture and count label, plus the image list for layout
  // class i. The image lists are indexed by layout class, not by bucket, and are sized from
  // kSizes[i].
  for (int i = 0; i < 3; ++i) {
    auto* pnl = named(this, QString("pnl%1").arg(i), new QFrame(this));
    pnl->setStyleSheet("background: white;");
    pnl->setFrameShape(QFrame::StyledPanel);
    pnl->setToolTip(BucketCodes[static_cast<size_t>(i)].hint);
    auto* pic = named(this, QString("QVpic%1").arg(i), new TQVPicture(pnl));
    // OnClick carries this Index, so ImgClick learns which bucket was clicked.
    pic->Index = i;
    pic->setToolTip(kPictureHint);
    named(this, QString("lblCnt%1").arg(i), new QLabel("Count", pnl));
    connect(pic, &TQVPicture::OnClick, this, &TfrmRetrain::ImgClick);
    static const int kSizes[3][2] = {{40, 55}, {60, 82}, {80, 109}};
    auto* img = new TImageList(this, kSizes[i][0], kSizes[i][1]);
    img->setObjectName(QString("imgBuckets%1").arg(i));
  }
  btnTrainNow_ = named(this, "btnTrainNow", new QPushButton("Train Now", this));
  btnTrainLater_ = named(this, "btnTrainLater", new QPushButton("Train Later", this));
  btnCancel_ = named(this, "btnCancel", new QPushButton("Cancel", this));
  btnHelp_ = named(this, "btnHelp", new QPushButton("Help", this));
  cbViewOld_ = named(this, "cbViewOld", new QCheckBox("View Previously Classified messages", this));
  cbRemind_ = named(this, "cbRemind", new QCheckBox("Remind me to Train Quelvane", this));
  tTimeout_ = new QTimer(this);
  tTimeout_->setObjectName("tTimeout");
  // The timer gets a one-second interval here but only starts in FormCreate.
  tTimeout_->setInterval(1000);
  pmDebugMenu_ = new QMenu(this);
  pmDebugMenu_->setObjectName("pmDebugMenu");
  miToggleUpdate_ = pmDebugMenu_->addAction("Disable list update");
  miToggleUpdate_->setObjectName("miToggleUpdate");

  connect(btnTrainNow_, &QPushButton::clicked, this, &TfrmRetrain::btnTrainNowClick);
  connect(btnTrainLater_, &QPushButton::clicked, this, &TfrmRetrain::btnTrainLaterClick);
  connect(btnCancel_, &QPushButton::clicked, this, &TfrmRetrain::btnCancelClick);
  connect(btnHelp_, &QPushButton::clicked, this, &TfrmRetrain::btnHelpClick);
  connect(cbViewOld_, &QCheckBox::clicked, this, &TfrmRetrain::ToggleViewOld);
  connect(tTimeout_, &QTimer::timeout, this, &TfrmRetrain::tTimeoutTimer);
  connect(miToggleUpdate_, &QAction::triggered, this, &TfrmRetrain::miToggleListClick);

  // The hooks let the core ask the user for a list address through this window's dialog, and pass
  // on the lock wait time.
  DropShelfHooks hooks;
  hooks.SelectListAddress = [this](const std::string& f) { return SelectListAddress(f); };
  hooks.LockWaitSeconds = seams_.LockWaitSeconds;
  core_ = std::make_unique<DropShelfCore>(std::move(hooks));
}

TfrmRetrain::~TfrmRetrain() = default;

bool TfrmRetrain::FormCreate() {
  // Whenever the application stops being active, the window is raised again if it is visible.
  connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState s) {
    if (s != Qt::ApplicationActive) OnTop();
  });
  // ViewOld is set before Open, so the session opens with the check box's state.
  core_->ViewOld = cbViewOld_->isChecked();
  tTimeout_->start();
  DropShelfCore::OpenResult r = core_->Open();
  // FindComponents must run before ApplyLayout and UpdateDisplay, which read the pointer arrays it
  // fills.
  FindComponents();
  cbRemind_->setChecked(core_->Remind);
  ApplyLayout();
  if (core_->DebugMenu) {
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& p) { pmDebugMenu_->popup(mapToGlobal(p)); });
  }
  // On failure the layout is already applied, but the timer is stopped, the core's error is shown
  // and no drop targets are created.
  if (r != DropShelfCore::OpenResult::Ok) {
    tTimeout_->stop();
    seams_.Tell(this, QString::fromStdString(core_->error()));
    return false;
  }
  for (int i = 0; i < 3; ++i) {
    // Each target is tied to a picture and its bucket index and saves dropped files into the
    // core's ScratchDir. Both the saved-file and drop-complete callbacks go to the core, and the
    // drop refreshes that bucket.
    auto* t = new TEmailTarget(pic_[static_cast<size_t>(i)], i);
    t->SetTargetDir(core_->ScratchDir);
    t->OnFileSaved = [this](TEmailTarget& target, const std::string& path) {
      core_->HandleFileSave(target.BucketIndex, path);
    };
    t->OnDropComplete = [this](TEmailTarget& target, const std::string& path) {
      core_->HandleDropComplete(target.BucketIndex, path);
      UpdateDisplay(target.BucketIndex);
    };
    t->SetRegistered(true);
    targets_[static_cast<size_t>(i)] = t;
    UpdateDisplay(i);
  }
  return true;
}

void TfrmRetrain::FindComponents() {
  for (int i = 0; i < 3; ++i) {
    pic_[static_cast<size_t>(i)] = findChild<TQVPicture*>(QString("QVpic%1").arg(i));
    lblCnt_[static_cast<size_t>(i)] = findChild<QLabel*>(QString("lblCnt%1").arg(i));
    pnl_[static_cast<size_t>(i)] = findChild<QFrame*>(QString("pnl%1").arg(i));
    imgBuckets_[static_cast<size_t>(i)] = findChild<TImageList*>(QString("imgBuckets%1").arg(i));
  }
}

void TfrmRetrain::ApplyLayout() {
  move(core_->SavedLeft, core_->SavedTop);
  // The layout class depends on the screen width. It selects both the box set and the image list
  // that UpdateDisplay draws from.
  LayoutClass = LayoutClassForWidth(seams_.ScreenWidth());
  const Layout& l = LayoutFor(LayoutClass);
  setFixedSize(l.clientWidth, l.clientHeight);
  auto place = [](QWidget* w, const Box& b, int font) {
    w->setGeometry(b.left, b.top, b.width, b.height);
    if (font > 0) {
      QFont f = w->font();
      f.setPointSize(font);
      w->setFont(f);
    }
  };
  place(cbRemind_, l.cbRemind, l.cbRemindFont);
  place(cbViewOld_, l.cbViewOld, l.cbViewOldFont);
  // The designed boxes assume a narrower font than the one in use: each
  // caption may grow to the window's edge and down to the next row, and
  // gets a smaller font when that is not enough.
  const int right = l.clientWidth - 2;
  // cbViewOld may grow to the right edge and down to the top of cbRemind; cbRemind may grow down
  // to the button row.
  desktop::FitText(cbViewOld_, QSize(right - l.cbViewOld.left, l.cbRemind.top - l.cbViewOld.top));
  desktop::FitText(cbRemind_, QSize(right - l.cbRemind.left, l.buttonTop - l.cbRemind.top));
  QPushButton* buttons[4] = {btnTrainNow_, btnTrainLater_, btnCancel_, btnHelp_};
  for (int b = 0; b < 4; ++b) {
    place(buttons[b], Box{l.buttonTop, l.buttonLeft[b], l.buttonWidth, l.buttonHeight}, l.buttonFont);
    desktop::FitText(buttons[b], QSize(l.buttonWidth, l.buttonHeight));
  }
  for (int i = 0; i < 3; ++i) {
    const Box p = l.panel(i);
    pnl_[static_cast<size_t>(i)]->setGeometry(p.left, p.top, p.width, p.height);
    auto* pic = pic_[static_cast<size_t>(i)];
    pic->resize(l.pictureWidth, l.pictureHeight);
    // The picture is centred across the panel, 4 px from the top; for example, a panel 100 wide
    // with an 80-wide picture puts it at x = 10.
    pic->move((p.width - l.pictureWidth) / 2, 4);
    lblCnt_[static_cast<size_t>(i)]->move(l.labelLeft, l.labelTop);
  }
}

void TfrmRetrain::PlaceCountLabel(int bucket) {
  // At the designed place when the count fits there; otherwise moved left
  // (and up) inside the panel, with a smaller font when still too wide.
  const Layout& l = LayoutFor(LayoutClass);
  QFrame* pnl = pnl_[static_cast<size_t>(bucket)];
  QLabel* lbl = lblCnt_[static_cast<size_t>(bucket)];
  const QRect inside = pnl->contentsRect();
  lbl->setFont(pnl->font());
  // The label is shrunk to nothing first, so its fitted size starts from the new count's text, not
  // the previous one's.
  lbl->resize(0, 0);
  desktop::FitText(lbl, inside.size());
  // The designed spot is clamped into the panel's contents. For example, with contents from 2 to
  // 97, labelLeft 60 and a width of 50, x = min(60, 48) = 48. With a width of 120, x = min(60,
  // -22) = -22, which is raised to 2.
  lbl->move(std::max(inside.left(), std::min(l.labelLeft, inside.right() + 1 - lbl->width())),
            std::max(inside.top(), std::min(l.labelTop, inside.bottom() + 1 - lbl->height())));
}

void TfrmRetrain::UpdateDisplay(int bucket) {
  // The core supplies the label text and an image position from 0 to 5, which is looked up among
  // the current layout class's six pictures.
  DropShelfCore::BucketView v = core_->UpdateDisplay(bucket);
  auto* lbl = lblCnt_[static_cast<size_t>(bucket)];
  lbl->setText(QString::fromStdString(v.label));
  PlaceCountLabel(bucket);
  pic_[static_cast<size_t>(bucket)]->SetBitmap(
      imgBuckets_[static_cast<size_t>(LayoutClass)]->Images[static_cast<size_t>(v.image)]);
}

void TfrmRetrain::FormShow() { btnCancel_->setFocus(); }

void TfrmRetrain::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  FormShow();
}

void TfrmRetrain::OnTop() {
  if (isVisible()) raise();
}

void TfrmRetrain::btnTrainNowClick() {
  // close() leads to closeEvent, which runs FormDestroy and so closes the session after the core
  // has recorded Train Now.
  core_->TrainNow();
  close();
}

void TfrmRetrain::btnTrainLaterClick() {
  core_->TrainLater();
  close();
}

void TfrmRetrain::btnCancelClick() { close(); }

void TfrmRetrain::btnHelpClick() {
  seams_.OpenDocument(QString::fromStdString(core_->StartDir + "/docs/dropshelf.rtf"));
}

// The menu item's caption becomes whatever text ToggleListUpdate returns.
void TfrmRetrain::miToggleListClick() { miToggleUpdate_->setText(QString::fromStdString(core_->ToggleListUpdate())); }

void TfrmRetrain::ToggleViewOld() {
  // The drop targets are registered only while ViewOld is off, and all three counts are refreshed
  // for the new view.
  core_->ViewOld = cbViewOld_->isChecked();
  for (int i = 0; i < 3; ++i) {
    UpdateDisplay(i);
    // The null check covers the case where FormCreate never created the targets.
    if (auto* t = targets_[static_cast<size_t>(i)]) t->SetRegistered(!core_->ViewOld);
  }
}

void TfrmRetrain::tTimeoutTimer() {
  // The idle count stops while a dialog waits for the user (the list-address
  // chooser, a bucket list, a question): closing under it would commit while
  // a drop or a move is still in hand.
  if (QApplication::activeModalWidget()) return;
  // Only a Tick that returns true ends the session: the timer stops and the session closes as
  // Train Later.
  if (!core_->Tick()) return;
  tTimeout_->stop();
  btnTrainLaterClick();
}

void TfrmRetrain::ImgClick(int index) {
  {
    // The dialog lives in its own block, so it is destroyed before the displays are refreshed. All
    // three buckets are updated because moves can change any of their counts.
    TfrmReclass f(*core_, seams_, this);
    f.Fill(index);
    seams_.RunDialog(f);
  }
  for (int i = 0; i < 3; ++i) UpdateDisplay(i);
}

std::string TfrmRetrain::SelectListAddress(const std::string& messageFile) {
  // The address chooser is given a callback that resets the core's idle counter.
  TfrmSelect f([this] { core_->ResetIdleCounter(); }, this);
  // A message file that cannot be read gives the chooser empty text.
  f.LoadAddresses(platform::readFile(messageFile).value_or(""));
  seams_.RunDialog(f);
  // Whatever ChosenAddress holds after the dialog closes is returned to the core's hook.
  return f.ChosenAddress;
}

void TfrmRetrain::FormDestroy() {
  tTimeout_->stop();
  // The core receives the window's vertical then horizontal position and the reminder choice. A
  // non-empty return is shown to the user as Latin-1 text.
  std::string unsaved = core_->Close(y(), x(), cbRemind_->isChecked());
  if (!unsaved.empty()) seams_.Tell(this, QString::fromLatin1(unsaved.c_str()));
}

void TfrmRetrain::closeEvent(QCloseEvent* e) {
  // The event is always accepted. ending_ makes FormDestroy and EndApplication run only for the
  // first close.
  e->accept();
  if (ending_) return;
  ending_ = true;
  FormDestroy();
  seams_.EndApplication();
}

void TfrmRetrain::mouseMoveEvent(QMouseEvent* e) {
  // Any mouse movement over the window restarts the idle count, as does any key press below.
  core_->ResetIdleCounter();
  QWidget::mouseMoveEvent(e);
}

void TfrmRetrain::keyPressEvent(QKeyEvent* e) {
  core_->ResetIdleCounter();
  QWidget::keyPressEvent(e);
}

}  // namespace qv_retrain
