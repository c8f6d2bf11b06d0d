/*
 * Draws the icons of the user interface from code, picked by file name, onto an image the caller
 * provides. A table built on first use maps a name to a Drawing, which is either a plain function
 * or a closure that a factory made with its colours and options bound in. drawIcon looks up the
 * name, scales a painter so that the drawings can work in logical pixels, and runs the drawing on
 * a Canvas around that painter. The drawings are put together from shared helpers for strokes,
 * shapes, badges and small pictures, and later shapes cover earlier ones, so the order of calls
 * within a drawing matters.
 */
#include "tools/icongen/icon_artist.h"

#include <QFont>
#include <QHash>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QRadialGradient>
#include <cmath>
#include <cstdint>
#include <functional>

namespace {

// Geometry is in logical pixels; one-pixel strokes sit on half-pixel
// coordinates, so they stay sharp at scale 1 and 2.
struct Canvas {
  // Refers to the local painter of drawIcon, so a Canvas must not be kept after the drawing
  // returns.
  QPainter& p;
  double w;
  double h;
  // The painter's transform already includes this factor. Only pixelPattern needs it, to count
  // physical pixels; multiplying coordinates by it elsewhere would scale them twice.
  double scale;
};

using Drawing = std::function<void(Canvas&)>;

constexpr double kPi = 3.14159265358979323846;

// Glyphs of the platform look, glyphs of the dark theme, and the accents.
const QColor kInk(60, 60, 60);
const QColor kInkLight(222, 222, 222);
const QColor kBlue(38, 112, 200);
const QColor kLightBlue(150, 200, 255);
const QColor kTeal(20, 146, 146);
const QColor kLightTeal(120, 214, 214);
const QColor kAmber(224, 140, 32);
const QColor kLightAmber(250, 196, 112);
const QColor kRed(208, 64, 58);
const QColor kGreen(50, 158, 82);
const QColor kLightGreen(124, 214, 144);
const QColor kYellow(246, 190, 40);
const QColor kOrange(214, 92, 48);
const QColor kLightOrange(244, 156, 116);

QColor grey(int level, int alpha = 255) { return QColor(level, level, level, alpha); }

// Round caps reach half the width past the end points: a line from x = 3 to 9 with width 2 covers
// 2 to 10. Use squarePen where a line has to stop exactly at its ends.
QPen pen(const QColor& color, double width = 1.0) {
  QPen result(color, width);
  result.setCapStyle(Qt::RoundCap);
  result.setJoinStyle(Qt::RoundJoin);
  return result;
}

// Flat caps end the stroke at its end points and mitred joins keep corners sharp, which suits
// axes, slider tracks and text lines.
QPen squarePen(const QColor& color, double width = 1.0) {
  QPen result(color, width);
  result.setCapStyle(Qt::FlatCap);
  result.setJoinStyle(Qt::MiterJoin);
  return result;
}

// Fills without an outline, so the shape covers just the area between the points. Saving and
// restoring the painter lets callers go on with the pen, brush and transform they had set.
void fillPolygon(QPainter& p, std::initializer_list<QPointF> points, const QColor& color) {
  p.save();
  p.setPen(Qt::NoPen);
  p.setBrush(color);
  p.drawPolygon(QPolygonF(QVector<QPointF>(points)));
  p.restore();
}

// The line is left open and nothing is filled; repeat the first point to close a shape.
void polyline(QPainter& p, std::initializer_list<QPointF> points, const QPen& stroke) {
  p.save();
  p.setPen(stroke);
  p.setBrush(Qt::NoBrush);
  p.drawPolyline(QPolygonF(QVector<QPointF>(points)));
  p.restore();
}

// The stroke is centred on the edge, half inside and half outside. A one-pixel pen on the
// rectangle (0.5, 0.5, 15, 15) therefore covers whole pixels and exactly fills a 16-pixel icon. A
// radius of 0 gives square corners.
void roundRect(QPainter& p, const QRectF& r, double radius, const QBrush& fill, const QPen& stroke) {
  p.save();
  p.setPen(stroke);
  p.setBrush(fill);
  p.drawRoundedRect(r, radius, radius);
  p.restore();
}

// With the default stroke this is a bare filled disc; Qt::NoBrush as the fill together with a pen
// gives a plain ring.
void disc(QPainter& p, const QPointF& centre, double radius, const QBrush& fill, const QPen& stroke = Qt::NoPen) {
  p.save();
  p.setPen(stroke);
  p.setBrush(fill);
  p.drawEllipse(centre, radius, radius);
  p.restore();
}

// A triangle pointing in the direction (dx, dy) with its tip at tip.
void arrowHead(QPainter& p, const QPointF& tip, double dx, double dy, double length, double halfWidth,
               const QColor& color) {
  // The direction may have any length, since it is normalised here, but it must not be (0, 0),
  // which would divide by zero.
  const double n = std::hypot(dx, dy);
  dx /= n;
  dy /= n;
  // The base corners lie to both sides of the axis, along the direction turned by a quarter. For
  // the tip (14, 6.5), direction (1, 0), length 4.5 and half width 3.2, the base centre is (9.5,
  // 6.5) and the corners are (9.5, 9.7) and (9.5, 3.3).
  const QPointF base = tip - QPointF(dx, dy) * length;
  const QPointF side(-dy * halfWidth, dx * halfWidth);
  fillPolygon(p, {tip, base + side, base - side}, color);
}

// A curve through point(t) for t from 0 to 1 in the given number of steps, stroked.
void strokeCurve(QPainter& p, int steps, const std::function<QPointF(double)>& point, const QPen& stroke) {
  QPainterPath path;
  path.moveTo(point(0));
  // The cast comes before the division, because in integers i / steps would be 0 until the last
  // step. The last step gives exactly 1, so the curve reaches its end point. At least one step is
  // needed for a line.
  for (int i = 1; i <= steps; ++i) path.lineTo(point(static_cast<double>(i) / steps));
  p.save();
  p.setPen(stroke);
  p.setBrush(Qt::NoBrush);
  p.drawPath(path);
  p.restore();
}

// Letters as outlines, centred on the rectangle.
void centredText(QPainter& p, const QRectF& r, const QString& text, double pixelSize, const QColor& color) {
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setBold(true);
  // The text is laid out at a fixed 100 pixels and the outline scaled afterwards, because a font's
  // pixel size is a whole number while callers also ask for sizes such as 8.5.
  font.setPixelSize(100);
  QPainterPath path;
  path.addText(0, 0, font, text);
  const double factor = pixelSize / 100.0;
  QTransform transform;
  transform.scale(factor, factor);
  path = transform.map(path);
  // Centring uses the bounds of the outline and not the font's line height, so capitals without
  // descenders do not sit too high. The bounds must be taken after the scaling.
  const QRectF bounds = path.boundingRect();
  path.translate(r.center() - bounds.center());
  p.save();
  p.setPen(Qt::NoPen);
  p.setBrush(color);
  p.drawPath(path);
  p.restore();
}

// A per-pixel picture: value(x, y) at logical coordinates gives the colour of
// each physical pixel of the rectangle.
void pixelPattern(Canvas& c, const QRectF& r, const std::function<QColor(double, double)>& value) {
  // Rounding instead of truncating keeps a product that falls just under a whole number from
  // losing a row or column. A 21 x 15 rectangle at scale 2 gives a 42 x 30 image.
  const int width = static_cast<int>(std::lround(r.width() * c.scale));
  const int height = static_cast<int>(std::lround(r.height() * c.scale));
  QImage image(width, height, QImage::Format_ARGB32);
  // Samples are taken at pixel centres. At scale 2 the first two columns lie at left + 0.25 and
  // left + 0.75, so in a rectangle at whole coordinates both fall into the same logical pixel and
  // get the same cellNoise value.
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      image.setPixel(x, y, value(r.left() + (x + 0.5) / c.scale, r.top() + (y + 0.5) / c.scale).rgba());
  // The painter's scale brings the rectangle back to the image's own size in physical pixels, so
  // the pattern lands one to one.
  c.p.drawImage(r, image);
}

// A fixed pseudo-random value in [0, 1) per logical pixel, the same at both scales.
double cellNoise(double x, double y, uint32_t seed) {
  // Rounding down gives one value for a whole cell. The products are signed ints, so cell numbers
  // must stay small: for x, 29 * 73856093 = 2141826697 is the last that fits below 2^31.
  uint32_t v = static_cast<uint32_t>(static_cast<int>(std::floor(x)) * 73856093) ^
               static_cast<uint32_t>(static_cast<int>(std::floor(y)) * 19349663) ^ (seed * 83492791u);
  // The shifts fold the high bits into the low ones, since only the low 16 bits are used for the
  // result.
  v ^= v >> 13;
  v *= 0x5bd1e995u;
  v ^= v >> 15;
  // The largest result is 65535 / 65536, so 1 itself is never returned.
  return (v & 0xFFFFu) / 65536.0;
}

// Cuts off the fraction instead of rounding: 254.9 becomes 254. Sums of a base and noise may leave
// the range of a colour channel, and QColor does not accept such values.
int clampByte(double v) { return v < 0 ? 0 : v > 255 ? 255 : static_cast<int>(v); }

// ---- Parts shared by several icons

void folder(QPainter& p, const QRectF& r, const QColor& color) {
  // The tab is 3 high and is drawn first; the body starts 1.5 below the top and covers its lower
  // half, so that the two look like one piece.
  const QColor rim = color.darker(150);
  QPainterPath tab;
  tab.addRoundedRect(QRectF(r.left(), r.top(), r.width() * 0.45, 3), 1, 1);
  p.save();
  p.setPen(pen(rim));
  p.setBrush(color.darker(112));
  p.drawPath(tab);
  p.restore();
  roundRect(p, QRectF(r.left(), r.top() + 1.5, r.width(), r.height() - 1.5), 1, color, pen(rim));
}

void openFolder(QPainter& p, const QRectF& r, const QColor& color) {
  const QColor rim = color.darker(150);
  // The back of the folder is darker and 2 narrower than the rectangle, which lets the slanted
  // front flap stand out at the right.
  folder(p, QRectF(r.left(), r.top(), r.width() - 2, r.height()), color.darker(118));
  QPainterPath front;
  const double top = r.top() + r.height() * 0.42;
  // The flap is a parallelogram whose upper edge is shifted 2.5 to the right. It starts at 42
  // percent of the height, leaving the back and its tab visible above it.
  front.moveTo(r.left(), r.bottom());
  front.lineTo(r.left() + 2.5, top);
  front.lineTo(r.right(), top);
  front.lineTo(r.right() - 2.5, r.bottom());
  front.closeSubpath();
  p.save();
  p.setPen(pen(rim));
  p.setBrush(color.lighter(112));
  p.drawPath(front);
  p.restore();
}

// A rectangle whose top right corner is cut off (a disk, a page).
QPainterPath cutCornerRect(const QRectF& r, double cut) {
  QPainterPath path;
  path.moveTo(r.left(), r.top());
  path.lineTo(r.right() - cut, r.top());
  path.lineTo(r.right(), r.top() + cut);
  path.lineTo(r.right(), r.bottom());
  path.lineTo(r.left(), r.bottom());
  path.closeSubpath();
  return path;
}

void floppy(QPainter& p, const QRectF& r, const QColor& color) {
  const QColor rim = color.darker(160);
  p.save();
  p.setPen(pen(rim));
  p.setBrush(color);
  p.drawPath(cutCornerRect(r, 2.5));
  p.restore();
  const double w = r.width();
  roundRect(p, QRectF(r.left() + w * 0.25, r.top(), w * 0.5, r.height() * 0.32), 0.5, grey(235), pen(rim));
  // The slot in the shutter starts 1 below the top so that the rim of the shutter stays whole. For
  // a disk 13 wide it lies 6.76 from the left and is 1.56 wide.
  p.fillRect(QRectF(r.left() + w * 0.52, r.top() + 1, w * 0.12, r.height() * 0.22), rim);
  roundRect(p, QRectF(r.left() + 2, r.top() + r.height() * 0.55, w - 4, r.height() * 0.45), 0.5, grey(250),
            pen(rim));
}

// A landscape picture in a white frame.
void picture(QPainter& p, const QRectF& r, const QColor& frame) {
  p.save();
  QPainterPath clip;
  clip.addRoundedRect(r, 1.5, 1.5);
  // Sky, hills and sun are cut to the rounded corners by this clip.
  p.setClipPath(clip);
  QLinearGradient sky(r.topLeft(), r.bottomLeft());
  sky.setColorAt(0, QColor(126, 182, 240));
  sky.setColorAt(1, QColor(206, 230, 252));
  p.fillRect(r, sky);
  const double w = r.width(), h = r.height();
  fillPolygon(p,
              {QPointF(r.left(), r.bottom()), QPointF(r.left() + w * 0.35, r.top() + h * 0.42),
               QPointF(r.left() + w * 0.55, r.top() + h * 0.7), QPointF(r.left() + w * 0.72, r.top() + h * 0.5),
               QPointF(r.right(), r.top() + h * 0.8), QPointF(r.right(), r.bottom())},
              QColor(62, 148, 78));
  // The sun grows with the picture, 1.08 for a height of 9; the lower bound of 1 takes over below
  // a height of about 8.3, so that it does not vanish.
  disc(p, QPointF(r.left() + w * 0.75, r.top() + h * 0.28), std::max(1.0, h * 0.12), kYellow);
  // This also removes the clip. The frame is drawn after it, as the outer half of its stroke would
  // be cut off otherwise.
  p.restore();
  roundRect(p, r, 1.5, Qt::NoBrush, pen(frame));
}

// A grey picture with noise on its left part, clean on its right.
void noisyPicture(Canvas& c, const QRectF& r, double cleanFrom) {
  pixelPattern(c, r, [&](double x, double y) {
    // Brightness runs from 110 at the top to 210 at the bottom and the noise adds up to 60 either
    // way. With the 20 added to blue the sum can reach about 290, which is why the channels are
    // clamped.
    const double base = 110 + 100 * (y - r.top()) / r.height();
    const double noise = x < cleanFrom ? (cellNoise(x, y, 7) - 0.5) * 120 : 0;
    return QColor(clampByte(base + noise), clampByte(base + noise + 6), clampByte(base + noise + 20));
  });
}

void checkBadge(QPainter& p, const QPointF& centre, double radius) {
  disc(p, centre, radius, kGreen, pen(kGreen.darker(140), 0.8));
  // The tick's coordinates are laid out for a radius of 3.5 and scaled from there. A radius of 4.6
  // gives a factor of about 1.31 and a stroke of about 1.58.
  const double s = radius / 3.5;
  polyline(p,
           {centre + QPointF(-1.8 * s, 0.1 * s), centre + QPointF(-0.5 * s, 1.4 * s),
            centre + QPointF(1.9 * s, -1.3 * s)},
           pen(Qt::white, 1.2 * s));
}

void plusBadge(QPainter& p, const QPointF& centre, double radius) {
  disc(p, centre, radius, kGreen, pen(kGreen.darker(140), 0.8));
  // The arms reach 55 percent of the radius, 2.09 for a radius of 3.8. The flat caps keep them to
  // that length.
  const double a = radius * 0.55;
  p.save();
  p.setPen(squarePen(Qt::white, 1.4));
  p.drawLine(centre + QPointF(-a, 0), centre + QPointF(a, 0));
  p.drawLine(centre + QPointF(0, -a), centre + QPointF(0, a));
  p.restore();
}

// A four-pointed star.
void sparkle(QPainter& p, const QPointF& c, double r, const QColor& color) {
  // The four inner corners lie at 28 percent of the radius on both axes; a smaller share makes the
  // star thinner. Tips and inner corners have to alternate in the list, or the outline would cross
  // itself.
  const double k = r * 0.28;
  fillPolygon(p,
              {c + QPointF(0, -r), c + QPointF(k, -k), c + QPointF(r, 0), c + QPointF(k, k), c + QPointF(0, r),
               c + QPointF(-k, k), c + QPointF(-r, 0), c + QPointF(-k, -k)},
              color);
}

void infoGlyph(QPainter& p, const QPointF& centre, double size, const QColor& color) {
  // The dot reaches 0.45 of the size above the centre and the bar 0.36 below it, so the glyph sits
  // a little high. Callers make up for this with a centre slightly below that of their disc, such
  // as 8.3 against 8.
  disc(p, centre + QPointF(0, -size * 0.34), size * 0.11, color);
  p.fillRect(QRectF(centre.x() - size * 0.09, centre.y() - size * 0.14, size * 0.18, size * 0.5), color);
}

void magnifier(QPainter& p, const QPointF& centre, double radius, const QColor& rim, const QColor& glass) {
  // The distance along x and y to the rim at 45 degrees. The handle starts just beyond it and is
  // drawn before the lens, whose rim then hides the handle's rounded end.
  const double d = radius * 0.7071;
  p.save();
  p.setPen(pen(kInk, radius * 0.5));
  p.drawLine(centre + QPointF(d + 0.6, d + 0.6), centre + QPointF(radius * 1.75, radius * 1.75));
  p.restore();
  disc(p, centre, radius, glass, pen(rim, 1.4));
}

// A noise curve over two axes, as on the profile page.
void profileGraph(QPainter& p, const QRectF& r, const QColor& axes, const QColor& curve) {
  polyline(p, {r.topLeft(), r.bottomLeft(), r.bottomRight()}, squarePen(axes));
  const double w = r.width(), h = r.height();
  QPainterPath path;
  // The curve falls steeply from the upper left and levels out. autoProfile and profilePage place
  // their dots near it with coordinates of their own, so a change of its shape means moving those
  // dots too.
  path.moveTo(r.left() + w * 0.1, r.top() + h * 0.2);
  path.cubicTo(r.left() + w * 0.3, r.top() + h * 0.75, r.left() + w * 0.6, r.top() + h * 0.7,
               r.right() - w * 0.05, r.top() + h * 0.62);
  p.save();
  p.setPen(pen(curve, 1.4));
  p.setBrush(Qt::NoBrush);
  p.drawPath(path);
  p.restore();
}

// Vertical slider tracks with their handles at the given fractions.
void sliders(QPainter& p, const QRectF& r, std::initializer_list<double> positions, const QColor& track,
             const QColor& handle) {
  const int n = static_cast<int>(positions.size());
  int i = 0;
  for (double f : positions) {
    // Tracks are spread evenly and then moved to the middle of a pixel to stay sharp. With a left
    // edge of 2.5, a width of 11 and three sliders, the centres 4.33, 8 and 11.67 become 4.5, 8.5
    // and 11.5.
    const double x = std::floor(r.left() + (i + 0.5) * r.width() / n) + 0.5;
    p.save();
    p.setPen(squarePen(track));
    p.drawLine(QPointF(x, r.top()), QPointF(x, r.bottom()));
    p.restore();
    // Fractions count from the bottom while y grows downwards: 0.6 on a track from 3 to 13 puts
    // the handle at y = 7.
    const double y = r.top() + (1 - f) * r.height();
    roundRect(p, QRectF(x - 2, y - 1.25, 4, 2.5), 0.6, handle, pen(handle.darker(150), 0.6));
    ++i;
  }
}

// ---- The drawings, by family

Drawing checkBox(QColor fill, QColor border, QColor mark) {
  // The colours are captured by value, as in the other factories here, because the closure stays
  // in the catalogue long after the factory has returned.
  return [=](Canvas& c) {
    roundRect(c.p, QRectF(0.5, 0.5, c.w - 1, c.h - 1), 2.5, fill, pen(border));
    // An invalid colour, as QColor() gives, stands for an unchecked box. The tick has fixed
    // coordinates while the box follows the canvas, so another icon size needs another tick.
    if (mark.isValid())
      polyline(c.p, {QPointF(3.4, 7.2), QPointF(5.9, 9.7), QPointF(10.7, 4.3)}, pen(mark, 1.8));
  };
}

Drawing radioButton(QColor fill, QColor border, QColor mark) {
  return [=](Canvas& c) {
    disc(c.p, QPointF(c.w / 2, c.h / 2), c.w / 2 - 0.5, fill, pen(border));
    // As with the check box, an invalid colour leaves the button unmarked. The dot keeps a radius
    // of 3 at any canvas size.
    if (mark.isValid()) disc(c.p, QPointF(c.w / 2, c.h / 2), 3, mark);
  };
}

Drawing downTriangle(QColor color) {
  return [=](Canvas& c) {
    fillPolygon(c.p, {QPointF(0.5, 0.5), QPointF(c.w - 0.5, 0.5), QPointF(c.w / 2, c.h - 0.5)}, color);
  };
}

Drawing upTriangle(QColor color) {
  return [=](Canvas& c) {
    fillPolygon(c.p, {QPointF(0.5, c.h - 0.5), QPointF(c.w - 0.5, c.h - 0.5), QPointF(c.w / 2, 0.5)}, color);
  };
}

Drawing menuArrow(QColor color) {
  return [=](Canvas& c) {
    fillPolygon(c.p, {QPointF(0.5, 1), QPointF(c.w - 0.5, 1), QPointF(c.w / 2, c.h - 0.5)}, color);
  };
}

void sizeGrip(Canvas& c) {
  const QPointF dots[] = {{12, 12}, {8, 12}, {12, 8}, {4, 12}, {8, 8}, {12, 4}};
  for (const QPointF& d : dots) {
    // The dark square is drawn first and one pixel further down and right, so the light one covers
    // a corner of it and the dot looks raised.
    c.p.fillRect(QRectF(d + QPointF(1, 1), QSizeF(2, 2)), grey(40, 200));
    c.p.fillRect(QRectF(d, QSizeF(2, 2)), grey(170));
  }
}

Drawing foldExpand(QColor color) {
  // The three fold marks use fixed coordinates around (5.5, 5.5) and ignore the canvas size, so
  // they belong on an 11-pixel square.
  return [=](Canvas& c) { fillPolygon(c.p, {QPointF(3, 1.5), QPointF(8.5, 5.5), QPointF(3, 9.5)}, color); };
}

Drawing foldCollapse(QColor color) {
  return [=](Canvas& c) { fillPolygon(c.p, {QPointF(1.5, 3), QPointF(9.5, 3), QPointF(5.5, 8.5)}, color); };
}

Drawing foldNone(QColor color) {
  return [=](Canvas& c) { disc(c.p, QPointF(5.5, 5.5), 2.2, color); };
}

Drawing scrollArrow(bool up, QColor color) {
  return [=](Canvas& c) {
    // The margin of 1.5 leaves room for the round caps, which reach 0.8 beyond the end points with
    // this pen.
    const double top = 1.5, bottom = c.h - 1.5, mid = c.w / 2;
    if (up)
      polyline(c.p, {QPointF(1.5, bottom), QPointF(mid, top), QPointF(c.w - 1.5, bottom)}, pen(color, 1.6));
    else
      polyline(c.p, {QPointF(1.5, top), QPointF(mid, bottom), QPointF(c.w - 1.5, top)}, pen(color, 1.6));
  };
}

// A circular arrow turning anticlockwise, its head at the upper left; the
// group form holds a dot in its middle.
Drawing resetArrow(bool group, QColor color) {
  return [=](Canvas& c) {
    const QPointF centre(c.w / 2, c.h / 2 + 0.5);
    const double r = 3.5;
    const QRectF box(centre.x() - r, centre.y() - r, 2 * r, 2 * r);
    // Qt counts degrees anticlockwise from three o'clock. The arc starts at 205, just below the
    // left side, and runs 265 degrees to 470, which is 110: left of the top. The remaining 95
    // degrees are the gap.
    const double start = 205, sweep = 265;
    QPainterPath arc;
    // Without this move the arc would be joined by a line to the path's start at (0, 0).
    arc.arcMoveTo(box, start);
    arc.arcTo(box, start, sweep);
    c.p.save();
    c.p.setPen(pen(color, 1.4));
    // The open arc is not filled because a new painter has no brush and the helpers put back what
    // they change. A brush set earlier in this drawing would fill it.
    c.p.drawPath(arc);
    c.p.restore();
    const double end = (start + sweep) * kPi / 180;
    // The sine is subtracted because y grows downwards. At 110 degrees the end lies about 1.2 left
    // of the centre and 3.3 above it.
    const QPointF point(centre.x() + r * std::cos(end), centre.y() - r * std::sin(end));
    // The direction of travel at the end of the arc, about (-0.94, 0.34) here: to the left and
    // slightly down. The tip is pushed 1.6 along it, half the head's length, so the head sits
    // centred on the end of the arc.
    const double dx = -std::sin(end), dy = -std::cos(end);
    arrowHead(c.p, point + QPointF(dx, dy) * 1.6, dx, dy, 3.2, 2.3, color);
    if (group) disc(c.p, centre, 1.3, color);
  };
}

Drawing popupFolder(QColor body, QColor mark) {
  return [=](Canvas& c) {
    folder(c.p, QRectF(0.5, 1.5, c.w - 1, c.h - 3), body);
    fillPolygon(c.p, {QPointF(3.5, 6.5), QPointF(8.5, 6.5), QPointF(6, 9.2)}, mark);
  };
}

Drawing menuLines(QColor color) {
  return [=](Canvas& c) {
    c.p.save();
    c.p.setPen(squarePen(color, 1.0));
    // With these half-pixel rows and a one-pixel pen, each line fills exactly one row of logical
    // pixels.
    for (double y : {2.5, 5.5, 8.5}) c.p.drawLine(QPointF(1.5, y), QPointF(c.w - 1.5, y));
    c.p.restore();
    fillPolygon(c.p, {QPointF(6, 11.5), QPointF(4, 9.8), QPointF(8, 9.8)}, color);
  };
}

Drawing startTuning(QColor color) {
  return [=](Canvas& c) {
    c.p.save();
    c.p.setPen(pen(color.darker(150), 0.8));
    c.p.setBrush(color);
    c.p.drawPolygon(QPolygonF({QPointF(3, 1.5), QPointF(10.5, 6), QPointF(3, 10.5)}));
    c.p.restore();
  };
}

void finishTuning(Canvas& c) { roundRect(c.p, QRectF(2, 2, 8, 8), 1.5, kRed, pen(kRed.darker(150), 0.8)); }

Drawing openIcon(QColor color) {
  return [=](Canvas& c) { openFolder(c.p, QRectF(1.5, 2.5, c.w - 3, c.h - 5), color); };
}

Drawing saveIcon(QColor color) {
  return [=](Canvas& c) { floppy(c.p, QRectF(1.5, 1.5, c.w - 3, c.h - 3), color); };
}

void openInputImage(Canvas& c) {
  picture(c.p, QRectF(1.5, 4.5, 11, 9), kInk);
  polyline(c.p, {QPointF(10, 6), QPointF(14.5, 1.5)}, pen(kBlue, 1.6));
  polyline(c.p, {QPointF(10.5, 1.5), QPointF(14.5, 1.5), QPointF(14.5, 5.5)}, pen(kBlue, 1.6));
}

void saveOutputImage(Canvas& c) {
  picture(c.p, QRectF(1.5, 1.5, 11, 9), kInk);
  polyline(c.p, {QPointF(12, 8), QPointF(12, 14)}, pen(kGreen, 1.6));
  // The head is 3.2 long with its tip at 15.2, so its base is at 12 and hides the end of the shaft
  // at 14.
  arrowHead(c.p, QPointF(12, 15.2), 0, 1, 3.2, 2.6, kGreen);
}

void autoProfile(Canvas& c) {
  profileGraph(c.p, QRectF(1.5, 2.5, 12, 12), kInk, kTeal);
  // Placed by hand along the curve of profileGraph for this rectangle.
  for (const QPointF& d : {QPointF(4, 6), QPointF(6.5, 10), QPointF(10, 11)}) disc(c.p, d, 1.1, kTeal.darker(130));
  sparkle(c.p, QPointF(12, 4), 3.5, kAmber);
}

void autoMatch(Canvas& c) {
  magnifier(c.p, QPointF(6.5, 6.5), 4.8, kTeal.darker(120), QColor(220, 242, 242));
  polyline(c.p, {QPointF(4.2, 6.6), QPointF(6, 8.4), QPointF(9, 4.8)}, pen(kTeal.darker(130), 1.5));
}

// Two profile cards and a magnifier over them; laid out for the icon's own proportions.
void autoMatch2(Canvas& c) {
  // Sizes are laid out for a height of 15. The cards are placed from the left edge and the
  // magnifier with its tick from the right edge, so a wider icon moves them apart without
  // stretching them.
  const double s = c.h / 15.0;
  roundRect(c.p, QRectF(0.5, 0.5, 8 * s, 10 * s), 1, grey(250), pen(kInk));
  profileGraph(c.p, QRectF(2 * s, 2.5 * s, 5 * s, 6 * s), grey(150), kTeal);
  roundRect(c.p, QRectF(3 * s, 3 * s, 8 * s, 10 * s), 1, grey(250), pen(kInk));
  profileGraph(c.p, QRectF(4.5 * s, 5 * s, 5 * s, 6 * s), grey(150), kAmber);
  magnifier(c.p, QPointF(c.w - 5.5 * s, 5.5 * s), 3.8 * s, kTeal.darker(120), QColor(220, 242, 242, 220));
  polyline(c.p,
           {QPointF(c.w - 7.3 * s, 5.6 * s), QPointF(c.w - 5.9 * s, 7 * s), QPointF(c.w - 3.6 * s, 4.1 * s)},
           pen(kTeal.darker(130), 1.3));
}

void autoFineTune(Canvas& c) {
  sliders(c.p, QRectF(1.5, 4, 10, 10.5), {0.3, 0.75, 0.5}, grey(130), kBlue);
  sparkle(c.p, QPointF(12.5, 3.5), 3.3, kAmber);
}

void manualFineTune(Canvas& c) {
  QPen dashed(kInk, 1);
  // Dash lengths are counted in pen widths, so for this one-pixel pen they are 2 and 1.5 pixels,
  // before the caps lengthen the dashes.
  dashed.setDashPattern({2, 1.5});
  roundRect(c.p, QRectF(0.5, 0.5, 15, 15), 0, Qt::NoBrush, dashed);
  sliders(c.p, QRectF(2.5, 3, 11, 10), {0.6, 0.25, 0.8}, grey(130), kBlue);
}

void autoComplete(Canvas& c) {
  const double heights[] = {6, 10, 8};
  // The bars share their bottom at 14.5 and stand 3.5 apart, which leaves a gap of 1. The middle
  // one is 10 high and so starts at 4.5.
  for (int i = 0; i < 3; ++i)
    roundRect(c.p, QRectF(1.5 + i * 3.5, 14.5 - heights[i], 2.5, heights[i]), 0.5, kBlue, pen(kBlue.darker(140), 0.6));
  // Drawn last, because it overlaps the top of the third bar.
  checkBadge(c.p, QPointF(12, 5), 3.6);
}

void addVariant(Canvas& c) {
  roundRect(c.p, QRectF(4.5, 1.5, 10, 8), 1, grey(225), pen(kInk));
  roundRect(c.p, QRectF(1.5, 4.5, 10, 8), 1, grey(250), pen(kInk));
  plusBadge(c.p, QPointF(11.5, 11.5), 3.8);
}

// A curved arrow to the left (mirrored: to the right).
Drawing turnArrow(bool mirrored, QColor color) {
  return [=](Canvas& c) {
    c.p.save();
    if (mirrored) {
      // Together the two steps turn x into width - x: in a 16-pixel icon, 13.5 becomes 2.5. The
      // translation has to come first, or the arrow would land left of the canvas.
      c.p.translate(c.w, 0);
      c.p.scale(-1, 1);
    }
    // A dark rim keeps the arrow visible on light and on dark buttons.
    QPainterPath path;
    path.moveTo(13.5, 13);
    path.cubicTo(14.5, 7.5, 10.5, 4.8, 5.5, 5.8);
    const QColor rim = color.darker(190);
    c.p.setPen(pen(rim, 3.2));
    c.p.drawPath(path);
    arrowHead(c.p, QPointF(0.4, 6.4), -1, 0.1, 6.2, 4.2, rim);
    // The second pass repeats the arrow in its own colour with a thinner stroke and a smaller
    // head. Strokes of 3.2 and 1.8 leave a rim of 0.7 on both sides, so both passes must follow
    // the same path.
    c.p.setPen(pen(color, 1.8));
    c.p.drawPath(path);
    arrowHead(c.p, QPointF(1.5, 6.3), -1, 0.1, 4.6, 3.0, color);
    c.p.restore();
  };
}

Drawing trash(QColor line, QColor fill) {
  return [=](Canvas& c) {
    c.p.save();
    c.p.setPen(pen(line, 1.2));
    c.p.setBrush(fill);
    c.p.drawPolygon(QPolygonF({QPointF(3.5, 4.5), QPointF(12.5, 4.5), QPointF(11.5, 14.5), QPointF(4.5, 14.5)}));
    c.p.setPen(squarePen(line, 1.0));
    for (double x : {6.5, 8.0, 9.5}) c.p.drawLine(QPointF(x, 6.5), QPointF(x, 12.5));
    c.p.setPen(pen(line, 1.5));
    c.p.drawLine(QPointF(2, 3.5), QPointF(14, 3.5));
    c.p.setPen(pen(line, 1.0));
    // The handle is an outline only; the brush still set for the body would fill it.
    c.p.setBrush(Qt::NoBrush);
    c.p.drawRect(QRectF(6.5, 1.5, 3, 2));
    c.p.restore();
  };
}

void info(Canvas& c) {
  disc(c.p, QPointF(8, 8), 7, kBlue, pen(kBlue.darker(130), 1));
  infoGlyph(c.p, QPointF(8, 8.3), 11, Qt::white);
}

void infoWhite(Canvas& c) {
  disc(c.p, QPointF(8, 8), 6.6, Qt::NoBrush, pen(grey(240), 1.4));
  infoGlyph(c.p, QPointF(8, 8.3), 11, grey(240));
}

void document(QPainter& p, const QRectF& r, const QColor& line, const QColor& fill) {
  p.save();
  p.setPen(pen(line));
  p.setBrush(fill);
  p.drawPath(cutCornerRect(r, 3));
  // The fold of the page corner. Its offsets of 3 match the cut passed to cutCornerRect above, so
  // the two have to change together.
  p.drawPolyline(QPolygonF({QPointF(r.right() - 3, r.top()), QPointF(r.right() - 3, r.top() + 3),
                            QPointF(r.right(), r.top() + 3)}));
  p.restore();
}

void infoPreset(Canvas& c) {
  document(c.p, QRectF(2.5, 0.5, 10, 14), kInk, grey(252));
  c.p.save();
  c.p.setPen(squarePen(kAmber.darker(110), 1));
  for (double y : {4.5, 6.5, 8.5}) c.p.drawLine(QPointF(4.5, y), QPointF(9.5, y));
  c.p.restore();
  disc(c.p, QPointF(11.5, 11.5), 4, kBlue, pen(kBlue.darker(130), 0.8));
  infoGlyph(c.p, QPointF(11.5, 11.7), 6.5, Qt::white);
}

// Uses the same page and disc geometry as infoPreset, but in greys and without the text lines, so
// that the two icons line up when one replaces the other.
void infoPresetEmpty(Canvas& c) {
  document(c.p, QRectF(2.5, 0.5, 10, 14), grey(130), grey(245));
  disc(c.p, QPointF(11.5, 11.5), 4, grey(200), pen(grey(140), 0.8));
  infoGlyph(c.p, QPointF(11.5, 11.7), 6.5, grey(250));
}

void sun(QPainter& p, bool adjusted) {
  const QPointF centre(8, 8);
  const QColor rim(176, 110, 0);
  p.save();
  p.setPen(pen(rim, 1.4));
  for (int i = 0; i < 8; ++i) {
    const double a = i * kPi / 4;
    // Eight rays, 45 degrees apart, run from 5.2 to 7 from the centre. The disc ends at 3.4, which
    // leaves a visible gap between it and the rays.
    p.drawLine(centre + QPointF(std::cos(a), std::sin(a)) * 5.2, centre + QPointF(std::cos(a), std::sin(a)) * 7);
  }
  p.restore();
  disc(p, centre, 3.4, kYellow, pen(rim, 1));
  if (adjusted) {
    QPainterPath half;
    half.moveTo(centre);
    // Starts at the top and sweeps 180 degrees anticlockwise, so the left half is darkened. As the
    // path begins at the centre, a line to the start of the arc is added by itself.
    half.arcTo(QRectF(centre.x() - 3.4, centre.y() - 3.4, 6.8, 6.8), 90, 180);
    half.closeSubpath();
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(kInk);
    p.drawPath(half);
    p.restore();
    // The dark half covered the inner part of the rim there, so the rim is drawn again.
    disc(p, centre, 3.4, Qt::NoBrush, pen(rim, 1));
  }
}

Drawing gammaCurve(QColor axes, QColor curve) {
  return [=](Canvas& c) {
    polyline(c.p, {QPointF(1.5, 1.5), QPointF(1.5, 14.5), QPointF(14.5, 14.5)}, squarePen(axes));
    // Maps 0 to the corner (2, 14) and 1 to (14, 2), with y turned over. The middle, 0.5, gives
    // about 0.73 and so the point (8, 5.24), well above the diagonal.
    strokeCurve(c.p, 24, [](double x) { return QPointF(2 + 12 * x, 14 - 12 * std::pow(x, 1 / 2.2)); },
                pen(curve, 1.6));
  };
}

Drawing doubleChevron(bool down, QColor color) {
  return [=](Canvas& c) {
    // The chevrons are 4 high and start 5 apart, so their shapes leave 1 between them before the
    // stroke width is counted.
    for (double y : {3.5, 8.5}) {
      if (down)
        polyline(c.p, {QPointF(3, y), QPointF(8, y + 4), QPointF(13, y)}, pen(color, 1.8));
      else
        polyline(c.p, {QPointF(3, y + 4), QPointF(8, y), QPointF(13, y + 4)}, pen(color, 1.8));
    }
  };
}

void profileOpenLong(Canvas& c) {
  roundRect(c.p, QRectF(9.5, 1.5, 9, 11), 1, grey(252), pen(kInk));
  profileGraph(c.p, QRectF(11.5, 3.5, 5.5, 6.5), grey(150), kTeal);
  // The folder reaches to 13.5 and is drawn over the left part of the card, which starts at 9.5,
  // so the card seems to stick out behind it.
  openFolder(c.p, QRectF(0.5, 4.5, 13, 10.5), kTeal);
}

Drawing putSelection(QColor frame, QColor arrow) {
  return [=](Canvas& c) {
    QPen dashed(frame, 1);
    dashed.setDashPattern({2, 1.5});
    roundRect(c.p, QRectF(7.5, 0.5, 12, 12), 0, Qt::NoBrush, dashed);
    // The shaft ends at 10, just inside the head, whose base lies at 14 - 4.5 = 9.5. The frame
    // starts at 7.5, so the arrow points into it.
    polyline(c.p, {QPointF(1, 6.5), QPointF(10, 6.5)}, pen(arrow, 1.8));
    arrowHead(c.p, QPointF(14, 6.5), 1, 0, 4.5, 3.2, arrow);
  };
}

void snapshotRemove(Canvas& c) {
  c.p.save();
  c.p.setPen(pen(grey(70), 1.3));
  c.p.drawLine(QPointF(1.2, 0.8), QPointF(5.8, 5.2));
  c.p.drawLine(QPointF(5.8, 0.8), QPointF(1.2, 5.2));
  c.p.restore();
}

void warning(Canvas& c) {
  c.p.save();
  c.p.setPen(pen(QColor(170, 110, 0), 0.8));
  c.p.setBrush(kYellow);
  c.p.drawPolygon(QPolygonF({QPointF(5, 0.6), QPointF(9.5, 9.4), QPointF(0.5, 9.4)}));
  c.p.restore();
  c.p.fillRect(QRectF(4.4, 3.3, 1.2, 3.6), grey(40));
  c.p.fillRect(QRectF(4.4, 7.6, 1.2, 1.1), grey(40));
}

// ---- Viewer modes and channels

void modeNormal(Canvas& c) { picture(c.p, QRectF(0.5, 2.5, 15, 11), kInk); }

// The first box of the list gets the stronger blue and the rest a pale one, so callers have to
// pass the main view first.
void layoutBoxes(QPainter& p, std::initializer_list<QRectF> boxes) {
  bool first = true;
  for (const QRectF& box : boxes) {
    roundRect(p, box, 0.8, first ? QColor(96, 150, 220) : QColor(196, 218, 246), pen(kInk));
    first = false;
  }
}

void mode2x2(Canvas& c) {
  layoutBoxes(c.p, {QRectF(0.5, 1.5, 7, 6), QRectF(8.5, 1.5, 7, 6), QRectF(0.5, 8.5, 7, 6), QRectF(8.5, 8.5, 7, 6)});
}

void mode13b(Canvas& c) {
  // The lower boxes are 4, 5 and 4 wide with gaps of 1, which adds up to the 15 of the large box;
  // the middle one takes the spare pixel to keep the edges on half pixels.
  layoutBoxes(c.p, {QRectF(0.5, 0.5, 15, 9), QRectF(0.5, 10.5, 4, 4), QRectF(5.5, 10.5, 5, 4), QRectF(11.5, 10.5, 4, 4)});
}

void mode13r(Canvas& c) {
  // The same split as mode13b, turned on its side: the large box comes first and the small ones
  // are 4, 5 and 4 high.
  layoutBoxes(c.p, {QRectF(0.5, 0.5, 10, 15), QRectF(11.5, 0.5, 4, 4), QRectF(11.5, 5.5, 4, 5), QRectF(11.5, 11.5, 4, 4)});
}

const QColor kLumaColour(128, 128, 128);
const QColor kCrColour(210, 66, 58);
const QColor kCbColour(48, 98, 214);

void channelRgb(Canvas& c) {
  c.p.save();
  // Adds the colours where the discs overlap, as light does, so red and green give yellow and the
  // middle turns nearly white. disc saves and restores the painter's state, so the mode holds for
  // all three calls, and the restore below ends it.
  c.p.setCompositionMode(QPainter::CompositionMode_Plus);
  disc(c.p, QPointF(8, 5.6), 4.6, QColor(230, 0, 0, 230));
  disc(c.p, QPointF(5.4, 10.2), 4.6, QColor(0, 200, 0, 230));
  disc(c.p, QPointF(10.6, 10.2), 4.6, QColor(0, 60, 255, 230));
  c.p.restore();
}

Drawing channelDisc(QColor color) {
  return [=](Canvas& c) {
    // The gradient's centre is up and left of the disc's centre at (8, 8), which makes the disc
    // look lit from there. Beyond a distance of 8 the plain colour continues.
    QRadialGradient shade(QPointF(6, 6), 8);
    shade.setColorAt(0, color.lighter(135));
    shade.setColorAt(1, color);
    disc(c.p, QPointF(8, 8), 6.5, shade, pen(color.darker(150), 1));
  };
}

Drawing channelBadge(QColor color, QString letters) {
  return [=](Canvas& c) {
    roundRect(c.p, QRectF(0.5, 0.5, 15, 15), 3, color, pen(color.darker(145), 1));
    // Two letters need a smaller size than one to fit inside the 15-pixel badge.
    centredText(c.p, QRectF(0, 0.5, 16, 15), letters, letters.size() == 1 ? 11 : 8.5, Qt::white);
  };
}

void channelYCrCb(Canvas& c) {
  const QColor colours[] = {kLumaColour, kCrColour, kCbColour};
  // Bars 4.5 wide at steps of 5.25 leave gaps of 0.75, and the third ends at 11 + 4.5 = 15.5.
  for (int i = 0; i < 3; ++i)
    roundRect(c.p, QRectF(0.5 + i * 5.25, 1.5, 4.5, 13), 1, colours[i], pen(colours[i].darker(145), 0.8));
}

void channelAssist(Canvas& c) {
  QLinearGradient blend(QPointF(1, 1), QPointF(15, 15));
  blend.setColorAt(0, kLumaColour.lighter(120));
  blend.setColorAt(0.5, kCrColour.lighter(115));
  blend.setColorAt(1, kCbColour.lighter(110));
  roundRect(c.p, QRectF(0.5, 0.5, 15, 15), 3, blend, pen(kInk, 1));
  // One full wave of height 2.5 around the middle. Since y grows downwards, it dips first and
  // rises in its second half.
  strokeCurve(c.p, 20, [](double t) { return QPointF(2.5 + 11 * t, 8 + 2.5 * std::sin(t * 2 * kPi)); },
              pen(Qt::white, 1.5));
}

Drawing channelFrequencies(QColor color) {
  return [=](Canvas& c) {
    // Wave lengths in pixels. Over a width of 14 they give about 4.7, 2.5 and 1.3 waves, from the
    // top row to the bottom one.
    const double periods[] = {3, 5.5, 11};
    for (int row = 0; row < 3; ++row) {
      // The rows are centred at 3, 8 and 13. Waves of 1.6 up and down leave 1.8 between
      // neighbouring rows, less the stroke.
      const double mid = 3 + row * 5, period = periods[row];
      strokeCurve(
          c.p, 60, [=](double t) { return QPointF(1 + 14 * t, mid + 1.6 * std::sin(14 * t / period * 2 * kPi)); },
          pen(color, 1.3));
    }
  };
}

// ---- The examples beside the side-panel sliders (23 x 17)

void exampleFrame(Canvas& c, const std::function<QColor(double, double)>& value) {
  // Starts at whole coordinates, so that the samples of pixelPattern match the logical pixel grid.
  // The callback gets coordinates of the whole icon, beginning at 1, and not ones relative to this
  // rectangle.
  const QRectF inner(1, 1, c.w - 2, c.h - 2);
  c.p.save();
  QPainterPath clip;
  clip.addRoundedRect(inner, 1.5, 1.5);
  c.p.setClipPath(clip);
  pixelPattern(c, inner, value);
  // Ends the clip before the border is drawn, which lies outside the inner rectangle.
  c.p.restore();
  roundRect(c.p, QRectF(0.5, 0.5, c.w - 1, c.h - 1), 2, Qt::NoBrush, pen(grey(80)));
}

QColor greyPixel(double v) {
  const int g = clampByte(v);
  // Blue is 8 higher for a slightly cool grey. It is clamped on its own, as 250 + 8 would leave
  // the range.
  return QColor(g, g, clampByte(v + 8));
}

// Diagonal waves of the band's size.
Drawing frequencyExample(double period) {
  return [=](Canvas& c) {
    exampleFrame(c, [=](double x, double y) {
      // A period of 0 asks for a plain ramp from 60 to 210 across the icon, and this early return
      // keeps it out of the division below. ULFImage.png uses it.
      if (period <= 0) return greyPixel(60 + 150 * (x + 0.4 * y) / (c.w + 0.4 * c.h));
      // Grey swings between 50 and 220. The period is measured along x; because of the tilt the
      // waves are closer together across their fronts, about 3.58 for a period of 4.
      return greyPixel(135 + 85 * std::sin((x + 0.5 * y) / period * 2 * kPi));
    });
  };
}

// An edge with the halo that sharpening of that size gives.
Drawing sharpenExample(double halo) {
  return [=](Canvas& c) {
    exampleFrame(c, [=](double x, double y) {
      // The edge passes through the middle of the icon and moves 0.35 to the right with each row
      // down.
      const double edge = c.w * 0.5 + (y - c.h / 2) * 0.35;
      const double d = x - edge;
      // The dark side is 80 and the light side 190. Within the halo's width of the edge they are
      // pushed apart to 28 and 250, so a halo of 2 gives a band two pixels wide on both sides,
      // measured along x.
      if (d < 0) return greyPixel(d > -halo ? 28 : 80);
      return greyPixel(d < halo ? 250 : 190);
    });
  };
}

// Noise with dots, lines or specks of a size.
Drawing speckExample(int kind, double size) {
  return [=](Canvas& c) {
    exampleFrame(c, [=](double x, double y) {
      // The background stays between 100 and 140, well below the 245 of the specks. Adding the
      // kind to the seed gives each kind its own noise.
      const double base = 120 + (cellNoise(x, y, 11 + kind) - 0.5) * 40;
      bool speck = false;
      // Kind 0 draws three dots and kind 1 two lines, both ignoring the size. Higher kinds draw
      // square blocks and need a size above 0, since they divide by it.
      if (kind == 0) {
        for (const QPointF& d : {QPointF(5.5, 5), QPointF(14, 11.5), QPointF(17.5, 4.5)})
          speck = speck || std::hypot(x - d.x(), y - d.y()) < 1.3;
      } else if (kind == 1) {
        speck = (std::fabs(y - (3 + 0.55 * x)) < 0.6 && x > 3 && x < 13) ||
                (std::fabs(x - 17) < 0.6 && y > 3 && y < 13);
      } else {
        // The area is divided into cells three sizes wide, and roughly 45 percent of them hold a
        // block in their upper left corner. For a size of 2 that means 2 x 2 blocks in 6 x 6
        // cells.
        const double cx = std::floor(x / (size * 3)), cy = std::floor(y / (size * 3));
        const double fx = x - cx * size * 3, fy = y - cy * size * 3;
        speck = cellNoise(cx, cy, 40 + kind) < 0.45 && fx < size && fy < size;
      }
      return greyPixel(speck ? 245 : base);
    });
  };
}

// A diagonal edge in steps of a size: smoothed on the right half.
Drawing edgeExample(double step) {
  return [=](Canvas& c) {
    exampleFrame(c, [=](double x, double y) {
      const double line = c.h - 0.7 * x;
      const bool smooth = x > c.w / 2;
      double cover;
      if (smooth) {
        // Coverage rises from 0 to 1 within one pixel around the line, from 0.5 above it to 0.5
        // below, which gives the soft edge.
        cover = std::clamp((y - line) + 0.5, 0.0, 1.0);
      } else {
        // Both coordinates are snapped to the step. For a step of 3 and a height of 17, x = 4
        // snaps to 3, the line there is at 14.9, and that snaps to 12, so pixels from y = 12 down
        // are light.
        const double stepped = c.h - 0.7 * (std::floor(x / step) * step);
        cover = y >= std::floor(stepped / step) * step ? 1.0 : 0.0;
      }
      return greyPixel(70 + 150 * cover);
    });
  };
}

// ---- Page tabs (27 x 19)

void inputPage(Canvas& c) {
  roundRect(c.p, QRectF(0.5, 1.5, 26, 16), 1.5, grey(64), pen(grey(40)));
  // The last pair of holes starts at 2 + 5 * 4.2 = 23 and ends at 25, inside the strip's right
  // edge at 26.5.
  for (int i = 0; i < 6; ++i) {
    c.p.fillRect(QRectF(2 + i * 4.2, 2.5, 2, 1.5), grey(235));
    c.p.fillRect(QRectF(2 + i * 4.2, 15, 2, 1.5), grey(235));
  }
  picture(c.p, QRectF(4.5, 5, 18, 9), grey(40));
}

void profilePage(Canvas& c) {
  roundRect(c.p, QRectF(0.5, 0.5, 26, 18), 1.5, grey(252), pen(kInk));
  profileGraph(c.p, QRectF(3.5, 3.5, 20, 12), grey(120), kTeal);
  for (const QPointF& d : {QPointF(7, 8.5), QPointF(11, 11.2), QPointF(16, 11.7), QPointF(20.5, 10.6)})
    disc(c.p, d, 1.2, kTeal.darker(130));
}

void previewPage(Canvas& c) {
  const QRectF r(0.5, 0.5, 26, 18);
  c.p.save();
  QPainterPath clip;
  clip.addRoundedRect(r, 1.5, 1.5);
  c.p.setClipPath(clip);
  // The noise ends at 13.5, the middle of the icon. The white divider drawn afterwards covers 13
  // to 14 and so hides the change.
  noisyPicture(c, r, 13.5);
  c.p.restore();
  c.p.fillRect(QRectF(13, 0.5, 1, 18), Qt::white);
  roundRect(c.p, r, 1.5, Qt::NoBrush, pen(kInk));
}

void outputPage(Canvas& c) {
  picture(c.p, QRectF(0.5, 0.5, 22, 15), kInk);
  // The badge fills the lower right corner: 22 + 4.6 and half its 0.8 pen reach 27, and 14 + 5
  // reaches 19, the size of the tab.
  checkBadge(c.p, QPointF(22, 14), 4.6);
}

// ---- Navigator pieces: a vertical tab at the left edge, rounded on the right

const QColor kTabBody(118, 118, 118, 235);
const QColor kTabEdge(78, 78, 78, 255);

void tabBody(Canvas& c, double topRadius, double bottomRadius) {
  QPainterPath body;
  body.moveTo(0, 0);
  body.lineTo(c.w - topRadius, 0);
  // A radius of 0 leaves a square corner. The top and bottom pieces round only their outer corner,
  // so the pieces can be joined at their straight ends.
  if (topRadius > 0) body.quadTo(c.w, 0, c.w, topRadius);
  body.lineTo(c.w, c.h - bottomRadius);
  if (bottomRadius > 0) body.quadTo(c.w, c.h, c.w - bottomRadius, c.h);
  body.lineTo(0, c.h);
  body.closeSubpath();
  c.p.save();
  c.p.setPen(Qt::NoPen);
  c.p.setBrush(kTabBody);
  c.p.drawPath(body);
  c.p.restore();
  c.p.save();
  c.p.setPen(squarePen(kTabEdge, 1));
  // The edge line covers just the straight part of the right side and stops where the rounded
  // corners begin.
  c.p.drawLine(QPointF(c.w - 0.5, topRadius), QPointF(c.w - 0.5, c.h - bottomRadius));
  c.p.restore();
}

void navigatorArrow(Canvas& c) {
  tabBody(c, 0, 0);
  fillPolygon(c.p, {QPointF(3, 1.5), QPointF(7.5, 4.5), QPointF(3, 7.5)}, grey(250));
}

void navigatorFiller(Canvas& c) {
  tabBody(c, 0, 0);
  c.p.fillRect(QRectF(0, 1, c.w - 1, 1), QColor(255, 255, 255, 16));
}

void navigatorTop(Canvas& c) { tabBody(c, 4, 0); }
void navigatorBottom(Canvas& c) {
  tabBody(c, 0, 4);
  c.p.fillRect(QRectF(0, 0, 1, c.h), QColor(0, 0, 0, 30));
}

void hideNavigator(Canvas& c) {
  tabBody(c, 3.5, 3.5);
  // Points to the left, the opposite of the triangle in navigatorArrow.
  fillPolygon(c.p, {QPointF(5.5, 8), QPointF(2, 12), QPointF(5.5, 16)}, grey(250));
}

Drawing moveNavigator(bool up) {
  return [=](Canvas& c) {
    roundRect(c.p, QRectF(0.5, 0.5, 10, 10), 2, kTabBody, pen(kTabEdge));
    c.p.save();
    // Turns the bar and the stem upside down for the downward arrow: y becomes height - y, so the
    // bar moves from 2.6 to 8.4 in an 11-pixel icon.
    if (!up) {
      c.p.translate(0, c.h);
      c.p.scale(1, -1);
    }
    c.p.setPen(squarePen(grey(250), 1.2));
    c.p.drawLine(QPointF(2.5, 2.6), QPointF(8.5, 2.6));
    c.p.setPen(squarePen(grey(250), 1.2));
    c.p.drawLine(QPointF(5.5, 6), QPointF(5.5, 9));
    c.p.restore();
    // The head is drawn after the flip has been undone, so its downward form is written out
    // mirrored: 11 - 3.6 = 7.4 and 11 - 6.8 = 4.2. Changing one form means changing the other.
    if (up)
      fillPolygon(c.p, {QPointF(5.5, 3.6), QPointF(2.5, 6.8), QPointF(8.5, 6.8)}, grey(250));
    else
      fillPolygon(c.p, {QPointF(5.5, 7.4), QPointF(2.5, 4.2), QPointF(8.5, 4.2)}, grey(250));
  };
}

// ---- Progress gauges: a ring filling clockwise from the top

QPainterPath ring(const QPointF& centre, double outer, double inner, double startDegrees, double spanDegrees) {
  QPainterPath path;
  const QRectF o(centre.x() - outer, centre.y() - outer, 2 * outer, 2 * outer);
  const QRectF i(centre.x() - inner, centre.y() - inner, 2 * inner, 2 * inner);
  // A full turn is built from two ellipses, whose overlap the path's odd-even fill leaves open as
  // the hole. Arcs would leave a seam where start and end meet. Negative spans run clockwise, and
  // only those are recognised as full here.
  if (spanDegrees <= -360) {
    path.addEllipse(o);
    path.addEllipse(i);
    return path;
  }
  path.arcMoveTo(o, startDegrees);
  path.arcTo(o, startDegrees, spanDegrees);
  // The inner arc runs back from the end angle to the start, and arcTo adds the straight side
  // between the arcs. For a span of -120 from 90, the outer arc ends at -30 and the inner one
  // returns from there to 90.
  path.arcTo(i, startDegrees + spanDegrees, -spanDegrees);
  path.closeSubpath();
  return path;
}

Drawing gauge(int step) {
  return [=](Canvas& c) {
    const QPointF centre(8, 8);
    c.p.save();
    c.p.setPen(pen(grey(135), 1));
    c.p.setBrush(grey(215));
    c.p.drawPath(ring(centre, 7, 3.5, 90, -360));
    // Steps count what is left: 0 gives a full ring, 10 a third of it and 15 none, in which case
    // the green part is skipped.
    const double fraction = (15 - step) / 15.0;
    if (fraction > 0) {
      c.p.setPen(Qt::NoPen);
      c.p.setBrush(kGreen);
      // The green ring lies between radii 4 and 6.5, just inside the one-pixel outlines at 3.5 and
      // 7, so these stay visible.
      c.p.drawPath(ring(centre, 6.5, 4, 90, -360 * fraction));
    }
    c.p.restore();
  };
}

Drawing gaugeHole(bool start) {
  return [=](Canvas& c) {
    QPen dotted(grey(135), 1);
    dotted.setDashPattern({1.5, 1.5});
    c.p.save();
    c.p.setPen(dotted);
    c.p.setBrush(Qt::NoBrush);
    // The same radii as the track in gauge, so the dotted form takes the same place.
    c.p.drawEllipse(QPointF(8, 8), 7, 7);
    c.p.drawEllipse(QPointF(8, 8), 3.5, 3.5);
    c.p.restore();
    if (start) c.p.fillRect(QRectF(7.25, 1.2, 1.5, 3.6), kGreen);
  };
}

// ---- Application icon: a lens over noise that comes out clean

void applicationIcon(Canvas& c) {
  // Coordinates are laid out on a 32-pixel grid, so the 64-pixel icon uses a factor of 2. The
  // rim's pen is not scaled and stays one pixel wide.
  const double s = c.w / 32.0;
  QLinearGradient back(QPointF(0, 0), QPointF(c.w, c.h));
  back.setColorAt(0, QColor(28, 58, 118));
  back.setColorAt(1, QColor(18, 138, 146));
  roundRect(c.p, QRectF(0.5, 0.5, c.w - 1, c.h - 1), 6 * s, back, pen(QColor(14, 40, 80), 1));
  c.p.save();
  QPainterPath clip;
  clip.addRoundedRect(QRectF(1, 1, c.w - 2, c.h - 2), 5.5 * s, 5.5 * s);
  c.p.setClipPath(clip);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 8; ++x) {
      const double v = cellNoise(x, y, 99);
      // Cells with low values stay empty, which leaves a loose scatter of squares instead of a
      // full grid.
      if (v < 0.45) continue;
      // The squares fade towards the right. For a value of 0.9 the opacity is 175 in the first
      // column and 56 in the last.
      c.p.fillRect(QRectF((2 + x * 1.5) * s, (2 + y * 1.75) * s, 1.1 * s, 1.1 * s),
                   QColor(255, 255, 255, static_cast<int>(40 + 150 * (1 - x / 8.0) * v)));
    }
  c.p.restore();
  polyline(c.p, {QPointF(8 * s, 8 * s), QPointF(16 * s, 25 * s), QPointF(24 * s, 8 * s)}, pen(Qt::white, 4.2 * s));
  disc(c.p, QPointF(24 * s, 8 * s), 2.6 * s, kYellow);
}

// Keys are complete file names and are matched exactly, including case. A new icon needs only an
// entry here; a key used twice would silently keep the later drawing.
QHash<QString, Drawing> buildCatalogue() {
  QHash<QString, Drawing> d;
  // Dark style sheet: check boxes and radio buttons on the dark panels.
  const QColor box(58, 58, 58), boxHover(68, 68, 68), boxDisabled(74, 74, 74), boxPressed(93, 93, 149);
  const QColor rim(150, 150, 150), rimHover(215, 215, 215), rimDisabled(102, 102, 102), rimPressed(170, 170, 230);
  const QColor mark(236, 236, 236), markDisabled(128, 128, 128);
  d["CheckBoxUnchecked.png"] = checkBox(box, rim, QColor());
  d["CheckBoxUncheckedHover.png"] = checkBox(boxHover, rimHover, QColor());
  d["CheckBoxUncheckedDisabled.png"] = checkBox(boxDisabled, rimDisabled, QColor());
  d["CheckBoxUncheckedPressed.png"] = checkBox(boxPressed, rimPressed, QColor());
  d["CheckBoxChecked.png"] = checkBox(box, rim, mark);
  d["CheckBoxCheckedHover.png"] = checkBox(boxHover, rimHover, Qt::white);
  d["CheckBoxCheckedDisabled.png"] = checkBox(boxDisabled, rimDisabled, markDisabled);
  d["CheckBoxCheckedPressed.png"] = checkBox(boxPressed, rimPressed, mark);
  d["RadioButtonUnchecked.png"] = radioButton(box, rim, QColor());
  d["RadioButtonUncheckedHover.png"] = radioButton(boxHover, rimHover, QColor());
  d["RadioButtonUncheckedDisabled.png"] = radioButton(boxDisabled, rimDisabled, QColor());
  d["RadioButtonUncheckedPressed.png"] = radioButton(boxPressed, rimPressed, QColor());
  d["RadioButtonChecked.png"] = radioButton(box, rim, mark);
  d["RadioButtonCheckedHover.png"] = radioButton(boxHover, rimHover, Qt::white);
  d["RadioButtonCheckedDisabled.png"] = radioButton(boxDisabled, rimDisabled, markDisabled);
  d["RadioButtonCheckedPressed.png"] = radioButton(boxPressed, rimPressed, mark);
  d["ComboBoxPopupButton.png"] = downTriangle(grey(228));
  d["ComboBoxPopupButtonDisabled.png"] = downTriangle(grey(128));
  d["SpinDarkUp.png"] = upTriangle(grey(196));
  d["SpinDarkUpPressed.png"] = upTriangle(Qt::white);
  d["SpinDarkDown.png"] = downTriangle(grey(196));
  d["SpinDarkDownPressed.png"] = downTriangle(grey(254));
  d["PopupDropdownArrowWhite.png"] = menuArrow(grey(238));
  d["PopupDropdownArrowWhiteDisabled.png"] = menuArrow(grey(126));
  d["SizeGrip.png"] = sizeGrip;

  d["GroupExpand.png"] = foldExpand(grey(92));
  d["GroupCollapse.png"] = foldCollapse(grey(92));
  d["GroupNotCollapsible.png"] = foldNone(grey(92));
  d["GroupExpandDark.png"] = foldExpand(grey(206));
  d["GroupCollapseDark.png"] = foldCollapse(grey(206));
  d["GroupNotCollapsibleDark.png"] = foldNone(grey(206));
  d["SidePanelScrollUp.png"] = scrollArrow(true, grey(120));
  d["SidePanelScrollDown.png"] = scrollArrow(false, grey(120));
  d["SidePanelScrollUpBlack.png"] = scrollArrow(true, grey(16));
  d["SidePanelScrollDownBlack.png"] = scrollArrow(false, grey(16));
  d["SidePanelScrollUpLight.png"] = scrollArrow(true, grey(168));
  d["SidePanelScrollDownLight.png"] = scrollArrow(false, grey(168));
  d["SidePanelScrollUpLightWhite.png"] = scrollArrow(true, Qt::white);
  d["SidePanelScrollDownLightWhite.png"] = scrollArrow(false, grey(253));
  d["PresetResetPartial.png"] = resetArrow(false, kOrange);
  d["PresetResetPartialDark.png"] = resetArrow(false, kLightOrange);
  d["PresetResetPartialGroup.png"] = resetArrow(true, kOrange);
  d["PresetResetPartialGroupDark.png"] = resetArrow(true, kLightOrange);
  d["ProfilePopupButton.png"] = popupFolder(kTeal, Qt::white);
  d["ProfilePopupButtonLight.png"] = popupFolder(kLightTeal, grey(40));
  d["PresetPopupButton.png"] = popupFolder(kAmber, Qt::white);
  d["PresetPopupButtonLight.png"] = popupFolder(kLightAmber, grey(40));
  d["SidePanelMenuPopupButton.png"] = menuLines(kInk);
  d["SidePanelMenuPopupButtonLight.png"] = menuLines(kInkLight);
  d["StartTuning.png"] = startTuning(kGreen);
  d["StartTuningDark.png"] = startTuning(kLightGreen);
  d["FinishTuning.png"] = finishTuning;

  d["ProfileOpen.png"] = openIcon(kTeal);
  d["PresetOpen.png"] = openIcon(kAmber);
  d["ProfileSave.png"] = saveIcon(kTeal);
  d["PresetSave.png"] = saveIcon(kAmber);
  d["OpenInputImage.png"] = openInputImage;
  d["SaveOutputImage.png"] = saveOutputImage;
  d["AutoProfile.png"] = autoProfile;
  d["AutoMatch.png"] = autoMatch;
  d["AutoMatch2.png"] = autoMatch2;
  d["AutoFineTune.png"] = autoFineTune;
  d["ManualFineTune.png"] = manualFineTune;
  d["AutoComplete.png"] = autoComplete;
  d["AddVariant.png"] = addVariant;
  d["Undo.png"] = turnArrow(false, QColor(70, 150, 236));
  d["Redo.png"] = turnArrow(true, QColor(70, 150, 236));
  d["Trash.png"] = trash(kInk, grey(205));
  d["TrashDark.png"] = trash(kInkLight, grey(120));
  d["Info.png"] = info;
  d["InfoWhite.png"] = infoWhite;
  d["InfoPreset.png"] = infoPreset;
  d["InfoPresetEmpty.png"] = infoPresetEmpty;
  d["Brightness.png"] = [](Canvas& c) { sun(c.p, false); };
  d["BrightnessAdjusted.png"] = [](Canvas& c) { sun(c.p, true); };
  d["Gamma.png"] = gammaCurve(kInk, kBlue);
  d["GammaWhite.png"] = gammaCurve(kInkLight, kLightBlue);
  d["ExpandAll.png"] = doubleChevron(true, kInk);
  d["CollapseAll.png"] = doubleChevron(false, kInk);
  d["ProfileOpenLong.png"] = profileOpenLong;
  d["PutSelection.png"] = putSelection(kInk, kBlue);
  d["PutSelectionDark.png"] = putSelection(kInkLight, kLightBlue);
  d["SnapshotRemoveButton.png"] = snapshotRemove;
  d["Warning.png"] = warning;

  d["ModeNormal.png"] = modeNormal;
  d["Mode2x2.png"] = mode2x2;
  d["Mode1+3b.png"] = mode13b;
  d["Mode1+3r.png"] = mode13r;
  d["ChannelRGB.png"] = channelRgb;
  d["ChannelRed.png"] = channelDisc(QColor(220, 40, 40));
  d["ChannelGreen.png"] = channelDisc(QColor(40, 170, 60));
  d["ChannelBlue.png"] = channelDisc(QColor(40, 90, 220));
  d["ChannelY.png"] = channelBadge(kLumaColour.darker(120), QStringLiteral("Y"));
  d["ChannelCr.png"] = channelBadge(kCrColour, QStringLiteral("Cr"));
  d["ChannelCb.png"] = channelBadge(kCbColour, QStringLiteral("Cb"));
  d["ChannelYCrCb.png"] = channelYCrCb;
  d["ChannelYCrCbLowSum.png"] = channelAssist;
  d["ChannelYFreq.png"] = channelFrequencies(kLumaColour.darker(130));
  d["ChannelCrFreq.png"] = channelFrequencies(kCrColour);
  d["ChannelCbFreq.png"] = channelFrequencies(kCbColour);

  d["HFImage.png"] = frequencyExample(2.2);
  d["MFImage.png"] = frequencyExample(4);
  d["LFImage.png"] = frequencyExample(7);
  d["VLFImage.png"] = frequencyExample(13);
  d["ULFImage.png"] = frequencyExample(0);
  d["HFSSImage.png"] = sharpenExample(1);
  d["MFSSImage.png"] = sharpenExample(2);
  d["LFSSImage.png"] = sharpenExample(3.5);
  d["SpeckDot.png"] = speckExample(0, 0);
  d["SpeckLine.png"] = speckExample(1, 0);
  // Kinds 2 to 4 share the block branch of speckExample; the different numbers only change the
  // noise and the choice of cells.
  d["SpeckHF.png"] = speckExample(2, 1);
  d["SpeckMF.png"] = speckExample(3, 2);
  d["SpeckLF.png"] = speckExample(4, 3);
  d["SmEdgesHF.png"] = edgeExample(1.5);
  d["SmEdgesMF.png"] = edgeExample(3);
  d["SmEdgesLF.png"] = edgeExample(5);

  d["InputPage.png"] = inputPage;
  d["ProfilePage.png"] = profilePage;
  d["PreviewPage.png"] = previewPage;
  d["OutputPage.png"] = outputPage;
  d["ShowNavigatorL.png"] = navigatorArrow;
  d["ShowNavigatorFillerL.png"] = navigatorFiller;
  d["ShowNavigatorTopL.png"] = navigatorTop;
  d["ShowNavigatorBottomL.png"] = navigatorBottom;
  d["HideNavigatorL.png"] = hideNavigator;
  d["MoveNavigatorTL.png"] = moveNavigator(true);
  d["MoveNavigatorBL.png"] = moveNavigator(false);
  // The number is padded to two digits, so the names run from y00.png, the full ring, to y15.png,
  // the empty one.
  for (int step = 0; step < 16; ++step) d[QStringLiteral("y%1.png").arg(step, 2, 10, QLatin1Char('0'))] = gauge(step);
  d["y_hole.png"] = gaugeHole(false);
  d["y_hole_start.png"] = gaugeHole(true);
  d["032x032.png"] = applicationIcon;
  d["064x064.png"] = applicationIcon;
  return d;
}

const QHash<QString, Drawing>& catalogue() {
  // Built on the first call and kept until the program ends. The language runs this initialisation
  // once even when several threads arrive together, and the table is not changed afterwards.
  static const QHash<QString, Drawing> table = buildCatalogue();
  return table;
}

}  // namespace

bool canDrawIcon(const QString& name) { return catalogue().contains(name); }

// An unknown name returns false and leaves the image untouched. The image has to be valid and of
// the logical size times the scale; it is not cleared first, so the icon is drawn over what it
// holds.
bool drawIcon(const QString& name, QImage& image, const QSizeF& logical, double scale) {
  const auto it = catalogue().find(name);
  if (it == catalogue().end()) return false;
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing, true);
  // Keeps the images of pixelPattern crisp, because their pixels are not blended with their
  // neighbours when drawn.
  painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
  // From here on a unit is a logical pixel. The image should have a device pixel ratio of 1, as Qt
  // would otherwise apply that ratio on top of this scale.
  painter.scale(scale, scale);
  Canvas canvas{painter, logical.width(), logical.height(), scale};
  it.value()(canvas);
  return true;
}
