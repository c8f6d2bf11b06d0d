// Building a profile on the profile page as a user does: from an area
// dragged in the flat patch, through the Profile menu, the page's toolbar
// and the view's context menu; Auto Profile finding its own area; Auto Fine-Tune and Undo Last
// Fine-Tuning; the profile applied to the clip.
#include <gtest/gtest.h>

#include <QContextMenuEvent>
#include <QMessageBox>
#include <QPushButton>
#include <cmath>
#include <cstring>

#include "engine/profiles/noise_profile.h"
#include "host/sequence_data.h"
#include "tests/ui/workflow/workflow_fixtures.h"
#include "tools/hostsim/clip_generator.h"

namespace {

using namespace workflow_fixtures;

class ProfileBuildingWorkflow : public WorkflowTest {
 protected:
  // Reads the profile stored with the clip.
  void readStoredProfile(NoiseProfile& stored) {
    auto* block = reinterpret_cast<SequenceData*>(host->blockBytes(clip));
    bool rebuild = false;
    EXPECT_EQ(stored.readFromBuffer(block->profileArea, kProfileAreaBytes, &rebuild), 0);
  }
};

QAbstractButton* toolbarButton(FiltrationTaskEditorForm& form, const char* name) {
  return profilePageOf(form)->findChild<QAbstractButton*>(QString::fromLatin1(name));
}

// Whether the profile's area means are the flat patch's colour.
void expectPatchMeans(const NoiseProfile& p) {
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(p.auxiliaryWords[c], ClipGenerator::patchValue(c) * 255.0, 2.0) << "channel " << c;
}

TEST_F(ProfileBuildingWorkflow, ProfilesFromTheDraggedAreaThroughMenusAndToolbar) {
  const QRect area(250, 110, 140, 140);  // inside the 160 x 160 patch at (240, 100)
  struct Way {
    const char* what;
    std::function<void(FiltrationTaskEditorForm&)> start;
  } ways[] = {
      {"Profile menu",
       [](FiltrationTaskEditorForm& form) {
         EXPECT_TRUE(pickMenuItem(form.menu(), {QStringLiteral("Profile"), QStringLiteral("Auto Profile")}));
       }},
      {"toolbar", [](FiltrationTaskEditorForm& form) { click(toolbarButton(form, "autoProfileButton")); }},
      {"the view's context menu",
       [this, area](FiltrationTaskEditorForm& form) {
         contextMenuChoice = QStringLiteral("Auto Profile Using Selected Area");
         rightClickInImage(profilePageOf(form)->view(), area.center());
         EXPECT_TRUE(contextMenuItems.contains(contextMenuChoice)) << contextMenuItems.join(", ").toStdString();
       }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.what);
    boxes.clear();
    // A small-area warning may ask; the user goes on.
    boxAnswers.assign(4, int(QMessageBox::Yes));
    openWindow([&](FiltrationTaskEditorForm& form) {
      ProfilePageView* view = profilePageOf(form)->view();
      // A fresh profile, so that the built one shows.
      ASSERT_TRUE(pickMenuItem(form.menu(), {QStringLiteral("Profile"), QStringLiteral("New")}));
      ASSERT_FALSE(form.task()->profile->ready);
      dragInImage(view, area.topLeft(), area.topLeft() + QPoint(area.width(), area.height()));
      ASSERT_EQ(view->selectionRect(), area);
      way.start(form);
      ASSERT_TRUE(waitUntilIdle(form));
      const NoiseProfile& built = *form.task()->profile;
      EXPECT_TRUE(built.ready);
      EXPECT_EQ(built.areaWidth, area.width());
      EXPECT_EQ(built.areaHeight, area.height());
      expectPatchMeans(built);
      // The area stays selected.
      EXPECT_EQ(view->selectionRect(), area);
      click(form.applyButton);
    });
    EXPECT_EQ(boxes.filter(QStringLiteral("Error")).size(), 0) << boxes.join(QLatin1Char('\n')).toStdString();
    NoiseProfile stored;
    readStoredProfile(stored);
    EXPECT_TRUE(stored.ready);
    EXPECT_EQ(stored.areaWidth, area.width());
    EXPECT_EQ(stored.areaHeight, area.height());
    expectPatchMeans(stored);
  }
}

TEST_F(ProfileBuildingWorkflow, AutoProfileAutoFineTuneAndUndo) {
  boxAnswers.assign(4, int(QMessageBox::Yes));
  openWindow([&](FiltrationTaskEditorForm& form) {
    ProfilePageView* view = profilePageOf(form)->view();
    ASSERT_TRUE(pickMenuItem(form.menu(), {QStringLiteral("Profile"), QStringLiteral("New")}));
    ASSERT_FALSE(view->hasSelection());
    // Without a selection Auto Profile finds the flat patch itself and selects what it used.
    click(toolbarButton(form, "autoProfileButton"));
    ASSERT_TRUE(waitUntilIdle(form));
    NoiseProfile& p = *form.task()->profile;
    ASSERT_TRUE(p.ready);
    ASSERT_TRUE(view->hasSelection());
    const QRect found = view->selectionRect();
    EXPECT_TRUE(patchRect().contains(found)) << found.x() << "," << found.y() << " " << found.width() << "x"
                                             << found.height();
    EXPECT_EQ(p.areaWidth, found.width());
    EXPECT_EQ(p.areaHeight, found.height());
    expectPatchMeans(p);

    // The fine-tuning tools are the advanced mode's. Auto Fine-Tune measures
    // the levels over the whole frame after a reset; Undo takes them back.
    ASSERT_TRUE(pickMenuItem(form.menu(), {QStringLiteral("Tools"), QStringLiteral("Advanced Mode")}));
    ASSERT_EQ(form.editorMode(), 1);
    ASSERT_TRUE(pickMenuItem(form.menu(), {QStringLiteral("Profile"), QStringLiteral("Reset Fine-Tuning Results")}));
    ASSERT_TRUE(waitUntilIdle(form));
    auto* shown = form.findChild<QLabel*>(QStringLiteral("fineTuningLabel"));
    ASSERT_TRUE(shown && shown->isVisible());
    auto percent = [](float completeness) { return QStringLiteral("%1%").arg(std::lround(completeness * 100.0f)); };
    NoiseLevelRecord before[kProfileChannelCount][kProfileLevelCount];
    std::memcpy(before, p.levels, sizeof before);
    const float completenessBefore = p.fineTuneCompleteness();
    EXPECT_EQ(shown->text(), percent(completenessBefore));

    click(toolbarButton(form, "autoFineTuneButton"));
    ASSERT_TRUE(waitUntilIdle(form));
    EXPECT_NE(std::memcmp(before, p.levels, sizeof before), 0);
    EXPECT_GT(p.fineTuneCompleteness(), completenessBefore);
    EXPECT_EQ(shown->text(), percent(p.fineTuneCompleteness()));
    EXPECT_NE(shown->text(), percent(completenessBefore));

    ASSERT_TRUE(pickMenuItem(form.menu(), {QStringLiteral("Profile"), QStringLiteral("Undo Last Fine-Tuning")}));
    ASSERT_TRUE(waitUntilIdle(form));
    EXPECT_EQ(std::memcmp(before, p.levels, sizeof before), 0);
    EXPECT_EQ(shown->text(), percent(completenessBefore));
  });
  EXPECT_EQ(boxes.filter(QStringLiteral("Error")).size(), 0) << boxes.join(QLatin1Char('\n')).toStdString();
}

}  // namespace
