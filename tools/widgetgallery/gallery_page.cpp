/*
 * Keeps the list of gallery pages and the helpers that pages use to turn grabbed pictures into a
 * widget. Registrations append to one list, which galleryPages() hands out by reference. settle()
 * pumps events so that a shown widget can finish its background work before it is grabbed. tiled()
 * paints the pictures onto one canvas and passes it to pictureWidget().
 */
#include "tools/widgetgallery/gallery_page.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPainter>
#include <algorithm>

namespace {

// A function-local static, so the list exists before the first page registers itself during static
// initialisation.
std::vector<GalleryPage>& pages() {
  static std::vector<GalleryPage> list;
  return list;
}

}  // namespace

bool registerGalleryPage(const GalleryPage& page) {
  pages().push_back(page);
  return true;
}

const std::vector<GalleryPage>& galleryPages() { return pages(); }

void settle(int milliseconds) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < milliseconds) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

QWidget* pictureWidget(const QPixmap& picture) {
  auto* label = new QLabel;
  label->setPixmap(picture);
  label->setFixedSize(picture.size() / picture.devicePixelRatio());
  return label;
}

// Needs at least one picture and a perRow above zero. The first picture's pixel ratio serves the
// whole canvas.
QWidget* tiled(const QList<QPixmap>& shots, int perRow) {
  const qreal ratio = shots.first().devicePixelRatio();
  auto logical = [ratio](const QPixmap& p) { return QSize(int(p.width() / ratio), int(p.height() / ratio)); };
  int width = 0, height = 0, rowWidth = 0, rowHeight = 0;
  for (int i = 0; i < shots.size(); ++i) {
    if (i % perRow == 0) {
      height += rowHeight + (i ? 8 : 0);
      rowWidth = 0;
      rowHeight = 0;
    }
    rowWidth += logical(shots[i]).width() + (i % perRow ? 8 : 0);
    rowHeight = std::max(rowHeight, logical(shots[i]).height());
    width = std::max(width, rowWidth);
  }
  height += rowHeight;
  QPixmap canvas(QSize(width, height) * ratio);
  canvas.setDevicePixelRatio(ratio);
  canvas.fill(QColor(128, 128, 128));
  QPainter painter(&canvas);
  int x = 0, y = 0;
  rowHeight = 0;
  for (int i = 0; i < shots.size(); ++i) {
    if (i % perRow == 0 && i) {
      x = 0;
      y += rowHeight + 8;
      rowHeight = 0;
    }
    painter.drawPixmap(x, y, shots[i]);
    x += logical(shots[i]).width() + 8;
    rowHeight = std::max(rowHeight, logical(shots[i]).height());
  }
  painter.end();
  return pictureWidget(canvas);
}
