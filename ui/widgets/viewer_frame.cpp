/*
 * Lets a receiver decide about a press before QFrame handles it, but announces paint and resize
 * after QFrame is done.
 */
#include "ui/widgets/viewer_frame.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QResizeEvent>

ViewerFrame::ViewerFrame(QWidget* parent) : QFrame(parent) {}

void ViewerFrame::mousePressEvent(QMouseEvent* e) {
  bool handled = false;
  emit mousePressed(this, e, handled);
  if (!handled) QFrame::mousePressEvent(e);
  // QFrame's handler ignores a press; accepting it here keeps it from the parent.
  e->accept();
}

void ViewerFrame::paintEvent(QPaintEvent* e) {
  QFrame::paintEvent(e);
  emit painted(this);
  e->accept();
}

void ViewerFrame::resizeEvent(QResizeEvent* e) {
  QFrame::resizeEvent(e);
  emit resized();
  e->accept();
}
