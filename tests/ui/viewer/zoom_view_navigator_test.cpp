// The navigator: thumbnail sizes and rebuilding, binding and rebinding, the
// red frame of the visible area, and panning and zooming from the thumbnail.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QScrollBar>
#include <QSignalSpy>
#include <QWheelEvent>
#include <cmath>

#include "tests/ui/viewer/viewer_test_images.h"
#include "ui/viewer/zoom_view.h"
#include "ui/viewer/zoom_view_navigator.h"

namespace {

// A frame with a horizontal ramp, so that thumbnails of different frames differ.
TestFrame<> rampFrame(int width, int height, int offset = 0) {
  // The integer ramp runs from 0 to 199 over the width and is the same in the three planes, so the
  // frame is grey. At width 960, x = 480 gives 100, or 130 with an offset of 30. The modulo keeps
  // larger offsets within 8 bits.
  return TestFrame<>(width, height, stUInt8, false, false,
                     [=](int, int x, int) { return static_cast<double>((x * 200 / width + offset) % 256); });
}

class Navigator : public ::testing::Test {
 protected:
  Navigator() {
    view.setAlignment(Qt::AlignLeft | Qt::AlignTop);
    view.resize(500, 300);
    view.show();
    // One pixel of margin on each side leaves 160 by 90 for the thumbnail, the 16:9 shape of most
    // frames used here.
    navigator.resize(162, 92);
    navigator.show();
  }
  void send(QEvent::Type type, QPoint at, Qt::MouseButtons held) {
    // A move is not caused by a button, so Qt expects NoButton there; the held mask alone tells a
    // drag from a hover.
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, QPointF(at), QPointF(navigator.mapToGlobal(at)), button, held, Qt::NoModifier);
    QApplication::sendEvent(&navigator, &event);
  }
  // Pixels of the visible-area fill blended over the thumbnail.
  int frameFillPixels() {
    const QImage image = navigator.grab().toImage();
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) {
        const QColor c = image.pixelColor(x, y);
        // The ramp has equal red and green, so a bare thumbnail pixel cannot pass this test; it
        // takes a red tint to lift red more than 60 above green.
        if (c.red() > 150 && c.red() > c.green() + 60) ++n;
      }
    return n;
  }

  // The view is declared first and so outlives the navigator that is bound to it.
  ZoomView view{nullptr, true};
  ZoomViewNavigator navigator{nullptr};
};

// Both cases agree with a box of 480 by 360. 1920x1080 is limited by its width: 480 / 1920 = 0.25,
// giving 480x270. 1080x1920 is limited by its height: 360 / 1920 = 0.1875, and 1080 x 0.1875 =
// 202.5 rounds up to 203.
TEST_F(Navigator, ThumbnailFitsTheBoxAtTheImageAspect) {
  struct Case {
    int width, height, thumbWidth, thumbHeight;
    double scale;
  };
  for (const Case& c : {Case{1920, 1080, 480, 270, 0.25}, Case{1080, 1920, 203, 360, 0.1875}}) {
    TestFrame<> frame = rampFrame(c.width, c.height);
    ZoomViewNavigator fresh(nullptr);
    fresh.resize(162, 92);
    view.setSrcImage(frame.get(), nullptr, QRect(), false);
    fresh.setZoomView(&view);
    EXPECT_EQ(fresh.thumbnail.width, c.thumbWidth) << c.width;
    EXPECT_EQ(fresh.thumbnail.height, c.thumbHeight) << c.width;
    EXPECT_DOUBLE_EQ(fresh.thumbScale, c.scale) << c.width;
    EXPECT_EQ(fresh.sourceSignature, static_cast<int32_t>(frame->signature));
    ASSERT_TRUE(fresh.rendered);
    // The drawing area is the 162 by 92 widget less its margin, and the same rectangle is expected
    // for the portrait image.
    EXPECT_EQ(fresh.thumbRect, QRect(1, 1, 160, 90));
    // The fixture's view outlives this loop's frame, so the navigator is unbound and the image
    // taken away before the frame is destroyed.
    fresh.setZoomView(nullptr);
    view.setSrcImage(nullptr, nullptr, QRect(), false);
  }
}

TEST_F(Navigator, SameContentIsNotBuiltAgain) {
  TestFrame<> frame = rampFrame(960, 540);
  view.setSrcImage(frame.get(), nullptr, QRect(), false);
  navigator.setZoomView(&view);
  ASSERT_TRUE(navigator.thumbnail.hasBuffers);
  // Writing into the thumbnail's own buffer makes a rebuild visible. Neither ramp can produce 251,
  // as their highest values are 199 and 229.
  auto* first = static_cast<uint8_t*>(navigator.thumbnail.planes[0]);
  first[0] = 251;  // a mark that a rebuild would overwrite
  navigator.onZoomViewSrcImageChanged(frame.get());
  EXPECT_EQ(static_cast<uint8_t*>(navigator.thumbnail.planes[0])[0], 251);
  TestFrame<> other = rampFrame(960, 540, 30);
  view.setSrcImage(other.get(), nullptr, QRect(), false);
  // The plane pointer is read afresh instead of through first, since a rebuild may have replaced
  // the buffer.
  EXPECT_NE(static_cast<uint8_t*>(navigator.thumbnail.planes[0])[0], 251);
  EXPECT_EQ(navigator.sourceSignature, static_cast<int32_t>(other->signature));
  // A null image or one without pixels leaves the thumbnail as it is.
  Image empty;
  navigator.onZoomViewSrcImageChanged(&empty);
  navigator.onZoomViewSrcImageChanged(nullptr);
  EXPECT_EQ(navigator.sourceSignature, static_cast<int32_t>(other->signature));
}

TEST_F(Navigator, RebindingDisconnectsTheOldViewBothWays) {
  TestFrame<> frame = rampFrame(960, 540);
  TestFrame<> second = rampFrame(960, 540, 50);
  ZoomView other(nullptr, true);
  other.resize(500, 300);
  view.setSrcImage(frame.get(), nullptr, QRect(), false);
  // Both views show the same frame, so binding to the other one leaves the signature as it was.
  // Any later change of it could then only come from the old view's new image.
  other.setSrcImage(frame.get(), nullptr, QRect(), false);
  navigator.setZoomView(&view);
  navigator.setZoomView(&other);
  EXPECT_EQ(navigator.boundView(), &other);
  // The old view's image no longer reaches the navigator ...
  view.setSrcImage(second.get(), nullptr, QRect(), false);
  EXPECT_EQ(navigator.sourceSignature, static_cast<int32_t>(frame->signature));
  // ... and the navigator's zoom no longer reaches the old view.
  const int oldIndex = view.zoomIndex(), newIndex = other.zoomIndex();
  // The signal is emitted directly, with no wheel event, so that this checks the connection alone.
  Q_EMIT navigator.zoomedIn();
  EXPECT_EQ(view.zoomIndex(), oldIndex);
  EXPECT_EQ(other.zoomIndex(), newIndex + 1);
  // A view that goes away leaves the navigator unbound.
  {
    ZoomView shortLived(nullptr, true);
    navigator.setZoomView(&shortLived);
  }
  // The view was destroyed at the end of the block while still bound, so the navigator has to
  // notice this by itself.
  EXPECT_EQ(navigator.boundView(), nullptr);
}

TEST_F(Navigator, WholeImageVisibleDrawsNoFrame) {
  TestFrame<> frame = rampFrame(1920, 1080);
  view.changeZoom(5);  // 0.25: the whole image fits the view
  view.setSrcImage(frame.get(), nullptr, QRect(), false);
  // The index is set again with the image in place, so the check does not depend on what
  // setSrcImage does to the zoom. At 0.25 the image takes 480 by 270 pixels of the 500 by 300
  // view.
  view.changeZoom(5);
  navigator.setZoomView(&view);
  navigator.show();
  ASSERT_TRUE(navigator.rendered);
  send(QEvent::MouseMove, QPoint(80, 45), Qt::NoButton);
  EXPECT_EQ(navigator.QWidget::cursor().shape(), Qt::ArrowCursor);
  EXPECT_EQ(frameFillPixels(), 0);

  view.changeZoom(8);
  // visibleFrame is relative to the thumbnail, so it is shifted by the thumbnail's corner to get
  // widget coordinates. At index 8, factor 1, the view shows about 500 of 1920 pixels, which is
  // some 41 of the 160 thumbnail pixels.
  const QRect frameRect = navigator.visibleFrame.translated(navigator.thumbRect.topLeft());
  EXPECT_LT(frameRect.width(), navigator.thumbRect.width());
  EXPECT_GT(frameFillPixels(), 0);
  send(QEvent::MouseMove, frameRect.center(), Qt::NoButton);
  EXPECT_EQ(navigator.QWidget::cursor().shape(), Qt::OpenHandCursor);
  send(QEvent::MouseMove, QPoint(150, 80), Qt::NoButton);
  EXPECT_EQ(navigator.QWidget::cursor().shape(), Qt::PointingHandCursor);
}

TEST_F(Navigator, PressOutsideCentresAndPressInsideGrabs) {
  TestFrame<> frame = rampFrame(1920, 1080);
  view.setSrcImage(frame.get(), nullptr, QRect(), false);
  navigator.setZoomView(&view);
  ASSERT_TRUE(navigator.rendered);
  const double scale = navigator.drawScale;
  const QPoint target(120, 60);
  send(QEvent::MouseButtonPress, target, Qt::LeftButton);
  EXPECT_TRUE(view.panning);
  const QRect centred = navigator.visibleFrame.translated(navigator.thumbRect.topLeft());
  // Two pixels of slack cover the rounding between widget, image and scroll positions. The target
  // lies far enough from the borders for the frame to be centred on it without being stopped at an
  // edge.
  EXPECT_LE(std::abs(centred.center().x() - target.x()), 2);
  EXPECT_LE(std::abs(centred.center().y() - target.y()), 2);
  send(QEvent::MouseButtonRelease, target, Qt::NoButton);
  EXPECT_FALSE(view.panning);

  // A press inside keeps the grab point: the view stays, then follows the drag.
  const QRectF before = view.visibleImageRect(0);
  // The grab point is off centre on purpose. If the press centred the view again, 3 thumbnail
  // pixels would shift it by about 36 image pixels, well beyond the tolerance of 13 used below.
  const QPoint grab = centred.center() + QPoint(3, 2);
  send(QEvent::MouseButtonPress, grab, Qt::LeftButton);
  EXPECT_NEAR(view.visibleImageRect(0).x(), before.x(), 1 / scale + 1);
  send(QEvent::MouseMove, grab - QPoint(10, 0), Qt::LeftButton);
  // With 1920 pixels drawn over 160 the scale is 1/12, so dragging 10 pixels to the left moves the
  // visible area by 120 image pixels, give or take 13.
  EXPECT_NEAR(view.visibleImageRect(0).x(), before.x() - 10 / scale, 1 / scale + 1);
  send(QEvent::MouseButtonRelease, grab - QPoint(10, 0), Qt::NoButton);
}

TEST_F(Navigator, WheelZooms) {
  TestFrame<> frame = rampFrame(960, 540);
  view.setSrcImage(frame.get(), nullptr, QRect(), false);
  navigator.setZoomView(&view);
  QSignalSpy in(&navigator, &ZoomViewNavigator::zoomedIn);
  QSignalSpy out(&navigator, &ZoomViewNavigator::zoomedOut);
  // One notch forward, one notch back and an event without vertical movement: the first emits
  // zoomedIn, the other two zoomedOut.
  for (int delta : {120, -120, 0}) {
    QWheelEvent event(QPointF(20, 20), QPointF(navigator.mapToGlobal(QPoint(20, 20))), QPoint(), QPoint(0, delta),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&navigator, &event);
  }
  EXPECT_EQ(in.count(), 1);
  EXPECT_EQ(out.count(), 2);  // a delta of 0 zooms out
}

TEST_F(Navigator, TooSmallKeepsThePreviousRendering) {
  TestFrame<> frame = rampFrame(960, 540);
  view.setSrcImage(frame.get(), nullptr, QRect(), false);
  navigator.setZoomView(&view);
  ASSERT_TRUE(navigator.rendered);
  // Copied because the resize could replace the rendering. The navigator is visible, so its resize
  // event arrives during the call and no event loop is needed.
  const QImage kept = *navigator.rendered;
  navigator.resize(39, 39);
  ASSERT_TRUE(navigator.rendered);
  EXPECT_EQ(navigator.rendered->size(), kept.size());
}

}  // namespace
