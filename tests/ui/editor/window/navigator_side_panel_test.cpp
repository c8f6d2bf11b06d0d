// The navigator side panel: its size limits from the image and the viewer
// frame, the stored size and unfolded state, folding without an image, the
// move button and the edge drag.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <cstdint>
#include <memory>

#include "platform/desktop/command_key.h"
#include "tests/ui/editor/window/shell_fixtures.h"
#include "tests/ui/viewer/viewer_test_images.h"
#include "ui/dialogs/settings_storage.h"
#include "ui/editor/editor_settings.h"
#include "ui/editor/navigator_side_panel.h"
#include "ui/viewer/zoom_view_navigator.h"
#include "ui/widgets/viewer_frame.h"

namespace {

constexpr double kWide = 1920.0 / 1080.0;

TEST(NavigatorFit, LimitsFromTheDiagonalsAndTheFrame) {
  struct Case {
    int maxW, maxH;
    double aspect, diagonal;
    QSize expected;
  };
  const Case cases[] = {
      {500, 275, kWide, 200, QSize(193, 110)},  // 1000 x 600 frame: the minimum
      {500, 275, kWide, 600, QSize(486, 275)},  // ... and the maximum, held by the height limit
      {600, 375, kWide, 600, QSize(542, 306)},  // 1200 x 800 frame
      {500, 275, 1.0 / kWide, 200, QSize(117, 186)},
      // Frames so thin that the inner width or height comes out as 0 keep their size.
      {500, 275, 1e-6, 200, QSize(19, 212)},
      {500, 275, 1e6, 200, QSize(219, 12)},
  };
  for (const Case& c : cases)
    EXPECT_EQ(NavigatorSidePanel::fitSize(99, 99, 19, 12, c.maxW, c.maxH, c.aspect, c.diagonal), c.expected)
        << c.aspect << " " << c.diagonal;
}

TEST(NavigatorFit, StoredSizeChoice) {
  struct Case {
    int bytes, width, height;
    bool commandKey;
    QSize expected;
  };
  const Case cases[] = {
      {4, 300, 200, false, QSize(300, 200)}, {4, 700, 500, false, QSize(480, 360)},
      {4, 100, 80, false, QSize(160, 120)},  {3, 300, 200, false, QSize(160, 120)},
      {5, 300, 200, false, QSize(160, 120)}, {4, 300, 200, true, QSize(160, 120)},
      {4, -300, 200, false, QSize(160, 120)},
  };
  for (const Case& c : cases)
    EXPECT_EQ(NavigatorSidePanel::storedSizeChoice(c.bytes, c.width, c.height, c.commandKey), c.expected)
        << c.bytes << " " << c.width << "x" << c.height;
}

// A viewer frame with a main view, an image and a settings store of the test's own.
class NavigatorPanel : public ::testing::Test {
 protected:
  NavigatorPanel()
      : store(folder.filePath(QStringLiteral("Settings.ini")), QSettings::IniFormat),
        frame(uniformFrame(1920, 1080, stUInt8, false, 30, 40, 50)) {
    previousStore = setEditorSettings(&store);
    previousCommandKey = setCommandKeyDownOverride(0);
    viewerFrame.resize(1000, 600);
    view = new ZoomView(&viewerFrame, true);
    view->setGeometry(0, 0, 1000, 600);
    viewerFrame.show();
  }
  ~NavigatorPanel() override {
    panel.reset();
    setEditorSettings(previousStore);
    setCommandKeyDownOverride(previousCommandKey);
  }
  void storeSize(const void* bytes, int count) {
    writeBlobSetting(store, "NavigatorSidePanel", bytes, count);
  }
  void createAndSetUp(bool withView) {
    panel = std::make_unique<NavigatorSidePanel>(nullptr);
    if (withView) panel->setZoomView(view);
    NavigatorSidePanel::postSetUp(panel.get());
    QApplication::processEvents();
    ASSERT_TRUE(panel->isSetUp());
  }
  void press(QPoint at) {
    QMouseEvent event(QEvent::MouseButtonPress, QPointF(at), QPointF(panel->mapToGlobal(at)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(panel.get(), &event);
  }

  OptionsScope options;
  QTemporaryDir folder;
  QSettings store;
  QSettings* previousStore = nullptr;
  int previousCommandKey = -1;
  TestFrame<> frame;
  ViewerFrame viewerFrame{nullptr};
  ZoomView* view = nullptr;
  std::unique_ptr<NavigatorSidePanel> panel;
};

TEST_F(NavigatorPanel, StoredSizeIsRestoredAndSavedAgain) {
  const int16_t size[2] = {300, 200};
  storeSize(size, 4);
  writeBoolSetting(store, "NavigatorVisible", false);
  createAndSetUp(false);
  EXPECT_EQ(panel->size(), QSize(300, 200));
  EXPECT_FALSE(panel->isUnfolded());
  EXPECT_TRUE(panel->isHidden());
  panel->resize(320, 240);
  panel->setUnfolded(true);  // no view: stays hidden but is marked unfolded
  EXPECT_TRUE(panel->isUnfolded());
  EXPECT_TRUE(panel->isHidden());
  panel.reset();
  int16_t saved[4] = {};
  EXPECT_EQ(readBlobSetting(store, "NavigatorSidePanel", saved, sizeof saved), 4);
  EXPECT_EQ(saved[0], 320);
  EXPECT_EQ(saved[1], 240);
  EXPECT_TRUE(readBoolSetting(store, "NavigatorVisible", false));
}

TEST_F(NavigatorPanel, OversizedUndersizedAndForeignBlobs) {
  struct Case {
    int16_t bytes[2];
    int count;
    QSize expected;
  };
  const Case cases[] = {{{700, 500}, 4, QSize(480, 360)}, {{100, 80}, 4, QSize(160, 120)}, {{300, 200}, 3, QSize(160, 120)}};
  for (const Case& c : cases) {
    storeSize(c.bytes, c.count);
    createAndSetUp(false);
    EXPECT_EQ(panel->size(), c.expected) << c.count << " " << c.bytes[0];
    panel.reset();
  }
}

TEST_F(NavigatorPanel, PanelWithoutSetUpLeavesTheStoreAlone) {
  const int16_t size[2] = {300, 200};
  storeSize(size, 4);
  panel = std::make_unique<NavigatorSidePanel>(nullptr);
  panel->resize(170, 130);
  panel.reset();
  int16_t kept[4] = {};
  ASSERT_EQ(readBlobSetting(store, "NavigatorSidePanel", kept, sizeof kept), 4);
  EXPECT_EQ(kept[0], 300);
  EXPECT_FALSE(store.contains(QStringLiteral("NavigatorVisible")));
}

TEST_F(NavigatorPanel, LimitsFollowTheImageAndTheViewerFrame) {
  view->setSrcImage(frame.get(), nullptr, QRect(), false);
  writeBoolSetting(store, "NavigatorVisible", true);
  createAndSetUp(true);
  EXPECT_EQ(panel->parentWidget(), &viewerFrame);
  EXPECT_FALSE(panel->isWindow());  // laid over the frame, not a window of its own
  EXPECT_EQ(panel->minimumSize(), QSize(193, 110));
  EXPECT_EQ(panel->maximumSize(), QSize(486, 275));
  EXPECT_TRUE(panel->isUnfolded());
  EXPECT_FALSE(panel->isHidden());
  EXPECT_EQ(view->navigatorRect, panel->geometry());
  EXPECT_EQ(panel->zoomViewNavigator->boundView(), view);
  // The default size keeps the image's aspect: a diagonal of 200 inside the edges.
  EXPECT_EQ(panel->size(), QSize(193, 110));
  // Folding clears the view's navigator rectangle.
  panel->setUnfolded(false);
  EXPECT_TRUE(panel->isHidden());
  EXPECT_TRUE(view->navigatorRect.isNull());
}

TEST_F(NavigatorPanel, UnfoldedWithoutAnImageShowsWhenOneArrives) {
  createAndSetUp(true);
  QSignalSpy folds(panel.get(), &NavigatorSidePanel::unfoldStateChanged);
  panel->setUnfolded(true);
  EXPECT_EQ(folds.count(), 1);
  EXPECT_TRUE(panel->isUnfolded());
  EXPECT_TRUE(panel->isHidden());
  view->setSrcImage(frame.get(), nullptr, QRect(), false);
  EXPECT_FALSE(panel->isHidden());
  EXPECT_EQ(view->navigatorRect, panel->geometry());
}

TEST_F(NavigatorPanel, MoveButtonTakesThePanelToTheOtherCorner) {
  options.options.NavigatorPosition = 0;
  view->setSrcImage(frame.get(), nullptr, QRect(), false);
  writeBoolSetting(store, "NavigatorVisible", true);
  createAndSetUp(true);
  ASSERT_EQ(panel->pos(), QPoint(0, 0));
  QSignalSpy moves(panel.get(), &NavigatorSidePanel::positionChanged);
  // The move-to-bottom button sits in the bottom left corner of a top panel.
  press(QPoint(4, panel->height() - 5));
  EXPECT_EQ(panel->hoverZone(), NavigatorSidePanel::zMoveToBottomButton);
  EXPECT_EQ(options.options.NavigatorPosition, 1);
  EXPECT_EQ(moves.count(), 1);
  EXPECT_EQ(panel->pos(), QPoint(0, 600 - panel->height() - 25));
  // And back from the bottom corner with the button at its top left.
  press(QPoint(4, 4));
  EXPECT_EQ(options.options.NavigatorPosition, 0);
  EXPECT_EQ(panel->pos(), QPoint(0, 0));
}

TEST_F(NavigatorPanel, LeftEdgeFoldsAndRightEdgeDragKeepsTheAspect) {
  options.options.NavigatorPosition = 0;
  view->setSrcImage(frame.get(), nullptr, QRect(), false);
  writeBoolSetting(store, "NavigatorVisible", true);
  createAndSetUp(true);
  const QSize start = panel->size();
  // Dragging the right edge by 100 pixels widens the panel and its height follows.
  const QPoint edge(start.width() - 2, start.height() / 2);
  press(edge);
  EXPECT_EQ(panel->hoverZone(), NavigatorSidePanel::zRightEdge);
  EXPECT_EQ(panel->QWidget::cursor().shape(), Qt::SizeHorCursor);
  const QPoint to = edge + QPoint(100, 0);
  QMouseEvent move(QEvent::MouseMove, QPointF(to), QPointF(panel->mapToGlobal(to)), Qt::NoButton, Qt::LeftButton,
                   Qt::NoModifier);
  QApplication::sendEvent(panel.get(), &move);
  EXPECT_EQ(panel->width(), start.width() + 100);
  EXPECT_EQ(panel->height(), static_cast<int>(12 + (start.width() + 100 - 19) / kWide));
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(to), QPointF(panel->mapToGlobal(to)), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(panel.get(), &release);
  // A press on the left edge (with the hide tab) folds the panel.
  press(QPoint(3, panel->height() / 2));
  EXPECT_FALSE(panel->isUnfolded());
  EXPECT_TRUE(panel->isHidden());
}

}  // namespace
