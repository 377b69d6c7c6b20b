/*
 * Builds the Qt administrator window: four tabbed pages plus OK, Cancel and Apply, whose controls
 * mirror the fields of AdminValues. Reading, checking and writing settings all go through the
 * AdminCore member core_. The window only copies values into the controls with showValues and back
 * out with ValuesFromControls. Apply and OK save through core_.Apply and then reload or close on
 * success. The add buttons and the underlined View All labels work on one list each.
 * ShowAdministrator creates the form, runs FormCreate to load the values, and shows it.
 */
#include "qv_administrator/QV_AdminU.h"

#include <QApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QProxyStyle>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>

#include "desktop_common/forms/FitText.h"

namespace desktop {
namespace {

// Parented push button with an object name; an empty hint adds no tooltip.
QPushButton* button(QWidget* parent, const char* name, const char* caption, const char* hint = "") {
  auto* b = new QPushButton(QString::fromUtf8(caption), parent);
  b->setObjectName(name);
  if (*hint) b->setToolTip(QString::fromUtf8(hint));
  return b;
}

// Parented line edit with an object name and an optional tooltip.
QLineEdit* edit(QWidget* parent, const char* name, const char* hint = "") {
  auto* e = new QLineEdit(parent);
  e->setObjectName(name);
  if (*hint) e->setToolTip(QString::fromUtf8(hint));
  return e;
}

// Parented check box with caption, object name and optional tooltip.
QCheckBox* check(QWidget* parent, const char* name, const char* caption, const char* hint = "") {
  auto* c = new QCheckBox(QString::fromUtf8(caption), parent);
  c->setObjectName(name);
  if (*hint) c->setToolTip(QString::fromUtf8(hint));
  return c;
}

// The object name is set only when one is given.
QLabel* label(QWidget* parent, const char* caption, const char* name = "") {
  auto* l = new QLabel(QString::fromUtf8(caption), parent);
  if (*name) l->setObjectName(name);
  return l;
}

// StarPasswords: password edits show "*" for every character.
class StarPasswords : public QProxyStyle {
 public:
  // Makes the password mask an asterisk whatever the platform style would pick; every other hint
  // goes to the base style.
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* ret) const override {
    if (hint == SH_LineEdit_PasswordCharacter) return '*';
    return QProxyStyle::styleHint(hint, option, widget, ret);
  }
};

// Each password edit gets its own proxy style, parented to the edit so it is deleted with it.
void passwordEdit(QLineEdit* e) {
  e->setEchoMode(QLineEdit::Password);
  auto* style = new StarPasswords;
  style->setParent(e);
  e->setStyle(style);
}

// Conversions between std::string and QString, both as UTF-8.
QString q(const std::string& s) { return QString::fromStdString(s); }
std::string s(const QString& q) { return q.toStdString(); }

}  // namespace

// The window flags give a title bar with system menu, minimise and close, but no maximise hint.
// core_ is built from the seams, and the window's box is filled in only when the seams carry none,
// so seams with their own box keep it.
TfrmMain::TfrmMain(AdminSeams seams, IMessageBox& box)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      box_(box),
      core_([&] {
        if (!seams.box) seams.box = &box;
        return seams;
      }()) {
  setObjectName("frmMain");

  auto* outer = new QVBoxLayout(this);
  // Tab indexes follow the page order, and Filtering, index 0, is the one FormCreate selects.
  PageControl1 = new QTabWidget(this);
  PageControl1->setObjectName("PageControl1");
  PageControl1->addTab(buildFiltering(), "Filtering");
  PageControl1->addTab(buildProgram(), "Program");
  PageControl1->addTab(buildAccounts(), "Accounts");
  PageControl1->addTab(buildTraining(), "Training");
  outer->addWidget(PageControl1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  auto* ok = button(this, "btnOK", "OK");
  auto* cancel = button(this, "btnCancel", "Cancel");
  auto* apply = button(this, "btnApply", "Apply");
  for (auto* b : {ok, cancel, apply}) buttons->addWidget(b);
  outer->addLayout(buttons);
  connect(ok, &QPushButton::clicked, this, &TfrmMain::btnOKClick);
  connect(cancel, &QPushButton::clicked, this, &TfrmMain::btnCancelClick);
  connect(apply, &QPushButton::clicked, this, &TfrmMain::btnApplyClick);

  // view() shows list dialogs through this hook. By default it runs the dialog modally with exec;
  // replacing it changes how the dialog is run.
  runList = [](TfrmList& list) { list.exec(); };

  // 537 x 540 as designed, more when the pages' captions need it in the
  // font in use. A fixed size: window managers offer to maximise every
  // window that can be resized, whatever its buttons.
  const QSize least = outer->minimumSize();
  setFixedSize(std::max(kDesignedWidth, least.width()), std::max(kDesignedHeight, least.height()));
}

QWidget* TfrmMain::buildFiltering() {
  auto* page = new QWidget;
  page->setObjectName("tsFiltering");
  auto* v = new QVBoxLayout(page);
  // Makes an underlined label with a hand cursor that works as a link. The window filters the
  // label's events, and eventFilter runs the handler stored beside it in viewLabels_ on mouse
  // release.
  auto viewLabel = [&](QWidget* parent, const char* name, std::function<void()> handler) {
    auto* l = label(parent, "(View All)", name);
    QFont f = l->font();
    f.setUnderline(true);
    l->setFont(f);
    l->setCursor(Qt::PointingHandCursor);
    l->installEventFilter(this);
    viewLabels_.emplace_back(l, std::move(handler));
    return l;
  };

  auto* email = new QGroupBox("Email Filters", page);
  email->setObjectName("gbEmail");
  auto* g1 = new QGridLayout(email);
  g1->addWidget(label(email, "Enter Email:"), 0, 0);
  g1->addWidget(eEmail = edit(email, "eEmail"), 0, 1, 1, 2);
  auto* allowEmail = button(email, "btnAllowEmail", "Allow Email", "Added To Trusted Email");
  auto* blockEmail = button(email, "btnBlockEmail", "Block Email", "Block Incoming Email From This Address");
  g1->addWidget(allowEmail, 1, 1);
  g1->addWidget(blockEmail, 1, 2);
  // Each View All label opens the same list that the button above it adds to.
  g1->addWidget(viewLabel(email, "lblViewAllowEmail", [this] { lblViewAllowEmailClick(); }), 2, 1, Qt::AlignHCenter);
  g1->addWidget(viewLabel(email, "lblViewBlockEmail", [this] { lblViewBlockEmailClick(); }), 2, 2, Qt::AlignHCenter);
  connect(allowEmail, &QPushButton::clicked, this, &TfrmMain::btnAllowEmailClick);
  connect(blockEmail, &QPushButton::clicked, this, &TfrmMain::btnBlockEmailClick);
  v->addWidget(email);

  auto* domains = new QGroupBox("Domains", page);
  domains->setObjectName("gbDomains");
  auto* g2 = new QGridLayout(domains);
  g2->addWidget(label(domains, "Enter Domain:"), 0, 0);
  g2->addWidget(eDomain = edit(domains, "eDomain"), 0, 1, 1, 2);
  auto* allowDomain = button(domains, "btnAllowDomain", "Allow Domain", "Trust All Users From This Domain");
  auto* blockDomain = button(domains, "btnBlockDomain", "Block Domain", "Block All Users From This Domain");
  g2->addWidget(allowDomain, 1, 1);
  g2->addWidget(blockDomain, 1, 2);
  g2->addWidget(viewLabel(domains, "lblViewAllowDomain", [this] { lblViewAllowDomainClick(); }), 2, 1, Qt::AlignHCenter);
  g2->addWidget(viewLabel(domains, "lblViewBlockDomain", [this] { lblViewBlockDomainClick(); }), 2, 2, Qt::AlignHCenter);
  connect(allowDomain, &QPushButton::clicked, this, &TfrmMain::btnAllowDomainClick);
  connect(blockDomain, &QPushButton::clicked, this, &TfrmMain::btnBlockDomainClick);
  v->addWidget(domains);

  auto* words = new QGroupBox("Word Filtering", page);
  words->setObjectName("gbWords");
  auto* g3 = new QGridLayout(words);
  g3->addWidget(label(words, "Enter Words:"), 0, 0);
  // Spans three columns because this group has three buttons below it.
  g3->addWidget(eWords = edit(words, "eWords"), 0, 1, 1, 3);
  auto* spamWord = button(words, "btnSpamWord", "Spam Word", "Classify as a SPAM Word");
  auto* fromWord = button(words, "btnFromWord", "From: Word", "Classify word that appears in From: address as SPAM");
  auto* mailList = button(words, "btnAllowMailList", "Mailing List", "Trust this mailing list");
  g3->addWidget(spamWord, 1, 1);
  g3->addWidget(fromWord, 1, 2);
  g3->addWidget(mailList, 1, 3);
  g3->addWidget(viewLabel(words, "lblViewSpamWord", [this] { lblViewSpamWordClick(); }), 2, 1, Qt::AlignHCenter);
  g3->addWidget(viewLabel(words, "lblViewFromWord", [this] { lblViewFromWordClick(); }), 2, 2, Qt::AlignHCenter);
  g3->addWidget(viewLabel(words, "lblViewMailList", [this] { lblViewMailListClick(); }), 2, 3, Qt::AlignHCenter);
  connect(spamWord, &QPushButton::clicked, this, &TfrmMain::btnSpamWordClick);
  connect(fromWord, &QPushButton::clicked, this, &TfrmMain::btnFromWordClick);
  connect(mailList, &QPushButton::clicked, this, &TfrmMain::btnAllowMailListClick);
  v->addWidget(words);

  v->addWidget(cbBlockForeign = check(page, "cbBlockForeign", "Block Foreign Email", "Classify All Foreign Email as SPAM"));
  v->addStretch();
  return page;
}

QWidget* TfrmMain::buildProgram() {
  auto* page = new QWidget;
  page->setObjectName("tsProgram");
  auto* v = new QVBoxLayout(page);
  auto* general = new QGroupBox("General Configuration", page);
  general->setObjectName("gbGeneral");
  auto* g = new QGridLayout(general);
  g->addWidget(label(general, "Local TimeZone"), 0, 0);
  cmbTimeZone = new QComboBox(general);
  cmbTimeZone->setObjectName("cmbTimeZone");
  // Item order must match the indexes of SelectTimeZone and TimeZoneCode: 0 Eastern, 1 Central, 2
  // Mountain, 3 Pacific.
  cmbTimeZone->addItems({"Eastern", "Central", "Mountain", "Pacific"});
  g->addWidget(cmbTimeZone, 0, 1, 1, 2);
  g->addWidget(label(general, "Re-load Address Book every"), 1, 0);
  eAddressFreq = edit(general, "eAddressFreq");
  // At most two characters can be typed; the text is still checked as an integer when applied.
  eAddressFreq->setMaxLength(2);
  eAddressFreq->setMaximumWidth(40);
  g->addWidget(eAddressFreq, 1, 1);
  g->addWidget(label(general, "minutes [0 = disable]"), 1, 2);
  v->addWidget(general);

  auto* control = new QGroupBox("Program Control", page);
  control->setObjectName("gbControl");
  auto* h = new QHBoxLayout(control);
  auto* start = button(control, "btnStartQV", "Start Quelvane", "Restarts Quelvane");
  auto* stop = button(control, "btnStopQV", "Stop Quelvane", "Stops the Quelvane Program");
  h->addWidget(start);
  h->addWidget(stop);
  connect(start, &QPushButton::clicked, this, &TfrmMain::btnStartQVClick);
  connect(stop, &QPushButton::clicked, this, &TfrmMain::btnStopQVClick);
  v->addWidget(control);
  v->addStretch();
  return page;
}

QWidget* TfrmMain::buildAccounts() {
  auto* page = new QWidget;
  page->setObjectName("tsAccounts");
  auto* v = new QVBoxLayout(page);
  auto* pop3 = new QGroupBox("POP3 Configuration", page);
  pop3->setObjectName("gbPop3");
  auto* g1 = new QGridLayout(pop3);
  g1->addWidget(cbEnablePop3 = check(pop3, "cbEnablePop3", "Enable Pop3", "Filter all Pop3 Accounts"), 0, 0);
  g1->addWidget(label(pop3, "Port:"), 0, 1);
  g1->addWidget(ePop3Port = edit(pop3, "ePop3Port", "POP3 Port #"), 0, 2);
  v->addWidget(pop3);

  auto* hotmail = new QGroupBox("Hotmail Configuration", page);
  hotmail->setObjectName("gbHotmail");
  auto* g2 = new QGridLayout(hotmail);
  g2->addWidget(label(hotmail, "Username:"), 0, 0);
  g2->addWidget(eHotmailUsername = edit(hotmail, "eHotmailUsername"), 0, 1, 1, 2);
  g2->addWidget(label(hotmail, "Password:"), 1, 0);
  g2->addWidget(eHotmailPassword = edit(hotmail, "eHotmailPassword"), 1, 1, 1, 2);
  passwordEdit(eHotmailPassword);
  g2->addWidget(label(hotmail, "Frequency:"), 2, 0);
  g2->addWidget(eHotmailFreq = edit(hotmail, "eHotmailFreq", "# of Seconds Between Checks"), 2, 1);
  g2->addWidget(label(hotmail, "seconds"), 2, 2);
  v->addWidget(hotmail);

  auto* imap = new QGroupBox("IMAP Configuration", page);
  imap->setObjectName("gbImap");
  auto* g3 = new QGridLayout(imap);
  g3->addWidget(cbExchange = check(imap, "cbExchange", "Connect to MS Exchange Server"), 0, 0, 1, 3);
  g3->addWidget(label(imap, "Username:"), 1, 0);
  g3->addWidget(eImapUsername = edit(imap, "eImapUsername", "Enter IMAP Username"), 1, 1, 1, 2);
  g3->addWidget(label(imap, "Password:"), 2, 0);
  g3->addWidget(eImapPassword = edit(imap, "eImapPassword", "Enter IMAP Password"), 2, 1, 1, 2);
  passwordEdit(eImapPassword);
  g3->addWidget(label(imap, "Host:"), 3, 0);
  g3->addWidget(eImapHost = edit(imap, "eImapHost", "Enter IMAP Host Name"), 3, 1, 1, 2);
  g3->addWidget(label(imap, "Frequency:"), 4, 0);
  g3->addWidget(eImapFreq = edit(imap, "eImapFreq", "# of Seconds Between Checks"), 4, 1);
  g3->addWidget(label(imap, "seconds"), 4, 2);
  v->addWidget(imap);
  v->addStretch();
  return page;
}

QWidget* TfrmMain::buildTraining() {
  auto* page = new QWidget;
  page->setObjectName("tsTraining");
  auto* v = new QVBoxLayout(page);
  auto* train = new QGroupBox("Train Quelvane", page);
  train->setObjectName("gbTrain");
  auto* g = new QGridLayout(train);
  g->addWidget(cbRemind = check(train, "cbRemind", "Remind me to train Quelvane"), 0, 0, 1, 2);
  g->addWidget(cbSchedule = check(train, "cbSchedule", "Schedule Automatic Training "), 1, 0, 1, 2);
  g->addWidget(label(train, "Run every day at"), 2, 0);
  cmbSchedule = new QComboBox(train);
  cmbSchedule->setObjectName("cmbSchedule");
  // Index 0 is a blank entry meaning no schedule. Indexes 1 to 11 are a.m., 12 is noon, 13 to 23
  // are p.m. and 24 is midnight, so an index equals the hour written as RetrainBAO.Time: 9 a.m. is
  // index 9 and is written as 09:00.
  QStringList hours{"      "};
  for (int h = 1; h <= 11; ++h) hours << QString("%1 a.m.").arg(h);
  hours << "12 noon";
  for (int h = 1; h <= 11; ++h) hours << QString("%1 p.m.").arg(h);
  hours << "12 midnight";
  cmbSchedule->addItems(hours);
  // Disabled until the schedule box is ticked; cbScheduleClick keeps the two in step.
  cmbSchedule->setEnabled(false);
  g->addWidget(cmbSchedule, 2, 1);
  auto* runNow = button(train, "btnRunNow", "Train Now...");
  g->addWidget(runNow, 3, 0);
  connect(cbSchedule, &QCheckBox::toggled, this, &TfrmMain::cbScheduleClick);
  // Choosing the blank entry unticks the schedule box.
  connect(cmbSchedule, &QComboBox::currentIndexChanged, this, &TfrmMain::cmbScheduleChange);
  connect(runNow, &QPushButton::clicked, this, &TfrmMain::btnRunNowClick);
  v->addWidget(train);
  v->addStretch();
  return page;
}

// Sets the title from core_'s caption, fills the controls and centres the window. Meant to run
// once after construction, before show.
void TfrmMain::FormCreate() {
  setWindowTitle(q(core_.Caption()));
  LoadSettings();
  PageControl1->setCurrentIndex(0);
  CentreOnScreen(this);
}

// Reads both files again through core_, so after Apply the controls show what was actually
// written, such as Central for a zone that was unknown.
void TfrmMain::LoadSettings() { showValues(core_.LoadSettings()); }

// The order at the end matters. cbScheduleClick runs while the combo still holds its previous
// index and may move it to 1 or 0; the loaded index is then set last, so it wins. If that index is
// 0 while the box is ticked, cmbScheduleChange unticks the box.
void TfrmMain::showValues(const AdminValues& v) {
  cbBlockForeign->setChecked(v.blockForeign);
  cmbTimeZone->setCurrentIndex(v.timeZoneIndex);
  cbEnablePop3->setChecked(v.enablePop3);
  ePop3Port->setText(q(v.pop3Port));
  cbExchange->setChecked(v.exchange);
  eAddressFreq->setText(q(v.addressFreq));
  eImapUsername->setText(q(v.imapUser));
  eImapPassword->setText(q(v.imapPassword));
  eImapHost->setText(q(v.imapHost));
  eImapFreq->setText(q(v.imapFreq));
  eHotmailUsername->setText(q(v.hotmailUser));
  eHotmailPassword->setText(q(v.hotmailPassword));
  eHotmailFreq->setText(q(v.hotmailFreq));
  cbRemind->setChecked(v.remind);
  cbSchedule->setChecked(v.schedule);
  // Called directly because toggled is not emitted when the checked state does not change, yet the
  // combo's enabled state and colours must still match it.
  cbScheduleClick();
  cmbSchedule->setCurrentIndex(v.scheduleIndex);
}

// Copies every control into a fresh AdminValues without checking the text; Apply does the
// checking.
AdminValues TfrmMain::ValuesFromControls() const {
  AdminValues v;
  v.blockForeign = cbBlockForeign->isChecked();
  v.timeZoneIndex = cmbTimeZone->currentIndex();
  v.enablePop3 = cbEnablePop3->isChecked();
  v.pop3Port = s(ePop3Port->text());
  v.exchange = cbExchange->isChecked();
  v.addressFreq = s(eAddressFreq->text());
  v.imapUser = s(eImapUsername->text());
  v.imapPassword = s(eImapPassword->text());
  v.imapHost = s(eImapHost->text());
  v.imapFreq = s(eImapFreq->text());
  v.hotmailUser = s(eHotmailUsername->text());
  v.hotmailPassword = s(eHotmailPassword->text());
  v.hotmailFreq = s(eHotmailFreq->text());
  v.remind = cbRemind->isChecked();
  v.schedule = cbSchedule->isChecked();
  v.scheduleIndex = cmbSchedule->currentIndex();
  return v;
}

void TfrmMain::btnApplyClick() {
  // On success the controls are refilled from the files. On failure Apply has already shown its
  // message, and the typed values stay for correction.
  if (core_.Apply(ValuesFromControls()).ok) LoadSettings();
}

void TfrmMain::btnOKClick() {
  // The window closes only if Apply reports success.
  if (core_.Apply(ValuesFromControls()).ok) close();
}

void TfrmMain::btnCancelClick() { close(); }

void TfrmMain::btnStartQVClick() {
  // Start gets the values in the controls rather than the saved ones. The controls are then
  // reloaded from the files, which drops any edit that was not written.
  core_.StartQV(ValuesFromControls());
  LoadSettings();
}

void TfrmMain::btnStopQVClick() {
  // StopQV can take several seconds to return, so a wait cursor is shown for that time.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  core_.StopQV();
  QApplication::restoreOverrideCursor();
}

void TfrmMain::btnRunNowClick() { core_.RunNow(); }

// Keeps combo and check box consistent. Ticking enables the combo in black and moves a blank
// choice to index 1, 1 a.m. Clearing disables it in grey and resets any hour to the blank entry,
// index 0.
void TfrmMain::cbScheduleClick() {
  QPalette p = cmbSchedule->palette();
  if (cbSchedule->isChecked()) {
    cmbSchedule->setEnabled(true);
    p.setColor(QPalette::Text, Qt::black);
    p.setColor(QPalette::ButtonText, Qt::black);
    if (cmbSchedule->currentIndex() == 0) cmbSchedule->setCurrentIndex(1);
  } else {
    cmbSchedule->setEnabled(false);
    p.setColor(QPalette::Text, QColor(128, 128, 128));
    p.setColor(QPalette::ButtonText, QColor(128, 128, 128));
    if (cmbSchedule->currentIndex() > 0) cmbSchedule->setCurrentIndex(0);
  }
  cmbSchedule->setPalette(p);
}

void TfrmMain::cmbScheduleChange() {
  // Acts only while the box is ticked, so the reset to 0 in cbScheduleClick does not loop back
  // here.
  if (cmbSchedule->currentIndex() == 0 && cbSchedule->isChecked()) cbSchedule->setChecked(false);
}

// Empty text is ignored. A confirmation from AddEntry is shown and an empty one, as for a
// duplicate, is not. The field is cleared either way.
void TfrmMain::add(QLineEdit* e, int list) {
  std::string text = s(e->text());
  if (text.empty()) return;
  std::string message = core_.AddEntry(list, text);
  if (!message.empty()) box_.show(message, MsgIcon::Information, MsgButtons::Ok);
  e->clear();
}

// The email and domain fields each feed two lists; the words field feeds three, including mailing
// lists.
void TfrmMain::btnAllowEmailClick() { add(eEmail, SafeAddresses); }
void TfrmMain::btnBlockEmailClick() { add(eEmail, BlockAddresses); }
void TfrmMain::btnAllowDomainClick() { add(eDomain, SafeDomains); }
void TfrmMain::btnBlockDomainClick() { add(eDomain, BlockDomains); }
void TfrmMain::btnSpamWordClick() { add(eWords, SpamWords); }
void TfrmMain::btnFromWordClick() { add(eWords, FromWords); }
void TfrmMain::btnAllowMailListClick() { add(eWords, MailingLists); }

// The dialog shares core_ and the message box and lives on the stack, so it is destroyed when
// runList returns.
void TfrmMain::view(int mode) {
  TfrmList list(core_, box_, this);
  list.SetListMode(mode);
  runList(list);
}

void TfrmMain::lblViewAllowEmailClick() { view(SafeAddresses); }
void TfrmMain::lblViewBlockEmailClick() { view(BlockAddresses); }
void TfrmMain::lblViewAllowDomainClick() { view(SafeDomains); }
void TfrmMain::lblViewBlockDomainClick() { view(BlockDomains); }
void TfrmMain::lblViewMailListClick() { view(MailingLists); }
void TfrmMain::lblViewSpamWordClick() { view(SpamWords); }
void TfrmMain::lblViewFromWordClick() { view(FromWords); }

// A mouse release on a registered View All label runs its handler and is consumed. Every other
// event goes to the base filter.
bool TfrmMain::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonRelease) {
    for (auto& [l, handler] : viewLabels_) {
      if (l == watched) {
        handler();
        return true;
      }
    }
  }
  return QWidget::eventFilter(watched, event);
}

// The caller owns the returned window and must keep it alive. Real seams are used, and box serves
// the window's own messages, and core_'s too if the real seams carry no box.
std::unique_ptr<TfrmMain> ShowAdministrator(IMessageBox& box) {
  SetApplicationTitle("Quelvane Administrator");
  auto frmMain = std::make_unique<TfrmMain>(RealAdminSeams(), box);
  frmMain->FormCreate();
  frmMain->show();
  return frmMain;
}

}  // namespace desktop
