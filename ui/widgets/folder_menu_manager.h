#pragma once
// Fills an ActionsMenu with the files of a folder tree: files as entries
// that report their absolute path, subfolders as submenus that are listed
// when first hovered (or, grouped, the root's subfolders as titled sections
// of the one menu). Used by the file-name field's popup and the editor
// window's quick-load preset menu. Interface thread only.
#include <QFileInfo>
#include <QObject>
#include <QString>

class ActionsMenu;
class QAction;

// The order of the users' folder menus: folders before files; "General" and
// "Advanced" (in that order, exact names) before other folders; otherwise by
// lower-case name.
bool compareFolderEntries(const QFileInfo& a, const QFileInfo& b);

class FolderMenuManager : public QObject {
  Q_OBJECT

 public:
  using LessThan = bool (*)(const QFileInfo&, const QFileInfo&);

  FolderMenuManager();

  // Lists rootFolder into an empty menu; a menu with entries stays as it is.
  void fillMenu(ActionsMenu* menu, bool groupSubfolders, LessThan lessThan, const QString& rootTitle);
  // Empties a menu filled here for the next filling: its entries and the
  // subfolders' submenus, which QMenu::clear leaves alive (they are the
  // menu's children).
  static void clearMenu(ActionsMenu* menu);

  QString nameFilter;  // "*.ext" or "*"
  QString rootFolder;

 signals:
  void fileSelected(QString fileName);

 public slots:
  void onFileActionTriggered();
  void onFileActionHovered(QAction* action);

 private:
  void fillFolder(const QString& folder, ActionsMenu* menu, bool groupSubfolders, bool nested, int section,
                  LessThan lessThan, const QString& title);
  QFileInfoList listFolder(const QString& folder, bool sortedByCaller, LessThan lessThan) const;
};
