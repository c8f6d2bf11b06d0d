/*
 * Remembers which folders the file dialogs used last, one for opening and one for saving per kind
 * of file. Between load and save, each reported open or save changes one folder, a pair, three or
 * all six, depending on two preferences. These are read again at each report, so a changed
 * preference acts from the next report on and leaves the folders already set as they are.
 */
#include "host/shell/recent_folders.h"

#include <QDir>
#include <QSettings>

#include "ui/dialogs/application_folders.h"
#include "ui/dialogs/settings_storage.h"
#include "ui/dialogs/vorn_video_options.h"

RecentFolders* recentFolders = nullptr;

namespace {

// Without globalOptions the preference counts as off, so the folders move together.
bool independentOpenSave() { return globalOptions && globalOptions->IndependentOpenSaveDir; }
bool independentKinds() { return globalOptions && globalOptions->IndependentImProfPresDir; }

// Sets the folder of one kind: the open (or save) one and, unless open and
// save folders are kept apart, the other one too.
void setKindFolder(QString& primary, QString& other, const QString& path) {
  primary = path;
  if (!independentOpenSave()) other = path;
}

}  // namespace

void RecentFolders::load(QSettings& settings) {
  // Supplies the defaults while applicationFolders is null.
  const ApplicationFolders none;
  const ApplicationFolders& folders = applicationFolders ? *applicationFolders : none;
  imageOpenFolder = readStringSetting(settings, "CurImageOpenDir", folders.documentsFolder);
  profileOpenFolder = readStringSetting(settings, "CurProfileOpenDir", folders.defaultProfileFolder);
  profileSaveFolder = readStringSetting(settings, "CurProfileSaveDir", folders.defaultProfileFolder);
  presetOpenFolder = readStringSetting(settings, "CurPresetOpenDir", folders.defaultPresetFolder);
  presetSaveFolder = readStringSetting(settings, "CurPresetSaveDir", folders.defaultPresetFolder);
  // Has no stored value, so a load starts it empty.
  imageSaveFolder.clear();
}

void RecentFolders::save(QSettings& settings) const {
  writeStringSetting(settings, "CurImageOpenDir", imageOpenFolder);
  writeStringSetting(settings, "CurProfileOpenDir", profileOpenFolder);
  writeStringSetting(settings, "CurProfileSaveDir", profileSaveFolder);
  writeStringSetting(settings, "CurPresetOpenDir", presetOpenFolder);
  writeStringSetting(settings, "CurPresetSaveDir", presetSaveFolder);
}

void RecentFolders::setFolders(bool open, const QString& path) {
  QString* opens[] = {&imageOpenFolder, &profileOpenFolder, &presetOpenFolder};
  QString* saves[] = {&imageSaveFolder, &profileSaveFolder, &presetSaveFolder};
  // Index i names the same kind in both arrays. With open and save folders kept apart three fields
  // change, else all six.
  for (int i = 0; i < 3; ++i) {
    if (open)
      setKindFolder(*opens[i], *saves[i], path);
    else
      setKindFolder(*saves[i], *opens[i], path);
  }
}

void RecentFolders::onProfileOpened(const QString& path) {
  if (independentKinds())
    setKindFolder(profileOpenFolder, profileSaveFolder, path);
  else
    setFolders(true, path);
}

void RecentFolders::onPresetOpened(const QString& path) {
  if (independentKinds())
    setKindFolder(presetOpenFolder, presetSaveFolder, path);
  else
    setFolders(true, path);
}

void RecentFolders::onProfileSaved(const QString& path) {
  // The save folder is the primary one here, so the open folder follows only when the two are not
  // kept apart.
  if (independentKinds())
    setKindFolder(profileSaveFolder, profileOpenFolder, path);
  else
    setFolders(false, path);
}

void RecentFolders::onPresetSaved(const QString& path) {
  if (independentKinds())
    setKindFolder(presetSaveFolder, presetOpenFolder, path);
  else
    setFolders(false, path);
}

QString RecentFolders::dirIfExists(const QString& folder, bool check) {
  if (check && !QDir(folder).exists()) return QString();
  return folder;
}
