#pragma once
// The drop-down choice control: a tool button over its own ActionsMenu that
// shows the current entry of group 0, steps to the neighbouring code with
// the wheel and opens the menu on a right click. Interface thread only.
#include <QKeySequence>
#include <QMap>
#include <QString>
#include <QToolButton>

#include "ui/widgets/actions_menu.h"

class MenuButton : public QToolButton {
  Q_OBJECT

 public:
  explicit MenuButton(QWidget* parent);

  QAction* addAction(QAction* before, int code, const QString& text, const QString& menuText, bool separatorBefore,
                     bool separatorAfter, const QString& iconName, int group, int section, const QString& buttonText,
                     const QKeySequence& shortcut);
  void setTextSuffix(const QString& suffix);
  // The text the button shows for the action at that position of the menu.
  QString buttonText(int position) const;

  void setActionsVisible(const QList<ActionsMenu::CodeAndGroup>& entries, bool visible);
  void setActionText(const ActionsMenu::CodeAndGroup& entry, const QString& text);
  void setGroupEnabled(int group, bool enabled);
  int currentAction(int group = -1) const;

  ActionsMenu* actionsMenu() const { return menu; }
  static int popupEventType() { return menuPopupEventType; }

  QString undoName;              // the bound setting's name, kept by the owner
  bool invertWheel = false;      // reverses the wheel direction
  bool wheelEnabled = true;      // the wheel steps the current entry
  bool showCurrentAction = true;  // text and icon follow the current entry
  int wheelGroup = -1;           // the group the wheel steps in (-1: group 0)

 signals:
  void currentChanged(int actionCode, int groupIndex);
  void currentIndexChanged(int newIdx, int oldIdx);

 public slots:
  void setCurrentAction(int actionCode, int groupIndex);
  void setCurrentAction(int actionCode);
  void setCurrentIndex(int index);

 protected:
  bool event(QEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;

 private slots:
  void onMenuCurrentChanged(int code, int group);

 private:
  void refresh();

  static int menuPopupEventType;

  ActionsMenu* menu;
  QString textSuffix;
  QMap<QAction*, QString> buttonTexts;
  int lastCode = -1;
};
