// The editing window's first show and start-up prompts, its scan-type and
// gamma choices, the fit of the window to its frame and the drop of profile
// and preset files, on real tasks of small generated frames.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QAbstractButton>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QMimeData>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QUrl>
#include <cstring>
#include <ctime>
#include <memory>
#include <utility>

#include "engine/filter/engine/filter_engine.h"
#include "engine/profiles/filter_settings.h"
#include "engine/profiles/noise_profile.h"
#include "engine/runtime/processor_info.h"
#include "host/shell/global_flags.h"
#include "host/shell/settings_store.h"
#include "host/task/freq_image.h"
#include "host/task/ve_thread.h"
#include "host/task/vi_task.h"
#include "platform/desktop/command_key.h"
#include "tests/engine/filter/analysis/profiling_fixtures.h"
#include "tests/engine/filter/engine/filter_engine_fixtures.h"
#include "tests/ui/editor/form/editor_form_fixtures.h"
#include "ui/dialogs/update/update_offer.h"
#include "ui/dialogs/vorn_video_options.h"
#include "ui/editor/dialog_runners.h"
#include "ui/editor/filtration_task_editor_form.h"
#include "ui/editor/main_menu.h"
#include "ui/editor/message_boxes.h"
#include "ui/editor/window_fit.h"
#include "ui/viewer/zoom_view.h"
#include "ui/widgets/menu_button.h"
#include "ui/widgets/widget_placement.h"

namespace {

// Opens real editing windows on generated tasks, runs the event loop for a while, then reads back
// what the window did to its task, the preferences and the recorded prompts. The fixture puts
// recorders and a temporary settings store into process-wide hooks before a test builds its
// window, and takes them out afterwards, so the hooks must be in place before the window's first
// show. Each window test fills a task first, because the window takes it in its constructor. The
// fit test needs no window and checks the placement arithmetic alone.
void settle(int ms = 50) { editor_form_fixtures::processEventsFor(ms); }

// Runs events until done() holds, at most 10 s (a loaded machine is slow).
template <class Done>
bool settleUntil(Done done) {
  // Each pass handles pending events for up to 5 ms and then asks done() again, so the condition
  // is polled and needs no signal to end the wait.
  QElapsedTimer clock;
  clock.start();
  while (!done() && clock.elapsed() < 10000) QApplication::processEvents(QEventLoop::AllEvents, 5);
  // Asked once more after the loop, so a condition that comes true in the last pass still counts.
  // done() can therefore run again after it has held and should have no side effects.
  return done();
}

// Shared state for the window tests. The installed lambdas capture this fixture and the globals
// point at its members, so TearDown has to detach them before the members go.
class EditorStartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Points globalOptions at the fixture's own options and switches update checks off; a test
    // that wants a check switches them on again.
    editor_form_fixtures::useWindowTestPreferences(options, 2);
    options.LastUpdateCheckTime = int64_t(std::time(nullptr));
    ASSERT_TRUE(folder.isValid());
    // An INI file in the temporary folder stands behind userSettings, so placements saved by a
    // test stay out of the real user settings.
    store = std::make_unique<QSettings>(folder.filePath(QStringLiteral("Settings.ini")), QSettings::IniFormat);
    previousStore = std::exchange(userSettings, store.get());
    // Records a box as "text|informative text" instead of showing it. The member answer is read
    // when the box comes up, so a test can still set it after SetUp.
    previousRunner = setMessageBoxRunner([this](QMessageBox& box) {
      boxes.append(box.text() + QStringLiteral("|") + box.informativeText());
      return answer;
    });
    // Only notes the manual flag of each request; no update check is started from here.
    previousRequester =
        FiltrationTaskEditorForm::setUpdateCheckRequester([this](bool manual) { checks.append(manual); });
    // Copies the whole set of runners, so TearDown can put it back in one assignment however many
    // of them a test has replaced.
    previousDialogs = editorDialogRunners();
    editorDialogRunners().pluginDisabled = [this](QWidget*, int mode) {
      disabledDialogs.append(mode);
      return disabledAnswer;
    };
    editorDialogRunners().options = [this](QWidget*, int mode) {
      optionsDialogs.append(mode);
      return 0;
    };
  }
  void TearDown() override {
    editorDialogRunners() = previousDialogs;
    FiltrationTaskEditorForm::setUpdateCheckRequester(previousRequester);
    setMessageBoxRunner(previousRunner);
    userSettings = previousStore;
    // The options object is a member and dies with the fixture, so the global pointer must not
    // outlast it.
    globalOptions = nullptr;
    pluginGlobalDisable.store(false);
    // Tests may change these process-wide defaults, as the failing preset test does with a noise
    // level of 77; the next test starts from factory values again.
    defaultFilterSettings = factoryFilterSettings;
  }

  // Eleven frames of the scene in the sample type and field layout; a ready profile when asked.
  void fillTask(VITask& task, int32_t sampleType, bool withProfile, int32_t fieldLayout = flProgressive,
                int32_t profileGamma = 0) {
    // The last argument runs from 40 to 50, a different one for each of the eleven frames. The
    // frames belong to the fixture, so a second fillTask writes over the same images.
    for (int i = 0; i < 11; ++i) {
      profiling_fixtures::makeTexturedFrame(frames[i], editor_form_fixtures::kSmallFrameWidth,
                                            editor_form_fixtures::kSmallFrameHeight, sampleType,
                                            editor_form_fixtures::kSmallFramePatch, 40u + uint32_t(i));
      frames[i].fieldLayout = fieldLayout;
      pointers[i] = &frames[i];
    }
    task.setFrames(pointers);
    if (withProfile) {
      NoiseProfile profile;
      // Works on a copy because smallPatchProfile() hands out one profile shared by the whole
      // program; changing its gamma or field layout there would leak into other tests.
      profile.copyFrom(editor_form_fixtures::smallPatchProfile());
      profile.gammaMode = profileGamma;
      profile.fieldLayout = 0;
      task.setProfile(profile, QStringLiteral("clip profile"));
    }
    task.currentVariant->setPreset(engine_fixtures::spatialFactorySettings(), QStringLiteral("clip preset"));
  }

  // A task may hold no profile at all, so the pointer is tested before the ready flag.
  static bool profileReady(const VITask& task) { return task.profile && task.profile->ready; }

  // Declared before options, whose initialiser takes its address.
  OptionsDefaults defaults{0, 0};
  VornVideoOptions options{&defaults};
  QTemporaryDir folder;
  // Declared after folder and therefore destroyed first: the settings object is done with its file
  // before the directory is removed.
  std::unique_ptr<QSettings> store;
  QSettings* previousStore = nullptr;
  MessageBoxRunner previousRunner;
  FiltrationTaskEditorForm::UpdateCheckRequester previousRequester;
  EditorDialogRunners previousDialogs;
  QStringList boxes;
  int answer = QMessageBox::No;
  // One entry per requested update check, holding its manual flag.
  QList<bool> checks;
  QList<int> disabledDialogs;
  int disabledAnswer = 0;
  QList<int> optionsDialogs;
  ImageIO frames[11];
  ImageIO* pointers[11] = {};
};

// The window's drag handlers: the application hands a drop only to the target of a
// real drag, so the tests call them as the toolkit would.
struct DropAccess : FiltrationTaskEditorForm {
  using FiltrationTaskEditorForm::dragEnterEvent;
  using FiltrationTaskEditorForm::dropEvent;
};

// ---- choices

TEST_F(EditorStartupTest, HostOpenModeOffersOnlyTheGammaChoiceAndNeverAsksTheScanType) {
  // Switched on so that the absence of a question is owed to the window's mode 2 and not to the
  // preference.
  options.ShowScanTypeDialog = true;
  for (const int32_t type : {int32_t(stFloat), int32_t(stUInt8)}) {
    SCOPED_TRACE(type);
    boxes.clear();
    VITask task;
    fillTask(task, type, false);
    FiltrationTaskEditorForm window(nullptr, &task, 2);
    window.show();
    settle();
    EXPECT_TRUE(window.scanTypeButton->isHidden());
    EXPECT_FALSE(window.gammaButton->isHidden());
    // Looks only for the scan type wording, so other start-up boxes do not fail the test.
    EXPECT_TRUE(boxes.filter(QStringLiteral("scan type")).isEmpty()) << boxes.join('\n').toStdString();
    window.setCurrentViewIndex(1);
    // Without a profile, page 1 offers the gamma choice for float samples and greys it out for
    // 8-bit ones.
    EXPECT_EQ(window.gammaButton->isEnabled(), type == stFloat);
    window.close();
  }
  // On the filter settings page neither choice is enabled.
  VITask task;
  // Float samples, for which page 1 enables the gamma button, so finding it disabled on page 2 is
  // the page's doing. Going back to page 1 at the end confirms that.
  fillTask(task, stFloat, true);
  FiltrationTaskEditorForm window(nullptr, &task, 2);
  window.show();
  window.setCurrentViewIndex(2);
  settle();
  EXPECT_EQ(window.currentViewIndex(), 2);
  EXPECT_FALSE(window.gammaButton->isEnabled());
  window.setCurrentViewIndex(1);
  EXPECT_TRUE(window.gammaButton->isEnabled());
}

TEST_F(EditorStartupTest, TheScanTypeQuestionSetsTheChoiceUntilToldNotToAsk) {
  options.ShowScanTypeDialog = true;
  // Replaces the fixture's recorder for this test and answers by clicking the Interlaced button
  // itself. TearDown still restores the runner that was in force before SetUp.
  setMessageBoxRunner([this](QMessageBox& box) {
    boxes.append(box.text());
    for (QAbstractButton* b : box.buttons())
      if (b->text() == QStringLiteral("Interlaced")) b->click();
    // Ticking the box is what clears ShowScanTypeDialog, which the second round relies on.
    if (box.checkBox()) box.checkBox()->setChecked(true);
    return 0;
  });
  for (const int round : {0, 1}) {
    SCOPED_TRACE(round);
    boxes.clear();
    VITask task;
    fillTask(task, stUInt8, false);
    FiltrationTaskEditorForm window(nullptr, &task, 3);
    EXPECT_FALSE(window.scanTypeButton->isHidden());
    window.show();
    settle();
    const QStringList asked = boxes.filter(QStringLiteral("Please specify the scan type of the current video clip."));
    // Round 0 asks once and ends on item 1, interlaced. Round 1 finds the preference cleared, asks
    // nothing and stays on item 0.
    EXPECT_EQ(asked.size(), round == 0 ? 1 : 0);
    EXPECT_EQ(window.scanTypeButton->currentAction(0), round == 0 ? 1 : 0);
    EXPECT_FALSE(options.ShowScanTypeDialog);
    // Resets the default between rounds, so that item 0 in round 1 is not upset by a choice
    // carried over from round 0.
    options.DefInterlaced = false;
    window.close();
  }
}

TEST_F(EditorStartupTest, ASingleFieldFrameForcesInterlaced) {
  VITask task;
  fillTask(task, stUInt8, false, flFirstField);
  FiltrationTaskEditorForm window(nullptr, &task, 3);
  // Nobody has chosen anything here: the field layout of the frames alone selects item 1, and page
  // 1 then locks the button.
  EXPECT_EQ(window.scanTypeButton->currentAction(0), 1);
  window.setCurrentViewIndex(1);
  EXPECT_FALSE(window.scanTypeButton->isEnabled());
}

TEST_F(EditorStartupTest, LinearAgainstAGammaCorrectedProfileClearsItForGood) {
  VITask task;
  fillTask(task, stFloat, true, flProgressive, gmAsDelivered);
  FiltrationTaskEditorForm window(nullptr, &task, 2);
  ASSERT_TRUE(profileReady(task));
  EXPECT_EQ(window.gammaButton->currentAction(0), 0);
  window.gammaButton->setCurrentAction(1, 0);
  // Checked before any events run: the profile is dropped within the call itself, whereas the
  // working image takes on its new gamma later and has to be waited for.
  EXPECT_FALSE(profileReady(task));
  EXPECT_EQ(options.DefGamma, 1);
  settleUntil([&] { return task.workingImage.gammaMode == gmSquareRootCoded; });
  // The result of the wait is ignored on purpose of this check, which reports the actual gamma
  // mode if the time ran out.
  EXPECT_EQ(task.workingImage.gammaMode, gmSquareRootCoded);
  window.gammaButton->setCurrentAction(0, 0);
  settleUntil([&] { return task.workingImage.gammaMode == gmAsDelivered; });
  // Returning to the gamma the profile was built for does not bring the profile back.
  EXPECT_FALSE(profileReady(task));
  EXPECT_EQ(options.DefGamma, 0);
  EXPECT_EQ(task.workingImage.gammaMode, gmAsDelivered);
}

TEST_F(EditorStartupTest, SetTaskLeavesTheDefaultChoicesButTheUserChangesThem) {
  // Both defaults are set against the profile. Items 0 and 0 below can then only come from the
  // profile, and the unchanged defaults show that selecting them for a task does not write
  // preferences.
  options.DefInterlaced = true;
  options.DefGamma = 1;
  VITask task;
  // A ready progressive, gamma-corrected profile selects the other items.
  fillTask(task, stFloat, true, flProgressive, gmAsDelivered);
  FiltrationTaskEditorForm window(nullptr, &task, 3);
  EXPECT_EQ(window.scanTypeButton->currentAction(0), 0);
  EXPECT_EQ(window.gammaButton->currentAction(0), 0);
  EXPECT_TRUE(options.DefInterlaced);
  EXPECT_EQ(options.DefGamma, 1);
  EXPECT_TRUE(profileReady(task));
  window.scanTypeButton->setCurrentAction(1, 0);
  // Choosing item 1 agrees with the default that is already true; the write only becomes visible
  // with the return to item 0 below.
  EXPECT_TRUE(options.DefInterlaced);
  EXPECT_FALSE(profileReady(task));  // built for progressive frames
  window.scanTypeButton->setCurrentAction(0, 0);
  EXPECT_FALSE(options.DefInterlaced);
  settle();
  EXPECT_EQ(task.workingImage.fieldLayout, flProgressive);
}

TEST_F(EditorStartupTest, AScanTypeChangeWaitsForTheRunningCalculation) {
  VITask task;
  fillTask(task, stUInt8, true);
  FiltrationTaskEditorForm window(nullptr, &task, 3);
  window.show();
  CommonEditorPage* page = window.page(1);
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(settleUntil([&] { return !page->isCalculationInProgress(); }));
  ASSERT_EQ(window.currentViewIndex(), 1);
  // A frequency image in preparation keeps the page calculating: a thread
  // that never starts, which the waiting change may cancel but not end.
  ASSERT_TRUE(task.freqImage);
  ASSERT_EQ(task.freqImage->thread, nullptr);
  VEThread standIn(VEThread::funcFreqImages, *task.profile, factoryFilterSettings, nullptr);
  task.freqImage->thread = &standIn;
  // Unhooked before the stand-in goes, also when a check below fails.
  const std::unique_ptr<FreqImage, void (*)(FreqImage*)> unhook(task.freqImage.get(),
                                                               [](FreqImage* f) { f->thread = nullptr; });
  ASSERT_TRUE(page->isCalculationInProgress());
  window.scanTypeButton->setCurrentAction(1, 0);
  // Gives the window 120 ms of events in which a change that did not wait would reach the image.
  settle(120);
  EXPECT_EQ(task.workingImage.fieldLayout, flProgressive);
  // Clearing the pointer emits no signal, so the window has to notice by itself, while events run,
  // that the calculation is over.
  task.freqImage->thread = nullptr;
  settleUntil([&] { return task.workingImage.fieldLayout == flStackedFields; });
  EXPECT_EQ(task.workingImage.fieldLayout, flStackedFields);
}

// ---- fit to frame

TEST(WindowFitTest, FrameOnASmallerScreenFitsAtHalfSizeAboutItsCentre) {
  const auto factor = [](int i) { return ZoomView::zoomFactor(i); };
  struct Case {
    QRect available;
    QRect frame;
    bool fits;
    double factor;
  };
  // The views grid is the frame minus 100 x 150 of controls and decoration.
  const Case cases[] = {
      {QRect(0, 0, 1900, 1060), QRect(400, 300, 900, 600), true, 0.5},
      {QRect(0, 0, 1900, 1060), QRect(1500, 800, 900, 600), true, 0.5},  // pushed back inside
      {QRect(0, 0, 3000, 2000), QRect(100, 100, 900, 600), true, 1.0},
      {QRect(0, 0, 50, 50), QRect(0, 0, 900, 600), false, 0.0},
  };
  // On 1900 x 1060 full size would need 1920 + 101 = 2021 pixels of width, so half size is
  // expected: 1061 x 691. On 3000 x 2000 the full 2021 x 1231 fits. The 50 x 50 area cannot even
  // hold the controls.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.available.width());
    WindowFitInput in;
    in.available = c.available;
    in.frameRect = c.frame;
    in.viewsSize = QSize(c.frame.width() - 100, c.frame.height() - 150);
    in.imageSize = QSize(1920, 1080);
    in.decoration = QSize(0, 22);
    in.minimumSize = QSize(600, 400);
    WindowFit fit;
    ASSERT_EQ(fitWindowToFrame(in, factor, ZoomView::zoomCount(), fit), c.fits);
    // After a failed fit the result is not looked at.
    if (!c.fits) continue;
    EXPECT_DOUBLE_EQ(fit.factor, c.factor);
    // The fit gives a client size, while the position and the available area concern the outer
    // window, so the decoration is added back.
    const QSize outer = fit.clientSize + in.decoration;
    // 100 pixels of controls plus one spare pixel; the height likewise has 150 plus one.
    EXPECT_EQ(outer.width(), int(1920 * c.factor) + 101);
    EXPECT_EQ(outer.height(), int(1080 * c.factor) + 151);
    const QRect placed(fit.position, outer);
    EXPECT_TRUE(c.available.contains(placed)) << placed.x() << "," << placed.y();
    // Centring is only demanded where the centred window would lie inside the screen. That holds
    // for the first case, with its left edge at 849 - 530 = 319. In the second the left edge would
    // be 1949 - 530 = 1419 and the window would run past 1900.
    if (c.available.contains(QRect(c.frame.center() - QPoint(outer.width() / 2, outer.height() / 2), outer))) {
      // Two pixels allow for the halves lost when odd sizes are divided.
      EXPECT_LE((placed.center() - c.frame.center()).manhattanLength(), 2);
    }
  }
}

TEST_F(EditorStartupTest, TheCommandKeyIgnoresTheSavedPlacementAndOnlyCentres) {
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  for (const int held : {0, 1}) {
    SCOPED_TRACE(held);
    VITask task;
    fillTask(task, stUInt8, true);
    FiltrationTaskEditorForm window(nullptr, &task, 2);
    // Lays the window out before its first show, so the minimum size read next is meaningful.
    window.layout()->activate();
    const QSize smallest = window.minimumSizeHint().expandedTo(window.minimumSize());
    // Larger than the minimum, so a restore is not clamped, and different from the window's own
    // size below, so the two outcomes cannot be confused.
    const QSize savedSize = smallest + QSize(60, 40);
    {
      QWidget saved;
      saved.setGeometry(5, 7, savedSize.width(), savedSize.height());
      // Written after the window was built and before it is shown: the placement has to be read at
      // the first show.
      saveWidgetGeometry(*store, "JobWin", &saved);
    }
    const QSize own = smallest + QSize(20, 10);
    window.resize(own);
    // The override covers the show and the events after it, and is put back before the checks so
    // it does not leak into the next round.
    const int previous = setCommandKeyDownOverride(held);
    window.show();
    settle();
    setCommandKeyDownOverride(previous);
    if (held) {
      // Kept at its own size (the first show widens the minimum by 2) and centred.
      EXPECT_LE(std::abs(window.width() - own.width()), 2);
      EXPECT_EQ(window.height(), own.height());
      const QPoint expected = screen.center() - QPoint(window.frameGeometry().width() / 2,
                                                        window.frameGeometry().height() / 2);
      EXPECT_LE((window.frameGeometry().topLeft() - expected).manhattanLength(), 6)
          << window.frameGeometry().x() << "," << window.frameGeometry().y() << " " << window.frameGeometry().width() << "x" << window.frameGeometry().height() << " screen " << screen.width() << "x" << screen.height();
    } else if (window.devicePixelRatioF() == 1.0) {
      // The saved placement, where the screen holds it (not at double density).
      EXPECT_EQ(window.size(), savedSize);
      EXPECT_EQ(window.frameGeometry().topLeft(), QPoint(5, 7));
    }
    window.close();
  }
}

// ---- start-up prompts

TEST_F(EditorStartupTest, AFailingDefaultPresetIsForgottenAndThePreferencesOffered) {
  options.DefPresetMethod = 1;
  options.DefaultPreset = folder.filePath(QStringLiteral("missing.vfp"));
  // A value away from the factory one, so the comparison below proves that the defaults were
  // really reset.
  defaultFilterSettings.overallNoiseLevel = 77.0f;
  // Yes leads on to the preferences, which the recorder notes as a single call with mode 0.
  answer = QMessageBox::Yes;
  VITask task;
  fillTask(task, stUInt8, true);
  FiltrationTaskEditorForm window(nullptr, &task, 2);
  window.show();
  settle();
  EXPECT_EQ(options.DefPresetMethod, 0);
  EXPECT_TRUE(options.DefaultPreset.isEmpty());
  EXPECT_EQ(std::memcmp(&defaultFilterSettings, &factoryFilterSettings, sizeof(FilterSettings)), 0);
  const QStringList asked = boxes.filter(QStringLiteral("Selected default preset cannot be loaded."));
  ASSERT_EQ(asked.size(), 1) << boxes.join('\n').toStdString();
  EXPECT_TRUE(asked[0].endsWith(
      QStringLiteral("\n\nWould you like to open Preferences window and select a different preset?")));
  EXPECT_EQ(optionsDialogs, QList<int>{0});
}

TEST_F(EditorStartupTest, TheUpdateOfferFollowsTheKnownVersion) {
  const int64_t now = int64_t(std::time(nullptr));
  struct Case {
    QString version;
    int64_t lastCheck;
    bool menuShown;
    int checks;
  };
  // A known newer version shows the menu and makes a check needless, however old the last one is.
  // Otherwise the age decides: 700000 s (about 8.1 days) brings a check, 600000 s (about 6.9 days)
  // does not.
  const Case cases[] = {
      {QStringLiteral("4.9.0"), now - 700000, true, 0},
      // Versions of different lengths do not compare: treated as no newer version.
      {QStringLiteral("4.9"), now - 700000, false, 1},
      {QStringLiteral("4.8.5"), now - 700000, false, 1},
      {QString(), now - 700000, false, 1},
      {QString(), now - 600000, false, 0},
  };
  // Declines the offer without showing a dialog. The fixture does not cover this runner, so the
  // test restores it itself at the end.
  const UpdateDialogRunner previous = setUpdateDialogRunner([](QWidget*, const QString&, const QString&,
                                                                const QString&) { return false; });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version.toStdString());
    checks.clear();
    options.CheckForUpdates = true;
    options.NextAvailableUpdateVer = c.version;
    options.NextAvailableUpdateUrl = QStringLiteral("https://example.invalid/get");
    options.LastUpdateCheckTime = c.lastCheck;
    VITask task;
    fillTask(task, stUInt8, true);
    FiltrationTaskEditorForm window(nullptr, &task, 2);
    window.show();
    settle();
    MainMenu* bar = window.menu();
    EXPECT_EQ(bar->updatesMenu->menuAction()->isVisible(), c.menuShown);
    if (c.menuShown) {
      EXPECT_EQ(bar->updateToAction->text(), QStringLiteral("Update to version 4.9.0..."));
      EXPECT_EQ(bar->updateToAction->data().toString(), options.NextAvailableUpdateUrl);
    }
    EXPECT_EQ(checks.size(), c.checks);
    if (!checks.isEmpty()) {
      // A check made at start-up is not marked as manual.
      EXPECT_FALSE(checks[0]);
    }
    window.close();
  }
  setUpdateDialogRunner(previous);
}

TEST_F(EditorStartupTest, SkippedProcessingShowsTheNoticeAndAcceptingSwitchesSkippingOff) {
  for (const int accepted : {0, 1}) {
    SCOPED_TRACE(accepted);
    disabledDialogs.clear();
    disabledAnswer = accepted;
    // Set anew in each round, since accepting the notice clears it.
    pluginGlobalDisable.store(true);
    VITask task;
    fillTask(task, stUInt8, true);
    FiltrationTaskEditorForm window(nullptr, &task, 2);
    window.show();
    settle();
    EXPECT_EQ(disabledDialogs, QList<int>{0});
    // Declining leaves skipping on; accepting turns it off.
    EXPECT_EQ(pluginGlobalDisable.load(), !accepted);
    window.close();
  }
}

// ---- drop

TEST_F(EditorStartupTest, DroppedFilesAreUsedOrExplainedLineByLine) {
  const QString profilePath = folder.filePath(QStringLiteral("clip.DNP"));
  ASSERT_EQ(editor_form_fixtures::smallPatchProfile().saveToFile(QFile::encodeName(profilePath).constData(), false),
            0);
  const QString presetPath = folder.filePath(QStringLiteral("look.vfp"));
  FilterSettings preset = engine_fixtures::spatialFactorySettings();
  // 2.25 is exact in binary floating point, so the loaded value can be compared for equality
  // later.
  preset.overallNoiseLevel = 2.25f;
  ASSERT_EQ(FilterSettings::saveToFile(preset, QFile::encodeName(presetPath).toStdString()), 0);
  // Only the path is used; no such file is written, and the refusal is still about the format.
  const QString textPath = folder.filePath(QStringLiteral("notes.txt"));

  // The pointers named through DropAccess are members of the base class, so they can be applied to
  // an ordinary window. Both events start unaccepted, which means that acceptance can only come
  // from the handlers.
  const auto drop = [](FiltrationTaskEditorForm& window, const QStringList& paths) {
    QMimeData data;
    QList<QUrl> urls;
    for (const QString& p : paths) urls.append(QUrl::fromLocalFile(p));
    data.setUrls(urls);
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    enter.setAccepted(false);
    (window.*(&DropAccess::dragEnterEvent))(&enter);
    // Holds for each list dropped here, even the text file: files are judged at the drop, not on
    // entering.
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent event(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    event.setAccepted(false);
    (window.*(&DropAccess::dropEvent))(&event);
    return event.isAccepted();
  };

  {
    VITask task;
    fillTask(task, stUInt8, false);
    FiltrationTaskEditorForm window(nullptr, &task, 2);
    boxes.clear();
    // The same path twice counts as two profiles. Neither is taken, so the preset has no profile
    // to go with and is refused as well; both reasons share one box, a line each.
    EXPECT_FALSE(drop(window, {profilePath, profilePath, presetPath}));
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes[0].endsWith(
        QStringLiteral("Vorn Video can accept one noise profile at most via drag and drop.\nVorn Video cannot accept "
                       "the filter preset file dropped as the input image is not loaded or the noise profile is not "
                       "built yet.")))
        << boxes[0].toStdString();
    EXPECT_FALSE(profileReady(task));

    // One profile in capitals and one preset: both used, nothing to say.
    boxes.clear();
    // The task still has no profile, and a preset without one was refused above. Accepting both
    // shows that the profile from the same drop serves the preset.
    EXPECT_TRUE(drop(window, {profilePath, presetPath}));
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join('\n').toStdString();
    EXPECT_TRUE(profileReady(task));
    EXPECT_EQ(task.currentVariant->currentSettings->overallNoiseLevel, 2.25f);

    boxes.clear();
    EXPECT_FALSE(drop(window, {textPath}));
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes[0].endsWith(QStringLiteral(
        "You can only set filter noise profile and filter preset via drag and drop.\nFiles of other formats are not "
        "supported.")));
  }
}

}  // namespace
