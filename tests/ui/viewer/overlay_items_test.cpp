// The overlay items painted into images: constant line widths at every zoom,
// the hint's text box kept inside the viewport, and the progress bar's
// delayed hide.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QGraphicsRectItem>
#include <QImage>
#include <QPainter>
#include <QStyleOptionGraphicsItem>

#include "ui/viewer/hint_graphics_item.h"
#include "ui/viewer/zoom_view_label_graphics_item.h"
#include "ui/viewer/zoom_view_progress_bar.h"

namespace {

const QColor kFrame(255, 0, 0), kBox(0, 0, 255);

QImage paintHint(HintGraphicsItem& hint, QSize size, QPointF translation = QPointF()) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  painter.translate(translation);
  QStyleOptionGraphicsItem option;
  hint.paint(&painter, &option, nullptr);
  return image;
}

// Bounding box of the pixels of one colour.
QRect extentOf(const QImage& image, const QColor& colour) {
  QRect box;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (image.pixelColor(x, y) == colour) box |= QRect(x, y, 1, 1);
  return box;
}

// Run of frame pixels from the left along a row.
int frameRun(const QImage& image, int row) {
  int x = 0;
  while (x < image.width() && image.pixelColor(x, row) != kFrame) ++x;
  int run = 0;
  while (x + run < image.width() && image.pixelColor(x + run, row) == kFrame) ++run;
  return run;
}

HintGraphicsItem* makeHint(double scale) {
  auto* hint = new HintGraphicsItem(nullptr, nullptr);
  hint->setPen(QPen(kFrame, 3));
  hint->setAnchorRect(QRect(QPoint(8, 8), QPoint(23, 23)));
  hint->setScale(scale);
  hint->setFont(QFont(QStringLiteral("DejaVu Sans"), 9));
  hint->setTextColor(Qt::black);
  hint->setTextBackground(QBrush(kBox));
  return hint;
}

TEST(HintGraphicsItem, FrameKeepsItsLineWidthAtEveryZoom) {
  for (double scale : {0.5, 4.0}) {
    std::unique_ptr<HintGraphicsItem> hint(makeHint(scale));
    const QImage image = paintHint(*hint, QSize(200, 200));
    const QRect frame = extentOf(image, kFrame);
    EXPECT_EQ(frameRun(image, frame.center().y()), 3) << scale;
    // The rectangle grows with the zoom: 16 image pixels wide inside the frame.
    EXPECT_EQ(frame.width() - 2 * 3, static_cast<int>(16 * scale)) << scale;
  }
}

TEST(HintGraphicsItem, TextBoxStaysInsideTheViewport) {
  std::unique_ptr<HintGraphicsItem> hint(makeHint(1.0));
  hint->setText(QStringLiteral("Selection\n\n192 x 192"));
  hint->setTextVisible(true);
  const QFontMetrics metrics(hint->font);
  // Below the frame, centred, with the empty line keeping its height.
  QRect box = extentOf(paintHint(*hint, QSize(200, 200)), kBox);
  EXPECT_EQ(box.top(), 23 + 3 + 1);
  EXPECT_EQ(box.height(), 3 * metrics.height());
  // Near the bottom it goes above the frame.
  box = extentOf(paintHint(*hint, QSize(200, 60)), kBox);
  EXPECT_EQ(box.bottom(), 8 - 3 - 1);
  // Near the right edge it is pushed left to end at the viewport's right.
  box = extentOf(paintHint(*hint, QSize(200, 200), QPointF(170, 0)), kBox);
  EXPECT_EQ(box.right(), 199);
  // A box wider than the viewport starts at its left edge.
  hint->setText(QStringLiteral("a rather long hint text that does not fit"));
  box = extentOf(paintHint(*hint, QSize(60, 200)), kBox);
  EXPECT_EQ(box.left(), 0);
}

TEST(ZoomViewLabelGraphicsItem, CornerThreeSitsLeftOfAndAboveItsAnchor) {
  ZoomViewLabelGraphicsItem label(nullptr, nullptr);
  label.setText(QStringLiteral("Y High"));
  label.setScale(2.0);
  label.setAnchor(3, QPointF(50, 40));
  const QFontMetrics metrics(label.font);
  const QRectF rect = label.boundingRect();
  EXPECT_DOUBLE_EQ(rect.right(), 50);
  EXPECT_DOUBLE_EQ(rect.bottom(), 40);
  EXPECT_DOUBLE_EQ(rect.width(), (metrics.horizontalAdvance(label.text) + 16) / 2.0);
  const QPointF before = label.anchorPos;
  label.setAnchor(3, QPointF(50 + 1e-13, 40));
  EXPECT_EQ(label.anchorPos, before);
  EXPECT_EQ(ZoomViewLabelGraphicsItem::captionText(false, QStringLiteral("Y")), QStringLiteral("Filtered (Y)"));
  EXPECT_EQ(ZoomViewLabelGraphicsItem::captionText(true, QStringLiteral("Y")), QStringLiteral("Original"));
}

void waitMs(int milliseconds) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < milliseconds) QApplication::processEvents(QEventLoop::AllEvents, 5);
}

TEST(ZoomViewProgressBar, FinishedBarHidesAfterItsDelay) {
  QObject watched;
  ZoomViewProgressBar bar(nullptr, &watched);
  bar.setGeometry(QRectF(0, 0, 100, 10), 2.0);
  EXPECT_DOUBLE_EQ(bar.frame->rect().height(), 4.0);  // 8 view pixels at zoom 2

  bar.setValue(40);
  bar.setVisible(true);
  bar.setVisible(false);
  EXPECT_FALSE(bar.isVisible());

  bar.setValue(100);
  bar.setVisible(true);
  bar.setVisible(false);
  EXPECT_TRUE(bar.isVisible());
  waitMs(80);
  EXPECT_FALSE(bar.isVisible());

  bar.setVisible(true);
  bar.setVisible(false);
  bar.setValue(60);
  waitMs(80);
  EXPECT_TRUE(bar.isVisible());
}

}  // namespace
