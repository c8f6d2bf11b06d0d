/*
 * Paints a separator from two cached colours, which readColors takes at construction and again on
 * each styleApplied, from the stylist or, without one, from the palette. paintEvent picks their
 * order from the frame shadow and the axis from direction.
 */
#include "ui/widgets/custom_line.h"

#include <QPainter>

#include "ui/widgets/application_stylist.h"

CustomLine::CustomLine(QWidget* parent, int lineDirection) : QFrame(parent), DPIReady(this), direction(lineDirection) {
  readColors();
  if (applicationStylist)
    connect(applicationStylist, &ApplicationStylist::styleApplied, this, &CustomLine::onStylistStyleChanged);
}

void CustomLine::readColors() {
  lightColor = applicationStylist ? applicationStylist->lineLightColor(palette()) : palette().light().color();
  darkColor = applicationStylist ? applicationStylist->lineDarkColor(palette()) : palette().dark().color();
}

void CustomLine::onStylistStyleChanged() { readColors(); }

void CustomLine::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // Plain counts as not raised, so dark goes first; a width of 100 gives rows 0 and 1 from column
  // 0 to 99.
  const bool raised = frameShadow() == QFrame::Raised;
  const QColor& first = raised ? lightColor : darkColor;
  const QColor& second = raised ? darkColor : lightColor;
  if (direction == 0) {
    const int length = width();
    painter.setPen(first);
    painter.drawLine(0, 0, length - 1, 0);
    painter.setPen(second);
    painter.drawLine(0, 1, length - 1, 1);
  } else {
    const int length = height();
    painter.setPen(first);
    painter.drawLine(0, 0, 0, length - 1);
    painter.setPen(second);
    painter.drawLine(1, 0, 1, length - 1);
  }
}
