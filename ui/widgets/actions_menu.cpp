/*
 * Builds menus whose entries are found by code and group, and tracks the current entry of a group.
 * A group must be added before its entries; addAction() and addExistingAction() then fill an Item
 * and pass it to registerItem(), which places the action and files the same shared Item in three
 * indexes. A click on an exclusive entry and a call from code both end in setCurrentAction(),
 * which emits currentChanged(). Showing or hiding entries also moves or removes the title row of
 * their section. The StyledMenu base gives each menu a style object of its own for the icon size.
 */
#include "ui/widgets/actions_menu.h"

#include <QActionGroup>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QWidgetAction>

namespace {

int resolved(int index) { return index == -1 ? 0 : index; }

}  // namespace

// The cast chooses the constructor taking a base style over the one taking a style name; null
// means the platform's default style. Only the address of the size is kept, so a later
// setSmallIconSize() counts from the next pixelMetric() call on.
StyledMenu::ActionsMenuProxyStyle::ActionsMenuProxyStyle(const int* size)
    : QProxyStyle(static_cast<QStyle*>(nullptr)), smallIconSize(size) {}

int StyledMenu::ActionsMenuProxyStyle::pixelMetric(PixelMetric metric, const QStyleOption* option,
                                                   const QWidget* widget) const {
  if (metric == PM_SmallIconSize && *smallIconSize != -1) return *smallIconSize;
  return QProxyStyle::pixelMetric(metric, option, widget);
}

StyledMenu::StyledMenu(QWidget* parent) : QMenu(parent) {
  proxyStyle = new ActionsMenuProxyStyle(&smallIconSize);
  // A widget does not own the style set on it, so the destructor has to detach and delete it.
  setStyle(proxyStyle);
}

StyledMenu::~StyledMenu() {
  setStyle(nullptr);
  // Deleted by the event loop; held by the application meanwhile, so that a
  // menu destroyed when no loop runs again does not leak its style.
  if (QCoreApplication* application = QCoreApplication::instance()) proxyStyle->setParent(application);
  proxyStyle->deleteLater();
}

void StyledMenu::setSmallIconSize(int size) { smallIconSize = size; }

ActionsMenu::ActionsMenu(QWidget* parent) : StyledMenu(parent), DPIReady(this) {}

void ActionsMenu::addGroup(int group, bool exclusive) {
  group = resolved(group);
  auto record = QSharedPointer<Group>::create();
  record->index = group;
  // The action group makes its members mutually exclusive; a null one marks a plain group in the
  // tests further down.
  if (exclusive) record->actionGroup = new QActionGroup(this);
  groups.insert(group, record);
}

void ActionsMenu::addSection(int group, int section, const QString& title) {
  group = resolved(group);
  section = resolved(section);
  auto record = QSharedPointer<Section>::create();
  record->index = section;
  record->group = group;
  if (!title.isEmpty()) {
    auto* row = new QWidgetAction(this);
    auto* container = new QWidget;
    // Only the label is filled with grey; the 2 pixel margins above and below it show the menu
    // through.
    container->setAutoFillBackground(false);
    auto* layout = new QHBoxLayout(container);
    layout->setContentsMargins(0, 2, 0, 2);
    auto* label = new QLabel(title);
    label->setContentsMargins(4, 2, 4, 2);
    QFont bold = font();
    bold.setWeight(75);
    label->setFont(bold);
    QPalette palette = this->palette();
    palette.setBrush(QPalette::All, QPalette::Window, QBrush(QColor(211, 211, 211), Qt::SolidPattern));
    label->setPalette(palette);
    label->setAutoFillBackground(true);
    layout->addWidget(label, 0);
    // The widget action takes ownership of the container, and with it of the layout and the label.
    row->setDefaultWidget(container);
    // The title goes to the current end of the menu, so entries appended later stand below it. The
    // call is qualified because addAction() of this class hides the base overloads.
    QMenu::addAction(row);
    record->titleAction = row;
  }
  sections[group].insert(section, record);
}

void ActionsMenu::registerItem(QAction* before, const QSharedPointer<Item>& item, bool separatorBefore,
                               bool separatorAfter) {
  QAction* action = item->action;
  const QSharedPointer<Group>& group = groups.value(item->group);
  if (group && group->actionGroup) {
    action->setCheckable(true);
    group->actionGroup->addAction(action);
    connect(action, &QAction::triggered, this, &ActionsMenu::onMenuActionTriggered);
  }
  // All three are inserted in front of the same action, so they end up in call order; a null
  // before appends them.
  if (separatorBefore) insertSeparator(before);
  insertAction(before, action);
  if (separatorAfter) insertSeparator(before);
  itemsBySection[item->group][item->section].insert(item->code, item);
  itemsByGroup[item->group].insert(item->code, item);
  itemsByAction.insert(action, item);
}

QAction* ActionsMenu::addAction(QAction* before, int code, const QString& text, bool separatorBefore,
                                bool separatorAfter, const QString& iconName, int group, int section,
                                const QKeySequence& shortcut) {
  group = resolved(group);
  section = resolved(section);
  if (!groups.contains(group)) return nullptr;
  auto item = QSharedPointer<Item>::create();
  item->code = code;
  item->group = group;
  item->section = section;
  item->action = new QAction(text, this);
  item->shortcut = shortcut;
  if (!iconName.isEmpty()) item->action->setIcon(DPICapable::icon(iconName));
  if (!shortcut.isEmpty()) item->action->setShortcut(shortcut);
  registerItem(before, item, separatorBefore, separatorAfter);
  return item->action;
}

void ActionsMenu::addExistingAction(QAction* before, QAction* action, bool separatorBefore, bool separatorAfter,
                                    int group, int section) {
  group = resolved(group);
  section = resolved(section);
  if (!action || !groups.contains(group)) return;
  auto item = QSharedPointer<Item>::create();
  // Automatic codes run down from -1, so the second existing action gets -2; clear() does not
  // restart them. Codes are not resolved as indexes are, so code -1 stays -1 in findItem().
  item->code = nextAutoCode--;
  item->group = group;
  item->section = section;
  item->action = action;
  item->shortcut = action->shortcut();
  registerItem(before, item, separatorBefore, separatorAfter);
}

QSharedPointer<ActionsMenu::Item> ActionsMenu::findItem(int code, int group) const {
  // value() creates nothing for a missing group or code; the result is then a null pointer, which
  // callers have to test.
  return itemsByGroup.value(resolved(group)).value(code);
}

QAction* ActionsMenu::actionOf(int code, int group) const {
  const QSharedPointer<Item> item = findItem(code, group);
  return item ? item->action : nullptr;
}

// Puts the title directly above the first visible entry of its section. With the rows title, A, B
// and A hidden, B is found at position 2 and the title is inserted before it, giving A, title, B.
// Both indexes must already be resolved, as those stored in an Item are.
void ActionsMenu::updateSectionTitle(int group, int section) {
  const QSharedPointer<Section> record = sections.value(group).value(section);
  if (!record || !record->titleAction) return;
  const QList<QAction*> all = actions();
  int first = 65535;
  // The map runs in code order, not menu order, so the smallest menu position has to be searched
  // for.
  for (const QSharedPointer<Item>& item : itemsBySection.value(group).value(section)) {
    if (!item->action->isVisible()) continue;
    const int position = all.indexOf(item->action);
    if (position >= 0 && position < first) first = position;
  }
  if (first == 65535) {
    // The removed title stays a child of the menu, so a later call can insert it again.
    removeAction(record->titleAction);
  } else {
    QAction* at = all[first];
    // Inserting an action the menu already holds moves it, so the title does not appear twice.
    if (at != record->titleAction) insertAction(at, record->titleAction);
  }
}

void ActionsMenu::setActionsVisible(const QList<CodeAndGroup>& entries, bool visible) {
  for (const CodeAndGroup& entry : entries) {
    const QSharedPointer<Item> item = findItem(entry.first, entry.second);
    if (!item) continue;
    item->action->setVisible(visible);
    // The Item keeps its own copy of the shortcut, so showing an entry restores it even if the
    // action's shortcut was changed meanwhile.
    if (visible && !item->shortcut.isEmpty()) item->action->setShortcut(item->shortcut);
    updateSectionTitle(item->group, item->section);
  }
}

void ActionsMenu::setActionText(const CodeAndGroup& entry, const QString& text) {
  if (const QSharedPointer<Item> item = findItem(entry.first, entry.second)) item->action->setText(text);
}

void ActionsMenu::setIconsVisibleInMenu(bool visible) {
  for (QAction* action : actions()) action->setIconVisibleInMenu(visible);
}

void ActionsMenu::setGroupEnabled(int group, bool enabled) {
  for (const QSharedPointer<Item>& item : itemsByGroup.value(resolved(group))) item->action->setEnabled(enabled);
}

int ActionsMenu::currentAction(int group) const {
  const QSharedPointer<Group> record = groups.value(resolved(group));
  if (!record || !record->actionGroup) return NoCurrentAction;
  QAction* action = record->actionGroup->checkedAction();
  // The fallback entry is neither checked nor made current; checkedAction() returns null in the
  // same state.
  if (!action) {
    const QList<QAction*> members = record->actionGroup->actions();
    if (members.isEmpty()) return NoCurrentAction;
    action = members.first();
  }
  const QSharedPointer<Item> item = itemsByAction.value(action);
  return item ? item->code : NoCurrentAction;
}

QAction* ActionsMenu::checkedAction() const {
  // Looks at group 0 only.
  const QSharedPointer<Group> record = groups.value(0);
  return record && record->actionGroup ? record->actionGroup->checkedAction() : nullptr;
}

bool ActionsMenu::isActionAvailable(int code, int group) const {
  const QSharedPointer<Item> item = findItem(code, group);
  return groups.contains(resolved(group)) && item && item->action->isVisible() && item->action->isEnabled();
}

void ActionsMenu::clear() {
  // The records hold plain pointers to the actions, so they go before QMenu::clear() may delete
  // those actions.
  groups.clear();
  sections.clear();
  itemsByGroup.clear();
  itemsBySection.clear();
  itemsByAction.clear();
  QMenu::clear();
}

// Makes a known code current and signals it once; a repeat is silent. An unknown code, such as
// NoCurrentAction, unchecks the current entry and emits nothing.
void ActionsMenu::setCurrentAction(int actionCode, int groupIndex) {
  groupIndex = resolved(groupIndex);
  const QSharedPointer<Group> group = groups.value(groupIndex);
  if (!group) return;
  if (const QSharedPointer<Item> item = findItem(actionCode, groupIndex)) {
    if (group->currentCode == actionCode) return;
    // Stored before the signal, so a slot that calls back with the same code stops at the test
    // above.
    group->currentCode = actionCode;
    item->action->setChecked(true);
    emit currentChanged(actionCode, groupIndex);
    return;
  }
  if (const QSharedPointer<Item> current = findItem(group->currentCode, groupIndex)) {
    current->action->setChecked(false);
    group->currentCode = NoCurrentAction;
  }
}

void ActionsMenu::setCurrentAction(int actionCode) { setCurrentAction(actionCode, -1); }

void ActionsMenu::onMenuActionTriggered() {
  // The toolkit has already checked the clicked entry; what is left is to record its code and
  // signal. A click on the entry already current ends at the equality test in setCurrentAction().
  const QSharedPointer<Item> item = itemsByAction.value(qobject_cast<QAction*>(sender()));
  if (item) setCurrentAction(item->code, item->group);
}
