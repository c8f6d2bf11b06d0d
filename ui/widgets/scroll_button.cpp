/*
 * Paints one of two faces depending on whether the button is enabled, from state kept in members.
 * The setters and hover events change that state and ask for a repaint; the paint event then picks
 * the arrow by file name or draws the line in cached colours. Those colours are read at
 * construction and again on each style change.
 */
#include "ui/widgets/scroll_button.h"

#include <QPainter>
#include <QPixmap>

#include "ui/widgets/application_stylist.h"

ScrollButton::ScrollButton(QWidget* parent) : QAbstractButton(parent), DPICapable(this) {
  setMouseTracking(true);
  setCursor(Qt::PointingHandCursor);
  readColors();
  if (applicationStylist)
    connect(applicationStylist, &ApplicationStylist::styleApplied, this, &ScrollButton::onStylistStyleChanged);
}

void ScrollButton::readColors() {
  // Without a stylist the widget's own palette supplies both colours, so painting has a valid pair
  // either way.
  lineDarkColor = applicationStylist ? applicationStylist->lineDarkColor(palette()) : palette().dark().color();
  lineLightColor = applicationStylist ? applicationStylist->lineLightColor(palette()) : palette().light().color();
}

void ScrollButton::setDirection(int value) {
  direction = value;
  update();
}

void ScrollButton::setLineWhenDisabled(bool on) {
  lineWhenDisabled = on;
  // The flag affects only the disabled face, so an enabled button needs no repaint.
  if (!isEnabled()) update();
}

void ScrollButton::setLineMargins(int left, int right) {
  lineLeftMargin = left;
  lineRightMargin = right;
  if (!isEnabled() && lineWhenDisabled) update();
}

void ScrollButton::onStylistStyleChanged() { readColors(); }

void ScrollButton::enterEvent(QEvent* e) {
  QAbstractButton::enterEvent(e);
  // Repaints only on a real change of the hover state, since that is what selects the other arrow.
  if (hovered) return;
  hovered = true;
  update();
}

void ScrollButton::leaveEvent(QEvent* e) {
  QAbstractButton::leaveEvent(e);
  if (!hovered) return;
  hovered = false;
  update();
}

// Dark theme, hovered and direction 0 give "SidePanelScrollUpLightWhite.png"; the other theme, not
// hovered and direction 1 give "SidePanelScrollDown.png".
QString ScrollButton::arrowPixmapName() const {
  const bool dark = colorThemePreference() == 1;
  const QString variant = dark ? (hovered ? QStringLiteral("LightWhite") : QStringLiteral("Light"))
                               : (hovered ? QStringLiteral("Black") : QString());
  return QStringLiteral("SidePanelScroll") + (direction == 0 ? QStringLiteral("Up") : QStringLiteral("Down")) +
         variant + QStringLiteral(".png");
}

void ScrollButton::paintEvent(QPaintEvent*) {
  const int w = width();
  const int h = height();
  if (!isEnabled()) {
    if (!lineWhenDisabled) return;
    QPainter painter(this);
    const int y = h / 2;
    const int end = w - lineLeftMargin - lineRightMargin;
    painter.setPen(QPen(lineDarkColor, 1));
    painter.drawLine(lineLeftMargin, y, end, y);
    painter.setPen(QPen(lineLightColor, 1));
    painter.drawLine(lineLeftMargin, y + 1, end, y + 1);
    return;
  }
  const QPixmap arrow = DPICapable::pixmap(arrowPixmapName());
  if (arrow.isNull()) return;
  // The pixmap's size is in device pixels and the widget's in logical ones. A 32 pixel arrow at
  // ratio 2 is 16 wide, so in a button 40 wide it starts at 12; without the division it would
  // start at 4.
  const double ratio = arrow.devicePixelRatio();
  QPainter painter(this);
  painter.drawPixmap(static_cast<int>((w - arrow.width() / ratio) * 0.5),
                     static_cast<int>((h - arrow.height() / ratio) * 0.5), arrow);
}
