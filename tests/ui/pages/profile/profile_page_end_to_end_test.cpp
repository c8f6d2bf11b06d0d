// Auto Profile without a selection, end to end: on a 640 x 480 textured
// frame with a flat noisy patch the task's real search finds the patch, the
// page selects it as a found area, and the task takes the profile it built.
#include <QSignalSpy>

#include "tests/ui/pages/profile/profile_page_fixtures.h"

namespace {

using namespace profile_page_fixtures;

TEST_F(ProfilePageTest, AutoProfileFindsTheFlatPatchAndTakesItsProfile) {
  const Patch patch{300, 180, 220};
  VITask task;
  fillTask(task, 640, 480, patch);
  auto window = openWindow(task);
  ProfilePage* page = pageOf(*window);
  ProfilePageView* view = page->view();
  ASSERT_FALSE(view->hasSelection());
  ASSERT_FALSE(task.profile->ready);

  // Connected after the page: sees the page's answer.
  std::vector<std::pair<QRect, bool>> found;
  QObject::connect(
      &task, &VITask::finishedFindBuildAndTune, &task,
      [&found](FindFlatAreaError, QRect area, Bool& apply) { found.emplace_back(area, bool(apply)); },
      Qt::DirectConnection);
  QSignalSpy built(&task, &VITask::finishedBuildProfile);
  answers = {QMessageBox::Yes, QMessageBox::Yes};  // should the area found be small
  page->autoBuildProfile();
  EXPECT_EQ(task.currentFunction(), VEThread::funcFindBuildAndTuneProfile);
  ASSERT_TRUE(waitUntil([&] { return !built.isEmpty(); }));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_TRUE(found[0].second);
  EXPECT_TRUE(built.last()[1].value<Bool>());

  // The area lies in the patch and is the page's found-area selection.
  const QRect area = found[0].first;
  EXPECT_TRUE(QRect(patch.x, patch.y, patch.side, patch.side).contains(area)) << area.x() << " " << area.y() << " "
                                                                             << area.width() << " " << area.height();
  EXPECT_TRUE(view->hasSelection());
  EXPECT_EQ(view->selectionRect(), area);
  EXPECT_TRUE(view->selectionMarker);
  EXPECT_EQ(view->boxPen.color(), QColor(15, 15, 255));
  EXPECT_EQ(page->referenceArea, area);
  EXPECT_TRUE(task.profile->ready);
  // Ready profile: Auto Fine-Tune is offered, the hint shows the area's level without a deviation.
  auto* toolbar = qobject_cast<ProfilePageToolbar*>(page->pageToolbar);
  ASSERT_NE(toolbar, nullptr);
  EXPECT_TRUE(toolbar->autoFineTuneButton->isEnabled());
  EXPECT_TRUE(view->selectionBox->hintCaption.startsWith(QStringLiteral("Noise Level: ")));
  EXPECT_FALSE(view->selectionBox->hintCaption.contains(QLatin1Char('%')));
  EXPECT_FALSE(window->windowTitle().contains(QStringLiteral("Profiling")));
  for (const Box& b : boxes) EXPECT_EQ(b.heading, QStringLiteral("Confirm")) << b.text.toStdString();
}

}  // namespace
