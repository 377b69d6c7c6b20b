// qv_drag_source - a small window that offers one file by drag and drop,
// the way a file manager or mail program does, for the DropShelf's drag
// test under Xvfb.
//
//   qv_drag_source FILE RESULT
// Shows a window titled "DragSource" at 600,400. A drag started on it
// offers FILE as "text/uri-list" with Copy and Move (Move preferred); when
// the drag ends, RESULT receives "copy", "move" or "ignore".
#include <QApplication>
#include <QDrag>
#include <QFile>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QUrl>

namespace {

class Source : public QLabel {
 public:
  Source(QString file, QString result) : QLabel("drag me"), file_(std::move(file)), result_(std::move(result)) {
    setWindowTitle("DragSource");
    setAlignment(Qt::AlignCenter);
  }

 protected:
  void mouseMoveEvent(QMouseEvent* e) override {
    if (!(e->buttons() & Qt::LeftButton) || dragging_) return;
    dragging_ = true;
    auto* drag = new QDrag(this);
    auto* data = new QMimeData;
    data->setUrls({QUrl::fromLocalFile(file_)});
    drag->setMimeData(data);
    Qt::DropAction a = drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::MoveAction);
    QFile out(result_);
    if (out.open(QIODevice::WriteOnly))
      out.write(a == Qt::CopyAction ? "copy" : a == Qt::MoveAction ? "move" : "ignore");
    dragging_ = false;
  }

 private:
  QString file_, result_;
  bool dragging_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc != 3) return 2;
  Source w(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]));
  w.setGeometry(600, 400, 120, 120);
  w.show();
  return app.exec();
}
