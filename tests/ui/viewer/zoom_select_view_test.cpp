// The selection view driven by hand-made mouse events that carry buttons:
// size limits of drawing and resizing, edge and corner flips, clicks, and
// the hit zones at several zooms.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>

#include "tests/ui/viewer/viewer_test_images.h"
#include "ui/viewer/zoom_select_view.h"

namespace {

// The override of putSelection just records its argument, so the double-click test can read back
// the point it was given. The start value (-100, -100) is a position that no test sends, which
// makes a missing call show up as a mismatch.
class TestSelectView : public ZoomSelectView {
 public:
  TestSelectView() : ZoomSelectView(nullptr, true) {}
  bool keepsSelectionInView() override { return false; }
  void putSelection(QPoint at) override { putAt = at; }
  QPoint putAt{-100, -100};
};

class Selection : public ::testing::Test {
 protected:
  // The 200 by 150 image is smaller than the 400 by 300 view, so at zoom 1 nothing scrolls and,
  // with top-left alignment, a viewport point can be used directly as an image pixel in the tests.
  Selection() : frame(uniformFrame(200, 150, stUInt8, false, 50, 60, 70)) {
    view.setAlignment(Qt::AlignLeft | Qt::AlignTop);
    view.resize(400, 300);
    view.setSrcImage(frame.get(), nullptr, QRect(), false);
  }
  // Viewport positions equal image pixels at zoom 1 with the image at the top left.
  void send(QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held) {
    // Qt separates the button that caused an event from the buttons held after it. A move
    // therefore carries NoButton with the left button in the held mask, and a release names the
    // left button with an empty mask. sendEvent delivers at once, so the view's state can be
    // checked right after the call.
    QMouseEvent event(type, QPointF(at), QPointF(view.viewport()->mapToGlobal(at)), button, held, Qt::NoModifier);
    QApplication::sendEvent(view.viewport(), &event);
  }
  void press(QPoint at) { send(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton); }
  void move(QPoint at) { send(QEvent::MouseMove, at, Qt::NoButton, Qt::LeftButton); }
  void release(QPoint at) { send(QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton); }
  void drag(QPoint from, QPoint to) {
    press(from);
    move(from + QPoint(1, 1));
    move(to);
    release(to);
  }
  static SelectionState stateOf(int size) {
    SelectionState state;
    state.maxWidth = state.maxHeight = size;
    state.penColor = QColor(240, 240, 0);
    return state;
  }

  // Declared before the view, and so destroyed after it: the view is handed a raw pointer to the
  // image that this frame owns.
  TestFrame<> frame;
  TestSelectView view;
};

// Drawing asks for 140 pixels (x 50 to 190) against a limit of 100. QRect::right() is left + width
// - 1, so a right() + 1 of at most 150 means a width of at most 100. The second drag starts two
// pixels beyond the right edge, at a height within the selection, so that it grabs the edge and
// does not start a new selection.
TEST_F(Selection, DrawingAndResizingStayWithinTheLastState) {
  view.addSelectionState(stateOf(100));
  drag(QPoint(50, 50), QPoint(190, 60));
  ASSERT_TRUE(view.hasSelection());
  EXPECT_EQ(view.selection.left(), 50);
  EXPECT_LE(view.selection.right() + 1, 150);
  // The right edge dragged further keeps the width at 99 or less.
  const QPoint edge(view.selection.right() + 2, 55);
  EXPECT_EQ(view.hitTest(QPointF(edge)), 4);
  drag(edge, QPoint(195, 55));
  EXPECT_LE(view.selection.width(), 99);
  EXPECT_EQ(view.selection.left(), 50);
  EXPECT_EQ(view.selectionColor(), QColor(240, 240, 0));
}

// The corners given to QRect are inclusive, so 50..99 is 50 pixels wide. The left edge at 50 stays
// fixed: once the pointer passes it to 30, the selection covers 30..49, and the active zone
// changes from 4 (right) to 3 (left) in mid-drag.
TEST_F(Selection, RightEdgePastTheLeftFlipsToTheLeftEdge) {
  view.setSelection(QRect(QPoint(50, 50), QPoint(99, 99)), true);
  const QPoint edge(101, 75);
  press(edge);
  EXPECT_EQ(view.hitZone, 4);
  move(QPoint(102, 75));
  move(QPoint(30, 75));
  EXPECT_EQ(view.hitZone, 3);
  EXPECT_EQ(view.selection, QRect(QPoint(30, 50), QPoint(49, 99)));
  EXPECT_EQ(view.viewport()->cursor().shape(), Qt::SizeHorCursor);
  release(QPoint(30, 75));
  EXPECT_FALSE(view.selectionMarker);
}

// The fixed corner is pixel (99, 99). When the pointer reaches (120, 130) the selection begins
// just beyond it, at 100, and ends one pixel before the pointer: 100..119 by 100..129. Both axes
// flip in one move, which takes zone 7 straight to 10.
TEST_F(Selection, TopLeftCornerPastTheBottomRightEndsInZoneTen) {
  view.setSelection(QRect(QPoint(50, 50), QPoint(99, 99)), false);
  press(QPoint(47, 47));
  EXPECT_EQ(view.hitZone, 7);
  move(QPoint(48, 48));
  move(QPoint(120, 130));
  EXPECT_EQ(view.hitZone, 10);
  EXPECT_EQ(view.selection, QRect(QPoint(100, 100), QPoint(119, 129)));
  release(QPoint(120, 130));
}

TEST_F(Selection, AClickLeavesNoSelection) {
  int ends = 0;
  // Counts just the signals whose flag is zero, the ones that end a change, so a click has to
  // report its end exactly once.
  QObject::connect(&view, &ZoomView::selectionChanged, [&](Bool inProgress) { ends += inProgress ? 0 : 1; });
  press(QPoint(60, 60));
  release(QPoint(60, 60));
  EXPECT_FALSE(view.hasSelection());
  // These corners give a rectangle of width and height 0, equal to a default-constructed QRect.
  EXPECT_EQ(view.selectionRect(), QRect(QPoint(0, 0), QPoint(-1, -1)));
  EXPECT_EQ(ends, 1);
  // A double-click places the selection and starts no rubber band.
  send(QEvent::MouseButtonDblClick, QPoint(70, 40), Qt::LeftButton, Qt::LeftButton);
  EXPECT_EQ(view.putAt, QPoint(70, 40));
  EXPECT_FALSE(view.creating);
}

// The 50 by 50 selection is asked to move by (325, -275) in the 200 by 150 image. It stops at left
// = 200 - 50 = 150 and top = 0 with its size unchanged.
TEST_F(Selection, MovingStopsAtTheBorderAndKeepsTheSize) {
  view.setSelection(QRect(QPoint(50, 50), QPoint(99, 99)), false);
  drag(QPoint(75, 75), QPoint(400, -200));
  EXPECT_EQ(view.selection, QRect(QPoint(150, 0), QPoint(199, 49)));
}

class SelectionZones : public Selection, public ::testing::WithParamInterface<int> {};

TEST_P(SelectionZones, ZonesAroundTheSelection) {
  view.changeZoom(GetParam());
  view.setSelection(QRect(QPoint(40, 40), QPoint(79, 79)), false);
  // The probe points are laid out in view pixels around the mapped rectangle, which is about 10,
  // 40 or 320 pixels wide at the three zooms. The same offsets of 5 and 15 must hit the same zones
  // at each zoom, so the bands have a constant size on screen.
  const QRect r = view.mapFromScene(QRectF(40, 40, 40, 40)).boundingRect();
  const int cx = r.center().x(), cy = r.center().y();
  // hitTest takes scene positions, so each view point is mapped back first.
  auto zoneAt = [&](int x, int y) { return view.hitTest(view.mapToScene(QPoint(x, y))); };
  EXPECT_EQ(zoneAt(cx, cy), 2);
  EXPECT_EQ(zoneAt(r.left() - 5, cy), 3);
  EXPECT_EQ(zoneAt(r.right() + 5, cy), 4);
  EXPECT_EQ(zoneAt(cx, r.top() - 5), 5);
  EXPECT_EQ(zoneAt(cx, r.bottom() + 5), 6);
  EXPECT_EQ(zoneAt(r.left() - 5, r.top() - 5), 7);
  EXPECT_EQ(zoneAt(r.right() + 5, r.top() - 5), 8);
  EXPECT_EQ(zoneAt(r.left() - 5, r.bottom() + 5), 9);
  EXPECT_EQ(zoneAt(r.right() + 5, r.bottom() + 5), 10);
  EXPECT_EQ(zoneAt(r.right() + 15, cy), 1);
  // The inner band exists only for selections wider than 20 view pixels.
  EXPECT_EQ(zoneAt(r.left() + 4, cy), r.width() > 20 ? 3 : 2);
}

// Zoom 0.25, 1 and 8.
INSTANTIATE_TEST_SUITE_P(Zooms, SelectionZones, ::testing::Values(5, 8, 12));

}  // namespace
