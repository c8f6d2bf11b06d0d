#pragma once
// Tab widgets of the interface. CheckableTabsWidget: the filter-settings side
// panel's tab widget (Fusion style, bold tabs 2 pixels taller, an optional
// popup button in the top-right corner). LockableTabWidget with its
// LockableTabBar: page tabs whose owner may veto a change of the current tab
// through currentChanging(int, bool&). Interface thread only.
#include <QSize>
#include <QTabBar>
#include <QTabWidget>
#include <QWidget>

#include "ui/widgets/dpi_capable.h"

class QAbstractButton;
class QStyle;

// Answers its current size as its size hint.
class FixedSizeWidget : public QWidget {
  Q_OBJECT

 public:
  explicit FixedSizeWidget(QWidget* parent);
  QSize sizeHint() const override;
};

class CheckableTabsTabBar : public QTabBar, public DPICapable {
  Q_OBJECT

 public:
  explicit CheckableTabsTabBar(QWidget* parent);

  // Public: the corner button is sized from the first tab's hint.
  QSize tabSizeHint(int index) const override;
};

class CheckableTabsWidget : public QTabWidget, public DPICapable {
  Q_OBJECT

 public:
  // The parent is required: its Window colour gives the tabs' button colour.
  explicit CheckableTabsWidget(QWidget* parent);
  ~CheckableTabsWidget() override;

  // After the first tab exists: the popup button in the top-right corner.
  void addTopRightButton();
  void screenDpiChanged(bool flag) override;

  FixedSizeWidget* topRightHolder() const { return holder; }
  QAbstractButton* topRightButton() const { return button; }

 signals:
  void topRightButtonClicked();

 public slots:
  void setTopRightButtonEnabled(bool enabled);

 private slots:
  void onStylistStyleChanged();

 private:
  void createTopRightButton(QWidget* parentHolder);
  int firstTabHeight() const;

  FixedSizeWidget* holder = nullptr;
  QAbstractButton* button = nullptr;
  QStyle* fusionStyle = nullptr;
};

class LockableTabBar : public QTabBar {
  Q_OBJECT

 public:
  explicit LockableTabBar(QWidget* parent);

 signals:
  // A receiver sets lock to keep the current tab.
  void currentChanging(int index, bool& lock);

 protected:
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;

 private:
  // True when the event was vetoed (and ignored).
  bool vetoedByMouse(QMouseEvent* e);
};

class LockableTabWidget : public QTabWidget {
  Q_OBJECT

 public:
  explicit LockableTabWidget(QWidget* parent);

 signals:
  void currentChanging(int index, bool& lock);
};
