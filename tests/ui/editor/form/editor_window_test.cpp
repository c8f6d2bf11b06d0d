// The editing window on a real task: eleven noisy 320 x 240 frames with a
// flat patch and a noise profile the engine built from that patch. The
// filtered preview of the filter settings page end to end, Apply and Cancel,
// the stored settings, refused frames, the title and the controls.
#include <gtest/gtest.h>

#include <utility>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTranslator>
#include <cmath>
#include <memory>

#include "engine/filter/engine/filter_engine.h"
#include "engine/profiles/filter_settings.h"
#include "engine/profiles/noise_profile.h"
#include "engine/runtime/processor_info.h"
#include "host/task/vi_preview.h"
#include "host/task/vi_task.h"
#include "tests/engine/filter/analysis/profiling_fixtures.h"
#include "tests/engine/filter/engine/filter_engine_fixtures.h"
#include "tests/ui/editor/form/editor_form_fixtures.h"
#include "ui/dialogs/update/update_checker.h"
#include "ui/dialogs/vorn_video_options.h"
#include "host/shell/settings_store.h"
#include "ui/editor/filtration_task_editor_form.h"
#include "ui/editor/main_menu.h"
#include "ui/editor/message_boxes.h"
#include "ui/pages/preview_page.h"
#include "ui/viewer/bresenham_drawer.h"
#include "ui/viewer/preview_page_view.h"

namespace {

using profiling_fixtures::Patch;

// Both the frames that fillTask makes by default and the profile from patchProfile use this size,
// so the profile belongs to frames of the same format as the task's.
constexpr int64_t kWidth = 320, kHeight = 240;
constexpr Patch kPatch{60, 20, 200};
// A selection inside the flat patch: the preview area of the tests.
const QRect kSelection(100, 60, 120, 120);

using editor_form_fixtures::waitUntil;

// Keeps the event loop turning for the given time instead of sleeping, so timers, queued signals
// and repaints go on while a test waits.
void waitMs(int ms) { editor_form_fixtures::processEventsFor(ms); }

// The profile the engine builds from the flat patch of a noisy frame; once per program.
const NoiseProfile& patchProfile() { return editor_form_fixtures::patchProfileOnce(kWidth, kHeight, kPatch); }

// Preferences, a settings store in a folder of the test's own, the
// compiled-in translation and a recorder of message boxes.
class EditorWindowTest : public ::testing::Test {
 protected:
  // Puts the fixture's own objects behind the program-wide settings pointer, the translator list
  // and the message box runner. Windows have to be built after this, because the tests expect
  // their English texts, their stored settings and their boxes to go through these.
  void SetUp() override {
    editor_form_fixtures::useWindowTestPreferences(options, 8);
    ASSERT_TRUE(folder.isValid());
    store = std::make_unique<QSettings>(iniPath(), QSettings::IniFormat);
    // The old pointer is kept in the same step that installs the new one, so TearDown can put it
    // back.
    previousStore = std::exchange(userSettings, store.get());
    ASSERT_TRUE(translator.load(QStringLiteral(":/translations/vv_en")));
    QCoreApplication::installTranslator(&translator);
    // The runner answers Ok without opening a box, so a refusal cannot block the test in a modal
    // loop. The informative text is what the tests compare, in the order the boxes came.
    previousRunner = setMessageBoxRunner([this](QMessageBox& box) {
      boxes.append(box.informativeText());
      return int(QMessageBox::Ok);
    });
  }
  // The globals point into this fixture: the store, the translator, the options and a lambda that
  // holds this. They must be put back before the members are destroyed, or later tests would
  // follow dangling pointers.
  void TearDown() override {
    setMessageBoxRunner(previousRunner);
    QCoreApplication::removeTranslator(&translator);
    userSettings = previousStore;
    globalOptions = nullptr;
  }

  QString iniPath() const { return folder.filePath(QStringLiteral("Settings.ini")); }
  QString iniText() const {
    // QSettings holds changes in memory for a while, so sync has to come before the file is read.
    // A file that cannot be opened, for example because nothing was ever stored, reads as an empty
    // string.
    store->sync();
    QFile file(iniPath());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
  }

  // Eleven frames of the scene, each with its own noise; a profile when asked.
  void fillTask(VITask& task, bool withProfile, int64_t width = kWidth, int64_t height = kHeight) {
    // The last argument runs from 40 to 50 and is the same on each run, so the frames differ from
    // one another but the task is repeatable.
    for (int i = 0; i < 11; ++i) {
      profiling_fixtures::makeTexturedFrame(frames[i], width, height, stUInt8, kPatch, 40u + uint32_t(i));
      pointers[i] = &frames[i];
    }
    // The pointers lead to the fixture's own array, which outlives the tasks local to a test. A
    // second fillTask overwrites the same eleven frames, so an earlier task must be finished with
    // by then.
    task.setFrames(pointers);
    if (withProfile) task.setProfile(patchProfile(), QStringLiteral("clip profile"));
    task.currentVariant->setPreset(engine_fixtures::spatialFactorySettings(), QStringLiteral("clip preset"));
  }

  OptionsDefaults defaults{0, 0};
  VornVideoOptions options{&defaults};
  QTemporaryDir folder;
  std::unique_ptr<QSettings> store;
  QSettings* previousStore = nullptr;
  QTranslator translator;
  MessageBoxRunner previousRunner;
  QStringList boxes;
  ImageIO frames[11];
  ImageIO* pointers[11] = {};
};

PreviewPage* previewPageOf(FiltrationTaskEditorForm& window) {
  // The cast is unchecked and relies on view index 2 being the filter settings page. Index 1 is
  // the device noise profile page.
  return static_cast<PreviewPage*>(window.page(2));
}

// Shows the filter page with the selection set and waits for its accepted preview.
bool showPreview(FiltrationTaskEditorForm& window, QSignalSpy& finished) {
  // The spy has to be attached before this call, or a pass that ends early would be missed. The
  // selection is set after the page becomes current, since a request made while another page is
  // shown would only mark the preview outdated.
  window.show();
  window.setCurrentViewIndex(2);
  PreviewPage* page = previewPageOf(window);
  page->view()->setSelection(kSelection, false);
  // A successful signal alone is not enough, as it may belong to an area requested earlier. The
  // page must also have accepted the result and no further pass may be running. The return value
  // is false if this state is not reached in time.
  return waitUntil([&] {
    return !finished.isEmpty() && finished.last()[0].toBool() && !page->isPreviewOutdated() &&
           !page->previewObject()->isRunning();
  });
}

// The standard deviation of the green samples in the device rectangle.
double spread(const QImage& image, const QRect& r) {
  // Uses the mean of the squares less the square of the mean. Samples 10 and 14 give a sum of 24
  // and squares of 296, so 148 - 144 = 4 and the result is 2. The rectangle must lie inside the
  // image and must not be empty, because n is a divisor.
  double sum = 0, squares = 0;
  int n = 0;
  // The bounds are inclusive, because QRect's right and bottom name the last column and row that
  // belong to it.
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x) {
      const double v = qGreen(image.pixel(x, y));
      sum += v;
      squares += v * v;
      ++n;
    }
  const double mean = sum / n;
  // For nearly flat samples rounding can push the difference slightly below zero, and the square
  // root would then be NaN.
  return std::sqrt(std::max(0.0, squares / n - mean * mean));
}

// Grabs the same viewport with and without the filtered preview and compares the pixels: equal
// outside the selection, changed and much less noisy inside. Then it emits the preview's finished
// signal by hand to see which results the page turns away.
TEST_F(EditorWindowTest, FilteredPreviewOfTheSelectionOnTheFilterSettingsTab) {
  VITask task;
  fillTask(task, true);
  FiltrationTaskEditorForm window(nullptr, &task, 2);
  ASSERT_TRUE(window.isUsable());
  // Tabs count from 0 and views from 1 here: tab 0 is view 1 and tab 1 is view 2.
  ASSERT_EQ(window.modeTabs->count(), 2);
  EXPECT_EQ(window.modeTabs->tabText(0), QStringLiteral("Device Noise Profile"));
  EXPECT_EQ(window.modeTabs->tabText(1), QStringLiteral("Noise Filter Settings"));
  EXPECT_TRUE(window.modeTabs->isTabEnabled(1));

  PreviewPage* page = previewPageOf(window);
  QSignalSpy finished(page->previewObject(), &VIPreview::finishedFilterPreview);
  ASSERT_TRUE(showPreview(window, finished));
  EXPECT_EQ(window.currentViewIndex(), 2);
  // Frame 5 is the middle one of the eleven. The signature sent with the signal ties a result to
  // the frame it was computed for.
  EXPECT_EQ(finished.last()[1].value<uint32_t>(), task.frame(5)->signature);

  PreviewPageView* view = page->view();
  EXPECT_EQ(view->requestedRect(), kSelection);
  EXPECT_EQ(view->drawer->previewRect, view->requestedRect());
  ASSERT_NE(view->drawer->preview, nullptr);
  EXPECT_EQ(view->drawer->preview->width, kSelection.width());

  waitMs(100);  // the progress bar hides
  const QImage filtered = view->viewport()->grab().toImage();
  // With the automatic preview disabled the view paints the source, so the second grab is the
  // unfiltered picture at the same zoom and scroll position. It is enabled again before the later
  // checks.
  page->setAutoPreviewDisabled(true);
  const QImage source = view->viewport()->grab().toImage();
  page->setAutoPreviewDisabled(false);
  ASSERT_EQ(filtered.size(), source.size());
  // A grab is measured in device pixels but mapFromScene answers in logical ones, so the rectangle
  // has to be scaled. At a ratio of 2 a left edge at 50 becomes column 100 of the image.
  const qreal ratio = filtered.devicePixelRatio();
  const QRect inView = view->mapFromScene(QRectF(kSelection)).boundingRect();
  const QRect device(QPoint(int(inView.left() * ratio), int(inView.top() * ratio)),
                     QSize(int(inView.width() * ratio), int(inView.height() * ratio)));
  // Outside the area (and the selection frame drawn on its edge) nothing changes.
  const QRect frameBand = device.adjusted(int(-4 * ratio), int(-4 * ratio), int(4 * ratio), int(4 * ratio));
  // Pixels in the 4 pixel margin around the selection count as inside, so the frame line cannot be
  // taken for a change outside.
  int outsideDifferences = 0, insideDifferences = 0;
  for (int y = 0; y < filtered.height(); ++y)
    for (int x = 0; x < filtered.width(); ++x) {
      const bool differs = filtered.pixel(x, y) != source.pixel(x, y);
      if (frameBand.contains(x, y))
        insideDifferences += differs;
      else
        outsideDifferences += differs;
    }
  EXPECT_EQ(outsideDifferences, 0);
  // More than half of the area has to change. For a device rectangle of 120 x 120 that means over
  // 7200 pixels.
  EXPECT_GT(insideDifferences, device.width() * device.height() / 2);
  // The inset keeps what is drawn near the edges out of the statistics. A device rectangle of 120
  // x 120 at ratio 1 leaves 96 x 84.
  const QRect interior = device.adjusted(int(12 * ratio), int(24 * ratio), int(-12 * ratio), int(-12 * ratio));
  // Noise has to drop by more than 40 percent: a source spread of 10 needs a filtered spread below
  // 6. The patch is flat, so the spread measured here comes from noise and not from picture
  // detail.
  EXPECT_LT(spread(filtered, interior), 0.6 * spread(source, interior));

  // A result for an area one coordinate off is dropped; the page stays outdated.
  const QRect installed = view->drawer->previewRect;
  // Moves one edge at a time by one pixel, so a comparison that left out any one of the four
  // coordinates would be caught.
  const QRect offByOne[] = {kSelection.adjusted(1, 0, 0, 0), kSelection.adjusted(0, 1, 0, 0),
                            kSelection.adjusted(0, 0, 1, 0), kSelection.adjusted(0, 0, 0, 1)};
  for (const QRect& off : offByOne) {
    // A failed result is sent first to make the page outdated. Without that the flag would still
    // be clear from the accepted preview, and the check after the next signal would say nothing
    // about rejection.
    emit page->previewObject()->finishedFilterPreview(false, 0);
    ASSERT_TRUE(page->isPreviewOutdated());
    // The page judges a result by the area stored in the preview object, so changing that field
    // makes the next signal look like the result of another request.
    page->previewObject()->requestedArea = off;
    emit page->previewObject()->finishedFilterPreview(true, task.frame(5)->signature);
    EXPECT_TRUE(page->isPreviewOutdated()) << off.left() << " " << off.top();
    EXPECT_EQ(view->drawer->previewRect, installed);
  }
  // So is one for another frame.
  page->previewObject()->requestedArea = kSelection;
  // The area matches again here, which leaves the signature as the one reason to reject the
  // result.
  emit page->previewObject()->finishedFilterPreview(true, task.frame(5)->signature + 1);
  EXPECT_TRUE(page->isPreviewOutdated());
}

TEST_F(EditorWindowTest, ARequestWhileAnotherPageIsCurrentOnlyMarksThePreviewOutdated) {
  VITask task;
  fillTask(task, true);
  FiltrationTaskEditorForm window(nullptr, &task, 2);
  PreviewPage* page = previewPageOf(window);
  QSignalSpy finished(page->previewObject(), &VIPreview::finishedFilterPreview);
  ASSERT_TRUE(showPreview(window, finished));
  // The count of finished passes so far is the baseline: it must stay the same while the other
  // page is shown and grow after the return.
  const int passes = finished.count();

  window.setCurrentViewIndex(1);
  ASSERT_EQ(window.currentViewIndex(), 1);
  FilterSettings changed = *task.currentVariant->currentSettings;
  // Scaling the level makes the new settings differ from those of the accepted preview, so that
  // preview no longer fits.
  changed.overallNoiseLevel *= 1.5f;
  task.currentVariant->setSettings(changed, false);
  // The wait leaves time for a pass started by mistake to show itself, either as running or as one
  // more finished signal.
  waitMs(300);
  EXPECT_TRUE(page->isPreviewOutdated());
  EXPECT_FALSE(page->previewObject()->isRunning());
  EXPECT_EQ(finished.count(), passes);

  // Coming back asks for it.
  window.setCurrentViewIndex(2);
  EXPECT_TRUE(waitUntil([&] { return !page->isPreviewOutdated(); }));
  EXPECT_GT(finished.count(), passes);
}

TEST_F(EditorWindowTest, AnyTuningAssistSwitchRefusesApplyWithItsMessage) {
  VITask task;
  fillTask(task, true);
  FiltrationTaskEditorForm window(nullptr, &task, 2);
  // Pointers to members let one loop set the three switches in turn, so each is shown to block
  // Apply without help from the others.
  uint8_t FilterSettings::*switches[] = {&FilterSettings::filterTuningAssistOn,
                                         &FilterSettings::noiseLevelTuningAssistOn,
                                         &FilterSettings::slowShutterTuningAssistOn};
  const FilterSettings plain = *task.currentVariant->currentSettings;
  // Closing runs only in the modal loop (a window outside one ends the application's loop).
  QTimer::singleShot(50, &window, [&] {
    for (auto field : switches) {
      // Starting from the plain copy turns off the switch of the round before.
      FilterSettings s = plain;
      s.*field = 1;
      task.currentVariant->setSettings(s, true);
      boxes.clear();
      window.applyButton->click();
      ASSERT_EQ(boxes.size(), 1);
      EXPECT_EQ(boxes[0], QStringLiteral("Tuning Assist tool is currently being used.\nThe tuning process needs to "
                                         "be finished before proceeding.\n\nPlease press the Finish button, check "
                                         "preview and retry."));
      EXPECT_FALSE(task.applied);
      EXPECT_TRUE(window.isVisible());
    }
    // With the switches off again the last click goes through and closes the window, which is what
    // lets runModal return. The boxes are cleared first, so the check after the loop covers this
    // click alone.
    task.currentVariant->setSettings(plain, true);
    boxes.clear();
    window.applyButton->click();
  });
  window.runModal();
  EXPECT_TRUE(boxes.isEmpty());
  EXPECT_TRUE(task.applied);
}

TEST_F(EditorWindowTest, ApplySetsAppliedCancelDoesNotAndTheWindowStoresItsSettings) {
  // The same steps run with either button: both close the window and store its settings, and they
  // differ in the applied flag.
  for (const bool apply : {true, false}) {
    VITask task;
    fillTask(task, true);
    task.applied = true;  // a task applied before is not applied again unless Apply is used
    {
      FiltrationTaskEditorForm window(nullptr, &task, 2);
      // Constructing the window resets the flag, so an earlier Apply cannot pass for a new one
      // when the user cancels.
      EXPECT_FALSE(task.applied);
      QTimer::singleShot(50, &window, [&] { (apply ? window.applyButton : window.cancelButton)->click(); });
      window.runModal();
      EXPECT_EQ(task.applied, apply);
    }
    // The window's scope has ended here, so the text includes whatever was stored on closing or
    // destruction.
    const QString ini = iniText();
    EXPECT_TRUE(ini.contains(QStringLiteral("AdvancedControlsMode=0"))) << ini.toStdString();
    EXPECT_TRUE(ini.contains(QStringLiteral("JobWin="))) << ini.toStdString();
  }
}

TEST_F(EditorWindowTest, TheMenuApplyWaitsAndADeletedWindowIsNeverCalled) {
  VITask task;
  fillTask(task, true);
  {
    FiltrationTaskEditorForm window(nullptr, &task, 2);
    // Starts as true so that the check after runModal holds only if the inner timer really fired
    // and found the task not yet applied.
    bool appliedAtOnce = true;
    QTimer::singleShot(50, &window, [&] {
      window.menu()->applyAction->trigger();
      QTimer::singleShot(100, &window, [&] { appliedAtOnce = task.applied; });
    });
    QElapsedTimer clock;
    clock.start();
    window.runModal();
    EXPECT_FALSE(appliedAtOnce);
    EXPECT_TRUE(task.applied);
    // The lower bound adds up the two waits: 50 ms until the menu action is triggered and then the
    // window's own delay before it applies.
    EXPECT_GE(clock.elapsed(), 50 + FiltrationTaskEditorForm::kDelayedApplyMs);
  }
  // The first half left the flag set. It has to be clear here so that a late call from the deleted
  // window would show.
  task.applied = false;
  {
    // Created on the heap so that it can be deleted while its delayed apply is still pending.
    auto* window = new FiltrationTaskEditorForm(nullptr, &task, 2);
    window->show();
    window->menu()->applyAction->trigger();
    delete window;
  }
  waitMs(350);
  EXPECT_FALSE(task.applied);
}

// A window makes the update checker when there is none and deletes it when
// it closes; a checker that was there before outlives the window.
TEST_F(EditorWindowTest, TheWindowDeletesOnlyTheUpdateCheckerItMade) {
  VITask task;
  fillTask(task, true);
  // The test needs a clean start: with a checker left by someone else the window would not make
  // its own.
  ASSERT_EQ(updateChecker, nullptr);
  {
    FiltrationTaskEditorForm window(nullptr, &task, 2);
    EXPECT_NE(updateChecker, nullptr);
  }
  EXPECT_EQ(updateChecker, nullptr);
  // This checker lives on the stack, so a window that deleted it would corrupt the program and not
  // merely fail a check. The global is cleared at the end because the object dies with the test.
  UpdateChecker earlier;
  updateChecker = &earlier;
  {
    FiltrationTaskEditorForm window(nullptr, &task, 2);
    EXPECT_EQ(updateChecker, &earlier);
  }
  EXPECT_EQ(updateChecker, &earlier);
  updateChecker = nullptr;
}

TEST_F(EditorWindowTest, RefusedFramesGiveAnEmptyWindowThatClosesItselfAndSavesNothing) {
  // The boxes field lists the message texts expected for the case and is compared with the
  // fixture's recorder of the same name. Frames of mixed sizes are refused without a message.
  struct Case {
    const char* what;
    int64_t width, height;
    bool otherSize;
    QStringList boxes;
  };
  const Case cases[] = {
      {"one frame of another size", kWidth, kHeight, true, {}},
      {"a 47 x 100 frame", 47, 100, false, {QStringLiteral("Frame is too small. It should be at least 48x48 pixels large.")}},
  };
  for (const Case& c : cases) {
    boxes.clear();
    VITask task;
    fillTask(task, true, c.width, c.height);
    if (c.otherSize) {
      // Frame 8 becomes 336 pixels wide while the others stay at 320. The array is then handed to
      // the task again, so that it takes in the mixed sizes.
      profiling_fixtures::makeTexturedFrame(frames[8], c.width + 16, c.height, stUInt8, kPatch, 99);
      task.setFrames(pointers);
    }
    {
      FiltrationTaskEditorForm window(nullptr, &task, 2);
      EXPECT_FALSE(window.isUsable()) << c.what;
      EXPECT_EQ(window.size(), QSize(0, 0)) << c.what;
      EXPECT_EQ(boxes, c.boxes) << c.what;
      QSignalSpy closed(&window, &BaseFiltrationTaskEditorForm::formClosed);
      // If the window failed to close itself, runModal would not return and the test would hang.
      // The guard closes it after three seconds and records that it had to.
      bool guardFired = false;  // the window closes itself long before
      QTimer::singleShot(3000, &window, [&] {
        guardFired = true;
        window.close();
      });
      window.runModal();
      EXPECT_FALSE(guardFired) << c.what;
      // One signal exactly: closing must be reported, and not a second time when the modal loop
      // ends.
      EXPECT_EQ(closed.count(), 1) << c.what;
    }
    // The fixture is new for this test, so the folder starts empty and any JobWin entry would come
    // from a refused window. The file may not exist at all, which is equally good.
    EXPECT_FALSE(QFile::exists(iniPath()) && iniText().contains(QStringLiteral("JobWin"))) << c.what;
    EXPECT_FALSE(iniText().contains(QStringLiteral("AdvancedControlsMode"))) << c.what;
  }
  // A window deleted before its self-close timer fires is never called.
  VITask task;
  // Frames 47 pixels wide, one below the minimum, give a window that is about to close itself.
  // Deleting it first and then running events would expose a timer that still reached it.
  fillTask(task, true, 47, 100);
  auto* window = new FiltrationTaskEditorForm(nullptr, &task, 2);
  window->show();
  delete window;
  waitMs(50);
}

TEST_F(EditorWindowTest, WithoutAReadyProfileTheFilterSettingsTabIsDisabled) {
  VITask task;
  fillTask(task, false);
  // The request cannot be met without a profile, so the window opens on view 1 instead of 2.
  task.editorMode = 2;  // the host asks for the filter settings page
  FiltrationTaskEditorForm window(nullptr, &task, 2);
  EXPECT_TRUE(window.modeTabs->isTabEnabled(0));
  EXPECT_FALSE(window.modeTabs->isTabEnabled(1));
  EXPECT_EQ(window.currentViewIndex(), 1);
  EXPECT_FALSE(window.applyButton->isEnabled());
  EXPECT_TRUE(window.cancelButton->isEnabled());

  task.setProfile(patchProfile(), QStringLiteral("clip profile"));
  // Works out the enabled states afresh from the task, which now has a profile. Tab and Apply
  // button both follow from that.
  window.updateControlsState();
  EXPECT_TRUE(window.modeTabs->isTabEnabled(1));
  EXPECT_TRUE(window.applyButton->isEnabled());
}

TEST_F(EditorWindowTest, TitleTabsAndTheApplyButtonOfTheSecondVariant) {
  VITask task;
  fillTask(task, true);
  FiltrationTaskEditorForm window(nullptr, &task, 2);
  // The 8 comes from the preferences prepared in SetUp, not from the machine the test runs on.
  EXPECT_TRUE(window.windowTitle().endsWith(QStringLiteral(" (64-bit; using 8 CPU cores)")))
      << window.windowTitle().toStdString();
  EXPECT_EQ(window.currentViewIndex(), 1);
  // Views are numbered 1 and 2. The values just outside that range are ignored, and the current
  // view stays as it was.
  window.setCurrentViewIndex(0);
  window.setCurrentViewIndex(3);
  EXPECT_EQ(window.currentViewIndex(), 1);
  EXPECT_EQ(window.applyButton->text(), QStringLiteral("Apply"));
  EXPECT_EQ(window.applyButton->toolTip(), QStringLiteral("Apply changed filter settings and return"));
  EXPECT_EQ(window.cancelButton->toolTip(), QStringLiteral("Do not apply changes in filter settings, cancel and return"));

  PresetVariant second;
  second.copyFrom(*task.currentVariant, false);
  // The number is what the user sees and is separate from the position in the array: this variant
  // has number 2 at index 1.
  second.number = task.nextVariantNumber();
  task.addPresetVariant(second, false);
  ASSERT_EQ(task.variantCount, 2);
  EXPECT_EQ(window.applyButton->text(), QStringLiteral("Apply (#2)"));
  EXPECT_EQ(window.applyButton->toolTip(), QStringLiteral("Apply changed filter settings (variant #2) and return"));
  EXPECT_EQ(previewPageOf(window)->overlayCaption(), QStringLiteral("#2"));
  // With a single variant left there is nothing to tell apart, so the number disappears from the
  // button and the caption.
  task.removePresetVariant(1);
  EXPECT_EQ(window.applyButton->text(), QStringLiteral("Apply"));
  EXPECT_EQ(previewPageOf(window)->overlayCaption(), QString());

  // Changing the option alone is not announced. The signal makes the window build its title again,
  // this time with the singular "core".
  options.NumThreads = 1;
  window.emitOptionsChanged();
  EXPECT_TRUE(window.windowTitle().endsWith(QStringLiteral(" (64-bit; using 1 CPU core)")))
      << window.windowTitle().toStdString();
}

TEST_F(EditorWindowTest, KeysActOnlyWithoutModifiersAndWhileTheirButtonIsEnabled) {
  VITask task;
  fillTask(task, false);  // no profile: Apply is disabled
  FiltrationTaskEditorForm window(nullptr, &task, 2);
  QSignalSpy closed(&window, &BaseFiltrationTaskEditorForm::formClosed);
  // Starts as false, so the test fails if the timer's steps did not run as far as the check.
  bool stillOpen = false;
  QTimer::singleShot(50, &window, [&] {
    // None of these three may close the window: Escape has a modifier, Return belongs to the
    // disabled Apply button, and A is no command. The plain Escape at the end then cancels and
    // ends the modal loop.
    QTest::keyClick(&window, Qt::Key_Escape, Qt::ControlModifier);
    QTest::keyClick(&window, Qt::Key_Return);
    QTest::keyClick(&window, Qt::Key_A);  // to the view, which leaves it
    stillOpen = closed.isEmpty() && window.isVisible();
    QTest::keyClick(&window, Qt::Key_Escape);
  });
  window.runModal();
  EXPECT_TRUE(stillOpen);
  EXPECT_EQ(closed.count(), 1);
  EXPECT_FALSE(task.applied);
}

TEST_F(EditorWindowTest, BothPagesKeepOneZoomAndOneSplitLayout) {
  VITask task;
  fillTask(task, true);
  FiltrationTaskEditorForm window(nullptr, &task, 2);
  window.show();
  ASSERT_EQ(window.currentViewIndex(), 1);
  // The zoom is chosen while page 1 is current, yet page 2 must take it over although it has not
  // been shown.
  window.menu()->zoomMenu->setCurrentAction(5, 0);
  EXPECT_EQ(window.page(1)->mainView()->zoomIndex(), 5);
  EXPECT_EQ(window.page(2)->mainView()->zoomIndex(), 5);
  window.setCurrentViewIndex(2);
  EXPECT_EQ(window.currentZoomView(), window.page(2)->mainView());
  EXPECT_EQ(window.page(2)->mainView()->zoomIndex(), 5);
  // The three layouts form a ring. Starting from 1, next gives 2, and two steps back give 1 and
  // then 0, which is (1 + 2) % 3. The second step back matters because it would expose a wrap at
  // the lower end that went below zero.
  const int layout = window.page(2)->currentViewerLayout();
  window.menu()->nextSplitModeAction->trigger();
  EXPECT_EQ(window.page(2)->currentViewerLayout(), (layout + 1) % 3);
  EXPECT_EQ(window.page(1)->currentViewerLayout(), (layout + 1) % 3);
  window.menu()->previousSplitModeAction->trigger();
  window.menu()->previousSplitModeAction->trigger();
  EXPECT_EQ(window.page(2)->currentViewerLayout(), (layout + 2) % 3);
}

}  // namespace
