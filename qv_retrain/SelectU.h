// SelectU.h - the list-address chooser: which of a message's header
// addresses is the mailing list's.
//
//   TfrmSelect f(resetIdle);
//   f.LoadAddresses(messageText);
//   if (seams.RunDialog(f) == QDialog::Accepted) address = f.ChosenAddress;
#ifndef QV_RETRAIN_SELECTU_H
#define QV_RETRAIN_SELECTU_H

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <array>
#include <functional>
#include <string>

namespace qv_retrain {

class TfrmSelect : public QDialog {
  Q_OBJECT
 public:
  explicit TfrmSelect(std::function<void()> resetIdle = {}, QWidget* parent = nullptr);

  // LoadAddresses offers the first four non-empty entries of "From:", "To:",
  // "CC:" and "BCC:" (in that order), twelve at most.
  void LoadAddresses(const std::string& messageText);
  void FormShow();
  void btnOKClick();

  int ShownCount = 0;
  std::string ChosenAddress;

 protected:
  void showEvent(QShowEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;

 private:
  void FitWidth();

  QLabel* label_;
  std::array<QRadioButton*, 12> buttons_{};
  QPushButton* btnOK_;
  std::function<void()> resetIdle_;
};

}  // namespace qv_retrain

#endif  // QV_RETRAIN_SELECTU_H
