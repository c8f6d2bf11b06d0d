#pragma once
// The read-only field that shows the loaded preset or noise profile, with a
// small navigate button whose popup menu lists every file of that kind
// below the user's folder, cascaded by subfolder; choosing one reports its
// absolute path. The owner writes the public fields after construction, and
// sets the button's icon again after a theme change (the button is made
// anew). Interface thread only.
#include <QString>
#include <QWidget>

#include "ui/widgets/dpi_ready.h"
#include "ui/widgets/folder_menu_manager.h"

class QAbstractButton;
class QFrame;
class QHBoxLayout;
class QLabel;

class FileNameEditWithPopup : public QWidget, public DPIReady {
  Q_OBJECT

 public:
  explicit FileNameEditWithPopup(QWidget* parent);
  ~FileNameEditWithPopup() override;

  // The file's name without the listed extension, " *" after it when
  // modified; with none set, the empty texts (the file's are kept).
  void setFileName(const QString& path, bool none, bool modified);
  void setEmptyText(const QString& text);
  void setEmptyToolTip(const QString& text);
  void setButtonToolTip(const QString& text);
  // The density-aware icon of that name on the navigate button.
  void setButtonIcon(const QString& pixmapName);

  QLabel* label() const { return fileNameLabel; }
  QAbstractButton* button() const { return navigateButton; }

  QString fileExtension;  // without the dot; empty lists every file
  bool groupSubfolders = false;
  FolderMenuManager::LessThan entryLessThan = nullptr;
  QString noItemsMessage;  // "%1" is the root folder; empty: nothing is shown
  QString rootTitle;

 signals:
  void fileSelected(QString fileName);
  // Before every popup, with "."; the owner writes the root folder into it
  // (direct connection).
  void beforeShowMenu(QString& rootFolder);

 public slots:
  void onNavigateButtonClicked();
  void onStylistStyleChanged();

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void createNavigateButton();
  void updateLabel();

  QFrame* fileNameFrame;
  QLabel* fileNameLabel;
  QAbstractButton* navigateButton = nullptr;
  QHBoxLayout* horizontalLayout;
  QHBoxLayout* frameLayout;
  QString shownText;
  QString fileToolTip;
  QString emptyText;
  QString emptyToolTip;
  QString buttonToolTip;
  bool isEmpty = true;
};
