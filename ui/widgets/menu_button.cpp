/*
 * Connects a tool button to an ActionsMenu, which holds the actions and the current choice. A
 * choice, made by call, menu or wheel, goes to the menu, whose currentChanged signal leads to
 * onMenuCurrentChanged; that updates the button's face and informs listeners. A right click opens
 * the menu by way of a posted event.
 */
#include "ui/widgets/menu_button.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QWheelEvent>
#include <cstdlib>

#include "ui/editor/layout_helpers.h"

int MenuButton::menuPopupEventType = 0;

MenuButton::MenuButton(QWidget* parent) : QToolButton(parent) {
  // The type is shared by all buttons and has to be set before a right click posts an event with
  // it.
  registerCustomEventType(&menuPopupEventType);
  menu = new ActionsMenu(this);
  connect(menu, &ActionsMenu::currentChanged, this, &MenuButton::onMenuCurrentChanged);
}

QAction* MenuButton::addAction(QAction* before, int code, const QString& text, const QString& menuText,
                               bool separatorBefore, bool separatorAfter, const QString& iconName, int group,
                               int section, const QString& buttonText, const QKeySequence& shortcut) {
  QAction* action = menu->addAction(before, code, menuText.isEmpty() ? text : menuText, separatorBefore,
                                    separatorAfter, iconName, group, section, shortcut);
  if (!action) return nullptr;
  // An empty text is recorded as well; buttonText and refresh then fall back to the action's own
  // text.
  buttonTexts.insert(action, buttonText);
  // Attached with the first action, so a button without actions has no menu to open.
  if (!QToolButton::menu()) setMenu(menu);
  return action;
}

void MenuButton::setTextSuffix(const QString& suffix) {
  textSuffix = suffix;
  refresh();
}

QString MenuButton::buttonText(int position) const {
  const QList<QAction*> all = menu->actions();
  // The position counts places in the menu's action list, not action codes.
  if (position < 0 || position >= all.size()) return QString();
  const QString recorded = buttonTexts.value(all[position]);
  return recorded.isEmpty() ? all[position]->text() : recorded;
}

void MenuButton::setActionsVisible(const QList<ActionsMenu::CodeAndGroup>& entries, bool visible) {
  menu->setActionsVisible(entries, visible);
}

void MenuButton::setActionText(const ActionsMenu::CodeAndGroup& entry, const QString& text) {
  menu->setActionText(entry, text);
}

void MenuButton::setGroupEnabled(int group, bool enabled) { menu->setGroupEnabled(group, enabled); }

int MenuButton::currentAction(int group) const { return menu->currentAction(group); }

void MenuButton::setCurrentAction(int actionCode, int groupIndex) { menu->setCurrentAction(actionCode, groupIndex); }

void MenuButton::setCurrentAction(int actionCode) { menu->setCurrentAction(actionCode, -1); }

// The index is passed on as an action code.
void MenuButton::setCurrentIndex(int index) { menu->setCurrentAction(index, -1); }

void MenuButton::onMenuCurrentChanged(int code, int group) {
  // Sent before lastCode changes, to report the old code. Its listeners still see the old face of
  // the button, those of currentChanged the new one.
  emit currentIndexChanged(code, lastCode);
  lastCode = code;
  refresh();
  emit currentChanged(code, group);
}

void MenuButton::refresh() {
  if (!showCurrentAction) return;
  QString shown;
  if (QAction* action = menu->checkedAction()) {
    setIcon(action->icon());
    const QString recorded = buttonTexts.value(action);
    shown = recorded.isEmpty() ? action->text() : recorded;
  } else {
    setIcon(QIcon());
  }
  setText(shown + textSuffix);
}

bool MenuButton::event(QEvent* e) {
  if (e->type() != menuPopupEventType) return QToolButton::event(e);
  // The menu's nested loop may delete the button (a choice can rebuild the
  // panel): touch it afterwards only while it exists.
  QPointer<MenuButton> self(this);
  const bool wasDown = isDown();
  // Keeps the button looking pressed while the menu is open.
  setDown(true);
  showMenu();
  if (self) setDown(wasDown);
  return true;
}

void MenuButton::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::RightButton) {
    QToolButton::mouseReleaseEvent(e);
    return;
  }
  // Posting lets this handler return before the menu's nested loop starts. The event queue deletes
  // the event, so it has to be on the heap.
  QApplication::postEvent(this, new QEvent(static_cast<QEvent::Type>(menuPopupEventType)));
  e->accept();
}

void MenuButton::wheelEvent(QWheelEvent* e) {
  if (wheelEnabled) {
    const int current = menu->currentAction(wheelGroup);
    const QPoint angle = e->angleDelta();
    const int delta = std::abs(angle.x()) > std::abs(angle.y()) ? angle.x() : angle.y();
    // A delta of 120 gives +1, or -1 with invertWheel; -120 gives the reverse.
    const int step = (delta > 0) != invertWheel ? 1 : -1;
    const int candidate = current + step;
    // Steps by code, from 3 to 4 for example. If the menu reports the neighbour unavailable, the
    // choice stays; there is no wrapping or skipping.
    if (current != ActionsMenu::NoCurrentAction && menu->isActionAvailable(candidate, wheelGroup))
      menu->setCurrentAction(candidate, wheelGroup);
  }
  // Accepted even with the wheel switched off, so a surrounding scroll area does not move.
  e->accept();
}
