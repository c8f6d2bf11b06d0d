#pragma once
// ViewerFrame: the frame holding an image view; it reports its paint,
// mouse-press and resize events as signals. A receiver of mousePressed that
// sets handled keeps the frame's own press handling from running.
#include <QFrame>

class QMouseEvent;

class ViewerFrame : public QFrame {
  Q_OBJECT

 public:
  explicit ViewerFrame(QWidget* parent);

 signals:
  void painted(QWidget* sender);
  void mousePressed(QWidget* sender, QMouseEvent* e, bool& handled);
  void resized();

 protected:
  void mousePressEvent(QMouseEvent* e) override;
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
};
