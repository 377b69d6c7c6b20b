#include "qv_retrain/SelectU.h"

#include <QScreen>
#include <algorithm>

#include "common/Cp1252.h"
#include "desktop_common/forms/FitText.h"
#include "qv_retrain/AddressUtils.h"

namespace qv_retrain {

TfrmSelect::TfrmSelect(std::function<void()> resetIdle, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint), resetIdle_(std::move(resetIdle)) {
  setObjectName("frmSelect");
  setWindowTitle("Quelvane");
  resize(368, 152);
  setMouseTracking(true);
  label_ = new QLabel("Please select the list address from the following options:", this);
  label_->setObjectName("Label1");
  label_->move(8, 8);
  btnOK_ = new QPushButton("OK", this);
  btnOK_->setObjectName("btnOK");
  btnOK_->setGeometry(144, 88, 65, 25);
  connect(btnOK_, &QPushButton::clicked, this, &TfrmSelect::btnOKClick);
  for (int n = 0; n < 12; ++n) {
    auto* rb = new QRadioButton(this);
    rb->setObjectName(QString("rbAddress%1").arg(n));
    rb->setGeometry(8, 32 + 24 * n, 345, 17);
    rb->hide();
    buttons_[static_cast<size_t>(n)] = rb;
  }
  FitWidth();
}

void TfrmSelect::FitWidth() {
  // Designed 368 wide; wider when the question or an offered address needs
  // it in the font in use, up to most of the screen.
  label_->adjustSize();
  int need = label_->x() + label_->width() + 8;
  int rowHeight = 17;
  for (auto* rb : buttons_)
    if (!rb->isHidden()) {
      need = std::max(need, rb->x() + rb->sizeHint().width() + 15);
      rowHeight = std::max(rowHeight, std::min(24, rb->sizeHint().height()));
    }
  if (QScreen* s = screen()) need = std::min(need, s->availableGeometry().width() * 9 / 10);
  const int w = std::max(368, need);
  resize(w, height());
  for (auto* rb : buttons_) {
    rb->setFont(font());
    rb->resize(w - 8 - 15, rowHeight);
    if (!rb->isHidden()) desktop::FitText(rb, QSize(w - 8 - 15, 24));
  }
  btnOK_->move(144 + (w - 368) / 2, btnOK_->y());
}

void TfrmSelect::LoadAddresses(const std::string& messageText) {
  ChosenAddress.clear();
  for (auto* rb : buttons_) {
    rb->hide();
    rb->setText("");
  }
  buttons_[0]->setChecked(true);
  ShownCount = 0;
  for (const char* header : {"From:", "To:", "CC:", "BCC:"}) {
    auto list = ReadHeaderAddresses(messageText, header);
    for (size_t k = 0; k < list.size() && k < 4; ++k) {
      if (list[k].empty() || ShownCount >= 12) continue;
      auto* rb = buttons_[static_cast<size_t>(ShownCount++)];
      rb->setText(QString::fromStdString(common::cp1252ToUtf8(list[k])));
      rb->setVisible(true);
    }
  }
  FitWidth();
}

void TfrmSelect::FormShow() {
  raise();
  if (ShownCount > 2) {
    resize(width(), 24 * ShownCount + 104);
    btnOK_->move(btnOK_->x(), 24 * ShownCount + 40);
  }
}

void TfrmSelect::btnOKClick() {
  for (int n = 11; n >= 0; --n)
    if (buttons_[static_cast<size_t>(n)]->isChecked()) {
      ChosenAddress = common::utf8ToCp1252(buttons_[static_cast<size_t>(n)]->text().toStdString());
      break;
    }
  accept();
}

void TfrmSelect::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  FormShow();
}

void TfrmSelect::mouseMoveEvent(QMouseEvent* e) {
  if (resetIdle_) resetIdle_();
  QDialog::mouseMoveEvent(e);
}

void TfrmSelect::keyPressEvent(QKeyEvent* e) {
  if (resetIdle_) resetIdle_();
  QDialog::keyPressEvent(e);
}

}  // namespace qv_retrain
