/*
 * Exercises PresetVariant, which keeps a current settings record, a reference record it is
 * compared with, a name and a linked undo history, and reports changes through two signals. The
 * tests make edits with a helper that changes the settings and then pushes the earlier record, and
 * they check the history by walking its links. Loading, saving and undoing across a name change
 * work on real preset files in a temporary folder. The default record and the options pointer are
 * globals that affect new variants and names, so the fixture resets them around every test.
 */
#include "host/task/preset_variant.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/host/task/task_test_fixtures.h"
#include "ui/dialogs/vorn_video_options.h"

namespace {

using Flags = std::array<bool, 4>;  // dataChanged, nameChanged, loadedFromFile, changedFlagChanged

// The signal's arguments are of type Bool, so they are read back as that type and then turned into
// plain bools. The index must be below the spy's count.
Flags flagsOf(const QSignalSpy& spy, int index) {
  const QList<QVariant>& args = spy.at(index);
  return {args[0].value<Bool>(), args[1].value<Bool>(), args[2].value<Bool>(), args[3].value<Bool>()};
}

// Default settings told apart by their overall noise level.
FilterSettings settingsWith(float level) {
  // Copies the default record as it is at the time of the call, so a test that alters the default
  // gets the altered values here too.
  FilterSettings s = defaultFilterSettings;
  s.overallNoiseLevel = level;
  return s;
}

// An edit as the filter settings page records it.
void edit(PresetVariant& v, float level) {
  // The copy has to be taken before setSettings, since this older record is what an undo brings
  // back: edit(v, 2) on a new variant stores level 1, and undo returns to 1.
  const FilterSettings before = *v.currentSettings;
  v.setSettings(settingsWith(level), false);
  v.pushHistory(before, "Undo edit", "Redo edit");
}

// Walks from the newest entry to the oldest and checks the links on the way. For an empty history
// nothing is visited, so the tail must be null as well.
std::vector<int64_t> historyIds(const PresetVariant& v) {
  std::vector<int64_t> ids;
  const PresetHistoryEntry* last = nullptr;
  for (const PresetHistoryEntry* e = v.historyHead; e; e = e->older) {
    EXPECT_EQ(e->newer, last);  // the links agree both ways
    ids.push_back(e->id);
    last = e;
  }
  EXPECT_EQ(v.historyTail, last);
  return ids;
}

// Returns 0 when there is nothing to undo. That cannot be mistaken for an entry, because the first
// id is 1.
int64_t currentId(const PresetVariant& v) { return v.historyCurrent ? v.historyCurrent->id : 0; }

bool sameRecord(const FilterSettings& a, const FilterSettings& b) { return FilterSettings::equals(a, b); }

class PresetVariantTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    savedOptions_ = globalOptions;
    globalOptions = nullptr;
    // New variants copy this global, so it has to be known before a test constructs one.
    defaultFilterSettings = factoryFilterSettings;
  }
  // Some tests leave the options pointer aimed at a local object and one changes the default
  // record; neither may reach the next test.
  void TearDown() override {
    globalOptions = savedOptions_;
    defaultFilterSettings = factoryFilterSettings;
  }

  QString path(const char* name) const { return dir_.filePath(name); }
  // Writes the file without going through a variant, so a test can prepare a preset, or replace
  // one behind a variant's back. An existing file of that name is overwritten.
  QString writePreset(const char* name, const FilterSettings& record) const {
    const QString p = path(name);
    EXPECT_EQ(FilterSettings::saveToFile(record, p.toStdString()), 0);
    return p;
  }

  QTemporaryDir dir_;
  VornVideoOptions* savedOptions_ = nullptr;
};

TEST_F(PresetVariantTest, NewVariantStartsFromTheDefaultRecord) {
  // The new variant turns this 2 into 1 in both records. Changing just one of them would make the
  // variant count as modified from the start.
  defaultFilterSettings.spatialQualityMode = 2;
  PresetVariant v;
  EXPECT_EQ(v.number, 1);
  EXPECT_EQ(v.name, QString("default"));
  EXPECT_EQ(v.currentSettings->spatialQualityMode, 1);
  EXPECT_EQ(v.referenceSettings->spatialQualityMode, 1);
  EXPECT_FALSE(v.isModified());
  EXPECT_FALSE(v.canUndo());
  EXPECT_FALSE(v.canRedo());
  EXPECT_EQ(v.historyCounter, 0);

  VornVideoOptions options(nullptr);
  // With method 1 and a path given, the path itself becomes the name. Once the path is empty the
  // name falls back to "default", although the method is still 1.
  options.DefPresetMethod = 1;
  options.DefaultPreset = "/presets/Mine.vfp";
  globalOptions = &options;
  PresetVariant named;
  EXPECT_EQ(named.name, QString("/presets/Mine.vfp"));
  options.DefaultPreset.clear();
  named.setDefaultName();
  EXPECT_EQ(named.name, QString("default"));
}

// Each scenario: edits (positive levels), undo (-1), redo (-2) and jumps
// (-100 - id); then the history from newest to oldest, the entry the next
// undo applies, the current level and what can be done.
TEST_F(PresetVariantTest, HistoryScenarios) {
  constexpr float kUndo = -1, kRedo = -2;
  // Id 2 becomes -102, and the loop gets it back as -100 - (-102) = 2. Values from -100 down
  // therefore stay apart from the undo and redo codes and from the positive levels.
  auto jumpTo = [](int64_t id) { return -100.0f - float(id); };
  struct Case {
    const char* name;
    std::vector<float> steps;
    std::vector<int64_t> ids;
    // The id of the entry the next undo applies, or 0 when everything is undone.
    int64_t current;
    float level;
    bool canUndo, canRedo;
  };
  // A jump backwards undoes the named entry too: after levels 2, 3, 4, jumping to 2 undoes 3 and
  // 2, leaving level 2 and entry 1 current. A jump forwards redoes up to and including the named
  // entry, so from the start a jump to 2 gives level 3. A push drops the undone entries but does
  // not reuse their ids: after two undos of three, the new entry is 4 and the history is 4, 1.
  const Case cases[] = {
      {"three edits", {2, 3, 4}, {3, 2, 1}, 3, 4, true, false},
      {"undo of the only entry", {2, kUndo}, {1}, 0, 1, false, true},
      {"undo of the only entry, then redo", {2, kUndo, kRedo}, {1}, 1, 2, true, false},
      {"undo with nothing to undo", {kUndo}, {}, 0, 1, false, false},
      {"redo with nothing to redo", {2, kRedo}, {1}, 1, 2, true, false},
      {"a push after two undos of three leaves two", {2, 3, 4, kUndo, kUndo, 5}, {4, 1}, 4, 5, true, false},
      {"undo after that push", {2, 3, 4, kUndo, kUndo, 5, kUndo}, {4, 1}, 1, 2, true, true},
      {"undo of all, then a push", {2, 3, kUndo, kUndo, 7}, {3}, 3, 7, true, false},
      {"jump back into the undo part", {2, 3, 4, jumpTo(2)}, {3, 2, 1}, 1, 2, true, true},
      {"jump back to the oldest", {2, 3, 4, jumpTo(1)}, {3, 2, 1}, 0, 1, false, true},
      {"jump forward into the redo part", {2, 3, 4, jumpTo(1), jumpTo(2)}, {3, 2, 1}, 2, 3, true, true},
      {"jump to the newest", {2, 3, 4, jumpTo(1), jumpTo(3)}, {3, 2, 1}, 3, 4, true, false},
      {"jump to no entry", {2, 3, jumpTo(9)}, {2, 1}, 2, 3, true, false},
  };
  // A new variant per scenario makes the ids start at 1 again and the level at the default of 1.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PresetVariant v;
    for (float s : c.steps) {
      if (s == kUndo) {
        v.undo();
      } else if (s == kRedo) {
        v.redo();
      } else if (s <= -100) {
        v.goToHistoryEntry(int64_t(-100.0f - s));
      } else {
        edit(v, s);
      }
    }
    EXPECT_EQ(historyIds(v), c.ids);
    EXPECT_EQ(currentId(v), c.current);
    EXPECT_EQ(v.currentSettings->overallNoiseLevel, c.level);
    EXPECT_EQ(v.canUndo(), c.canUndo);
    EXPECT_EQ(v.canRedo(), c.canRedo);
  }
}

// A jump lands where the single steps land: settings, name, reference and
// the whole history, with a name change (a loaded preset) in between.
TEST_F(PresetVariantTest, GoToHistoryEntryEqualsTheSingleSteps) {
  const QString strong = writePreset("Strong.vfp", settingsWith(2.4f));
  // Gives entries 1 and 2 for the edits, 3 for the load and 4 and 5 for the later edits, so the
  // name changes in the middle of the history. A failed ASSERT leaves just this lambda; the check
  // of the ids after both builds then stops the test.
  auto build = [&](PresetVariant& v) {
    edit(v, 2);
    edit(v, 3);
    ASSERT_EQ(v.loadFromFile(strong), 0);
    edit(v, 7);
    edit(v, 8);
  };
  auto same = [](const PresetVariant& a, const PresetVariant& b) {
    EXPECT_TRUE(sameRecord(*a.currentSettings, *b.currentSettings));
    EXPECT_TRUE(sameRecord(*a.referenceSettings, *b.referenceSettings));
    EXPECT_EQ(a.name, b.name);
    EXPECT_EQ(currentId(a), currentId(b));
    const PresetHistoryEntry* y = b.historyHead;
    // Both lists are walked together. The check inside stops when b is shorter, and the one after
    // the loop fails when b is longer.
    for (const PresetHistoryEntry* x = a.historyHead; x; x = x->older, y = y->older) {
      ASSERT_NE(y, nullptr);
      EXPECT_EQ(x->id, y->id);
      EXPECT_EQ(x->name, y->name);
      EXPECT_TRUE(sameRecord(x->settings, y->settings)) << x->id;
    }
    EXPECT_EQ(y, nullptr);
  };
  PresetVariant jumped, stepped;
  build(jumped);
  build(stepped);
  ASSERT_EQ(historyIds(jumped), (std::vector<int64_t>{5, 4, 3, 2, 1}));

  QSignalSpy changed(&jumped, &PresetVariant::presetChanged);
  QSignalSpy history(&jumped, &PresetVariant::presetHistoryChanged);
  // From entry 5 this undoes 5, 4, 3 and 2, which equals four single undos and leaves entry 1
  // current.
  jumped.goToHistoryEntry(2);  // across the load: back to before it
  for (int i = 0; i < 4; ++i) stepped.undo();
  same(jumped, stepped);
  EXPECT_EQ(jumped.name, QString("default"));
  // The four steps are reported as one change, not one per step.
  EXPECT_EQ(changed.count(), 1);
  EXPECT_EQ(history.count(), 1);
  EXPECT_TRUE(flagsOf(changed, 0)[0]);
  EXPECT_TRUE(flagsOf(changed, 0)[1]);

  // Redoes 2, 3 and 4, hence three single redos; entry 5 stays available for redo.
  jumped.goToHistoryEntry(4);  // forward again, across the load
  for (int i = 0; i < 3; ++i) stepped.redo();
  same(jumped, stepped);
  EXPECT_EQ(jumped.name, strong);
  EXPECT_TRUE(sameRecord(*jumped.referenceSettings, settingsWith(2.4f)));
}

// Undoing an entry recorded under another name restores that name and reads
// the reference from that preset file again; once the file is gone, from the
// default record.
TEST_F(PresetVariantTest, UndoAcrossANameChangeReloadsTheReference) {
  PresetVariant v;
  // Neither setSettings nor saveToFile adds a history entry, so the load below is the single one.
  v.setSettings(settingsWith(2), false);
  const QString first = path("First.vfp");
  ASSERT_EQ(v.saveToFile(first), 0);
  const QString second = writePreset("Second.vfp", settingsWith(1.5f));
  ASSERT_EQ(v.loadFromFile(second), 0);
  ASSERT_EQ(historyIds(v).size(), 1u);
  // The text shows the file's name without folder and extension.
  EXPECT_EQ(v.historyHead->undoText, QString("Undo Load Preset: Second"));
  EXPECT_EQ(v.historyHead->redoText, QString("Redo Load Preset: Second"));
  EXPECT_EQ(v.historyHead->name, first);  // the name from before the load

  // Gives the reference a value that can come from nowhere but this file. After the undo the
  // current level is 2.0 from the history and the reference is 2.25 from the file, so the variant
  // counts as modified.
  writePreset("First.vfp", settingsWith(2.25f));  // the file changed meanwhile
  v.undo();
  EXPECT_EQ(v.name, first);
  EXPECT_EQ(v.currentSettings->overallNoiseLevel, 2.0f);
  EXPECT_EQ(v.referenceSettings->overallNoiseLevel, 2.25f);
  EXPECT_TRUE(v.isModified());

  v.redo();
  EXPECT_EQ(v.name, second);
  EXPECT_TRUE(sameRecord(*v.referenceSettings, settingsWith(1.5f)));

  // The missing file does not stop the undo: the old name still comes back, and just the reference
  // falls back to the default.
  ASSERT_TRUE(QFile::remove(first));
  v.undo();
  EXPECT_EQ(v.name, first);
  EXPECT_TRUE(sameRecord(*v.referenceSettings, defaultFilterSettings));

  // A step whose name stays keeps the reference.
  edit(v, 4);
  // A marker written straight into the record. If the undo reloaded the reference, the 5 would be
  // lost.
  v.referenceSettings->overallNoiseLevel = 5.0f;
  v.undo();
  EXPECT_EQ(v.referenceSettings->overallNoiseLevel, 5.0f);
}

TEST_F(PresetVariantTest, LoadingAnEqualRecordAddsNoEntry) {
  PresetVariant v;
  // Writes the variant's own settings, so loading them changes the name but no value.
  const QString same = writePreset("Same.vfp", *v.currentSettings);
  QSignalSpy changed(&v, &PresetVariant::presetChanged);
  QSignalSpy history(&v, &PresetVariant::presetHistoryChanged);
  ASSERT_EQ(v.loadFromFile(same), 0);
  EXPECT_EQ(v.historyHead, nullptr);
  EXPECT_EQ(history.count(), 0);
  EXPECT_EQ(v.name, same);
  EXPECT_EQ(v.displayName(), QString("Same"));
  ASSERT_EQ(changed.count(), 1);
  // The data flag is set although the values are equal. The last flag stays false because the
  // variant was unmodified before the load and still is.
  EXPECT_EQ(flagsOf(changed, 0), (Flags{true, true, true, false}));

  // A different record adds one, before the name changes.
  const QString other = writePreset("Other.vfp", settingsWith(4));
  ASSERT_EQ(v.loadFromFile(other), 0);
  EXPECT_EQ(historyIds(v), (std::vector<int64_t>{1}));
  // The entry keeps the name from before the load, which is what an undo across it needs to
  // restore.
  EXPECT_EQ(v.historyHead->name, same);
  EXPECT_EQ(history.count(), 1);
  EXPECT_FALSE(v.isModified());
}

TEST_F(PresetVariantTest, FailedLoadsAndSavesChangeNothing) {
  PresetVariant v;
  // Leaves one history entry and a current record that differs from the reference, so a failed
  // call that copied one to the other or cleared the history would be noticed.
  edit(v, 2);
  v.setName(path("Kept.vfp"));
  const FilterSettings current = *v.currentSettings, reference = *v.referenceSettings;
  QFile junk(path("junk.vfp"));
  ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
  junk.write(QByteArray(3000, 'x'));
  // Closing writes out the buffered bytes before the variant reads the file.
  junk.close();
  QFile shortFile(path("short.vfp"));
  ASSERT_TRUE(shortFile.open(QIODevice::WriteOnly));
  // The explicit length keeps the zero byte in the data; the file is four bytes long, far too
  // short for a record.
  shortFile.write(QByteArray("805\0", 4));
  shortFile.close();

  // Attached after the edit and the rename, so any signal counted here comes from a failed call.
  QSignalSpy changed(&v, &PresetVariant::presetChanged);
  QSignalSpy history(&v, &PresetVariant::presetHistoryChanged);
  EXPECT_EQ(v.loadFromFile(path("missing.vfp")), 1);
  EXPECT_EQ(v.loadFromFile(path("junk.vfp")), 3);
  EXPECT_NE(v.loadFromFile(path("short.vfp")), 0);
  EXPECT_EQ(v.saveToFile(path("no/such/folder/x.vfp")), 1);
  EXPECT_EQ(changed.count(), 0);
  EXPECT_EQ(history.count(), 0);
  EXPECT_TRUE(sameRecord(*v.currentSettings, current));
  EXPECT_TRUE(sameRecord(*v.referenceSettings, reference));
  EXPECT_EQ(v.name, path("Kept.vfp"));
  EXPECT_EQ(historyIds(v), (std::vector<int64_t>{1}));
}

TEST_F(PresetVariantTest, SavingMakesTheRecordTheReference) {
  PresetVariant v;
  QSignalSpy changed(&v, &PresetVariant::presetChanged);
  v.setSettings(settingsWith(1.5f), false);
  EXPECT_TRUE(v.isModified());
  ASSERT_EQ(changed.count(), 1);
  EXPECT_EQ(flagsOf(changed, 0), (Flags{true, true, false, true}));  // "default" always counts as renamed

  const QString file = path("Saved.vfp");
  ASSERT_EQ(v.saveToFile(file), 0);
  EXPECT_FALSE(v.isModified());
  EXPECT_EQ(v.name, file);
  ASSERT_EQ(changed.count(), 2);
  // Saving changes no data but gives a new name, and the last flag is set because the variant goes
  // from modified to unmodified.
  EXPECT_EQ(flagsOf(changed, 1), (Flags{false, true, false, true}));
  // Starts at the factory level of 1, so the 1.5 checked below must have come from the file.
  FilterSettings read = factoryFilterSettings;
  ASSERT_EQ(FilterSettings::loadFromFile(read, file.toStdString()), 0);
  EXPECT_EQ(read.overallNoiseLevel, 1.5f);
}

// The quality mode the user cannot choose is 1 by the time a change is reported.
TEST_F(PresetVariantTest, HighestQualityModeIsReportedAsHigh) {
  FilterSettings highest = settingsWith(2);
  highest.spatialQualityMode = 2;
  const QString file = writePreset("Highest.vfp", highest);
  PresetVariant v;
  // Holds the mode as it is while the signal is being delivered, so a correction made after the
  // signal would show up as a 2.
  std::vector<int32_t> seen;
  QObject::connect(&v, &PresetVariant::presetChanged,
                   [&] { seen.push_back(v.currentSettings->spatialQualityMode); });
  v.setSettings(highest, false);
  EXPECT_EQ(v.currentSettings->spatialQualityMode, 1);
  v.setSettings(highest, true);  // quiet: not reported yet
  EXPECT_EQ(v.currentSettings->spatialQualityMode, 2);
  // This reports the 0 in the expected list. The four calls give three reports, since the quiet
  // one before it adds nothing.
  v.resetToDefault(true);
  ASSERT_EQ(v.loadFromFile(file), 0);
  EXPECT_EQ(v.currentSettings->spatialQualityMode, 1);
  EXPECT_EQ(v.referenceSettings->spatialQualityMode, 1);
  EXPECT_EQ(seen, (std::vector<int32_t>{1, 0, 1}));  // the default record's own mode between
}

TEST_F(PresetVariantTest, ModifiedByDescriptionNotBySwitchedOffValues) {
  PresetVariant v;
  // A plain name keeps the name flag false in the checks below; the default name would count as
  // renamed with every change.
  v.setName(path("Plain.vfp"));
  FilterSettings s = *v.currentSettings;
  s.sharpeningOn = 0;
  // Makes this record both current and reference, so switching sharpening off is not itself a
  // modification.
  v.setPreset(s, v.name);
  QSignalSpy changed(&v, &PresetVariant::presetChanged);

  s.channelSharpeningAmounts[0] = 0.25f;  // sharpening is off
  v.setSettings(s, false);
  EXPECT_FALSE(v.isModified());
  // Data changed and modified are separate: the new amount is reported as a data change, but it
  // has no effect while sharpening is off and so does not count as a modification.
  EXPECT_EQ(flagsOf(changed, 0), (Flags{true, false, false, false}));

  std::strcpy(s.description, "night shots");
  v.setSettings(s, false);
  EXPECT_TRUE(v.isModified());
  EXPECT_EQ(flagsOf(changed, 1), (Flags{true, false, false, true}));

  // Only the first 2047 bytes of the description count.
  FilterSettings tail = *v.referenceSettings;
  // Index 2047 is the 2048th byte, just past the 2047 that are compared. The rest of the record
  // equals the reference, so this byte is the sole difference.
  tail.description[2047] = 'z';
  v.setSettings(tail, false);
  EXPECT_FALSE(v.isModified());
}

TEST_F(PresetVariantTest, NamesAndTexts) {
  VornVideoOptions options(nullptr);
  PresetVariant v;
  v.number = 3;
  EXPECT_EQ(presetVariantNumberText(v), QString("#3"));
  EXPECT_EQ(presetVariantName(v, true), QString("Variant #3"));
  EXPECT_EQ(presetVariantName(v, false), QString("variant #3"));
  // In the shortened rows the letters kept are 9 minus shortenBy, but at least one: 2 keeps
  // "Variant", 7 keeps "Va", and 20 still keeps "V". Zero or a negative amount gives the full
  // text.
  const std::pair<int, const char*> buttons[] = {{0, "Variant #3"}, {2, "Variant...3"}, {7, "Va...3"},
                                                 {8, "V...3"},      {20, "V...3"},      {-1, "Variant #3"}};
  for (const auto& [shortenBy, text] : buttons) EXPECT_EQ(presetVariantButtonText(v, shortenBy), QString(text));

  struct NameCase {
    const char* name;
    bool defaultPresetConfigured;
    const char* display;
    bool isDefault;
  };
  // Display drops the folder and the last extension, so "Strong.b.vfp" becomes "Strong.b". The
  // same path is shown as the default when the options name it, and the plain word "default"
  // counts as default either way.
  const NameCase names[] = {
      {"/presets/Strong.b.vfp", false, "Strong.b", false},
      {"/presets/Strong.b.vfp", true, "default (Strong.b)", true},
      {"default", false, "default", true},
      {"default", true, "default", true},
      {"clip preset", false, "clip preset", false},
  };
  for (const NameCase& c : names) {
    SCOPED_TRACE(c.name);
    options.DefPresetMethod = c.defaultPresetConfigured ? 1 : 0;
    // The path is set for every row, so DefPresetMethod alone decides whether it takes part.
    options.DefaultPreset = "/presets/Strong.b.vfp";
    globalOptions = &options;
    v.setName(c.name);
    EXPECT_EQ(v.displayName(), QString(c.display));
    EXPECT_EQ(PresetVariant::isDefaultName(c.name), c.isDefault);
  }
}

TEST_F(PresetVariantTest, SetNameSignals) {
  PresetVariant v;
  QSignalSpy changed(&v, &PresetVariant::presetChanged);
  v.setName("default");  // the same default name still counts
  ASSERT_EQ(changed.count(), 1);
  // A rename by itself sets neither the data flag nor the changed flag.
  EXPECT_EQ(flagsOf(changed, 0), (Flags{false, true, false, false}));
  v.setName("/presets/A.vfp");
  EXPECT_EQ(changed.count(), 2);
  v.setName("/presets/A.vfp");  // unchanged, not a default name
  EXPECT_EQ(changed.count(), 2);
}

// The copy's history is its own: it stays usable after the source is gone.
TEST_F(PresetVariantTest, CopiedHistoryOutlivesItsSource) {
  // Held by pointer so that it can be destroyed in the middle of the test.
  auto source = std::make_unique<PresetVariant>();
  source->number = 4;
  edit(*source, 2);
  edit(*source, 3);
  edit(*source, 4);
  // Leaves entry 2 current with entry 3 still to redo, so the copy has to find its own entry for
  // the current position and not just take over the list.
  source->undo();
  PresetVariant copy;
  QSignalSpy changed(&copy, &PresetVariant::presetChanged);
  QSignalSpy history(&copy, &PresetVariant::presetHistoryChanged);
  copy.copyFrom(*source, true);
  EXPECT_EQ(changed.count(), 1);
  EXPECT_TRUE(flagsOf(changed, 0)[0]);
  EXPECT_EQ(history.count(), 1);
  // From here on, a link from the copy into the source's entries would point at freed memory.
  source.reset();

  EXPECT_EQ(copy.number, 4);
  // The counter is copied along with the entries, so the next edit on the copy gets id 4 and no id
  // appears twice.
  EXPECT_EQ(copy.historyCounter, 3);
  EXPECT_EQ(historyIds(copy), (std::vector<int64_t>{3, 2, 1}));
  EXPECT_EQ(currentId(copy), 2);
  EXPECT_EQ(copy.currentSettings->overallNoiseLevel, 3.0f);
  copy.redo();
  EXPECT_EQ(copy.currentSettings->overallNoiseLevel, 4.0f);
  // Undoes everything down to the default level 1. The edit that follows therefore drops all three
  // entries, and just the new entry 4 remains.
  copy.goToHistoryEntry(1);
  EXPECT_EQ(copy.currentSettings->overallNoiseLevel, 1.0f);
  edit(copy, 6);
  EXPECT_EQ(historyIds(copy), (std::vector<int64_t>{4}));

  // Copying an equal record reports no data change.
  PresetVariant again;
  // Makes the two records equal before the spy is attached, so the second copy has no data to
  // change.
  again.copyFrom(copy, false);
  QSignalSpy quiet(&again, &PresetVariant::presetChanged);
  again.copyFrom(copy, true);
  ASSERT_EQ(quiet.count(), 1);
  EXPECT_FALSE(flagsOf(quiet, 0)[0]);
  // Copying onto itself must leave the history alone; clearing the target first would destroy the
  // entries about to be copied.
  again.copyFrom(again, true);  // itself: nothing
  EXPECT_EQ(historyIds(again), (std::vector<int64_t>{4}));
}

TEST_F(PresetVariantTest, PresetClearsTheHistory) {
  PresetVariant v;
  edit(v, 2);
  // Attached after the edit, so the counts belong to setPreset alone.
  QSignalSpy history(&v, &PresetVariant::presetHistoryChanged);
  QSignalSpy changed(&v, &PresetVariant::presetChanged);
  v.setPreset(settingsWith(5), "clip preset");
  EXPECT_EQ(v.historyHead, nullptr);
  // Clearing the entries does not restart the numbering, so the next edit gets id 2.
  EXPECT_EQ(v.historyCounter, 1);  // ids keep growing
  EXPECT_EQ(history.count(), 1);
  ASSERT_EQ(changed.count(), 1);
  EXPECT_EQ(flagsOf(changed, 0), (Flags{true, true, false, true}));  // the edit made it modified
  EXPECT_FALSE(v.isModified());
  edit(v, 6);
  EXPECT_EQ(historyIds(v), (std::vector<int64_t>{2}));
}

// Settings taken from elsewhere keep the variant's per-clip values; resets
// take only their own group of values from the default record.
TEST_F(PresetVariantTest, ClipValuesAndResets) {
  PresetVariant v;
  // Written straight into the record, which makes no history entry and sends no signal.
  v.currentSettings->groupStates[3] = 7;
  v.currentSettings->groupStates2[1] = 8;
  v.currentSettings->clipWord = 11;
  FilterSettings other = settingsWith(2);
  // Differs from the 7 set above, as 99 differs from 11, so taking over these values by mistake
  // would be seen.
  other.groupStates[3] = 0;
  other.clipWord = 99;
  v.applySettings(other, false);
  EXPECT_EQ(v.currentSettings->overallNoiseLevel, 2.0f);
  EXPECT_EQ(v.currentSettings->groupStates[3], 7);
  EXPECT_EQ(v.currentSettings->groupStates2[1], 8);
  EXPECT_EQ(v.currentSettings->clipWord, 11);

  PresetVariant source;
  source.currentSettings->groupStates[0] = 5;
  source.currentSettings->groupStates2[16] = 6;
  source.currentSettings->clipWord = 12;
  source.currentSettings->mixGroupState = 0;
  source.currentSettings->clipWord2 = 13;
  // Not a per-clip value: the copy must leave the 2.0 already in the variant.
  source.currentSettings->overallNoiseLevel = 4.0f;
  v.copyClipValuesFrom(source);
  EXPECT_EQ(v.currentSettings->groupStates[0], 5);
  EXPECT_EQ(v.currentSettings->groupStates2[16], 6);
  EXPECT_EQ(v.currentSettings->clipWord, 12);
  EXPECT_EQ(v.currentSettings->mixGroupState, 0);
  EXPECT_EQ(v.currentSettings->clipWord2, 13u);
  EXPECT_EQ(v.currentSettings->overallNoiseLevel, 2.0f);

  // Changes values of the filter group, the sharpening group and neither group, so each reset
  // below can be checked for what it restores and for what it leaves.
  FilterSettings changed = *v.currentSettings;
  for (float& f : changed.channelReductionAmounts) f = 0.1f;
  changed.edgeSmoothingOn = 1;
  changed.auxiliaryStageValues[6] = 0.5f;
  changed.sharpeningOn = 1;
  changed.frequencySharpeningAmounts[2] = 0.7f;
  changed.temporalRadius = 4;
  changed.spatialFilterOn = 0;
  v.setSettings(changed, true);
  v.resetFilterSettings();
  const FilterSettings& d = defaultFilterSettings;
  // A reference to the variant's own record, so the checks after the later resets see the new
  // values without reading it again. This works as long as the resets write into the same record
  // and do not replace it.
  const FilterSettings& s = *v.currentSettings;
  EXPECT_EQ(s.overallNoiseLevel, d.overallNoiseLevel);
  EXPECT_EQ(std::memcmp(s.channelReductionAmounts, d.channelReductionAmounts, sizeof s.channelReductionAmounts), 0);
  EXPECT_EQ(s.edgeSmoothingOn, d.edgeSmoothingOn);
  EXPECT_EQ(s.auxiliaryStageValues[6], d.auxiliaryStageValues[6]);
  // From here to the spatial filter switch, the values lie outside the filter group and must keep
  // what was set above.
  EXPECT_EQ(s.sharpeningOn, 1);
  EXPECT_EQ(s.frequencySharpeningAmounts[2], 0.7f);
  EXPECT_EQ(s.temporalRadius, 4);
  EXPECT_EQ(s.spatialFilterOn, 0);
  v.resetSharpeningSettings();
  EXPECT_EQ(s.sharpeningOn, d.sharpeningOn);
  EXPECT_EQ(s.frequencySharpeningAmounts[2], d.frequencySharpeningAmounts[2]);
  EXPECT_EQ(s.temporalRadius, 4);

  // The full reset also restores values that neither group reset touched, such as the temporal
  // radius, and the name, yet it keeps the clip word 12 copied from the other variant.
  v.resetToDefault(false);
  EXPECT_EQ(s.clipWord, 12);
  EXPECT_EQ(s.temporalRadius, d.temporalRadius);
  EXPECT_EQ(v.name, QString("default"));
}

}  // namespace
