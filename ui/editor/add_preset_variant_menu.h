#pragma once
// The menu from which the user adds a preset variant: a copy of the current
// one ("Duplicate"), the default preset, a preset picked in a quick list of
// the preset folder ("Select Preset"), or a file chosen in a dialog ("Load
// Preset..."). It only reports the choice; the filter settings page creates
// the variant. Interface thread only.
#include <QString>

#include "ui/widgets/actions_menu.h"

class FolderMenuManager;

class AddPresetVariantMenu : public ActionsMenu {
  Q_OBJECT

 public:
  AddPresetVariantMenu(bool withSectionTitle, QWidget* parent);
  ~AddPresetVariantMenu() override;

  QAction* duplicateAction;
  QAction* defaultPresetAction;
  QAction* loadPresetFileAction;
  ActionsMenu* quickLoadMenu;
  // Fills the quick list from the preset folder named at the last opening
  // and reports the chosen file; null before the first opening. Owned.
  FolderMenuManager* folderMenuManager = nullptr;

 Q_SIGNALS:
  void presetVariantFileQuicklySelected(const QString& path);
  void addDefaultPresetVariantTriggered();
  void addPresetVariantTriggered();
  void addPresetVariantFromFileTriggered();

 private Q_SLOTS:
  void onAddPresetVariantMenuAboutToShow();
  void onQuickLoadPresetMenuAboutToShow();
};
