// The profile page view: the frame pens chosen from states, marker and
// colours, the selection a double-click places, and where the caption of the
// selection item goes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QGraphicsScene>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QSignalSpy>
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "tests/ui/viewer/viewer_test_images.h"
#include "ui/viewer/profile_page_hint_graphics_item.h"
#include "ui/viewer/profile_page_view.h"

namespace {

// All the frame colours in these tests differ, so a comparison shows which source the view took
// its pen from. The default frame is half transparent, and its alpha is part of the comparison.
const QColor kPrimary(0, 110, 110);
const QColor kSecondary(0, 240, 240);
const QColor kDefaultFrame(255, 15, 15, 127);

SelectionState stateOf(int limit, Qt::PenStyle style, int width, QColor color, bool outlined, QColor outline) {
  SelectionState state;
  state.maxWidth = state.maxHeight = limit;
  state.penStyle = style;
  state.penWidth = width;
  state.penColor = color;
  state.outlined = outlined;
  state.outlineColor = outline;
  return state;
}

// The view is larger than the 640 by 480 image, so the whole image fits without scrolling. The
// image is declared before the view and therefore outlives it.
class ProfileView : public ::testing::Test {
 protected:
  ProfileView() : frame(uniformFrame(640, 480, stUInt8, false, 60, 70, 80)) {
    view.setAlignment(Qt::AlignLeft | Qt::AlignTop);
    view.resize(700, 540);
    view.setSrcImage(frame.get(), nullptr, QRect(), false);
    view.setPrimarySelectionColor(kPrimary);
    view.setSecondarySelectionColor(kSecondary);
  }

  TestFrame<> frame;
  ProfilePageView view{nullptr, true};
};

// The first three fields are the input, with size as the side of a square selection. The rest is
// the expected pen and outline.
struct PenCase {
  bool withStates;
  bool marker;
  int size;
  Qt::PenStyle style;
  int width;
  QColor color;
  bool outlined;
  QColor outline;
};

class ProfileViewPens : public ProfileView, public ::testing::WithParamInterface<PenCase> {};

TEST_P(ProfileViewPens, FramePenAndOutline) {
  const PenCase c = GetParam();
  if (c.withStates) {
    view.addSelectionState(stateOf(100, Qt::DashLine, 1, QColor(200, 0, 0), false, QColor()));
    view.addSelectionState(stateOf(400, Qt::SolidLine, 2, QColor(0, 200, 0), true, QColor(0, 0, 0)));
  }
  // The marker replaces colours only: the frame becomes primary and the outline secondary, while
  // style, width and the presence of an outline still come from the matching state.
  view.setSelection(QRect(10, 10, c.size, c.size), c.marker);
  EXPECT_EQ(view.boxPen.style(), c.style);
  EXPECT_EQ(view.boxPen.width(), c.width);
  EXPECT_EQ(view.boxPen.color(), c.color);
  EXPECT_EQ(view.selectionBox->pen(), view.boxPen);
  EXPECT_EQ(view.selectionBox->outlined, c.outlined);
  // Rows without an outline carry an invalid colour as a filler, so it is not compared.
  if (c.outlined) {
    EXPECT_EQ(view.selectionBox->outlineColor, c.outline);
  }
  EXPECT_EQ(view.selectionColor(), c.color);
  EXPECT_TRUE(view.selectionBox->isVisible());
}

// With the limits 100 and 400, size 50 takes the first state, 300 the second and 450 neither,
// which gives the default frame again.
INSTANTIATE_TEST_SUITE_P(
    Table, ProfileViewPens,
    ::testing::Values(PenCase{false, false, 50, Qt::SolidLine, 1, kDefaultFrame, false, QColor()},
                      PenCase{false, true, 50, Qt::SolidLine, 1, kPrimary, false, QColor()},
                      PenCase{true, false, 50, Qt::DashLine, 1, QColor(200, 0, 0), false, QColor()},
                      PenCase{true, false, 300, Qt::SolidLine, 2, QColor(0, 200, 0), true, QColor(0, 0, 0)},
                      PenCase{true, true, 300, Qt::SolidLine, 2, kPrimary, true, kSecondary},
                      PenCase{true, false, 450, Qt::SolidLine, 1, kDefaultFrame, false, QColor()}));

TEST_F(ProfileView, UnchangedFramePenLeavesTheOutlineAlone) {
  view.addSelectionState(stateOf(400, Qt::SolidLine, 2, QColor(0, 200, 0), true, QColor(0, 0, 0)));
  // The marker is set because only then do the primary and secondary colours reach the frame and
  // its outline.
  view.setSelection(QRect(10, 10, 50, 50), true);
  ASSERT_EQ(view.selectionBox->outlineColor, kSecondary);
  // Only the outline colour would change: the frame pen matches, so nothing is redone.
  view.setSecondarySelectionColor(QColor(1, 2, 3));
  EXPECT_EQ(view.selectionBox->outlineColor, kSecondary);
  // A new frame colour redoes both.
  view.setPrimarySelectionColor(QColor(9, 9, 9));
  EXPECT_EQ(view.boxPen.color(), QColor(9, 9, 9));
  // The secondary colour set earlier was kept by the view and is applied now, together with the
  // new frame pen.
  EXPECT_EQ(view.selectionBox->outlineColor, QColor(1, 2, 3));
}

TEST_F(ProfileView, DoubleClickPlacesTheFixedSizeInsideTheImage) {
  view.putSelectionSize = QSize(192, 192);
  QSignalSpy changes(&view, &ZoomView::selectionChanged);
  const QPoint at(20, 30);
  QMouseEvent click(QEvent::MouseButtonDblClick, QPointF(at), QPointF(view.viewport()->mapToGlobal(at)),
                    Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(view.viewport(), &click);
  // Centring 192 pixels on (20, 30) would start at (-76, -66), so the selection is moved to the
  // corner and keeps its full size.
  EXPECT_EQ(view.selection, QRect(0, 0, 192, 192));
  EXPECT_EQ(changes.count(), 1);
  // The same place again still tells.
  view.putSelection(at);
  EXPECT_EQ(changes.count(), 2);

  TestFrame<> small = uniformFrame(100, 150, stUInt8, false, 1, 2, 3);
  view.setSrcImage(small.get(), nullptr, QRect(), false);
  view.putSelection(QPoint(50, 60));
  // Here the fixed size exceeds both sides of the image, so it is cut to 100 by 150.
  EXPECT_EQ(view.selection, QRect(0, 0, 100, 150));
}

class ProfileCaption : public ::testing::Test {
 protected:
  ProfileCaption() {
    item.setPen(QPen(Qt::red, 1));
    QFont font = item.font;
    // A size in pixels keeps the text metrics independent of the screen resolution.
    font.setPixelSize(11);
    item.setFont(font);
    item.setCaption(QColor(0, 255, 0), QStringLiteral("Noise 1.25\nlevel"));
    // Rebuilds the font the caption is expected to use: the item's own font in bold and two pixels
    // larger, 13 for 11. The expected positions depend on its line height.
    QFont bold = item.font;
    bold.setWeight(75);
    bold.setPixelSize(13);
    captionHeight = QFontMetrics(bold).height();
  }
  ProfilePageHintGraphicsItem item{nullptr, nullptr};
  const QRect viewport{0, 0, 400, 300};
  int captionHeight = 0;
};

TEST_F(ProfileCaption, AboveTheFrameCentredOnIt) {
  item.setAnchorRect(QRect(100, 100, 80, 60));
  // Filled by the call with the width of the widest caption line. The argument may be null, as in
  // the later tests.
  int widest = 0;
  const QPoint at = item.captionTopLeft(0, 0, viewport, &widest);
  // Both lines above the frame.
  EXPECT_EQ(at.y(), 100 - 1 - 2 * captionHeight - 2);
  // Centres the widest line on the frame, in whole pixels. A width of 59 gives (280 - 59 - 1) / 2
  // = 110.
  EXPECT_EQ(at.x(), (2 * 100 + 80 - widest - 1) / 2);
}

TEST_F(ProfileCaption, NearTheTopItGoesBelowAndNearTheRightItMovesLeft) {
  item.setAnchorRect(QRect(350, 5, 40, 40));
  int widest = 0;
  const QPoint at = item.captionTopLeft(0, 0, viewport, &widest);
  // Above row 5 there is no room for two lines. The last frame row is 44, and one pixel for the
  // pen and one more put the caption at 46.
  EXPECT_EQ(at.y(), 5 + 40 - 1 + 1 + 1);
  EXPECT_EQ(at.x(), viewport.right() - widest + 1);
}

TEST_F(ProfileCaption, HintBelowTheViewportPushesTheCaptionHigher) {
  item.setText(QStringLiteral("one\ntwo"));
  item.setTextVisible(true);
  item.setAnchorRect(QRect(100, 200, 80, 95));
  // The hint uses the item's plain font, so its block is measured with that and not with the bold
  // one. The frame ends at row 294, too low for two hint lines, so the hint goes above it and the
  // caption above the hint.
  const int block = 2 * QFontMetrics(item.font).height();
  const QPoint at = item.captionTopLeft(0, 0, viewport, nullptr);
  EXPECT_EQ(at.y(), 200 - 1 - 2 * captionHeight - 2 - block);
}

TEST_F(ProfileCaption, LinesAreDrawnCentredOverABlackOutline) {
  item.setAnchorRect(QRect(100, 100, 80, 60));
  QGraphicsScene scene;
  scene.addItem(&item);
  QImage image(400, 300, QImage::Format_RGB32);
  // Grey differs from both the black outline and the green text, so each can be found by its exact
  // colour.
  image.fill(QColor(128, 128, 128));
  {
    // The painter must be finished before the pixels are read, hence the inner scope. Equal source
    // and target rectangles make scene coordinates and image pixels the same.
    QPainter painter(&image);
    scene.render(&painter, QRectF(0, 0, 400, 300), QRectF(0, 0, 400, 300));
  }
  // The scene took ownership in addItem and would delete the item, which is a fixture member, so
  // it is taken back here.
  scene.removeItem(&item);
  const QPoint at = item.captionTopLeft(0, 0, QRect(0, 0, 400, 300), nullptr);
  // The green extent of each line and whether black surrounds it.
  struct Extent {
    // The bounds start inverted so that the first green pixel sets all four. A line that was not
    // drawn keeps right at -1, which the assertions below catch.
    int left = 1000, right = -1, top = 1000, bottom = -1;
  } lines[2];
  int black = 0;
  for (int y = 0; y < 300; ++y)
    for (int x = 0; x < 400; ++x) {
      const QColor c = image.pixelColor(x, y);
      if (c == QColor(0, 0, 0)) ++black;
      // Only pure green counts. Blended pixels at the glyph edges are skipped, which is one reason
      // the centring check needs some tolerance.
      if (c != QColor(0, 255, 0)) continue;
      Extent& e = lines[y < at.y() + captionHeight ? 0 : 1];
      e.left = std::min(e.left, x);
      e.right = std::max(e.right, x);
      e.top = std::min(e.top, y);
      e.bottom = std::max(e.bottom, y);
    }
  ASSERT_GE(lines[0].right, 0);
  ASSERT_GE(lines[1].right, 0);
  EXPECT_LT(lines[1].bottom, 100 - 1);  // both lines stand above the frame and its pen
  EXPECT_GT(lines[1].top, lines[0].bottom);
  EXPECT_GT(lines[0].right - lines[0].left, lines[1].right - lines[1].left);
  // Both centred on the frame (columns 100 to 179).
  EXPECT_LE(std::abs(lines[0].left + lines[0].right - 279), 3);
  // The sum of both ends is twice the centre, and 100 + 179 = 279 for the frame. A difference of 3
  // in the sum is 1.5 pixels.
  EXPECT_LE(std::abs(lines[1].left + lines[1].right - 279), 3);
  EXPECT_GT(black, 50);
}

}  // namespace
