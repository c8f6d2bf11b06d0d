/*
 * Puts a slider with an integer grid, and a variant whose handle is drawn to a list of positions,
 * through setters, drags, keys, wheel and mouse presses, and checks where the value lands. The
 * grid lies over the ordinary slider range: value() counts steps from the minimum, preciseValue()
 * gives the grid value, and setFloatValue() maps a float range onto that grid. Range and step are
 * set before values, because changing them moves the handle or changes what its position means.
 */
#include "ui/widgets/precise_slider.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QHelpEvent>
#include <QSignalSpy>
#include <QStyle>
#include <QTest>
#include <QToolTip>
#include <QWheelEvent>
#include <cmath>
#include <limits>

#include "tests/ui/widgets/control_events.h"

namespace {

// The minimum goes first, so it must not lie above the maximum the slider holds at that moment, 99
// for a new one, or it is refused.
void grid(PreciseSlider& s, int minimum, int maximum, int step, float floatMinimum, float floatMaximum) {
  s.setPreciseMinimum(minimum);
  s.setPreciseMaximum(maximum);
  s.setPreciseStep(step);
  s.setFloatRange(floatMinimum, floatMaximum);
}

TEST(PreciseSlider, MapsFloatsOntoTheGridRoundingHalvesUp) {
  struct Case {
    int minimum, maximum;
    float floatMinimum, floatMaximum, value;
    int grid;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // 0.25 in 0 to 2 is 12.5 on the grid and gives 13; -0.125 in -1 to 1 is -12.5 and gives -12, so
  // halves go up, not away from zero. NaN and an empty float range give the minimum; infinities
  // and 1e30 are clamped.
  const Case cases[] = {
      {0, 100, 0.0f, 2.0f, 1.0f, 50},      {0, 100, 0.0f, 2.0f, 0.25f, 13},
      {-100, 100, -1.0f, 1.0f, -0.125f, -12}, {-100, 100, -1.0f, 1.0f, nan, -100},
      {-100, 100, -1.0f, 1.0f, inf, 100},  {-100, 100, -1.0f, 1.0f, -inf, -100},
      {0, 100, 0.5f, 0.5f, 0.9f, 0},       {0, 100, 0.0f, 2.0f, 1e30f, 100},
  };
  for (const Case& c : cases) {
    PreciseSlider s(nullptr);
    grid(s, c.minimum, c.maximum, 1, c.floatMinimum, c.floatMaximum);
    // Starting at the maximum makes the cases that expect the minimum prove a real move: an
    // ignored NaN would leave 100.
    s.setPreciseValue(c.maximum);
    s.setFloatValue(c.value);
    EXPECT_EQ(s.preciseValue(), c.grid) << c.value;
  }
  PreciseSlider s(nullptr);
  grid(s, 0, 100, 1, 0.0f, 2.0f);
  s.setFloatValue(1.0f);
  EXPECT_FLOAT_EQ(s.floatValue(), 1.0f);
  EXPECT_EQ(s.value(), 50);
}

TEST(PreciseSlider, ClampsAndSnapsGridValues) {
  PreciseSlider s(nullptr);
  grid(s, 0, 10, 2, 0.0f, 1.0f);
  // The ordinary range counts steps: (10 - 0) / 2 gives 5. Below, 3 is 1.5 steps, rounds up to 2
  // steps and lands on 4.
  EXPECT_EQ(s.maximum(), 5);
  for (auto [in, out] : {std::pair{1, 2}, {3, 4}, {-5, 0}, {50, 10}}) {
    s.setPreciseValue(in);
    EXPECT_EQ(s.preciseValue(), out) << in;
  }
}

TEST(PreciseSlider, GridChangesKeepTheInvariants) {
  PreciseSlider s(nullptr);
  s.setPreciseMinimum(150);  // above the maximum 99
  EXPECT_EQ(s.preciseMinimumValue(), 0);
  s.setPreciseMaximum(200);
  s.setPreciseMinimum(150);
  EXPECT_EQ(s.preciseMinimumValue(), 150);
  EXPECT_EQ(s.maximum(), 50);

  PreciseSlider t(nullptr);
  grid(t, 0, 100, 1, 0.0f, 1.0f);
  t.setPreciseValue(50);
  QSignalSpy changes(&t, &PreciseSlider::preciseValueChanged);
  // 3 does not divide the span of 100 and the other two are not positive, so each is refused
  // without a signal.
  for (int bad : {3, 0, -4}) t.setPreciseStep(bad);
  EXPECT_EQ(t.preciseStepValue(), 1);
  EXPECT_EQ(changes.count(), 0);
  t.setPreciseStep(4);
  EXPECT_EQ(t.preciseStepValue(), 4);
  EXPECT_EQ(t.maximum(), 25);
  // 50 is 12.5 steps of 4, which rounds up to 13 steps and gives 52.
  EXPECT_EQ(t.preciseValue(), 52);
  // The range change moved the handle first; its old value reads with the new step.
  ASSERT_GE(changes.count(), 1);
  // Argument 1 is the old value: handle position 50 times step 4 reads as 200, beyond the grid's
  // maximum of 100.
  EXPECT_EQ(changes.at(0).at(1).toInt(), 200);
  EXPECT_EQ(changes.last().at(0).toInt(), 52);
}

TEST(PreciseSlider, WheelMovesOneGridStep) {
  PreciseSlider s(nullptr);
  grid(s, 0, 100, 5, 0.0f, 1.0f);
  s.setPreciseValue(50);
  QSignalSpy changes(&s, &PreciseSlider::preciseValueChanged);
  sendWheel(&s, 120);
  EXPECT_EQ(s.preciseValue(), 55);
  // A wheel delta of 0 counts as a step down, so two of them go from 55 to 45.
  sendWheel(&s, 0);
  sendWheel(&s, 0);
  EXPECT_EQ(s.preciseValue(), 45);
  ASSERT_EQ(changes.count(), 3);
  EXPECT_EQ(changes.at(0).at(0).toInt(), 55);
  EXPECT_EQ(changes.at(0).at(1).toInt(), 50);
}

class FixedPositions : public ::testing::Test {
 protected:
  void SetUp() override {
    // With minimum 0 and step 1, list entries, grid values and value() are the same numbers.
    grid(slider, 0, 100, 1, 0.0f, 1.0f);
    slider.setOrientation(Qt::Horizontal);
    slider.setFixedPositions({0, 10, 30, 70, 100});
    slider.resize(220, 24);
    slider.show();
  }
  // Drags the handle as the slider's own mouse handling does.
  void dragTo(int position) {
    slider.setSliderDown(true);
    slider.setSliderPosition(position);
    slider.setSliderDown(false);
  }
  int xOf(int position) {
    return QStyle::sliderPositionFromValue(0, 100, position, slider.width());
  }
  void pressGroove(int position) {
    QTest::mousePress(&slider, Qt::LeftButton, Qt::NoModifier, QPoint(xOf(position), slider.height() / 2));
    QTest::mouseRelease(&slider, Qt::LeftButton, Qt::NoModifier, QPoint(xOf(position), slider.height() / 2));
  }
  FixedPosSlider slider{nullptr};
};

TEST_F(FixedPositions, DragsSnapToTheNearestPositionTiesUp) {
  for (auto [to, landed] : {std::pair{19, 10}, {20, 30}, {21, 30}, {90, 100}}) {
    dragTo(to);
    EXPECT_EQ(slider.value(), landed) << to;
  }
}

TEST_F(FixedPositions, KeysAndWheelStepFromTheNearestEntry) {
  slider.setValue(10);
  QTest::keyClick(&slider, Qt::Key_Right);
  EXPECT_EQ(slider.value(), 30);
  slider.setValue(0);
  QTest::keyClick(&slider, Qt::Key_Left);
  EXPECT_EQ(slider.value(), 0);
  // setValue() does not snap, so 25 stays. Its nearest entry is 30, and a step goes from there to
  // 70 or to 10.
  slider.setValue(25);
  QTest::keyClick(&slider, Qt::Key_Right);
  EXPECT_EQ(slider.value(), 70);
  slider.setValue(25);
  QTest::keyClick(&slider, Qt::Key_Left);
  EXPECT_EQ(slider.value(), 10);
  slider.setValue(25);
  sendWheel(&slider, -120);
  EXPECT_EQ(slider.value(), 10);
  sendWheel(&slider, 120);
  EXPECT_EQ(slider.value(), 30);
}

TEST_F(FixedPositions, GroovePressesMoveOneEntryTowardsThePointer) {
  slider.setValue(10);
  pressGroove(90);
  EXPECT_EQ(slider.value(), 30);
  pressGroove(90);
  EXPECT_EQ(slider.value(), 70);
  pressGroove(5);
  EXPECT_EQ(slider.value(), 30);
}

TEST_F(FixedPositions, PressOutsideTheListRunsTheOrdinaryPress) {
  // A position outside the list with the pointer to its left: no entry is
  // targeted, the ordinary press handles it.
  slider.setFixedPositions({40, 60});
  slider.setValue(80);
  pressGroove(10);
  // Just the direction is checked, because how far an ordinary press moves the handle depends on
  // the style and the page step.
  EXPECT_LT(slider.value(), 80);
}

TEST_F(FixedPositions, SingleEntryListSnapsNothing) {
  slider.setFixedPositions({50});
  slider.setValue(20);
  QTest::keyClick(&slider, Qt::Key_Right);
  sendWheel(&slider, 120);
  EXPECT_EQ(slider.value(), 20);
}

TEST_F(FixedPositions, NoToolTipWhileTheButtonIsHeld) {
  slider.setToolTip(QStringLiteral("Amount"));
  slider.setValue(50);
  const QPoint handle(xOf(50), slider.height() / 2);
  QTest::mousePress(&slider, Qt::LeftButton, Qt::NoModifier, handle);
  QHelpEvent held(QEvent::ToolTip, handle, slider.mapToGlobal(handle));
  EXPECT_TRUE(QApplication::sendEvent(&slider, &held));
  EXPECT_FALSE(QToolTip::isVisible());
  QTest::mouseRelease(&slider, Qt::LeftButton, Qt::NoModifier, handle);
  QHelpEvent released(QEvent::ToolTip, handle, slider.mapToGlobal(handle));
  QApplication::sendEvent(&slider, &released);
  EXPECT_EQ(QToolTip::text(), QStringLiteral("Amount"));
  // The tip belongs to the application, not to this slider, so it is taken down here rather than
  // left for later tests.
  QToolTip::hideText();
}

}  // namespace
