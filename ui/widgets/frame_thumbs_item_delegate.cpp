/*
 * Paints one cell in layers: the background or picture, a text mark, a thin border, and last a
 * coloured frame for the current frame or the temporal window. Each value comes from the index's
 * roles at paint time, so nothing about a frame is cached here. If the parent is not a
 * FrameThumbsListView, listView is null and the temporal window is not marked.
 */
#include "ui/widgets/frame_thumbs_item_delegate.h"

#include <QImage>
#include <QPainter>

#include "engine/runtime/growing_memory_stack.h"
#include "engine/runtime/image.h"
#include "ui/viewer/bresenham_drawer.h"
#include "ui/widgets/frame_thumbs_list_view.h"

FrameThumbsItemDelegate::FrameThumbsItemDelegate(QWidget* parent)
    : QStyledItemDelegate(parent),
      DPIReady(parent),
      drawScratch(std::make_unique<GrowingMemoryStack>()),
      listView(qobject_cast<FrameThumbsListView*>(parent)) {}

FrameThumbsItemDelegate::~FrameThumbsItemDelegate() = default;

QSize FrameThumbsItemDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const {
  // Adds the 3 pixels per side that paint takes off again: a 52 x 30 thumbnail needs a 58 x 36
  // cell.
  return index.data(ftrThumbnailSize).toSize() + QSize(6, 6);
}

void FrameThumbsItemDelegate::drawMark(QPainter* painter, const QRect& rect, const QString& text,
                                       const QColor& textColor, const QColor& outlineColor) const {
  QFont font = painter->font();
  font.setStyleHint(QFont::SansSerif);
  font.setWeight(75);
  // A size in points grows with the density, one in pixels does not; at 96 dpi 8.25 points are 11
  // pixels, so both branches agree there.
  if (isHighDpi())
    font.setPointSizeF(8.25);
  else
    font.setPixelSize(11);
  painter->setFont(font);
  painter->setPen(QPen(outlineColor, 1));
  // The outline is the text drawn at all nine offsets from -1 to 1, with the coloured text then on
  // top. The order matters, since the outline would otherwise cover it.
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx) painter->drawText(rect.translated(dx, dy), Qt::AlignCenter, text);
  painter->setPen(QPen(textColor, 1));
  painter->drawText(rect, Qt::AlignCenter, text);
}

void FrameThumbsItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                    const QModelIndex& index) const {
  painter->save();
  painter->setRenderHint(QPainter::Qt4CompatiblePainting, true);
  const QRect r = option.rect.adjusted(3, 3, -3, -3);
  bool highlights = true;

  if (!index.data(ftrFramePresent).toBool()) {
    const QColor missing(0, 0, 140);
    painter->fillRect(r, missing);
    drawMark(painter, r, QStringLiteral("N/A"), Qt::white, missing);
    highlights = false;
  } else {
    const int state = index.data(ftrThumbnailState).toInt();
    if (state == 1) {
      painter->fillRect(r, Qt::black);
      // The role carries a bare pointer that must refer to an Image; it is only read here. Null or
      // an empty image leaves the black cell.
      const auto* thumbnail = static_cast<const Image*>(index.data(ftrThumbnail).value<void*>());
      if (thumbnail && thumbnail->width > 0 && thumbnail->height > 0) {
        const int w = static_cast<int>(thumbnail->width), h = static_cast<int>(thumbnail->height);
        QImage picture(w, h, QImage::Format_RGB32);
        picture.fill(Qt::black);
        BresenhamDrawer drawer(thumbnail, drawScratch.get());
        drawer.draw(&picture, QRectF(0, 0, w, h), 1.0);
        // Half the spare room goes on each side: a picture 40 wide in a cell area of 52 starts 6
        // pixels in.
        painter->drawImage(QPoint(r.left() + (r.width() - w) / 2, r.top() + (r.height() - h) / 2), picture);
      }
    } else if (state == 2) {
      painter->fillRect(r, Qt::red);
      highlights = false;
    }
    // Read whatever the thumbnail's state, so a repeated frame is marked even before its picture
    // is ready.
    const int repetition = index.data(ftrRepetition).toInt();
    if (repetition == 1)
      drawMark(painter, r, QStringLiteral("Rep"), Qt::yellow, Qt::black);
    else if (repetition == 2)
      drawMark(painter, r, QStringLiteral("Copy"), QColor(255, 255, 255), Qt::black);
  }

  painter->setBrush(Qt::NoBrush);
  painter->setPen(QPen(QColor(147, 139, 128), 1));
  // A one-pixel outline covers one pixel more than the rectangle's width and height, so the corner
  // is pulled in to keep the border inside r.
  painter->drawRect(QRect(r.topLeft(), QPoint(r.right() - 1, r.bottom() - 1)));

  if (highlights) {
    QColor frame;
    // The current frame takes precedence over the temporal window. If neither applies, the colour
    // stays invalid and no frame is drawn.
    if (index.data(ftrCurrentFrame).toBool())
      frame = QColor(22, 134, 239);
    else if (listView && listView->showTemporalWindow && index.data(ftrInTemporalWindow).toBool())
      frame = QColor(243, 105, 52);
    if (frame.isValid()) {
      // The three-pixel pen spreads to both sides of its line, so the rectangle is inset to keep
      // the stroke in the margin around r.
      painter->setPen(QPen(frame, 3));
      const QRect& o = option.rect;
      painter->drawRoundedRect(QRectF(o.x() + 1, o.y() + 1, o.width() - 3, o.height() - 3), 3.0, 3.0,
                               Qt::AbsoluteSize);
    }
  }
  painter->restore();
}
