// EmailDropU.h - a bucket picture as a drop target for messages.
//
// A drag is accepted when it offers at least one local file
// ("text/uri-list") or raw message bytes ("message/rfc822"), and only while
// the target is registered. On the drop every item is copied at once into
// TargetDir under a name this program makes (the source may remove its
// temporary file when the drag ends), the answer is always Copy (a source
// that offered Move must never delete the message from the mailbox), and
// the copies are then handed on one by one, after the drop has returned:
// OnFileSaved(copy) then OnDropComplete(copy) for each.
//
//   auto* t = new TEmailTarget(picture, 1);
//   t->SetTargetDir(core.ScratchDir);
//   t->OnFileSaved = [&](TEmailTarget& t, const std::string& p) { core.HandleFileSave(t.BucketIndex, p); };
//   t->SetRegistered(true);
#ifndef QV_RETRAIN_EMAILDROPU_H
#define QV_RETRAIN_EMAILDROPU_H

#include <QObject>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

class QMimeData;

namespace qv_retrain {

class TEmailTarget : public QObject {
  Q_OBJECT
 public:
  // TEmailTarget watches window (the bucket picture) and lives as long as it.
  TEmailTarget(QWidget* window, int bucketIndex);

  bool Registered() const { return registered_; }
  void SetRegistered(bool on);
  const std::string& TargetDir() const { return targetDir_; }
  // SetTargetDir: the folder for the copies; false ("Invalid path
  // specified!") when it is not an existing folder.
  bool SetTargetDir(const std::string& dir);
  bool Accepting() const { return accepting_; }

  int BucketIndex = 0;
  std::function<void(TEmailTarget&, const std::string&)> OnFileSaved;
  std::function<void(TEmailTarget&, const std::string&)> OnDropComplete;

  // Offers: the mime data holds a local file or message bytes.
  static bool Offers(const QMimeData* data);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void deliver(std::vector<std::string> copies);

  QWidget* window_;
  bool registered_ = false;
  bool accepting_ = false;
  std::string targetDir_;
};

}  // namespace qv_retrain

#endif  // QV_RETRAIN_EMAILDROPU_H
