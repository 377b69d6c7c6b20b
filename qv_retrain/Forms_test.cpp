// Tests of the DropShelf's forms on the offscreen platform.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QScreen>
#include <QTest>
#include <QTreeWidget>
#include <QUrl>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "common/LockFile.h"
#include "desktop_common/RaiseOnRequest.h"
#include "desktop_common/forms/FitText.h"
#include "desktop_common/testing/Screenshots.h"
#include "platform/Process.h"
#include "qv_retrain/QV_RetrainU.h"
#include "qv_retrain/ReclassU.h"
#include "qv_retrain/SelectU.h"
#include "qv_retrain/testing/ChainItems.h"
#include "qv_retrain/testing/MsgFixture.h"
#include "qv_retrain/testing/ShelfFixture.h"

namespace qv_retrain {
namespace {

// The sender is in upper case, and two To addresses give the chooser three entries together with
// From.
const std::string kBob = "From: Bob <BOB@x.org>\r\nTo: a@x, b@x\r\nSubject: cheap\r\n\r\nbuy\r\n";

class FormsTest : public testing::ShelfFixture {
 protected:
  // Each seam records what the form asks for instead of touching the desktop: ends are counted,
  // messages, questions and opened paths are stored, and Ask returns answer.
  UiSeams seams(int width = 800) {
    UiSeams s;
    s.ScreenWidth = [width] { return width; };
    s.EndApplication = [this] { ++ended; };
    s.Tell = [this](QWidget*, const QString& t) { told.push_back(t.toStdString()); };
    s.Ask = [this](QWidget*, const QString& t) {
      asked.push_back(t.toStdString());
      return answer;
    };
    s.OpenDocument = [this](const QString& p) { opened.push_back(p.toStdString()); };
    // Without a dialog hook, every dialog counts as rejected.
    s.RunDialog = [this](QDialog& d) { return dialog ? dialog(d) : int(QDialog::Rejected); };
    return s;
  }
  std::unique_ptr<TfrmRetrain> form(int width = 800) {
    auto f = std::make_unique<TfrmRetrain>(seams(width));
    // FormCreate returns false when the form cannot start, as when the table lock is held
    // elsewhere.
    EXPECT_TRUE(f->FormCreate());
    return f;
  }
  template <typename T>
  static T* child(QObject* f, const char* name) {
    T* w = f->findChild<T*>(name);
    EXPECT_TRUE(w) << name;
    return w;
  }
  // dragTo sends enter, move and drop of data to a bucket; the drop's
  // answer, or IgnoreAction when the drag was refused.
  Qt::DropAction dragTo(TfrmRetrain& f, int bucket, QMimeData* data, Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction) {
    // Bucket pictures are found by object name, QVpic0 to QVpic2.
    QWidget* pic = f.findChild<QWidget*>(QString("QVpic%1").arg(bucket));
    QDragEnterEvent enter(QPoint(5, 5), offered, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(pic, &enter);
    // A refused enter ends the sequence, since a real drag would never reach the drop.
    if (!enter.isAccepted()) return Qt::IgnoreAction;
    QDragMoveEvent move(QPoint(6, 6), offered, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(pic, &move);
    QDropEvent drop(QPointF(6, 6), offered, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(pic, &drop);
    // Runs the zero-delay timer queued by the drop, so filing has happened before the test checks.
    QCoreApplication::processEvents();  // the queued filing
    return drop.isAccepted() ? drop.dropAction() : Qt::IgnoreAction;
  }
  QString label(TfrmRetrain& f, int i) { return child<QLabel>(&f, QString("lblCnt%1").arg(i).toLatin1())->text(); }

  int ended = 0;
  std::vector<std::string> told, asked, opened;
  // Returned to every Ask until a test changes it.
  QMessageBox::StandardButton answer = QMessageBox::Yes;
  std::function<int(QDialog&)> dialog;
};

TEST_F(FormsTest, ControlsCarryTheirNamesAndTexts) {
  auto f = form();
  EXPECT_EQ(f->windowTitle(), "Quelvane");
  EXPECT_TRUE(f->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_EQ(child<QPushButton>(f.get(), "btnTrainNow")->text(), "Train Now");
  EXPECT_EQ(child<QPushButton>(f.get(), "btnTrainLater")->text(), "Train Later");
  EXPECT_EQ(child<QPushButton>(f.get(), "btnCancel")->text(), "Cancel");
  EXPECT_EQ(child<QPushButton>(f.get(), "btnHelp")->text(), "Help");
  EXPECT_EQ(child<QCheckBox>(f.get(), "cbViewOld")->text(), "View Previously Classified messages");
  EXPECT_EQ(child<QCheckBox>(f.get(), "cbRemind")->text(), "Remind me to Train Quelvane");
  EXPECT_EQ(child<QFrame>(f.get(), "pnl0")->toolTip(), "Drop Friend Emails in Bucket");
  EXPECT_EQ(child<QFrame>(f.get(), "pnl1")->toolTip(), "Drop Junk Email in Bucket");
  EXPECT_EQ(child<QFrame>(f.get(), "pnl2")->toolTip(), "Drop Mailing List Emails in Bucket");
  EXPECT_EQ(child<QWidget>(f.get(), "QVpic2")->toolTip(),
            "Drag emails into the bucket, or click on the bucket to see contents");
  EXPECT_EQ(child<QTimer>(f.get(), "tTimeout")->interval(), 1000);
  EXPECT_EQ(child<QAction>(f.get(), "miToggleUpdate")->text(), "Disable list update");
  // A bucket with no messages shows "empty".
  for (int i = 0; i < 3; ++i) EXPECT_EQ(label(*f, i), "empty");
  f->show();
  // Focus exists only with an active window, which the offscreen platform may not provide.
  EXPECT_TRUE(child<QPushButton>(f.get(), "btnCancel")->hasFocus() || !QApplication::activeWindow());
  f->FormDestroy();
}

TEST_F(FormsTest, LayoutClassesByScreenWidth) {
  struct Case {
    // The cases put 800 in class 0; 640, 801 and 1024 in class 1; and 1025 and 1280 in class 2.
    // Each class has its own client size, picture width, button top and panel offset.
    int width, layoutClass, clientW, clientH, picW, buttonTop, panel1Left;
  } cases[] = {
      {800, 0, 244, 152, 40, 132, 84},   {801, 1, 292, 183, 60, 160, 100}, {640, 1, 292, 183, 60, 160, 100},
      {1024, 1, 292, 183, 60, 160, 100}, {1025, 2, 343, 232, 80, 204, 116}, {1280, 2, 343, 232, 80, 204, 116},
  };
  for (const auto& c : cases) {
    auto f = form(c.width);
    EXPECT_EQ(f->LayoutClass, c.layoutClass) << c.width;
    EXPECT_EQ(f->size(), QSize(c.clientW, c.clientH)) << c.width;
    EXPECT_EQ(child<QWidget>(f.get(), "QVpic0")->width(), c.picW) << c.width;
    EXPECT_EQ(child<QWidget>(f.get(), "btnHelp")->y(), c.buttonTop) << c.width;
    EXPECT_EQ(child<QWidget>(f.get(), "pnl1")->x(), c.panel1Left) << c.width;
    f->FormDestroy();
  }
}

TEST_F(FormsTest, FileDropIsCopiedFiledAndAnsweredCopy) {
  auto f = form();
  std::string original = dir.write("outside/Hello.12.txt", kBob);  // a mail program's temporary file
  auto* data = new QMimeData;
  data->setUrls({QUrl::fromLocalFile(QString::fromStdString(original))});
  // Move is offered, yet the answer is Copy.
  EXPECT_EQ(dragTo(*f, 1, data), Qt::CopyAction);
  delete data;
  EXPECT_EQ(label(*f, 1), "1 email");
  EXPECT_EQ(dir.read("outside/Hello.12.txt"), kBob);  // never moved or deleted
  auto names = dir.names("MsgStore/New");
  ASSERT_EQ(names.size(), 1u);
  // Bucket 1 is Junk, whose code J starts the stored name.
  EXPECT_EQ(names[0][0], 'J');
  // The scratch folder used during the drop is left empty.
  EXPECT_TRUE(dir.names("MsgStore/Drop.tmp").empty());
  f->FormDestroy();
}

TEST_F(FormsTest, MessageBytesDropAndRefusedDrags) {
  auto f = form();
  QMimeData bytes;
  bytes.setData("message/rfc822", QByteArray::fromStdString(kBob));
  EXPECT_EQ(dragTo(*f, 0, &bytes), Qt::CopyAction);
  EXPECT_EQ(label(*f, 0), "1 email");

  QMimeData text;
  text.setText("hello");
  EXPECT_EQ(dragTo(*f, 0, &text), Qt::IgnoreAction);  // nothing a bucket takes

  // Ticking cbViewOld switches the labels to previously classified messages, and while it is
  // ticked drops are refused.
  QTest::mouseClick(child<QCheckBox>(f.get(), "cbViewOld"), Qt::LeftButton);
  EXPECT_EQ(label(*f, 0), "empty");  // the previously classified ones
  QMimeData again;
  again.setData("message/rfc822", "Subject: other\r\n\r\nx");
  EXPECT_EQ(dragTo(*f, 0, &again), Qt::IgnoreAction);
  QTest::mouseClick(child<QCheckBox>(f.get(), "cbViewOld"), Qt::LeftButton);
  // After unticking, the new messages return and drops are taken again, so the count reaches two.
  EXPECT_EQ(dragTo(*f, 0, &again), Qt::CopyAction);
  EXPECT_EQ(label(*f, 0), "2 emails");
  f->FormDestroy();
}

TEST_F(FormsTest, ListsDropAsksForTheAddress) {
  auto f = form();
  dialog = [](QDialog& d) {
    auto& s = dynamic_cast<TfrmSelect&>(d);
    // From plus the two To addresses.
    EXPECT_EQ(s.ShownCount, 3);
    // The third entry is the second To address, b@x, which becomes the list address.
    s.findChild<QRadioButton*>("rbAddress2")->setChecked(true);
    QTest::mouseClick(s.findChild<QPushButton*>("btnOK"), Qt::LeftButton);
    return int(QDialog::Accepted);
  };
  QMimeData bytes;
  bytes.setData("message/rfc822", QByteArray::fromStdString(kBob));
  EXPECT_EQ(dragTo(*f, 2, &bytes), Qt::CopyAction);
  ASSERT_EQ(f->Core().NewList.size(), 1u);
  EXPECT_EQ(f->Core().NewList[0]->ListAddr, "b@x");
  f->FormDestroy();
}

TEST_F(FormsTest, ChooserOffersFourPerHeaderAndTwelveInAll) {
  TfrmSelect s;
  // From, five To, four CC and four BCC: at most four per header are kept.
  s.LoadAddresses("From: f@x\r\nTo: t1@x, t2@x, t3@x, t4@x, t5@x\r\nCC: c1@x, c2@x, c3@x, c4@x\r\n"
                  "BCC: b1@x, b2@x, b3@x, b4@x\r\n\r\n");
  // 1 From + 4 To + 4 CC + 4 BCC would be 13, and the limit of twelve drops the last BCC.
  EXPECT_EQ(s.ShownCount, 12);
  EXPECT_EQ(s.findChild<QRadioButton*>("rbAddress4")->text(), "t4@x");
  // Index 0 is From and 1 to 4 are the first four To addresses, so index 5 is the first CC.
  EXPECT_EQ(s.findChild<QRadioButton*>("rbAddress5")->text(), "c1@x");
  EXPECT_TRUE(s.findChild<QRadioButton*>("rbAddress0")->isChecked());
  s.LoadAddresses("From: f@x\r\nTo: a@x, b@x\r\n\r\n");
  EXPECT_EQ(s.ShownCount, 3);
  s.FormShow();
  // With three addresses the dialog is 176 pixels high and OK sits at 112.
  EXPECT_EQ(s.height(), 176);
  EXPECT_EQ(s.findChild<QPushButton*>("btnOK")->y(), 112);
  EXPECT_EQ(s.windowTitle(), "Quelvane");
  s.reject();
  // Rejecting leaves no chosen address.
  EXPECT_EQ(s.ChosenAddress, "");
}

TEST_F(FormsTest, TrainNowCommitsAndLeavesTheFlag) {
  // Bob starts in the safe list before the junk drop.
  dir.write("filter.cfg", "[Filter]\r\nSafe.Addresses=bob@x.org\r\n");
  auto f = form();
  QMimeData bytes;
  bytes.setData("message/rfc822", QByteArray::fromStdString(kBob));
  dragTo(*f, 1, &bytes);
  QTest::mouseClick(child<QPushButton>(f.get(), "btnTrainNow"), Qt::LeftButton);
  EXPECT_EQ(ended, 1);
  // Train Now leaves the qv.retrain file behind and releases the table lock.
  EXPECT_TRUE(dir.exists("qv.retrain"));
  EXPECT_FALSE(dir.exists("mailrec.lock"));
  EXPECT_EQ(readTable().size(), 1u);
  EXPECT_EQ(dir.read("filter.cfg"),
            "[Filter]\r\nSafe.Addresses=\r\nBlock.Addresses=BOB@x.org\r\nMailing.Lists=\r\n");
}

TEST_F(FormsTest, CancelAndTitleBarCloseUndo) {
  // Both the Cancel button and closing the window undo the session's drop.
  for (bool titleBar : {false, true}) {
    auto f = form();
    QMimeData bytes;
    bytes.setData("message/rfc822", QByteArray::fromStdString(kBob));
    dragTo(*f, 1, &bytes);
    if (titleBar)
      f->close();
    else
      QTest::mouseClick(child<QPushButton>(f.get(), "btnCancel"), Qt::LeftButton);
    // The copy is removed and no table file is written.
    EXPECT_TRUE(dir.names("MsgStore/New").empty());
    EXPECT_FALSE(dir.exists("mailrec.dat"));
    EXPECT_FALSE(dir.exists("mailrec.lock"));
  }
  EXPECT_EQ(ended, 2);
}

TEST_F(FormsTest, IdleCloseAtTick1801IsTrainLater) {
  auto f = form();
  // Each call is one tick of the one-second tTimeout timer; 1800 ticks leave the window open and
  // the 1801st closes it.
  for (int i = 0; i < 1800; ++i) f->tTimeoutTimer();
  EXPECT_EQ(ended, 0);
  f->tTimeoutTimer();
  EXPECT_EQ(ended, 1);
  EXPECT_FALSE(child<QTimer>(f.get(), "tTimeout")->isActive());
  // An idle close commits as Train Later does: the table is written and no retrain file is left.
  EXPECT_TRUE(dir.exists("mailrec.dat"));  // committed
  EXPECT_FALSE(dir.exists("qv.retrain"));
}

// The idle count stops while a dialog waits for the user: a list drop whose
// chooser stays open past the idle limit is filed, and the window closes
// only after the limit has passed again without the dialog.
TEST_F(FormsTest, IdleCountStopsWhileADialogIsOpen) {
  // With this setting the window closes on the 61st idle tick, as the loop after the dialog shows.
  dir.write("Quelvane.cfg", "[System]\r\nDS.Timeout=1\r\n");
  auto f = form();
  dialog = [&](QDialog& d) {
    d.setWindowModality(Qt::ApplicationModal);
    d.show();
    // Ticks while the modal chooser is open are not counted, so 200 of them close nothing.
    for (int i = 0; i < 200; ++i) f->tTimeoutTimer();
    EXPECT_EQ(ended, 0);
    QTest::mouseClick(d.findChild<QPushButton*>("btnOK"), Qt::LeftButton);
    return int(QDialog::Accepted);
  };
  QMimeData bytes;
  bytes.setData("message/rfc822", QByteArray::fromStdString(kBob));
  EXPECT_EQ(dragTo(*f, 2, &bytes), Qt::CopyAction);
  EXPECT_EQ(ended, 0);
  ASSERT_EQ(f->Core().NewList.size(), 1u);
  // Counting starts again after the dialog: 60 ticks leave the window open and the 61st closes it.
  for (int i = 0; i < 60; ++i) f->tTimeoutTimer();
  EXPECT_EQ(ended, 0);
  f->tTimeoutTimer();
  EXPECT_EQ(ended, 1);
  auto t = readTable();
  ASSERT_EQ(t.size(), 1u);
  // The list drop went to bucket 2, whose code is B.
  EXPECT_EQ(t[0].MsgType, "B");
  EXPECT_EQ(dir.names("MsgStore/New").size(), 1u);
}

// A FIFO and a link to an endless device dropped after a good message are
// refused at once; the window goes on, and Cancel or Train Later treat the
// earlier drop as they should.
TEST_F(FormsTest, FifoAndDeviceDropsAreRefusedAndTheSessionGoesOn) {
  const std::string fifo = dir.file("outside/pipe.eml");
  dir.mkdir("outside");
  // A plain open of a FIFO waits until a writer appears, and reading /dev/zero never ends.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(::symlink("/dev/zero", dir.file("outside/zero.eml").c_str()), 0);
  std::string good = dir.write("outside/good.eml", kBob);
  // Should a drop wait on the FIFO, a writer comes after 20 s to end the wait.
  struct Unblocker {
    std::string fifo;
    std::atomic<bool> done{false};
    std::thread thread{[this] {
      for (int i = 0; i < 400 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (done) return;
      // O_NONBLOCK makes the write-only open fail at once when no reader is waiting, instead of
      // blocking the helper.
      int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
    }};
    ~Unblocker() {
      done = true;
      thread.join();
    }
  } unblock{fifo};
  // The same scene runs twice, ending once with Cancel and once with Train Later.
  for (bool cancel : {true, false}) {
    SCOPED_TRACE(cancel ? "Cancel" : "Train Later");
    auto f = form();
    QMimeData first;
    first.setUrls({QUrl::fromLocalFile(QString::fromStdString(good))});
    EXPECT_EQ(dragTo(*f, 1, &first), Qt::CopyAction);
    auto start = std::chrono::steady_clock::now();
    for (const char* name : {"outside/pipe.eml", "outside/zero.eml"}) {
      QMimeData bad;
      bad.setUrls({QUrl::fromLocalFile(QString::fromStdString(dir.file(name)))});
      dragTo(*f, 0, &bad);
    }
    // The 10 s bound is under the helper's 20 s, so the refusals cannot have depended on the
    // helper's writer.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(label(*f, 0), "empty");
    EXPECT_EQ(label(*f, 1), "1 email");
    QTest::mouseClick(child<QPushButton>(f.get(), cancel ? "btnCancel" : "btnTrainLater"), Qt::LeftButton);
    EXPECT_FALSE(dir.exists("mailrec.lock"));
    EXPECT_TRUE(dir.names("MsgStore/Drop.tmp").empty());
    if (cancel) {
      EXPECT_TRUE(dir.names("MsgStore/New").empty());
    } else {
      ASSERT_EQ(dir.names("MsgStore/New").size(), 1u);
      auto t = readTable();
      ASSERT_EQ(t.size(), 1u);
      // The stored name is the J code followed by the digest recorded in the table.
      EXPECT_EQ("MsgStore/New/J" + t[0].MD5Hash + ".eml", "MsgStore/New/" + dir.names("MsgStore/New")[0]);
    }
  }
}

// Dropped ".msg" items that crash or stall the compound file reader are
// read in the converter's process: each is refused, the window takes the
// next drop, and it gives the table's lock back when it closes.
TEST_F(FormsTest, MessageItemsThatHurtTheReaderLeaveTheWindowWorking) {
  auto f = form();
  dir.mkdir("outside");
  // Three malformed compound files, each written by writeChainItem in a different broken chain
  // shape.
  for (auto shape : {testing::ChainShape::SmallTablePastTheEnd, testing::ChainShape::SmallTableSizeWraps,
                     testing::ChainShape::StreamsShareOneChain}) {
    const std::string item = dir.file("outside/item" + std::to_string(int(shape)) + ".msg");
    ASSERT_TRUE(testing::writeChainItem(item, shape));
    QMimeData bad;
    bad.setUrls({QUrl::fromLocalFile(QString::fromStdString(item))});
    dragTo(*f, 1, &bad);
    EXPECT_EQ(label(*f, 1), "empty");
  }
  testing::MsgFixture good;
  // A well-formed .msg with three properties, built by MsgFixture.
  good.utf16(0x0037, "Hello");
  good.utf16(0x0C1F, "bob@x.org");
  good.ansi(0x1000, "body");
  ASSERT_TRUE(good.write(dir.file("outside/good.msg")));
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(QString::fromStdString(dir.file("outside/good.msg")))});
  EXPECT_EQ(dragTo(*f, 1, &data), Qt::CopyAction);
  EXPECT_EQ(label(*f, 1), "1 email");
  const std::string log = dir.read("app.log");
  size_t refused = 0;
  // Counts each "converter " entry in the log, one per refused item.
  for (size_t at = log.find("converter "); at != std::string::npos; at = log.find("converter ", at + 1)) ++refused;
  EXPECT_EQ(refused, 3u) << log;
  // The table lock stays held while the window is open.
  EXPECT_TRUE(dir.exists("mailrec.lock"));
  QTest::mouseClick(child<QPushButton>(f.get(), "btnTrainLater"), Qt::LeftButton);
  EXPECT_FALSE(dir.exists("mailrec.lock"));
  EXPECT_EQ(readTable().size(), 1u);
  EXPECT_TRUE(dir.names("MsgStore/Drop.tmp").empty());
}

TEST_F(FormsTest, TableHeldByTheEngineIsReportedAndLeftAlone) {
  // A second holder takes the table lock before the form starts.
  common::LockFile engine(dir.file("mailrec.lock"));
  ASSERT_TRUE(engine.tryLock());
  table({});
  UiSeams s = seams();
  // The form waits at most one second for the lock before reporting it busy.
  s.LockWaitSeconds = 1;
  TfrmRetrain f(s);
  EXPECT_FALSE(f.FormCreate());
  EXPECT_EQ(told, std::vector<std::string>{kTableBusyText});
  f.FormDestroy();
  EXPECT_TRUE(dir.exists("mailrec.lock"));
  // The recorded owner is this process because both holders live here; the engine's lock is still
  // held after FormDestroy.
  EXPECT_EQ(common::LockFile::ownerOf(dir.file("mailrec.lock")), platform::currentProcessId());
  EXPECT_TRUE(engine.owned());
}

TEST_F(FormsTest, HelpAndDebugMenu) {
  dir.write("Quelvane.cfg", "[Debug]\r\nDSDebug=1\r\n");
  {
    auto f = form();
    QTest::mouseClick(child<QPushButton>(f.get(), "btnHelp"), Qt::LeftButton);
    ASSERT_EQ(opened.size(), 1u);
    // Help opens the document under the fixture's docs folder.
    EXPECT_EQ(opened[0], dir.str() + "/docs/dropshelf.rtf");
    EXPECT_EQ(f->contextMenuPolicy(), Qt::CustomContextMenu);
    child<QAction>(f.get(), "miToggleUpdate")->trigger();
    // Each trigger flips the item between its Enable and Disable texts.
    EXPECT_EQ(child<QAction>(f.get(), "miToggleUpdate")->text(), "Enable List Update");
    child<QAction>(f.get(), "miToggleUpdate")->trigger();
    EXPECT_EQ(child<QAction>(f.get(), "miToggleUpdate")->text(), "Disable List Update");
    f->FormDestroy();
  }
}

class ReclassFormTest : public FormsTest {
 protected:
  void SetUp() override {
    FormsTest::SetUp();
    std::vector<common::MailRecordData> recs;
    // Dates are out of order and one is empty, and subjects run e to a, so sorting by date and by
    // subject give different orders.
    const char* dates[5] = {"2004.05.13 at 09:00:00 AM", "2004.05.11 at 01:00:00 PM", "", "2004.05.12 at 01:00:00 PM",
                            "2004.05.10 at 01:00:00 PM"};
    for (int i = 0; i < 5; ++i) {
      common::MailRecordData d;
      d.MsgType = "J";
      d.MD5Hash = "m" + std::to_string(i);
      d.DateStr = dates[i];
      // 'e' - i gives e, d, c, b, a for i = 0..4.
      d.Subject = std::string(1, static_cast<char>('e' - i));
      d.FromAddr = "\"S\" <s" + std::to_string(i) + "@x>";
      recs.push_back(d);
      // A file per record under the name the J bucket expects.
      dir.write("MsgStore/New/Jm" + std::to_string(i) + ".eml", "x");
    }
    table(recs);
  }
  static std::vector<std::string> column(QTreeWidget* lv, int c) {
    std::vector<std::string> out;
    for (int i = 0; i < lv->topLevelItemCount(); ++i) out.push_back(lv->topLevelItem(i)->text(c).toStdString());
    return out;
  }
};

TEST_F(ReclassFormTest, RemoveThreeTickedRows) {
  auto f = form();
  dialog = [&](QDialog& d) {
    auto& r = dynamic_cast<TfrmReclass&>(d);
    EXPECT_EQ(r.size(), QSize(620, 335));
    auto* lv = r.findChild<QTreeWidget*>("lvEmails");
    EXPECT_EQ(lv->topLevelItemCount(), 5);
    EXPECT_EQ(lv->headerItem()->text(1), "Sender");
    // Record 4 has the earliest date, so it comes first, and its quoted display name loses the
    // quotes.
    EXPECT_EQ(column(lv, 1)[0], "S <s4@x>");  // sorted by date, quotes removed
    // The record with an empty date shows Unknown and sorts last.
    EXPECT_EQ(column(lv, 2).back(), "Unknown");
    // Moving to the bucket being shown is disabled.
    EXPECT_FALSE(r.findChild<QAction*>("aJunk")->isEnabled());
    EXPECT_TRUE(r.findChild<QAction*>("aFriends")->isEnabled());
    // Ticking rows 0, 2 and 4 leaves two rows after Remove.
    for (int i : {0, 2, 4}) lv->topLevelItem(i)->setCheckState(0, Qt::Checked);
    r.findChild<QAction*>("aRemove")->trigger();
    EXPECT_EQ(lv->topLevelItemCount(), 2);
    return int(QDialog::Rejected);
  };
  f->ImgClick(1);
  EXPECT_EQ(asked, std::vector<std::string>{kRemoveQuestion});
  // Each removed row adds one journal entry.
  EXPECT_EQ(f->Core().Journal.size(), 3u);
  EXPECT_EQ(label(*f, 1), "2 emails");
  f->FormDestroy();
}

TEST_F(ReclassFormTest, MoveNeedsYesAndListsBucketOnlyRemoves) {
  auto f = form();
  answer = QMessageBox::No;
  dialog = [&](QDialog& d) {
    auto& r = dynamic_cast<TfrmReclass&>(d);
    auto* lv = r.findChild<QTreeWidget*>("lvEmails");
    lv->topLevelItem(0)->setCheckState(0, Qt::Checked);
    // Ask answers No, so the row stays.
    r.aFriendsExecute();  // answered No
    EXPECT_EQ(lv->topLevelItemCount(), 5);
    answer = QMessageBox::Yes;
    r.aFriendsExecute();
    EXPECT_EQ(lv->topLevelItemCount(), 4);
    return int(QDialog::Rejected);
  };
  f->ImgClick(1);
  EXPECT_EQ(label(*f, 0), "1 email");
  // The move to Friends renames the file with the H code.
  EXPECT_TRUE(dir.exists("MsgStore/New/Hm4.eml"));
  dialog = [&](QDialog& d) {
    auto& r = dynamic_cast<TfrmReclass&>(d);
    EXPECT_EQ(r.findChild<QTreeWidget*>("lvEmails")->headerItem()->text(1), "Mailing lists");
    EXPECT_FALSE(r.findChild<QAction*>("aRemove")->isEnabled());  // no rows
    return int(QDialog::Rejected);
  };
  f->ImgClick(2);
  // Closing without training undoes the move.
  f->FormDestroy();  // Cancel: the J name comes back
  EXPECT_TRUE(dir.exists("MsgStore/New/Jm4.eml"));
}

TEST_F(ReclassFormTest, ColumnClicksSortAndFlip) {
  auto f = form();
  TfrmReclass r(f->Core(), UiSeams{});
  r.Fill(1);
  auto* lv = r.findChild<QTreeWidget*>("lvEmails");
  // -1 means no sort column has been chosen yet.
  EXPECT_EQ(r.SortColumn, -1);
  r.lvEmailsColumnClick(2);  // becomes the sort column, still ascending
  EXPECT_EQ(column(lv, 2)[0], "2004.05.10 at 01:00:00 PM");
  r.lvEmailsColumnClick(2);  // descending
  EXPECT_EQ(column(lv, 2)[0], "Unknown");
  // A new column keeps the current direction.
  r.lvEmailsColumnClick(3);  // by subject, still descending
  EXPECT_EQ(column(lv, 3), (std::vector<std::string>{"e", "d", "c", "b", "a"}));
  f->FormDestroy();
}

// The fonts the forms meet: the platform's own, the desktop's usual one and
// a larger one.
std::vector<QFont> FontsInUse() {
  // The application's own font, and one family at 9 and at 12 points.
  return {QApplication::font(), QFont("DejaVu Sans", 9), QFont("DejaVu Sans", 12)};
}

QString Describe(int width, const QFont& font) { return QString("%1 px, %2").arg(width).arg(font.toString()); }

TEST_F(ReclassFormTest, EveryCaptionWholeAtEveryScreenWidth) {
  const QFont original = QApplication::font();
  for (const QFont& font : FontsInUse()) {
    QApplication::setFont(font);
    for (int width : {800, 1024, 1280}) {
      auto f = form(width);
      // CutTexts lists every caption that does not fit; an empty join means none is cut.
      EXPECT_EQ(desktop::CutTexts(f.get()).join(" | ").toStdString(), "") << Describe(width, font).toStdString();
      // 5001 messages in each bucket, the count the designed labels cut.
      for (int i = 0; i < 3 * 5001; ++i) {
        auto r = std::make_unique<TFileRecord>();
        r->MsgType = BucketCodes[static_cast<size_t>(i % 3)].code;
        f->Core().NewList.push_back(r.get());
        f->Core().Records.push_back(std::move(r));
      }
      for (int i = 0; i < 3; ++i) f->UpdateDisplay(i);
      // The 5001 added junk records plus the fixture's five.
      EXPECT_EQ(label(*f, 1), "5006 emails");  // and the five of the fixture
      EXPECT_EQ(desktop::CutTexts(f.get()).join(" | ").toStdString(), "") << Describe(width, font).toStdString();

      TfrmReclass r(f->Core(), seams(width));
      r.Fill(1);
      EXPECT_EQ(desktop::CutTexts(&r).join(" | ").toStdString(), "") << Describe(width, font).toStdString();
      auto* lv = r.findChild<QTreeWidget*>("lvEmails");
      const QAbstractItemView* view = lv;
      // Columns 0 and 2 must be at least as wide as their content needs.
      for (int c : {0, 2}) EXPECT_LE(view->sizeHintForColumn(c), lv->columnWidth(c)) << c;
      EXPECT_EQ(r.size(), QSize(620, 335));

      TfrmSelect s;
      s.LoadAddresses("From: \"A rather long display name of somebody\" <somebody.with.a.long.name@lists.example.org>\r\n"
                      "To: a@x, b@x\r\n\r\n");
      s.FormShow();
      EXPECT_EQ(desktop::CutTexts(&s).join(" | ").toStdString(), "") << Describe(width, font).toStdString();
      f->FormDestroy();
    }
  }
  QApplication::setFont(original);
}

TEST_F(ReclassFormTest, ListWindowCentredWithOnlyTheCloseButton) {
  auto f = form();
  TfrmReclass r(f->Core(), seams());
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  // The list window opens centred on the primary screen's available area.
  EXPECT_EQ(r.geometry().center(), screen.center());
  EXPECT_EQ(r.windowTitle(), "Quelvane");
  const Qt::WindowFlags flags = r.windowFlags();
  EXPECT_TRUE(flags & Qt::WindowStaysOnTopHint);
  EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
  EXPECT_FALSE(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint | Qt::FramelessWindowHint));
  // Equal minimum and maximum sizes keep the window at one size.
  EXPECT_EQ(r.minimumSize(), r.maximumSize());
  f->FormDestroy();
}

// Each window of the DropShelf drawn into the build folder (screenshots/)
// as this screen shows it, in the platform's font and a larger one, with
// its buckets full: the main window, the list of a bucket and the address
// chooser. Every caption is whole in each.
TEST_F(FormsTest, EveryWindowIsDrawnIntoTheBuildFolder) {
  const int width = desktop::testing::ScreenWidth();
  desktop::testing::ForEachShotFont([&](const QFont& font, const QString& tag) {
    const std::string where = Describe(width, font).toStdString();
    auto f = form(width);
    // 5001 junk messages, two good ones and one mailing list.
    for (int i = 0; i < 5001 + 3; ++i) {
      auto r = std::make_unique<TFileRecord>();
      // Indices 0 to 5000 are J, 5001 and 5002 are H, and 5003 is B.
      r->MsgType = i < 5001 ? "J" : i < 5003 ? "H" : "B";
      r->FromAddr = "\"Prize Department\" <winner" + std::to_string(i) + "@prize-claims.example>";
      // The hour runs 01 to 12 and the seconds come from i % 60; AM when i % 24 is below 12.
      r->DateStr = QString("2004.05.17 at %1:07:%2 %3")
                       .arg(1 + i % 12, 2, 10, QChar('0'))
                       .arg(i % 60, 2, 10, QChar('0'))
                       .arg(i % 24 < 12 ? "AM" : "PM")
                       .toStdString();
      r->Subject = "You are a WINNER, claim your FREE prize now (" + std::to_string(i) + ")";
      r->ListAddr = "garden-club@lists.example.org";
      f->Core().NewList.push_back(r.get());
      f->Core().Records.push_back(std::move(r));
    }
    for (int i = 0; i < 3; ++i) f->UpdateDisplay(i);
    EXPECT_EQ(label(*f, 1), "5001 emails");
    f->show();
    EXPECT_EQ(desktop::CutTexts(f.get()).join(" | ").toStdString(), "") << where;
    // SaveShot returns an empty string on success.
    EXPECT_EQ(desktop::testing::SaveShot(f.get(), "dropshelf" + tag), "");

    TfrmReclass r(f->Core(), seams(width));
    r.Fill(1);
    r.show();
    EXPECT_EQ(desktop::CutTexts(&r).join(" | ").toStdString(), "") << where;
    auto* lv = r.findChild<QTreeWidget*>("lvEmails");
    EXPECT_EQ(lv->topLevelItem(0)->text(2).left(14), "2004.05.17 at ");
    const QAbstractItemView* view = lv;
    EXPECT_LE(view->sizeHintForColumn(2), lv->columnWidth(2)) << where;
    EXPECT_EQ(desktop::testing::SaveShot(&r, "dropshelf-list" + tag), "");

    TfrmSelect s;
    s.LoadAddresses("From: \"A rather long display name of somebody\" <somebody.with.a.long.name@lists.example.org>\r\n"
                    "To: garden-club@lists.example.org, Jane <jane@example.org>\r\nCC: allotments@example.net\r\n\r\n");
    s.show();
    EXPECT_EQ(desktop::CutTexts(&s).join(" | ").toStdString(), "") << where;
    // The chooser may be no wider than 368 pixels or nine tenths of the screen, whichever is
    // larger.
    EXPECT_LE(s.width(), std::max(368, width * 9 / 10)) << where;
    EXPECT_EQ(desktop::testing::SaveShot(&s, "dropshelf-address-chooser" + tag), "");
    f->FormDestroy();
  });
}

TEST(RaiseOnRequest, RestoresAMinimisedWindow) {
  common::testing::TempDir dir;
  // The run gets a fresh XDG_RUNTIME_DIR.
  setenv("XDG_RUNTIME_DIR", dir.str().c_str(), 1);
  desktop_common::RunCheck first("/x/QV_Retrain");
  // The first check finds no running instance and then listens for raise requests.
  ASSERT_FALSE(first.AlreadyRunning(desktop_common::OwnWindowHandle(), 1));
  QWidget w;
  w.showMinimized();
  ASSERT_TRUE(desktop_common::RaiseOnRequest(&w, first.ListenForRaise(desktop_common::OwnWindowHandle())));
  desktop_common::RunCheck second("/x/QV_Retrain");
  // A second check with the same path finds the first and asks it to raise its window.
  EXPECT_TRUE(second.AlreadyRunning(1, 1));
  // Polls up to 200 times at 20 ms, four seconds in all, for the window to leave the minimised
  // state.
  for (int i = 0; i < 200 && w.isMinimized(); ++i) QTest::qWait(20);
  EXPECT_FALSE(w.isMinimized());
}

}  // namespace
}  // namespace qv_retrain
