#pragma once
// The menu from which the user adds a preset variant: a copy of the current
// one ("Duplicate"), the default preset, a preset picked in a quick list of
// the preset folder ("Select Preset"), or a file chosen in a dialog ("Load
// Preset..."). It only reports the choice; the filter settings page creates
// the variant. Interface thread only.
#include <QString>

#include "ui/widgets/actions_menu.h"

class AddPresetVariantMenu : public ActionsMenu {
  Q_OBJECT

 public:
  AddPresetVariantMenu(bool withSectionTitle, QWidget* parent);
  ~AddPresetVariantMenu() override;

  QAction* duplicateAction;
  QAction* defaultPresetAction;
  QAction* loadPresetFileAction;
  ActionsMenu* quickLoadMenu;
  // The folder the quick list was made for at the last opening (the
  // preferences' PresetDir then); empty before the first opening.
  QString quickListRoot;
  bool quickListReady = false;

 Q_SIGNALS:
  void presetVariantFileQuicklySelected(const QString& path);
  void addDefaultPresetVariantTriggered();
  void addPresetVariantTriggered();
  void addPresetVariantFromFileTriggered();

 private Q_SLOTS:
  void onAddPresetVariantMenuAboutToShow();
  void onQuickLoadPresetMenuAboutToShow();
};
