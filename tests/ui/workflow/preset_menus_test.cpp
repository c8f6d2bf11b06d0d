// Presets as a user keeps them: a preset saved from the Filter menu and
// added back as a variant from the "Select Preset" quick list, through the
// main menu's "New Variant" and through the variant toolbar's drop-down. The
// quick list shows the preset folder as the file-name fields do: the root's
// presets under "Preset Folder", each first-level subfolder as a titled
// section, deeper subfolders as submenus listed when first hovered, and
// folders without presets as inert entries.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QAbstractSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QWidgetAction>
#include <cstring>
#include <functional>
#include <limits>

#include "host/sequence_data.h"
#include "tests/ui/widgets/control_events.h"
#include "tests/ui/workflow/workflow_fixtures.h"
#include "ui/editor/add_preset_variant_menu.h"
#include "ui/editor/main_menu.h"
#include "ui/pages/preview_page_advanced_side_panel.h"
#include "ui/pages/preview_page_toolbar.h"
#include "ui/widgets/file_name_edit_with_popup.h"
#include "ui/widgets/labeled_slider.h"
#include "ui/widgets/menu_button.h"

namespace {

using namespace workflow_fixtures;

// A menu's rows as shown, joined by ", ": "[title]" for a section title,
// "|" for a separator, an entry's text with " >" when it opens a submenu and
// in brackets when disabled.
std::string shownRows(QMenu* menu) {
  QStringList rows;
  for (QAction* a : menu->actions()) {
    if (!a->isVisible()) continue;
    if (auto* row = qobject_cast<QWidgetAction*>(a)) {
      QLabel* title = row->defaultWidget() ? row->defaultWidget()->findChild<QLabel*>() : nullptr;
      rows.append(QStringLiteral("[%1]").arg(title ? title->text() : QString()));
    } else if (a->isSeparator()) {
      rows.append(QStringLiteral("|"));
    } else {
      QString text = plainText(a) + (a->menu() ? QStringLiteral(" >") : QString());
      rows.append(a->isEnabled() ? text : QStringLiteral("(%1)").arg(text));
    }
  }
  return rows.join(QStringLiteral(", ")).toStdString();
}

// The pointer moved over an entry of an open menu, as a hand moves it.
void hover(QMenu* menu, QAction* entry) {
  const QPoint at = menu->actionGeometry(entry).center();
  QMouseEvent move(QEvent::MouseMove, at, menu->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(menu, &move);
  QApplication::processEvents();
}

// Opens the submenu of an entry of an open menu with a click on the entry.
QMenu* openSubmenu(QMenu* menu, const QString& text) {
  QAction* entry = actionNamed(menu->actions(), text);
  if (!entry || !entry->menu()) return nullptr;
  hover(menu, entry);
  QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(entry).center());
  QMenu* sub = entry->menu();
  return waitUntil([sub] { return sub->isVisible(); }, 5000) ? sub : nullptr;
}

void clickEntry(QMenu* menu, const QString& text) {
  QAction* entry = actionNamed(menu->actions(), text);
  ASSERT_TRUE(entry) << text.toStdString();
  hover(menu, entry);
  QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(entry).center());
  QApplication::processEvents();
}

// Runs steps once the menu that open() brings up is shown (open may run
// the menu in its own loop), then closes whatever popups are left.
void whileShown(QMenu* menu, const std::function<void()>& open, const std::function<void()>& steps) {
  bool done = false;
  QTimer poll;
  poll.setInterval(5);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (done || !menu->isVisible()) return;
    poll.stop();
    steps();
    done = true;
    // What the steps left open is closed, which also ends a menu's own loop.
    while (QWidget* popup = QApplication::activePopupWidget()) popup->close();
  });
  poll.start();
  open();
  EXPECT_TRUE(waitUntil([&] { return done; }, 10000)) << "the menu did not open";
  settle(20);
}

class PresetMenus : public WorkflowTest {
 protected:
  void SetUp() override {
    WorkflowTest::SetUp();
    ASSERT_TRUE(presets.isValid());
    const QDir root(presets.path());
    for (const char* folder : {"General", "Advanced/Deep", "Advanced/Empty", "Zeta"})
      ASSERT_TRUE(root.mkpath(QLatin1String(folder)));
    QFile notes(root.filePath(QStringLiteral("Advanced/Empty/notes.txt")));
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
  }

  // The user's preset, saved through the Filter menu with Radius raised by
  // one wheel step over its slider; returns the radius saved.
  int saveRaisedRadius(FiltrationTaskEditorForm& form) {
    auto* panel = static_cast<PreviewPageAdvancedSidePanel*>(previewPageOf(form)->advancedSidePanel);
    clickTab(panel->filterSettingsTabs, QStringLiteral("Temporal"));
    LabeledSlider* radius = panel->radiusSlider;
    EXPECT_TRUE(radius->isVisible());
    const int before = radius->value();
    sendWheel(radius, 120);
    settle(50);
    EXPECT_EQ(radius->value(), before + 1);
    fileAnswer = saved();
    EXPECT_TRUE(pickMenuItem(form.menu(), {QStringLiteral("Filter"), QStringLiteral("Save Filter Preset...")}));
    EXPECT_TRUE(QFile::exists(saved()));
    // Copies at the root and two folders down.
    QFile::copy(saved(), QDir(presets.path()).filePath(QStringLiteral("a.vfp")));
    QFile::copy(saved(), QDir(presets.path()).filePath(QStringLiteral("Advanced/Deep/Inner.vfp")));
    // Back to where it was, so that the loaded variant shows the difference.
    sendWheel(radius, -120);
    settle(50);
    EXPECT_EQ(radius->value(), before);
    return before + 1;
  }

  QString saved() const { return QDir(presets.path()).filePath(QStringLiteral("General/Mine.vfp")); }

  // Checks the quick list of an open new-variant menu, its lazy subfolder,
  // and picks the saved preset from it.
  void pickFromQuickList(AddPresetVariantMenu* menu) {
    QMenu* quick = openSubmenu(menu, QStringLiteral("Select Preset"));
    ASSERT_TRUE(quick);
    EXPECT_EQ(shownRows(quick), "[Preset Folder], a, [  General], Mine, [  Advanced], Deep >, Empty, [  Zeta]");
    QAction* deep = actionNamed(quick->actions(), QStringLiteral("Deep"));
    ASSERT_TRUE(deep && deep->menu());
    EXPECT_TRUE(deep->menu()->actions().isEmpty()) << "listed before it was hovered";
    hover(quick, deep);
    EXPECT_EQ(shownRows(deep->menu()), "Inner");
    hover(quick, actionNamed(quick->actions(), QStringLiteral("Empty")));
    hover(quick, deep);
    EXPECT_EQ(shownRows(deep->menu()), "Inner") << "filled twice";
    clickEntry(quick, QStringLiteral("Mine"));
  }

  // What the user sees of the active variant: its name in the panel's
  // preset field, its Radius, and the number of variant buttons.
  void expectLoadedVariant(FiltrationTaskEditorForm& form, int variants, int radius) {
    PreviewPage* page = previewPageOf(form);
    auto* panel = static_cast<PreviewPageAdvancedSidePanel*>(page->advancedSidePanel);
    EXPECT_EQ(page->toolbar()->buttons().size(), variants);
    EXPECT_EQ(panel->radiusSlider->value(), radius);
    EXPECT_EQ(panel->presetNameEdit()->label()->text().toStdString(), "Mine");
  }

  QTemporaryDir presets;
};

TEST_F(PresetMenus, ASavedPresetComesBackThroughBothNewVariantMenus) {
  openWindow(
      [this](FiltrationTaskEditorForm& form) {
        ASSERT_TRUE(pickMenuItem(form.menu(), {QStringLiteral("Tools"), QStringLiteral("Advanced Mode")}));
        globalOptions->PresetDir = presets.path();
        const int radius = saveRaisedRadius(form);
        EXPECT_TRUE(boxes.isEmpty()) << boxes.join(QLatin1Char('\n')).toStdString();

        // The main menu: Filter > New Variant > Select Preset, no section title.
        QMenuBar* bar = form.menu();
        QAction* filter = actionNamed(bar->actions(), QStringLiteral("Filter"));
        ASSERT_TRUE(filter && filter->menu());
        whileShown(
            filter->menu(),
            [&] { QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->actionGeometry(filter).center()); },
            [&] {
              AddPresetVariantMenu* menu = form.menu()->addPresetVariantMenu;
              ASSERT_EQ(openSubmenu(filter->menu(), QStringLiteral("New Variant")), menu);
              EXPECT_EQ(shownRows(menu), "Duplicate, Default Preset, Select Preset >, Load Preset...");
              pickFromQuickList(menu);
            });
        expectLoadedVariant(form, 2, radius);

        // The toolbar's drop-down, opened with a right click on its button,
        // titled "Add New Variant"; an emptied folder lists no presets.
        PreviewPageToolbar* toolbar = previewPageOf(form)->toolbar();
        AddPresetVariantMenu* dropDown = toolbar->variantMenu();
        auto rightClick = [&] {
          QTest::mouseClick(toolbar->snapshotButton, Qt::RightButton);
          QApplication::processEvents();
        };
        whileShown(dropDown, rightClick, [&] {
          EXPECT_EQ(shownRows(dropDown),
                    "[Add New Variant], Duplicate, Default Preset, Select Preset >, Load Preset...");
          pickFromQuickList(dropDown);
        });
        expectLoadedVariant(form, 3, radius);

        QTemporaryDir empty;
        globalOptions->PresetDir = empty.path();
        whileShown(dropDown, rightClick, [&] {
          QMenu* quick = openSubmenu(dropDown, QStringLiteral("Select Preset"));
          ASSERT_TRUE(quick);
          EXPECT_EQ(shownRows(quick), "(No Presets Found)");
        });
        EXPECT_EQ(previewPageOf(form)->toolbar()->buttons().size(), 3);
      },
      Opening::FilterSettingsButton);
}

// Presets damaged on the way (their headers sound): loaded through the Filter
// menu, a radius no control takes comes in at the slider's end and a huge
// luminance at its controls' ends; a noise level that is no number refuses
// the file with the message for a file that is no preset, and the settings
// stay as they were.
TEST_F(PresetMenus, ADamagedPresetLoadsWithinTheControlsOrIsRefusedWithItsMessage) {
  openWindow(
      [this](FiltrationTaskEditorForm& form) {
        ASSERT_TRUE(pickMenuItem(form.menu(), {QStringLiteral("Tools"), QStringLiteral("Advanced Mode")}));
        auto* panel = static_cast<PreviewPageAdvancedSidePanel*>(previewPageOf(form)->advancedSidePanel);
        VITask* task = form.task();
        ASSERT_TRUE(task && task->currentVariant);
        auto damaged = [&](const char* name, const std::function<void(FilterSettings&)>& damage) {
          FilterSettings s = *task->currentVariant->currentSettings;
          damage(s);
          const QString path = QDir(presets.path()).filePath(QLatin1String(name));
          EXPECT_EQ(FilterSettings::saveToFile(s, path.toStdString()), 0);
          return path;
        };
        auto load = [&](const QString& path) {
          boxes.clear();
          fileAnswer = path;
          EXPECT_TRUE(pickMenuItem(form.menu(), {QStringLiteral("Filter"), QStringLiteral("Load Filter Preset...")}));
          settle(50);
        };
        const FilterSettings* current = nullptr;

        load(damaged("Wide.vfp", [](FilterSettings& s) { s.temporalRadius = 1000000; }));
        EXPECT_TRUE(boxes.isEmpty()) << boxes.join(QLatin1Char('\n')).toStdString();
        clickTab(panel->filterSettingsTabs, QStringLiteral("Temporal"));
        EXPECT_EQ(panel->radiusSlider->value(), 5);
        current = task->currentVariant->currentSettings.get();
        EXPECT_EQ(current->temporalRadius, 5);

        load(damaged("Bright.vfp", [](FilterSettings& s) {
          s.channelReductionAmounts[0] = 1e30f;
          s.channelNoiseLevels[0] = 1e30f;
        }));
        EXPECT_TRUE(boxes.isEmpty()) << boxes.join(QLatin1Char('\n')).toStdString();
        current = task->currentVariant->currentSettings.get();
        EXPECT_EQ(current->channelReductionAmounts[0], 1.0f);
        EXPECT_EQ(current->channelNoiseLevels[0], 2.5f);

        const FilterSettings before = *task->currentVariant->currentSettings;
        const QString broken = damaged("Broken.vfp", [](FilterSettings& s) {
          s.overallNoiseLevel = std::numeric_limits<float>::quiet_NaN();
        });
        load(broken);
        ASSERT_EQ(boxes.size(), 1);
        EXPECT_TRUE(boxes[0].contains(QStringLiteral("Specified file is not valid preset file."))) << boxes[0].toStdString();
        EXPECT_TRUE(boxes[0].contains(broken)) << boxes[0].toStdString();
        EXPECT_EQ(std::memcmp(task->currentVariant->currentSettings.get(), &before, sizeof before), 0);
      },
      Opening::FilterSettingsButton);
}

}  // namespace

namespace {

// Every text the window shows (labels, line edits, spin boxes) that reads as
// a number that is none.
QStringList textsWithoutANumber(QWidget& root) {
  QStringList found;
  auto check = [&found](const QString& text) {
    for (const QString& word : text.split(QRegularExpression(QStringLiteral("[^A-Za-z]+")), Qt::SkipEmptyParts))
      if (word.compare(QLatin1String("nan"), Qt::CaseInsensitive) == 0 ||
          word.compare(QLatin1String("inf"), Qt::CaseInsensitive) == 0)
        found.append(text);
  };
  for (QLabel* label : root.findChildren<QLabel*>()) check(label->text());
  for (QLineEdit* edit : root.findChildren<QLineEdit*>()) check(edit->text());
  for (QAbstractSpinBox* box : root.findChildren<QAbstractSpinBox*>()) check(box->text());
  return found;
}


// A clip whose stored settings were damaged on the way (a project from disk)
// opens the window with the checked values: the controls within their
// ranges, the values that were no numbers at their factory values, no such
// number drawn anywhere; the stored block keeps its bytes until Apply.
TEST_F(PresetMenus, AClipWithDamagedSettingsOpensWithTheCheckedValues) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  auto* block = reinterpret_cast<SequenceData*>(host->blockBytes(clip));
  FilterSettings& stored = block->clipSettings;
  stored.overallNoiseLevel = nan;
  stored.channelReductionAmounts[0] = -5.0f;
  stored.frequencySharpeningAmounts[0] = 1e30f;
  stored.temporalNoiseLevel = std::numeric_limits<float>::infinity();
  stored.temporalRadius = 1000000;
  const FilterSettings damaged = stored;
  openWindow(
      [&](FiltrationTaskEditorForm& form) {
        // As the window opened, before the panel of the advanced mode takes them.
        const FilterSettings* current = form.task()->currentVariant->currentSettings.get();
        EXPECT_EQ(current->overallNoiseLevel, 1.0f);
        EXPECT_EQ(current->channelReductionAmounts[0], 0.0f);
        EXPECT_EQ(current->frequencySharpeningAmounts[0], 2.5f);
        EXPECT_EQ(current->temporalNoiseLevel, 1.0f);
        EXPECT_EQ(current->temporalRadius, 5);
        QStringList shown = textsWithoutANumber(form);
        EXPECT_TRUE(shown.isEmpty()) << shown.join(QLatin1Char('\n')).toStdString();
        ASSERT_TRUE(pickMenuItem(form.menu(), {QStringLiteral("Tools"), QStringLiteral("Advanced Mode")}));
        auto* panel = static_cast<PreviewPageAdvancedSidePanel*>(previewPageOf(form)->advancedSidePanel);

        clickTab(panel->filterSettingsTabs, QStringLiteral("Spatial"));
        settle(50);
        EXPECT_EQ(panel->overallNoiseLevelSlider->floatValue(), 1.0f);
        EXPECT_EQ(panel->amountChannelSliders[0]->floatValue(), 0.0f);
        EXPECT_EQ(panel->sharpeningFrequencySliders[0]->floatValue(), 2.5f);
        shown = textsWithoutANumber(form);
        EXPECT_TRUE(shown.isEmpty()) << shown.join(QLatin1Char('\n')).toStdString();
        clickTab(panel->filterSettingsTabs, QStringLiteral("Temporal"));
        settle(50);
        EXPECT_EQ(panel->radiusSlider->value(), 5);
        EXPECT_EQ(panel->temporalNoiseLevelSlider->floatValue(), 1.0f);
        shown = textsWithoutANumber(form);
        EXPECT_TRUE(shown.isEmpty()) << shown.join(QLatin1Char('\n')).toStdString();
      },
      Opening::FilterSettingsButton);
  // Cancelled: the stored record is as it was.
  EXPECT_EQ(std::memcmp(&reinterpret_cast<SequenceData*>(host->blockBytes(clip))->clipSettings, &damaged,
                        sizeof damaged),
            0);
}

}  // namespace
