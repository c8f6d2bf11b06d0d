// The variant toolbar of the filter settings page in the real editing
// window: the layout of the variant buttons, the limit of four, the number
// keys, the held view of another variant and its end on release, focus
// loss, Apply and preset saving, and the "Original" button.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QSettings>
#include <QShortcut>
#include <QTemporaryDir>
#include <QToolButton>
#include <cstring>
#include <memory>
#include <utility>

#include "engine/profiles/filter_settings.h"
#include "engine/profiles/noise_profile.h"
#include "engine/runtime/processor_info.h"
#include "host/shell/settings_store.h"
#include "host/task/preset_variant.h"
#include "host/task/vi_task.h"
#include "tests/engine/filter/analysis/profiling_fixtures.h"
#include "tests/engine/filter/engine/filter_engine_fixtures.h"
#include "tests/ui/editor/form/editor_form_fixtures.h"
#include "ui/dialogs/vorn_video_options.h"
#include "ui/editor/filtration_task_editor_form.h"
#include "ui/editor/message_boxes.h"
#include "ui/pages/preview_page.h"
#include "ui/pages/preview_page_toolbar.h"
#include "ui/viewer/preview_page_view.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/menu_button.h"

namespace {

// Runs the event loop for a moment so that queued updates and layout are done before a check reads
// widget states.
void settleBriefly(int ms = 30) { editor_form_fixtures::processEventsFor(ms); }

// Sends one half of a click straight to the button, so a test can do things between press and
// release. A release carries no held buttons, because Qt leaves the released one out of that
// state.
void press(SquareButton* button, Qt::MouseButton which, bool down) {
  QMouseEvent e(down ? QEvent::MouseButtonPress : QEvent::MouseButtonRelease, QPointF(5, 5), which,
                down ? which : Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(button, &e);
}

class VariantToolbarTest : public ::testing::Test {
 protected:
  // The window comes last, since it is built on the preferences, the settings store and a task
  // that already has frames, a profile and a preset. The filter settings page is then made current
  // before its toolbar is fetched.
  void SetUp() override {
    editor_form_fixtures::useWindowTestPreferences(options, 2);
    ASSERT_TRUE(folder.isValid());
    store = std::make_unique<QSettings>(folder.filePath(QStringLiteral("Settings.ini")), QSettings::IniFormat);
    previousStore = std::exchange(userSettings, store.get());
    // Answers Ok at once, so an action that raises a message, such as saving a preset, cannot stop
    // the test.
    previousRunner = setMessageBoxRunner([](QMessageBox&) { return int(QMessageBox::Ok); });
    for (int i = 0; i < 11; ++i) {
      profiling_fixtures::makeTexturedFrame(frames[i], editor_form_fixtures::kSmallFrameWidth,
                                            editor_form_fixtures::kSmallFrameHeight, stUInt8,
                                            editor_form_fixtures::kSmallFramePatch, 40u + uint32_t(i));
      pointers[i] = &frames[i];
    }
    task.setFrames(pointers);
    task.setProfile(editor_form_fixtures::smallPatchProfile(), QStringLiteral("clip profile"));
    task.currentVariant->setPreset(engine_fixtures::spatialFactorySettings(), QStringLiteral("clip preset"));
    window = std::make_unique<FiltrationTaskEditorForm>(nullptr, &task, 2);
    window->show();
    window->setCurrentViewIndex(2);
    settleBriefly();
    page = static_cast<PreviewPage*>(window->page(2));
    bar = page->toolbar();
  }
  void TearDown() override {
    // The window goes first, while the settings store and the options it may use on closing are
    // still in place. After this, page and bar point to destroyed objects.
    window.reset();
    setMessageBoxRunner(previousRunner);
    userSettings = previousStore;
    globalOptions = nullptr;
  }

  // A second variant whose settings differ from the first.
  void addVariants(int count) {
    // The count is the total wanted and assumes one variant at the start, so addVariants(4) makes
    // three copies. A copy becomes the current variant, and its noise level is then set to 20, 30
    // or 40, so no two of the copies are alike.
    for (int i = 1; i < count; ++i) {
      page->addActiveVariantCopy();
      FilterSettings changed = *task.currentVariant->currentSettings;
      changed.overallNoiseLevel = float(10 * (i + 1));
      task.currentVariant->setSettings(changed, false);
    }
    settleBriefly();
  }
  // The index is the position in the row, counted from 0, and not the number shown on the button.
  SquareButton* switchOf(int i) const { return bar->buttons()[i]->switchButton; }

  OptionsDefaults defaults{0, 0};
  VornVideoOptions options{&defaults};
  QTemporaryDir folder;
  std::unique_ptr<QSettings> store;
  QSettings* previousStore = nullptr;
  MessageBoxRunner previousRunner;
  ImageIO frames[11];
  ImageIO* pointers[11] = {};
  VITask task;
  std::unique_ptr<FiltrationTaskEditorForm> window;
  PreviewPage* page = nullptr;
  PreviewPageToolbar* bar = nullptr;
};

TEST_F(VariantToolbarTest, ButtonsAreLaidOutInARowUpToFourVariants) {
  ASSERT_NE(bar, nullptr);
  ASSERT_EQ(bar->buttons().size(), 1);
  // The last remaining variant cannot be removed.
  EXPECT_FALSE(bar->buttons()[0]->removeButton->isEnabled());
  EXPECT_TRUE(bar->snapshotButton->isEnabled());
  addVariants(4);
  ASSERT_EQ(bar->buttons().size(), 4);
  EXPECT_FALSE(bar->snapshotButton->isEnabled());
  EXPECT_EQ(bar->snapshotButton->toolTip(),
            QStringLiteral("Maximum number of variants exceeded - remove one or more to make a new variant"));
  // The change of width makes the toolbar lay itself out again before the positions are measured.
  bar->resize(bar->width() + 30, bar->height());
  settleBriefly();
  const QFontMetrics metrics(bar->comparisonButtons->font());
  // Follows the left edge of each pair of buttons. A pair is the text width plus 31 wide and is
  // followed by a gap of 8. With texts 12 wide the pairs would start at 0, 51, 102 and 153 and x
  // would end at 204, giving a row 196 wide.
  int x = 0;
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const VariantButtons* e = bar->buttons()[i];
    const int w = metrics.boundingRect(presetVariantButtonText(task.variants[i], 0)).width();
    EXPECT_EQ(e->switchButton->width(), w + 16);
    EXPECT_EQ(e->container->x(), x);
    EXPECT_TRUE(e->removeButton->isEnabled());
    x += w + 31 + 8;
  }
  EXPECT_EQ(bar->comparisonButtons->width(), x - 8);
  // x still includes the gap after the last pair, so the new-variant button stands 8 pixels beyond
  // the end of the row.
  EXPECT_EQ(bar->snapshotButton->x(), bar->comparisonButtons->x() + x);
  // Removing one enables the new-variant button again.
  bar->buttons()[1]->removeButton->click();
  settleBriefly();
  ASSERT_EQ(bar->buttons().size(), 3);
  EXPECT_TRUE(bar->snapshotButton->isEnabled());
  EXPECT_EQ(bar->snapshotButton->toolTip(), QStringLiteral("Make a new variant of filtration (press and hold for options)"));
}

TEST_F(VariantToolbarTest, NumberKeysSelectVariantsByNumber) {
  addVariants(4);
  // The argument is an index, so this removes the variant with number 3. The one with number 4
  // moves down to index 2, and from here on numbers and positions disagree.
  page->removePresetVariant(2);  // numbers 1, 2 and 4 remain
  settleBriefly();
  ASSERT_EQ(task.variantCount, 3);
  ASSERT_EQ(task.variants[2].number, 4);
  // Emits the signal of the matching shortcut directly, so the test does not depend on the window
  // having keyboard focus.
  const auto key = [&](int digit) {
    for (QShortcut* s : bar->findChildren<QShortcut*>())
      if (s->key() == QKeySequence(Qt::Key_0 + digit)) emit s->activated();
    settleBriefly();
  };
  // Two activations in a row fix the history: index 1 is active and index 0 is the previous one.
  page->activatePresetVariant(0);
  page->activatePresetVariant(1);
  // No variant has number 3 any more, so the key changes nothing. If it selected by position,
  // index 2 would become active.
  key(3);
  EXPECT_EQ(task.currentVariantIndex, 1);
  key(4);
  EXPECT_EQ(task.currentVariantIndex, 2);
  EXPECT_TRUE(switchOf(2)->isChecked());
  key(4);  // the active variant's key returns to the previous one
  EXPECT_EQ(task.currentVariantIndex, 1);
  // Number 2 is at index 1, which is active again, so this key too goes back to the previous
  // variant, the one at index 2.
  key(2);
  EXPECT_EQ(task.currentVariantIndex, 2);
}

TEST_F(VariantToolbarTest, AHeldViewAlwaysGivesTheActiveVariantBack) {
  addVariants(2);
  page->activatePresetVariant(0);
  settleBriefly();
  const FilterSettings before = *task.currentVariant->currentSettings;
  // The undo history is recorded as well, because looking at another variant must not leave an
  // entry behind or move the current one.
  const int64_t historyBefore = task.currentVariant->historyCounter;
  const auto* currentEntryBefore = task.currentVariant->historyCurrent;
  const FilterSettings other = *task.variants[1].currentSettings;
  // If the two variants had equal settings, the later comparisons would hold even when nothing was
  // given back.
  ASSERT_NE(std::memcmp(&before, &other, sizeof(FilterSettings)), 0);

  enum End { release, focusLoss, apply, save };
  // Each round starts from the state the round before restored, so a leftover from one way of
  // ending the view would upset the next.
  for (const End end : {release, focusLoss, apply, save}) {
    SCOPED_TRACE(int(end));
    press(switchOf(1), Qt::RightButton, true);
    EXPECT_EQ(bar->heldVariant(), 1);
    EXPECT_EQ(page->overlayCaption(), QStringLiteral("#2"));
    // During the hold the current variant really carries the other one's settings. Code that
    // stores or applies settings therefore has to end the view first.
    EXPECT_EQ(task.currentVariant->currentSettings->overallNoiseLevel, other.overallNoiseLevel);
    EXPECT_TRUE(switchOf(1)->isChecked());
    EXPECT_FALSE(switchOf(0)->isChecked());
    // A second press while one is held changes nothing.
    press(switchOf(1), Qt::MiddleButton, true);
    switch (end) {
      case release: press(switchOf(1), Qt::RightButton, false); break;
      case focusLoss: {
        // Sending the event directly stands in for the user switching to another window while the
        // button is down.
        QEvent deactivate(QEvent::WindowDeactivate);
        QCoreApplication::sendEvent(window.get(), &deactivate);
        break;
      }
      case apply: page->endTemporaryVariantView(); break;  // what Apply calls first
      case save: page->saveAsDefaultPreset(); break;
    }
    settleBriefly();
    EXPECT_EQ(bar->heldVariant(), -1);
    EXPECT_FALSE(page->isPresetVariantShownTemporarily());
    // Compares the settings byte by byte, so a field that was not restored shows up whichever it
    // is.
    EXPECT_EQ(std::memcmp(task.currentVariant->currentSettings.get(), &before, sizeof(FilterSettings)), 0);
    EXPECT_EQ(task.currentVariant->historyCounter, historyBefore);
    EXPECT_EQ(task.currentVariant->historyCurrent, currentEntryBefore);
    EXPECT_EQ(task.currentVariantIndex, 0);
    EXPECT_TRUE(switchOf(0)->isChecked());
    EXPECT_FALSE(switchOf(1)->isChecked());
    // A late release finds nothing to restore.
    press(switchOf(1), Qt::RightButton, false);
    EXPECT_EQ(std::memcmp(task.currentVariant->currentSettings.get(), &before, sizeof(FilterSettings)), 0);
  }
}

TEST_F(VariantToolbarTest, ApplyDuringAHeldViewWritesTheActiveVariant) {
  addVariants(2);
  page->activatePresetVariant(0);
  settleBriefly();
  const FilterSettings before = *task.currentVariant->currentSettings;
  press(switchOf(1), Qt::RightButton, true);
  ASSERT_EQ(bar->heldVariant(), 1);
  // A click on a disabled button does nothing, so the button is enabled by hand and the test does
  // not depend on whether the window sees a change to apply.
  window->applyButton->setEnabled(true);
  window->applyButton->click();
  settleBriefly();
  EXPECT_TRUE(task.applied);
  // The settings left in the task must be those of the active variant, although the other one's
  // were showing at the moment of the click.
  EXPECT_EQ(std::memcmp(task.currentVariant->currentSettings.get(), &before, sizeof(FilterSettings)), 0);
}

TEST_F(VariantToolbarTest, ALeftClickOnTheActiveButtonWithOriginalCheckedKeepsTheVariant) {
  addVariants(2);
  ASSERT_EQ(task.currentVariantIndex, 1);
  // "Original" shows the source by switching the preview off in the view. The current variant
  // stays selected underneath.
  bar->originalButton->click();
  settleBriefly();
  ASSERT_TRUE(bar->originalButton->isChecked());
  EXPECT_FALSE(page->view()->isPreviewEnabled());
  // Press and release together make an ordinary click. On the button that is already active it
  // must not jump to the previous variant, as the number key does, but just bring the preview
  // back.
  press(switchOf(1), Qt::LeftButton, true);
  press(switchOf(1), Qt::LeftButton, false);
  settleBriefly();
  EXPECT_EQ(task.currentVariantIndex, 1);
  EXPECT_FALSE(bar->originalButton->isChecked());
  EXPECT_TRUE(page->view()->isPreviewEnabled());
  // Activating the active variant recorded it as the previous one too.
  EXPECT_EQ(task.previousVariantIndex, 1);
}

}  // namespace
