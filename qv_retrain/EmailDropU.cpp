/*
 * Turns a widget into a drop target for mail. An event filter on the window answers drag enter and
 * move from a flag that is set at enter. On a drop it gathers local-file URLs and raw
 * message/rfc822 bytes into DropSource items and has SaveDropItems copy them into targetDir_. It
 * then queues deliver, so the callbacks run after the drop event has returned. Drags are refused
 * until SetRegistered(true), which also switches the window's acceptDrops.
 */
#include "qv_retrain/EmailDropU.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QTimer>
#include <QUrl>

#include "common/Cp1252.h"
#include "platform/Files.h"
#include "qv_retrain/DropItems.h"
#include "qv_retrain/Trace.h"

namespace qv_retrain {

namespace {
// The MIME type that Offers checks and the drop reads; its bytes become one DropSource::Bytes
// item.
const char* kMessageMime = "message/rfc822";
}

TEmailTarget::TEmailTarget(QWidget* window, int bucketIndex)
    : QObject(window), BucketIndex(bucketIndex), window_(window), targetDir_(platform::currentDirectory()) {
  // The filter sees the window's drag events before the widget does; eventFilter passes on events
  // of any other object.
  window_->installEventFilter(this);
}

void TEmailTarget::SetRegistered(bool on) {
  // A repeated call with the same value returns early, so acceptDrops is only touched on a change.
  if (on == registered_) return;
  registered_ = on;
  window_->setAcceptDrops(on);
}

bool TEmailTarget::SetTargetDir(const std::string& dir) {
  std::string d = dir;
  while (d.size() > 1 && d.back() == '/') d.pop_back();
  // Trailing slashes are trimmed first, keeping a lone "/", so "dir/" and "dir" match; a match by
  // equalsNoCase returns true without looking at the disk again.
  if (common::equalsNoCase(d, targetDir_)) return true;
  // A folder that does not exist leaves targetDir_ as it was.
  if (!platform::directoryExists(d)) return false;
  targetDir_ = d;
  return true;
}

bool TEmailTarget::Offers(const QMimeData* data) {
  if (!data) return false;
  // Raw message bytes, or at least one local-file URL, is enough; a drag with only remote URLs is
  // refused.
  if (data->hasFormat(kMessageMime)) return true;
  for (const QUrl& u : data->urls())
    if (u.isLocalFile()) return true;
  return false;
}

bool TEmailTarget::eventFilter(QObject* watched, QEvent* event) {
  if (watched != window_) return false;
  switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
      auto* e = static_cast<QDragMoveEvent*>(event);  // an enter is a move too
      // The decision is made once on enter and reused for every move, so a change of registration
      // mid-drag only counts at the next enter or at the drop.
      if (event->type() == QEvent::DragEnter) accepting_ = registered_ && Offers(e->mimeData());
      if (accepting_) {
        // Forcing CopyAction means a source that offered Move is never told to delete its item.
        e->setDropAction(Qt::CopyAction);
        e->accept();
      } else {
        e->ignore();
      }
      // Returning true consumes the event, so the widget's own drag handlers never run.
      return true;
    }
    case QEvent::DragLeave:
      // Clearing here keeps Accepting() false once the drag has left.
      accepting_ = false;
      return true;
    case QEvent::Drop: {
      auto* e = static_cast<QDropEvent*>(event);
      // The drop is checked again against the current registration and data, since accepting_ may
      // have been set under other conditions.
      if (!registered_ || !Offers(e->mimeData())) {
        e->ignore();
        return true;
      }
      std::vector<DropSource> sources;
      for (const QUrl& u : e->mimeData()->urls())
        if (u.isLocalFile()) sources.push_back(DropSource::File(u.toLocalFile().toStdString()));
      if (e->mimeData()->hasFormat(kMessageMime))
        sources.push_back(DropSource::Bytes(e->mimeData()->data(kMessageMime).toStdString()));
      std::vector<std::string> copies;
      try {
        // On an exception copies stays empty: the drop is still answered Copy, and the queued
        // deliver does nothing.
        copies = SaveDropItems(targetDir_, sources);
      } catch (const std::exception& ex) {
        // Nothing escapes into the event loop: the window and what was
        // dropped before stay as they are.
        Trace(std::string("Drop : ") + ex.what());
      }
      e->setDropAction(Qt::CopyAction);
      e->accept();
      accepting_ = false;
      // Filing may ask the user (the list address): not inside the drop.
      QTimer::singleShot(0, this, [this, copies = std::move(copies)]() mutable { deliver(std::move(copies)); });
      return true;
    }
    default:
      return false;
  }
}

void TEmailTarget::deliver(std::vector<std::string> copies) {
  for (const auto& c : copies) {
    try {
      // An exception from OnFileSaved is traced and does not stop OnDropComplete or the remaining
      // copies; OnDropComplete's exceptions are not caught here.
      if (OnFileSaved) OnFileSaved(*this, c);
    } catch (const std::exception& ex) {
      Trace(std::string("HandleFileSave : ") + ex.what());
    }
    if (OnDropComplete) OnDropComplete(*this, c);
  }
}

}  // namespace qv_retrain
