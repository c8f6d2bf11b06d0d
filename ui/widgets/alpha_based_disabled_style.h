#pragma once
// The application style of the whole interface, in both looks: a proxy over
// the platform's default style that greys disabled icons into a
// half-transparent grey, draws disabled label text of the platform look
// halfway in lightness between the text and the disabled window, and never
// etches disabled text in the dark theme. Installed by ApplicationStylist;
// the application object owns it.
#include <QProxyStyle>

class AlphaBasedDisabledStyle : public QProxyStyle {
  Q_OBJECT

 public:
  AlphaBasedDisabledStyle();
  ~AlphaBasedDisabledStyle() override;

  void drawItemText(QPainter* painter, const QRect& rect, int flags, const QPalette& palette, bool enabled,
                    const QString& text, QPalette::ColorRole textRole = QPalette::NoRole) const override;
  int styleHint(StyleHint hint, const QStyleOption* option = nullptr, const QWidget* widget = nullptr,
                QStyleHintReturn* returnData = nullptr) const override;
  QPixmap generatedIconPixmap(QIcon::Mode mode, const QPixmap& pixmap, const QStyleOption* option) const override;
};

// Each pixel becomes grey = int(B x .1145 + (G x .5866 + R x .2989)) with
// half its alpha; the image form returns 32-bit ARGB, not premultiplied.
QPixmap disabledIconPixmap(const QPixmap& pixmap);
QImage disabledIconImage(const QImage& image);
