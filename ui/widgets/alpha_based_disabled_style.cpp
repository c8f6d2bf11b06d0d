/*
 * Adjusts how disabled things are drawn and leaves the rest to the base proxy style. Text and
 * etching depend on the current look, asked through colorThemePreference() and applicationStylist,
 * while disabled icons are greyed alike in both looks.
 */
#include "ui/widgets/alpha_based_disabled_style.h"

#include <QImage>
#include <QPixmap>

#include "ui/widgets/application_stylist.h"

AlphaBasedDisabledStyle::AlphaBasedDisabledStyle() = default;

AlphaBasedDisabledStyle::~AlphaBasedDisabledStyle() = default;

void AlphaBasedDisabledStyle::drawItemText(QPainter* painter, const QRect& rect, int flags, const QPalette& palette,
                                           bool enabled, const QString& text, QPalette::ColorRole textRole) const {
  if (colorThemePreference() != 0 || textRole != QPalette::WindowText || enabled) {
    QProxyStyle::drawItemText(painter, rect, flags, palette, enabled, text, textRole);
    return;
  }
  QPalette halfway = palette;
  // With a disabled window of lightness 240 and active text of 0 the grey is 120. Only the brush's
  // colour is replaced, so its pattern stays.
  const int grey = (palette.color(QPalette::Disabled, QPalette::Window).lightness() +
                    palette.color(QPalette::Active, QPalette::WindowText).lightness()) /
                   2;
  QBrush brush = palette.brush(QPalette::Disabled, QPalette::WindowText);
  brush.setColor(QColor(grey, grey, grey));
  halfway.setBrush(QPalette::Disabled, QPalette::WindowText, brush);
  QProxyStyle::drawItemText(painter, rect, flags, halfway, enabled, text, QPalette::WindowText);
}

int AlphaBasedDisabledStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                                       QStyleHintReturn* returnData) const {
  // The stylist installs this style before it sets applicationStylist, so the pointer can still be
  // null here.
  if (hint == SH_EtchDisabledText && applicationStylist && !applicationStylist->isNativeStyle()) return 0;
  return QProxyStyle::styleHint(hint, option, widget, returnData);
}

QPixmap AlphaBasedDisabledStyle::generatedIconPixmap(QIcon::Mode mode, const QPixmap& pixmap,
                                                     const QStyleOption* option) const {
  if (mode == QIcon::Disabled) return disabledIconPixmap(pixmap);
  return QProxyStyle::generatedIconPixmap(mode, pixmap, option);
}

QImage disabledIconImage(const QImage& source) {
  // With colours not premultiplied, the alpha can be halved without rescaling them. Writing
  // through scanLine() detaches the image, so the source keeps its pixels.
  QImage image = source.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < image.height(); ++y) {
    QRgb* row = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      const QRgb p = row[x];
      const int grey = static_cast<int>(qBlue(p) * 0.1145 + (qGreen(p) * 0.5866 + qRed(p) * 0.2989));
      // Opaque pure red gives int(255 * 0.2989) = 76 with alpha 127.
      row[x] = qRgba(grey, grey, grey, qAlpha(p) >> 1);
    }
  }
  return image;
}

QPixmap disabledIconPixmap(const QPixmap& pixmap) { return QPixmap::fromImage(disabledIconImage(pixmap.toImage())); }
