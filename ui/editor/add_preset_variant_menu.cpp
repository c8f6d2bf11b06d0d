#include "ui/editor/add_preset_variant_menu.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QWidgetAction>

#include "ui/dialogs/vorn_video_options.h"

namespace {

QString tr(const char* text) { return QCoreApplication::translate("AddPresetVariantMenu", text); }

// Folders before files; among folders "General", then "Advanced", then by name.
bool comesBefore(const QFileInfo& a, const QFileInfo& b) {
  if (a.isDir() != b.isDir()) return a.isDir();
  if (a.isDir()) {
    auto rank = [](const QFileInfo& f) {
      return f.fileName() == QLatin1String("General") ? 0 : f.fileName() == QLatin1String("Advanced") ? 1 : 2;
    };
    if (rank(a) != rank(b)) return rank(a) < rank(b);
  }
  return a.fileName().compare(b.fileName(), Qt::CaseInsensitive) < 0;
}

// The quick list of a folder: its preset files as entries, its subfolders
// that hold presets as submenus. Returns whether anything was added. (Stands
// in for the widget library's folder menus.)
bool fillFolder(AddPresetVariantMenu* owner, QMenu* menu, const QString& folder, int depth) {
  QFileInfoList entries = QDir(folder).entryInfoList(QStringList{QStringLiteral("*.vfp")},
                                                     QDir::Files | QDir::AllDirs | QDir::NoDotAndDotDot);
  std::sort(entries.begin(), entries.end(), comesBefore);
  bool any = false;
  for (const QFileInfo& entry : entries) {
    if (entry.isDir()) {
      if (depth >= 8) continue;
      auto* sub = new QMenu(entry.fileName(), menu);
      if (fillFolder(owner, sub, entry.filePath(), depth + 1)) {
        menu->addMenu(sub);
        any = true;
      } else {
        delete sub;
      }
      continue;
    }
    QAction* action = menu->addAction(entry.completeBaseName());
    const QString path = entry.absoluteFilePath();
    QObject::connect(action, &QAction::triggered, owner,
                     [owner, path] { emit owner->presetVariantFileQuicklySelected(path); });
    any = true;
  }
  return any;
}

}  // namespace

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
  connect(defaultPresetAction, &QAction::triggered, this, &AddPresetVariantMenu::addDefaultPresetVariantTriggered);
  connect(duplicateAction, &QAction::triggered, this, &AddPresetVariantMenu::addPresetVariantTriggered);
  connect(loadPresetFileAction, &QAction::triggered, this, &AddPresetVariantMenu::addPresetVariantFromFileTriggered);
}

AddPresetVariantMenu::~AddPresetVariantMenu() = default;

void AddPresetVariantMenu::onAddPresetVariantMenuAboutToShow() {
  quickLoadMenu->menuAction()->setVisible(true);
  quickLoadMenu->clear();
  // The folder named now holds until the next opening.
  quickListRoot = globalOptions ? globalOptions->PresetDir : QString();
  quickListReady = true;
}

void AddPresetVariantMenu::onQuickLoadPresetMenuAboutToShow() {
  quickLoadMenu->clear();
  if (quickListReady && !quickListRoot.isEmpty()) {
    quickLoadMenu->addGroup(0, false);
    quickLoadMenu->addSection(0, 0, tr("Preset Folder"));
    fillFolder(this, quickLoadMenu, quickListRoot, 0);
  }
  for (QAction* action : quickLoadMenu->actions())
    if (action->isVisible() && !action->isSeparator() && !qobject_cast<QWidgetAction*>(action)) return;
  QAction* none = quickLoadMenu->QMenu::addAction(tr("No Presets Found"));
  none->setEnabled(false);
}
