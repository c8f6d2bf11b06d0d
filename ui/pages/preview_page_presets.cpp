// The filter settings page's preset operations: variants, preset files,
// the default preset, resets, undo and redo, and the description.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstring>

#include "engine/profiles/profile_messages.h"
#include "host/shell/path_helpers.h"
#include "host/shell/recent_folders.h"
#include "host/task/preset_variant.h"
#include "host/task/vi_task.h"
#include "ui/dialogs/preset_info_dialog.h"
#include "ui/dialogs/vorn_video_options.h"
#include "ui/editor/base_filtration_task_editor_form.h"
#include "ui/editor/dialog_runners.h"
#include "ui/editor/main_menu.h"
#include "ui/editor/message_boxes.h"
#include "ui/editor/widget_helpers.h"
#include "ui/pages/preview_page.h"

namespace {

// The preset file dialogs are never sheets; Qt 5 opens none, so nothing
// needs asking (its option for that is obsolete).
const QFileDialog::Options kPresetDialogOptions{};
// The 2048 bounds every scan of a description. The text limit below is one byte lower, 2047, which
// leaves room for a closing zero.
constexpr int kDescriptionBytes = 2048;
constexpr int kDescriptionTextBytes = kDescriptionBytes - 1;

// Turns a path into the platform's file name encoding for the calls that take plain byte strings.
std::string pathBytes(const QString& path) { return QFile::encodeName(path).toStdString(); }

// Works on the text of the path alone, so the file need not exist: "/a/b/x.vfp" gives "/a/b". A
// relative path is resolved against the current working folder.
QString absoluteFolderOf(const QString& path) { return QFileInfo(path).absolutePath(); }

// The remembered folder, or an empty text when it no longer exists.
QString existingFolder(const QString& folder) { return RecentFolders::dirIfExists(folder, true); }

// The scan stops at the first zero or after 2048 bytes, so a description that fills its array
// without a closing zero is not read past that limit.
QString descriptionText(const FilterSettings& s) {
  return QString::fromUtf8(s.description, int(qstrnlen(s.description, kDescriptionBytes)));
}

}  // namespace

QString PreviewPage::presetFileFilter() { return tr("Vorn Image Filter Preset (*.vfp)"); }

// ---- variants

void PreviewPage::onAddDefaultPresetVariantTriggered() {
  VITask* t = task();
  if (!t) return;
  PresetVariant variant;
  variant.number = t->nextVariantNumber();
  t->addPresetVariant(variant, false);
}

// Adds a variant that starts from the current one. The number is set after copyFrom, so the new
// variant ends with the next number whatever the copy brought along.
void PreviewPage::onAddPresetVariantTriggered() {
  VITask* t = task();
  if (!t || !t->currentVariant) return;
  PresetVariant variant;
  variant.copyFrom(*t->currentVariant, false);
  variant.number = t->nextVariantNumber();
  t->addPresetVariant(variant, false);
}

void PreviewPage::onAddPresetVariantFromFileTriggered() {
  // The dialog opens in the last folder a preset was opened from. If that folder is gone or there
  // is no record of it, the text is empty and the dialog chooses.
  const QString folder = existingFolder(recentFolders ? recentFolders->presetOpenFolder : QString());
  const QString path = getOpenFilePath(this, tr("Add saved Filter Preset to comparison"), folder, presetFileFilter(),
                                       nullptr, kPresetDialogOptions);
  if (!path.isEmpty()) addPresetVariantFromFile(path);
}

void PreviewPage::onPresetVariantFileQuicklySelected(QString fileName) { addPresetVariantFromFile(fileName); }

// Shared by the file dialog and the quick selection. The file is read into a local settings object
// first, so a failed load shows its message and adds no variant.
void PreviewPage::addPresetVariantFromFile(const QString& path) {
  VITask* t = task();
  if (!t) return;
  // Done before the load, so the folder is remembered even when the file turns out to be
  // unreadable.
  if (recentFolders) recentFolders->onPresetOpened(absoluteFolderOf(path));
  FilterSettings loaded{};
  const int code = FilterSettings::loadFromFile(loaded, pathBytes(path));
  if (code != 0) {
    showInformation(QString::fromStdString(presetLoadErrorText(pathBytes(path), code)));
    return;
  }
  PresetVariant variant;
  variant.setPreset(loaded, path);
  variant.number = t->nextVariantNumber();
  t->addPresetVariant(variant, true);
}

void PreviewPage::activatePresetVariant(int index) {
  if (VITask* t = task()) t->activatePresetVariant(index, false);
}

void PreviewPage::removePresetVariant(int index) {
  if (VITask* t = task()) t->removePresetVariant(index);
}

// Puts another variant's settings into the current variant for a while, keeping its own in
// savedVariantSettings for restoreActivePresetVariant. A second call during a held view is
// refused, as it would overwrite the saved settings with the borrowed ones.
void PreviewPage::showPresetVariantTemporarily(int index) {
  VITask* t = task();
  if (!t || !t->currentVariant || index < 0 || index >= t->variantCount || temporaryVariant >= 0) return;
  temporaryVariant = index;
  variantCaption = presetVariantNumberText(t->variants[index]);
  savedVariantSettings = *t->currentVariant->currentSettings;
  // Held as a copy, so that applySettings does not read from settings it may be replacing when the
  // index names the current variant itself.
  const FilterSettings shown = *t->variants[index].currentSettings;
  t->currentVariant->applySettings(shown, false);
}

// Ends the held view; -1 means that none is held. The index is cleared before the settings go
// back, so code run from applySettings already sees the normal state.
void PreviewPage::restoreActivePresetVariant() {
  VITask* t = task();
  if (!t || !t->currentVariant || temporaryVariant < 0) return;
  temporaryVariant = -1;
  variantCaption = presetVariantNumberText(*t->currentVariant);
  t->currentVariant->applySettings(savedVariantSettings, false);
}

// ---- preset files

void PreviewPage::loadPreset() {
  const QString folder = existingFolder(recentFolders ? recentFolders->presetOpenFolder : QString());
  const QString path =
      getOpenFilePath(this, tr("Load Filter Preset"), folder, presetFileFilter(), nullptr, kPresetDialogOptions);
  if (path.isEmpty()) return;
  if (recentFolders) recentFolders->onPresetOpened(absoluteFolderOf(path));
  loadPreset(path);
}

// Loads straight into the current variant, and a nonzero code becomes a message. The remembered
// folder is left to the dialog overload, so a caller with a path of its own does not move it.
void PreviewPage::loadPreset(const QString& fileName) {
  VITask* t = task();
  if (!t || !t->currentVariant) return;
  const int code = t->currentVariant->loadFromFile(fileName);
  if (code != 0) showInformation(QString::fromStdString(presetLoadErrorText(pathBytes(fileName), code)));
}

// Returns true only once the file is written; a cancelled dialog and a failed write both give
// false. An empty folder is filled in for the caller, first from the last save folder, then from
// the last open folder.
bool PreviewPage::savePresetAs(QString& folder, const QString& fileName, bool rememberFolder) {
  // A held variant view must not be saved as the active variant's settings.
  endTemporaryVariantView();
  VITask* t = task();
  if (!t || !t->currentVariant || !editorForm) return false;
  if (editorForm->isTuningAssistUsed()) return false;
  if (folder.isEmpty() && recentFolders) {
    folder = existingFolder(recentFolders->presetSaveFolder);
    if (folder.isEmpty()) folder = existingFolder(recentFolders->presetOpenFolder);
  }
  // A name given by the caller wins. Otherwise the file part of the variant's name is used,
  // completed with the vfp extension.
  const QString proposedName = !fileName.isEmpty()
                                   ? fileName
                                   : completeFileName(QFileInfo(t->currentVariant->name).fileName(), QStringLiteral("vfp"));
  // Folder "/p" and name "Soft.vfp" propose "/p/Soft.vfp"; without a name only the folder is
  // proposed.
  const QString proposedPath =
      !proposedName.isEmpty() ? QFileInfo(QDir(folder), proposedName).filePath() : folder;
  QString path = getSaveFilePath(this, tr("Save Filter Preset As"), proposedPath, presetFileFilter(), nullptr,
                                 kPresetDialogOptions);
  if (path.isEmpty()) return false;
  // The typed name may lack the extension, so it is settled here, before the path is remembered,
  // written and compared.
  path = withExtension(path, QStringLiteral("vfp"));
  if (rememberFolder && recentFolders) recentFolders->onPresetSaved(absoluteFolderOf(path));
  const int code = t->currentVariant->saveToFile(path);
  if (code != 0) {
    showInformation(QString::fromStdString(presetSaveErrorText(pathBytes(path), code)));
    return false;
  }
  // Method 1 takes the default preset from the file in DefaultPreset. Overwriting that very file
  // makes the loaded default out of date, so it is loaded again and the listeners are told.
  if (globalOptions && globalOptions->DefPresetMethod == 1 && globalOptions->DefaultPreset == path) {
    globalOptions->loadDefaultPreset();
    editorForm->emitOptionsChanged();
  }
  return true;
}

void PreviewPage::savePreset() {
  // Left empty so that savePresetAs picks the remembered folder.
  QString folder;
  savePresetAs(folder, QString(), true);
}

void PreviewPage::saveAsDefaultPreset() {
  endTemporaryVariantView();
  VITask* t = task();
  if (!t || !t->currentVariant) return;
  const QString name = QStringLiteral("Custom Default.vfp");
  bool saved;
  // With a separate preset folder for saving, the usual folder rules apply. Otherwise the dialog
  // starts in PresetDir, passed as a local copy because savePresetAs may write to its argument,
  // and the remembered save folder stays untouched.
  if (!globalOptions || globalOptions->IndependentImProfPresDir) {
    QString folder;
    saved = savePresetAs(folder, name, true);
  } else {
    QString folder = globalOptions->PresetDir;
    saved = savePresetAs(folder, name, false);
  }
  if (!saved || !globalOptions) return;
  // Taken from the variant after the save and not from the proposed name, since the user may have
  // chosen another file in the dialog.
  globalOptions->DefaultPreset = t->currentVariant->name;
  globalOptions->DefPresetMethod = 1;
  globalOptions->loadDefaultPreset();
  if (editorForm) editorForm->emitOptionsChanged();
}

void PreviewPage::resetToProgramDefaultPreset() {
  if (!globalOptions) return;
  // Method 0 selects the built-in default. DefaultPreset keeps its path; only the method changes.
  globalOptions->DefPresetMethod = 0;
  globalOptions->loadDefaultPreset();
  if (editorForm) editorForm->emitOptionsChanged();
}

void PreviewPage::changePresetOptions() {
  if (editorForm && editorForm->menu()) editorForm->menu()->showPreferences(1);
}

void PreviewPage::autoMatchPreset() {}

// ---- history and resets

void PreviewPage::undo() {
  VITask* t = task();
  if (t && t->currentVariant) t->currentVariant->undo();
}

void PreviewPage::redo() {
  VITask* t = task();
  if (t && t->currentVariant) t->currentVariant->redo();
}

// Runs a reset and records the earlier settings afterwards, only if something changed. Resetting a
// variant that already has the default values therefore leaves no empty undo step.
template <class Reset>
void PreviewPage::resetWithHistory(Reset&& reset, const QString& undoText, const QString& redoText) {
  VITask* t = task();
  if (!t || !t->currentVariant) return;
  PresetVariant* variant = t->currentVariant;
  // A copy is needed, because the reset rewrites the settings behind this pointer.
  const FilterSettings before = *variant->currentSettings;
  reset(*variant);
  if (!FilterSettings::equals(*variant->currentSettings, before)) variant->pushHistory(before, undoText, redoText);
}

void PreviewPage::resetFilter() {
  resetWithHistory([](PresetVariant& v) { v.resetToDefault(true); }, QStringLiteral("Undo reset All Settings"),
                   QStringLiteral("Redo reset All Settings"));
}

void PreviewPage::resetFilterSettings() {
  resetWithHistory([](PresetVariant& v) { v.resetFilterSettings(); }, QStringLiteral("Undo reset Filter Settings"),
                   QStringLiteral("Redo reset Filter Settings"));
}

void PreviewPage::resetSharpeningSettings() {
  resetWithHistory([](PresetVariant& v) { v.resetSharpeningSettings(); },
                   QStringLiteral("Undo reset Sharpening Settings"), QStringLiteral("Redo reset Sharpening Settings"));
}

// ---- description

void PreviewPage::showPresetInfoEditDialog() {
  VITask* t = task();
  if (!t || !t->currentVariant) return;
  FilterSettings copy = *t->currentVariant->currentSettings;
  const PresetInfoAnswer answer = runPresetInfoDialog(this, descriptionText(copy), kDescriptionTextBytes, false);
  if (answer.result != 1) return;
  // Counted in bytes, like the size of the edited UTF-8 text it is compared with.
  const int oldLength = int(qstrnlen(copy.description, kDescriptionTextBytes));
  // Cut after the last whole character, so that the stored text stays valid UTF-8.
  const QByteArray bytes = PresetInfoDialog::cutToUtf8Length(answer.text, kDescriptionTextBytes).toUtf8();
  // The sizes are compared first, so memcmp reads no further than either text. An unchanged text
  // adds no history entry.
  if (bytes.size() == oldLength && std::memcmp(bytes.constData(), copy.description, size_t(oldLength)) == 0) return;
  // The copy still holds the old description here, so undo brings the old text back.
  t->currentVariant->pushHistory(copy, QStringLiteral("Undo Edit Preset Description"),
                                 QStringLiteral("Redo Edit Preset Description"));
  // The whole array is cleared first, so nothing of a longer old text remains: "Day" over "Night"
  // leaves three letters and then zeros. As the new text has at most 2047 bytes, a zero follows
  // it.
  std::memset(copy.description, 0, sizeof(copy.description));
  std::memcpy(copy.description, bytes.constData(), size_t(bytes.size()));
  t->currentVariant->setSettings(copy, false);
}

void PreviewPage::showLoadedPresetDescription() {
  VITask* t = task();
  if (!t || !t->currentVariant) return;
  const PresetInfoAnswer answer =
      runPresetInfoDialog(this, descriptionText(*t->currentVariant->currentSettings), kDescriptionTextBytes, true);
  // The choice is stored however the dialog was closed, as the result code is not looked at here.
  if (globalOptions) globalOptions->ShowPresetInfoOnLoad = !answer.doNotShow;
}
