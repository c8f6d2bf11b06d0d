#pragma once
// Input as a user gives it, for the programs that drive the real editing
// window (the workflow tests and the workflow screenshots): clicks on widgets
// and tabs, drags and clicks on a view's viewport given in image pixels,
// slider handles, wheel steps, menu items picked from the menu bar and from
// a choice button's menu. Plain Qt: the test fixture adds its checks around
// these.
#include <QAbstractButton>
#include <QApplication>
#include <QGraphicsView>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QSlider>
#include <QStringList>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QWheelEvent>
#include <QtTest/QTest>
#include <functional>

#include "tools/shots/event_wait.h"
#include "ui/viewer/round_half_up.h"

namespace user_input {

using shots::waitUntil;

// A left click on the widget, at its centre unless at is given.
inline void click(QWidget* widget, QPoint at = QPoint()) {
  QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, at.isNull() ? widget->rect().center() : at);
  QApplication::processEvents();
}

// The index of the tab whose text is title; -1 when there is none.
inline int tabIndex(const QTabWidget* tabs, const QString& title) {
  const QTabBar* bar = tabs->tabBar();
  for (int i = 0; i < bar->count(); ++i)
    if (bar->tabText(i) == title) return i;
  return -1;
}

// Menu texts compared without their mnemonic marks.
inline QString plainText(const QAction* action) { return QString(action->text()).remove(QLatin1Char('&')); }

inline QAction* actionNamed(const QList<QAction*>& actions, const QString& text) {
  for (QAction* a : actions)
    if (!a->isSeparator() && plainText(a) == text) return a;
  return nullptr;
}

// Picks an item through the menu bar: the menu titled path[0], then the
// submenus and the item, each clicked where it is shown. False when an entry
// is missing, hidden or disabled; for a missing item of an open menu, why
// (when given) says which and lists the items shown ("-" before a disabled
// one).
inline bool pickMenuItem(QMenuBar* bar, const QStringList& path, QString* why = nullptr) {
  if (!bar || path.size() < 2) return false;
  QAction* top = actionNamed(bar->actions(), path.front());
  if (!top || !top->menu() || !top->isEnabled() || !top->isVisible()) return false;
  QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->actionGeometry(top).center());
  QMenu* menu = top->menu();
  if (!waitUntil([menu] { return menu->isVisible(); }, 5000)) return false;
  for (int i = 1; i < path.size(); ++i) {
    QAction* item = actionNamed(menu->actions(), path[i]);
    if (!item || !item->isEnabled() || !item->isVisible()) {
      if (why) {
        QStringList shown;
        for (QAction* a : menu->actions())
          if (!a->isSeparator() && a->isVisible())
            shown << (a->isEnabled() ? QString() : QStringLiteral("-")) + plainText(a);
        *why = QStringLiteral("no usable item \"%1\" among: %2").arg(path[i], shown.join(QStringLiteral(", ")));
      }
      menu->close();
      return false;
    }
    QMenu* sub = i + 1 < path.size() ? item->menu() : nullptr;
    if (i + 1 < path.size() && !sub) return false;
    const QPoint at = menu->actionGeometry(item).center();
    QTest::mouseMove(menu, at);
    QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, at);
    if (sub) {
      if (!waitUntil([sub] { return sub->isVisible(); }, 5000)) return false;
      menu = sub;
    }
  }
  QApplication::processEvents();
  return true;
}

// A choice button's item picked as a user does: the press opens the menu in
// a loop of its own, where a click on the item picks it. False when the menu
// did not open or has no such item.
inline bool choose(QAbstractButton* button, const QString& item) {
  bool picked = false;
  QTimer poll;
  poll.setInterval(10);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!menu) return;
    poll.stop();
    QAction* action = actionNamed(menu->actions(), item);
    if (!action) {
      menu->close();
      return;
    }
    const QPoint at = menu->actionGeometry(action).center();
    QTest::mouseMove(menu, at);
    QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, at);
    picked = true;
  });
  poll.start();
  click(button);
  poll.stop();
  return picked;
}

// Mouse events that carry the held buttons, which a drag on a view or a
// slider needs (QTest's moves carry none).
inline void sendMouse(QWidget* target, QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons held,
                      Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QMouseEvent event(type, at, QPointF(target->mapToGlobal(at.toPoint())), button, held, modifiers);
  QApplication::sendEvent(target, &event);
}

// A left-button drag on the widget from one point to another in steps
// moves, as a hand does it.
inline void drag(QWidget* target, QPoint from, QPoint to, int steps = 10,
                 Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  sendMouse(target, QEvent::MouseMove, from, Qt::NoButton, Qt::NoButton, modifiers);
  sendMouse(target, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton, modifiers);
  for (int i = 1; i <= steps; ++i)
    sendMouse(target, QEvent::MouseMove, QPointF(from) + (QPointF(to - from) * i) / steps, Qt::NoButton,
              Qt::LeftButton, modifiers);
  sendMouse(target, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton, modifiers);
  QApplication::processEvents();
}

// A move to the point, a left press and its release, as sendMouse sends them.
inline void pressAndRelease(QWidget* target, QPoint at) {
  sendMouse(target, QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton);
  sendMouse(target, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
  sendMouse(target, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
  QApplication::processEvents();
}

// The viewport position at which the view reads the given image pixel
// (scene and image pixels coincide; the view rounds as roundedPos does);
// (-1, -1) when the zoom lets no viewport position read it.
inline QPoint viewportPosOf(const QGraphicsView* view, QPoint imagePixel) {
  const QPoint guess = view->mapFromScene(QPointF(imagePixel));
  for (int dy : {0, -1, 1, -2, 2})
    for (int dx : {0, -1, 1, -2, 2})
      if (roundedPos(view->mapToScene(guess + QPoint(dx, dy))) == imagePixel) return guess + QPoint(dx, dy);
  return QPoint(-1, -1);
}

// The centre of a slider's handle, where a hand grabs it.
inline QPoint handleCentre(const QSlider* slider) {
  QStyleOptionSlider option;
  option.initFrom(slider);
  option.subControls = QStyle::SC_None;
  option.activeSubControls = QStyle::SC_None;
  option.orientation = slider->orientation();
  option.maximum = slider->maximum();
  option.minimum = slider->minimum();
  option.tickPosition = slider->tickPosition();
  option.tickInterval = slider->tickInterval();
  option.upsideDown = slider->invertedAppearance() != (slider->orientation() == Qt::Horizontal &&
                                                       slider->layoutDirection() == Qt::RightToLeft);
  option.direction = slider->layoutDirection();
  option.sliderPosition = slider->sliderPosition();
  option.sliderValue = slider->value();
  option.singleStep = slider->singleStep();
  option.pageStep = slider->pageStep();
  if (slider->orientation() == Qt::Horizontal) option.state |= QStyle::State_Horizontal;
  return slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider).center();
}

// Wheel notches over the widget's centre, upwards when positive.
inline void wheelStep(QWidget* widget, int notches) {
  const QPointF at = QPointF(widget->rect().center());
  QWheelEvent event(at, QPointF(widget->mapToGlobal(at.toPoint())), QPoint(), QPoint(0, 120 * notches), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(widget, &event);
  QApplication::processEvents();
}

}  // namespace user_input
