#pragma once
// Menus whose entries are addressed by (action code, group). Every entry
// belongs to a numbered group and a numbered section of it; an exclusive
// group keeps one current (checked) entry, a plain group holds commands.
// Sections may carry a title row that follows the visibility of their
// entries. StyledMenu, the base, lets a menu choose its entry icon size.
// In the operations taking a group or section index, -1 stands for 0.
// Interface thread only.
#include <QKeySequence>
#include <QList>
#include <QMap>
#include <QMenu>
#include <QPair>
#include <QProxyStyle>
#include <QSharedPointer>
#include <QString>

#include "ui/widgets/dpi_ready.h"

class QActionGroup;
class QWidgetAction;

class StyledMenu : public QMenu {
 public:
  // Answers the owning menu's small icon size when that is set.
  class ActionsMenuProxyStyle : public QProxyStyle {
   public:
    explicit ActionsMenuProxyStyle(const int* smallIconSize);
    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override;

   private:
    const int* smallIconSize;
  };

  explicit StyledMenu(QWidget* parent);
  ~StyledMenu() override;

  // -1: the style's own size.
  void setSmallIconSize(int size);

 private:
  ActionsMenuProxyStyle* proxyStyle;
  int smallIconSize = -1;
};

class ActionsMenu : public StyledMenu, public DPIReady {
  Q_OBJECT

 public:
  static constexpr int NoCurrentAction = -99999;

  struct Group {
    int index = 0;
    QActionGroup* actionGroup = nullptr;  // exclusive groups only; child of the menu
    int currentCode = NoCurrentAction;
  };
  struct Section {
    int index = 0;
    int group = 0;
    QWidgetAction* titleAction = nullptr;  // none for an untitled section
  };
  struct Item {
    int code = 0;
    int group = 0;
    int section = 0;
    QAction* action = nullptr;  // child of the menu
    QKeySequence shortcut;
  };
  using CodeAndGroup = QPair<int, int>;

  explicit ActionsMenu(QWidget* parent);

  void addGroup(int group, bool exclusive);
  void addSection(int group, int section, const QString& title);
  // Null when the group was never added.
  QAction* addAction(QAction* before, int code, const QString& text, bool separatorBefore, bool separatorAfter,
                     const QString& iconName, int group, int section, const QKeySequence& shortcut);
  // The action gets the next automatic code (-1, -2, ...).
  void addExistingAction(QAction* before, QAction* action, bool separatorBefore, bool separatorAfter, int group,
                         int section);
  void setActionsVisible(const QList<CodeAndGroup>& entries, bool visible);
  void setActionText(const CodeAndGroup& entry, const QString& text);
  void setIconsVisibleInMenu(bool visible);
  void setGroupEnabled(int group, bool enabled);
  // The checked entry's code, else the group's first entry's; NoCurrentAction
  // for a missing, plain or empty group.
  int currentAction(int group = -1) const;
  QAction* checkedAction() const;
  bool isActionAvailable(int code, int group) const;
  void clear();

  // The QAction of an entry; null when missing.
  QAction* actionOf(int code, int group) const;

 signals:
  void currentChanged(int actionCode, int groupIndex);

 public slots:
  void setCurrentAction(int actionCode, int groupIndex);
  void setCurrentAction(int actionCode);

 private slots:
  void onMenuActionTriggered();

 private:
  QSharedPointer<Item> findItem(int code, int group) const;
  void registerItem(QAction* before, const QSharedPointer<Item>& item, bool separatorBefore, bool separatorAfter);
  void updateSectionTitle(int group, int section);

  QMap<int, QSharedPointer<Group>> groups;
  QMap<int, QMap<int, QSharedPointer<Section>>> sections;
  QMap<int, QMap<int, QSharedPointer<Item>>> itemsByGroup;
  QMap<int, QMap<int, QMap<int, QSharedPointer<Item>>>> itemsBySection;
  QMap<QAction*, QSharedPointer<Item>> itemsByAction;
  int nextAutoCode = -1;
};
