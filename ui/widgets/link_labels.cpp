/*
 * Implements labels that react to the mouse or paint a bar. LinkLabel's setters, hover events and
 * theme changes record state and then call applyColors, which works out the text colour from all
 * of it. Its press, move and release handlers together tell a click from a drag.
 * DoubleClickableLabel forwards mouse events as signals and derives its hover picture from a
 * stored pixmap, while PercentLabel paints its bar beneath the text.
 */
#include "ui/widgets/link_labels.h"

#include <QContextMenuEvent>
#include <QIcon>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <cstdlib>

#include "ui/widgets/application_stylist.h"

LinkLabel::LinkLabel(QWidget* parent) : QLabel(parent, Qt::WindowFlags()) {
  QLabel::setCursor(Qt::PointingHandCursor);
  if (applicationStylist)
    connect(applicationStylist, &ApplicationStylist::styleApplied, this, &LinkLabel::onStylistStyleChanged);
}

void LinkLabel::setCustomPalette(const QPalette& palette) {
  // Slot 2 is the caller's palette; slots 0 and 1 hold the ones captured for the two themes, so
  // clearing the custom palette can return to them.
  palettes[2] = palette;
  customPaletteInUse = true;
  applyColors();
}

void LinkLabel::clearCustomPalette() {
  customPaletteInUse = false;
  applyColors();
}

void LinkLabel::setHoverHighlight(bool on) {
  hoverHighlight = on;
  applyColors();
}

void LinkLabel::setDimmed(bool on) {
  dimmed = on;
  applyColors();
}

void LinkLabel::captureThemePalette() {
  const int theme = colorThemePreference() == 1 ? 1 : 0;
  // One capture per theme: once applyColors has run, palette() contains this label's own colours,
  // and a second capture would take those for the theme's.
  if (captured[theme]) return;
  palettes[theme] = palette();
  captured[theme] = true;
}

void LinkLabel::applyColors() {
  // Until the first show the setters just record their state; showEvent captures the palette and
  // then applies everything at once.
  if (!shown) return;
  const int theme = colorThemePreference() == 1 ? 1 : 0;
  const QPalette& source = customPaletteInUse ? palettes[2] : palettes[theme];
  const QBrush disabled = source.brush(QPalette::Disabled, QPalette::WindowText);
  QBrush text;
  // Hovering outranks dimming, so a dimmed link lights up under the pointer unless hoverHighlight
  // is off.
  if (hovered && hoverHighlight) {
    if (customPaletteInUse)
      text = source.brush(QPalette::Active, QPalette::WindowText);
    else
      text = QBrush(theme == 1 ? QColor(255, 255, 255) : QColor(0, 0, 128));
  } else if (dimmed) {
    text = source.brush(QPalette::Disabled, QPalette::WindowText);
    if (!customPaletteInUse) text.setColor(QColor(150, 150, 150));
  } else {
    text = source.brush(QPalette::Inactive, QPalette::WindowText);
  }
  text.setStyle(Qt::SolidPattern);

  QPalette applied = palette();
  // Active and Inactive get the same brush, so the text keeps its colour when the window loses the
  // focus.
  applied.setBrush(QPalette::Active, QPalette::WindowText, text);
  applied.setBrush(QPalette::Inactive, QPalette::WindowText, text);
  applied.setBrush(QPalette::Disabled, QPalette::WindowText, disabled);
  setPalette(applied);
  // Repeats the palette's colours as style sheet rules. The last rule stops child widgets from
  // taking on the link's colour.
  setStyleSheet(QStringLiteral("QLabel::active, QLabel::!active {color: ") + colorToRgbString(text.color()) +
                QStringLiteral(";}QLabel::disabled {color: ") + colorToRgbString(disabled.color()) +
                QStringLiteral(";}QLabel QWidget{color: black;}"));
}

void LinkLabel::showEvent(QShowEvent* e) {
  QLabel::showEvent(e);
  if (shown) return;
  shown = true;
  captureThemePalette();
  applyColors();
}

void LinkLabel::onStylistStyleChanged() {
  // Drops the rules written for the previous look before the palette is read; applyColors writes
  // new ones.
  setStyleSheet(QString());
  captureThemePalette();
  applyColors();
}

void LinkLabel::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) {
    QLabel::mousePressEvent(e);
    return;
  }
  if (rect().contains(e->pos())) {
    pressPosition = e->globalPos();
    pressed = true;
    moved = false;
  }
  e->accept();
}

void LinkLabel::mouseMoveEvent(QMouseEvent* e) {
  if (!pressed || moved) {
    QLabel::mouseMoveEvent(e);
    return;
  }
  const QPoint at = e->globalPos();
  // Up to 3 pixels on either axis still counts as a click: an offset of (3, 3) does, (4, 0) does
  // not. Once set, moved lasts until the next left press, so returning to the start does not bring
  // the click back.
  moved = std::abs(at.x() - pressPosition.x()) > 3 || std::abs(at.y() - pressPosition.y()) > 3;
  e->accept();
}

void LinkLabel::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) {
    QLabel::mouseReleaseEvent(e);
    return;
  }
  if (!moved) emit linkActivated(toolTip());
  e->accept();
}

void LinkLabel::enterEvent(QEvent* e) {
  QLabel::enterEvent(e);
  hovered = true;
  applyColors();
}

void LinkLabel::leaveEvent(QEvent* e) {
  QLabel::leaveEvent(e);
  hovered = false;
  applyColors();
}

DoubleClickableLabel::DoubleClickableLabel(QWidget* parent) : QLabel(parent, Qt::WindowFlags()) {}

void DoubleClickableLabel::setCursor(const QCursor& cursor) {
  savedCursor = cursor;
  QLabel::setCursor(cursor);
}

void DoubleClickableLabel::setPixmap(QPixmap pixmap) {
  // The unmodified picture is kept as the source for both icon modes. showIconMode calls
  // QLabel::setPixmap directly, so a highlighted version never replaces it.
  enabledPixmap = pixmap;
  QLabel::setPixmap(pixmap);
}

// Hides QWidget's non-virtual setter: a call through a QWidget pointer bypasses the cursor
// handling here.
void DoubleClickableLabel::setEnabled(bool isEnabled) {
  if (isEnabled)
    QLabel::setCursor(savedCursor);
  else
    unsetCursor();
  QLabel::setEnabled(isEnabled);
}

void DoubleClickableLabel::mousePressEvent(QMouseEvent* e) {
  if (!clickable) {
    QLabel::mousePressEvent(e);
    return;
  }
  // The signal carries the live event, so slots have to use it during the call; a queued
  // connection would get a dangling pointer.
  emit pressed(e);
  e->accept();
}

void DoubleClickableLabel::mouseReleaseEvent(QMouseEvent* e) {
  if (!clickable) {
    QLabel::mouseReleaseEvent(e);
    return;
  }
  emit released(e);
  e->accept();
}

void DoubleClickableLabel::mouseDoubleClickEvent(QMouseEvent* e) {
  emit doubleClicked(e);
  e->accept();
}

void DoubleClickableLabel::contextMenuEvent(QContextMenuEvent* e) {
  if (clickable) emit contextMenuRequested(e);
}

void DoubleClickableLabel::showIconMode(bool selected) {
  const QIcon icon(enabledPixmap);
  const qreal ratio = enabledPixmap.devicePixelRatio();
  // Converts device pixels to logical ones: a picture 32 pixels wide at ratio 2 asks for 16.
  const QSize size(qRound(enabledPixmap.width() / ratio), qRound(enabledPixmap.height() / ratio));
  QLabel::setPixmap(icon.pixmap(size, selected ? QIcon::Selected : QIcon::Normal, QIcon::Off));
}

void DoubleClickableLabel::enterEvent(QEvent* e) {
  QLabel::enterEvent(e);
  if (clickable && isEnabled()) showIconMode(true);
}

void DoubleClickableLabel::leaveEvent(QEvent* e) {
  QLabel::leaveEvent(e);
  if (clickable && isEnabled()) showIconMode(false);
}

PercentLabel::PercentLabel(QWidget* parent) : QLabel(parent, Qt::WindowFlags()) { setAutoFillBackground(false); }

void PercentLabel::setValue(int newValue) {
  value = newValue;
  setText(QString::number(newValue) + QLatin1Char('%'));
}

void PercentLabel::setColors(const QColor& bar, const QColor& background) {
  barColor = bar;
  QPalette p = palette();
  p.setColor(QPalette::Window, background);
  setPalette(p);
  update();
}

void PercentLabel::paintEvent(QPaintEvent* e) {
  {
    // The enclosing block ends this painter before QLabel::paintEvent opens its own, as a widget
    // can have just one active painter at a time.
    QPainter painter(this);
    painter.setBrush(QBrush(barColor, Qt::SolidPattern));
    painter.setPen(barColor);
    const int f = frameWidth();
    // The outline adds a column, hence the extra 1. With width 102 and no frame, 50 gives 50.5,
    // cut to 50, and 100 gives 101, which fills all 102 columns.
    const int w = static_cast<int>(static_cast<float>(value / 100.0) * static_cast<float>(width() - 1 - 2 * f));
    painter.drawRect(f, f, w, height() - 2 * f - 1);
  }
  QLabel::paintEvent(e);
}
