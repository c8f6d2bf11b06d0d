// The page framework on a test window with one plain page: viewer modes and
// layouts, the navigator side button, the resize watch, the viewer toolbar's
// readouts and the page toolbar's items.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QLabel>
#include <QSignalSpy>

#include "platform/desktop/mouse_buttons.h"
#include "tests/ui/editor/window/shell_fixtures.h"
#include "ui/editor/common_toolbar.h"
#include "ui/viewer/viewer_toolbar.h"

namespace {

// Drives an editor page and its toolbars and reads the outcome back from the views, labels and
// emitted signals. The fixture's member order matters: the options are installed before the task
// and window are built, and on destruction the window goes before the task it points to. SetUp
// attaches a 64x48 task, after which a test changes the mode on the page or emits a toolbar signal
// as a user's click would. Tests that attach a local task put the fixture's task back before the
// local one is destroyed. The resize watch and the toolbar layout need no window and build their
// widget directly.
struct PageFixture : ::testing::Test {
  OptionsScope options;
  std::unique_ptr<VITask> task = makeTask(64, 48);
  TestEditorForm window{task.get()};
  TestPage* page = window.page;
  void SetUp() override { window.setTask(task.get()); }
  // The result holds the row in x and the column in y, so QPoint(0, 1) is the right neighbour of
  // the first cell. The view has to be in the grid: getItemPosition() writes nothing for an index
  // of -1.
  QPoint cell(int view) {
    int row, column, rowSpan, columnSpan;
    QGridLayout* grid = page->grid();
    grid->getItemPosition(grid->indexOf(page->views()[view]), &row, &column, &rowSpan, &columnSpan);
    return QPoint(row, column);
  }
};

TEST_F(PageFixture, ModesGiveOneOrFourViewsWithCellsChannelsAndLinks) {
  EXPECT_EQ(page->views().size(), 1);
  // Cells and channels are listed for views 1 to 3, as view 0 stays in the first cell. In layout
  // 0, view 1 stands at row 0, column 1 and shows channel 2.
  struct Case {
    int layout;
    QPoint cells[3];
    int channels[3];
  } cases[] = {{0, {{0, 1}, {1, 0}, {1, 1}}, {2, 1, 3}},
               {1, {{1, 0}, {1, 1}, {1, 2}}, {1, 2, 3}},
               {2, {{0, 1}, {1, 1}, {2, 1}}, {1, 2, 3}}};
  for (const Case& c : cases) {
    page->setViewerMode(2, c.layout);
    ASSERT_EQ(page->views().size(), 4) << c.layout;
    EXPECT_EQ(cell(0), QPoint(0, 0));
    for (int i = 1; i <= 3; ++i) {
      EXPECT_EQ(cell(i), c.cells[i - 1]) << c.layout << " view " << i;
      EXPECT_EQ(page->views()[i]->channelMode(), c.channels[i - 1]) << c.layout << " view " << i;
      EXPECT_EQ(page->views()[i]->objectName(), QString::number(i));
    }
    for (int i = 0; i < 4; ++i) {
      const auto& links = page->views()[i]->dependents;
      ASSERT_EQ(links.size(), 3u);
      for (const DependencyLink& link : links) {
        const int j = page->views().indexOf(link.view);
        EXPECT_EQ(link.syncImage, i == 0);
        // In layouts 1 and 2 scroll values are copied among the three small views but not between
        // them and view 0. In layout 1 the link from 1 to 2 compares false with false and copies,
        // while the link from 0 to 1 compares false with true and does not.
        EXPECT_EQ(link.copyScrollValues, ((j == 0) == (i == 0)) || c.layout == 0);
        EXPECT_EQ(link.alignWhenSteady, j != 0 || c.layout == 0);
        EXPECT_EQ(link.alignToPointer, i == 0 && c.layout != 0);
        EXPECT_FALSE(link.alignAlways || link.syncProgress);
      }
    }
  }
  page->setViewerMode(0, 1);
  EXPECT_EQ(page->views().size(), 1);
  EXPECT_TRUE(page->views()[0]->dependents.empty());
}

TEST_F(PageFixture, CapsGreyFramesAndTheFastPath) {
  QSignalSpy changed(page, &CommonEditorPage::viewerModeChanged);
  page->maxMode = 0;
  page->setViewerMode(2, -1);
  EXPECT_EQ(changed.count(), 0);
  EXPECT_EQ(page->currentViewerMode(), 0);
  page->maxMode = 6;
  page->setViewerMode(4, 1);
  // These pointers are only compared later, not followed, because the layout change below replaces
  // the views.
  const QList<ZoomView*> before = page->views();
  page->setViewerMode(5, 1);
  // Going from mode 4 to 5 within one layout keeps the same view objects and just switches their
  // channels.
  EXPECT_EQ(page->views(), before);
  EXPECT_EQ(page->views()[1]->channelMode(), 10);
  page->setViewerMode(5, 2);
  ASSERT_EQ(page->views().size(), 4);
  EXPECT_NE(page->views()[1], before[1]);
  // A grey frame: colour modes fall back to Normal, 1 and 4 stay.
  auto grey = makeTask(64, 48, 0, true);
  window.setTask(grey.get());
  page->setViewerMode(3, 1);
  EXPECT_EQ(page->currentViewerMode(), 0);
  page->setViewerMode(4, 1);
  EXPECT_EQ(page->currentViewerMode(), 4);
  // The window outlives the local grey task, so it must stop pointing to it before the test
  // returns.
  window.setTask(task.get());
}

TEST_F(PageFixture, AllocationFailureShowsNormalAndRestoreReturns) {
  page->setViewerMode(5, 2);
  // The signal stands in for a real failed allocation. The page drops to mode 0 but remembers the
  // request, so restoring gives 5 with layout 2 again.
  emit task->freqImage->allocateFailed(FreqImage::chSecond, FreqImage::fmNormal);
  EXPECT_EQ(page->currentViewerMode(), 0);
  EXPECT_EQ(page->currentViewerLayout(), 2);
  EXPECT_EQ(page->views().size(), 1);
  page->restoreRequestedViewerMode();
  EXPECT_EQ(page->currentViewerMode(), 5);
  EXPECT_EQ(page->currentViewerLayout(), 2);
}

TEST_F(PageFixture, TheToolbarAndThePageFollowEachOther) {
  page->setViewerMode(1, 0);
  ViewerToolbar* bar = page->toolbar();
  EXPECT_EQ(bar->viewerModeButton->currentAction(0), 1);
  EXPECT_EQ(bar->viewerModeButton->currentAction(1), 0);
  emit bar->viewerModeChanged(2, 1);
  EXPECT_EQ(page->currentViewerMode(), 2);
  QSignalSpy level(page, &CommonEditorPage::levelAdjustmentChanged);
  page->setLevelAdjustment(50);
  // Setting 50 through the page stays silent, whereas 60 through the toolbar reaches the page and
  // signals once.
  EXPECT_EQ(level.count(), 0);
  bar->setLevelAdjustment(60);
  EXPECT_EQ(page->levelAdjustment(), 60);
  EXPECT_EQ(level.count(), 1);
}

TEST_F(PageFixture, SideButtonLengthAndPosition) {
  struct {
    // The top is half of what the button leaves free, rounded down: (120 - 70) / 2 = 25 and (90 -
    // 53) / 2 = 18.
    int panel, length, y;
  } cases[] = {{120, 70, 25}, {90, 53, 18}};
  for (const auto& c : cases) {
    page->panelHeight = c.panel;
    QPixmap button;
    QRect rect;
    page->composeSideButton(&button, &rect);
    EXPECT_EQ(rect.height(), c.length) << c.panel;
    EXPECT_EQ(rect.top(), c.y) << c.panel;
    EXPECT_EQ(rect.left(), 1);
  }
}

TEST(PageResizeWatch, OneViewUpdateAfterTheButtonIsReleased) {
  OptionsScope options;
  TestPage lone(nullptr);
  TestPage* page = &lone;
  const int previous = setEventButtonStateOverride(Qt::LeftButton);
  page->show();
  for (int i = 0; i < 5; ++i) {
    page->resize(400 + 10 * i, 300);
    // The wait runs the event loop, so an update timer would get its chance to fire while the
    // button counts as held.
    shell_fixtures::waitMs(60);
  }
  EXPECT_EQ(page->viewUpdates, 0);
  setEventButtonStateOverride(0);
  QElapsedTimer released;
  released.start();
  while (page->viewUpdates == 0 && released.elapsed() < 1000) QApplication::processEvents(QEventLoop::AllEvents, 5);
  EXPECT_LE(released.elapsed(), 150);
  // The extra wait would expose a second, late update.
  shell_fixtures::waitMs(250);
  EXPECT_EQ(page->viewUpdates, 1);
  setEventButtonStateOverride(previous);
}

TEST_F(PageFixture, PartsEnabledByMask) {
  page->setPartsEnabled(12, false);
  EXPECT_FALSE(page->toolbar()->isEnabled());
  EXPECT_TRUE(page->mainView()->isEnabled());
  page->setPartsEnabled(12, true);
  EXPECT_TRUE(page->toolbar()->isEnabled());
}

// ---- viewer toolbar

TEST_F(PageFixture, ReadoutsAndDescription) {
  ViewerToolbar* bar = page->toolbar();
  bar->updateCoordsOrSize(true, QPoint(3, 4), QSize(0, 0), 12.345f, 255.0f, 0.5f, 1.0f, QSize(64, 48), 0);
  // The third decimal is dropped, not rounded up, and a whole value such as 255 shows no decimals.
  EXPECT_EQ(bar->rLabel->text(), QStringLiteral("R:12.34"));
  EXPECT_EQ(bar->gLabel->text(), QStringLiteral("G:255"));
  EXPECT_EQ(bar->wLabel->text(), QStringLiteral("W:"));
  bar->updateCoordsOrSize(true, QPoint(-1, -1), QSize(20, 10), 1, 2, 3, 1, QSize(), 0);
  EXPECT_EQ(bar->rLabel->text(), QStringLiteral("R:"));
  EXPECT_EQ(bar->wLabel->text(), QStringLiteral("W:20"));
  bar->updateCoordsOrSize(true, QPoint(1, 1), QSize(0, 0), 1, 2, 3, 0, QSize(), 0);
  EXPECT_EQ(bar->bLabel->text(), QStringLiteral("B:"));

  auto fields = makeTask(1920, 1080, 1);
  // Set before the task is attached, because the size label is read straight afterwards. The 1080
  // rows then read as two fields of 540.
  fields->workingImage.fieldLayout = 3;
  window.setTask(fields.get());
  EXPECT_EQ(bar->sizeLabel->text(), QStringLiteral("Fields: 1920x540x2, 16-bit RGB"));
  EXPECT_EQ(bar->imageDescription(0, true), QStringLiteral("Fields: 1920x540x2, 8-bit RGB"));
  EXPECT_FALSE(bar->imageInfoButton->isEnabled());
  const QFontMetrics metrics(bar->smallFont);
  // The minimum width fits the widest readout plus 4 pixels: two decimals for 16-bit samples, none
  // for 8-bit.
  EXPECT_EQ(bar->rLabel->minimumWidth(), metrics.horizontalAdvance(QStringLiteral("R:888.88")) + 4);
  window.setTask(task.get());
  EXPECT_EQ(bar->rLabel->minimumWidth(), metrics.horizontalAdvance(QStringLiteral("R:888")) + 4);
}

TEST_F(PageFixture, ZoomItemTextsAndWheelDirections) {
  ViewerToolbar* bar = page->toolbar();
  QStringList texts;
  for (QAction* a : bar->zoomButton->actionsMenu()->actions()) texts.append(a->isSeparator() ? "|" : a->text());
  EXPECT_EQ(texts, (QStringList{"5%", "10%", "12.5%", "16.7%", "20%", "25%", "33.3%", "50%", "|", "100%", "|",
                                "200%", "300%", "400%", "800%", "|", "Zoom to fit"}));
  QSignalSpy zoom(bar, &ViewerToolbar::zoomIndexChanged);
  bar->setZoomIndex(3);
  // The number of signals is left open; what counts is that the last one carries index 3.
  ASSERT_GE(zoom.count(), 1);
  EXPECT_EQ(zoom.last()[0].toInt(), 3);
  EXPECT_EQ(bar->zoomButton->currentAction(0), 3);
  EXPECT_EQ(page->mainView()->zoomIndex(), 3);
}

// ---- page toolbar items

TEST(CommonToolbar, ItemsStandRightAlignedWithTwoPixelGaps) {
  CommonToolbar bar(nullptr);
  bar.resize(200, 30);
  QPixmap a(20, 10), b(30, 16);
  bar.items.insert(0, {a, QString(), QStringLiteral("first")});
  bar.items.insert(1, {b, QString(), QStringLiteral("second")});
  // The last item ends 8 pixels before the right edge: 200 - 8 - 30 = 162, then 162 - 2 - 20 =
  // 140. Vertically they are centred: (30 - 10) / 2 = 10 and (30 - 16) / 2 = 7.
  EXPECT_EQ(bar.itemPosition(0), QPoint(140, 10));
  EXPECT_EQ(bar.itemPosition(1), QPoint(162, 7));
}

}  // namespace
