/*
 * Converts between three units: the slider position, the integer grid value and the float setting.
 * Writes from the float or grid side end in setPreciseValue, which clamps, rounds and sets the
 * position; reads start at the position and go back up. A change of position comes back through
 * sliderChange, which reports it in grid values. The derived slider keeps a list of positions and
 * steers drags, groove clicks, keys and the wheel to its entries, falling back to the plain
 * behaviour when the list is empty.
 */
#include "ui/widgets/precise_slider.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

namespace {

// The delta of the wheel's main direction.
int wheelDelta(const QWheelEvent* e) {
  const QPoint angle = e->angleDelta();
  // A tie goes to the vertical part: (120, -15) gives 120, while (15, 15) takes y.
  return std::abs(angle.x()) > std::abs(angle.y()) ? angle.x() : angle.y();
}

}  // namespace

PreciseSlider::PreciseSlider(QWidget* parent) : QSlider(parent) {
  preciseMinimum = minimum();
  preciseMaximum = maximum();
  lastPosition = value();
  preciseStep = 1;
  floatMinimum = 0.0f;
  floatMaximum = 1.0f;
  updateMapping();
  setFocusPolicy(Qt::TabFocus);
}

// Both directions are linear. A grid of -50 .. 50 over 0 .. 1 gives scale 0.01 and offset 0.5, so
// 25 reads as 0.75; back, 0.75 * 100 - 50 = 25. An empty span on either side would divide by zero,
// so that direction becomes a constant, the minimum of the other side.
void PreciseSlider::updateMapping() {
  const int span = preciseMaximum - preciseMinimum;
  const float floatSpan = floatMaximum - floatMinimum;
  if (span != 0) {
    scale = static_cast<double>(floatSpan) / span;
    offset = floatMinimum - preciseMinimum * scale;
  } else {
    scale = 0.0;
    offset = floatMinimum;
  }
  if (floatMaximum != floatMinimum) {
    inverseScale = span / static_cast<double>(floatSpan);
    inverseOffset = preciseMinimum - floatMinimum * inverseScale;
  } else {
    inverseScale = 0.0;
    inverseOffset = preciseMinimum;
  }
}

// The value is read first because it depends on the old minimum and step. On 0 .. 100 with step 5,
// value 50 is position 10; with step 10 the same position would mean 100, so the last line moves
// the handle to position 5. The callers guarantee a positive step that divides the span.
void PreciseSlider::changeGrid(int minimum, int maximum, int step) {
  const int current = preciseValue();
  preciseMinimum = minimum;
  preciseMaximum = maximum;
  preciseStep = step;
  setMaximum((maximum - minimum) / step);
  setPreciseValue(current);
}

// The mapping is recomputed after the move: slots reached from its signals
// still see the old one.
void PreciseSlider::setPreciseMinimum(int m) {
  // The order of calls matters when a range moves up: with the maximum still at 99, a minimum of
  // 150 is dropped, so the maximum has to be raised first.
  if (m > preciseMaximum || (preciseMaximum - m) % preciseStep != 0) return;
  changeGrid(m, preciseMaximum, preciseStep);
  updateMapping();
}

void PreciseSlider::setPreciseMaximum(int m) {
  if (m < preciseMinimum || (m - preciseMinimum) % preciseStep != 0) return;
  changeGrid(preciseMinimum, m, preciseStep);
  updateMapping();
}

void PreciseSlider::setPreciseStep(int s) {
  // On the initial grid 0 .. 99 a step of 10 is refused, as 99 % 10 is 9; the maximum must become
  // 100 before. The float mapping depends only on the ends, so it needs no update here.
  if (s <= 0 || (preciseMaximum - preciseMinimum) % s != 0) return;
  changeGrid(preciseMinimum, preciseMaximum, s);
}

void PreciseSlider::setFloatRange(float minimumValue, float maximumValue) {
  floatMinimum = minimumValue;
  floatMaximum = maximumValue;
  updateMapping();
}

void PreciseSlider::setPreciseValue(int v) {
  v = std::clamp(v, preciseMinimum, preciseMaximum);
  // With minimum 0 and step 5, 7 gives 1.4 and lands on position 1 (value 5), while 8 gives 1.6
  // and lands on position 2 (value 10).
  setValue(qRound(static_cast<float>(v - preciseMinimum) / static_cast<float>(preciseStep)));
}

int PreciseSlider::preciseValue() const { return value() * preciseStep + preciseMinimum; }

float PreciseSlider::floatValue() const { return static_cast<float>(preciseValue() * scale + offset); }

void PreciseSlider::setFloatValue(float x) {
  const double v = x * inverseScale + inverseOffset;
  // Rounding NaN or a value beyond int is undefined; such values land on
  // the grid's ends (NaN on the minimum, as the side panel's unset defaults).
  if (std::isnan(v)) {
    setPreciseValue(preciseMinimum);
  } else if (v >= static_cast<double>(preciseMaximum)) {
    setPreciseValue(preciseMaximum);
  } else if (v <= static_cast<double>(preciseMinimum)) {
    setPreciseValue(preciseMinimum);
  } else {
    // Two roundings follow each other: on 0 .. 100 with step 5 over 0 .. 1, 0.333 becomes 33 here
    // and then 35 on the grid.
    setPreciseValue(qRound(v));
  }
}

void PreciseSlider::wheelEvent(QWheelEvent* e) {
  // One event is one grid step, however large its delta. The event is accepted even at the end of
  // the grid, so a surrounding scroll area does not start to move.
  setPreciseValue(preciseValue() + (wheelDelta(e) > 0 ? preciseStep : -preciseStep));
  e->accept();
}

void PreciseSlider::sliderChange(SliderChange change) {
  QSlider::sliderChange(change);
  if (change != SliderValueChange) return;
  const int n = value();
  emit preciseValueChanged(preciseMinimum + n * preciseStep, preciseMinimum + lastPosition * preciseStep);
  lastPosition = n;
}

FixedPosSlider::FixedPosSlider(QWidget* parent) : PreciseSlider(parent) {
  connect(this, &QSlider::sliderMoved, this, &FixedPosSlider::onSliderMoved);
}

// The handle stays where it is until the next move, even if that is between two entries.
void FixedPosSlider::setFixedPositions(const QVector<int>& list) {
  setTracking(false);
  fixedPositions = list;
  if (fixedPositions.isEmpty()) return;
  setTracking(true);
}

// With the list 0, 10, 40 a position of 10 belongs to interval 0, 25 to interval 1 and 50 to none.
// A list of one entry has no interval, so drags are not snapped and steps do nothing.
int FixedPosSlider::intervalOf(int v) const {
  for (int i = 0; i + 1 < fixedPositions.size(); ++i)
    if (fixedPositions[i] <= v && v <= fixedPositions[i + 1]) return i;
  return -1;
}

int FixedPosSlider::nearestIn(int i, int v) const {
  return v - fixedPositions[i] >= fixedPositions[i + 1] - v ? i + 1 : i;
}

// The index is not checked, so callers pass one inside the list. The position is turned into a
// grid value because setPreciseValue takes that unit.
void FixedPosSlider::moveToEntry(int k) { setPreciseValue(preciseMinimumValue() + fixedPositions[k] * preciseStepValue()); }

void FixedPosSlider::onSliderMoved(int v) {
  const int i = intervalOf(v);
  if (i >= 0) moveToEntry(nearestIn(i, v));
}

bool FixedPosSlider::stepEntries(int direction) {
  const int v = value();
  const int i = intervalOf(v);
  if (i < 0) return false;
  // The step counts from the nearest entry, not from the handle: with 0, 10, 40 and the handle at
  // 22, the nearest is 10, so up goes to 40 and down to 0. At the ends the clamp keeps the entry
  // and the call still succeeds.
  const int k = std::clamp(nearestIn(i, v) + direction, 0, static_cast<int>(fixedPositions.size()) - 1);
  moveToEntry(k);
  return true;
}

bool FixedPosSlider::event(QEvent* e) {
  // Swallows the tooltip while a button is down, so that it does not cover the slider during a
  // drag.
  if (e->type() == QEvent::ToolTip && mouseHeld) return true;
  return PreciseSlider::event(e);
}

void FixedPosSlider::mousePressEvent(QMouseEvent* e) {
  mouseHeld = true;
  QStyleOptionSlider option;
  initStyleOption(&option);
  const QStyle::SubControl hit =
      style()->hitTestComplexControl(QStyle::CC_Slider, &option, e->pos(), this);
  if (fixedPositions.isEmpty() || hit != QStyle::SC_SliderGroove) {
    PreciseSlider::mousePressEvent(e);
    return;
  }
  // The pointer as a slider position, the unit of the list (the same as the
  // grid value on a 0 .. N grid of step 1).
  const int t = QStyle::sliderValueFromPosition(minimum(), maximum(), e->pos().x(), width(), false);
  const int v = value();
  const int i = intervalOf(v);
  const int count = static_cast<int>(fixedPositions.size());
  // Without an interval (i = -1) and the pointer below the value, the target
  // is just negative: p[-1] is never read and the ordinary press runs.
  int k = i;
  // A click goes to the next entry on the pointer's side, not to the one nearest the pointer. With
  // 0, 10, 40 and the value on 10 (interval 0), a click at 30 finds the upper end equal to the
  // value and takes entry 2, which is 40; a click at 5 takes entry 0.
  if (v < t)
    k = fixedPositions[i + 1] == v ? i + 2 : i + 1;
  else if (v > t && i >= 0)
    k = fixedPositions[i] == v ? i - 1 : i;
  else if (v > t)
    k = -1;
  if (k >= 0 && k < count) {
    moveToEntry(k);
    e->accept();
    return;
  }
  PreciseSlider::mousePressEvent(e);
}

void FixedPosSlider::mouseReleaseEvent(QMouseEvent* e) {
  mouseHeld = false;
  PreciseSlider::mouseReleaseEvent(e);
}

void FixedPosSlider::keyPressEvent(QKeyEvent* e) {
  if (fixedPositions.isEmpty()) {
    PreciseSlider::keyPressEvent(e);
    return;
  }
  int direction = 0;
  switch (e->key()) {
    case Qt::Key_Left:
    case Qt::Key_PageDown: direction = -1; break;
    case Qt::Key_Right:
    case Qt::Key_PageUp: direction = 1; break;
    // Other keys, such as Home and End, keep the ordinary slider behaviour and are not bound to
    // the list.
    default: PreciseSlider::keyPressEvent(e); return;
  }
  if (stepEntries(direction)) setFocus(Qt::OtherFocusReason);
}

void FixedPosSlider::wheelEvent(QWheelEvent* e) {
  if (fixedPositions.isEmpty()) {
    PreciseSlider::wheelEvent(e);
    return;
  }
  e->accept();
  stepEntries(wheelDelta(e) > 0 ? 1 : -1);
}
