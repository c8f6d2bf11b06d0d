// The zoom view: fit table and its deferral, wheel steps, readout, linked
// views, sync suppression, the pinch's choice, and image replacement with a
// progress bar in the scene.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QWheelEvent>
#include <memory>

#include "tests/ui/viewer/viewer_test_images.h"
#include "ui/viewer/src_image_graphics_item.h"
#include "ui/viewer/zoom_view.h"
#include "ui/viewer/zoom_view_progress_bar.h"

namespace {

// A flat colour is enough here, as most of these tests look at sizes and indices and not at
// pixels.
TestFrame<> frameOf(int width, int height) { return uniformFrame(width, height, stUInt8, false, 40, 80, 120); }

struct FitCase {
  int imageWidth, imageHeight, viewWidth, viewHeight;
  bool allowZoomIn;
  int index;
};

class ZoomFit : public ::testing::TestWithParam<FitCase> {};

TEST_P(ZoomFit, HighestFactorThatFits) {
  const FitCase c = GetParam();
  TestFrame<> frame = frameOf(c.imageWidth, c.imageHeight);
  ZoomView view(nullptr, true);
  view.resize(c.viewWidth, c.viewHeight);
  view.setSrcImage(frame.get(), nullptr, QRect(), false);
  // The view is shown before the fit is requested because a hidden view puts the fit off, and the
  // index would still be the old one.
  view.show();
  view.zoomFit(c.allowZoomIn);
  EXPECT_EQ(view.zoomIndex(), c.index);
}

// A 100x80 image fits 400x300 up to a factor of min(400 / 100, 300 / 80) = 3.75; without
// allowZoomIn it stops at index 8, factor 1. 800x600 fits exactly at one half, while 800x610 would
// need 305 rows there and drops one index. For 10000x10000 the result stays at the lowest index,
// 0.
INSTANTIATE_TEST_SUITE_P(Table, ZoomFit,
                         ::testing::Values(FitCase{100, 80, 400, 300, false, 8}, FitCase{100, 80, 400, 300, true, 10},
                                           FitCase{800, 600, 400, 300, true, 7}, FitCase{800, 610, 400, 300, false, 6},
                                           FitCase{10000, 10000, 400, 300, true, 0}));

TEST(ZoomView, FitOnAHiddenViewWaitsForTheShow) {
  TestFrame<> frame = frameOf(800, 600);
  ZoomView view(nullptr, true);
  view.resize(400, 300);
  view.setSrcImage(frame.get(), nullptr, QRect(), false);
  // The spy is in place before the request, so the single signal shows that the fit took effect
  // once, at the show, and not already in zoomFit.
  QSignalSpy changes(&view, &ZoomView::zoomIndexChanged);
  view.zoomFit(false);
  EXPECT_EQ(view.zoomIndex(), 8);
  EXPECT_TRUE(view.fitPending);
  view.show();
  EXPECT_EQ(view.zoomIndex(), 7);
  EXPECT_EQ(changes.count(), 1);
}

void wheel(ZoomView& view, int delta) {
  // Only the angle delta is filled in, where 120 is one notch of a common wheel; the pixel delta
  // stays null.
  QWheelEvent event(QPointF(10, 10), view.viewport()->mapToGlobal(QPoint(10, 10)), QPoint(), QPoint(0, delta),
                    Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(view.viewport(), &event);
}

TEST(ZoomView, WheelStepsAndRemainders) {
  TestFrame<> frame = frameOf(64, 48);
  ZoomView view(nullptr, true);
  view.setSrcImage(frame.get(), nullptr, QRect(), false);
  // Half a notch is kept as a remainder: 60 changes nothing, and the next 60 completes 120 and
  // steps to 9.
  wheel(view, 60);
  EXPECT_EQ(view.zoomIndex(), 8);
  wheel(view, 60);
  EXPECT_EQ(view.zoomIndex(), 9);
  EXPECT_EQ(view.wheelRemainder, 0);
  // Two notches in one event still make a single step, with nothing carried over.
  wheel(view, 240);
  EXPECT_EQ(view.zoomIndex(), 10);
  EXPECT_EQ(view.wheelRemainder, 0);
  // -150 is one step down, and the -30 left over is kept with its sign.
  wheel(view, -150);
  EXPECT_EQ(view.zoomIndex(), 9);
  EXPECT_EQ(view.wheelRemainder, -30);
  view.changeZoom(12);
  // Created after the jump to 12, so that jump is not counted. Zooming in at the top index and out
  // at index 0 are both silent, which leaves the one signal of changeZoom(0).
  QSignalSpy changes(&view, &ZoomView::zoomIndexChanged);
  view.zoomIn();
  view.changeZoom(0);
  view.zoomOut();
  EXPECT_EQ(changes.count(), 1);
}

TEST(ZoomView, ReadoutRoundsAndReportsNothingAfterLeaving) {
  // Each sample is x + y + plane, so a readout shows which pixel and plane it came from: red,
  // plane 0, at (3, 3) is 6. It is stored as 6 x 257 = 1542 and must come back on the 0..255
  // scale.
  TestFrame<> frame(64, 48, stUInt16, false, false, [](int plane, int x, int y) { return x + y + plane; });
  ZoomView view(nullptr, true);
  view.setAlignment(Qt::AlignLeft | Qt::AlignTop);
  view.resize(200, 150);
  view.setSrcImage(frame.get(), nullptr, QRect(), false);
  QSignalSpy readouts(&view, &ZoomView::mouseCoordsChanged);
  QEvent enter(QEvent::Enter);
  QApplication::sendEvent(&view, &enter);
  // The position is fractional on purpose: (2.5, 3.49) rounds to (3, 3), whereas cutting off the
  // fraction would give (2, 3).
  QMouseEvent move(QEvent::MouseMove, QPointF(2.5, 3.49), view.viewport()->mapToGlobal(QPoint(2, 3)), Qt::NoButton,
                   Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(view.viewport(), &move);
  ASSERT_GE(readouts.count(), 1);
  QList<QVariant> last = readouts.takeLast();
  EXPECT_EQ(last.at(1).toPoint(), QPoint(3, 3));
  EXPECT_NEAR(last.at(3).toFloat(), 6.0f, 1e-4);  // red of pixel (3, 3)
  EXPECT_EQ(last.at(7).toSize(), QSize(64, 48));
  EXPECT_EQ(last.at(8).toInt(), stUInt16);
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(&view, &leave);
  // If leaving emitted nothing, this would find an older readout at best, or an empty list; the
  // position (-1, -1) marks the pointer as being outside.
  last = readouts.takeLast();
  EXPECT_EQ(last.at(1).toPoint(), QPoint(-1, -1));
  EXPECT_EQ(last.at(3).toFloat(), 0.0f);
}

// Two views that follow each other.
class LinkedViews : public ::testing::Test {
 protected:
  LinkedViews() : frame(frameOf(64, 48)) {
    for (ZoomView* view : {&a, &b}) {
      view->resize(100, 80);
      view->setSrcImage(frame.get(), nullptr, QRect(), false);
    }
    DependencyLink toB;
    toB.view = &b;
    toB.alignWhenSteady = true;
    // Copying the link carries over alignWhenSteady, so both directions behave alike and differ
    // just in their target.
    DependencyLink toA = toB;
    toA.view = &a;
    a.dependents.push_back(toB);
    b.dependents.push_back(toA);
  }
  TestFrame<> frame;
  ZoomView a{nullptr, true};
  ZoomView b{nullptr, false};
};

// The links form a cycle: a pushes to b, whose own link points back to a. One signal per view and
// step shows that the push stops there instead of going round.
TEST_F(LinkedViews, EachEmitsOnceWithoutPingPong) {
  QSignalSpy fromA(&a, &ZoomView::zoomIndexChanged), fromB(&b, &ZoomView::zoomIndexChanged);
  a.zoomIn();
  EXPECT_EQ(fromA.count(), 1);
  EXPECT_EQ(fromB.count(), 1);
  EXPECT_EQ(b.zoomIndex(), 9);
  b.zoomOut();
  EXPECT_EQ(fromA.count(), 2);
  EXPECT_EQ(fromB.count(), 2);
  EXPECT_EQ(a.zoomIndex(), 8);
  a.setLevelAdjustment(70);
  EXPECT_EQ(b.levelAdjustment, 70);
}

TEST_F(LinkedViews, SuppressedViewNeitherPushesNorTakes) {
  // Set by hand to hold b out of the sync. a then goes to 9 while b stays at 8, and b's own step
  // down does not reach a.
  b.syncSuppressCount = 1;
  a.zoomIn();
  EXPECT_EQ(b.zoomIndex(), 8);
  b.zoomOut();
  EXPECT_EQ(a.zoomIndex(), 9);
  // The deferred value-0 event lowers the counter and pushes.
  ZoomView::postSyncDependentViewsEvent(&a, 0, {&b});
  // The event is posted, not sent, so nothing happens until the queue is processed. After that b
  // has given up its own index and taken a's 9.
  QApplication::processEvents();
  EXPECT_EQ(b.syncSuppressCount, 0);
  EXPECT_EQ(b.zoomIndex(), 9);
}

// The first argument scales the factor of the start index, and the nearest factor in the table
// wins. From index 8, factor 1, a pinch of 2.0 lands on 9 and 1.4 stays at 8, while 100 ends at
// the top index, 12.
TEST(ZoomView, PinchChoosesTheNearestFactor) {
  EXPECT_EQ(ZoomView::pinchZoomIndex(2.0, 8), 9);
  EXPECT_EQ(ZoomView::pinchZoomIndex(1.4, 8), 8);
  EXPECT_EQ(ZoomView::pinchZoomIndex(1.5, 8), 8);  // a tie keeps the earlier index
  EXPECT_EQ(ZoomView::pinchZoomIndex(0.3, 8), 6);
  EXPECT_EQ(ZoomView::pinchZoomIndex(100.0, 8), 12);
  EXPECT_EQ(ZoomView::pinchZoomIndex(1.0, 3), 3);

  TestFrame<> frame = frameOf(64, 48);
  ZoomView view(nullptr, true);
  view.setSrcImage(frame.get(), nullptr, QRect(), false);
  view.handlePinch(Qt::GestureStarted, false, 1.0);
  view.handlePinch(Qt::GestureUpdated, true, 2.0);
  EXPECT_EQ(view.zoomIndex(), 9);
  // The scale counts from the start of the gesture, not from the last update. 3.9 applied to the
  // starting factor 1 gives 11; applied to the factor 2 already reached it would be 7.8 and end at
  // 12. Cancelling goes back to the index of the start, 8.
  view.handlePinch(Qt::GestureUpdated, true, 3.9);
  EXPECT_EQ(view.zoomIndex(), 11);
  view.handlePinch(Qt::GestureCanceled, false, 3.9);
  EXPECT_EQ(view.zoomIndex(), 8);
}

// A view that keeps its progress bar on the image item, as the page views do.
class ProgressView : public ZoomView {
 public:
  ProgressView() : ZoomView(nullptr, true) {}
  void updateSceneItems(bool show) override {
    // Reparenting is skipped while there is no image item or the bar already hangs on the current
    // one. A QGraphicsItem deletes its children with itself, so the bar's lifetime is tied to an
    // item that is replaced along with the image.
    if (imageItem && progressBar->frame->parentItem() != imageItem) progressBar->setParentItem(imageItem);
    updateProgressBar(show, QRectF(0, 0, 64, 48));
  }
};

TEST(ZoomView, ReplacingImagesOfViewsWithProgressBarsFreesNothingTwice) {
  TestFrame<> first = frameOf(64, 48), second = frameOf(32, 24);
  // Held by pointer so that the test sets the order of destruction itself.
  auto main = std::make_unique<ProgressView>();
  auto dependent = std::make_unique<ProgressView>();
  DependencyLink link;
  link.view = dependent.get();
  link.syncImage = true;
  link.syncProgress = true;
  main->dependents.push_back(link);
  main->setSrcImage(first.get(), nullptr, QRect(), false);
  main->setProgress(50);
  EXPECT_EQ(dependent->progress, 50);
  EXPECT_EQ(dependent->progressBar->frame->parentItem(), dependent->imageItem);
  main->setSrcImage(second.get(), nullptr, QRect(), false);
  // The same image again, with the last argument changed, takes the replacement path once more
  // while the bars are in use.
  main->setSrcImage(second.get(), nullptr, QRect(), true);
  main->setProgress(70);
  EXPECT_EQ(main->progressBar->frame->parentItem(), main->imageItem);
  EXPECT_EQ(dependent->srcImage(), second.get());
  main->setSrcImage(nullptr, nullptr, QRect(), false);
  EXPECT_EQ(dependent->srcImage(), nullptr);
  main->setSrcImage(first.get(), nullptr, QRect(), false);
  main->setProgress(20);
  // The link holds a plain pointer to the dependent view, so it is removed before that view is
  // destroyed.
  main->dependents.clear();
  dependent.reset();
  main.reset();
}

}  // namespace
