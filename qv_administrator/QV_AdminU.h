// QV_AdminU.h - the administrator's window: four pages of settings and
// filter lists, OK / Cancel / Apply. Its handlers forward to AdminCore.
#ifndef QV_ADMINISTRATOR_QV_ADMINU_H
#define QV_ADMINISTRATOR_QV_ADMINU_H

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>
#include <QWidget>
#include <functional>
#include <memory>

#include "qv_administrator/AdminCore.h"
#include "qv_administrator/QV_ListU.h"

namespace desktop {

class TfrmMain : public QWidget {
  Q_OBJECT

 public:
  TfrmMain(AdminSeams seams, IMessageBox& box);

  AdminCore& core() { return core_; }
  // runList shows a list window modally; replaceable for tests.
  std::function<void(TfrmList&)> runList;
  // ValuesFromControls: what the controls show now.
  AdminValues ValuesFromControls() const;

  void FormCreate();
  void LoadSettings();
  static constexpr int kDesignedWidth = 537;
  static constexpr int kDesignedHeight = 540;

 public slots:
  void btnOKClick();
  void btnCancelClick();
  void btnApplyClick();
  void btnStartQVClick();
  void btnStopQVClick();
  void btnRunNowClick();
  void cbScheduleClick();
  void cmbScheduleChange();
  void btnAllowEmailClick();
  void btnBlockEmailClick();
  void btnAllowDomainClick();
  void btnBlockDomainClick();
  void btnSpamWordClick();
  void btnFromWordClick();
  void btnAllowMailListClick();
  void lblViewAllowEmailClick();
  void lblViewBlockEmailClick();
  void lblViewAllowDomainClick();
  void lblViewBlockDomainClick();
  void lblViewMailListClick();
  void lblViewSpamWordClick();
  void lblViewFromWordClick();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void showValues(const AdminValues& v);
  void add(QLineEdit* edit, int list);
  void view(int mode);
  QWidget* buildFiltering();
  QWidget* buildProgram();
  QWidget* buildAccounts();
  QWidget* buildTraining();

  IMessageBox& box_;
  AdminCore core_;
  QTabWidget* PageControl1;
  QLineEdit *eEmail, *eDomain, *eWords, *eAddressFreq, *ePop3Port, *eHotmailUsername, *eHotmailPassword,
      *eHotmailFreq, *eImapUsername, *eImapPassword, *eImapHost, *eImapFreq;
  QCheckBox *cbBlockForeign, *cbEnablePop3, *cbExchange, *cbRemind, *cbSchedule;
  QComboBox *cmbTimeZone, *cmbSchedule;
  std::vector<std::pair<QLabel*, std::function<void()>>> viewLabels_;
};

// ShowAdministrator names the program and shows its main window on the
// installation of the current folder, as the program starts.
std::unique_ptr<TfrmMain> ShowAdministrator(IMessageBox& box);

}  // namespace desktop

#endif  // QV_ADMINISTRATOR_QV_ADMINU_H
