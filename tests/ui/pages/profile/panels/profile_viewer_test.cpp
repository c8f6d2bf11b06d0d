// The profile viewer dialog over a task's profile.
#include <QGraphicsTextItem>
#include <cstdio>
#include <QSettings>
#include <QShortcut>

#include "engine/filter/engine/color_space_info.h"
#include "engine/imagefiles/exif_info.h"
#include "host/shell/global_flags.h"
#include "tests/ui/pages/profile/panels/panels_fixtures.h"

namespace {

using panels_fixtures::PanelsTest;
using ProfileViewerTest = PanelsTest;

// A ready profile whose every model band is level.
void fillProfile(NoiseProfile& p, float level, int colorSpace) {
  // Cleared first, so that the fields not set here, such as the clipping flags and the samples,
  // don't hold leftovers.
  p.reset();
  for (int m = 0; m < 6; ++m)
    for (int b = 0; b < 5; ++b) p.models[m].values[b] = level;
  p.colorSpace = colorSpace;
  p.ready = 1;
}

TEST_F(ProfileViewerTest, ClippingLineAndChannelCaptionsPerColourSpace) {
  struct Clip {
    uint8_t flags[3];
    const char* text;
  };
  // The channel letters are R, G and B in both colour spaces, and several of them are joined by
  // commas.
  const Clip clips[] = {{{0, 0, 0}, "not detected"},
                        {{1, 0, 0}, "in R channel!"},
                        {{0, 1, 1}, "in G, B channels!"},
                        {{1, 1, 1}, "in R, G, B channels!"}};
  for (int space : {0, 1}) {
    for (const Clip& c : clips) {
      SCOPED_TRACE(std::string(c.text) + " space " + std::to_string(space));
      VITask task;
      NoiseProfile p;
      fillProfile(p, 2.0f, space);
      for (int i = 0; i < 3; ++i) p.clipping[i] = c.flags[i];
      // The profile has to be in the task before the dialog is built, since the labels are read
      // right after construction.
      task.setProfile(p, QStringLiteral("clip profile"));
      // Declared after the task it points to, so it is destroyed first.
      ProfileViewerDialog dialog(nullptr, &task);
      EXPECT_EQ(dialog.clippingLabel->text(), QString::fromLatin1(c.text));
      const QColor colour = dialog.clippingLabel->palette().color(QPalette::Active, QPalette::WindowText);
      if (c.flags[0] || c.flags[1] || c.flags[2]) {
        EXPECT_EQ(colour, QColor(255, 0, 0));
        // The warning has to stay red in a disabled label too, so both colour groups are checked.
        EXPECT_EQ(dialog.clippingLabel->palette().color(QPalette::Disabled, QPalette::WindowText), QColor(255, 0, 0));
      } else {
        // Without clipping the text has the colour of its caption, not a fixed one, so the check
        // holds in any theme.
        EXPECT_EQ(colour, dialog.clippingCaptionLabel->palette().color(QPalette::Active, QPalette::WindowText));
      }
      QLabel* captions[3] = {dialog.xLevelLabel, dialog.yLevelLabel, dialog.zLevelLabel};
      HistogramWidget* bars[3] = {dialog.xLevelHist, dialog.yLevelHist, dialog.zLevelHist};
      for (int j = 0; j < 3; ++j) {
        EXPECT_EQ(captions[j]->text(), QString::fromLatin1(colorSpaceInfo[space].channels[j].longName));
        // The bar colours pass through the stylist, so the expected ones take the same way from
        // the channel table.
        EXPECT_EQ(bars[j]->barColor(), colorFromWord(stylist->darkenForTheme(colorSpaceInfo[space].channels[j].color)));
      }
      // The uniformity captions don't follow the colour space: they are the same for both values
      // of space.
      EXPECT_EQ(dialog.uniformityYCaptionLabel->text(), QStringLiteral("Luminance"));
      EXPECT_EQ(dialog.uniformityCbCaptionLabel->text(), QStringLiteral("Cb"));
    }
  }
  // The RGB captions and bars in plain words.
  VITask task;
  NoiseProfile p;
  // The loop above takes its expected names from the table the program uses. Fixed words and
  // colours also catch a mistake in that table.
  fillProfile(p, 2.0f, 0);
  task.setProfile(p, QStringLiteral("clip profile"));
  ProfileViewerDialog dialog(nullptr, &task);
  EXPECT_EQ(dialog.xLevelLabel->text(), QStringLiteral("Red"));
  EXPECT_EQ(dialog.zLevelHist->barColor(), QColor(0, 0, 255));
  EXPECT_EQ(dialog.allLevelHist->barColor(), QColor(0, 128, 128));
}

TEST_F(ProfileViewerTest, AllLevelsZeroShowZeroEverywhere) {
  VITask task;
  NoiseProfile p;
  fillProfile(p, 0.0f, 1);
  task.setProfile(p, QStringLiteral("clip profile"));
  ProfileViewerDialog dialog(nullptr, &task);
  // The object name is added to the message because the loop would otherwise not tell which label
  // failed.
  for (QLabel* l : {dialog.sampleLevelValueLabel, dialog.allLevelValueLabel, dialog.xLevelValueLabel,
                    dialog.yLevelValueLabel, dialog.zLevelValueLabel, dialog.hfValueLabel, dialog.mfValueLabel,
                    dialog.lfValueLabel, dialog.vlfValueLabel, dialog.ulfValueLabel})
    EXPECT_EQ(l->text(), QStringLiteral("0.00")) << l->objectName().toStdString();
  // The scale follows the levels down to 0; no smallest maximum is put in its place.
  EXPECT_DOUBLE_EQ(dialog.hfHist->maximumValue(), 0.0);
  EXPECT_EQ(dialog.uniformityYLabel->text(), QStringLiteral("100%"));  // a model below 0.00001 is uniform
}

TEST_F(ProfileViewerTest, QualityAndCompletenessArePercentages) {
  VITask task;
  NoiseProfile p;
  fillProfile(p, 2.0f, 1);
  task.setProfile(p, QStringLiteral("clip profile"));
  ProfileViewerDialog dialog(nullptr, &task);
  // The expected texts come from the profile held by the task, which is the one the dialog shows,
  // and not from the local p.
  EXPECT_EQ(dialog.profileQualityLabel->text(), percentText(double(task.profile->overallQuality())));
  EXPECT_EQ(dialog.fineTuningLabel->text(), percentText(double(task.profile->fineTuneCompleteness())));
  // The sum is 5 x 3 x 4 = 60 and its root 7.746, which two decimals turn into 7.75.
  EXPECT_EQ(dialog.sampleLevelValueLabel->text(), QStringLiteral("7.75"));  // sqrt(5 bands x 3 planes x 2 squared)
}

TEST_F(ProfileViewerTest, ProfileWithoutSamplesShowsTheNoteAndKeepsThePlacement) {
  for (int theme : {0, 1}) {
    SCOPED_TRACE(theme);
    useTheme(theme);
    VITask task;
    NoiseProfile p;
    fillProfile(p, 2.0f, 1);
    task.setProfile(p, QStringLiteral("clip profile"));
    // Removes the placement left by an earlier dialog, such as the one of the first pass, so that
    // the key found below was written by this one.
    store->remove(QStringLiteral("ProfileViewWin"));
    {
      // The inner block ends the dialog's life before the store is checked; the placement has to
      // be written by then.
      ProfileViewerDialog dialog(nullptr, &task);
      EXPECT_EQ(dialog.sampleImage, nullptr);
      ASSERT_TRUE(dialog.noSampleItem);
      EXPECT_EQ(dialog.noSampleItem->toPlainText(), QStringLiteral("Not saved in profile"));
      if (theme == 1) {
        // The note's colour is checked in the dark theme only, where it has to be white.
        EXPECT_EQ(dialog.noSampleItem->defaultTextColor(), QColor(Qt::white));
      }
      EXPECT_EQ(dialog.noiseSampleWrapperFrame->objectName(), QStringLiteral("ProfileSampleViewFrame"));
    }
    EXPECT_TRUE(store->contains(QStringLiteral("ProfileViewWin")));
  }
}

// The metadata box shows the source image's camera data, or says there is none.
TEST_F(ProfileViewerTest, MetadataBoxShowsTheCameraData) {
  ExifInfo exif;
  exif.clear();
  EXPECT_EQ(cameraDataText(exif), QStringLiteral("The profile holds no camera data of its source image."));
  std::snprintf(exif.make, sizeof exif.make, "Maker");
  // The model already begins with the maker's name, so the camera line must not repeat it: "Maker
  // Model X", not "Maker Maker Model X".
  std::snprintf(exif.model, sizeof exif.model, "Maker Model X");
  exif.imageWidth = 40;
  exif.imageHeight = 30;
  exif.iso = 800;
  exif.isoValid = 1;
  // 0.008 s is 1 / 125, so a short exposure is written as a fraction; the 2.5 s further down stays
  // a decimal number. Each of these values comes with its own valid flag.
  exif.exposureTime = 0.008f;
  exif.exposureTimeValid = 1;
  exif.fNumber = 2.8f;
  exif.fNumberValid = 1;
  EXPECT_EQ(cameraDataText(exif), QStringLiteral("Camera: Maker Model X\nImage size: 40 x 30\nISO: 800\n"
                                                 "Exposure time: 1/125 s\nAperture: f/2.8"));
  // This model lacks the maker's name, so the name is put in front: "Maker X100".
  std::snprintf(exif.model, sizeof exif.model, "X100");
  exif.exposureTime = 2.5f;
  const QString text = cameraDataText(exif);
  EXPECT_TRUE(text.startsWith(QStringLiteral("Camera: Maker X100\n"))) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("Exposure time: 2.5 s"))) << text.toStdString();
  // A profile without an EXIF block says so in the box.
  VITask task;
  NoiseProfile p;
  fillProfile(p, 2.0f, 1);
  task.setProfile(p, QStringLiteral("clip profile"));
  ProfileViewerDialog dialog(nullptr, &task);
  EXPECT_EQ(dialog.exifEdit->toPlainText(), QStringLiteral("The profile holds no camera data of its source image."));
}

TEST_F(ProfileViewerTest, EngineBuiltProfileShowsItsSample) {
  VITask task;
  fillTask(task);
  ImageIO* frame = task.frame(task.currentFrameIndex);
  task.buildProfile(frame, kPatch.x, kPatch.y, kPatch.side, kPatch.side, false);
  // The build runs on a thread of the task. Both conditions are needed before the dialog may read
  // the profile: the thread has ended and the profile is ready.
  ASSERT_TRUE(profile_page_fixtures::waitUntil([&] { return task.thread == nullptr && task.profile->ready; }));
  if (!task.profile->samplesPresent) GTEST_SKIP() << "the built profile keeps no sample";
  ProfileViewerDialog dialog(nullptr, &task);
  // The counterpart of the profile without samples: here the picture exists and the note does not.
  ASSERT_TRUE(dialog.sampleImage);
  EXPECT_EQ(dialog.noSampleItem, nullptr);
  EXPECT_EQ(dialog.noiseSampleView->zoomIndex(), 8);
}

TEST_F(ProfileViewerTest, HelpShortcutOnlyWithAHelpFile) {
  VITask task;
  makeReady(task);
  // The flag is global, so its value is kept and put back for the tests that follow.
  const bool previous = helpFilePresent;
  helpFilePresent = false;
  {
    // The shortcut is made, or left out, when the dialog is built, so each value of the flag needs
    // a dialog of its own.
    ProfileViewerDialog dialog(nullptr, &task);
    EXPECT_EQ(dialog.helpShortcut, nullptr);
  }
  helpFilePresent = true;
  {
    ProfileViewerDialog dialog(nullptr, &task);
    ASSERT_TRUE(dialog.helpShortcut);
    EXPECT_EQ(dialog.helpShortcut->key(), QKeySequence(Qt::Key_F1));
  }
  helpFilePresent = previous;
}

}  // namespace

namespace {

TEST_F(ProfileViewerTest, CompiledInTranslationRewordsSomeToolTips) {
  VITask task;
  makeReady(task);
  ProfileViewerDialog dialog(nullptr, &task);
  EXPECT_EQ(dialog.exifEdit->toolTip(), QStringLiteral("Information about the video clip used to build this noise profile"));
  EXPECT_TRUE(dialog.profileQualityLabel->toolTip().contains(QStringLiteral("- use a uniform frame area without any clipping")));
  EXPECT_TRUE(dialog.profileQualityLabel->toolTip().contains(QStringLiteral("(instead of a regular clip)")));
  // The two phrases searched for here and below exclude each other, because the word "image"
  // stands inside the longer one. A tool tip with the wrong wording therefore fails its check.
  for (QLabel* reworded : {dialog.xLevelValueLabel, dialog.hfValueLabel, dialog.mfValueLabel, dialog.lfValueLabel,
                           dialog.vlfValueLabel})
    EXPECT_TRUE(reworded->toolTip().contains(QStringLiteral("-> more elements are"))) << reworded->objectName().toStdString();
  for (QLabel* kept : {dialog.ulfValueLabel, dialog.sampleLevelValueLabel, dialog.allLevelValueLabel})
    EXPECT_TRUE(kept->toolTip().contains(QStringLiteral("-> more image elements are"))) << kept->objectName().toStdString();
}

}  // namespace
