// The window's keyboard shortcuts as a user presses them: every menu key and
// the window's extra keys, pressed while the keyboard focus is on a slider
// of the side panel, in a slider's value field opened by a click, in the
// profile's text fields, on the main view and on the window itself, each
// checked by what its item does (the setting undone and redone, the zoom,
// the viewer mode and split, the navigator, the dialogs opened, the profile
// built and fine-tuned, the window applied or cancelled). Inside a field
// the keys of its own editing stay the field's.
#include <gtest/gtest.h>

#include <QKeySequence>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <cstring>
#include <functional>
#include <vector>

#include "engine/profiles/noise_profile.h"
#include "host/sequence_data.h"
#include "tests/ui/workflow/workflow_fixtures.h"
#include "ui/editor/dialog_runners.h"
#include "ui/editor/navigator_side_panel.h"
#include "ui/pages/preview_page_simple_side_panel.h"
#include "ui/widgets/actions_menu.h"
#include "ui/widgets/editable_label.h"
#include "ui/widgets/precise_slider.h"

namespace {

using namespace workflow_fixtures;

enum class Place { Slider, ValueField, DeviceName, DeviceDescription, MainView, Window };

const char* nameOf(Place place) {
  switch (place) {
    case Place::Slider:
      return "focus on a slider";
    case Place::ValueField:
      return "focus in an open value field";
    case Place::DeviceName:
      return "focus in the device name field";
    case Place::DeviceDescription:
      return "focus in the device description field";
    case Place::MainView:
      return "focus on the main view";
    case Place::Window:
      return "focus on the window";
  }
  return "";
}

// The beginner panel's Luminance amount, on the "Spatial" tab the user clicks.
PreciseSlider* shortcutSlider(FiltrationTaskEditorForm& form) {
  auto* panel = static_cast<PreviewPageSimpleSidePanel*>(previewPageOf(form)->beginnerSidePanel);
  clickTab(panel->filterSettingsTabs, QStringLiteral("Spatial"));
  return panel->luminanceAmountSlider;
}

// The value field beside that slider, in its row.
EditableLabel* shortcutValueField(FiltrationTaskEditorForm& form) {
  PreciseSlider* slider = shortcutSlider(form);
  for (EditableLabel* field : slider->parentWidget()->findChildren<EditableLabel*>(QString(), Qt::FindDirectChildrenOnly))
    if (field->isVisible() && field->geometry().top() <= slider->geometry().bottom() &&
        field->geometry().bottom() >= slider->geometry().top())
      return field;
  return nullptr;
}

// The shown one of the profile page's fields of that name.
template <typename Field>
Field* profileField(FiltrationTaskEditorForm& form, const char* name) {
  for (Field* field : profilePageOf(form)->findChildren<Field*>(QString::fromLatin1(name)))
    if (field->isVisible()) return field;
  return nullptr;
}

ZoomView* mainViewOf(FiltrationTaskEditorForm& form) { return form.page(form.currentViewIndex())->mainView(); }

bool isField(Place place) {
  return place == Place::ValueField || place == Place::DeviceName || place == Place::DeviceDescription;
}

// Whether a text field claims the keys for its own editing (undo, redo, copy,
// select all and the like, as the platform binds them).
bool isEditingKey(const QKeySequence& keys) {
  for (QKeySequence::StandardKey standard :
       {QKeySequence::Undo, QKeySequence::Redo, QKeySequence::Copy, QKeySequence::Paste, QKeySequence::Cut,
        QKeySequence::SelectAll, QKeySequence::DeleteCompleteLine})
    if (QKeySequence::keyBindings(standard).contains(keys)) return true;
  return false;
}

// Puts the keyboard focus where the user left it; a value field is opened
// by a click on its number.
void focusOn(FiltrationTaskEditorForm& form, Place place) {
  QWidget* target = nullptr;
  switch (place) {
    case Place::Slider:
      target = shortcutSlider(form);
      break;
    case Place::ValueField: {
      EditableLabel* field = shortcutValueField(form);
      ASSERT_TRUE(field) << "no value field beside the slider";
      target = field->editorWidget();
      if (!target->isVisible()) {
        click(field);
        ASSERT_TRUE(waitUntil([target] { return target->isVisible() && target->hasFocus(); }, 5000))
            << "the value field did not open";
      }
      break;
    }
    case Place::DeviceName:
      target = profileField<QLineEdit>(form, "deviceNameEdit");
      break;
    case Place::DeviceDescription:
      target = profileField<QPlainTextEdit>(form, "deviceModeEdit");
      break;
    case Place::MainView:
      target = mainViewOf(form);
      break;
    case Place::Window:
      target = &form;
      break;
  }
  ASSERT_TRUE(target && target->isVisible()) << nameOf(place);
  if (!target->hasFocus()) target->setFocus(Qt::TabFocusReason);
  settle(10);
  ASSERT_EQ(QApplication::focusWidget(), target) << nameOf(place);
}

// The keys pressed and let go at the focus widget, as the keyboard sends them.
void press(const QKeySequence& keys) {
  ASSERT_EQ(keys.count(), 1);
  QWidget* target = QApplication::focusWidget();
  ASSERT_TRUE(target);
  const int combined = keys[0];
  QTest::keyClick(target, Qt::Key(combined & ~Qt::KeyboardModifierMask),
                  Qt::KeyboardModifiers(combined & Qt::KeyboardModifierMask));
  settle(20);
}

struct Row {
  const char* keys;
  std::function<void()> before;  // brings the window to where the key shows its effect
  std::function<void()> check;
  bool disablesFields = false;  // its start leaves the profile's text fields disabled
};

// In a field the keys of its own editing are the field's (they are pressed
// there by the field tests below).
void runRows(FiltrationTaskEditorForm& form, Place place, const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    if (isField(place) && isEditingKey(QKeySequence(QString::fromLatin1(row.keys)))) continue;
    if (isField(place) && row.disablesFields) continue;
    SCOPED_TRACE(::testing::Message() << row.keys << ", " << nameOf(place));
    if (row.before) row.before();
    focusOn(form, place);
    press(QKeySequence(QString::fromLatin1(row.keys)));
    row.check();
  }
}

class WindowShortcuts : public WorkflowTest {
 protected:
  void SetUp() override {
    WorkflowTest::SetUp();
    previousRunners = editorDialogRunners();
    editorDialogRunners().options = [this](QWidget*, int openMode) {
      optionsModes.push_back(openMode);
      return 0;
    };
    editorDialogRunners().about = [this](QWidget*, int mode) { aboutModes.push_back(mode); };
  }
  void TearDown() override {
    editorDialogRunners() = previousRunners;
    WorkflowTest::TearDown();
  }

  std::vector<int> optionsModes;
  std::vector<int> aboutModes;

 private:
  EditorDialogRunners previousRunners;
};

// The keys of the filter settings page and of the whole window.
TEST_F(WindowShortcuts, FilterPageAndWindowKeysWorkWhereverTheFocusIs) {
  openWindow(
      [this](FiltrationTaskEditorForm& form) {
        ASSERT_TRUE(waitForPreview(form));
        PreviewPage* page = previewPageOf(form);
        PreciseSlider* slider = shortcutSlider(form);
        const FilterSettings& current = *form.task()->currentVariant->currentSettings;
        float original = 0, changed = 0;
        bool unfolded = false;
        MainMenu* bar = form.menu();
        auto zoomTo = [&form](const char* level) {
          return [&form, level] {
            ASSERT_TRUE(pickMenuItem(form.menu(), {QStringLiteral("View"), QStringLiteral("Zoom"),
                                                   QString::fromLatin1(level)}));
            settle(20);
          };
        };
        auto zoomIs = [page](int index) { return [page, index] { EXPECT_EQ(page->view()->zoomIndex(), index); }; };
        auto amountIs = [&current, slider](const float& expected) {
          return [&current, slider, &expected] {
            EXPECT_FLOAT_EQ(current.channelReductionAmounts[0], expected);
            EXPECT_FLOAT_EQ(slider->floatValue(), expected);
          };
        };

        std::vector<Row> rows = {
            // Undo and redo of a slider change made with the keyboard.
            {"Ctrl+Z",
             [&] {
               focusOn(form, Place::Slider);
               original = current.channelReductionAmounts[0];
               QTest::keyClick(slider, Qt::Key_Right);
               changed = current.channelReductionAmounts[0];
               ASSERT_GT(changed, original);
             },
             amountIs(original)},
            {"Shift+Ctrl+Z", nullptr, amountIs(changed)},
            {"Alt+Ctrl+Z", nullptr, amountIs(original)},
            {"Ctrl+Y", nullptr, amountIs(changed)},
            // Zoom levels.
            {"Ctrl+Alt+0", zoomTo("50%"), zoomIs(8)},
            {"Ctrl++", nullptr, zoomIs(9)},
            {"Ctrl+=", nullptr, zoomIs(10)},
            {"Ctrl+-", nullptr, zoomIs(9)},
            {"Ctrl+0", zoomTo("800%"),
             [page] {
               EXPECT_LT(page->view()->zoomIndex(), 12);
               const QRectF shown = page->view()->visibleImageRect(0);
               EXPECT_GE(shown.width(), kClipWidth - 1) << "the whole frame is not shown";
               EXPECT_GE(shown.height(), kClipHeight - 1) << "the whole frame is not shown";
             }},
            // The navigator folds and unfolds.
            {"F8", [&] { unfolded = form.navigatorPanel()->isUnfolded(); },
             [&] { EXPECT_EQ(form.navigatorPanel()->isUnfolded(), !unfolded); }},
            {"F8", nullptr, [&] { EXPECT_EQ(form.navigatorPanel()->isUnfolded(), unfolded); }},
            // Dialogs.
            {"F10", [this] { optionsModes.clear(); }, [this] { EXPECT_EQ(optionsModes, std::vector<int>{0}); }},
            {"Shift+Ctrl+P", [this] { optionsModes.clear(); },
             [this] { EXPECT_EQ(optionsModes, std::vector<int>{3}); }},
            {"Shift+Ctrl+O", [this] { optionsModes.clear(); },
             [this] { EXPECT_EQ(optionsModes, std::vector<int>{2}); }},
            {"Alt+F1", [this] { aboutModes.clear(); }, [this] { EXPECT_EQ(aboutModes, std::vector<int>{0}); }},
        };
        // The viewer modes this page offers, then the split layouts of a split mode.
        ActionsMenu* modes = bar->viewerModeMenu;
        int splitMode = -1;
        for (int code = 6; code >= 0; --code) {
          QAction* item = modes->actionOf(code, 0);
          if (!item || !item->isVisible()) continue;
          if (code >= 2 && code <= 3) splitMode = code;
          static const char* const keys[] = {"Ctrl+1", "Ctrl+2", "Ctrl+3", "Ctrl+4", "Ctrl+5", "Ctrl+6", "Ctrl+7"};
          EXPECT_EQ(item->shortcut(), QKeySequence(QString::fromLatin1(keys[code])));
          rows.push_back({keys[code], nullptr, [page, code] {
                            EXPECT_TRUE(waitUntil([page, code] { return page->currentViewerMode() == code; }, 5000))
                                << "mode " << page->currentViewerMode();
                          }});
        }
        ASSERT_GE(splitMode, 0) << "the page offers no channel mode";
        rows.push_back({"Ctrl+]",
                        [&] {
                          ASSERT_TRUE(modes->actionOf(splitMode, 0)->isVisible());
                          modes->actionOf(splitMode, 0)->trigger();
                          ASSERT_TRUE(waitUntil([&] { return page->currentViewerMode() == splitMode; }, 5000));
                          modes->actionOf(0, 1)->trigger();
                          ASSERT_TRUE(waitUntil([&] { return page->currentViewerLayout() == 0; }, 5000));
                        },
                        [page] { EXPECT_EQ(page->currentViewerLayout(), 1); }});
        rows.push_back({"Ctrl+[", nullptr, [page] { EXPECT_EQ(page->currentViewerLayout(), 0); }});
        rows.push_back({"Ctrl+[", nullptr, [page] { EXPECT_EQ(page->currentViewerLayout(), 2); }});
        rows.push_back({"Ctrl+1", nullptr, [page] { EXPECT_EQ(page->currentViewerMode(), 0); }});

        for (Place place : {Place::Slider, Place::ValueField, Place::MainView, Place::Window})
          runRows(form, place, rows);
      },
      Opening::FilterSettingsButton);
}

// In an open value field the field keeps what it edits with: Ctrl+Z undoes
// the typing, not the setting; the arrows, Home, End and Backspace edit the
// text; Return commits the value and leaves the window open.
TEST_F(WindowShortcuts, AnOpenValueFieldKeepsItsOwnKeys) {
  openWindow(
      [](FiltrationTaskEditorForm& form) {
        ASSERT_TRUE(waitForPreview(form));
        PreciseSlider* slider = shortcutSlider(form);
        const FilterSettings& current = *form.task()->currentVariant->currentSettings;
        focusOn(form, Place::Slider);
        const float original = current.channelReductionAmounts[0];
        QTest::keyClick(slider, Qt::Key_Right);
        const float changed = current.channelReductionAmounts[0];
        ASSERT_GT(changed, original);

        focusOn(form, Place::ValueField);
        auto* editor = static_cast<QLineEdit*>(QApplication::focusWidget());
        const QString opened = editor->text();
        QTest::keyClicks(editor, QStringLiteral("3"));
        EXPECT_EQ(editor->text(), QStringLiteral("3"));
        press(QKeySequence(QStringLiteral("Ctrl+Z")));
        EXPECT_EQ(editor->text(), opened) << "the typing was not undone";
        EXPECT_FLOAT_EQ(current.channelReductionAmounts[0], changed) << "the setting was undone";
        for (Qt::Key key : {Qt::Key_End, Qt::Key_Left, Qt::Key_Up, Qt::Key_Down, Qt::Key_Home, Qt::Key_Escape}) {
          QTest::keyClick(editor, key);
          EXPECT_TRUE(editor->isVisible() && editor->hasFocus()) << "key " << key;
        }
        EXPECT_TRUE(form.isVisible());
        QTest::keyClick(editor, Qt::Key_End);
        QTest::keyClick(editor, Qt::Key_Backspace);
        QTest::keyClick(editor, Qt::Key_Backspace);
        QTest::keyClick(editor, Qt::Key_Backspace);
        QTest::keyClicks(editor, QStringLiteral("20"));
        press(QKeySequence(QStringLiteral("Return")));
        EXPECT_FALSE(editor->isVisible()) << "Return did not close the field";
        EXPECT_NEAR(current.channelReductionAmounts[0], 0.2f, 1e-6f);
        settle(300);  // past the menu's delayed Apply, had Return reached it
        EXPECT_TRUE(form.isVisible()) << "Return in the field closed the window";
      },
      Opening::FilterSettingsButton);
}

// The keys of the profile page's items.
TEST_F(WindowShortcuts, ProfilePageKeysWorkOnTheViewAndTheWindow) {
  boxAnswers.assign(16, int(QMessageBox::Yes));
  openWindow([this](FiltrationTaskEditorForm& form) {
    ProfilePageView* view = profilePageOf(form)->view();
    NoiseProfile& profile = *form.task()->profile;
    NoiseLevelRecord before[kProfileChannelCount][kProfileLevelCount];
    // The fine-tuning items are the advanced mode's.
    ASSERT_TRUE(pickMenuItem(form.menu(), {QStringLiteral("Tools"), QStringLiteral("Advanced Mode")}));
    auto levelsChanged = [&](bool changed) {
      return [&, changed] {
        ASSERT_TRUE(waitUntilIdle(form));
        EXPECT_EQ(std::memcmp(before, profile.levels, sizeof before) != 0, changed);
      };
    };
    auto keepLevels = [&] {
      ASSERT_TRUE(waitUntilIdle(form));
      std::memcpy(before, profile.levels, sizeof before);
    };
    // Each fine-tuning starts from the profile's own levels.
    auto resetFineTuning = [&] {
      ASSERT_TRUE(pickMenuItem(form.menu(), {QStringLiteral("Profile"), QStringLiteral("Reset Fine-Tuning Results")}));
      keepLevels();
    };
    const std::vector<Row> rows = {
        {"Ctrl+I", [this] { viewerRuns = 0; }, [this] { EXPECT_EQ(viewerRuns, 1); }},
        // Auto Profile on a new profile finds the flat patch and selects it.
        {"F2",
         [&] {
           ASSERT_TRUE(pickMenuItem(form.menu(), {QStringLiteral("Profile"), QStringLiteral("New")}));
           ASSERT_FALSE(profile.ready);
         },
         [&] {
           ASSERT_TRUE(waitUntilIdle(form));
           EXPECT_TRUE(profile.ready);
           EXPECT_TRUE(view->hasSelection());
         },
         true},
        {"Ctrl+F", resetFineTuning, levelsChanged(true)},
        {"Ctrl+Z", nullptr, levelsChanged(false)},
        {"Ctrl+T", resetFineTuning, levelsChanged(true)},
        {"Alt+Ctrl+Z", nullptr, levelsChanged(false)},
        // The zoom keys on this page too.
        {"Ctrl+Alt+0",
         [&] {
           ASSERT_TRUE(pickMenuItem(form.menu(), {QStringLiteral("View"), QStringLiteral("Zoom"), QStringLiteral("50%")}));
         },
         [view] { EXPECT_EQ(view->zoomIndex(), 8); }},
    };
    // The fields after the view: Auto Profile, which a new profile's disabled
    // fields cannot reach, has made the selection that Ctrl+T fine-tunes on.
    for (Place place : {Place::MainView, Place::Window, Place::DeviceName, Place::DeviceDescription})
      runRows(form, place, rows);
  });
}

// Return applies and Escape cancels, each closing the window; the host sees
// the settings written back only for Return.
TEST_F(WindowShortcuts, ReturnAppliesAndEscapeCancelsWhereverTheFocusIs) {
  for (const char* keys : {"Return", "Escape"}) {
    for (Place place : {Place::Slider, Place::MainView, Place::Window}) {
      SCOPED_TRACE(::testing::Message() << keys << ", " << nameOf(place));
      bool closed = false;
      float edited = 0;
      openWindow(
          [&](FiltrationTaskEditorForm& form) {
            ASSERT_TRUE(waitForPreview(form));
            PreciseSlider* slider = shortcutSlider(form);
            focusOn(form, Place::Slider);
            QTest::keyClick(slider, Qt::Key_Right);
            edited = form.task()->currentVariant->currentSettings->channelReductionAmounts[0];
            focusOn(form, place);
            press(QKeySequence(QString::fromLatin1(keys)));
            closed = waitUntil([&form] { return !form.isVisible(); }, 5000);
          },
          Opening::FilterSettingsButton);
      EXPECT_TRUE(closed) << "the window stayed open";
      auto* block = reinterpret_cast<SequenceData*>(host->blockBytes(clip));
      ASSERT_TRUE(block);
      EXPECT_EQ(block->clipSettings.channelReductionAmounts[0] == edited, QLatin1String(keys) == "Return");
    }
  }
}

}  // namespace
