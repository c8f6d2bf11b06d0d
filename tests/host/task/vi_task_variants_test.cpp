// The task's preset variants: numbering, removal, activation and the
// forwarding of the current variant's signals.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QStringList>
#include <vector>

#include "host/task/vi_task.h"
#include "tests/host/task/vi_task_fixtures.h"

namespace {

using namespace task_fixtures;
using namespace vitask_fixtures;

// The task's variant signals in order, as short texts.
struct VariantLog {
  // The lambdas capture this and the connections have no context object, so the log must stay
  // alive and in place for as long as the task can emit these signals.
  explicit VariantLog(VITask& task) {
    QObject::connect(&task, &VITask::presetVariantActivated, [this](VITask*, int from, int to) {
      events << QStringLiteral("activated %1>%2").arg(from).arg(to);
    });
    QObject::connect(&task, &VITask::presetVariantAdded,
                     [this](VITask*, int n) { events << QStringLiteral("added %1").arg(n); });
    QObject::connect(&task, &VITask::presetVariantRemoved,
                     [this](VITask*, int n) { events << QStringLiteral("removed %1").arg(n); });
  }
  QStringList events;
};

// A task with n variants named "v1" .. "vn" and numbered 1 .. n.
void addVariants(VITask& task, int n) {
  // A task already starts with one variant, which becomes "v1"; only n - 1 are added. The call
  // therefore expects a fresh task, and n = 1 adds nothing.
  task.currentVariant->setPreset(spatialSettings(), QStringLiteral("v1"));
  for (int i = 1; i < n; ++i) {
    PresetVariant source;
    source.setPreset(spatialSettings(), QStringLiteral("v%1").arg(i + 1));
    source.number = i + 1;
    task.addPresetVariant(source, false);
  }
}

class VITaskVariants : public ::testing::Test {
 protected:
  // Declared before task_, so it is constructed first and still exists while the task is
  // destroyed.
  OptionsScope options_;
  VITask task_;
};

// The table fits one rule: the highest number plus one, until 9 is in use; after that the lowest
// free number. So {4, 2} gives 5 although 1 is free, while {1, 2, 9} gives 3 and {9, 8, 7, 6}
// gives 1.
TEST_F(VITaskVariants, NextVariantNumber) {
  struct Case {
    std::vector<int64_t> numbers;
    int64_t next;
  } cases[] = {
      {{1, 2, 9}, 3}, {{3, 5, 8}, 9}, {{1}, 2}, {{9}, 1}, {{1, 2, 3, 9}, 4}, {{9, 8, 7, 6}, 1}, {{4, 2}, 5},
  };
  for (const Case& c : cases) {
    VITask task;
    addVariants(task, static_cast<int>(c.numbers.size()));
    // Overwrites the numbers that addVariants gave, so the result depends on the row of the table
    // alone.
    for (size_t i = 0; i < c.numbers.size(); ++i) task.variants[i].number = c.numbers[i];
    EXPECT_EQ(task.nextVariantNumber(), c.next) << c.numbers.size() << " variants, first " << c.numbers[0];
  }
}

TEST_F(VITaskVariants, AddingActivatesAndAFifthIsIgnored) {
  VariantLog log(task_);
  addVariants(task_, 4);
  EXPECT_EQ(task_.variantCount, 4);
  // The signals carry indexes, not variant numbers: the variant numbered 2 is reported as "added
  // 1". Each addition is announced before the activation that it causes.
  EXPECT_EQ(log.events, (QStringList{"added 1", "activated 0>1", "added 2", "activated 1>2", "added 3",
                                     "activated 2>3"}));
  EXPECT_EQ(task_.currentVariant, &task_.variants[3]);
  EXPECT_EQ(task_.currentVariant->name, QStringLiteral("v4"));
  log.events.clear();
  PresetVariant fifth;
  // Four variants are the limit. The fifth changes neither the count nor the current variant, and
  // no signal tells of it.
  task_.addPresetVariant(fifth, false);
  EXPECT_EQ(task_.variantCount, 4);
  EXPECT_TRUE(log.events.isEmpty());
  // With indexes 0 to 3 in use, 4 is one past the end and -1 is below the start. Both are ignored
  // silently.
  task_.activatePresetVariant(4, false);
  task_.activatePresetVariant(-1, false);
  EXPECT_TRUE(log.events.isEmpty());
}

TEST_F(VITaskVariants, RemovingAnEarlierVariantKeepsTheCurrentOne) {
  addVariants(task_, 4);  // v4 (index 3) current
  // Connected after the variants were added, so the signals of the set-up stay out of the log.
  VariantLog log(task_);
  QSignalSpy preset(&task_, &VITask::presetChanged);
  task_.removePresetVariant(1);
  EXPECT_EQ(task_.variantCount, 3);
  // Removing index 1 closes the gap: v3 moves from 2 to 1 and v4 from 3 to 2. The index and the
  // pointer must both follow v4, yet its preset is unchanged, so neither an activation nor
  // presetChanged is expected.
  EXPECT_EQ(task_.currentVariantIndex, 2);
  EXPECT_EQ(task_.currentVariant, &task_.variants[2]);
  EXPECT_EQ(task_.currentVariant->name, QStringLiteral("v4"));
  EXPECT_EQ(task_.previousVariantIndex, 1);  // v3, which moved down from 2
  EXPECT_EQ(task_.variants[1].name, QStringLiteral("v3"));
  EXPECT_EQ(log.events, (QStringList{"removed 1"}));
  EXPECT_EQ(preset.count(), 0);
}

TEST_F(VITaskVariants, RemovingTheCurrentVariant) {
  addVariants(task_, 4);
  VariantLog log(task_);
  task_.removePresetVariant(3);  // the current last one: the one before it first
  EXPECT_EQ(log.events, (QStringList{"activated 3>2", "removed 3"}));
  EXPECT_EQ(task_.variantCount, 3);
  EXPECT_EQ(task_.currentVariantIndex, 2);
  EXPECT_EQ(task_.currentVariant->name, QStringLiteral("v3"));
  // The activation 3>2 had made index 3 the previous variant. That one is now gone, so -1 stands
  // for no previous variant.
  EXPECT_EQ(task_.previousVariantIndex, -1);

  log.events.clear();
  task_.activatePresetVariant(0, false);
  task_.removePresetVariant(0);  // the current one, not last: the last first
  EXPECT_EQ(log.events, (QStringList{"activated 2>0", "activated 0>2", "removed 0"}));
  EXPECT_EQ(task_.variantCount, 2);
  // v3 was activated at index 2 and slid to 1 when index 0 was removed. The previous variant was
  // the removed one, hence -1 again below.
  EXPECT_EQ(task_.currentVariantIndex, 1);
  EXPECT_EQ(task_.currentVariant->name, QStringLiteral("v3"));
  EXPECT_EQ(task_.variants[0].name, QStringLiteral("v2"));
  EXPECT_EQ(task_.previousVariantIndex, -1);

  // Removes the current last variant, v3, which leaves v2 alone at index 0.
  task_.removePresetVariant(1);
  EXPECT_EQ(task_.variantCount, 1);
  log.events.clear();
  task_.removePresetVariant(0);  // the last variant stays
  EXPECT_EQ(task_.variantCount, 1);
  EXPECT_TRUE(log.events.isEmpty());
}

TEST_F(VITaskVariants, ActivationCarriesClipValuesAndDropsTheOutput) {
  ClipFrames clip(64, 64);
  fillTask(task_, clip);
  FilterSettings other = spatialSettings();
  other.clipWord = 77;
  other.groupStates[3] = 1;
  other.temporalRadius = 2;
  PresetVariant source;
  source.setPreset(other, QStringLiteral("other"));
  task_.addPresetVariant(source, false);
  // Written after the addition, so the 5 and the 0 expected below are the values of the variant
  // being left, not the 77 and 1 that source was given.
  task_.currentVariant->currentSettings->clipWord = 5;  // the clip's values now live in variant 1
  task_.currentVariant->currentSettings->groupStates[3] = 0;

  task_.filterAll(VEThread::kWaitWithoutLimit);
  ASSERT_TRUE(waitIdle(task_));
  // There must be a filtered output first, or the later check that activation dropped it would
  // prove nothing.
  ASSERT_TRUE(task_.output.filtered);
  // The spies are created after filtering has finished, so they count only what the activation
  // emits.
  QSignalSpy preset(&task_, &VITask::presetChanged);
  QSignalSpy history(&task_, &VITask::presetHistoryChanged);
  QSignalSpy image(&task_.output, &OutputImage::imageChanged);
  task_.activatePresetVariant(0, true);
  const FilterSettings& now = *task_.currentVariant->currentSettings;
  EXPECT_EQ(now.clipWord, 5);
  EXPECT_EQ(now.groupStates[3], 0);
  EXPECT_EQ(now.temporalRadius, spatialSettings().temporalRadius);  // not a per-clip value
  EXPECT_FALSE(task_.output.filtered);
  EXPECT_EQ(image.count(), 1);
  // Asserted rather than expected, because the next lines index the first emission. Argument 0 is
  // the task; 1 to 4 are flags.
  ASSERT_EQ(preset.count(), 1);
  EXPECT_TRUE(preset[0][1].value<Bool>());
  EXPECT_TRUE(preset[0][2].value<Bool>());
  EXPECT_TRUE(preset[0][3].value<Bool>());  // loaded from file, as passed
  EXPECT_TRUE(preset[0][4].value<Bool>());
  EXPECT_EQ(history.count(), 1);
  // Compares addresses: the engine has to work on the settings object of the activated variant
  // itself, not on an equal copy.
  EXPECT_EQ(task_.engine->settings, task_.currentVariant->currentSettings.get());
}

TEST_F(VITaskVariants, OnlyTheCurrentVariantIsForwarded) {
  addVariants(task_, 2);  // variant 1 current
  QSignalSpy preset(&task_, &VITask::presetChanged);
  QSignalSpy history(&task_, &VITask::presetHistoryChanged);
  FilterSettings edited = spatialSettings();
  edited.temporalRadius = 3;
  // Variant 0 is not current, so its edits must not surface as signals of the task.
  task_.variants[0].setSettings(edited, false);
  task_.variants[0].pushHistory(spatialSettings(), QStringLiteral("undo"), QStringLiteral("redo"));
  EXPECT_EQ(preset.count(), 0);
  EXPECT_EQ(history.count(), 0);
  task_.variants[1].setSettings(edited, false);
  task_.variants[1].pushHistory(spatialSettings(), QStringLiteral("undo"), QStringLiteral("redo"));
  EXPECT_EQ(preset.count(), 1);
  // The exact number of history signals is left open; one is enough to show that variant 1 is
  // forwarded.
  EXPECT_GE(history.count(), 1);
  EXPECT_EQ(preset[0][0].value<VITask*>(), &task_);
}

}  // namespace
