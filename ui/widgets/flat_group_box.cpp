/*
 * Draws an optional title followed by a dark and a light line, and reserves a top margin so that
 * the content's layout starts below them. The title and the font determine the margin, while the
 * line colours are read once and again on each styleApplied, then kept for paintEvent.
 */
#include "ui/widgets/flat_group_box.h"

#include <QEvent>
#include <QPainter>
#include <QStyle>

#include "ui/widgets/application_stylist.h"

FlatGroupBox::FlatGroupBox(QWidget* parent) : QWidget(parent) {
  updateMargins();
  readColors();
  if (applicationStylist)
    connect(applicationStylist, &ApplicationStylist::styleApplied, this, &FlatGroupBox::onStylistStyleChanged);
}

void FlatGroupBox::readColors() {
  // Without the stylist (no interface up) the palette's own separator tones.
  darkLineColor = applicationStylist ? applicationStylist->lineDarkColor(palette()) : palette().dark().color();
  lightLineColor = applicationStylist ? applicationStylist->lineLightColor(palette()) : palette().light().color();
}

void FlatGroupBox::setTitle(const QString& text) {
  title = text;
  updateMargins();
  updateGeometry();
  update();
}

void FlatGroupBox::onStylistStyleChanged() { readColors(); }

void FlatGroupBox::updateMargins() {
  // Without a title the 2 pixels hold just the two lines, at rows 0 and 1.
  if (title.isEmpty())
    setContentsMargins(0, 2, 0, 0);
  else
    setContentsMargins(0, fontMetrics().height(), 0, 0);
}

bool FlatGroupBox::event(QEvent* e) {
  const bool result = QWidget::event(e);
  // The title's height follows the font, so the margin is measured again after the base class has
  // handled the change.
  if (e->type() == QEvent::FontChange) updateMargins();
  return result;
}

void FlatGroupBox::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  int lineX = 0;
  int lineY = 0;
  if (!title.isEmpty()) {
    const QFontMetrics metrics(font());
    painter.setFont(font());
    const int w = metrics.horizontalAdvance(title);
    const int a = metrics.ascent();
    // Etched look for styles that ask for it: a light copy one pixel right and down, which the
    // normal text then overlaps.
    if (!isEnabled() && style()->styleHint(QStyle::SH_EtchDisabledText, nullptr, this)) {
      painter.setPen(palette().color(QPalette::Light));
      painter.drawText(1, a + 1, title);
    }
    painter.setPen(palette().color(foregroundRole()));
    painter.drawText(0, a, title);
    // The lines begin 2 pixels after the title at half its height: a title 40 wide in a font 16
    // high gives x 42 and rows 8 and 9.
    lineX = w + 2;
    lineY = metrics.height() / 2;
  }
  painter.setPen(QPen(darkLineColor, 1));
  painter.drawLine(lineX, lineY, width(), lineY);
  painter.setPen(QPen(lightLineColor, 1));
  painter.drawLine(lineX, lineY + 1, width(), lineY + 1);
}
