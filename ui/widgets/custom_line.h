#pragma once
// CustomLine: a two-pixel separator drawn as a light and a dark line side by
// side in the theme's separator colours (raised: light first; otherwise dark
// first). HorizontalLine and VerticalLine fix the direction for the forms.
#include <QColor>
#include <QFrame>

#include "ui/widgets/dpi_ready.h"

class CustomLine : public QFrame, public DPIReady {
  Q_OBJECT

 public:
  // direction: 0 horizontal, 1 vertical.
  CustomLine(QWidget* parent, int direction);

  int lineDirection() const { return direction; }

 private slots:
  void onStylistStyleChanged();

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  void readColors();

  QColor lightColor;
  QColor darkColor;
  int direction;
};

class HorizontalLine : public CustomLine {
  Q_OBJECT

 public:
  explicit HorizontalLine(QWidget* parent) : CustomLine(parent, 0) {}
};

class VerticalLine : public CustomLine {
  Q_OBJECT

 public:
  explicit VerticalLine(QWidget* parent) : CustomLine(parent, 1) {}
};
