/*
 * Builds the menu for adding a preset variant and passes the user's choice on as signals. Its
 * quick list is prepared in two stages: opening the menu empties the list and creates a new folder
 * manager for the preset folder, and opening the submenu makes that manager fill it. The manager's
 * fileSelected signal is then forwarded with the chosen path.
 */
#include "ui/editor/add_preset_variant_menu.h"

#include <QCoreApplication>
#include <QWidgetAction>

#include "ui/dialogs/vorn_video_options.h"
#include "ui/widgets/folder_menu_manager.h"

AddPresetVariantMenu::AddPresetVariantMenu(bool withSectionTitle, QWidget* parent) : ActionsMenu(parent) {
  menuAction()->setText(tr("New &Variant"));
  addGroup(0, false);
  addSection(0, 0, withSectionTitle ? tr("Add New Variant") : QString());
  duplicateAction = new QAction(tr("Duplicate"), this);
  defaultPresetAction = new QAction(tr("Default Preset"), this);
  quickLoadMenu = new ActionsMenu(this);
  quickLoadMenu->menuAction()->setText(tr("Select Preset"));
  loadPresetFileAction = new QAction(tr("Load Preset..."), this);
  QFont bold = duplicateAction->font();
  bold.setWeight(75);
  duplicateAction->setFont(bold);
  QMenu::addAction(duplicateAction);
  QMenu::addAction(defaultPresetAction);
  QMenu::addMenu(quickLoadMenu);
  addExistingAction(nullptr, loadPresetFileAction, false, false, -1, -1);
  connect(this, &QMenu::aboutToShow, this, &AddPresetVariantMenu::onAddPresetVariantMenuAboutToShow);
  connect(quickLoadMenu, &QMenu::aboutToShow, this, &AddPresetVariantMenu::onQuickLoadPresetMenuAboutToShow);
  // These three connections join signal to signal, so a click is reported with no slot of this
  // class in between.
  connect(defaultPresetAction, &QAction::triggered, this, &AddPresetVariantMenu::addDefaultPresetVariantTriggered);
  connect(duplicateAction, &QAction::triggered, this, &AddPresetVariantMenu::addPresetVariantTriggered);
  connect(loadPresetFileAction, &QAction::triggered, this, &AddPresetVariantMenu::addPresetVariantFromFileTriggered);
}

// The manager is created without a parent, so Qt's object tree does not delete it. Deleting null
// before the first opening does nothing.
AddPresetVariantMenu::~AddPresetVariantMenu() { delete folderMenuManager; }

void AddPresetVariantMenu::onAddPresetVariantMenuAboutToShow() {
  quickLoadMenu->menuAction()->setVisible(true);
  // The list must be emptied here, since a filled one would keep the entries of the previous
  // folder.
  FolderMenuManager::clearMenu(quickLoadMenu);
  if (folderMenuManager) {
    disconnect(folderMenuManager, &FolderMenuManager::fileSelected, this,
               &AddPresetVariantMenu::presetVariantFileQuicklySelected);
    delete folderMenuManager;
  }
  // The folder named now holds until the next opening.
  folderMenuManager = new FolderMenuManager();
  folderMenuManager->nameFilter = QStringLiteral("*.vfp");
  folderMenuManager->rootFolder = globalOptions ? globalOptions->PresetDir : QString();
  connect(folderMenuManager, &FolderMenuManager::fileSelected, this,
          &AddPresetVariantMenu::presetVariantFileQuicklySelected);
}

void AddPresetVariantMenu::onQuickLoadPresetMenuAboutToShow() {
  // The manager fills an empty menu only, so a second opening of the submenu
  // keeps what the first one listed.
  if (folderMenuManager) folderMenuManager->fillMenu(quickLoadMenu, true, compareFolderEntries, tr("Preset Folder"));
  // A single visible entry is enough to leave. Separators and widget actions are passed over
  // because a heading alone does not make a list. A "No Presets Found" entry from an earlier
  // opening of the submenu also ends the search, so it is not added twice.
  for (QAction* action : quickLoadMenu->actions())
    if (action->isVisible() && !action->isSeparator() && !qobject_cast<QWidgetAction*>(action)) return;
  QAction* none = quickLoadMenu->QMenu::addAction(tr("No Presets Found"));
  none->setEnabled(false);
}
