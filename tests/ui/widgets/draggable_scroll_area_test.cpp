/*
 * Sends hand-built mouse and key events straight to the widgets inside a small scroll area and
 * checks how the area answers. Each test calls build() first with the contents height it needs,
 * since the widget pointers are null until then. An event goes to a child widget, and the result
 * is read from the area's cursor, isDragScrolling() and the vertical scroll bar. Two tests use
 * signal spies as well, one for edits that must not happen and one for a notice that arrives
 * through the event loop.
 */
#include "ui/widgets/draggable_scroll_area.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSlider>

#include "ui/widgets/editable_label.h"
#include "ui/widgets/link_labels.h"

namespace {

// With the default button a MouseMove is a plain hover. A press lists its button as held, while a
// release names the button but lists none as held, as real events do. sendEvent() delivers
// synchronously, so results can be checked on the next line.
void sendMouse(QWidget* target, QEvent::Type type, QPoint at, Qt::MouseButton button = Qt::NoButton) {
  const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
  QMouseEvent e(type, at, target->mapToGlobal(at), button, buttons, Qt::NoModifier);
  QApplication::sendEvent(target, &e);
}

class DraggableScrollAreaTest : public ::testing::Test {
 protected:
  // Rows of 40 pixels in a 400-pixel-high contents widget shown in 100 pixels.
  void build(int contentsHeight) {
    // The order matters: the children must exist before installDragFilters() runs, and the area
    // must be shown and its events processed before the scroll range can be relied on.
    area = new DraggableScrollArea(nullptr);
    area->resize(200, 100);
    contents = new QWidget;
    contents->resize(180, contentsHeight);
    plain = row(new QLabel(QStringLiteral("plain"), contents));
    slider = row(new QSlider(Qt::Horizontal, contents));
    combo = row(new QComboBox(contents));
    button = row(new QPushButton(QStringLiteral("push"), contents));
    check = row(new QCheckBox(QStringLiteral("check"), contents));
    field = row(new EditableLabel(contents));
    field->setRange(0, 100, 1, QChar());
    icon = row(new DoubleClickableLabel(contents));
    icon->clickable = true;
    // The scroll area takes ownership of the contents here, so deleting the area in TearDown()
    // also frees the contents and the seven row widgets.
    area->setWidget(contents);
    area->installDragFilters();
    area->show();
    QApplication::processEvents();
  }
  template <class W>
  W* row(W* w) {
    // Rows are placed by hand instead of by a layout, so y() is predictable: plain at 0, slider at
    // 40, and so on down to icon at 240.
    w->setGeometry(0, rows * 40, 180, 30);
    ++rows;
    return w;
  }
  void TearDown() override { delete area; }
  Qt::CursorShape hoverShape(QWidget* over) {
    sendMouse(over, QEvent::MouseMove, QPoint(5, 5));
    // The qualified call reads the cursor set on the area widget itself, even if a derived class
    // declares its own cursor().
    return area->QWidget::cursor().shape();
  }
  int value() const { return area->verticalScrollBar()->value(); }

  DraggableScrollArea* area = nullptr;
  QWidget* contents = nullptr;
  QLabel* plain = nullptr;
  QSlider* slider = nullptr;
  QComboBox* combo = nullptr;
  QPushButton* button = nullptr;
  QCheckBox* check = nullptr;
  EditableLabel* field = nullptr;
  DoubleClickableLabel* icon = nullptr;
  int rows = 0;
};

TEST_F(DraggableScrollAreaTest, DragsFromPlainSpotsAfterThreePixels) {
  build(400);
  area->verticalScrollBar()->setValue(50);
  // The later expectations all count from 50, so a range too short to reach it must stop the test
  // here.
  ASSERT_EQ(value(), 50);
  EXPECT_EQ(hoverShape(plain), Qt::OpenHandCursor);
  sendMouse(plain, QEvent::MouseButtonPress, QPoint(5, 10), Qt::LeftButton);
  EXPECT_TRUE(area->isDragScrolling());
  EXPECT_EQ(area->QWidget::cursor().shape(), Qt::ClosedHandCursor);
  // Built by hand because a move during a drag has no causing button but does have the left one
  // held, a mix sendMouse() cannot express. From y 10 to 13 is three pixels, which must not scroll
  // yet.
  QMouseEvent move3(QEvent::MouseMove, QPoint(5, 13), plain->mapToGlobal(QPoint(5, 13)), Qt::NoButton, Qt::LeftButton,
                    Qt::NoModifier);
  QApplication::sendEvent(plain, &move3);
  EXPECT_EQ(value(), 50);
  // The label moved with the contents: positions are taken from the same global point.
  const QPoint pressGlobal = plain->mapToGlobal(QPoint(5, 10));
  // The distance dy is measured from the press point on the screen, and the local position is
  // worked out again on each call because scrolling shifts the label. The expected value is 50 -
  // dy: 4 down gives 46, 4 up gives 54.
  auto moveTo = [&](int dy) {
    const QPoint global = pressGlobal + QPoint(0, dy);
    QMouseEvent e(QEvent::MouseMove, plain->mapFromGlobal(global), global, Qt::NoButton, Qt::LeftButton,
                  Qt::NoModifier);
    QApplication::sendEvent(plain, &e);
  };
  moveTo(4);
  EXPECT_EQ(value(), 46);
  moveTo(1);  // past the threshold once: every move scrolls
  EXPECT_EQ(value(), 49);
  moveTo(-4);
  EXPECT_EQ(value(), 54);
  // At value 54 the label sits 4 pixels higher than at the press, so the same screen point is now
  // y 14 in the label.
  const QPoint releaseAt = plain->mapFromGlobal(pressGlobal);
  sendMouse(plain, QEvent::MouseButtonRelease, releaseAt, Qt::LeftButton);
  EXPECT_FALSE(area->isDragScrolling());
  EXPECT_EQ(area->QWidget::cursor().shape(), Qt::OpenHandCursor);
}

TEST_F(DraggableScrollAreaTest, EnabledControlsGiveAnArrowAndDisabledOnesDrag) {
  build(400);
  QWidget* controls[] = {slider, combo, button, check, field, icon};
  for (QWidget* control : controls) {
    // Scrolls the row to 10 pixels below the top of the view; the button at y 120, for example,
    // needs the value 110.
    area->verticalScrollBar()->setValue(control->y() - 10);
    EXPECT_EQ(hoverShape(control), Qt::ArrowCursor) << control->metaObject()->className();
    sendMouse(control, QEvent::MouseButtonPress, QPoint(5, 5), Qt::LeftButton);
    EXPECT_FALSE(area->isDragScrolling()) << control->metaObject()->className();
    sendMouse(control, QEvent::MouseButtonRelease, QPoint(5, 5), Qt::LeftButton);
    // Disabling turns the same spot into background, so the press that was left to the control now
    // starts a drag. The release ends it before the next control's turn.
    control->setEnabled(false);
    EXPECT_EQ(hoverShape(control), Qt::OpenHandCursor) << control->metaObject()->className();
    sendMouse(control, QEvent::MouseButtonPress, QPoint(5, 5), Qt::LeftButton);
    EXPECT_TRUE(area->isDragScrolling()) << control->metaObject()->className();
    sendMouse(control, QEvent::MouseButtonRelease, QPoint(5, 5), Qt::LeftButton);
  }
  // The loop left the icon disabled, which alone would give the open hand. Enabling it makes the
  // result depend on clickable only.
  icon->setEnabled(true);
  icon->clickable = false;  // only double clicks: background
  EXPECT_EQ(hoverShape(icon), Qt::OpenHandCursor);
  // After a drag that ends over an interactive control the arrow returns at once.
  button->setEnabled(true);
  area->verticalScrollBar()->setValue(button->y() - 10);
  // Puts the open hand in place first, so that the arrow expected below is a real change.
  hoverShape(plain);
  // The event goes to the contents widget at a point covered by the button, so the area has to
  // find the control from the position, not from the receiver.
  sendMouse(contents, QEvent::MouseMove, button->geometry().center());
  EXPECT_EQ(area->QWidget::cursor().shape(), Qt::ArrowCursor);
}

// The contents are tall enough to scroll and the spot is draggable, so only the button can be the
// reason for the refusal.
TEST_F(DraggableScrollAreaTest, RightPressesNeverDrag) {
  build(400);
  hoverShape(plain);
  sendMouse(plain, QEvent::MouseButtonPress, QPoint(5, 5), Qt::RightButton);
  EXPECT_FALSE(area->isDragScrolling());
}

TEST_F(DraggableScrollAreaTest, KeysInAValueFieldDoNothing) {
  build(400);
  field->setValue(10);
  field->setFocus();
  QSignalSpy edited(field, &EditableLabel::valueEdited);
  // Unfiltered, the label would pass Down on to the area, which scrolls.
  QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
  QApplication::sendEvent(field, &down);
  QKeyEvent digit(QEvent::KeyPress, Qt::Key_5, Qt::NoModifier, QStringLiteral("5"));
  QApplication::sendEvent(field, &digit);
  // Acceptance alone proves little, as a parent that took the key would leave it accepted too. The
  // scroll value of 0 further down shows that the area did not act on it.
  EXPECT_TRUE(down.isAccepted());
  EXPECT_EQ(field->text(), QStringLiteral("10"));
  EXPECT_EQ(edited.count(), 0);
  EXPECT_EQ(value(), 0);
  // The same key on a plain label reaches the area.
  QKeyEvent plainDown(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
  QApplication::sendEvent(plain, &plainDown);
  EXPECT_GT(value(), 0);
}

TEST_F(DraggableScrollAreaTest, StepsClampAndAvailabilityFollows) {
  build(400);
  const int maximum = area->verticalScrollBar()->maximum();
  // A step is 20 pixels, so a maximum above 40 leaves room for a full step from 0 that is not cut
  // short by the clamp.
  ASSERT_GT(maximum, 40);
  EXPECT_FALSE(area->canScrollUp());
  EXPECT_TRUE(area->canScrollDown());
  QSignalSpy availability(area, &DraggableScrollArea::scrollAvailabilityMayBeChanged);
  area->scrollUp();
  EXPECT_EQ(value(), 0);
  area->scrollDown();
  EXPECT_EQ(value(), 20);
  EXPECT_GE(availability.count(), 1);
  EXPECT_TRUE(area->canScrollUp());
  area->verticalScrollBar()->setValue(maximum - 5);
  // Five pixels before the end, a full step would land 15 past the maximum, so the value must stop
  // at the maximum.
  area->scrollDown();
  EXPECT_EQ(value(), maximum);
  EXPECT_FALSE(area->canScrollDown());

  // After a resize of the contents the signal waits for the event loop.
  availability.clear();
  contents->resize(180, 500);
  EXPECT_EQ(availability.count(), 0);
  QApplication::processEvents();
  EXPECT_GE(availability.count(), 1);
}

// Contents of 60 pixels fit into the 100-pixel area, so there is no scroll range: the label keeps
// the arrow and a left press on it starts nothing.
TEST_F(DraggableScrollAreaTest, ContentsNoTallerNeverDrag) {
  build(60);
  EXPECT_EQ(hoverShape(plain), Qt::ArrowCursor);
  sendMouse(plain, QEvent::MouseButtonPress, QPoint(5, 5), Qt::LeftButton);
  EXPECT_FALSE(area->isDragScrolling());
  EXPECT_FALSE(area->canScrollUp());
  EXPECT_FALSE(area->canScrollDown());
}

}  // namespace
