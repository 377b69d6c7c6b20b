/*
 * Drives the administrator window through its real Qt controls against a temporary install folder,
 * checking the pages and captions it builds, how the schedule box and hour list track each other,
 * what the add buttons report, and what Apply, OK, Cancel, Start and Train Now write or launch.
 * The list window is checked for removing only ticked rows, widening for long entries and
 * reporting an unknown mode. Each test builds a fresh TfrmMain from seams() and calls FormCreate
 * before touching any control, so the config files seeded in SetUp are what the form loads. The
 * last tests repeat the layout checks under several fonts and save screenshots.
 */
#include "qv_administrator/QV_AdminU.h"

#include <gtest/gtest.h>

#include <QHeaderView>
#include <QApplication>
#include <QImage>
#include <QScreen>
#include <cstdlib>
#include <filesystem>
#include <QPushButton>
#include <QTest>

#include "common/testing/TempDir.h"
#include "desktop_common/forms/FitText.h"
#include "desktop_common/testing/Screenshots.h"
#include "desktop_common/testing/ScriptedBox.h"

namespace desktop {
namespace {

class AdminForm : public ::testing::Test {
 protected:
  common::testing::TempDir dir;
  testing::ScriptedBox box;
  // Names handed to the start seam, in call order, so a test can see which program would have been
  // launched.
  std::vector<std::string> started;

  // Seeds both config files before each test; the checks in ThePagesCarryTheirControls rely on
  // these values: zone MST, reminder and POP3 on, port 1110, and a retrain time of 00:00, which
  // leaves the schedule unticked.
  void SetUp() override {
    dir.write("Quelvane.cfg",
              "[System]\nUser.TimeZone=MST\nRetrain.Remind=yes\nRetrainBAO.Time=00:00\n[Advanced]\nPOP3.Enable=yes\n"
              "POP3.Port=1110\nIMAP.PassWord=secret\n");
    dir.write("filter.cfg", "[Filter]\nSpam.Words=cheap,pills,viagra,money\nFrom.Words=pills\n");
  }
  // The registry path is a file inside the temporary folder, and the process seams touch no real
  // process: isRunning answers false, start only records the name and reports success, and
  // sendStop reports NotFound.
  AdminSeams seams() {
    AdminSeams s;
    s.registryPath = dir.file("HKCU.reg");
    s.installDir = dir.str();
    s.isRunning = [](std::string_view, const std::string&) { return false; };
    s.start = [this](const std::string&, std::string_view name) {
      started.emplace_back(name);
      return true;
    };
    s.sendStop = [](const std::string&, std::string*) { return SendResult::NotFound; };
    return s;
  }
  // Looks a widget up by object name; a miss records a failure naming it but still returns null,
  // so the caller decides whether to stop.
  template <class T>
  static T* child(QWidget& w, const char* name) {
    T* c = w.findChild<T*>(name);
    EXPECT_TRUE(c) << name;
    return c;
  }
  // A real left click through QTest, so the button's clicked signal fires just as it does for a
  // user.
  static void click(QWidget& w, const char* name) { QTest::mouseClick(child<QPushButton>(w, name), Qt::LeftButton); }
};

TEST_F(AdminForm, ThePagesCarryTheirControls) {
  TfrmMain frm(seams(), box);
  frm.FormCreate();
  EXPECT_EQ(frm.windowTitle(), "Quelvane 1.0 Administrator");
  EXPECT_EQ(frm.width(), 537);
  auto* pages = child<QTabWidget>(frm, "PageControl1");
  // ASSERT rather than EXPECT, because the tabText calls below need all four tabs to exist.
  ASSERT_EQ(pages->count(), 4);
  EXPECT_EQ(pages->tabText(0), "Filtering");
  EXPECT_EQ(pages->tabText(1), "Program");
  EXPECT_EQ(pages->tabText(2), "Accounts");
  EXPECT_EQ(pages->tabText(3), "Training");
  EXPECT_EQ(pages->currentIndex(), 0);
  // Name, caption and tooltip of each push button; an empty hint means the button has no tooltip.
  struct Button {
    const char *name, *caption, *hint;
  };
  for (const Button& b : {Button{"btnAllowEmail", "Allow Email", "Added To Trusted Email"},
                          Button{"btnBlockEmail", "Block Email", "Block Incoming Email From This Address"},
                          Button{"btnAllowDomain", "Allow Domain", "Trust All Users From This Domain"},
                          Button{"btnBlockDomain", "Block Domain", "Block All Users From This Domain"},
                          Button{"btnSpamWord", "Spam Word", "Classify as a SPAM Word"},
                          Button{"btnFromWord", "From: Word", "Classify word that appears in From: address as SPAM"},
                          Button{"btnAllowMailList", "Mailing List", "Trust this mailing list"},
                          Button{"btnStartQV", "Start Quelvane", "Restarts Quelvane"},
                          Button{"btnStopQV", "Stop Quelvane", "Stops the Quelvane Program"},
                          Button{"btnRunNow", "Train Now...", ""}, Button{"btnOK", "OK", ""},
                          Button{"btnCancel", "Cancel", ""}, Button{"btnApply", "Apply", ""}}) {
    auto* w = child<QPushButton>(frm, b.name);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->text(), b.caption);
    EXPECT_EQ(w->toolTip(), b.hint) << b.name;
  }
  for (const char* name : {"lblViewAllowEmail", "lblViewBlockEmail", "lblViewAllowDomain", "lblViewBlockDomain",
                           "lblViewMailList", "lblViewSpamWord", "lblViewFromWord"})
    EXPECT_EQ(child<QLabel>(frm, name)->text(), "(View All)");
  EXPECT_EQ(child<QCheckBox>(frm, "cbSchedule")->text(), "Schedule Automatic Training ");
  EXPECT_EQ(child<QCheckBox>(frm, "cbBlockForeign")->toolTip(), "Classify All Foreign Email as SPAM");
  EXPECT_EQ(child<QLineEdit>(frm, "eAddressFreq")->maxLength(), 2);
  EXPECT_EQ(child<QLineEdit>(frm, "eImapPassword")->echoMode(), QLineEdit::Password);
  EXPECT_EQ(child<QLineEdit>(frm, "eHotmailPassword")->echoMode(), QLineEdit::Password);
  EXPECT_EQ(child<QLineEdit>(frm, "eImapPassword")->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter), '*');
  auto* schedule = child<QComboBox>(frm, "cmbSchedule");
  // Blank entry at index 0, then one entry per hour, so the index equals the hour: 12 is noon and
  // 24 is midnight.
  ASSERT_EQ(schedule->count(), 25);
  EXPECT_EQ(schedule->itemText(0), "      ");
  EXPECT_EQ(schedule->itemText(1), "1 a.m.");
  EXPECT_EQ(schedule->itemText(12), "12 noon");
  EXPECT_EQ(schedule->itemText(13), "1 p.m.");
  EXPECT_EQ(schedule->itemText(24), "12 midnight");
  // The seeded 00:00 means no schedule, so the box starts unticked and the list disabled.
  EXPECT_FALSE(schedule->isEnabled());
  auto* zone = child<QComboBox>(frm, "cmbTimeZone");
  // The file's MST is shown by its long name.
  EXPECT_EQ(zone->currentText(), "Mountain");
  EXPECT_TRUE(child<QCheckBox>(frm, "cbEnablePop3")->isChecked());
  EXPECT_TRUE(child<QCheckBox>(frm, "cbRemind")->isChecked());
  EXPECT_EQ(child<QLineEdit>(frm, "ePop3Port")->text(), "1110");
}

TEST_F(AdminForm, TheScheduleBoxAndListFollowEachOther) {
  TfrmMain frm(seams(), box);
  frm.FormCreate();
  auto* cb = child<QCheckBox>(frm, "cbSchedule");
  auto* list = child<QComboBox>(frm, "cmbSchedule");
  // Ticking the box enables the list and moves it off the blank entry to index 1, 1 a.m.
  cb->setChecked(true);
  EXPECT_TRUE(list->isEnabled());
  EXPECT_EQ(list->currentIndex(), 1);
  list->setCurrentIndex(9);
  click(frm, "btnApply");
  // Index 9 is saved as the two-digit hour 09:00.
  EXPECT_NE(dir.read("Quelvane.cfg").find("RetrainBAO.Time=09:00\n"), std::string::npos);
  EXPECT_TRUE(cb->isChecked());
  EXPECT_EQ(list->currentIndex(), 9);
  // Picking the blank entry works the other way: it unticks the box, disables the list and greys
  // its text.
  list->setCurrentIndex(0);
  EXPECT_FALSE(cb->isChecked());
  EXPECT_FALSE(list->isEnabled());
  EXPECT_EQ(list->palette().color(QPalette::Text), QColor(128, 128, 128));
  cb->setChecked(true);
  list->setCurrentIndex(24);
  click(frm, "btnApply");
  // Midnight is saved as 24:00, not 00:00, so it stays distinct from no schedule and reads back as
  // 12 midnight.
  EXPECT_NE(dir.read("Quelvane.cfg").find("RetrainBAO.Time=24:00\n"), std::string::npos);
  frm.LoadSettings();
  EXPECT_EQ(list->currentText(), "12 midnight");
  // Unticking returns the list to the blank entry, which OK then saves as 00:00.
  cb->setChecked(false);
  EXPECT_EQ(list->currentIndex(), 0);
  click(frm, "btnOK");
  EXPECT_NE(dir.read("Quelvane.cfg").find("RetrainBAO.Time=00:00\n"), std::string::npos);
}

TEST_F(AdminForm, AddButtonsTellWhatTheyAddedAndClearTheEdit) {
  TfrmMain frm(seams(), box);
  frm.FormCreate();
  auto* words = child<QLineEdit>(frm, "eWords");
  // Cheap matches the seeded cheap, so no message is shown, yet the edit is still cleared.
  words->setText("Cheap");
  click(frm, "btnSpamWord");
  EXPECT_TRUE(box.shown.empty());
  EXPECT_EQ(words->text(), "");
  words->setText("loans");
  click(frm, "btnSpamWord");
  EXPECT_EQ(box.shown, std::vector<std::string>{"The word, loans, has been added to the spam list!"});
  EXPECT_EQ(words->text(), "");
  child<QLineEdit>(frm, "eEmail")->setText("x@y.z");
  click(frm, "btnBlockEmail");
  EXPECT_EQ(box.shown.back(), "The email address, x@y.z, has been blocked!");
  // Nothing reaches the file before Apply; Cancel writes nothing.
  std::string before = dir.read("filter.cfg");
  click(frm, "btnCancel");
  EXPECT_EQ(dir.read("filter.cfg"), before);
}

TEST_F(AdminForm, TheListWindowRemovesOnlyTickedRowsFromItsOwnList) {
  TfrmMain frm(seams(), box);
  frm.FormCreate();
  bool ran = false;
  // Replacing runList keeps the window from opening modally; the lambda works on it as if it were
  // open.
  frm.runList = [&](TfrmList& list) {
    ran = true;
    EXPECT_EQ(list.size(), QSize(263, 347));
    auto* lv = list.findChild<QTreeWidget*>("lvEntries");
    ASSERT_TRUE(lv);
    EXPECT_EQ(lv->headerItem()->text(0), "Blocked Spam Words");
    EXPECT_EQ(lv->columnWidth(0), 250);
    ASSERT_EQ(lv->topLevelItemCount(), 4);
    // Rows are sorted, so the seeded cheap,pills,viagra,money shows as cheap, money, pills,
    // viagra.
    EXPECT_EQ(lv->topLevelItem(0)->text(0), "cheap");
    EXPECT_EQ(lv->topLevelItem(3)->text(0), "viagra");
    lv->topLevelItem(1)->setCheckState(0, Qt::Checked);  // money
    lv->topLevelItem(2)->setCheckState(0, Qt::Checked);  // pills
    lv->topLevelItem(3)->setSelected(true);              // selected only: stays
    EXPECT_TRUE(list.findChild<QPushButton*>("btnRemove")->isDefault());
    QTest::mouseClick(list.findChild<QPushButton*>("btnRemove"), Qt::LeftButton);
    EXPECT_EQ(lv->topLevelItemCount(), 2);
  };
  QTest::mouseClick(child<QLabel>(frm, "lblViewSpamWord"), Qt::LeftButton);
  EXPECT_TRUE(ran);
  // The removal reached AdminCore at once, and only the spam list lost pills; the From list's own
  // pills stays.
  EXPECT_EQ(frm.core().List(SpamWords), (std::vector<std::string>{"cheap", "viagra"}));
  EXPECT_EQ(frm.core().List(FromWords), std::vector<std::string>{"pills"});
  click(frm, "btnApply");
  std::string f = dir.read("filter.cfg");
  EXPECT_NE(f.find("Spam.Words=cheap,viagra\n"), std::string::npos) << f;
  EXPECT_NE(f.find("From.Words=pills\n"), std::string::npos) << f;
}

TEST_F(AdminForm, AListWindowWidensForItsLongestEntryUpToMostOfTheScreen) {
  const std::string longest = "somebody.with.a.rather.long.name@lists.example.org";
  // Three cases: a short spam word keeps the designed width, a long blocked address widens the
  // window, and a 300-letter safe address is capped at nine tenths of the screen.
  dir.write("filter.cfg", "[Filter]\nBlock.Addresses=x@y.z," + longest + "\nSafe.Addresses=" +
                              std::string(300, 'a') + "@example.org\nSpam.Words=cheap\n");
  TfrmMain frm(seams(), box);
  frm.FormCreate();
  const int screen = QGuiApplication::primaryScreen()->availableGeometry().width();
  struct Case {
    int mode;
    bool wider, capped;
  };
  for (const Case& c : {Case{SpamWords, false, false}, Case{BlockAddresses, true, false}, Case{SafeAddresses, true, true}}) {
    TfrmList list(frm.core(), box, &frm);
    list.SetListMode(c.mode);
    auto* lv = list.findChild<QTreeWidget*>("lvEntries");
    const QAbstractItemView* view = lv;
    EXPECT_EQ(list.width() > 263, c.wider) << c.mode;
    EXPECT_EQ(list.width() == screen * 9 / 10, c.capped) << c.mode;
    // Whatever the width, the window stays fixed: minimum and maximum size match.
    EXPECT_EQ(list.minimumSize(), list.maximumSize());
    EXPECT_EQ(list.height(), 347);
    // The column is never narrower than 250 or its contents, even when the window is capped and
    // must scroll.
    EXPECT_GE(lv->columnWidth(0), std::max(250, view->sizeHintForColumn(0))) << c.mode;  // never cut short
    list.show();
    QCoreApplication::processEvents();
    // Only the uncapped widened case promises the whole column without scrolling.
    if (c.wider && !c.capped) {
      EXPECT_GE(lv->viewport()->width(), lv->columnWidth(0)) << c.mode;  // seen whole, without scrolling
    }
    auto* remove = list.findChild<QPushButton*>("btnRemove");
    auto* close = list.findChild<QPushButton*>("btnClose");
    // Remove's left margin equals Close's right margin within a pixel, so the pair stays centred
    // as the window widens.
    EXPECT_LE(std::abs(remove->x() - (list.width() - close->x() - close->width())), 1) << c.mode;  // centred
  }
}

TEST_F(AdminForm, AListWindowOfAnUnknownModeSaysSo) {
  TfrmMain frm(seams(), box);
  frm.FormCreate();
  TfrmList list(frm.core(), box);
  // 7 is not a list mode, so FillList reports the bad request, and DeleteString, passed on to
  // AdminCore with that mode, reports a bad mode.
  list.SetListMode(7);
  EXPECT_EQ(box.shown, std::vector<std::string>{"Misconfigured List Request"});
  list.DeleteString("x");
  EXPECT_EQ(box.shown.back(), "DeleteString : Bad Mode");
}

TEST_F(AdminForm, StartAppliesAndStartsTheWatchdog) {
  TfrmMain frm(seams(), box);
  frm.FormCreate();
  // Start applies the pending settings first: index 0 is written as EST before the watchdog is
  // launched.
  child<QComboBox>(frm, "cmbTimeZone")->setCurrentIndex(0);
  click(frm, "btnStartQV");
  EXPECT_NE(dir.read("Quelvane.cfg").find("User.TimeZone=EST\n"), std::string::npos);
  EXPECT_EQ(started, std::vector<std::string>{"QV_Watchdog.exe"});
  click(frm, "btnRunNow");
  EXPECT_EQ(started.back(), "reclass.exe");
}

}  // namespace
}  // namespace desktop

namespace desktop {
namespace {

// The fonts the forms meet: the platform's own, the desktop's usual one and
// a larger one.
std::vector<QFont> FontsInUse() {
  return {QApplication::font(), QFont("DejaVu Sans", 9), QFont("DejaVu Sans", 12)};
}

// Sets each font application-wide before building, shows every page and every list mode, and
// expects no cut caption; the window may grow past its designed width but must still fit a
// 600-pixel-high screen.
TEST_F(AdminForm, EveryCaptionWholeInEveryFont) {
  const QFont original = QApplication::font();
  for (const QFont& font : FontsInUse()) {
    QApplication::setFont(font);
    TfrmMain frm(seams(), box);
    frm.FormCreate();
    frm.show();
    auto* pages = child<QTabWidget>(frm, "PageControl1");
    for (int i = 0; i < pages->count(); ++i) {
      pages->setCurrentIndex(i);
      QCoreApplication::processEvents();
      EXPECT_EQ(CutTexts(&frm).join(" | ").toStdString(), "") << font.toString().toStdString() << " page " << i;
    }
    EXPECT_GE(frm.width(), 537);
    EXPECT_LE(frm.frameGeometry().height(), 600);  // an 800 x 600 screen holds it
    for (int mode = 0; mode < kFilterListCount; ++mode) {
      TfrmList list(frm.core(), box, &frm);
      list.SetListMode(mode);
      list.show();
      EXPECT_EQ(CutTexts(&list).join(" | ").toStdString(), "") << font.toString().toStdString() << " mode " << mode;
    }
  }
  // Restores the platform font so later tests are laid out as usual.
  QApplication::setFont(original);
}

TEST_F(AdminForm, TitlesAreTheCaptionsAloneAndNothingMaximises) {
  SetApplicationTitle("Quelvane Administrator");
  EXPECT_EQ(QCoreApplication::applicationName(), "Quelvane Administrator");
  // No display name of its own, so nothing is added to a window's caption:
  // it follows the application name.
  QCoreApplication::setApplicationName("probe");
  // With no display name set, Qt derives one from the application name, so nothing extra is added
  // to a window caption.
  EXPECT_EQ(QGuiApplication::applicationDisplayName(), "probe");

  TfrmMain frm(seams(), box);
  frm.FormCreate();
  EXPECT_EQ(frm.windowTitle(), "Quelvane 1.0 Administrator");
  const Qt::WindowFlags flags = frm.windowFlags();
  EXPECT_TRUE(flags & Qt::WindowMinimizeButtonHint);
  EXPECT_TRUE(flags & Qt::WindowSystemMenuHint);
  EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
  // Fixed at the designed 537 by 540 and centred on the available screen.
  EXPECT_EQ(frm.minimumSize(), QSize(537, 540));
  EXPECT_EQ(frm.maximumSize(), QSize(537, 540));
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_EQ(frm.geometry().center(), screen.center());

  // The list window: a frame to move it by, an empty caption, fixed size.
  TfrmList list(frm.core(), box, &frm);
  EXPECT_EQ(list.windowTitle(), "");
  EXPECT_TRUE(list.windowFlags() & Qt::WindowTitleHint);
  EXPECT_FALSE(list.windowFlags() & (Qt::FramelessWindowHint | Qt::WindowMaximizeButtonHint));
  EXPECT_EQ(list.minimumSize(), QSize(263, 347));
  EXPECT_EQ(list.maximumSize(), QSize(263, 347));
}

// Each page and a list window drawn into the build folder (screenshots/) as
// this screen shows them, in the platform's font and a larger one, for
// people to look at. Every caption is whole in each.
TEST_F(AdminForm, EachPageIsDrawnIntoTheBuildFolder) {
  // Adds blocked addresses so the list screenshot shows a widened window.
  dir.write("filter.cfg",
            "[Filter]\nSpam.Words=cheap,pills,viagra,money\nFrom.Words=pills\n"
            "Block.Addresses=winner@prize-claims.example,somebody.with.a.long.name@lists.example.org\n");
  // Runs the body once per font with a tag for file names; the empty tag is the platform font,
  // where the designed width must hold.
  testing::ForEachShotFont([&](const QFont& font, const QString& tag) {
    const std::string where = font.toString().toStdString();
    TfrmMain frm(seams(), box);
    frm.FormCreate();
    frm.show();
    if (tag.isEmpty()) {
      EXPECT_EQ(frm.width(), 537);
    }
    auto* pages = child<QTabWidget>(frm, "PageControl1");
    for (int i = 0; i < pages->count(); ++i) {
      pages->setCurrentIndex(i);
      QCoreApplication::processEvents();
      EXPECT_EQ(CutTexts(&frm).join(" | ").toStdString(), "") << where << " page " << i;
      // Each shot is named by its page caption plus the font tag.
      EXPECT_EQ(testing::SaveShot(&frm, "administrator-" + pages->tabText(i) + tag), "");
    }
    TfrmList list(frm.core(), box, &frm);
    list.SetListMode(BlockAddresses);
    list.show();
    EXPECT_EQ(CutTexts(&list).join(" | ").toStdString(), "") << where;
    EXPECT_EQ(testing::SaveShot(&list, "administrator-list" + tag), "");
  });
}

}  // namespace
}  // namespace desktop
