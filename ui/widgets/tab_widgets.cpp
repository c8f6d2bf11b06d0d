/*
 * Sizes a corner button from the first tab's height, and lets receivers stop a tab bar from
 * changing its current tab. A style change replaces the button inside the same holder, while a DPI
 * change resizes both. In the lockable bar the mouse and key handlers work out which tab the event
 * would select, emit currentChanging with lock false, and hand the event to QTabBar only if lock
 * stays false.
 */
#include "ui/widgets/tab_widgets.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QStyleFactory>
#include <QStyleOptionTabBarBase>
#include <QToolButton>
#include <algorithm>

#include "ui/widgets/application_stylist.h"

FixedSizeWidget::FixedSizeWidget(QWidget* parent) : QWidget(parent, Qt::WindowFlags()) {}

// A plain widget without a layout has no valid hint, and the corner area is laid out from the
// hint.
QSize FixedSizeWidget::sizeHint() const { return size(); }

CheckableTabsTabBar::CheckableTabsTabBar(QWidget* parent) : QTabBar(parent), DPICapable(this) {
  QFont bold = font();
  bold.setWeight(75);
  setFont(bold);
}

QSize CheckableTabsTabBar::tabSizeHint(int index) const {
  QSize hint = QTabBar::tabSizeHint(index);
  hint.setHeight(hint.height() + 2);
  return hint;
}

CheckableTabsWidget::CheckableTabsWidget(QWidget* parent) : QTabWidget(parent), DPICapable(this) {
  setContentsMargins(0, 0, 0, 0);
  setAutoFillBackground(false);
  setTabBar(new CheckableTabsTabBar(this));
  fusionStyle = QStyleFactory::create(QStringLiteral("Fusion"));
  if (fusionStyle) {
    tabBar()->setStyle(fusionStyle);
    setStyle(fusionStyle);
  }
  QPalette tabs = palette();
  const QColor buttonColor = (parent ? parent->palette() : palette()).color(QPalette::Window).darker(110);
  tabs.setBrush(QPalette::Active, QPalette::Button, QBrush(buttonColor, Qt::SolidPattern));
  tabs.setBrush(QPalette::Inactive, QPalette::Button, QBrush(buttonColor, Qt::SolidPattern));
  tabBar()->setPalette(tabs);
  setPalette(tabs);
  if (applicationStylist)
    connect(applicationStylist, &ApplicationStylist::styleApplied, this, &CheckableTabsWidget::onStylistStyleChanged);
}

CheckableTabsWidget::~CheckableTabsWidget() {
  // setStyle took no ownership, so the style is released here; deletion waits for the event loop
  // because the base destructor has yet to delete the tab bar that uses it.
  if (fusionStyle) fusionStyle->deleteLater();
}

int CheckableTabsWidget::firstTabHeight() const {
  // The cast relies on the bar installed by the constructor; QTabBar itself keeps tabSizeHint
  // protected.
  return static_cast<const CheckableTabsTabBar*>(tabBar())->tabSizeHint(0).height();
}

void CheckableTabsWidget::addTopRightButton() {
  const int h = firstTabHeight();
  holder = new FixedSizeWidget(this);
  // A tab hint of 24 gives a holder 22 high and a button 20 high; a hint of 18 gives 17 and 15.
  holder->setFixedSize(25, std::min(22, h - 1));
  createTopRightButton(holder);
  setCornerWidget(holder, Qt::TopRightCorner);
}

void CheckableTabsWidget::createTopRightButton(QWidget* parentHolder) {
  if (button) {
    // The old button lives until the event loop deletes it, so its clicks are cut off now.
    disconnect(button, &QAbstractButton::clicked, this, &CheckableTabsWidget::topRightButtonClicked);
    button->deleteLater();
  }
  if (!applicationStylist || applicationStylist->isNativeStyle()) {
    auto* push = new QPushButton(parentHolder);
    push->setFlat(true);
    button = push;
  } else {
    button = new QToolButton(parentHolder);
  }
  button->setIcon(DPICapable::icon(colorThemePreference() == 1 ? QStringLiteral("SidePanelMenuPopupButtonLight.png")
                                                                : QStringLiteral("SidePanelMenuPopupButton.png")));
  button->setObjectName(QStringLiteral("navigateButton"));
  button->setFixedSize(20, std::min(20, firstTabHeight() - 3));
  button->move(0, 0);
  // A child added to a parent already visible stays hidden until shown, as after a style change.
  button->show();
  connect(button, &QAbstractButton::clicked, this, &CheckableTabsWidget::topRightButtonClicked);
}

void CheckableTabsWidget::setTopRightButtonEnabled(bool enabled) {
  if (button) button->setEnabled(enabled);
}

void CheckableTabsWidget::onStylistStyleChanged() {
  if (button) createTopRightButton(holder);
}

void CheckableTabsWidget::screenDpiChanged(bool flag) {
  DPICapable::screenDpiChanged(flag);
  const int h = firstTabHeight();
  if (button) button->setFixedSize(20, std::min(20, h - 3));
  if (holder) holder->setFixedSize(25, std::min(22, h - 1));
}

LockableTabBar::LockableTabBar(QWidget* parent) : QTabBar(parent) {}

bool LockableTabBar::vetoedByMouse(QMouseEvent* e) {
  const int index = tabAt(e->pos());
  if (index < 0 || index >= count() || !isTabEnabled(index)) return false;
  QStyleOptionTabBarBase option;
  option.initFrom(this);
  option.documentMode = documentMode();
  // The style picks press or release as the selecting event; both handlers come here, and only the
  // matching one asks.
  const int selectType = style()->styleHint(QStyle::SH_TabBar_SelectMouseType, &option, this);
  if (selectType != e->type()) return false;
  bool lock = false;
  emit currentChanging(index, lock);
  if (lock) e->ignore();
  return lock;
}

void LockableTabBar::mousePressEvent(QMouseEvent* e) {
  if (!vetoedByMouse(e)) QTabBar::mousePressEvent(e);
}

void LockableTabBar::mouseReleaseEvent(QMouseEvent* e) {
  if (!vetoedByMouse(e)) QTabBar::mouseReleaseEvent(e);
}

void LockableTabBar::keyPressEvent(QKeyEvent* e) {
  if (e->key() != Qt::Key_Left && e->key() != Qt::Key_Right) {
    QTabBar::keyPressEvent(e);
    return;
  }
  int step = e->key() == Qt::Key_Right ? 1 : -1;
  if (layoutDirection() == Qt::RightToLeft) step = -step;
  // In a left-to-right layout with tab 1 current and tab 2 disabled, Right starts at 2 and the
  // loop moves on to 3.
  int index = currentIndex() + step;
  while (index >= 0 && index < count() && !isTabEnabled(index)) index += step;
  if (index < 0 || index >= count()) {
    QTabBar::keyPressEvent(e);
    return;
  }
  bool lock = false;
  emit currentChanging(index, lock);
  if (lock) {
    e->ignore();
    return;
  }
  QTabBar::keyPressEvent(e);
}

LockableTabWidget::LockableTabWidget(QWidget* parent) : QTabWidget(parent) {
  auto* bar = new LockableTabBar(this);
  setTabBar(bar);
  // lock passes by reference through both signals, so a receiver must be connected directly for
  // its answer to be there when emit returns.
  connect(bar, &LockableTabBar::currentChanging, this, &LockableTabWidget::currentChanging);
}
