#pragma once
// The last used folders of the file dialogs, loaded at start-up and written
// back at shut-down ("CurImageOpenDir", "CurProfileOpenDir",
// "CurProfileSaveDir", "CurPresetOpenDir", "CurPresetSaveDir"; the image
// save folder is never stored). How an open or save updates the others
// follows the preferences IndependentOpenSaveDir and IndependentImProfPresDir.
#include <QString>

class QSettings;

struct RecentFolders {
  QString imageOpenFolder;
  QString imageSaveFolder;
  QString profileOpenFolder;
  QString profileSaveFolder;
  QString presetOpenFolder;
  QString presetSaveFolder;

  // Reads the stored folders; the defaults come from applicationFolders.
  void load(QSettings& settings);
  // Writes the five stored folders.
  void save(QSettings& settings) const;
  // The three open (or save) folders := path; unless IndependentOpenSaveDir,
  // the other three too.
  void setFolders(bool open, const QString& path);
  void onProfileOpened(const QString& path);
  void onPresetOpened(const QString& path);
  void onProfileSaved(const QString& path);
  void onPresetSaved(const QString& path);

  // The folder, or an empty text when check is set and it does not exist.
  static QString dirIfExists(const QString& folder, bool check);
};

// Created by startUp, deleted by shutDown.
extern RecentFolders* recentFolders;
