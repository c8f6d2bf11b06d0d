#pragma once
// Three small labels of the interface: LinkLabel (a text that behaves like a
// hyperlink and emits linkActivated with its tool tip when clicked),
// DoubleClickableLabel (an icon label that reports presses, releases,
// double clicks and context-menu requests) and PercentLabel (a percentage
// over a bar of proportional length). Interface thread only.
#include <QCursor>
#include <QLabel>
#include <QPalette>
#include <QPixmap>
#include <QPoint>

class QContextMenuEvent;
class QMouseEvent;

class LinkLabel : public QLabel {
  Q_OBJECT

 public:
  explicit LinkLabel(QWidget* parent);

  void setCustomPalette(const QPalette& palette);
  void clearCustomPalette();
  void setHoverHighlight(bool on);
  void setDimmed(bool on);

 protected:
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void enterEvent(QEvent* e) override;
  void leaveEvent(QEvent* e) override;
  void showEvent(QShowEvent* e) override;

 protected slots:
  void onStylistStyleChanged();

 private:
  void captureThemePalette();
  void applyColors();

  bool shown = false;
  QPalette palettes[3];
  bool customPaletteInUse = false;
  bool captured[2] = {false, false};
  bool dimmed = false;
  QPoint pressPosition;
  bool pressed = false;
  bool moved = false;
  bool hoverHighlight = true;
  bool hovered = false;
};

class DoubleClickableLabel : public QLabel {
  Q_OBJECT

 public:
  explicit DoubleClickableLabel(QWidget* parent);

  // Remembered for re-enabling; hides the widget's own setter.
  void setCursor(const QCursor& cursor);

  bool clickable = false;  // false: only double clicks are reported, no hover effect

 signals:
  void pressed(QMouseEvent* e);
  void released(QMouseEvent* e);
  void doubleClicked(QMouseEvent* e);
  void contextMenuRequested(QContextMenuEvent* e);

 public slots:
  void setPixmap(QPixmap pixmap);
  void setEnabled(bool isEnabled);

 protected:
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void enterEvent(QEvent* e) override;
  void leaveEvent(QEvent* e) override;
  void contextMenuEvent(QContextMenuEvent* e) override;

 private:
  void showIconMode(bool selected);

  QPixmap enabledPixmap;
  QCursor savedCursor{Qt::ArrowCursor};
};

class PercentLabel : public QLabel {
  Q_OBJECT

 public:
  explicit PercentLabel(QWidget* parent);
  // Not clamped: the caller keeps it within 0 to 100.
  void setValue(int value);
  // The bar's colour and the colour behind it (shown when the label fills
  // its background).
  void setColors(const QColor& bar, const QColor& background);
  QColor barColorValue() const { return barColor; }

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  QColor barColor{255, 255, 255};
  int value = 0;
};
