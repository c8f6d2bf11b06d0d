/*
 * Builds the editor window's menu bar and keeps its items, titles and shortcut keys in step with
 * what the program can do. createActions makes the menus, actions and window shortcuts and
 * connects those handled here; createMenus, which needs them, arranges them in the bar. Code
 * elsewhere connects the other items, so hideUnusedItems must run after that: an item without a
 * receiver for its click is hidden. The keys of hidden items wait in shortcutStash, from which the
 * later availability methods bring them back. The slots at the end mostly pass a click on to a
 * dialog, a page or the open editor form.
 */
#include "ui/editor/main_menu.h"

#include <QActionGroup>
#include <QCoreApplication>
#include <QKeySequence>
#include <QMenu>
#include <QPointer>
#include <QShortcut>
#include <QShortcutEvent>
#include <QTimer>
#include <cmath>

#include "host/shell/global_flags.h"
#include "ui/editor/add_preset_variant_menu.h"
#include "ui/editor/base_filtration_task_editor_form.h"
#include "ui/editor/dialog_runners.h"
#include "ui/editor/viewer_mode_tables.h"
#include "ui/editor/web_links.h"
#include "ui/editor/widget_helpers.h"
#include "ui/viewer/zoom_view.h"
#include "ui/widgets/actions_menu.h"

namespace {

// Serves code outside the class, such as trKeys, and looks texts up in the "MainMenu" context.
// Inside MainMenu's methods the name tr finds the class's static member first, not this function.
QString tr(const char* text, const char* comment = nullptr) {
  return QCoreApplication::translate("MainMenu", text, comment);
}
// The key text itself goes through translation, so a language can choose other keys; without a
// translation the English text is parsed as it stands. The comment tells the translator which
// command the keys belong to.
QKeySequence trKeys(const char* keys, const char* comment) { return QKeySequence(tr(keys, comment)); }

// Opens the menu bar's menus by their letters. The toolkit keeps a letter
// for every title, hidden ones too, and hands a letter that titles share to
// each of them in turn, one per press: a hidden title took its turn, showing
// nothing and leaving the bar waiting for keys. A letter that a hidden title
// has, or that titles share, goes to the shown titles with that letter only,
// in turn; a letter no shown title has does nothing.
class MenuLetters : public QObject {
 public:
  // The bar is also the parent, so the filter lives as long as the bar it watches and nobody has
  // to delete it.
  explicit MenuLetters(QMenuBar* bar) : QObject(bar), bar(bar) { bar->installEventFilter(this); }

 protected:
  // Returning true keeps the letter from the toolkit, false lets the bar handle it as usual. For
  // example, "&Task" and "Fil&ter" both answer to Alt+T: with Task hidden, sharing holds two
  // titles and shown one, so Filter is opened here at the first press.
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (watched != bar || e->type() != QEvent::Shortcut) return false;
    const QKeySequence letter = static_cast<QShortcutEvent*>(e)->key();
    QList<QAction*> sharing, shown;
    for (QAction* a : bar->actions()) {
      // mnemonic() gives the Alt combination of the letter after the ampersand, the same form the
      // shortcut event carries, so the two can be compared directly.
      if (a->isSeparator() || !a->menu() || QKeySequence::mnemonic(a->text()) != letter) continue;
      sharing.append(a);
      if (a->isVisible() && a->isEnabled()) shown.append(a);
    }
    // No title has the letter, or its only owner is shown: the toolkit does the right thing by
    // itself.
    if (sharing.isEmpty() || (sharing.size() == 1 && shown.size() == 1)) return false;  // the toolkit's own
    // Swallowed, so that the bar does not start waiting for keys on behalf of a title that cannot
    // be seen.
    if (shown.isEmpty()) return true;
    // indexOf gives -1 when the last opened title is gone or not among those shown, which makes
    // the next index 0. With two titles shown and the second opened last, (1 + 1) % 2 goes back to
    // the first.
    QAction* next = shown.at((shown.indexOf(lastOpened) + 1) % shown.size());
    lastOpened = next;
    bar->setActiveAction(next);
    // As the toolkit opens a menu by its letter: its first item current.
    if (QMenu* menu = next->menu()) {
      for (QAction* item : menu->actions()) {
        if (!item->isSeparator() && item->isVisible() && item->isEnabled()) {
          menu->setActiveAction(item);
          break;
        }
      }
    }
    return true;
  }

 private:
  QMenuBar* bar;
  // Becomes null by itself when the action is deleted, so a stale title is never compared.
  QPointer<QAction> lastOpened;
};

}  // namespace

ActionEx::ActionEx(const QString& text, QObject* parent) : QAction(text, parent) {}
ActionEx::~ActionEx() = default;

// An empty name stays empty instead of becoming "Mode.png", so that an item without an icon name
// asks for no file. "Split", for instance, would give "ModeSplit.png".
QString viewerModeIconName(const QString& name) {
  return name.isEmpty() ? QString() : QStringLiteral("Mode") + name + QStringLiteral(".png");
}

// Rounds the percentage to one decimal, halves upwards, and %g drops a trailing zero: 1.0 gives
// floor(1000.5) / 10 = 100 and "100%", 0.0625 gives floor(63.0) / 10 = 6.3 and "6.3%".
QString zoomItemText(double factor) {
  const double tenths = std::floor(factor * 1000 + 0.5) / 10;
  return QString::asprintf("%g%%", tenths);
}

// Leaves the bar without items: the menus and actions exist only after createActions, and the bar
// shows them only after createMenus.
MainMenu::MainMenu(QWidget* parent) : QMenuBar(parent), DPIReady(this) {}

MainMenu::~MainMenu() = default;

// Tells whether a click on the action would reach anyone; a null action counts as having no
// receiver. The visibility methods rest on this answer, so a connection made after they ran does
// not bring an item back until they are asked again.
bool MainMenu::hasReceiver(QAction* action) {
  // Functor and string connections to triggered(bool) and its argument-less
  // form all land on the one signal.
  // QObject::receivers is protected: it is reached through a member pointer
  // taken in a derived class, so no object is cast to a type it is not.
  struct Peek : QAction {
    using QObject::receivers;
  };
  // The using declaration only opens access: the member named through Peek still belongs to
  // QObject, so its pointer has QObject's type and can be applied to any QAction.
  int (QObject::*receivers)(const char*) const = &Peek::receivers;
  return action && (action->*receivers)(SIGNAL(triggered(bool))) > 0;
}

// The bar becomes the action's parent, which both owns it and lets hideUnusedItems find it among
// the bar's children. An empty icon name or key sequence leaves that property untouched.
ActionEx* MainMenu::createAction(const QString& text, const QString& iconName, const QKeySequence& shortcut,
                                 QAction::MenuRole role) {
  auto* action = new ActionEx(text, this);
  if (!iconName.isEmpty()) action->setIcon(icon(iconName));
  if (!shortcut.isEmpty()) action->setShortcut(shortcut);
  action->setMenuRole(role);
  return action;
}

// Has to run once, before createMenus and before anything else uses these members. The texts are
// translated here, at the time of the call.
void MainMenu::createActions() {
  const QAction::MenuRole heuristic = QAction::TextHeuristicRole;
  const QKeySequence none;
  effectMenu = new QMenu(tr("E&ffect"), this);
  openInputImageAction = createAction(tr("&Open Input Image..."), QStringLiteral("OpenInputImage.png"),
                                      QKeySequence::Open, heuristic);
  closeInputImageAction = createAction(tr("&Close Input Image"), QString(), none, heuristic);
  selectAllAction = createAction(tr("Select All"), QString(), QKeySequence::SelectAll, heuristic);
  saveOutputImageAsAction = createAction(tr("Save Output Image &As..."), QStringLiteral("SaveOutputImage.png"),
                                         QKeySequence::Save, heuristic);
  exitProgramAction = createAction(tr("Cancel"), QString(), QKeySequence(Qt::Key_Escape), QAction::QuitRole);
  pluginGlobalDisableAction = createAction(tr("&Skip Vorn Video Processing"), QString(), none, heuristic);
  // The check mark starts from the program-wide flag, which may already be set when this editor
  // opens.
  pluginGlobalDisableAction->setCheckable(true);
  pluginGlobalDisableAction->setChecked(pluginGlobalDisable.load());
  applyAction = createAction(tr("&Apply"), QString(), QKeySequence(Qt::Key_Return), heuristic);

  taskMenu = new QMenu(tr("&Task"), this);
  editMenu = new QMenu(tr("&Edit"), this);
  copyOutputImageAction = createAction(tr("&Copy Output Image"), QString(), trKeys("Ctrl+C", "Copy"), heuristic);
  pasteInputImageAction = createAction(tr("&Paste Input Image"), QString(), trKeys("Ctrl+V", "Paste"), heuristic);

  viewMenu = new QMenu(tr("&View"), this);
  zoomMenu = new ActionsMenu(this);
  zoomMenu->menuAction()->setText(tr("&Zoom"));
  zoomMenu->addGroup(0, true);
  zoomMenu->addSection(0, 0, QString());
  // An item's code is its index in ZoomView's table, so the code that comes back from the menu can
  // be passed on as a zoom index without translation.
  for (int i = 0; i < ZoomView::zoomCount(); ++i) {
    const double factor = ZoomView::zoomFactor(i);
    // Compared exactly on purpose of the table's own 1.0 entry: that item alone gets Ctrl+Alt+0
    // and the two true arguments.
    const bool one = factor == 1.0;
    zoomMenu->addAction(nullptr, i, zoomItemText(factor), one, one, QString(), 0, 0,
                        one ? QKeySequence(QStringLiteral("Ctrl+Alt+0")) : QKeySequence());
  }
  zoomMenu->QMenu::addSeparator();
  zoomMenu->addGroup(1, false);
  zoomMenu->addSection(1, 0, QString());
  zoomToFitAction = zoomMenu->addAction(nullptr, 0, tr("Zoom to fit"), true, false, QString(), 1, 0,
                                        QKeySequence(QStringLiteral("Ctrl+0")));
  zoomInAction = zoomMenu->addAction(nullptr, 1, tr("Zoom in"), false, false, QString(), 1, 0,
                                     QKeySequence(QStringLiteral("Ctrl++")));
  zoomOutAction = zoomMenu->addAction(nullptr, 2, tr("Zoom out"), false, false, QString(), 1, 0,
                                      QKeySequence(QStringLiteral("Ctrl+-")));
  // Codes are unique only within a group. Fit, in and out have the codes 0, 1 and 2 in group 1;
  // without the test they would be taken for the first three zoom factors.
  connect(zoomMenu, &ActionsMenu::currentChanged, this, [this](int code, int group) {
    if (group == 0) emit zoomIndexChanged(code);
  });

  viewerModeMenu = new ActionsMenu(this);
  viewerModeMenu->menuAction()->setText(tr("&Viewer Mode"));
  viewerModeMenu->addGroup(0, true);
  // Indexed by the viewer mode's number, as is modeSections below: a mode that is added or moved
  // has to change in both tables and in ViewerModeTables together.
  static const char* const modeTexts[ViewerModeTables::kModeCount] = {
      "Normal", "Profile Assist (default)", "RGB - Red, Green, Blue", "YCrCb - Luminance, Chrominance",
      "Y Channel Frequencies", "Cr Channel Frequencies", "Cb Channel Frequencies"};
  static const int modeSections[ViewerModeTables::kModeCount] = {0, 0, 1, 1, 2, 2, 2};
  static const char* const sectionTitles[3] = {"Primary Modes", "Channel Components", "Frequency Components"};
  for (int mode = 0; mode < ViewerModeTables::kModeCount; ++mode) {
    // A section is opened where the number differs from the mode before: with 0, 0, 1, 1, 2, 2, 2
    // that is at modes 0, 2 and 4. Modes of one section must therefore stay next to each other.
    // Testing mode == 0 first keeps the index mode - 1 from going below zero.
    if (mode == 0 || modeSections[mode] != modeSections[mode - 1])
      viewerModeMenu->addSection(0, modeSections[mode], tr(sectionTitles[modeSections[mode]]));
    // The keys count from one while the modes count from zero: mode 0 gets Ctrl+1 and mode 6 gets
    // Ctrl+7.
    viewerModeMenu->addAction(nullptr, mode, tr(modeTexts[mode]), false, false, ViewerModeTables::modeIconFile(mode),
                              0, modeSections[mode], QKeySequence(QStringLiteral("Ctrl+%1").arg(mode + 1)));
  }
  viewerModeMenu->addGroup(1, true);
  viewerModeMenu->addSection(1, 0, tr("Viewer Split"));
  for (int layout = 0; layout < ViewerModeTables::kLayoutCount; ++layout)
    viewerModeMenu->addAction(nullptr, layout, ViewerModeTables::layoutNames[layout], false, false,
                              viewerModeIconName(ViewerModeTables::layoutWords[layout]), 1, 0, QKeySequence());
  // Group 2 holds commands rather than a choice, so it is added with false where the groups of
  // modes and layouts have true; its codes start at 0 again.
  viewerModeMenu->addGroup(2, false);
  viewerModeMenu->addSection(2, 0, QString());
  nextSplitModeAction = viewerModeMenu->addAction(nullptr, 0, tr("Next Split Mode"), true, false, QString(), 2, 0,
                                                  QKeySequence(QStringLiteral("Ctrl+]")));
  previousSplitModeAction = viewerModeMenu->addAction(nullptr, 1, tr("Previous Split Mode"), false, false, QString(),
                                                      2, 0, QKeySequence(QStringLiteral("Ctrl+[")));
  viewerModeMenu->setIconsVisibleInMenu(true);
  // The slot takes no arguments and reads the current choice of both groups itself, so it does not
  // matter which of them changed.
  connect(viewerModeMenu, &ActionsMenu::currentChanged, this, &MainMenu::onViewerModeChanged);

  navigatorMenu = new QMenu(tr("&Navigator"), this);
  navigatorCornerGroup = new QActionGroup(this);
  // Exclusive, so checking one corner clears the other. No corner is checked here; the initial
  // choice is left to the code that knows the navigator's position.
  navigatorCornerGroup->setExclusive(true);
  navigatorTopLeftAction = createAction(tr("Top Left Corner"), QString(), none, heuristic);
  navigatorBottomLeftAction = createAction(tr("Bottom Left Corner"), QString(), none, heuristic);
  for (ActionEx* corner : {navigatorTopLeftAction, navigatorBottomLeftAction}) {
    corner->setCheckable(true);
    navigatorCornerGroup->addAction(corner);
  }
  showNavigatorAction = createAction(tr("&Show Navigator"), QString(), trKeys("F8", "Show Navigator"), heuristic);
  showNavigatorAction->setCheckable(true);
  showNavigatorAction->setChecked(true);

  profileMenu = new QMenu(tr("&Profile"), this);
  newProfileAction = createAction(tr("&New"), QString(), none, heuristic);
  loadProfileAction = createAction(tr("&Load Profile..."), QStringLiteral("ProfileOpen.png"), none, heuristic);
  autoMatchAction = createAction(tr("Auto &Match"), QStringLiteral("AutoMatch.png"), trKeys("Ctrl+M", "Auto Match"),
                                 heuristic);
  saveProfileAction = createAction(tr("&Save As..."), QStringLiteral("ProfileSave.png"), none, heuristic);
  autoProfileAction = createAction(tr("Auto Profile with Regular &Image"), QStringLiteral("AutoProfile.png"),
                                   trKeys("F2", "Auto Profile with Regular Image"), heuristic);
  autoProfileCalibrationTargetAction = createAction(tr("Auto Profile with Calibration &Target"), QString(),
                                                    trKeys("F3", "Auto Profile with Calibration Target"), heuristic);
  smartProfileAction = createAction(tr("Smart Profile"), QString(), trKeys("F5", "Smart Profile"), heuristic);
  autoFineTuneAction = createAction(tr("&Auto Fine-Tune"), QStringLiteral("AutoFineTune.png"),
                                    trKeys("Ctrl+F", "Auto Fine-Tune"), heuristic);
  fineTuneAction = createAction(tr("&Fine-Tune Using Selected Area"), QStringLiteral("ManualFineTune.png"),
                                trKeys("Ctrl+T", "Fine-Tune Using Selected Area"), heuristic);
  undoFineTuningAction = createAction(tr("&Undo Last Fine-Tuning"), QStringLiteral("Undo.png"), none, heuristic);
  // setShortcuts takes the whole list, so either key triggers the action; the stash later saves
  // and restores such a list as one.
  undoFineTuningAction->setShortcuts(
      {trKeys("Ctrl+Z", "Undo Last Fine-Tuning"), trKeys("Alt+Ctrl+Z", "Undo Last Fine-Tuning")});
  autoCompleteAction = createAction(tr("Auto Com&plete"), QStringLiteral("AutoComplete.png"), none, heuristic);
  resetFineTuningAction = createAction(tr("&Reset Fine-Tuning Results"), QStringLiteral("Trash.png"), none, heuristic);
  profileViewerAction = createAction(tr("Profile &Viewer..."), QStringLiteral("Info.png"),
                                     trKeys("Ctrl+I", "Profile Viewer..."), heuristic);

  filterMenu = new QMenu(tr("Fil&ter"), this);
  undoChangeAction = createAction(tr("&Undo Last Change"), QStringLiteral("Undo.png"), none, heuristic);
  redoChangeAction = createAction(tr("&Redo Last Change"), QStringLiteral("Redo.png"), none, heuristic);
  redoChangeAction->setShortcuts({trKeys("Shift+Ctrl+Z", "Redo"), trKeys("Ctrl+Y", "Redo")});
  resetNoiseFilterAction = createAction(tr("Reset &Noise Filter Settings"), QString(), none, heuristic);
  resetSharpeningAction = createAction(tr("Reset S&harpening Settings"), QString(), none, heuristic);
  resetAllFilterAction = createAction(tr("Reset All &Filter Settings"), QStringLiteral("Trash.png"), none, heuristic);
  loadPresetAction = createAction(tr("&Load Filter Preset..."), QStringLiteral("PresetOpen.png"), none, heuristic);
  savePresetAction = createAction(tr("&Save Filter Preset..."), QStringLiteral("PresetSave.png"), none, heuristic);
  setDefaultPresetAction = createAction(tr("Set As Default &Preset..."), QString(), none, heuristic);
  presetDescriptionAction =
      createAction(tr("Preset &Description..."), QStringLiteral("InfoPreset.png"), none, heuristic);
  // Made with the bar as its parent like the other menus, so the passes over the bar's children
  // reach it although it is shown inside the Filter menu.
  addPresetVariantMenu = new AddPresetVariantMenu(false, this);

  toolsMenu = new QMenu(tr("T&ools"), this);
  calibrationTargetAction = createAction(tr("Calibration &Target..."), QString(), none, heuristic);
  batchProfilerAction = createAction(tr("&Batch Profiler..."), QString(), none, heuristic);
  profileConverterAction = createAction(tr("&Profile Converter..."), QString(), none, heuristic);
  editorModeGroup = new QActionGroup(this);
  editorModeGroup->setExclusive(true);
  beginnerModeAction = createAction(tr("&Beginner Mode"), QString(), none, heuristic);
  advancedModeAction = createAction(tr("&Advanced Mode"), QString(), none, heuristic);
  for (ActionEx* mode : {beginnerModeAction, advancedModeAction}) {
    mode->setCheckable(true);
    editorModeGroup->addAction(mode);
  }
  // Set after the group has both actions, so the group's rule already holds: from here on exactly
  // one of the two modes is checked.
  advancedModeAction->setChecked(true);
  taskThumbsAction = createAction(tr("Tas&k Thumbs"), QString(), none, heuristic);
  taskThumbsAction->setCheckable(true);
  taskThumbsAction->setChecked(true);
  optionsAction = createAction(tr("&Preferences..."), QString(), trKeys("F10", "Preferences..."),
                               QAction::PreferencesRole);

  helpMenu = new QMenu(tr("&Help"), this);
  helpAction = createAction(tr("&Help"), QString(), trKeys("F1", "Help"), heuristic);
  contentsAction = createAction(tr("&Contents"), QString(), none, heuristic);
  readmeAction = createAction(tr("Read &Me"), QString(), none, heuristic);
  whatsNewAction = createAction(tr("What's &New"), QString(), none, heuristic);
  howtoAction = createAction(tr("H&ow to Use Vorn Image"), QString(), none, heuristic);
  webPageAction = createAction(tr("&Web Page"), QString(), none, heuristic);
  forumAction = createAction(tr("Community &Forum"), QString(), none, heuristic);
  reportBugAction = createAction(tr("Report a &Bug Online"), QString(), none, heuristic);
  emailSupportAction = createAction(tr("&Support via E-mail"), QString(), none, heuristic);
  aboutAction = createAction(tr("&About..."), QString(), trKeys("Alt+F1", "About..."), QAction::AboutRole);

  updatesMenu = new QMenu(tr("&Updates"), this);
  updateToAction = createAction(tr("&Update to ..."), QString(), none, heuristic);
  editorModeMenu = new QMenu(tr("&Advanced Mode"), this);

  // These three keys belong to no menu item of their own. They are not ActionEx objects, so
  // hideUnusedItems and the stash leave them alone and they work whatever the menus show.
  performanceShortcut = new QShortcut(trKeys("Shift+Ctrl+P", "Performance tab"), this);
  optimizerShortcut = new QShortcut(trKeys("Shift+Ctrl+O", "Optimizer"), this);
  // A second key for zooming in: on many keyboards the plus sign needs Shift, and Ctrl++ alone
  // would be awkward to type.
  zoomInShortcut = new QShortcut(QKeySequence(QStringLiteral("Ctrl+=")), this);
  for (QShortcut* shortcut : {performanceShortcut, optimizerShortcut, zoomInShortcut})
    shortcut->setContext(Qt::WindowShortcut);
  // Goes through the action instead of a slot of its own, so that this key and the menu item take
  // the same path.
  connect(zoomInShortcut, &QShortcut::activated, zoomInAction, &QAction::trigger);
  connect(performanceShortcut, &QShortcut::activated, this, &MainMenu::onPerformanceShortcutActivated);
  connect(optimizerShortcut, &QShortcut::activated, this, &MainMenu::onOptimizerShortcutActivated);

  // Each connection here also counts as a receiver and so keeps its item visible in
  // hideUnusedItems. The signal is triggered, not toggled: a setChecked call from the program
  // moves a check mark without running a slot.
  connect(exitProgramAction, &QAction::triggered, this, &MainMenu::exitProgramActionTriggered);
  connect(pluginGlobalDisableAction, &QAction::triggered, this, &MainMenu::pluginGlobalDisableActionTriggered);
  connect(beginnerModeAction, &QAction::triggered, this, &MainMenu::onChangeModeActionTriggered);
  connect(advancedModeAction, &QAction::triggered, this, &MainMenu::onChangeModeActionTriggered);
  connect(optionsAction, &QAction::triggered, this, &MainMenu::optionsActionTriggered);
  connect(helpAction, &QAction::triggered, this, &MainMenu::helpActionTriggered);
  connect(contentsAction, &QAction::triggered, this, &MainMenu::contentsActionTriggered);
  connect(readmeAction, &QAction::triggered, this, &MainMenu::readmeActionTriggered);
  connect(whatsNewAction, &QAction::triggered, this, &MainMenu::whatsNewActionTriggered);
  connect(howtoAction, &QAction::triggered, this, &MainMenu::howtoActionTriggered);
  connect(webPageAction, &QAction::triggered, this, &MainMenu::webPageActionTriggered);
  connect(forumAction, &QAction::triggered, this, &MainMenu::forumActionTriggered);
  connect(reportBugAction, &QAction::triggered, this, &MainMenu::reportBugActionTriggered);
  connect(emailSupportAction, &QAction::triggered, this, &MainMenu::emailSupportActionTriggered);
  connect(aboutAction, &QAction::triggered, this, &MainMenu::aboutActionTriggered);
  connect(updateToAction, &QAction::triggered, this, &MainMenu::updateToActionTriggered);
  // The help items are brought up to date just before the menu appears, so no one has to announce
  // a change of the help file's presence.
  connect(helpMenu, &QMenu::aboutToShow, this, &MainMenu::updateItemsState);
}

// The three no-effect slots are not connected: nothing handles those items,
// so the start-up pass hides them.
void MainMenu::createMenus() {
  // Adding an action to a menu does not change its parent: it stays a direct child of the bar,
  // which the passes over children() rely on.
  effectMenu->addAction(pluginGlobalDisableAction);
  effectMenu->addSeparator();
  effectMenu->addAction(applyAction);
  effectMenu->addAction(exitProgramAction);

  editMenu->addAction(copyOutputImageAction);
  editMenu->addAction(pasteInputImageAction);

  // Submenus too keep the bar as their parent, so each is examined like a top-level menu and its
  // title can be hidden on its own.
  viewMenu->addMenu(zoomMenu);
  viewMenu->addMenu(viewerModeMenu);
  viewMenu->addMenu(navigatorMenu);
  navigatorMenu->addAction(navigatorTopLeftAction);
  navigatorMenu->addAction(navigatorBottomLeftAction);
  navigatorMenu->addSeparator();
  navigatorMenu->addAction(showNavigatorAction);

  profileMenu->addAction(newProfileAction);
  profileMenu->addAction(loadProfileAction);
  profileMenu->addAction(autoMatchAction);
  profileMenu->addAction(saveProfileAction);
  profileMenu->addSeparator();
  profileMenu->addAction(autoProfileAction);
  profileMenu->addAction(autoProfileCalibrationTargetAction);
  profileMenu->addSeparator();
  profileMenu->addAction(smartProfileAction);
  profileMenu->addSeparator();
  profileMenu->addAction(autoFineTuneAction);
  profileMenu->addSeparator();
  profileMenu->addAction(fineTuneAction);
  profileMenu->addAction(undoFineTuningAction);
  profileMenu->addAction(autoCompleteAction);
  profileMenu->addSeparator();
  profileMenu->addAction(resetFineTuningAction);
  profileMenu->addSeparator();
  profileMenu->addAction(profileViewerAction);

  filterMenu->addAction(undoChangeAction);
  filterMenu->addAction(redoChangeAction);
  filterMenu->addAction(resetNoiseFilterAction);
  filterMenu->addAction(resetSharpeningAction);
  filterMenu->addAction(resetAllFilterAction);
  filterMenu->addSeparator();
  filterMenu->addAction(loadPresetAction);
  filterMenu->addAction(savePresetAction);
  filterMenu->addAction(setDefaultPresetAction);
  filterMenu->addSeparator();
  filterMenu->addAction(presetDescriptionAction);
  filterMenu->addSeparator();
  filterMenu->addMenu(addPresetVariantMenu);

  toolsMenu->addAction(calibrationTargetAction);
  toolsMenu->addAction(batchProfilerAction);
  toolsMenu->addAction(profileConverterAction);
  toolsMenu->addSeparator();
  // The same two actions also go into the corner menu below. Sharing the objects keeps the check
  // marks of both places equal without further code.
  toolsMenu->addAction(beginnerModeAction);
  toolsMenu->addAction(advancedModeAction);
  toolsMenu->addSeparator();
  toolsMenu->addAction(taskThumbsAction);
  toolsMenu->addSeparator();
  toolsMenu->addAction(optionsAction);

  helpMenu->addAction(helpAction);
  helpMenu->addAction(contentsAction);
  helpMenu->addSeparator();
  helpMenu->addAction(readmeAction);
  helpMenu->addAction(whatsNewAction);
  helpMenu->addAction(howtoAction);
  helpMenu->addSeparator();
  helpMenu->addAction(webPageAction);
  helpMenu->addAction(forumAction);
  helpMenu->addAction(reportBugAction);
  helpMenu->addAction(emailSupportAction);
  helpMenu->addSeparator();
  helpMenu->addAction(aboutAction);

  updatesMenu->addAction(updateToAction);
  editorModeMenu->addAction(beginnerModeAction);
  editorModeMenu->addAction(advancedModeAction);

  // The order here is the order of the titles in the bar. The Task menu gets no items in this
  // method, so its title is hidden later unless other code has filled it by then. The editor mode
  // menu is left out because it goes to the corner.
  for (QMenu* menu : {effectMenu, taskMenu, editMenu, viewMenu, profileMenu, filterMenu, toolsMenu, helpMenu,
                      updatesMenu})
    addMenu(menu);

  // Not stored: the bar owns it through the parent pointer.
  new MenuLetters(this);

  // A menu bar of its own, placed at the right end, so the mode menu can have a bold title while
  // the other titles keep their font.
  cornerMenuBar = new QMenuBar(this);
  QFont bold = cornerMenuBar->font();
  bold.setWeight(75);
  cornerMenuBar->setFont(bold);
  cornerMenuBar->addMenu(editorModeMenu);
  setCornerWidget(cornerMenuBar, Qt::TopRightCorner);
}

// Works in two passes, and their order matters: items without a receiver are hidden first, and
// only then can a menu be judged by whether anything in it is still visible. Run it after all
// connections are made, or working items disappear.
void MainMenu::hideUnusedItems() {
  // Hidden by name because it does have a receiver, connected in createActions, and the test below
  // would keep it.
  contentsAction->setVisible(false);
  for (QObject* child : children()) {
    auto* action = qobject_cast<ActionEx*>(child);
    if (!action || hasReceiver(action)) continue;
    action->setVisible(false);
    // The keys are saved rather than dropped, so that setActionAvailable can give them back should
    // the item be shown later.
    stashShortcuts(action);
  }
  for (QObject* child : children()) {
    auto* menu = qobject_cast<QMenu*>(child);
    if (!menu) continue;
    bool anyVisible = false;
    // Separators do not count: a menu with nothing else left would open as an empty frame, so its
    // title goes as well.
    for (QAction* action : menu->actions())
      if (!action->isSeparator() && action->isVisible()) anyVisible = true;
    menu->menuAction()->setVisible(anyVisible);
  }
}

// Follows the item visibility of the moment, so it belongs after hideUnusedItems and after later
// changes to what is shown.
void MainMenu::hideRedundantSeparators() {
  for (QObject* child : children())
    if (auto* menu = qobject_cast<QMenu*>(child)) hideRedundantMenuSeparators(menu);
}

// Moves the action's keys into the stash. The early return is what makes a second call harmless:
// an action already stashed has no keys, and storing that empty list would overwrite the saved
// ones.
void MainMenu::stashShortcuts(QAction* action) {
  const QList<QKeySequence> keys = action->shortcuts();
  if (keys.isEmpty()) return;
  shortcutStash.insert(action, keys);
  action->setShortcuts(QList<QKeySequence>());
}

// The reverse of stashShortcuts. Without an entry the action keeps the keys it has, so it may be
// called for an item that was never hidden. The entry is erased, so keys are held in one place at
// a time.
void MainMenu::restoreShortcuts(QAction* action) {
  auto entry = shortcutStash.find(action);
  if (entry == shortcutStash.end()) return;
  action->setShortcuts(entry.value());
  shortcutStash.erase(entry);
}

// Wanting an item is not enough: without a receiver it stays hidden. The branch below therefore
// asks the action for the outcome instead of looking at wanted.
void MainMenu::setActionAvailable(QAction* action, bool wanted) {
  action->setVisible(wanted && hasReceiver(action));
  if (action->isVisible())
    restoreShortcuts(action);
  else
    stashShortcuts(action);
}

// Shows or withdraws a whole submenu without touching the visibility of its items, so that the
// state of each survives until the submenu is wanted again. Only their keys move, since the keys
// would otherwise outlive the hidden title. A wanted submenu whose items are all hidden stays
// hidden.
void MainMenu::setMenuAvailable(ActionsMenu* submenu, bool wanted) {
  bool anyVisible = false;
  for (QAction* action : submenu->actions()) {
    if (action->isSeparator()) continue;
    const bool visible = action->isVisible();
    anyVisible = anyVisible || visible;
    if (wanted && visible)
      restoreShortcuts(action);
    else
      stashShortcuts(action);
  }
  submenu->menuAction()->setVisible(wanted && anyVisible);
}

// Hands the keys of one action to another, wherever they are at the moment: on the action or, if
// it is hidden, in the stash. Afterwards the giver has none in either place, so two actions do not
// compete for a key. With no keys to give, the receiver keeps its own.
void MainMenu::transferShortcuts(QAction* from, QAction* to) {
  QList<QKeySequence> keys = from->shortcuts();
  if (keys.isEmpty()) {
    auto entry = shortcutStash.find(from);
    if (entry == shortcutStash.end()) return;
    keys = entry.value();
    shortcutStash.erase(entry);
  } else {
    from->setShortcuts(QList<QKeySequence>());
  }
  // A hidden receiver gets them through the stash, replacing what was saved for it, and they take
  // effect when restoreShortcuts runs for it.
  if (to->isVisible())
    to->setShortcuts(keys);
  else
    shortcutStash.insert(to, keys);
}

// Only the result 1 is reported to the editor; any other leaves its options as they were. The form
// is looked up after the dialog returns, because there may be none open by then.
void MainMenu::showPreferences(int openMode) {
  const int result = runOptionsDialog(parentWidget(), openMode);
  if (result == 1 && openEditorForm) openEditorForm->emitOptionsChanged();
}

void MainMenu::exitProgramActionTriggered() {
  // The window is the timer's context: a window closed and deleted in the
  // meantime is not called.
  QWidget* window = parentWidget();
  if (!window) return;
  // close() goes through the window's close event, as its title bar would, rather than destroying
  // it directly.
  QTimer::singleShot(200, window, [window] { window->close(); });
}

// The program-wide flag decides, not the check mark: the click has already flipped the mark, and
// setting it from the flag's new value brings both together even if the flag was changed elsewhere
// meanwhile. setChecked does not emit triggered, so the slot does not call itself.
void MainMenu::pluginGlobalDisableActionTriggered() {
  const bool skipped = !pluginGlobalDisable.load();
  pluginGlobalDisable.store(skipped);
  pluginGlobalDisableAction->setChecked(skipped);
  // Skipping always shows its notice (1); switching processing on again shows the other (2) only
  // when purgeCacheHint is set.
  if (skipped)
    runPluginDisabledDialog(this, 1);
  else if (purgeCacheHint)
    runPluginDisabledDialog(this, 2);
  if (openEditorForm) openEditorForm->setTitleStatus(QString(), -1);
}

void MainMenu::onViewerModeChanged() {
  emit viewerModeChanged(viewerModeMenu->currentAction(0), viewerModeMenu->currentAction(1));
}

void MainMenu::calibrationTargetActionTriggered() {}
void MainMenu::batchProfilerActionTriggered() {}
void MainMenu::profileConverterActionTriggered() {}

// Both mode items share this slot, and sender() tells them apart. It is known only during a
// signal's delivery, so a direct call changes nothing.
void MainMenu::onChangeModeActionTriggered() {
  QObject* from = sender();
  if (!openEditorForm) return;
  if (from == beginnerModeAction)
    openEditorForm->setEditorMode(0);
  else if (from == advancedModeAction)
    openEditorForm->setEditorMode(1);
}

// The menu item and the two shortcuts run the same dialog and differ only in the opening mode they
// pass.
void MainMenu::optionsActionTriggered() { showPreferences(0); }
void MainMenu::onPerformanceShortcutActivated() { showPreferences(3); }
void MainMenu::onOptimizerShortcutActivated() { showPreferences(2); }
void MainMenu::helpActionTriggered() { showHelp(1400); }
void MainMenu::contentsActionTriggered() { showHelp(1000); }
void MainMenu::readmeActionTriggered() { openReadMe(); }
void MainMenu::whatsNewActionTriggered() { openWhatsNew(); }
void MainMenu::howtoActionTriggered() { openHowToUsePage(); }
void MainMenu::webPageActionTriggered() { openHomePage(); }
void MainMenu::forumActionTriggered() { openForumPage(); }
void MainMenu::reportBugActionTriggered() { openReportBugPage(); }
void MainMenu::emailSupportActionTriggered() { openSupportEmail(); }
void MainMenu::aboutActionTriggered() { runAboutDialog(nullptr, 0); }

// The address comes from the update feed: only web addresses are opened.
void MainMenu::updateToActionTriggered() { openWebUrl(updateToAction->data().toString(), true); }

void MainMenu::updateItemsState() {
  helpAction->setEnabled(helpFilePresent);
  contentsAction->setEnabled(helpFilePresent);
}
