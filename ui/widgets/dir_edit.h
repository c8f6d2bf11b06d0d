#pragma once
// LineEditEx: a line edit that reports focus changes, drags entering and
// leaving, and double clicks. DirEdit: a folder field (LineEditEx and a
// browse button) showing a red hint while empty, with validateDirs, the check
// the preferences dialog runs on its folder fields. Interface thread only.
#include <QColor>
#include <QLineEdit>
#include <QList>
#include <QString>
#include <QWidget>

#include "ui/widgets/dpi_ready.h"

class QToolButton;

class LineEditEx : public QLineEdit {
  Q_OBJECT

 public:
  explicit LineEditEx(QWidget* parent);

  // Drags that entered and have neither left nor been dropped.
  int dragEnterCount = 0;

 signals:
  void focusChanged();
  void dragEnterCntChanged();
  void mouseDoubleClicked();

 protected:
  void mousePressEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void focusInEvent(QFocusEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;
  void dragEnterEvent(QDragEnterEvent* e) override;
  void dragLeaveEvent(QDragLeaveEvent* e) override;
  void dropEvent(QDropEvent* e) override;
};

class DirEdit : public QWidget, public DPIReady {
  Q_OBJECT

 public:
  explicit DirEdit(QWidget* parent);

  // The folder without surrounding blanks and without one trailing "/".
  QString dir() const;
  // Stores the folder trimmed and without one trailing "/"; emits dirChanged.
  void setDir(const QString& folder);

  // Checks the enabled fields: names the empty ones (by tool tip), creates
  // missing folders, and returns the message to show; empty when all is well.
  static QString validateDirs(const QList<DirEdit*>& fields);

  // Runs the folder chooser (start folder, parent); returns the chosen folder
  // or an empty text. Replaceable so that tests never open a dialog.
  using FolderChooser = QString (*)(QWidget* parent, const QString& startFolder);
  static FolderChooser folderChooser;

  // The folder chooser's window title.
  QString browseCaption;

  LineEditEx* lineEdit() const { return edit; }
  QToolButton* browseButton() const { return button; }

 signals:
  void dirChanged();

 private slots:
  void onButtonClicked();
  void onTextEdited(const QString& text);
  void onEditFocusChanged();
  void onEditDragEnterCntChanged();

 private:
  void refreshLook();

  QString folderText;
  QString hintText;
  LineEditEx* edit;
  QToolButton* button;
  QColor normalTextColor;
};
