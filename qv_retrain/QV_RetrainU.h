// QV_RetrainU.h - the DropShelf window: three buckets to drop messages on,
// their counts, and the buttons that commit or undo the session.
//
//   TfrmRetrain form(seams);
//   if (!form.FormCreate()) return 1;   // the table stayed locked, or no folders
//   form.show();
//   app.exec();
//   form.FormDestroy();
#ifndef QV_RETRAIN_QV_RETRAINU_H
#define QV_RETRAIN_QV_RETRAINU_H

#include <QAction>
#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <array>
#include <memory>

#include "qv_retrain/DropShelfCore.h"
#include "qv_retrain/EmailDropU.h"
#include "qv_retrain/Layout.h"
#include "qv_retrain/QVPicture.h"
#include "qv_retrain/UiSeams.h"

namespace qv_retrain {

// TImageList: the six bucket pictures of one layout class.
class TImageList : public QObject {
  Q_OBJECT
 public:
  TImageList(QObject* parent, int width, int height) : QObject(parent), Images(BucketImages(width, height)) {}
  std::vector<QPixmap> Images;
};

class TfrmRetrain : public QWidget {
  Q_OBJECT
 public:
  explicit TfrmRetrain(UiSeams seams = {}, QWidget* parent = nullptr);
  ~TfrmRetrain() override;

  // FormCreate opens the session; false when the window cannot work (the
  // user has been told why).
  bool FormCreate();
  void FormShow();
  // FormDestroy closes the session (commit or undo); runs once.
  void FormDestroy();

  void btnTrainNowClick();
  void btnTrainLaterClick();
  void btnCancelClick();
  void btnHelpClick();
  void miToggleListClick();
  void ToggleViewOld();
  void tTimeoutTimer();
  void ImgClick(int index);
  void OnTop();
  void ApplyLayout();
  void UpdateDisplay(int bucket);

  DropShelfCore& Core() { return *core_; }
  int LayoutClass = 0;

 protected:
  void closeEvent(QCloseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void showEvent(QShowEvent* e) override;

 private:
  void FindComponents();
  void PlaceCountLabel(int bucket);
  std::string SelectListAddress(const std::string& messageFile);

  UiSeams seams_;
  std::unique_ptr<DropShelfCore> core_;
  std::array<QFrame*, 3> pnl_{};
  std::array<TQVPicture*, 3> pic_{};
  std::array<QLabel*, 3> lblCnt_{};
  std::array<TImageList*, 3> imgBuckets_{};
  std::array<TEmailTarget*, 3> targets_{};
  QPushButton *btnTrainNow_, *btnTrainLater_, *btnCancel_, *btnHelp_;
  QCheckBox *cbViewOld_, *cbRemind_;
  QTimer* tTimeout_;
  QMenu* pmDebugMenu_;
  QAction* miToggleUpdate_;
  bool ending_ = false;
};

}  // namespace qv_retrain

#endif  // QV_RETRAIN_QV_RETRAINU_H
