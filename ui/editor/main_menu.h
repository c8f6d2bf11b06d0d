#pragma once
// The editing window's menu bar: every menu, action and extra shortcut of
// the window, the handlers of the items that belong to no page (leaving,
// skipping processing, preferences, help and documents, web links, About,
// the update offer, the editor mode), and the three mechanisms that let one
// menu bar serve every page: unused actions are hidden at start-up, a hidden
// action hands its shortcuts to a stash until it is shown again, and the two
// page undo actions pass their keys to each other. Interface thread only.
//
// The toolkit's menus do not connect to triggered() of actions whose parent
// is the menu bar, so an action counts as used when triggered has any
// receiver at all.
#include <QAction>
#include <QHash>
#include <QKeySequence>
#include <QList>
#include <QMenuBar>

#include "ui/widgets/dpi_ready.h"

class ActionsMenu;
class AddPresetVariantMenu;
class QActionGroup;
class QShortcut;

// The menu bar's own actions; the start-up pass acts on these only.
class ActionEx : public QAction {
  Q_OBJECT

 public:
  ActionEx(const QString& text, QObject* parent);
  ~ActionEx() override;
};

class MainMenu : public QMenuBar, public DPIReady {
  Q_OBJECT

 public:
  explicit MainMenu(QWidget* parent);
  ~MainMenu() override;

  void createActions();
  void createMenus();
  // Hides the own actions nobody listens to (stashing their shortcuts) and
  // every menu left without a visible item.
  void hideUnusedItems();
  void hideRedundantSeparators();
  void setMenuAvailable(ActionsMenu* submenu, bool wanted);
  void setActionAvailable(QAction* action, bool wanted);
  void transferShortcuts(QAction* from, QAction* to);
  void stashShortcuts(QAction* action);
  void restoreShortcuts(QAction* action);
  void showPreferences(int openMode);
  ActionEx* createAction(const QString& text, const QString& iconName, const QKeySequence& shortcut,
                         QAction::MenuRole role);
  // Whether triggered() of the action has a receiver.
  static bool hasReceiver(QAction* action);

  QHash<QAction*, QList<QKeySequence>> shortcutStash;
  QShortcut* performanceShortcut = nullptr;
  QShortcut* optimizerShortcut = nullptr;
  QShortcut* zoomInShortcut = nullptr;
  QMenu* effectMenu = nullptr;
  ActionEx* openInputImageAction = nullptr;
  ActionEx* closeInputImageAction = nullptr;
  ActionEx* selectAllAction = nullptr;
  ActionEx* saveOutputImageAsAction = nullptr;
  ActionEx* exitProgramAction = nullptr;
  ActionEx* pluginGlobalDisableAction = nullptr;
  QMenu* taskMenu = nullptr;
  QMenu* editMenu = nullptr;
  ActionEx* copyOutputImageAction = nullptr;
  ActionEx* pasteInputImageAction = nullptr;
  QMenu* viewMenu = nullptr;
  ActionsMenu* zoomMenu = nullptr;
  QAction* zoomToFitAction = nullptr;
  QAction* zoomInAction = nullptr;
  QAction* zoomOutAction = nullptr;
  ActionsMenu* viewerModeMenu = nullptr;
  QAction* nextSplitModeAction = nullptr;
  QAction* previousSplitModeAction = nullptr;
  QMenu* navigatorMenu = nullptr;
  QActionGroup* navigatorCornerGroup = nullptr;
  ActionEx* navigatorTopLeftAction = nullptr;
  ActionEx* navigatorBottomLeftAction = nullptr;
  ActionEx* showNavigatorAction = nullptr;
  QMenu* profileMenu = nullptr;
  ActionEx* newProfileAction = nullptr;
  ActionEx* loadProfileAction = nullptr;
  ActionEx* autoMatchAction = nullptr;
  ActionEx* saveProfileAction = nullptr;
  ActionEx* autoProfileAction = nullptr;
  ActionEx* autoProfileCalibrationTargetAction = nullptr;
  ActionEx* smartProfileAction = nullptr;
  ActionEx* autoFineTuneAction = nullptr;
  ActionEx* fineTuneAction = nullptr;
  ActionEx* undoFineTuningAction = nullptr;
  ActionEx* autoCompleteAction = nullptr;
  ActionEx* resetFineTuningAction = nullptr;
  ActionEx* profileViewerAction = nullptr;
  QMenu* filterMenu = nullptr;
  ActionEx* applyAction = nullptr;
  ActionEx* undoChangeAction = nullptr;
  ActionEx* redoChangeAction = nullptr;
  ActionEx* resetNoiseFilterAction = nullptr;
  ActionEx* resetSharpeningAction = nullptr;
  ActionEx* resetAllFilterAction = nullptr;
  ActionEx* loadPresetAction = nullptr;
  ActionEx* savePresetAction = nullptr;
  ActionEx* setDefaultPresetAction = nullptr;
  ActionEx* presetDescriptionAction = nullptr;
  AddPresetVariantMenu* addPresetVariantMenu = nullptr;
  QMenu* toolsMenu = nullptr;
  ActionEx* calibrationTargetAction = nullptr;
  ActionEx* batchProfilerAction = nullptr;
  ActionEx* taskThumbsAction = nullptr;
  ActionEx* optionsAction = nullptr;
  ActionEx* profileConverterAction = nullptr;
  QMenu* helpMenu = nullptr;
  ActionEx* helpAction = nullptr;
  ActionEx* contentsAction = nullptr;
  ActionEx* readmeAction = nullptr;
  ActionEx* whatsNewAction = nullptr;
  ActionEx* howtoAction = nullptr;
  ActionEx* webPageAction = nullptr;
  ActionEx* forumAction = nullptr;
  ActionEx* reportBugAction = nullptr;
  ActionEx* emailSupportAction = nullptr;
  ActionEx* aboutAction = nullptr;
  QMenu* updatesMenu = nullptr;
  ActionEx* updateToAction = nullptr;
  QMenu* editorModeMenu = nullptr;
  QActionGroup* editorModeGroup = nullptr;
  ActionEx* beginnerModeAction = nullptr;
  ActionEx* advancedModeAction = nullptr;
  QMenuBar* cornerMenuBar = nullptr;

 Q_SIGNALS:
  void zoomIndexChanged(int index);
  void viewerModeChanged(int viewerMode, int viewerLayout);

 private Q_SLOTS:
  void exitProgramActionTriggered();
  void pluginGlobalDisableActionTriggered();
  void onViewerModeChanged();
  void calibrationTargetActionTriggered();
  void batchProfilerActionTriggered();
  void profileConverterActionTriggered();
  void onChangeModeActionTriggered();
  void optionsActionTriggered();
  void onPerformanceShortcutActivated();
  void onOptimizerShortcutActivated();
  void helpActionTriggered();
  void contentsActionTriggered();
  void readmeActionTriggered();
  void whatsNewActionTriggered();
  void howtoActionTriggered();
  void webPageActionTriggered();
  void forumActionTriggered();
  void reportBugActionTriggered();
  void emailSupportActionTriggered();
  void aboutActionTriggered();
  void updateToActionTriggered();

 public Q_SLOTS:
  void updateItemsState();
};

// The icon of a split layout's short name: "Mode" + name + ".png"; empty for an empty name.
QString viewerModeIconName(const QString& name);
// A zoom menu text: the factor in per cent, one decimal at most ("%g%%").
QString zoomItemText(double factor);
