// The profile page's simple and advanced side panels and the lower part on
// the real editing window.
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTest>
#include <QTextCursor>
#include <QToolButton>

#include "tests/ui/pages/profile/panels/panels_fixtures.h"

namespace {

using panels_fixtures::PanelsTest;
using SidePanelsTest = PanelsTest;

// Each row pairs a text with the longest run of whole characters whose UTF-8 form fits the byte
// limit, which is a different count from QString::size(). The return value has to tell whether the
// text was changed, so a text that fits must come back unaltered with false.
TEST(DeviceTextCut, CutsWholeCharactersUntilTheUtf8FormFits) {
  const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");  // one character, two UTF-16 units, 4 bytes
  struct Case {
    const char* name;
    QString text;
    int limit;
    QString expected;
  };
  // The two-byte character makes 50 characters 100 bytes, of which 25 characters remain. With the
  // emoji, 48 + 4 = 52 bytes exceed 50, so all four of its bytes go and 48 remain, with the last
  // two bytes of the limit left unused; 46 + 4 = 50 fits exactly.
  const Case cases[] = {
      {"51 ASCII characters", QString(51, QLatin1Char('a')), 50, QString(50, QLatin1Char('a'))},
      {"50 ASCII fit", QString(50, QLatin1Char('a')), 50, QString(50, QLatin1Char('a'))},
      {"50 two-byte characters", QString(50, QChar(0xE9)), 50, QString(25, QChar(0xE9))},
      {"an emoji at the limit goes whole", QString(48, QLatin1Char('a')) + emoji, 50, QString(48, QLatin1Char('a'))},
      {"an emoji that fits stays", QString(46, QLatin1Char('a')) + emoji, 50, QString(46, QLatin1Char('a')) + emoji},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QString text = c.text;
    const bool cut = cutToUtf8Bytes(text, c.limit);
    EXPECT_EQ(cut, text != c.text);
    EXPECT_EQ(text, c.expected);
    EXPECT_LE(text.toUtf8().size(), c.limit);
    // A cut between the two UTF-16 units of a character would leave a lone surrogate, which does
    // not survive the conversion to UTF-8 and back.
    EXPECT_EQ(QString::fromUtf8(text.toUtf8()), text);  // no broken character
  }
}

TEST_F(SidePanelsTest, DeviceTextsAreCutAndStoredWhole) {
  VITask task;
  fillTask(task);
  // The name field is disabled while the task has no ready profile, as the next test shows, so the
  // profile is set before the window opens.
  makeReady(task);
  auto window = openWindow(task);
  ProfilePageSimpleSidePanel* panel = simplePanel(*window);
  ASSERT_TRUE(panel);
  ASSERT_TRUE(panel->deviceNameEdit->isEnabled());

  // The field takes 50 characters; of two-byte ones 25 fit in 50 bytes.
  panel->deviceNameEdit->setFocus();
  // The keys arrive one by one: the first 25 bring the text to 50 bytes, and the five after them
  // must leave both the field and the profile as they are.
  for (int i = 0; i < 30; ++i)
    QTest::sendKeyEvent(QTest::Click, panel->deviceNameEdit, Qt::Key_unknown, QString(QChar(0xE9)), Qt::NoModifier);
  EXPECT_EQ(panel->deviceNameEdit->text(), QString(25, QChar(0xE9)));
  EXPECT_EQ(QByteArray(task.profile->deviceName), QString(25, QChar(0xE9)).toUtf8());
  EXPECT_TRUE(task.profileModified);

  // 600 bytes pasted into the mode field: at most 500 stay, cursor at the end.
  const QString pasted = QString(300, QChar(0xE9));
  // The insertion passes the limit in a single change instead of key by key: 300 characters of 2
  // bytes become 250 characters, exactly 500 bytes.
  panel->deviceModeEdit->insertPlainText(pasted);
  const QString kept = panel->deviceModeEdit->toPlainText();
  EXPECT_EQ(kept, QString(250, QChar(0xE9)));
  // Replacing the whole text of a QPlainTextEdit puts its cursor at the start, so a cut done that
  // way has to place the cursor again, or the user would go on typing in front of the pasted text.
  EXPECT_EQ(panel->deviceModeEdit->textCursor().position(), kept.size());
  EXPECT_EQ(QByteArray(task.profile->deviceDescription), kept.toUtf8());
}

// The window opens on a task without a ready profile. From then on the test never calls the panel:
// its fields, labels and enabled states have to follow from task.setProfile alone.
TEST_F(SidePanelsTest, LoadedProfileFillsTheFieldsWithoutTouchingTheTask) {
  VITask task;
  fillTask(task);
  auto window = openWindow(task);
  ProfilePageSimpleSidePanel* panel = simplePanel(*window);
  EXPECT_TRUE(panel->qualityBox->isHidden());
  EXPECT_FALSE(panel->deviceNameEdit->isEnabled());

  NoiseProfile p;
  // makeLevelProfile starts with a reset of the profile, so the device texts are written after it.
  profile_page_fixtures::makeLevelProfile(p, 2.0f);
  std::strcpy(p.deviceName, "Camera \xC3\xA9");
  std::strcpy(p.deviceDescription, "ISO 800");
  QSignalSpy changes(&task, &VITask::profileChanged);
  task.setProfile(p, QStringLiteral("/profiles/cam.dnp"));
  const int emitted = changes.count();
  EXPECT_EQ(panel->deviceNameEdit->text(), QString::fromUtf8("Camera \xC3\xA9"));
  EXPECT_EQ(panel->deviceModeEdit->toPlainText(), QStringLiteral("ISO 800"));
  EXPECT_EQ(changes.count(), emitted);  // the fill set no text through the task
  // Setting a text from code emits textChanged just as typing does. A fill mistaken for an edit
  // would mark the profile as modified right after loading.
  EXPECT_FALSE(task.profileModified);
  EXPECT_FALSE(panel->qualityBox->isHidden());
  EXPECT_EQ(panel->qualityLabel->text(), percentText(double(task.profile->overallQuality())));
  EXPECT_FALSE(panel->modeCommentLabel->isHidden());
  EXPECT_TRUE(panel->deviceNameEdit->isEnabled());
}

// Shift alone resets the device texts, Shift with exactly one of Ctrl and Alt asks for a file, and
// Shift with both does nothing. The test judges each row by its effects: the stored name and the
// recorded file requests.
TEST_F(SidePanelsTest, ShiftDoubleClickOnTheCaption) {
  struct Case {
    const char* name;
    Qt::KeyboardModifiers modifiers;
    bool resetsTexts;
    bool asksForExifFile;
  };
  const Case cases[] = {
      {"plain", Qt::NoModifier, false, false},
      {"Shift", Qt::ShiftModifier, true, false},
      {"Shift+Ctrl", Qt::ShiftModifier | Qt::ControlModifier, false, true},
      {"Shift+Alt", Qt::ShiftModifier | Qt::AltModifier, false, true},
      {"Shift+Ctrl+Alt", Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Task and window are new for each row, so a reset done by one row cannot influence the next.
    VITask task;
    fillTask(task);
    makeReady(task);
    auto window = openWindow(task);
    ProfilePageSimpleSidePanel* panel = simplePanel(*window);
    // The name goes straight into the profile after the window has opened, so the result is read
    // from the stored text and not from the edit field.
    std::strcpy(task.profile->deviceName, "mine");
    // The list belongs to the fixture and outlives the pass; a request left from an earlier row
    // would be counted for this one.
    requests.clear();
    QTest::mouseDClick(panel->deviceNameAndModeCaptionLabel, Qt::LeftButton, c.modifiers);
    EXPECT_EQ(QByteArray(task.profile->deviceName) != "mine", c.resetsTexts);
    EXPECT_EQ(!requests.empty(), c.asksForExifFile);
  }
}

// Records the tool tip the navigate button shows when asked to.
class ToolTipRecorder : public QObject {
 public:
  // QWidget::setToolTip stores the text and then sends the widget a ToolTipChange event, so the
  // filter sees a new text at once and keeps it even if it is cleared again soon after. Returning
  // false lets the button handle the event as usual.
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (auto* w = qobject_cast<QWidget*>(watched); w && !w->toolTip().isEmpty()) shown.append(w->toolTip());
    (void)e;
    return false;
  }
  // Grows by one entry per event that finds a tool tip, so the same text can appear several times;
  // the test reads the last one.
  QStringList shown;
};

TEST_F(SidePanelsTest, EmptyProfileFolderGivesTheNoProfilesMessage) {
  QTemporaryDir empty;
  options.ProfileDir = empty.path();
  VITask task;
  fillTask(task);
  auto window = openWindow(task);
  ProfilePageSimpleSidePanel* panel = simplePanel(*window);
  QAbstractButton* button = panel->profileNameEdit->button();
  ASSERT_TRUE(button);
  // Declared after the window and therefore destroyed before it; Qt takes a destroyed filter
  // object off the button by itself.
  ToolTipRecorder recorder;
  button->installEventFilter(&recorder);
  panel->profileNameEdit->onNavigateButtonClicked();
  ASSERT_FALSE(recorder.shown.isEmpty());
  const QString text = recorder.shown.last();
  EXPECT_TRUE(text.startsWith(QStringLiteral("Vorn Video could not find any profiles in the assigned Profile folder:")));
  // The message shows the path in the platform's form, with backslashes on Windows, so the
  // expected path is converted the same way.
  EXPECT_TRUE(text.contains(QDir::toNativeSeparators(empty.path())));
}

// ---- advanced panel

class AdvancedPanelTest : public PanelsTest {
 protected:
  // Mode 1 is the advanced mode, in which the lower part is shown. The event pass delivers what
  // the switch has posted before a test reads any widget state.
  std::unique_ptr<FiltrationTaskEditorForm> openAdvanced(VITask& task) {
    auto window = openWindow(task);
    window->setEditorMode(1);
    QApplication::processEvents();
    return window;
  }
};

// The equalizer shows a level as its deviation from 1.0 in percent. While the last argument of
// valueChanged is true the drag goes on: each step stores the level, but profileChanged is held
// back until the release, which announces it once.
TEST_F(AdvancedPanelTest, DragStoresTheLevelAndAnnouncesOnRelease) {
  VITask task;
  fillTask(task);
  makeReady(task);
  auto window = openAdvanced(task);
  ProfilePageAdvancedSidePanel* panel = advancedPanel(*window);
  ASSERT_TRUE(panel);
  EXPECT_FALSE(panel->lowerPart->isHidden());
  EqualizerWidget* eq = panel->lowerPart->equalizer;
  EXPECT_DOUBLE_EQ(eq->value(2, 4), 0.0);

  QSignalSpy changes(&task, &VITask::profileChanged);
  // As the widget does while the point is dragged: its own value first.
  for (double v : {10.0, 25.0, 50.0}) {
    eq->setValue(2, 4, v);
    emit eq->valueChanged(2, 4, v - 10.0, v, true);
  }
  EXPECT_EQ(changes.count(), 0);
  // The last drag step was 50, so the stored level is 1 + 50 / 100 = 1.5, already there before
  // anything is announced.
  EXPECT_FLOAT_EQ(task.profile->levels[2][4].value, 1.5f);
  emit eq->valueChanged(2, 4, 50.0, 50.0, false);
  EXPECT_EQ(changes.count(), 1);
  const NoiseLevelRecord& r = task.profile->levels[2][4];
  EXPECT_FLOAT_EQ(r.value, 1.5f);
  // A level set through the equalizer is recorded as set without a measurement, so its measurement
  // count has to be 0 as well.
  EXPECT_EQ(r.setWithoutMeasurement, 1);
  EXPECT_EQ(r.measurementCount, 0);
  EXPECT_FLOAT_EQ(task.profile->levels[1][4].value, 1.0f);  // other channels untouched on a colour frame
  const EqualizerBandMark mark = eq->bandMark(2, 4);
  EXPECT_EQ(mark.fillColor, QColor(255, 255, 0));
  EXPECT_EQ(mark.outlineColor, QColor(0, 0, 192));
  EXPECT_TRUE(task.profileModified);
  EXPECT_DOUBLE_EQ(eq->value(2, 4), 50.0);
}

// On a grey frame only series 1 is visible and editable by the user, yet an edit is written to all
// three channels: -20 gives 1 - 20 / 100 = 0.8 in each. The hidden series take the same value, so
// the widget and the profile agree.
TEST_F(AdvancedPanelTest, GreyFrameEditsAllChannelsThroughOneSeries) {
  VITask task;
  fillGreyTask(task);
  makeReady(task);
  auto window = openAdvanced(task);
  ProfilePageAdvancedSidePanel* panel = advancedPanel(*window);
  EqualizerWidget* eq = panel->lowerPart->equalizer;
  EXPECT_EQ(eq->seriesStyle(0).visible, 0);
  EXPECT_EQ(eq->seriesStyle(1).visible, 1);
  EXPECT_EQ(eq->seriesStyle(2).visible, 0);
  EXPECT_EQ(eq->primarySeries(), 1);
  EXPECT_EQ(eq->seriesStyle(1).thickColor, QColor(0, 0, 0));
  EXPECT_TRUE(panel->lowerPart->channelButtonsWidget->isHidden());
  EXPECT_TRUE(panel->lowerPart->line1Widget->isHidden());

  eq->setValue(1, 3, -20.0);
  emit eq->valueChanged(1, 3, 0.0, -20.0, false);
  for (int k = 0; k < 3; ++k) {
    EXPECT_FLOAT_EQ(task.profile->levels[k][3].value, 0.8f);
    EXPECT_DOUBLE_EQ(eq->value(k, 3), -20.0);
  }
  // The all-channels button does nothing here.
  panel->channelButtons[0]->defaultAction()->trigger();
  // On a colour frame the primary series is -1 while no single channel is emphasised; here series
  // 1 has to stay primary.
  EXPECT_EQ(eq->primarySeries(), 1);
}

// The level 3.5 lies (3.5 - 1) * 100 = 250 percent above 1.0 and must be shown at that value. Only
// the colours of its mark set it apart.
TEST_F(AdvancedPanelTest, RecordAboveThreeKeepsItsValueWithGridMarks) {
  VITask task;
  fillTask(task);
  NoiseProfile p;
  profile_page_fixtures::makeLevelProfile(p, 2.0f);
  p.levels[0][2].init(3.5f);
  // Precondition of the colour checks: without this flag the record would be an ordinary one.
  ASSERT_EQ(p.levels[0][2].aboveThree, 1);
  task.setProfile(p, QStringLiteral("clip profile"));
  auto window = openAdvanced(task);
  EqualizerWidget* eq = advancedPanel(*window)->lowerPart->equalizer;
  EXPECT_DOUBLE_EQ(eq->value(0, 2), 250.0);
  const EqualizerBandMark mark = eq->bandMark(0, 2);
  // Compared with the widget's own grid colour instead of a fixed one, so the check does not
  // depend on the theme.
  EXPECT_EQ(mark.fillColor, eq->appearance().gridColor);
  EXPECT_EQ(mark.outlineColor, eq->appearance().gridColor);
}

// Button 0 stands for all channels and button n for series n - 1, so button 3 makes series 2 the
// primary and only editable one.
TEST_F(AdvancedPanelTest, ChannelButtonEmphasisesOneSeriesWithLargerMarks) {
  VITask task;
  fillTask(task);
  makeReady(task);
  auto window = openAdvanced(task);
  ProfilePageAdvancedSidePanel* panel = advancedPanel(*window);
  EqualizerWidget* eq = panel->lowerPart->equalizer;
  EXPECT_EQ(eq->primarySeries(), -1);
  ProfilePage* page = pageOf(*window);
  // The index is set and the signal emitted by hand, which gives channel 2 a selected band without
  // analysing any area.
  page->selectionLevelIndex[2] = 4;
  emit page->eqMeasurementsChanged();
  panel->channelButtons[3]->defaultAction()->trigger();
  EXPECT_EQ(eq->primarySeries(), 2);
  EXPECT_TRUE(panel->channelButtons[3]->defaultAction()->isChecked());
  for (int k = 0; k < 3; ++k) EXPECT_EQ(eq->seriesStyle(k).editable, k == 2 ? 1 : 0);
  for (int j = 0; j < 9; ++j) {
    // The emphasised series has marks of half size 3, and 4 at band 4, where the index set above
    // points; marks of another series stay at 2.
    EXPECT_EQ(eq->bandMark(2, j).halfSize, j == 4 ? 4 : 3);
    EXPECT_EQ(eq->bandMark(0, j).halfSize, 2);
  }
  EXPECT_EQ(panel->lowerPart->noiseLevelSelectionLabel->text(), QStringLiteral("-"));
}

// Undo is enabled only while there is a snapshot to return to: auto-complete takes one and undo
// uses it up. Fine-tuning depends on the smaller side of the selection, so 15 x 40 is refused
// although it covers more pixels than the accepted 16 x 16.
TEST_F(AdvancedPanelTest, UndoAndFineTuneButtonsFollowSnapshotAndSelection) {
  VITask task;
  fillTask(task);
  makeReady(task);
  auto window = openAdvanced(task);
  ProfilePageAdvancedSidePanel* panel = advancedPanel(*window);
  ProfilePage* page = pageOf(*window);
  EXPECT_FALSE(panel->lowerPart->undoButton->isEnabled());
  panel->lowerPart->autoCompleteButton->click();
  EXPECT_TRUE(panel->lowerPart->undoButton->isEnabled());
  panel->lowerPart->undoButton->click();
  EXPECT_FALSE(panel->lowerPart->undoButton->isEnabled());

  page->view()->setSelection(QRect(10, 10, 15, 40), false);
  window->updateControlsState();
  EXPECT_FALSE(panel->lowerPart->manualFineTuneButton->isEnabled());
  page->view()->setSelection(QRect(10, 10, 16, 16), false);
  window->updateControlsState();
  EXPECT_TRUE(panel->lowerPart->manualFineTuneButton->isEnabled());
}

// ---- lower part

struct PopupRecord {
  // The hook is a static function with no object to write to, so its records are static too and
  // outlive a test; count has to be set to 0 before use.
  static inline int count = 0;
  static inline QStringList visible;
  // Runs in place of the popup. It keeps what a user could read in the menu, so hidden entries,
  // separators and entries without text are left out; visible is replaced at each popup while
  // count adds up.
  static void hook(ActionsMenu* menu, const QPoint&) {
    ++count;
    visible.clear();
    for (QAction* a : menu->actions())
      if (a->isVisible() && !a->isSeparator() && !a->text().isEmpty()) visible.append(a->text());
  }
};

TEST_F(AdvancedPanelTest, FrequencyMenuOnTheIcons) {
  VITask task;
  fillGreyTask(task);
  makeReady(task);
  auto window = openAdvanced(task);
  ProfilePageAdvancedSidePanelLowerPart* lower = advancedPanel(*window)->lowerPart;
  // The hook is shared by all lower parts, so the previous one is kept and put back at the end of
  // the test.
  auto previous = ProfilePageAdvancedSidePanelLowerPart::setMenuPopupHook(&PopupRecord::hook);
  PopupRecord::count = 0;
  QTest::mouseRelease(lower->hfImageLabel, Qt::LeftButton, Qt::NoModifier, QPoint(3, 3));
  EXPECT_EQ(PopupRecord::count, 1);
  EXPECT_EQ(PopupRecord::visible,
            QStringList({QStringLiteral("Y Channel Frequencies"), QStringLiteral("Normal"), QStringLiteral("Profile Assist")}));
  for (QLabel* silent : {static_cast<QLabel*>(lower->vlfImageLabel), static_cast<QLabel*>(lower->ulfImageLabel)})
    QTest::mouseRelease(silent, Qt::LeftButton, Qt::NoModifier, QPoint(3, 3));
  // Still 1 after two more releases: neither of these icons opens a menu.
  EXPECT_EQ(PopupRecord::count, 1);
  ProfilePageAdvancedSidePanelLowerPart::setMenuPopupHook(previous);
}

TEST_F(AdvancedPanelTest, MenuCheckMarkFollowsThePageBothWays) {
  VITask task;
  fillTask(task);
  makeReady(task);
  auto window = openAdvanced(task);
  ProfilePage* page = pageOf(*window);
  ActionsMenu* menu = advancedPanel(*window)->lowerPart->viewerModeMenu;
  ASSERT_TRUE(menu);
  EXPECT_EQ(menu->currentAction(0), page->currentViewerMode());
  page->setViewerMode(4);
  EXPECT_EQ(page->currentViewerMode(), 4);
  EXPECT_EQ(menu->currentAction(0), 4);
  // Entry 0 differs from the mode 4 set above, so both the page and the check mark have to move.
  menu->actionOf(0, 0)->trigger();
  EXPECT_EQ(page->currentViewerMode(), 0);
  EXPECT_TRUE(menu->actionOf(0, 0)->isChecked());
}

TEST_F(AdvancedPanelTest, DarkThemeUsesTheDarkTrashIcon) {
  VITask task;
  fillTask(task);
  makeReady(task);
  auto window = openAdvanced(task);
  QToolButton* reset = advancedPanel(*window)->lowerPart->resetButton;
  // QIcon has no comparison of its own, so the icons are rendered at one size and compared pixel
  // by pixel.
  const auto image = [](const QIcon& icon) { return icon.pixmap(QSize(16, 16)).toImage(); };
  EXPECT_EQ(image(reset->icon()), image(DPICapable::icon(QStringLiteral("Trash.png"))));
  useTheme(1);
  EXPECT_EQ(image(reset->icon()), image(DPICapable::icon(QStringLiteral("TrashDark.png"))));
  // Two icons that failed to load would both give empty images and pass the equality checks; this
  // check makes sure that the two files really differ.
  EXPECT_NE(image(reset->icon()), image(DPICapable::icon(QStringLiteral("Trash.png"))));
}

}  // namespace
