// The filter settings page's preset operations on files in a temporary
// folder: save and load, the proposed names and folders, the default
// preset, resets, failed loads, variants and the description.
#include <QDir>
#include <QFile>
#include <QSignalSpy>

#include "tests/ui/pages/panel_fixtures.h"
#include "ui/editor/dialog_runners.h"

using namespace panel_fixtures;

namespace {

// Answers the preset description dialog at once and records what it was given, on top of the base
// fixture, which does the same for message boxes and file choosers. A test queues the paths in
// answers before it calls the page, since the chooser takes one for each request.
class PresetOperationsTest : public PanelWindowTest {
 protected:
  void SetUp() override {
    PanelWindowTest::SetUp();
    // The runners are one shared set, so a copy is kept before presetInfo is replaced.
    savedRunners = editorDialogRunners();
    editorDialogRunners().presetInfo = [this](QWidget*, const QString& text, int maxLength, bool readOnly) {
      shownDescriptions.append(text);
      lastMaxLength = maxLength;
      lastReadOnly = readOnly;
      PresetInfoAnswer answer;
      // The tests count on 1 being taken as acceptance: the description test expects its text to
      // be stored.
      answer.result = 1;
      answer.text = descriptionAnswer;
      return answer;
    };
  }
  void TearDown() override {
    // The replaced runner captures this fixture, so it has to be gone before the fixture is.
    editorDialogRunners() = savedRunners;
    PanelWindowTest::TearDown();
  }
  // Gives an empty array when the file can't be opened, so two missing files would compare as
  // equal. A caller has to prove that one of them exists first.
  QByteArray fileBytes(const QString& path) const {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }

  EditorDialogRunners savedRunners;
  QStringList shownDescriptions;
  QString descriptionAnswer;
  int lastMaxLength = 0;
  // Starts as true, so an expected false proves that the dialog was asked for; an expected true
  // needs a check of shownDescriptions as well.
  bool lastReadOnly = true;
};

TEST_F(PresetOperationsTest, SaveThenLoadGivesEqualBytes) {
  open(1);
  FilterSettings s = current();
  s.temporalFilterOn = 1;
  s.temporalRadius = 3;
  s.frequencyNoiseLevels[1] = 1.35f;
  show(s);
  const QString first = folder.filePath(QStringLiteral("mine"));
  // The answer has no extension, and the save is expected to add it: "mine" becomes "mine.vfp",
  // which is also the variant's new name.
  answers << first;
  page()->savePreset();
  const QString written = first + QStringLiteral(".vfp");
  ASSERT_TRUE(QFile::exists(written));
  EXPECT_EQ(variant().name, written);
  EXPECT_FALSE(variant().isModified());
  EXPECT_EQ(folders.presetSaveFolder, QFileInfo(written).absolutePath());

  // The defaults replace the saved settings, so the equality below can only come from the file.
  show(defaultFilterSettings);
  answers << written;
  page()->loadPreset();
  EXPECT_TRUE(differingBytes(current(), s).empty());
  // Saving the loaded record again writes the same bytes.
  const QString second = folder.filePath(QStringLiteral("again.vfp"));
  answers << second;
  page()->savePreset();
  EXPECT_EQ(fileBytes(second), fileBytes(written));
}

TEST_F(PresetOperationsTest, ProposedNamesAndFolders) {
  open(1);
  QDir(folder.path()).mkdir(QStringLiteral("save"));
  QDir(folder.path()).mkdir(QStringLiteral("open"));
  folders.presetSaveFolder = folder.filePath(QStringLiteral("save"));
  folders.presetOpenFolder = folder.filePath(QStringLiteral("open"));
  // Only the file name of the variant counts for the proposal. The folder "elsewhere" is dropped,
  // and "X.VFP" keeps its capitals without getting a second extension.
  variant().setName(folder.filePath(QStringLiteral("elsewhere/X.VFP")));
  QString empty;
  EXPECT_FALSE(page()->savePresetAs(empty, QString(), true));  // cancelled
  ASSERT_EQ(requests.size(), 1);
  EXPECT_EQ(requests[0], QStringLiteral("Save Filter Preset As|") + folder.filePath(QStringLiteral("save/X.VFP")));
  // The first argument returns the proposed folder even though the chooser was cancelled.
  EXPECT_EQ(empty, folder.filePath(QStringLiteral("save")));

  // The built-in name gets ".vfp"; a missing save folder falls back to the open folder.
  variant().setDefaultName();
  // "gone" is never created, while "open" exists from above, so the proposal moves there.
  folders.presetSaveFolder = folder.filePath(QStringLiteral("gone"));
  QString again;
  page()->savePresetAs(again, QString(), true);
  EXPECT_EQ(requests.last(), QStringLiteral("Save Filter Preset As|") + folder.filePath(QStringLiteral("open/default.vfp")));
}

TEST_F(PresetOperationsTest, SavingTheConfiguredDefaultRefreshesTheDefaults) {
  open(1);
  const QString path = folder.filePath(QStringLiteral("Custom Default.vfp"));
  // Method 1 together with the path makes this file the configured default. Saving to the same
  // path has to refresh defaultFilterSettings in memory too, not just the file.
  options.DefPresetMethod = 1;
  options.DefaultPreset = path;
  FilterSettings s = current();
  s.channelReductionAmounts[0] = 0.85f;
  show(s);
  // The count is read before the reset further down, so it covers the save alone.
  QSignalSpy optionsChanged(window.get(), &BaseFiltrationTaskEditorForm::optionsChanged);
  answers << path;
  QString none;
  ASSERT_TRUE(page()->savePresetAs(none, QString(), true));
  EXPECT_FLOAT_EQ(defaultFilterSettings.channelReductionAmounts[0], 0.85f);
  EXPECT_EQ(optionsChanged.count(), 1);

  // Back to the program's defaults.
  page()->resetToProgramDefaultPreset();
  EXPECT_EQ(options.DefPresetMethod, 0);
  // savedDefaults was copied in the base SetUp, before the save changed the global record.
  EXPECT_FLOAT_EQ(defaultFilterSettings.channelReductionAmounts[0], savedDefaults.channelReductionAmounts[0]);
}

TEST_F(PresetOperationsTest, SaveAsDefaultInThePresetFolder) {
  open(1);
  // With the independent folder switched off, the proposal is expected in PresetDir.
  options.IndependentImProfPresDir = false;
  options.PresetDir = folder.filePath(QStringLiteral("presets"));
  QDir().mkpath(options.PresetDir);
  const QString target = QDir(options.PresetDir).filePath(QStringLiteral("Custom Default.vfp"));
  answers << target;
  page()->saveAsDefaultPreset();
  EXPECT_EQ(requests.last(), QStringLiteral("Save Filter Preset As|") + target);
  EXPECT_EQ(options.DefPresetMethod, 1);
  EXPECT_EQ(options.DefaultPreset, target);
  EXPECT_TRUE(folders.presetSaveFolder.isEmpty());  // not remembered
}

TEST_F(PresetOperationsTest, ResetsAtTheDefaultsRecordNothing) {
  open(1);
  // Counts the current entry and the older ones behind it, so one recorded step raises it by
  // exactly one.
  const int entries = historyLength(variant());
  page()->resetFilter();
  page()->resetFilterSettings();
  page()->resetSharpeningSettings();
  EXPECT_EQ(historyLength(variant()), entries);
  FilterSettings s = current();
  s.frequencySharpeningAmounts[0] = 2.0f;
  // show() must not add a history entry itself; the count below allows for the reset only.
  show(s);
  page()->resetSharpeningSettings();
  ASSERT_EQ(historyLength(variant()), entries + 1);
  EXPECT_EQ(variant().historyCurrent->undoText, QStringLiteral("Undo reset Sharpening Settings"));
}

TEST_F(PresetOperationsTest, AFailedLoadChangesNothing) {
  open(1);
  FilterSettings s = current();
  // A radius unlike the default makes a load that fell back to the defaults show up as a
  // difference.
  s.temporalRadius = 5;
  show(s);
  const QString broken = folder.filePath(QStringLiteral("broken.vfp"));
  QFile file(broken);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("not a preset at all");
  // Closed before the load, so that the buffered bytes are on disk when the page reads them.
  file.close();
  const int entries = historyLength(variant());
  const QString name = variant().name;
  page()->loadPreset(broken);
  EXPECT_TRUE(differingBytes(current(), s).empty());
  EXPECT_EQ(historyLength(variant()), entries);
  EXPECT_EQ(variant().name, name);
  // One message for the failed load; the refused variant below brings the count to two.
  ASSERT_EQ(boxes.size(), 1);
  // And a variant from it is refused.
  page()->addPresetVariantFromFile(broken);
  EXPECT_EQ(task->variantCount, 1);
  EXPECT_EQ(boxes.size(), 2);
}

TEST_F(PresetOperationsTest, VariantsFromFilesAndTheTemporaryView) {
  open(1);
  FilterSettings other = defaultFilterSettings;
  other.temporalRadius = 4;
  const QString path = folder.filePath(QStringLiteral("other.vfp"));
  // saveToFile returns 0 on success and takes the path as encoded bytes, hence encodeName.
  ASSERT_EQ(FilterSettings::saveToFile(other, QFile::encodeName(path).toStdString()), 0);
  page()->addPresetVariantFromFile(path);
  // The new variant goes behind the first one and becomes the current one, with the file's path as
  // its name and no pending change.
  ASSERT_EQ(task->variantCount, 2);
  EXPECT_EQ(task->currentVariantIndex, 1);
  EXPECT_EQ(variant().name, path);
  EXPECT_FALSE(variant().isModified());
  EXPECT_EQ(current().temporalRadius, 4);

  // Variant 0 has to be active first, so that showing variant 1 is a temporary view and not a
  // change of variant.
  page()->activatePresetVariant(0);
  const FilterSettings before = current();
  const int entries = historyLength(variant());
  page()->showPresetVariantTemporarily(1);
  EXPECT_EQ(current().temporalRadius, 4);
  page()->restoreActivePresetVariant();
  EXPECT_TRUE(differingBytes(current(), before).empty());
  // The temporary view and the way back leave no undo step.
  EXPECT_EQ(historyLength(variant()), entries);
}

TEST_F(PresetOperationsTest, DescriptionIsCutAfterTheLastWholeCharacter) {
  open(1);
  // 2046 ASCII bytes, then a two-byte character across the 2047-byte limit.
  descriptionAnswer = QString(2046, QLatin1Char('a')) + QString::fromUtf8("\xC3\xA9") + QString(52, QLatin1Char('b'));
  // 2046 + 2 + 52 bytes make 2100. The two-byte character takes offsets 2046 and 2047, but the
  // limit keeps only offsets 0 to 2046, so half of it would remain. It has to go as a whole, which
  // leaves 2046 bytes.
  ASSERT_GE(descriptionAnswer.toUtf8().size(), 2100);
  const int entries = historyLength(variant());
  page()->showPresetInfoEditDialog();
  EXPECT_EQ(lastMaxLength, 2047);
  EXPECT_FALSE(lastReadOnly);
  ASSERT_EQ(historyLength(variant()), entries + 1);
  EXPECT_EQ(variant().historyCurrent->undoText, QStringLiteral("Undo Edit Preset Description"));
  // The length search stops at 2048, so it stays inside the field even if no terminator was
  // written.
  const QByteArray stored(current().description, int(qstrnlen(current().description, 2048)));
  EXPECT_EQ(stored.size(), 2046);
  // A cut character would decode to the replacement character and encode to other bytes, so the
  // round trip would differ.
  EXPECT_EQ(QString::fromUtf8(stored).toUtf8(), stored);  // valid UTF-8
  // The rest of the field must be zero because records are compared byte by byte, and leftovers
  // would count as a change.
  for (int i = stored.size(); i < 2048; ++i) ASSERT_EQ(current().description[i], 0) << i;
  EXPECT_TRUE(variant().isModified());

  // The same text again records nothing.
  page()->showPresetInfoEditDialog();
  // The long answer is cut to the text already stored, so there is no difference to record.
  EXPECT_EQ(historyLength(variant()), entries + 1);
  EXPECT_EQ(shownDescriptions.last(), QString::fromUtf8(stored));
}

TEST_F(PresetOperationsTest, ALoadedDescriptionIsShownWhenAsked) {
  open(1);
  options.ShowPresetInfoOnLoad = true;
  FilterSettings described = defaultFilterSettings;
  std::strcpy(described.description, "Night shots, strong grain");
  const QString path = folder.filePath(QStringLiteral("described.vfp"));
  ASSERT_EQ(FilterSettings::saveToFile(described, QFile::encodeName(path).toStdString()), 0);
  page()->loadPreset(path);
  // Gives the event loop time, in case the description is shown only after the load has returned.
  settle(20);
  ASSERT_EQ(shownDescriptions.size(), 1);
  EXPECT_EQ(shownDescriptions[0], QStringLiteral("Night shots, strong grain"));
  // Read-only tells this display from the edit dialog, which passes false.
  EXPECT_TRUE(lastReadOnly);
}

}  // namespace
