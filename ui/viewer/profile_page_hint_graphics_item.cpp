/*
 * Adds a centred caption of one or more lines to the framed hint. Its position is computed in
 * viewport pixels by captionTopLeft, and paint() draws it there after the base with the transform
 * reset, so it keeps its size at any zoom. boundingRect() reserves matching room in item units,
 * which is why the setters announce a geometry change.
 */
#include "ui/viewer/profile_page_hint_graphics_item.h"

#include <QFontMetrics>
#include <QPainter>
#include <QStringList>
#include <algorithm>
#include <cmath>

namespace {

// The nearest integer, halves away from zero.
int roundAway(double value) { return static_cast<int>(std::lround(value)); }

// Measuring and painting both use this font; if they differed, the caption could leave the
// reserved room.
QFont captionFont(const QFont& base) {
  QFont font = base;
  font.setWeight(75);
  font.setPixelSize(13);
  return font;
}

}  // namespace

ProfilePageHintGraphicsItem::ProfilePageHintGraphicsItem(QGraphicsItem* parent, QGraphicsScene* scene)
    : HintGraphicsItem(parent, scene) {}

ProfilePageHintGraphicsItem::~ProfilePageHintGraphicsItem() = default;

void ProfilePageHintGraphicsItem::setCaption(const QColor& color, const QString& value) {
  // Must come before the fields change, while boundingRect() still describes the area to be
  // erased.
  prepareGeometryChange();
  hintCaption = value;
  captionColor = color;
  captionShown = true;
  update();
}

void ProfilePageHintGraphicsItem::setCaptionShown(bool shown) {
  if (shown == captionShown) return;
  prepareGeometryChange();
  captionShown = shown;
  update();
}

QRectF ProfilePageHintGraphicsItem::boundingRect() const {
  QRectF rect = HintGraphicsItem::boundingRect();
  if (!captionShown || hintCaption.isEmpty()) return rect;
  // Room for the caption above or below the frame (and the hint block), so
  // that every pixel the caption paints is repainted when it moves.
  const double s = scale > 0 ? scale : 1.0;
  const QFontMetrics metrics(captionFont(font));
  const QStringList lines = hintCaption.split(QLatin1Char('\n'));
  int widest = 0;
  for (const QString& line : lines) widest = std::max(widest, metrics.horizontalAdvance(line));
  double after = 0;
  frameMargins(nullptr, &after, false);
  // Pixels divided by the scale give item units: two 16 pixel lines with a margin of 3 need 32 +
  // 16 + 3 + 4 = 55 pixels, or 27.5 units at scale 2. Both sides get it because the caption can
  // flip below the frame.
  const double height = (lines.size() * metrics.height() + metrics.height() + after + 4) / s;
  rect.adjust(-(widest + 2) / s, -height, (widest + 2) / s, height);
  return rect;
}

QPoint ProfilePageHintGraphicsItem::captionTopLeft(double dx, double dy, const QRect& viewport, int* maxWidth) const {
  const double z = scale;
  const int x0 = roundAway(dx + anchorRect.left() * z);
  const int y0 = roundAway(dy + anchorRect.top() * z);
  const int frameWidth = static_cast<int>((anchorRect.right() - anchorRect.left() + 1) * z);
  const int frameBottom = y0 + static_cast<int>((anchorRect.bottom() - anchorRect.top() + 1) * z) - 1;
  double m = 0;
  frameMargins(nullptr, &m, false);

  const int block = textVisible ? static_cast<int>(text.split(QLatin1Char('\n')).size()) * QFontMetrics(font).height() : 0;
  // When the hint text does not fit below the frame it stands above it, and the caption moves up
  // by its height.
  const bool hintAbove = textVisible && static_cast<int>(frameBottom + m + 1) + block > viewport.bottom();

  const QFontMetrics metrics(captionFont(font));
  const QStringList lines = hintCaption.split(QLatin1Char('\n'));
  int widest = 0;
  for (const QString& line : lines) widest = std::max(widest, metrics.horizontalAdvance(line));
  if (maxWidth) *maxWidth = widest;

  // The whole block stands above the frame: every line, not only the first.
  const int captionHeight = static_cast<int>(lines.size()) * metrics.height();
  int y = static_cast<int>(y0 - m - captionHeight - 2) - (hintAbove ? block : 0);
  // Centres on the frame: x0 = 100, width 50 and text 30 give (200 + 50 - 30 - 1) / 2 = 109.
  int x = (2 * x0 + frameWidth - widest - 1) / 2;
  if (x + widest > viewport.right()) x = viewport.right() - widest + 1;
  // Tested last, so a caption wider than the viewport keeps its start visible.
  if (x < viewport.left()) x = viewport.left();
  if (y < viewport.top()) y = static_cast<int>(frameBottom + m + 1) + block;
  return QPoint(x, y);
}

void ProfilePageHintGraphicsItem::paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) {
  HintGraphicsItem::paint(painter, option, widget);
  if (!captionShown) return;
  const QTransform world = painter->worldTransform();
  int widest = 0;
  const QPoint at = captionTopLeft(world.dx(), world.dy(), painter->viewport(), &widest);
  const QFont font = captionFont(this->font);
  const QFontMetrics metrics(font);

  painter->save();
  // The position already includes the world offset; keeping the transform would apply it twice and
  // scale the text.
  painter->resetTransform();
  painter->setFont(font);
  int y = at.y();
  for (const QString& line : hintCaption.split(QLatin1Char('\n'))) {
    const int x = (2 * at.x() + widest - 1 - metrics.horizontalAdvance(line)) / 2;
    const int baseline = y + metrics.ascent();
    painter->setPen(Qt::black);
    // Nine black copies shifted by up to one pixel form an outline under the coloured text.
    for (int oy = -1; oy <= 1; ++oy)
      for (int ox = -1; ox <= 1; ++ox) painter->drawText(QPoint(x + ox, baseline + oy), line);
    painter->setPen(captionColor);
    painter->drawText(QPoint(x, baseline), line);
    y += metrics.height();
  }
  painter->restore();
}
