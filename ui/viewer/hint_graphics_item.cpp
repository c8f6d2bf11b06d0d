/*
 * Draws a rectangle frame, with an optional outline and text box, whose line widths and font keep
 * their pixel size at any zoom. anchorRect is in item units; paint multiplies it by scale and
 * draws in device pixels, while boundingRect divides the pixel sizes by scale to get back to item
 * units. The scale member therefore has to match the view's zoom, or the frame and its bounds
 * drift apart.
 */
#include "ui/viewer/hint_graphics_item.h"

#include <QFontMetrics>
#include <QGraphicsScene>
#include <QPainter>
#include <QStringList>
#include <algorithm>
#include <cmath>

#include "ui/viewer/round_half_up.h"

HintGraphicsItem::HintGraphicsItem(QGraphicsItem* parent, QGraphicsScene* scene)
    : QAbstractGraphicsShapeItem(parent) {
  if (scene) scene->addItem(this);
}

void HintGraphicsItem::setAnchorRect(const QRect& rect) {
  // Has to run before the member changes, because the scene still needs the old bounds to update
  // its index and clear the old area.
  prepareGeometryChange();
  anchorRect = rect;
  update();
}

void HintGraphicsItem::setTextVisible(bool visible) {
  prepareGeometryChange();
  textVisible = visible;
  update();
}

void HintGraphicsItem::setText(const QString& value) {
  prepareGeometryChange();
  text = value;
  update();
}

void HintGraphicsItem::setFont(const QFont& value) {
  prepareGeometryChange();
  font = value;
  update();
}

void HintGraphicsItem::setTextColor(const QColor& color) {
  // Colours do not affect boundingRect, so a repaint is enough.
  textColor = color;
  update();
}

void HintGraphicsItem::setTextBackground(const QBrush& brush) {
  textBackground = brush;
  update();
}

void HintGraphicsItem::setOutlineColor(const QColor& color) {
  outlineColor = color;
  update();
}

void HintGraphicsItem::setOutlined(bool on) {
  if (on == outlined) return;
  prepareGeometryChange();
  outlined = on;
  update();
}

void HintGraphicsItem::setScale(double value) {
  if (value == scale) return;
  prepareGeometryChange();
  scale = value;
  update();
}

// The first margin is negative and the second positive, and either pointer may be null. An
// outlined pen of width 3 gives 5, or 2.5 when scaled at scale 2.
void HintGraphicsItem::frameMargins(double* before, double* after, bool scaled) const {
  double m = pen().width() + (outlined ? 2 : 0);
  if (scaled && scale > 0) m /= scale;
  if (before) *before = -m;
  if (after) *after = m;
}

QRectF HintGraphicsItem::boundingRect() const {
  const double s = scale > 0 ? scale : 1.0;
  const double grow = (pen().width() + (outlined ? 2 : 0)) / s;
  // QRect::right() is left + width - 1, hence the + 1 to get the full width and height.
  QRectF rect(anchorRect.left(), anchorRect.top(), anchorRect.right() - anchorRect.left() + 1,
              anchorRect.bottom() - anchorRect.top() + 1);
  rect.adjust(-grow, -grow, grow, grow);
  if (textVisible) {
    const QFontMetrics metrics(font);
    const QStringList lines = text.split(QLatin1Char('\n'));
    int widest = 0;
    for (const QString& line : lines) widest = std::max(widest, metrics.horizontalAdvance(line));
    // The box sits below the frame, or above it near the viewport's bottom.
    const double boxHeight = (lines.size() * metrics.height() + 2 + 2 * pen().width()) / s;
    // Grows both ways, since the side is chosen in paint from a viewport that is not known here.
    rect.adjust(0, -boxHeight, 0, boxHeight);
    const double boxWidth = widest / s;
    if (boxWidth > rect.width()) {
      const double centre = rect.center().x();
      rect.setLeft(centre - boxWidth / 2);
      rect.setWidth(boxWidth);
    }
  }
  return rect;
}

void HintGraphicsItem::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) {
  // Must be read before resetTransform; just the translation is used, and the zoom comes from
  // scale.
  const QTransform world = painter->worldTransform();
  const double dx = world.dx(), dy = world.dy();
  const int x = roundHalfUp(anchorRect.left() * scale + dx);
  const int y = roundHalfUp(anchorRect.top() * scale + dy);
  const int w = static_cast<int>((anchorRect.right() - anchorRect.left() + 1) * scale);
  const int h = static_cast<int>((anchorRect.bottom() - anchorRect.top() + 1) * scale);
  const QRect viewport = painter->viewport();

  painter->save();
  painter->resetTransform();
  painter->setRenderHint(QPainter::Antialiasing, false);
  const QPen framePen = pen();
  const int pw = framePen.width();
  const int o = outlined ? 1 : 0, q = pw / 2;
  painter->setPen(framePen);
  painter->setBrush(brush());
  painter->drawRect(QRect(QPoint(x - q - o - pw % 2, y - q - o - pw % 2), QPoint(x + w - 1 + q + o, y + h - 1 + q + o)));
  // The lines lie side by side outside the anchored pixels. For x 100, w 50 and pen 3 the inner
  // outline is at 99 and 150, the pen covers 96 to 98 and 151 to 153, and the outer outline is at
  // 95 and 154.
  if (outlined) {
    painter->setPen(QPen(outlineColor, 1));
    painter->setBrush(Qt::NoBrush);
    painter->drawRect(QRect(x - 1, y - 1, w + 1, h + 1));
    painter->drawRect(QRect(x - pw - 2, y - pw - 2, w + 2 * pw + 3, h + 2 * pw + 3));
  }
  if (textVisible) {
    const QFontMetrics metrics(font);
    const QStringList lines = text.split(QLatin1Char('\n'));
    const int lh = metrics.height();
    int tw = 0;
    for (const QString& line : lines) tw = std::max(tw, metrics.horizontalAdvance(line));
    const int th = lines.size() * lh;
    const int e = outlined ? 2 : 0;
    int bl = (x + (x + w - 1) - tw) / 2;
    if (viewport.right() < bl + tw) bl = viewport.right() - tw + 1;
    // Applied last, so text wider than the viewport keeps its left edge in view.
    bl = std::max(bl, viewport.left());
    int bt = (y + h - 1) + e + pw + 1;
    if (viewport.bottom() < bt + th) bt = y - (e + pw) - th;
    painter->fillRect(QRect(bl, bt, tw, th), textBackground);
    painter->setPen(QPen(textColor));
    painter->setFont(font);
    for (int i = 0; i < lines.size(); ++i) {
      const int lx = (bl + (bl + tw - 1) - metrics.horizontalAdvance(lines[i])) / 2;
      // drawText takes the baseline, so the ascent is added to the top of the line.
      painter->drawText(QPoint(lx, bt + i * lh + metrics.ascent()), lines[i]);
    }
  }
  painter->restore();
}
