// The editing window's shell: the window base, message boxes, links, the
// main menu and the new-variant menu, on a test window with one plain page.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTranslator>
#include <QWidgetAction>

#include "host/shell/global_flags.h"
#include "tests/ui/editor/window/shell_fixtures.h"
#include "ui/editor/add_preset_variant_menu.h"
#include "ui/editor/force_tool_tip_event.h"
#include "ui/editor/message_boxes.h"
#include "ui/editor/web_links.h"
#include "ui/widgets/actions_menu.h"

// Takes the URLs of the given schemes instead of the desktop.
class UrlRecorder : public QObject {
  Q_OBJECT
 public:
  // The desktop services call the handler by its slot name, so open() must remain a slot that
  // takes one QUrl. Addresses of schemes not listed here still go to the platform.
  explicit UrlRecorder(const QStringList& schemes) : schemes(schemes) {
    for (const QString& s : schemes) QDesktopServices::setUrlHandler(s, this, "open");
  }
  // Gives the schemes back to the platform. The failed-open test depends on this, since it needs
  // https to have no handler.
  ~UrlRecorder() override {
    for (const QString& s : schemes) QDesktopServices::unsetUrlHandler(s);
  }
  QStringList opened;
 public Q_SLOTS:
  void open(const QUrl& url) { opened.append(url.toString()); }

 private:
  QStringList schemes;
};

namespace {

// ---- window base

TEST(EditorWindowBase, RunModalReturnsOnAnAllowedCloseAndAVetoKeepsTheLoop) {
  OptionsScope options;
  auto task = makeTask(0, 0);
  TestEditorForm window(task.get());
  int vetoes = 1;
  // The handler answers through the reference: the first close is refused and the later one goes
  // through.
  QObject::connect(&window, &BaseFiltrationTaskEditorForm::formClosing, [&](Bool& allow) {
    if (vetoes > 0) {
      --vetoes;
      allow = false;
    }
  });
  QSignalSpy closed(&window, &BaseFiltrationTaskEditorForm::formClosed);
  bool runningAfterVeto = false;
  // runModal() blocks, so both closes have to be queued before it starts. The second is queued
  // only after the first has been refused, which lets the loop be observed in between.
  QTimer::singleShot(20, &window, [&] {
    window.close();
    // Read right after the refused close, while the modal loop must still be running.
    runningAfterVeto = window.isModal() && window.isVisible();
    QTimer::singleShot(20, &window, [&] { window.close(); });
  });
  window.runModal();
  EXPECT_TRUE(runningAfterVeto);
  EXPECT_EQ(closed.count(), 1);
  EXPECT_FALSE(window.isModal());
}

TEST(EditorWindowBase, SetTaskClearsAppliedAndReachesTheInitialPageBeforeAfterTaskChanged) {
  OptionsScope options;
  auto first = makeTask(0, 0);
  auto second = makeTask(64, 48);
  // Set to true beforehand so that the check below shows setTask() clearing it.
  second->applied = true;
  second->editorMode = 2;
  TestEditorForm window(first.get());
  QList<int> indexAtAfter;
  VITask* oldSeen = nullptr;
  QObject::connect(&window, &BaseFiltrationTaskEditorForm::taskChanged, [&](VITask* o, VITask*) { oldSeen = o; });
  // Samples the view index at the moment of the signal. A value of 2 proves the page was selected
  // before afterTaskChanged; had the order been reversed, the sample would be -1.
  QObject::connect(&window, &BaseFiltrationTaskEditorForm::afterTaskChanged, [&] { indexAtAfter.append(window.viewIndex); });
  window.setTask(second.get());
  EXPECT_FALSE(second->applied);
  EXPECT_EQ(oldSeen, first.get());
  EXPECT_EQ(indexAtAfter, QList<int>{2});
  // A task without an initial page leaves the page alone.
  first->editorMode = -1;
  window.setTask(first.get());
  // The log is checked rather than the current index, because it would also show a repeated
  // selection of the same page.
  EXPECT_EQ(window.viewIndexLog, QList<int>{2});
}

TEST(EditorWindowBase, EditorModeSignalsOnlyAChange) {
  OptionsScope options;
  TestEditorForm window(nullptr);
  QSignalSpy changed(&window, &BaseFiltrationTaskEditorForm::editorModeChanged);
  window.setEditorMode(1);
  window.setEditorMode(0);
  // Two calls give one signal, so a call that repeats the current mode must stay silent.
  EXPECT_EQ(changed.count(), 1);
  EXPECT_FALSE(window.isTuningAssistUsed());
}

TEST(EditorWindowBase, HintsOffSwallowPlainToolTipsButNotForcedOnes) {
  OptionsScope options;
  TestEditorForm window(nullptr);
  QWidget target;
  QHelpEvent plain(QEvent::ToolTip, QPoint(1, 1), QPoint(1, 1));
  QForceToolTipEvent forced(QPoint(1, 1), QPoint(1, 1));
  options.options.ShowToolHints = false;
  // The filter is called directly, and true means the event was swallowed. The forced tip passes
  // even with hints off, so a tip the program asks for still appears.
  EXPECT_TRUE(window.eventFilter(&target, &plain));
  EXPECT_FALSE(window.eventFilter(&target, &forced));
  options.options.ShowToolHints = true;
  EXPECT_FALSE(window.eventFilter(&target, &plain));
}

TEST(EditorWindowBase, PagesAndToolbarSurviveANullTask) {
  OptionsScope options;
  TestEditorForm window(nullptr);
  window.setTask(nullptr);
  // The calls from here on each run without a task, so whatever they reach has to cope with null.
  // Mode 2 still has to build its four views.
  window.page->setViewerMode(2, 0, true);
  window.emitSrcImageChanged(true);
  window.setEditorMode(0);
  window.updateControlsState();
  EXPECT_EQ(window.page->views().size(), 4);
}

// ---- message boxes

struct BoxRunnerScope {
  // Installing a runner returns the one it replaces. That one is kept and put back by the
  // destructor, so a test's lambda, which captures locals, is not called after the test ends.
  explicit BoxRunnerScope(MessageBoxRunner runner) : previous(setMessageBoxRunner(std::move(runner))) {}
  ~BoxRunnerScope() { setMessageBoxRunner(std::move(previous)); }
  MessageBoxRunner previous;
};

// -1: the toolkit made no informative label (it makes none for an empty text).
int informativeWidth(const QString& message) {
  OSXMessageBox box(nullptr, QStringLiteral("Header"), message);
  // Finds the toolkit's own label by its internal object name. The width is read here because the
  // label dies with the box.
  auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
  return label ? label->width() : -1;
}

TEST(MessageBoxes, LabelWidthFollowsTheWidestLineUpToSixtyH) {
  OSXMessageBox probe(nullptr, QStringLiteral("Header"), QStringLiteral("x"));
  auto* label = probe.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
  ASSERT_NE(label, nullptr);
  EXPECT_TRUE(label->wordWrap());
  EXPECT_EQ(label->font().pixelSize(), 11);
  const QFontMetrics metrics(label->font());
  const QMargins m = label->contentsMargins();
  // The widest text area allowed: sixty capital H in the label's own font.
  const int limit = metrics.horizontalAdvance(QString(60, QLatin1Char('H')));
  const QString shortLine = QStringLiteral("Frame is too small.");
  EXPECT_EQ(informativeWidth(QString()), -1);
  // A lone line break has two empty lines, so just the margins and the 4 extra pixels remain.
  EXPECT_EQ(informativeWidth(QStringLiteral("\n")), m.left() + m.right() + 4);
  // The widest line decides, not the first or last: "a" and the empty last line are both narrower
  // than the sentence.
  EXPECT_EQ(informativeWidth(QStringLiteral("a\n") + shortLine + QStringLiteral("\n")),
            metrics.boundingRect(shortLine).width() + m.left() + m.right() + 4);
  // Ninety W are wider than sixty H, so the width stops exactly at the limit, with no margins
  // added on top.
  EXPECT_EQ(informativeWidth(QString(90, QLatin1Char('W'))), limit);
}

TEST(MessageBoxes, YesAndNoNarrowerThanFortyBecomeForty) {
  OSXMessageBox box(nullptr, QStringLiteral("Confirm"), QStringLiteral("Sure?"));
  box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
  // The box is never shown, so the sizes are set by hand. 30 and 25 are both below the minimum and
  // must end as 40.
  box.button(QMessageBox::Yes)->resize(30, 20);
  box.button(QMessageBox::No)->resize(25, 20);
  equalizeYesNoButtonWidths(&box);
  EXPECT_EQ(box.button(QMessageBox::Yes)->width(), 40);
  // The minimum is checked as well as the width, since a later layout pass could shrink a button
  // that was merely resized.
  EXPECT_EQ(box.button(QMessageBox::No)->minimumWidth(), 40);
  box.button(QMessageBox::No)->setFixedWidth(70);
  // Above the minimum the wider button decides: with No fixed at 70, Yes grows from 40 to 70.
  equalizeYesNoButtonWidths(&box);
  EXPECT_EQ(box.button(QMessageBox::Yes)->width(), 70);
}

TEST(MessageBoxes, EscapeAnswersNoAndEveryBoxGoesThroughTheRunner) {
  QStringList headers;
  // Stands in for running a box. Boxes with a No button really run and get an Escape key; the
  // others are answered with Ok without being shown.
  BoxRunnerScope scope([&](QMessageBox& box) {
    headers.append(box.text());
    if (box.button(QMessageBox::No)) {
      // Queued before exec(), which blocks until the box is answered. The zero timer fires once
      // the box's own loop is running.
      QTimer::singleShot(0, &box, [&box] { QTest::keyClick(&box, Qt::Key_Escape); });
      return box.exec();
    }
    return int(QMessageBox::Ok);
  });
  EXPECT_EQ(askConfirmation(QStringLiteral("Leave?")), int(QMessageBox::No));
  EXPECT_EQ(showInformation("plain"), int(QMessageBox::Ok));
  showError(QStringLiteral("bad"));
  showFrameTooSmall(48, 48);
  EXPECT_EQ(headers, (QStringList{"Confirm", "Information", "Error", "Information"}));
  // Different width and height make swapped arguments visible in the text.
  EXPECT_EQ(frameTooSmallText(48, 47), QStringLiteral("Frame is too small. It should be at least 48x47 pixels large."));
}

// ---- links

TEST(WebLinks, SitePagesAreTaggedForumAndMailAreNot) {
  DialogRecorder dialogs;
  UrlRecorder urls({QStringLiteral("https"), QStringLiteral("mailto")});
  openHomePage();
  openHowToUsePage();
  openForumPage();
  openSupportEmail();
  const QString site = productSiteAddress();
  // Stops the test here if an address is lacking, because the lines below index the list.
  ASSERT_EQ(urls.opened.size(), 4);
  EXPECT_EQ(urls.opened[0], site + QStringLiteral("?s=rae16412"));
  EXPECT_EQ(urls.opened[1], site + QStringLiteral("/support/how-to-use?s=rae16412"));
  EXPECT_EQ(urls.opened[2], site + QStringLiteral("/vvforum/"));
  EXPECT_EQ(urls.opened[3], QStringLiteral("mailto:") + supportEmailAddress());
  QUrl withQuery(QStringLiteral("https://host.test/get?v=4.9&s=old"));
  addWebSourceTag(withQuery);
  // The tag is appended with "&" as there is a query already, and an existing "s" entry is kept
  // rather than replaced.
  EXPECT_EQ(withQuery.toString(), QStringLiteral("https://host.test/get?v=4.9&s=old&s=rae16412"));
  EXPECT_TRUE(dialogs.failedAddresses.isEmpty());
}

TEST(WebLinks, AFailedOpenShowsTheTaggedAddress) {
  DialogRecorder dialogs;
  // No handler: the offscreen platform cannot open web addresses.
  openReportBugPage();
  ASSERT_EQ(dialogs.failedAddresses.size(), 1);
  EXPECT_EQ(dialogs.failedAddresses[0], productSiteAddress() + QStringLiteral("/support/report-bug?s=rae16412"));
}

TEST(WebLinks, OnlyWebAddressesFromOutsideAreOpened) {
  DialogRecorder dialogs;
  // The file scheme is recorded too, so an attempt to open the file address would show up in the
  // opened list.
  UrlRecorder urls({QStringLiteral("https"), QStringLiteral("http"), QStringLiteral("file")});
  openWebUrl(QStringLiteral("https://dl.test/v49.zip?x=1"), true);
  openWebUrl(QStringLiteral("file:///etc/passwd"), true);
  openWebUrl(QStringLiteral("javascript:alert(1)"), true);
  EXPECT_EQ(urls.opened, QStringList{QStringLiteral("https://dl.test/v49.zip?x=1&s=rae16412")});
  // Refused addresses are reported in the order they came and without the source tag.
  EXPECT_EQ(dialogs.failedAddresses,
            (QStringList{QStringLiteral("file:///etc/passwd"), QStringLiteral("javascript:alert(1)")}));
}

TEST(WebLinks, AboutDialogModes) {
  DialogRecorder dialogs;
  showAboutDialog(false, false);
  showAboutDialog(true, true);
  showAboutDialog(false, true);
  // Three calls leave two records, so one combination of the flags opens no dialog.
  EXPECT_EQ(dialogs.about, (QList<int>{0, 1}));
}

// ---- new-variant menu

TEST(AddPresetVariantMenu, QuickListFollowsThePresetFolderOfTheLastOpening) {
  OptionsScope options;
  QTemporaryDir first, second, empty;
  // Opening for writing creates an empty file, which is enough because the menu lists names. The
  // temporary QFile closes it at once.
  QFile(first.filePath(QStringLiteral("a.vfp"))).open(QIODevice::WriteOnly);
  QFile(second.filePath(QStringLiteral("b.vfp"))).open(QIODevice::WriteOnly);
  AddPresetVariantMenu menu(true, nullptr);
  QSignalSpy picked(&menu, &AddPresetVariantMenu::presetVariantFileQuicklySelected);
  // Collects the preset names alone; separators and entries that hold a widget are left out.
  auto entries = [&] {
    QStringList texts;
    for (QAction* a : menu.quickLoadMenu->actions())
      if (!a->isSeparator() && !qobject_cast<QWidgetAction*>(a)) texts.append(a->text());
    return texts;
  };
  // Repeats what a user causes: the outer menu opens first, then its submenu. The folder is taken
  // up at the outer step, so emitting the submenu's signal alone keeps the earlier folder.
  auto open = [&](const QString& folder) {
    options.options.PresetDir = folder;
    emit menu.aboutToShow();
    emit menu.quickLoadMenu->aboutToShow();
  };
  open(first.path());
  EXPECT_EQ(entries(), QStringList{QStringLiteral("a")});
  options.options.PresetDir = second.path();  // changed while open: no effect yet
  emit menu.quickLoadMenu->aboutToShow();
  EXPECT_EQ(entries(), QStringList{QStringLiteral("a")});
  open(second.path());
  EXPECT_EQ(entries(), QStringList{QStringLiteral("b")});
  menu.quickLoadMenu->actions().last()->trigger();
  ASSERT_EQ(picked.count(), 1);
  // The entry shows "b", but the signal carries the absolute path with its extension.
  EXPECT_EQ(picked[0][0].toString(), QDir(second.path()).absoluteFilePath(QStringLiteral("b.vfp")));
  open(empty.path());
  EXPECT_EQ(entries(), QStringList{QStringLiteral("No Presets Found")});
  // The placeholder for an empty folder is disabled, so it cannot be picked as a preset.
  EXPECT_FALSE(menu.quickLoadMenu->actions().last()->isEnabled());
}

// Each opening lists the folder afresh; the submenus of the subfolders of
// the earlier listing go with it instead of living on until the window
// closes.
TEST(AddPresetVariantMenu, ReopeningDeletesTheEarlierSubmenus) {
  OptionsScope options;
  QTemporaryDir presets;
  // Creates the folders on the way as well, which gives the listing a submenu nested in another.
  QDir(presets.path()).mkpath(QStringLiteral("General/Grain/Fine"));
  QFile(presets.filePath(QStringLiteral("General/Grain/a.vfp"))).open(QIODevice::WriteOnly);
  QFile(presets.filePath(QStringLiteral("General/Grain/Fine/b.vfp"))).open(QIODevice::WriteOnly);
  options.options.PresetDir = presets.path();
  AddPresetVariantMenu menu(true, nullptr);
  auto open = [&] {
    emit menu.aboutToShow();
    emit menu.quickLoadMenu->aboutToShow();
    // The user moves onto the folder's entry, which lists it in its submenu.
    for (QAction* a : menu.quickLoadMenu->actions())
      if (a->menu()) {
        // Hovering is what fills the submenu; without it the menu would exist but have no entries.
        emit menu.quickLoadMenu->hovered(a);
        // The QPointer turns null when the menu is deleted, so the test can hold it across later
        // openings.
        return QPointer<QMenu>(a->menu());
      }
    return QPointer<QMenu>();
  };
  const QPointer<QMenu> first = open();
  ASSERT_TRUE(first);
  ASSERT_FALSE(first->actions().isEmpty());  // listed: "a" and the "Fine" submenu
  // The search is recursive and counts nested submenus too. Were earlier ones kept, the number
  // would grow with each reopening instead of staying at 2.
  const int menusAfterFirst = int(menu.quickLoadMenu->findChildren<QMenu*>().size());
  EXPECT_EQ(menusAfterFirst, 2);
  for (int i = 0; i < 3; ++i) {
    const QPointer<QMenu> again = open();
    ASSERT_TRUE(again);
    EXPECT_EQ(int(menu.quickLoadMenu->findChildren<QMenu*>().size()), menusAfterFirst);
  }
  // The test runs no event loop itself, so a menu left to deleteLater() would still be alive here.
  EXPECT_TRUE(first.isNull());
}

TEST(AddPresetVariantMenu, ChoicesBecomeSignals) {
  AddPresetVariantMenu menu(false, nullptr);
  QSignalSpy duplicate(&menu, &AddPresetVariantMenu::addPresetVariantTriggered);
  QSignalSpy fromDefault(&menu, &AddPresetVariantMenu::addDefaultPresetVariantTriggered);
  QSignalSpy fromFile(&menu, &AddPresetVariantMenu::addPresetVariantFromFileTriggered);
  menu.duplicateAction->trigger();
  menu.defaultPresetAction->trigger();
  menu.loadPresetFileAction->trigger();
  EXPECT_EQ(duplicate.count() + fromDefault.count() + fromFile.count(), 3);
  EXPECT_EQ(menu.menuAction()->text(), QStringLiteral("New &Variant"));
  EXPECT_EQ(menu.duplicateAction->font().weight(), 75);
}

// ---- main menu

QStringList visibleTexts(QMenu* menu) {
  // Hidden actions are skipped and separators become "|", so an expected list also fixes where the
  // separators stand.
  QStringList texts;
  for (QAction* a : menu->actions())
    if (a->isVisible()) texts.append(a->isSeparator() ? QStringLiteral("|") : a->text());
  return texts;
}

TEST(MainMenu, StartUpHidesWhatNobodyHandles) {
  OptionsScope options;
  TestEditorForm window(nullptr);
  MainMenu* menu = window.menu();
  // Items go first: a separator becomes redundant only once the entries beside it are hidden.
  menu->hideUnusedItems();
  menu->hideRedundantSeparators();
  EXPECT_FALSE(menu->editMenu->menuAction()->isVisible());
  EXPECT_FALSE(menu->taskMenu->menuAction()->isVisible());
  EXPECT_TRUE(menu->effectMenu->menuAction()->isVisible());
  EXPECT_EQ(visibleTexts(menu->toolsMenu),
            (QStringList{"&Beginner Mode", "&Advanced Mode", "|", "&Preferences..."}));
  // Hidden actions hand their keys to the stash.
  EXPECT_TRUE(menu->copyOutputImageAction->shortcuts().isEmpty());
  // The keys are kept per action, so they can be handed back when the action becomes available
  // again.
  EXPECT_EQ(menu->shortcutStash.value(menu->copyOutputImageAction), QList<QKeySequence>{QKeySequence("Ctrl+C")});
  EXPECT_FALSE(menu->contentsAction->isVisible());
  // The profile page's fine-tuning undo shows again with a listener.
  QObject::connect(menu->undoFineTuningAction, &QAction::triggered, &window, [] {});
  // Making the action available moves both key sequences from the stash back to it; making it
  // unavailable takes them away again.
  menu->setActionAvailable(menu->undoFineTuningAction, true);
  EXPECT_TRUE(menu->undoFineTuningAction->isVisible());
  EXPECT_EQ(menu->undoFineTuningAction->shortcuts(),
            (QList<QKeySequence>{QKeySequence("Ctrl+Z"), QKeySequence("Alt+Ctrl+Z")}));
  menu->setActionAvailable(menu->undoFineTuningAction, false);
  EXPECT_TRUE(menu->undoFineTuningAction->shortcuts().isEmpty());
}

// Titles that share a letter ("&Task", "Fil&ter") open in turn by it, the
// shown ones only: with both shown Alt+T alternates, with the Task menu
// hidden it opens the Filter menu every time.
TEST(MainMenu, ALetterOpensTheShownMenusThatHaveItInTurn) {
  OptionsScope options;
  TestEditorForm window(nullptr);
  MainMenu* menu = window.menu();
  // Gives the Task menu an entry before unused items are hidden. Without one the menu would be
  // hidden, as in the start-up test, and there would be no shared letter.
  auto* taskItem = new QAction(QStringLiteral("Next Task"), menu->taskMenu);
  menu->taskMenu->addAction(taskItem);
  menu->hideUnusedItems();
  window.show();
  // Sends one Alt+T and returns the menu it opened, or null if neither is visible. It waits up to
  // five seconds for the window to become active, and closes the popups afterwards so that the
  // next press starts with none open.
  auto pressAltT = [&]() -> QMenu* {
    window.activateWindow();
    QElapsedTimer clock;
    clock.start();
    while (QApplication::activeWindow() != &window && clock.elapsed() < 5000) QCoreApplication::processEvents();
    QTest::keyClick(&window, Qt::Key_T, Qt::AltModifier);
    QCoreApplication::processEvents();
    QMenu* open = nullptr;
    for (QMenu* m : {menu->taskMenu, menu->filterMenu})
      if (m->isVisible()) open = m;
    while (QWidget* popup = QApplication::activePopupWidget()) popup->close();
    QCoreApplication::processEvents();
    return open;
  };
  ASSERT_TRUE(menu->taskMenu->menuAction()->isVisible());
  EXPECT_EQ(pressAltT(), menu->taskMenu);
  EXPECT_EQ(pressAltT(), menu->filterMenu);
  EXPECT_EQ(pressAltT(), menu->taskMenu);
  menu->taskMenu->menuAction()->setVisible(false);
  EXPECT_EQ(pressAltT(), menu->filterMenu);
  EXPECT_EQ(pressAltT(), menu->filterMenu);
}

TEST(MainMenu, TransferShortcutsCases) {
  OptionsScope options;
  TestEditorForm window(nullptr);
  MainMenu* menu = window.menu();
  QAction* profileUndo = menu->undoFineTuningAction;
  QAction* filterUndo = menu->undoChangeAction;
  const QList<QKeySequence> keys{QKeySequence("Ctrl+Z"), QKeySequence("Alt+Ctrl+Z")};
  // The keys move rather than being copied, because two actions with the same sequence would make
  // it ambiguous.
  menu->transferShortcuts(profileUndo, filterUndo);
  EXPECT_EQ(filterUndo->shortcuts(), keys);
  EXPECT_TRUE(profileUndo->shortcuts().isEmpty());
  // To a hidden action: into the stash, handed back when it shows.
  profileUndo->setVisible(false);
  // The target is hidden, so the keys must not become active on it and wait in the stash instead.
  menu->transferShortcuts(filterUndo, profileUndo);
  EXPECT_TRUE(profileUndo->shortcuts().isEmpty());
  EXPECT_EQ(menu->shortcutStash.value(profileUndo), keys);
  QObject::connect(profileUndo, &QAction::triggered, &window, [] {});
  menu->setActionAvailable(profileUndo, true);
  EXPECT_EQ(profileUndo->shortcuts(), keys);
  // From an action with neither keys nor stash: nothing changes.
  menu->transferShortcuts(menu->newProfileAction, profileUndo);
  // An empty source must not wipe the keys the target already has.
  EXPECT_EQ(profileUndo->shortcuts(), keys);
  // Stashing an action without keys keeps its earlier entry.
  menu->shortcutStash.insert(menu->newProfileAction, {QKeySequence("F4")});
  // The action has no keys at this point, so stashing it again must not overwrite F4 with an empty
  // list.
  menu->stashShortcuts(menu->newProfileAction);
  EXPECT_EQ(menu->shortcutStash.value(menu->newProfileAction), QList<QKeySequence>{QKeySequence("F4")});
}

TEST(MainMenu, UnavailableViewerModeMenuGivesUpItsKeys) {
  OptionsScope options;
  TestEditorForm window(nullptr);
  MainMenu* menu = window.menu();
  // Lists the shortcuts in menu order and skips actions without one, so an empty result means that
  // the whole menu has given up its keys.
  auto keys = [&] {
    QStringList all;
    for (QAction* a : menu->viewerModeMenu->actions())
      if (!a->shortcut().isEmpty()) all.append(a->shortcut().toString());
    return all;
  };
  const QStringList expected{"Ctrl+1", "Ctrl+2", "Ctrl+3", "Ctrl+4", "Ctrl+5", "Ctrl+6", "Ctrl+7", "Ctrl+]", "Ctrl+["};
  EXPECT_EQ(keys(), expected);
  menu->setMenuAvailable(menu->viewerModeMenu, false);
  EXPECT_TRUE(keys().isEmpty());
  EXPECT_FALSE(menu->viewerModeMenu->menuAction()->isVisible());
  menu->setMenuAvailable(menu->viewerModeMenu, true);
  // The round trip must return all nine sequences to the same actions, which comparing in menu
  // order confirms.
  EXPECT_EQ(keys(), expected);
  EXPECT_TRUE(menu->viewerModeMenu->menuAction()->isVisible());
}

TEST(MainMenu, ZoomTextsWithSeparatorsAroundOneHundred) {
  OptionsScope options;
  TestEditorForm window(nullptr);
  // Redundant separators have not been hidden in this test, hence the two in a row before "Zoom to
  // fit".
  EXPECT_EQ(visibleTexts(window.menu()->zoomMenu),
            (QStringList{"5%", "10%", "12.5%", "16.7%", "20%", "25%", "33.3%", "50%", "|", "100%", "|", "200%",
                         "300%", "400%", "800%", "|", "|", "Zoom to fit", "Zoom in", "Zoom out"}));
  EXPECT_EQ(viewerModeIconName(QStringLiteral("1+3r")), QStringLiteral("Mode1+3r.png"));
  // An empty mode name gives no icon name at all, not "Mode.png".
  EXPECT_TRUE(viewerModeIconName(QString()).isEmpty());
}

TEST(MainMenu, SkipTwiceRunsTheSkippedDialogOnceAndTheNoticeOnlyForOlderHosts) {
  OptionsScope options;
  DialogRecorder dialogs;
  TestEditorForm window(nullptr);
  // Registers the window as the open one so that the menu's actions can reach it. It is reset at
  // the end because the window is a local object.
  setOpenEditorForm(&window);
  MainMenu* menu = window.menu();
  // The flag is global to the process. The test triggers the action an even number of times, so
  // the flag ends as it was found.
  const bool start = pluginGlobalDisable.load();
  menu->pluginGlobalDisableAction->trigger();
  EXPECT_EQ(menu->pluginGlobalDisableAction->isChecked(), !start);
  menu->pluginGlobalDisableAction->trigger();
  EXPECT_EQ(pluginGlobalDisable.load(), start);
  EXPECT_EQ(dialogs.skipped, QList<int>{1});
  // The hint is global as well, and it is put back before the checks so that a failing one cannot
  // leave it changed.
  const char* saved = purgeCacheHint;
  purgeCacheHint = "clean the caches";
  menu->pluginGlobalDisableAction->trigger();
  menu->pluginGlobalDisableAction->trigger();
  purgeCacheHint = saved;
  // The first pair of triggers adds a single 1. With a hint set, the second pair adds 1 and then
  // 2, the extra notice.
  EXPECT_EQ(dialogs.skipped, (QList<int>{1, 1, 2}));
  // Four triggers must refresh the title at least four times.
  EXPECT_EQ(window.titleRefreshes >= 4, true);
  setOpenEditorForm(nullptr);
}

TEST(MainMenu, CancelClosesTheWindowTwoHundredMsLater) {
  OptionsScope options;
  auto* window = new TestEditorForm(nullptr);
  window->show();
  QSignalSpy closed(window, &BaseFiltrationTaskEditorForm::formClosed);
  QObject::connect(window, &BaseFiltrationTaskEditorForm::formClosing, [](Bool&) {});
  QElapsedTimer timer;
  timer.start();
  window->menu()->exitProgramAction->trigger();
  // Nothing may close inside the trigger itself; the close comes later from a timer.
  EXPECT_EQ(closed.count(), 0);
  // A modal-less window would end the main loop: keep the test's loop by
  // letting the close run inside a loop of our own.
  QEventLoop loop;
  QObject::connect(window, &BaseFiltrationTaskEditorForm::formClosed, &loop, [&] { loop.quit(); });
  // Ends the loop after two seconds if the window never closes, so that a failure shows in the
  // count instead of hanging the run.
  QTimer::singleShot(2000, &loop, &QEventLoop::quit);
  loop.exec();
  EXPECT_EQ(closed.count(), 1);
  // The bound is slightly below 200 because a timer may fire a few milliseconds early.
  EXPECT_GE(timer.elapsed(), 195);
  // A window deleted before the timer fires is never called.
  auto* gone = new TestEditorForm(nullptr);
  gone->menu()->exitProgramAction->trigger();
  delete gone;
  // 260 ms is longer than the delay, so a timer that still referred to the deleted window would
  // have fired by now.
  shell_fixtures::waitMs(260);
  delete window;
}

TEST(MainMenu, PreferencesAndModeItemsReachTheOpenWindow) {
  OptionsScope options;
  DialogRecorder dialogs;
  TestEditorForm window(nullptr);
  setOpenEditorForm(&window);
  QSignalSpy optionsChanged(&window, &BaseFiltrationTaskEditorForm::optionsChanged);
  window.menu()->optionsAction->trigger();
  // The first dialog returned 0 and must not signal a change. Only the second, which returns 1,
  // may emit optionsChanged.
  dialogs.optionsResult = 1;
  window.menu()->showPreferences(3);
  EXPECT_EQ(dialogs.options, (QList<int>{0, 3}));
  EXPECT_EQ(optionsChanged.count(), 1);
  window.menu()->beginnerModeAction->trigger();
  EXPECT_EQ(window.editorMode(), 0);
  window.menu()->advancedModeAction->trigger();
  EXPECT_EQ(window.editorMode(), 1);
  setOpenEditorForm(nullptr);
}

TEST(MainMenu, TheCompiledInTranslationRenamesTwoItems) {
  QTranslator translator;
  ASSERT_TRUE(translator.load(QStringLiteral(":/translations/vv_en")));
  // Installed before the window exists, because the menu takes its texts while its actions are
  // created.
  QCoreApplication::installTranslator(&translator);
  {
    // The inner block destroys the window before the translator is removed. Later tests compare
    // untranslated texts, so the translator must not stay installed.
    OptionsScope options;
    TestEditorForm window(nullptr);
    EXPECT_EQ(window.menu()->autoProfileAction->text(), QStringLiteral("Auto Prof&ile"));
    EXPECT_EQ(window.menu()->howtoAction->text(), QStringLiteral("H&ow to Use Vorn Video"));
  }
  QCoreApplication::removeTranslator(&translator);
}

}  // namespace

#include "shell_window_test.moc"
