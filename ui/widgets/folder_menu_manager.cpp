/*
 * Turns a folder tree into menu entries level by level. fillMenu lists the root through
 * fillFolder, which gives subfolders with content an empty submenu and stores the path in the
 * action's data. Hovering such an action calls fillFolder again for that path, and since each menu
 * so filled is connected to the same slot, this continues to any depth. File actions carry their
 * path the same way and report it through fileSelected, so the manager has to live as long as its
 * menus are in use.
 */
#include "ui/widgets/folder_menu_manager.h"

#include <QAction>
#include <QDir>
#include <QStringList>
#include <algorithm>

#include "ui/widgets/actions_menu.h"

bool compareFolderEntries(const QFileInfo& a, const QFileInfo& b) {
  const bool aFolder = a.isDir(), bFolder = b.isDir();
  if (aFolder != bFolder) return aFolder;
  if (aFolder) {
    static const QStringList listed = {QStringLiteral("General"), QStringLiteral("Advanced")};
    const int ia = listed.indexOf(a.fileName()), ib = listed.indexOf(b.fileName());
    // An unlisted name has index -1 and goes after a listed one; between two listed names the
    // index decides. Equal names yield false both ways, as the sort requires.
    if (ia >= 0 || ib >= 0) {
      if (ia < 0) return false;
      if (ib < 0) return true;
      return ia < ib;
    }
  }
  return a.fileName().toLower() < b.fileName().toLower();
}

FolderMenuManager::FolderMenuManager() : QObject(nullptr) {}

void FolderMenuManager::fillMenu(ActionsMenu* menu, bool groupSubfolders, LessThan lessThan,
                                 const QString& rootTitle) {
  const QString root = rootFolder;
  fillFolder(root, menu, groupSubfolders, false, -1, lessThan, rootTitle);
}

void FolderMenuManager::clearMenu(ActionsMenu* menu) {
  if (!menu) return;
  // actions() returns a copy of the list, so changing the menu inside the loop does not disturb
  // it.
  for (QAction* action : menu->actions()) {
    QMenu* submenu = action->menu();
    // A submenu of a subfolder, with the submenus listed in it.
    if (submenu && submenu->parent() == menu) {
      action->setMenu(nullptr);
      delete submenu;
    }
  }
  menu->clear();
}

QFileInfoList FolderMenuManager::listFolder(const QString& folder, bool sortedByCaller, LessThan lessThan) const {
  const QDir dir(folder);
  // AllDirs exempts folders from the name filter, so "*.ext" restricts files only.
  const QDir::Filters filters = QDir::Files | QDir::AllDirs | QDir::NoDotAndDotDot;
  const QStringList names{nameFilter};
  // The comparison is used only together with grouping; otherwise entries come folders first, by
  // name without regard to case.
  if (sortedByCaller && lessThan) {
    QFileInfoList entries = dir.entryInfoList(names, filters, QDir::Unsorted);
    std::stable_sort(entries.begin(), entries.end(), lessThan);
    return entries;
  }
  return dir.entryInfoList(names, filters, QDir::Name | QDir::IgnoreCase | QDir::DirsFirst);
}

void FolderMenuManager::fillFolder(const QString& folder, ActionsMenu* menu, bool groupSubfolders, bool nested,
                                   int section, LessThan lessThan, const QString& title) {
  if (!menu) return;
  if (!nested) {
    // A menu is filled only once.
    if (!menu->actions().isEmpty()) return;
    menu->clear();
    menu->addGroup(0, false);
    menu->addSection(0, 0, QString());
    // A cleared menu may be filled again by the same manager; the unique connection keeps one
    // hover from calling the slot twice.
    connect(menu, &QMenu::hovered, this, &FolderMenuManager::onFileActionHovered, Qt::UniqueConnection);
  }
  if (!QFileInfo(folder).isDir()) return;
  const QFileInfoList entries = listFolder(folder, groupSubfolders, lessThan);

  int counter = 1;
  // Section numbers must not collide. With a title, direct entries go to section 1 and grouped
  // folders to 2, 3 and so on; without one, entries go to 0 and the groups start at 1.
  int entrySection = section < 0 ? 0 : section;
  if (!title.isEmpty() && !entries.isEmpty()) {
    menu->addSection(0, 1, title);
    entrySection = 1;
    counter = 2;
  }

  QFileInfoList grouped;
  for (const QFileInfo& entry : entries) {
    if (entry.isDir()) {
      if (groupSubfolders) {
        // Set aside so that the files directly in this folder are added before the grouped
        // sections.
        grouped.append(entry);
        continue;
      }
      auto* action = new QAction(entry.fileName(), menu);
      action->setData(entry.absoluteFilePath());
      // Only a folder with something to list opens a submenu; it is filled
      // when first hovered.
      if (!listFolder(entry.absoluteFilePath(), false, nullptr).isEmpty()) action->setMenu(new ActionsMenu(menu));
      menu->addExistingAction(nullptr, action, false, false, 0, entrySection);
    } else {
      // Only the last suffix is dropped: "a.b.ext" is shown as "a.b".
      auto* action = new QAction(entry.completeBaseName(), menu);
      action->setData(entry.absoluteFilePath());
      connect(action, &QAction::triggered, this, &FolderMenuManager::onFileActionTriggered);
      menu->addExistingAction(nullptr, action, false, false, 0, entrySection);
    }
  }

  for (const QFileInfo& entry : grouped) {
    const QString sectionTitle = title.isEmpty() ? entry.fileName() : QStringLiteral("  ") + entry.fileName();
    menu->addSection(0, counter, sectionTitle);
    // nested skips the check for a filled menu, which would return at once because this menu
    // already has entries. Grouping is off here, so deeper folders become submenus.
    fillFolder(entry.absoluteFilePath(), menu, false, true, counter, nullptr, QString());
    ++counter;
  }
}

void FolderMenuManager::onFileActionHovered(QAction* action) {
  if (!action || !action->data().isValid()) return;
  auto* submenu = qobject_cast<ActionsMenu*>(action->menu());
  // File entries carry data as well, but have no submenu and stop here.
  if (!submenu) return;
  fillFolder(action->data().toString(), submenu, false, false, -1, nullptr, QString());
}

void FolderMenuManager::onFileActionTriggered() {
  auto* action = qobject_cast<QAction*>(sender());
  if (action && action->data().isValid()) emit fileSelected(action->data().toString());
}
