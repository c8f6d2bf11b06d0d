#pragma once
// Small button classes. SquareButton: a flat push button that reports raw
// mouse presses and releases and can mirror a QAction's state. ToggleButton:
// a tool button cycling through a fixed list of states on each click, each
// with a text and an icon per look. Interface thread only.
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QToolButton>

#include "ui/widgets/dpi_ready.h"

class QAction;

class SquareButton : public QPushButton {
  Q_OBJECT

 public:
  explicit SquareButton(QWidget* parent);

  QAction* action = nullptr;  // mirrored by actionChanged; not owned
  // Bits: 1 text, 2 icon, 4 enabled, 8 tool tip, 16 checkable, 32 checked.
  int mirrorFlags = 63;

 signals:
  void mousePressed(QMouseEvent* e);
  void mouseReleased(QMouseEvent* e);

 public slots:
  void actionChanged();

 protected:
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void paintEvent(QPaintEvent* e) override;
};

class ToggleButton : public QToolButton, public DPIReady {
  Q_OBJECT

 public:
  // One text per state; icon names per state for the platform look and the
  // dark theme (an empty dark name falls back to the platform one).
  ToggleButton(QWidget* parent, const QStringList& texts, const QStringList& platformIcons,
               const QStringList& darkIcons);

  // Ignored outside 0 .. number of states - 1.
  void setCurrentState(int newState);
  const QStringList& texts() const { return stateTexts; }

  QString undoName;      // the bound setting's name in undo and redo texts
  int currentState = 0;  // read directly by the side panel

 signals:
  void toggled(int newState);

 public slots:
  void onClicked();
  void onStylistStyleChanged();

 private:
  void updateDisplay();

  QStringList stateTexts;
  QStringList stateIcons[2];
};
