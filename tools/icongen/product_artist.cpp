/*
 * Paints the two product pictures from code. drawProductImage looks the name up in the
 * productImages table, creates the image at logical size times scale and hands it to drawLogo or
 * drawPanel. Both scale their painter, so shapes and text are given in logical pixels at either
 * density. The grain is the exception: it is computed for physical pixels, between two painting
 * passes of the logo.
 */
#include "tools/icongen/product_artist.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

// The logo's lower edge and the panel's upper edge share this colour, so
// the two pictures meet without a seam.
const QColor kSeam(12, 20, 38);

// A repeatable value in 0..1 for an integer pixel position.
double grain(int x, int y, uint32_t seed) {
  // Mixes position and seed in unsigned arithmetic, where overflow simply wraps. The low 16 bits
  // divided by 65536 give at most 65535/65536, so 1 itself is not reached. The same position and
  // seed give the same value on each run.
  uint32_t v = static_cast<uint32_t>(x) * 73856093u ^ static_cast<uint32_t>(y) * 19349663u ^ seed * 83492791u;
  v ^= v >> 13;
  v *= 0x5bd1e995u;
  v ^= v >> 15;
  return (v & 0xFFFFu) / 65536.0;
}

// Rounds first, then limits: 254.6 becomes 255, 270 becomes 255 and -12 becomes 0.
int clampByte(double v) { return std::clamp(static_cast<int>(std::lround(v)), 0, 255); }

// Text centred horizontally on x, its baseline at y.
void centredLine(QPainter& p, double x, double y, const QString& text, int pixelSize, bool bold, double spacing,
                 const QColor& color) {
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPixelSize(pixelSize);
  font.setBold(bold);
  font.setLetterSpacing(QFont::AbsoluteSpacing, spacing);
  // The text becomes an outline so that it can be centred by its drawn bounds; the letter spacing
  // after the last letter has no ink and does not push the line to the left. The outline starts
  // with its baseline at 0, so y moves it without any correction.
  QPainterPath path;
  path.addText(0, 0, font, text);
  const QRectF bounds = path.boundingRect();
  path.translate(x - bounds.center().x(), y);
  p.save();
  p.setPen(Qt::NoPen);
  p.setBrush(color);
  p.drawPath(path);
  p.restore();
}

// A small landscape (sky, sun, two hills) in the frame: the left half is
// later covered with grain, the right half stays clean, as the filter does.
void drawScene(QPainter& p, const QRectF& frame) {
  QLinearGradient sky(frame.topLeft(), frame.bottomLeft());
  sky.setColorAt(0, QColor(44, 92, 164));
  sky.setColorAt(0.65, QColor(126, 172, 212));
  sky.setColorAt(1, QColor(180, 206, 224));
  p.fillRect(frame, sky);

  QRadialGradient sun(QPointF(frame.left() + 112, frame.top() + 50), 34);
  sun.setColorAt(0, QColor(255, 226, 120));
  sun.setColorAt(0.55, QColor(250, 196, 72));
  // This stop sits almost on top of the one before it, which gives the disc a sharp edge at about
  // 0.55 * 34 = 18.7 logical pixels; outside it a faint halo fades to nothing.
  sun.setColorAt(0.56, QColor(250, 196, 72, 90));
  sun.setColorAt(1, QColor(250, 196, 72, 0));
  p.setPen(Qt::NoPen);
  p.setBrush(sun);
  p.drawEllipse(QPointF(frame.left() + 112, frame.top() + 50), 34, 34);

  const double l = frame.left(), t = frame.top(), w = frame.width(), h = frame.height();
  // Both hills are placed by fractions of the frame and closed along its bottom edge. The near
  // hill is painted second and covers the lower part of this one.
  QPainterPath far;
  far.moveTo(l, t + h * 0.70);
  far.cubicTo(l + w * 0.25, t + h * 0.48, l + w * 0.45, t + h * 0.52, l + w * 0.62, t + h * 0.64);
  far.cubicTo(l + w * 0.78, t + h * 0.56, l + w * 0.90, t + h * 0.55, l + w, t + h * 0.60);
  far.lineTo(l + w, t + h);
  far.lineTo(l, t + h);
  far.closeSubpath();
  p.setBrush(QColor(38, 112, 120));
  p.drawPath(far);

  QPainterPath near;
  near.moveTo(l, t + h * 0.86);
  near.cubicTo(l + w * 0.30, t + h * 0.70, l + w * 0.60, t + h * 0.92, l + w, t + h * 0.76);
  near.lineTo(l + w, t + h);
  near.lineTo(l, t + h);
  near.closeSubpath();
  QLinearGradient ground(QPointF(l, t + h * 0.7), QPointF(l, t + h));
  ground.setColorAt(0, QColor(28, 84, 70));
  ground.setColorAt(1, QColor(14, 46, 42));
  p.setBrush(ground);
  p.drawPath(near);
}

// Adds luminance and some colour grain to the physical pixels of the rectangle.
void addGrain(QImage& image, const QRect& area) {
  // The area must lie inside the image, since the rows are indexed without a check. QRect's bottom
  // and right are the last pixels inside, hence the <= in both loops.
  for (int y = area.top(); y <= area.bottom(); ++y) {
    auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = area.left(); x <= area.right(); ++x) {
      // Luma runs from -42 to just under 42 and chroma from -15 to just under 15. Chroma is added
      // to red and taken from blue, so pixels turn warmer or colder while green follows luma
      // alone. Separate seeds keep the two patterns from moving together.
      const double luma = (grain(x, y, 11) - 0.5) * 84;
      const double chroma = (grain(x, y, 23) - 0.5) * 30;
      const QRgb c = row[x];
      row[x] =
          qRgb(clampByte(qRed(c) + luma + chroma), clampByte(qGreen(c) + luma), clampByte(qBlue(c) + luma - chroma));
    }
  }
}

// Works in three steps whose order matters: background and scene, then grain, then outline,
// divider and text, which would be speckled if they were painted before the grain.
void drawLogo(QImage& image, double scale) {
  {
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.scale(scale, scale);
    const double w = 272, h = 318;
    QLinearGradient back(QPointF(0, 0), QPointF(0, h));
    back.setColorAt(0, QColor(26, 52, 100));
    back.setColorAt(0.55, QColor(18, 34, 66));
    back.setColorAt(1, kSeam);
    p.fillRect(QRectF(0, 0, w, h), back);
    QRadialGradient glow(QPointF(w / 2, 112), 150);
    glow.setColorAt(0, QColor(40, 170, 180, 70));
    glow.setColorAt(1, QColor(40, 170, 180, 0));
    p.fillRect(QRectF(0, 0, w, h), glow);

    const QRectF frame(32, 36, 208, 150);
    p.save();
    QPainterPath clip;
    clip.addRoundedRect(frame, 8, 8);
    p.setClipPath(clip);
    drawScene(p, frame);
    p.restore();
    // Painting ends here because the code below reads and writes the pixels directly.
    p.end();

    // Grain on the left half of the frame, in physical pixels.
    const QRect noisy(static_cast<int>(std::lround(frame.left() * scale)),
                      static_cast<int>(std::lround(frame.top() * scale)),
                      static_cast<int>(std::lround(frame.width() / 2 * scale)),
                      static_cast<int>(std::lround(frame.height() * scale)));
    // The mask is opaque where the rounded frame covers a whole pixel. Corner pixels that are
    // covered partly or not at all stay below 255 and are left as painted, so the grain does not
    // square off the rounded corners.
    QImage mask(image.size(), QImage::Format_ARGB32_Premultiplied);
    mask.fill(Qt::transparent);
    {
      QPainter m(&mask);
      m.setRenderHint(QPainter::Antialiasing, true);
      m.scale(scale, scale);
      m.setPen(Qt::NoPen);
      m.setBrush(Qt::white);
      m.drawRoundedRect(frame, 8, 8);
    }
    // Grain goes over the full rectangle in a copy, and only the pixels the mask allows are
    // brought back. At scale 2 that rectangle is 208 x 300 pixels, starting at (64, 72).
    QImage noisyCopy = image.copy();
    addGrain(noisyCopy, noisy);
    for (int y = noisy.top(); y <= noisy.bottom(); ++y) {
      auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
      const auto* from = reinterpret_cast<const QRgb*>(noisyCopy.constScanLine(y));
      const auto* inside = reinterpret_cast<const QRgb*>(mask.constScanLine(y));
      for (int x = noisy.left(); x <= noisy.right(); ++x)
        if (qAlpha(inside[x]) == 255) row[x] = from[x];
    }
  }

  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing, true);
  p.scale(scale, scale);
  const QRectF frame(32, 36, 208, 150);
  p.setPen(QPen(QColor(210, 228, 244, 150), 1.0));
  p.setBrush(Qt::NoBrush);
  // Moved in by half a pixel on each side, so the one-pixel stroke lies within the frame and, at
  // scale 1, along whole pixels on the straight edges.
  p.drawRoundedRect(frame.adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);

  // The before/after divider with its handle.
  const double mid = frame.left() + frame.width() / 2;
  // mid is 32 + 104 = 136, which is where the grain stops and also the middle of the 272-wide
  // picture; the text lines below are centred on the same value.
  p.setPen(QPen(QColor(255, 255, 255, 230), 1.5));
  p.drawLine(QPointF(mid, frame.top() + 1), QPointF(mid, frame.bottom() - 1));
  const QPointF handle(mid, frame.center().y());
  p.setPen(QPen(QColor(20, 40, 70), 1.0));
  p.setBrush(Qt::white);
  p.drawEllipse(handle, 10, 10);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(26, 52, 100));
  p.drawPolygon(QPolygonF({handle + QPointF(-7, 0), handle + QPointF(-2, -4), handle + QPointF(-2, 4)}));
  p.drawPolygon(QPolygonF({handle + QPointF(7, 0), handle + QPointF(2, -4), handle + QPointF(2, 4)}));

  centredLine(p, 136, 238, QStringLiteral("VORN VIDEO"), 30, true, 2.0, Qt::white);
  centredLine(p, 136, 264, QStringLiteral("NOISE REDUCTION"), 12, false, 4.0, QColor(120, 214, 214));
  p.setPen(QPen(QColor(120, 214, 214, 110), 1.0));
  p.drawLine(QPointF(100, 284.5), QPointF(172, 284.5));
}

void drawPanel(QImage& image, double scale) {
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing, true);
  p.scale(scale, scale);
  const double w = 272, h = 119;
  QLinearGradient back(QPointF(0, 0), QPointF(0, h));
  back.setColorAt(0, kSeam);
  back.setColorAt(1, QColor(5, 9, 18));
  p.fillRect(QRectF(0, 0, w, h), back);
  // Faint scan lines that fade in below the seam, one every three logical pixels.
  for (double y = 1.5; y < h; y += 3) {
    // The alpha grows with y: it rounds to 0 down to y = 10.5, becomes 1 at 13.5 and reaches 5 on
    // the last line at 118.5.
    p.setPen(QPen(QColor(255, 255, 255, static_cast<int>(std::lround(5 * y / h))), 1.0));
    p.drawLine(QPointF(0, y), QPointF(w, y));
  }
}

}  // namespace

// Both pictures are 272 wide so that they stack. drawProductImage knows the logo by name and draws
// any other entry as the panel, so a new picture needs a branch there as well as a row here.
const std::vector<ProductImage>& productImages() {
  static const std::vector<ProductImage> list = {{"Logo.png", 272, 318}, {"LogoBottom2.png", 272, 119}};
  return list;
}

QString highDensityProductName(const QString& name) {
  // Splits at the last dot, which stays with the extension: for "Logo.png" it is at 4, giving
  // "Logo" and ".png". A name without a dot gets the suffix at its end.
  const int dot = name.lastIndexOf(QLatin1Char('.'));
  return dot < 0 ? name + QStringLiteral("@2x") : name.left(dot) + QStringLiteral("@2x") + name.mid(dot);
}

QImage drawProductImage(const QString& name, double scale) {
  for (const ProductImage& entry : productImages()) {
    if (name != QLatin1String(entry.name)) continue;
    // Logo.png at scale 2 is 544 x 636 pixels. RGB32 stores four bytes a pixel, which the QRgb row
    // access in drawLogo and addGrain relies on.
    QImage image(static_cast<int>(std::lround(entry.width * scale)),
                 static_cast<int>(std::lround(entry.height * scale)), QImage::Format_RGB32);
    // A new QImage holds undefined pixels, so it is filled before anything is painted.
    image.fill(kSeam);
    if (name == QLatin1String("Logo.png"))
      drawLogo(image, scale);
    else
      drawPanel(image, scale);
    return image;
  }
  return QImage();
}
