// The Preferences dialog's generic tabs: open modes, the default profile and
// preset choices with what OK stores, the folder check, the folder resets,
// the scan-type group and the help topics.
#include "ui/dialogs/preferences/options_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QShortcut>
#include <QTabWidget>
#include <QTimer>
#include <vector>

#include "engine/profiles/filter_settings.h"
#include "engine/profiles/profile_messages.h"
#include "host/shell/global_flags.h"
#include "tests/ui/dialogs/preferences/prefs_fixtures.h"
#include "ui/editor/dialog_runners.h"

using namespace prefstest;

namespace {

QWidget* currentTab(const OptionsDialog& dialog) { return dialog.optionsPageControl->currentWidget(); }

// Modes 0 and 1 open the first two tabs, and 2 and 3 both open Performance, but only 2 starts the
// search. An unknown mode such as 7 falls back to the General tab.
TEST(OptionsDialogOpenModes, EachModeSelectsItsTabAndModeTwoOpensTheSearchAfterTheShow) {
  PrefsScope scope;
  struct Case {
    int mode;
    const char* tab;
    int searches;
  };
  for (const Case& c : {Case{0, "generalTab", 0}, Case{1, "defaultsTab", 0}, Case{2, "performanceTab", 1},
                        Case{3, "performanceTab", 0}, Case{7, "generalTab", 0}}) {
    SCOPED_TRACE(c.mode);
    int searches = 0;
    // Counts the calls and returns 0, which is QDialog::Rejected, so no combination is taken over.
    preferencesDialogRunners().detectBestParameters = [&](QWidget*, BenchmarkRunner*) {
      ++searches;
      return 0;
    };
    OptionsDialog dialog(nullptr, c.mode);
    dialog.show();
    EXPECT_EQ(currentTab(dialog)->objectName(), c.tab);
    // The search dialog comes half a second after the show, not with it.
    processEventsFor(100);
    EXPECT_EQ(searches, 0);
    // About 800 ms have passed by now, well beyond the half second, so the modes that expect 0 are
    // also shown not to start a late search.
    processEventsFor(700);
    EXPECT_EQ(searches, c.searches);
  }
}

TEST(OptionsDialogOpenModes, TheMenuRunnerBuildsTheDialog) {
  PrefsScope scope;
  // The runners are shared by the process, so they are copied first and put back at the end.
  // Clearing the entry before the install proves that the install fills it.
  EditorDialogRunners saved = editorDialogRunners();
  editorDialogRunners().options = nullptr;
  installPreferencesDialogRunner();
  ASSERT_TRUE(static_cast<bool>(editorDialogRunners().options));
  // Cancel it as soon as it shows: nothing is stored.
  QTimer::singleShot(200, [] {
    if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) dialog->reject();
  });
  // Blocks in the modal dialog until the timer rejects it, which is why the timer has to be
  // started first.
  EXPECT_EQ(runOptionsDialog(nullptr, 1), QDialog::Rejected);
  EXPECT_FALSE(scope.reopen()->contains("DefProfileMethod"));
  editorDialogRunners() = saved;
}

// With an empty path, OK turns method 3 into 0, as there is no profile to load. A path to a file
// that does not exist keeps method 3, so only the text counts and not the file.
TEST(OptionsDialogDefaults, ProfileMethodThreeKeepsOnlyAPath) {
  PrefsScope scope;
  struct Case {
    QString path;
    int stored;
  };
  for (const Case& c : {Case{QString(), 0}, Case{scope.path("missing.dnp"), 3}}) {
    SCOPED_TRACE(c.path.toStdString());
    scope.options->DefProfileMethod = 3;
    scope.options->DefaultNoiseProfile = c.path;
    OptionsDialog dialog(nullptr, 1);
    dialog.show();
    EXPECT_TRUE(dialog.useSpecifiedProfileRB->isChecked());
    EXPECT_EQ(dialog.profileNameEdit->isEnabled(), true);
    dialog.okButtonClick();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.doNotLoadProfileRB->isChecked(), c.stored == 0);
    auto stored = scope.reopen();
    EXPECT_EQ(stored->value("DefProfileMethod").toInt(), c.stored);
    EXPECT_EQ(stored->value("DefaultNoiseProfile").toString(), c.path);
    EXPECT_EQ(scope.options->DefProfileMethod, c.stored);
  }
}

TEST(OptionsDialogDefaults, AFileThatIsNoPresetShowsItsMessageAndKeepsTheDefault) {
  PrefsScope scope;
  const QString good = scope.path("good.vfp");
  FilterSettings record = defaultFilterSettings;
  // The good preset must be a real file, saved with the default settings. A return of 0 means
  // success.
  ASSERT_EQ(FilterSettings::saveToFile(record, good.toLocal8Bit().toStdString()), 0);
  const QString bad = scope.path("notes.vfp");
  QFile file(bad);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("these are not filter settings, only a few words of text");
  file.close();
  scope.options->DefPresetMethod = 1;
  scope.options->DefaultPreset = good;

  OptionsDialog dialog(nullptr, 1);
  dialog.show();
  // A refused file shows one message and leaves presetPath at the earlier choice, so OK afterwards
  // stores the good path with its method unchanged.
  dialog.selectPreset(bad);
  ASSERT_EQ(shownMessages().size(), 1);
  EXPECT_EQ(shownMessages()[0],
            "Information|" + QString::fromLocal8Bit(presetLoadErrorText(bad.toLocal8Bit().toStdString(), 3).c_str()));
  // The expected text above comes from the same function as the message, so this separately checks
  // that the path appears in it.
  EXPECT_TRUE(shownMessages()[0].contains(bad));
  EXPECT_EQ(dialog.presetPath, good);
  dialog.okButtonClick();
  EXPECT_EQ(scope.reopen()->value("DefaultPreset").toString(), good);
  EXPECT_EQ(scope.reopen()->value("DefPresetMethod").toInt(), 1);
}

// The fields follow their radio buttons, but the fine-tune box needs a chosen profile as well: it
// stays disabled after the radio click and is enabled once selectProfile has a path. It is also
// hidden from the user.
TEST(OptionsDialogDefaults, ChosenFilesEnableTheirFieldsAndPopupsListTheTypedFolders) {
  PrefsScope scope;
  OptionsDialog dialog(nullptr, 1);
  dialog.show();
  EXPECT_FALSE(dialog.profileLoadBtn->isEnabled());
  EXPECT_FALSE(dialog.presetNameEdit->isEnabled());
  EXPECT_FALSE(dialog.autoFineTuneChBx->isVisibleTo(&dialog));
  EXPECT_FALSE(dialog.loadLastUsedPresetRB->isVisibleTo(&dialog));
  dialog.useSpecifiedProfileRB->click();
  EXPECT_TRUE(dialog.profileLoadBtn->isEnabled());
  EXPECT_FALSE(dialog.autoFineTuneChBx->isEnabled());
  dialog.selectProfile(scope.path("cam.dnp"));
  EXPECT_TRUE(dialog.autoFineTuneChBx->isEnabled());
  dialog.useSpecifiedPresetRB->click();
  EXPECT_TRUE(dialog.presetNameEdit->isEnabled());

  // The folder as typed on the Folders tab, saved or not.
  dialog.profileEdit->setDir(scope.path("typed/"));
  QString root = ".";
  // The handler receives root by reference and replaces it, so the \".\" put in before shows
  // whether it ran. The typed folder comes back without its trailing slash.
  Q_EMIT dialog.profileNameEdit->beforeShowMenu(root);
  EXPECT_EQ(root, scope.path("typed"));
  dialog.presetEdit->setDir(scope.path("other"));
  root = ".";
  Q_EMIT dialog.presetNameEdit->beforeShowMenu(root);
  EXPECT_EQ(root, scope.path("other"));
}

// The first OK must do three things: switch to the Folders tab, name the folder in one message and
// leave the dialog open with nothing stored. The second OK shows that a refusal does not block a
// later valid entry.
TEST(OptionsDialogFolders, AnEmptiedFolderBlocksOkUntilItIsValid) {
  PrefsScope scope;
  OptionsDialog dialog(nullptr, 0);
  dialog.show();
  dialog.profileEdit->setDir(QString());
  dialog.okButtonClick();
  EXPECT_EQ(currentTab(dialog), dialog.foldersTab);
  ASSERT_EQ(shownMessages().size(), 1);
  EXPECT_TRUE(shownMessages()[0].startsWith("Information|Please specify the following folder:"))
      << shownMessages()[0].toStdString();
  EXPECT_TRUE(shownMessages()[0].contains(dialog.profileEdit->toolTip()));
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_FALSE(scope.reopen()->contains("ProfileDir"));

  // Neither new nor profiles exists yet, so OK has to create both levels.
  const QString made = scope.path("new/profiles");
  dialog.profileEdit->setDir(made);
  dialog.okButtonClick();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_TRUE(QFileInfo(made).isDir());
  EXPECT_EQ(scope.reopen()->value("ProfileDir").toString(), made);
}

// A reset changes only the field until OK. After the cancel, the record and the settings are
// untouched, and the second dialog starts from the old folder again. It resets just the profile
// folder, so the preset folder must be stored as it was.
TEST(OptionsDialogFolders, ResetThenCancelKeepsTheFolderResetThenOkStoresTheDefault) {
  PrefsScope scope;
  const QString mine = scope.path("mine");
  QDir().mkpath(mine);
  scope.options->ProfileDir = mine;
  scope.options->PresetDir = mine;
  {
    OptionsDialog dialog(nullptr, 0);
    dialog.show();
    dialog.resetProfileDirButton->click();
    dialog.resetPresetDirButton->click();
    EXPECT_EQ(dialog.profileEdit->dir(), scope.folders.defaultProfileFolder);
    dialog.reject();
    EXPECT_EQ(scope.options->ProfileDir, mine);
    EXPECT_FALSE(scope.reopen()->contains("ProfileDir"));
  }
  OptionsDialog dialog(nullptr, 0);
  dialog.show();
  EXPECT_EQ(dialog.profileEdit->dir(), mine);
  dialog.resetProfileDirButton->click();
  dialog.okButtonClick();
  auto stored = scope.reopen();
  EXPECT_EQ(stored->value("ProfileDir").toString(), scope.folders.defaultProfileFolder);
  EXPECT_EQ(stored->value("PresetDir").toString(), mine);
}

// The values are set before the dialog is built, which loads the controls from them. Three
// controls are then changed, and OK has to write both these and the untouched ones back.
TEST(OptionsDialogGeneral, ControlsRoundTripThroughTheRecord) {
  PrefsScope scope;
  scope.options->ColorTheme = 0;
  scope.options->AutoZoomToFit = false;
  scope.options->FitWindowToFrame = true;
  scope.options->ShowToolHints = false;
  scope.options->StoreNModelImage = false;
  scope.options->ShowScanTypeDialog = false;
  scope.options->DefAutoFineTine = true;
  OptionsDialog dialog(nullptr, 0);
  dialog.show();
  EXPECT_TRUE(dialog.normalBrightnessRB->isChecked());
  EXPECT_TRUE(dialog.fitWindowToFrameRB->isChecked());
  EXPECT_FALSE(dialog.showHintsChBx->isChecked());
  EXPECT_TRUE(dialog.doNotAskScanTypeRB->isChecked());
  EXPECT_EQ(dialog.curVersionLabel->text(), "4.8.5");
  dialog.reducedBrightnessRB->click();
  // Belongs to the same exclusive group as fitWindowToFrameRB, so this one click sets
  // AutoZoomToFit and clears FitWindowToFrame.
  dialog.autoZoomToFitRB->click();
  dialog.putImage2ProfileChBx->setChecked(true);
  dialog.okButtonClick();
  EXPECT_EQ(scope.options->ColorTheme, 1);
  EXPECT_TRUE(scope.options->AutoZoomToFit);
  EXPECT_FALSE(scope.options->FitWindowToFrame);
  EXPECT_TRUE(scope.options->StoreNModelImage);
  EXPECT_TRUE(scope.options->DefAutoFineTine);  // hidden, written back as loaded
  EXPECT_EQ(scope.reopen()->value("ColorTheme").toInt(), 1);
}

// Modes 1 and 3 have bit zero set and show the group, while 0 and 2 hide it. A dialog without an
// editor window hides it too.
TEST(OptionsDialogGeneral, TheScanTypeGroupFollowsBitZeroOfTheEditorsOpenMode) {
  PrefsScope scope;
  for (int mode : {0, 1, 2, 3}) {
    SCOPED_TRACE(mode);
    PrefsEditorWindow window(mode);
    OptionsDialog dialog(&window, 1);
    dialog.show();
    EXPECT_EQ(dialog.scanTypeGroupBox->isVisibleTo(&dialog), (mode & 1) != 0);
  }
  OptionsDialog alone(nullptr, 1);
  alone.show();
  EXPECT_FALSE(alone.scanTypeGroupBox->isVisibleTo(&alone));
}

TEST(OptionsDialogGeneral, TheRadioGroupsAndHeadingsOfATabLineUp) {
  PrefsScope scope;
  PrefsEditorWindow window(1);
  OptionsDialog dialog(&window, 0);
  dialog.show();
  struct Case {
    QWidget* tab;
    std::vector<QWidget*> column;  // widgets whose left edges are one column
  };
  const Case cases[] = {
      {dialog.generalTab, {dialog.dontChangeZoomSizeRB, dialog.fitWindowToFrameRB, dialog.normalBrightnessRB,
                           dialog.reducedBrightnessRB}},
      {dialog.generalTab, {dialog.autoFitLabel, dialog.colorThemeLabel, dialog.automaticUpdatesLabel}},
      {dialog.defaultsTab, {dialog.doNotLoadProfileRB, dialog.useSpecifiedProfileRB, dialog.doNotLoadPresetRB,
                            dialog.useSpecifiedPresetRB, dialog.askScanTypeRB, dialog.doNotAskScanTypeRB}},
  };
  for (const Case& c : cases) {
    // Only the page in front is visible and has its final layout, so each tab is brought forward
    // and given time to lay itself out before its widgets are measured.
    dialog.optionsPageControl->setCurrentWidget(c.tab);
    processEventsFor(20);
    // The widgets may have different parents, so their own x values cannot be compared. Mapping to
    // the dialog puts them all in one coordinate system, with the first as the reference.
    const int left = c.column.front()->mapTo(&dialog, QPoint(0, 0)).x();
    for (QWidget* widget : c.column) {
      ASSERT_TRUE(widget->isVisible()) << widget->objectName().toStdString();
      EXPECT_EQ(widget->mapTo(&dialog, QPoint(0, 0)).x(), left) << widget->objectName().toStdString();
    }
  }
}

TEST(OptionsDialogHelp, F1OpensTheTopicOfTheTabAndNothingOnDefaults) {
  PrefsScope scope;
  {
    OptionsDialog dialog(nullptr, 0);
    EXPECT_EQ(dialog.helpShortcut, nullptr);  // no help document
  }
  // Must be set before the dialog is built, as the shortcut is created during construction. The
  // dialog above, built without it, has none.
  helpFilePresent = true;
  std::vector<int> topics;
  preferencesDialogRunners().help = [&](int topic) { topics.push_back(topic); };
  OptionsDialog dialog(nullptr, 0);
  dialog.show();
  ASSERT_NE(dialog.helpShortcut, nullptr);
  EXPECT_EQ(dialog.helpShortcut->key(), QKeySequence(Qt::Key_F1));
  EXPECT_EQ(dialog.helpShortcut->context(), Qt::WindowShortcut);
  for (QWidget* tab :
       {dialog.generalTab, dialog.defaultsTab, dialog.profilingTab, dialog.performanceTab, dialog.foldersTab}) {
    dialog.optionsPageControl->setCurrentWidget(tab);
    // Fires the shortcut's signal directly, so the result does not depend on which window has the
    // keyboard focus.
    Q_EMIT dialog.helpShortcut->activated();
  }
  // Five tabs give four topics in the order visited: 1310 for General, nothing for Defaults, then
  // 1330 for Profiling, 1370 for Performance and 1360 for Folders.
  EXPECT_EQ(topics, (std::vector<int>{1310, 1330, 1370, 1360}));
}

}  // namespace
