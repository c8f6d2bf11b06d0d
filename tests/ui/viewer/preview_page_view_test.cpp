// The preview page view: the requested rectangle and when it is asked for,
// stale results, the held left button, the selection pens of the filter
// page's two states, the size of a placed selection, the double-click delay
// and the dependent views.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <cmath>

#include "tests/ui/viewer/viewer_test_images.h"
#include "ui/viewer/bresenham_drawer.h"
#include "ui/viewer/hint_graphics_item.h"
#include "ui/viewer/preview_page_view.h"
#include "ui/viewer/zoom_view_label_graphics_item.h"

namespace {

// Opens the protected requests for the tests.
class TestPreviewView : public PreviewPageView {
 public:
  // The default builds the view that sends requests. Passing false builds one that only follows
  // another view, as the last test needs.
  explicit TestPreviewView(bool mainView = true) : PreviewPageView(nullptr, mainView) {}
  using PreviewPageView::imageRectFromVisible;
  using PreviewPageView::requestVisibleAreaPreview;
};

// The two states of the filter settings page.
SelectionState pageState(int limit, int width, QColor color, bool outlined) {
  SelectionState state;
  // One limit serves both sides, so a state covers a square range of sizes.
  state.maxWidth = state.maxHeight = limit;
  state.penStyle = Qt::DashLine;
  state.penWidth = width;
  state.penColor = color;
  state.outlined = outlined;
  // The outline colour is filled in for both states, but the tests expect an outline only where
  // outlined is true.
  state.outlineColor = QColor(0, 0, 0);
  return state;
}

// Holds two plain images of the same size but different colours, so a filtered image can stand in
// for a real result. No filter runs: each test plays the part of the worker by calling
// setPreviewImage itself.
class PreviewView : public ::testing::Test {
 protected:
  PreviewView()
      : frame(uniformFrame(1920, 1080, stUInt8, false, 90, 100, 110)),
        filtered(uniformFrame(1920, 1080, stUInt8, false, 10, 20, 30)) {
    // An image smaller than the viewport then sits in the top left corner instead of being
    // centred.
    view.setAlignment(Qt::AlignLeft | Qt::AlignTop);
    view.resize(640, 400);
    view.show();
  }
  // Gives the view the limits 47 and 1280. A selection of 40 by 200 still falls under the first,
  // because one side within the limit is enough, and 1300 by 1300 falls under neither.
  void addPageStates() {
    view.addSelectionState(pageState(47, 1, QColor(240, 240, 0), false));
    view.addSelectionState(pageState(1280, 2, QColor(255, 255, 255), true));
  }
  // Installs a filtered image for the rectangle the view asks for now.
  void installPreview() { view.setPreviewImage(view.requestedRect(), filtered.get(), nullptr, QStringLiteral("#1")); }
  // Delivers the event to the viewport, which is where a graphics view takes its mouse input.
  // sendEvent returns only after the handlers have run, so a test can check the result on its next
  // line. For a release, held must no longer contain the released button.
  void send(QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held) {
    QMouseEvent event(type, QPointF(at), QPointF(view.viewport()->mapToGlobal(at)), button, held, Qt::NoModifier);
    QApplication::sendEvent(view.viewport(), &event);
  }
  // Gives the view a visible area of w x h image pixels at zoom 1.
  void showArea(int w, int h) {
    // The space taken by borders and scroll bars is measured from the current layout, and a resize
    // can make a scroll bar come or go. Repeating the step lets the size settle. The extra pixel
    // is there because the visible rectangle comes out one less than the viewport.
    for (int pass = 0; pass < 3; ++pass)
      view.resize(w + 1 + view.width() - view.viewport()->width(), h + 1 + view.height() - view.viewport()->height());
  }

  TestFrame<> frame;
  TestFrame<> filtered;
  // Declared after the images so that it is destroyed before them, as it is handed plain pointers
  // to their data.
  TestPreviewView view;
};

TEST_F(PreviewView, VisibleRectangleCoversWholePixelsInsideTheImage) {
  view.setSrcImage(frame.get(), nullptr, QRect(), false);
  struct Case {
    QRectF visible;
    QRect expected;
  };
  // The expected corners are inclusive. The near edges round down and the far edges round up:
  // 100.5 + 300 = 400.5 gives 401, while the whole number -3 + 300 = 297 stays 297. Whatever lies
  // outside is cut to columns 0 to 1919 and rows 0 to 1079.
  const Case cases[] = {
      {QRectF(100.5, 200.2, 300.0, 150.0), QRect(QPoint(100, 200), QPoint(401, 351))},
      {QRectF(-12.5, -3.0, 400.0, 300.0), QRect(QPoint(0, 0), QPoint(388, 297))},
      {QRectF(1800.2, 1000.7, 400.0, 300.0), QRect(QPoint(1800, 1000), QPoint(1919, 1079))},
  };
  for (const Case& c : cases) EXPECT_EQ(view.imageRectFromVisible(c.visible), c.expected) << c.visible.x();
}

TEST_F(PreviewView, RequestWidensTheVisibleAreaByEightViewPixels) {
  view.setSrcImage(frame.get(), nullptr, QRect(), false);
  for (int index : {7, 8, 9}) {  // zoom 0.5, 1 and 2
    view.changeZoom(index);
    // In the middle of the scroll range the widened rectangle stays clear of the image edges,
    // where it would be cut and the expected corner would no longer hold.
    view.horizontalScrollBar()->setValue(view.horizontalScrollBar()->maximum() / 2);
    view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum() / 2);
    view.requestVisibleAreaPreview(true, true);
    const QRectF visible = view.visibleImageRect(0);
    // The margin is fixed in view pixels, so in image pixels it shrinks as the zoom grows: 16 at
    // zoom 0.5, 8 at zoom 1 and 4 at zoom 2.
    const double widening = 8 / ZoomView::zoomFactor(index);
    EXPECT_EQ(view.requestedRect().left(), static_cast<int>(visible.x() - widening)) << index;
    EXPECT_EQ(view.requestedRect().top(), static_cast<int>(visible.y() - widening)) << index;
  }
}

// Once a result for the whole image is installed, every later visible area lies inside it. Zooming
// and scrolling must then keep that result and emit no signal.
TEST_F(PreviewView, ScrollingInsideTheCoveredAreaAsksForNothing) {
  view.changeZoom(5);  // 0.25: the whole image is visible and requested
  view.setSrcImage(frame.get(), nullptr, QRect(), false);
  EXPECT_EQ(view.requestedRect(), QRect(QPoint(0, 0), QPoint(1919, 1079)));
  installPreview();
  ASSERT_EQ(view.drawer->preview, filtered.get());
  // Created after the first result is in, so the request made by setSrcImage is not counted.
  QSignalSpy requests(&view, &PreviewPageView::previewRectChanged);
  view.changeZoom(8);
  view.horizontalScrollBar()->setValue(view.horizontalScrollBar()->value() + 5);
  view.verticalScrollBar()->setValue(view.verticalScrollBar()->value() + 3);
  EXPECT_EQ(requests.count(), 0);
  EXPECT_EQ(view.drawer->preview, filtered.get());
  EXPECT_FALSE(view.previewPending);
  // Back at the whole image: the same rectangle, still nothing to ask.
  view.changeZoom(5);
  EXPECT_EQ(requests.count(), 0);
  EXPECT_EQ(view.drawer->preview, filtered.get());
  // Only a forced request for the same rectangle asks again.
  EXPECT_TRUE(view.requestVisibleAreaPreview(false, true));
  EXPECT_EQ(requests.count(), 1);
}

TEST_F(PreviewView, StaleResultIsDroppedAndTheRequestStaysPending) {
  view.setSrcImage(frame.get(), nullptr, QRect(), false);
  const QRect requested = view.requestedRect();
  ASSERT_TRUE(view.previewPending);
  // Moving just the left edge by one pixel is enough: a result is accepted only for exactly the
  // rectangle last requested.
  view.setPreviewImage(requested.adjusted(1, 0, 0, 0), filtered.get(), nullptr, QString());
  EXPECT_EQ(view.drawer->preview, nullptr);
  // These corners are those of a default QRect, so the rejected result left no trace of its
  // rectangle either.
  EXPECT_EQ(view.drawer->previewRect, QRect(QPoint(0, 0), QPoint(-1, -1)));
  EXPECT_TRUE(view.previewPending);
  view.setPreviewImage(requested, filtered.get(), nullptr, QStringLiteral("#2"));
  EXPECT_EQ(view.drawer->preview, filtered.get());
  EXPECT_EQ(view.drawer->previewRect, requested);
  EXPECT_EQ(view.drawer->previewSignature, filtered->signature);
  EXPECT_FALSE(view.previewPending);
  EXPECT_EQ(view.captionItem->text, QStringLiteral("Filtered (#2)"));
  // With the preview off nothing is installed.
  view.disablePreview();
  // This is the rectangle that was accepted above, so a mismatch is not what keeps the image out.
  view.setPreviewImage(requested, filtered.get(), nullptr, QString());
  EXPECT_EQ(view.drawer->preview, nullptr);
  EXPECT_FALSE(view.drawer->overlayEnabled);
}

TEST_F(PreviewView, HeldLeftButtonShowsTheOriginal) {
  view.setSrcImage(frame.get(), nullptr, QRect(), false);
  installPreview();
  ASSERT_TRUE(view.drawer->overlayEnabled);
  // The press alone switches the overlay off and changes the caption. The filtered image stays
  // installed, so the release can bring it back without a new one.
  send(QEvent::MouseButtonPress, QPoint(100, 100), Qt::LeftButton, Qt::LeftButton);
  EXPECT_FALSE(view.drawer->overlayEnabled);
  EXPECT_EQ(view.captionItem->text, QStringLiteral("Original"));
  send(QEvent::MouseButtonRelease, QPoint(100, 100), Qt::LeftButton, Qt::NoButton);
  EXPECT_TRUE(view.drawer->overlayEnabled);
  EXPECT_EQ(view.captionItem->text, QStringLiteral("Filtered (#1)"));
  EXPECT_FALSE(view.hasSelection());
}

TEST_F(PreviewView, SelectionPensFollowThePageStates) {
  view.setSrcImage(frame.get(), nullptr, QRect(), false);
  addPageStates();
  struct Case {
    int width, height;
    Qt::PenStyle style;
    int penWidth;
    QColor color;
    bool outlined;
  };
  // The first case is narrow but tall and still takes the first state. The last exceeds both
  // limits and falls back to a solid pen of width 1 with an invalid colour.
  const Case cases[] = {
      {40, 200, Qt::DashLine, 1, QColor(240, 240, 0), false},
      {300, 300, Qt::DashLine, 2, QColor(255, 255, 255), true},
      {1300, 1300, Qt::SolidLine, 1, QColor(), false},
  };
  for (const Case& c : cases) {
    view.setSelection(QRect(10, 10, c.width, c.height), false);
    EXPECT_EQ(view.selectionPen.style(), c.style) << c.width;
    EXPECT_EQ(view.selectionPen.width(), c.penWidth) << c.width;
    EXPECT_EQ(view.selectionPen.color(), c.color) << c.width;
    EXPECT_EQ(view.selectionBox->pen(), view.selectionPen) << c.width;
    EXPECT_EQ(view.selectionBox->outlined, c.outlined) << c.width;
    EXPECT_EQ(view.selectionColor(), c.color) << c.width;
    EXPECT_TRUE(view.selectionBox->isVisible());
  }
  // The smallest valid selection is one more than the first state.
  EXPECT_EQ(view.minimumSelectionWidth(), 48);
  EXPECT_EQ(view.minimumSelectionHeight(), 48);
}

TEST_F(PreviewView, PlacedSelectionTakesHalfTheVisibleArea) {
  view.setSrcImage(frame.get(), nullptr, QRect(), false);
  addPageStates();
  showArea(1000, 600);
  // The expected 500 by 300 is half of this area, so the test stops here if the layout did not
  // reach the wanted size.
  ASSERT_EQ(std::lround(view.visibleImageRect(0).width()), 1000);
  ASSERT_EQ(std::lround(view.visibleImageRect(0).height()), 600);
  QSignalSpy changes(&view, &ZoomView::selectionChanged);
  const QPoint at(500, 300);
  const QPointF c = view.mapToScene(at);
  view.putSelection(at);
  // The selection is centred on the clicked point: with c at (500, 300) its corner is (250, 150).
  EXPECT_EQ(view.selection, QRect(static_cast<int>(c.x() - 250), static_cast<int>(c.y() - 150), 500, 300));
  // For a selection the request is the selection itself, without the margin of eight view pixels
  // used for a visible area.
  EXPECT_EQ(view.requestedRect(), view.selection);
  EXPECT_EQ(changes.count(), 1);
  // The same place again changes nothing.
  view.putSelection(at);
  EXPECT_EQ(changes.count(), 1);

  // A small image wholly visible: the first state's limit, then the image size.
  TestFrame<> small = uniformFrame(40, 40, stUInt8, false, 1, 2, 3);
  view.setSrcImage(small.get(), nullptr, QRect(), false);
  view.putSelection(QPoint(5, 5));
  // Half of the visible 40 pixels would be 20. The first state's limit raises that above the image
  // size, so the image size decides and the selection starts at its corner.
  EXPECT_EQ(view.selection, QRect(0, 0, 40, 40));
}

TEST_F(PreviewView, DoubleClickCancelsTheDelayedRequest) {
  view.setSrcImage(frame.get(), nullptr, QRect(), false);
  addPageStates();
  view.setSelection(QRect(100, 100, 200, 200), false);
  // Created after the selection is set, so the request for that selection does not count.
  QSignalSpy requests(&view, &PreviewPageView::previewRectChanged);
  // A press off the selection resets it; the area request waits for a possible double-click.
  send(QEvent::MouseButtonPress, QPoint(400, 350), Qt::LeftButton, Qt::LeftButton);
  send(QEvent::MouseButtonRelease, QPoint(400, 350), Qt::LeftButton, Qt::NoButton);
  ASSERT_EQ(requests.count(), 1);
  // The signal's first argument is true for the notice sent at once, while the area request still
  // waits, and false for a request whose rectangle is settled.
  EXPECT_TRUE(requests.at(0).at(0).value<Bool>());
  EXPECT_TRUE(view.previewDelayed);
  send(QEvent::MouseButtonDblClick, QPoint(400, 350), Qt::LeftButton, Qt::LeftButton);
  EXPECT_FALSE(view.previewDelayed);
  ASSERT_TRUE(view.hasSelection());
  // The second signal belongs to the selection placed by the double-click and not to the waiting
  // area request.
  ASSERT_EQ(requests.count(), 2);
  EXPECT_FALSE(requests.at(1).at(0).value<Bool>());
  EXPECT_EQ(view.requestedRect(), view.selection);
  // The cancelled request does not come back when the interval is over.
  QTest::qWait(QApplication::doubleClickInterval() + 100);
  EXPECT_EQ(requests.count(), 2);
}

TEST_F(PreviewView, DelayedRequestArrivesAfterTheInterval) {
  view.setSrcImage(frame.get(), nullptr, QRect(), false);
  addPageStates();
  view.setSelection(QRect(100, 100, 200, 200), false);
  QSignalSpy requests(&view, &PreviewPageView::previewRectChanged);
  send(QEvent::MouseButtonPress, QPoint(400, 350), Qt::LeftButton, Qt::LeftButton);
  send(QEvent::MouseButtonRelease, QPoint(400, 350), Qt::LeftButton, Qt::NoButton);
  // Up to here the gesture has sent only the immediate notice, so the next signal must come from
  // the timer.
  ASSERT_EQ(requests.count(), 1);
  // wait runs the event loop, which the timer needs, and returns as soon as the signal arrives.
  // The extra second only matters on a slow machine.
  EXPECT_TRUE(requests.wait(QApplication::doubleClickInterval() + 1000));
  EXPECT_FALSE(requests.last().at(0).value<Bool>());
  EXPECT_FALSE(view.previewDelayed);
}

TEST_F(PreviewView, DependentViewFollowsAndNeverAsks) {
  TestPreviewView dependent(false);
  dependent.resize(640, 400);
  dependent.show();
  DependencyLink link;
  // The link holds a plain pointer and does not own the view.
  link.view = &dependent;
  link.syncImage = true;
  link.copyScrollValues = true;
  link.alignAlways = true;
  view.dependents.push_back(link);
  // Both spies exist before the image is set, so they cover the whole exchange and not just the
  // scrolling at the end.
  QSignalSpy asked(&dependent, &PreviewPageView::previewRectChanged);
  QSignalSpy moved(&dependent, &PreviewPageView::previewWillNeedToBeRecalculated);
  view.setSrcImage(frame.get(), nullptr, QRect(), false);
  installPreview();
  EXPECT_EQ(dependent.drawer->preview, filtered.get());
  EXPECT_EQ(dependent.requestedRect(), view.requestedRect());
  EXPECT_EQ(dependent.filteredCaption, QStringLiteral("#1"));
  // Scrolling and a direct call are the two ways to provoke a request. A dependent view must stay
  // silent for both.
  dependent.horizontalScrollBar()->setValue(dependent.horizontalScrollBar()->value() + 200);
  dependent.requestVisibleAreaPreview(true, true);
  EXPECT_EQ(asked.count(), 0);
  EXPECT_EQ(moved.count(), 0);
  EXPECT_FALSE(dependent.previewDelayed);
  // The dependent view is a local and dies before the fixture's view, so its link has to go first
  // or a dangling pointer would remain.
  view.dependents.clear();
}

}  // namespace
