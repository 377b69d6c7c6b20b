// QVPicture.h - a bucket picture: one bitmap painted at 0,0, sized to it,
// and a click.
#ifndef QV_RETRAIN_QVPICTURE_H
#define QV_RETRAIN_QVPICTURE_H

#include <QPixmap>
#include <QWidget>

namespace qv_retrain {

class TQVPicture : public QWidget {
  Q_OBJECT
 public:
  explicit TQVPicture(QWidget* parent = nullptr);
  void SetBitmap(const QPixmap& bitmap);
  const QPixmap& Bitmap() const { return bitmap_; }
  int Index = 0;

 signals:
  void OnClick(int index);

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

 private:
  QPixmap bitmap_;
};

// BucketImages: the six pictures of one size (0-2 empty Friends, Junk,
// Lists; 3-5 the same filled).
std::vector<QPixmap> BucketImages(int width, int height);

}  // namespace qv_retrain

#endif  // QV_RETRAIN_QVPICTURE_H
