/*
 * A clickable widget that shows one pixmap, and a generator of bucket pictures. SetBitmap stores
 * the pixmap, resizes the widget to it and schedules a repaint. paintEvent draws the pixmap at the
 * top-left corner. A left-button release inside the widget emits OnClick with the widget's Index.
 * BucketImages draws six pixmaps of one size: three empty buckets, then the same three with cards
 * sticking out.
 */
#include "qv_retrain/QVPicture.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>

namespace qv_retrain {

TQVPicture::TQVPicture(QWidget* parent) : QWidget(parent) { resize(80, 109); }

void TQVPicture::SetBitmap(const QPixmap& bitmap) {
  bitmap_ = bitmap;
  resize(bitmap.size());
  update();
}

void TQVPicture::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.drawPixmap(0, 0, bitmap_);
}

void TQVPicture::mouseReleaseEvent(QMouseEvent* e) {
  // A release outside the widget's rectangle is ignored, so a press that is dragged off the
  // picture is not a click.
  if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) emit OnClick(Index);
}

std::vector<QPixmap> BucketImages(int width, int height) {
  static const QColor kColors[3] = {QColor(40, 150, 60), QColor(200, 50, 40), QColor(40, 90, 190)};
  std::vector<QPixmap> images;
  // The outer loop runs over the fill state, so a picture's position is filled * 3 + i: 0-2 are
  // empty and 3-5 are filled.
  for (int filled = 0; filled < 2; ++filled)
    for (int i = 0; i < 3; ++i) {
      QPixmap pm(width, height);
      pm.fill(Qt::white);
      QPainter p(&pm);
      p.setRenderHint(QPainter::Antialiasing);
      const double w = width, h = height;
      QPainterPath bucket;
      bucket.moveTo(w * 0.1, h * 0.3);
      bucket.lineTo(w * 0.9, h * 0.3);
      bucket.lineTo(w * 0.78, h * 0.95);
      bucket.lineTo(w * 0.22, h * 0.95);
      bucket.closeSubpath();
      // The cards are drawn before the bucket, so the bucket body covers their lower parts.
      if (filled) {
        // letters sticking out of the bucket
        p.setPen(QPen(Qt::darkGray, 1));
        p.setBrush(QColor(250, 245, 220));
        p.drawRect(QRectF(w * 0.22, h * 0.12, w * 0.34, h * 0.3));
        p.drawRect(QRectF(w * 0.42, h * 0.06, w * 0.34, h * 0.34));
      }
      p.setPen(QPen(kColors[i].darker(140), 2));
      p.setBrush(kColors[i]);
      p.drawPath(bucket);
      p.setPen(QPen(kColors[i].darker(160), 2));
      p.setBrush(Qt::NoBrush);
      p.drawEllipse(QRectF(w * 0.1, h * 0.26, w * 0.8, h * 0.08));
      // the bucket's initial on its side: Friends, Junk, Lists
      QFont f = p.font();
      f.setBold(true);
      // The letter's height follows the picture's height but is never below 8 pixels; for example,
      // a height of 55 gives int(19.8) = 19.
      f.setPixelSize(std::max(8, int(h * 0.36)));
      p.setFont(f);
      p.setPen(Qt::white);
      // The bucket index picks one letter of "FJL".
      p.drawText(QRectF(w * 0.2, h * 0.36, w * 0.6, h * 0.56), Qt::AlignCenter, QString("FJL").mid(i, 1));
      images.push_back(pm);
    }
  return images;
}

}  // namespace qv_retrain
