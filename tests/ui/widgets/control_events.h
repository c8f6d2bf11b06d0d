#pragma once
// Events the widget tests send that QtTest 5 has no helper for.
#include <QApplication>
#include <QWheelEvent>
#include <QWidget>

// A vertical wheel turn over the widget's centre; returns whether the widget
// accepted it.
inline bool sendWheel(QWidget* target, int delta) {
  const QPointF at(target->width() / 2.0, target->height() / 2.0);
  QWheelEvent e(at, target->mapToGlobal(at.toPoint()), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                Qt::NoScrollPhase, false);
  e.setAccepted(false);
  QApplication::sendEvent(target, &e);
  return e.isAccepted();
}
