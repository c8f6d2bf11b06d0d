#pragma once
// ScrollButton: the up or down arrow button at the ends of the side panels'
// scroll strip. Enabled, it draws a centred arrow chosen by the theme and the
// hover state; disabled, nothing or, when asked, a two-tone separator line.
// Interface thread only.
#include <QAbstractButton>
#include <QColor>

#include "ui/widgets/dpi_capable.h"

class ScrollButton : public QAbstractButton, public DPICapable {
  Q_OBJECT

 public:
  explicit ScrollButton(QWidget* parent);

  // 0 the up arrow, any other value the down arrow.
  void setDirection(int direction);
  void setLineWhenDisabled(bool on);
  void setLineMargins(int left, int right);
  // The arrow's file name in the current theme and hover state.
  QString arrowPixmapName() const;

 private slots:
  void onStylistStyleChanged();

 protected:
  void enterEvent(QEvent* e) override;
  void leaveEvent(QEvent* e) override;
  void paintEvent(QPaintEvent* e) override;

 private:
  void readColors();

  int direction = 0;
  bool hovered = false;
  bool lineWhenDisabled = false;
  QColor lineDarkColor;
  QColor lineLightColor;
  int lineLeftMargin = 0;
  int lineRightMargin = 0;
};
