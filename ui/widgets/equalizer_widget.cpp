/*
 * Draws several value series over shared bands as curves and lets the user move points by dragging
 * or with the wheel. Changes to the geometry clear layoutValid, a change of one value clears that
 * series' curveUpToDate, and refreshLayout rebuilds what is stale before painting and hit testing.
 * evaluateHover turns a pointer position into hoveredSeries, hoveredBand and wheelBand; press,
 * release and wheel act on these stored results, not on a fresh search. While updateLock is above
 * zero, the plot is not drawn and mouse input goes to the base class.
 */
#include "ui/widgets/equalizer_widget.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPolygonF>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

namespace {

// Halves upward: 2.5 gives 3, -2.5 gives -2.
double roundHalfUp(double x) { return std::floor(x + 0.5); }

// A pixel coordinate from a floating-point one, kept inside int.
int toPixel(double x) {
  // NaN is the one value unequal to itself. It would pass through std::clamp unchanged, and
  // converting it to int is undefined.
  if (!(x == x)) return 0;
  return static_cast<int>(roundHalfUp(std::clamp(x, -1e9, 1e9)));
}

// Lines and captions of a step over the range: v = minimum + k x step. A
// step too small for the range stops after this many, so a paint never hangs.
constexpr int kMaxSteps = 4096;

}  // namespace

EqualizerSeries::EqualizerSeries(const EqualizerSeries& other)
    : values(other.values), bandMarks(other.bandMarks), style(other.style) {}

EqualizerSeries& EqualizerSeries::operator=(const EqualizerSeries& other) {
  if (this == &other) return *this;
  // The curve is not copied and still belongs to the old values, so it is marked stale for
  // refreshLayout to rebuild. The self-assignment check above keeps a valid curve from being
  // thrown away.
  curveUpToDate = false;
  values = other.values;
  bandMarks = other.bandMarks;
  style = other.style;
  return *this;
}

EqualizerWidget::EqualizerWidget(QWidget* parent) : QFrame(parent), DPIReady(this) {
  captionFont = QApplication::font();
  captionFont.setPixelSize(11);
  // Without tracking, Qt sends moves just while a button is held, and hoveredSeries and wheelBand
  // would not follow a free pointer.
  setMouseTracking(true);
  setFocusPolicy(Qt::WheelFocus);
}

EqualizerWidget::~EqualizerWidget() = default;

void EqualizerWidget::repaintUnlessLocked() {
  if (updateLock == 0) update();
}

void EqualizerWidget::beginUpdate() { ++updateLock; }

void EqualizerWidget::endUpdate() {
  // Calls nest: after two beginUpdate calls the second endUpdate repaints. An endUpdate without a
  // matching begin is ignored, so the count cannot go below zero.
  if (updateLock <= 0) return;
  if (--updateLock == 0) update();
}

void EqualizerWidget::setSeriesCount(int count) {
  count = std::max(count, 0);
  if (count == seriesCount()) return;
  const int old = seriesCount();
  seriesList.resize(static_cast<size_t>(count));
  for (int s = old; s < count; ++s) {
    EqualizerSeries& series = seriesList[static_cast<size_t>(s)];
    series.values.assign(static_cast<size_t>(bands), minimumValue);
    series.bandMarks.assign(static_cast<size_t>(bands), EqualizerBandMark());
  }
  if (primary >= count) primary = -1;
  // The stored hover may point at a removed series. Ending the drag here keeps later events from
  // using that index; the closing valueChanged of a normal release is not sent in this case.
  if (hoveredSeries >= count) {
    hoveredSeries = -1;
    hoveredBand = -1;
    dragging = false;
  }
  if (pressedSeries >= count) pressedSeries = -1;
  repaintUnlessLocked();
}

void EqualizerWidget::setPrimarySeries(int index) {
  // An index of -1 selects no series, which turns wheel editing off and gives the colour bar its
  // default colours. A change during a drag is refused because clearing the hover below would lose
  // the dragged point.
  if (index == primary || index < -1 || index >= seriesCount() || dragging) return;
  primary = index;
  hoveredSeries = -1;
  hoveredBand = -1;
  repaintUnlessLocked();
}

void EqualizerWidget::setSeriesStyle(int series, const EqualizerSeriesStyle& seriesStyle) {
  if (!validSeries(series)) return;
  seriesList[static_cast<size_t>(series)].style = seriesStyle;
  repaintUnlessLocked();
}

EqualizerSeriesStyle EqualizerWidget::seriesStyle(int series) const {
  return validSeries(series) ? seriesList[static_cast<size_t>(series)].style : EqualizerSeriesStyle();
}

EqualizerBandMark EqualizerWidget::bandMark(int series, int band) const {
  if (!validSeries(series) || !validBand(band)) return EqualizerBandMark();
  return seriesList[static_cast<size_t>(series)].bandMarks[static_cast<size_t>(band)];
}

double EqualizerWidget::value(int series, int band) const {
  if (!validSeries(series) || !validBand(band)) return minimumValue;
  return seriesList[static_cast<size_t>(series)].values[static_cast<size_t>(band)];
}

void EqualizerWidget::setBandCount(int count) {
  if (count < 0 || count == bands) return;
  bands = count;
  for (EqualizerSeries& series : seriesList) {
    // Bands that remain keep their values and marks; added bands start at the minimum with a
    // default mark.
    series.values.resize(static_cast<size_t>(count), minimumValue);
    series.bandMarks.resize(static_cast<size_t>(count), EqualizerBandMark());
    series.curveUpToDate = false;
  }
  if (hoveredBand >= count) {
    hoveredSeries = -1;
    hoveredBand = -1;
    dragging = false;
  }
  if (wheelBand >= count) wheelBand = -1;
  layoutValid = false;
  repaintUnlessLocked();
}

void EqualizerWidget::setMinimum(double v) {
  // The minimum may not pass the maximum, so the order of calls matters when the whole range
  // moves: going from 0..10 to 20..30 needs setMaximum(30) first, or setMinimum(20) is ignored.
  if (v > maximumValue || v == minimumValue) return;
  minimumValue = v;
  for (EqualizerSeries& series : seriesList)
    for (double& x : series.values) x = std::max(x, v);
  layoutValid = false;
  repaintUnlessLocked();
}

void EqualizerWidget::setMaximum(double v) {
  if (v < minimumValue || v == maximumValue) return;
  maximumValue = v;
  // Without clampToMaximum, values above the new maximum are kept as they are; their points are
  // then drawn on the plot's top edge, since drawCurve clamps the row and not the value.
  if (clampToMaximum) {
    for (EqualizerSeries& series : seriesList)
      for (double& x : series.values) x = std::min(x, v);
    layoutValid = false;
  }
  repaintUnlessLocked();
}

void EqualizerWidget::setClampToMaximum(bool clamp) {
  if (clamp == clampToMaximum) return;
  clampToMaximum = clamp;
  // Switching the clamp off does not bring back what it cut: a value reduced from 15 to 10 stays
  // 10.
  if (!clamp) return;
  for (EqualizerSeries& series : seriesList)
    for (double& x : series.values) x = std::min(x, maximumValue);
  layoutValid = false;
  repaintUnlessLocked();
}

void EqualizerWidget::setStep(double v) {
  // The step is a divisor in the quantising methods, so it has to be positive. Written as a
  // negated comparison, the test turns away NaN as well.
  if (!(v > 0.0) || v == stepValue) return;
  stepValue = v;
  for (EqualizerSeries& series : seriesList)
    for (double& x : series.values) x = quantised(x);
  layoutValid = false;
  repaintUnlessLocked();
}

void EqualizerWidget::setValue(int series, int band, double v) {
  if (!validSeries(series) || !validBand(band)) return;
  EqualizerSeries& target = seriesList[static_cast<size_t>(series)];
  // The value is moved to the step grid before it is stored, so value() may return something other
  // than v. No valueChanged is emitted; that signal comes from the mouse and wheel handlers.
  target.values[static_cast<size_t>(band)] = quantised(v);
  target.curveUpToDate = false;
  repaintUnlessLocked();
}

void EqualizerWidget::setBandMark(int series, int band, const EqualizerBandMark& mark) {
  if (!validSeries(series) || !validBand(band)) return;
  seriesList[static_cast<size_t>(series)].bandMarks[static_cast<size_t>(band)] = mark;
  repaintUnlessLocked();
}

void EqualizerWidget::setAppearance(const EqualizerStyle& appearance) {
  style = appearance;
  layoutValid = false;
  repaintUnlessLocked();
}

double EqualizerWidget::quantised(double v) const {
  // The grid starts at the minimum, not at zero. With a minimum of -12 and a step of 0.5, 3.3 lies
  // 30.6 steps up, is rounded to 31 and becomes 3.5.
  const double k = roundHalfUp((v - minimumValue) / stepValue);
  double q = std::max(minimumValue + k * stepValue, minimumValue);
  if (clampToMaximum) q = std::min(q, maximumValue);
  return q;
}

double EqualizerWidget::quantisedWithinRange(double v) const {
  const double k = roundHalfUp((v - minimumValue) / stepValue);
  // User input is held to the maximum whatever clampToMaximum says, unlike in quantised. The cap
  // comes after rounding, so a maximum off the grid can still be reached: from 0 in steps of 4 up
  // to 10, an input of 10 rounds to 12 and is cut to 10.
  return std::min(maximumValue, std::max(minimumValue + k * stepValue, minimumValue));
}

double EqualizerWidget::clampedToRange(double v) const { return std::min(maximumValue, std::max(v, minimumValue)); }

double EqualizerWidget::rowOf(double v, const QRect& plot) const {
  const double range = maximumValue - minimumValue;
  const double bottom = plot.bottom() + 1;
  // An empty range puts every value on the row below the plot.
  if (!(range > 0.0)) return bottom;
  // The minimum lies one row below the plot and the maximum on its top row. With top 10, bottom
  // 109 and a range of -12 to 12, 0 gives 110 - 100 * 12 / 24 = 60. Values outside the range give
  // rows outside the plot, so callers that need a visible row clamp first.
  return bottom - (bottom - plot.top()) * (v - minimumValue) / range;
}

QString EqualizerWidget::captionText(double v) const {
  QString number = QString::number(v, 'g', 6);
  // Zero gets a plus too, so 0 is shown as +0 and 2.5 as +2.5 before being put into captionFormat.
  if (v >= 0) number.prepend(QLatin1Char('+'));
  return style.captionFormat.arg(number, 0, QLatin1Char(' '));
}

QRect EqualizerWidget::plotRect() const {
  const QRect contents = contentsRect();
  const int L = contents.left() + style.leftMargin;
  const int T = contents.top() + style.topMargin;
  const int P = style.spacing;
  // Set by refreshLayout, so the result is right once that has run for the current style and
  // range.
  const int C = captionWidth;
  const int B = barHeight;
  const int x1 = L + C + P;
  const int y1 = T + P;
  const int W = contents.right() + 1 - style.rightMargin - L - C - 2 * P;
  const int H = contents.bottom() - 1 - style.bottomMargin - T - 2 * P - B;
  int x2 = x1 + W - 1;
  int y2 = y1 + H - 1;
  if (bands >= 2 && style.gridStep > 0.0) {
    const double lines = std::floor((maximumValue - minimumValue) / style.gridStep + 1.0);
    if (lines >= 2.0) {
      const int64_t G = static_cast<int64_t>(std::min(lines, 1e9));
      // Shrinks the plot to whole square grid cells. With W 300, H 200, 10 bands and 5 grid lines,
      // s is the smaller of 300 / 9 = 33 and 200 / 4 = 50, so the plot becomes 297 wide and 132
      // high. The caps around this keep a tiny gridStep from overflowing the integer arithmetic.
      const int64_t s = std::min<int64_t>(W / (bands - 1), H / (G - 1));
      x2 = x1 - 1 + static_cast<int>((bands - 1) * s);
      y2 = y1 - 1 + static_cast<int>(std::min<int64_t>((G - 1) * s, 1000000000));
    }
  }
  return QRect(QPoint(x1, y1), QPoint(x2, y2));
}

void EqualizerWidget::refreshLayout() {
  if (!layoutValid) {
    captionWidth = 0;
    if (style.captionStep > 0.0) {
      const QFontMetrics metrics(captionFont);
      for (int k = 0; k < kMaxSteps; ++k) {
        const double v = minimumValue + k * style.captionStep;
        if (!(v <= maximumValue)) break;
        captionWidth = std::max(captionWidth, metrics.horizontalAdvance(captionText(v)));
      }
    }
    // plotRect reads captionWidth, so the captions have to be measured before this call.
    const QRect plot = plotRect();
    bandPositions.assign(static_cast<size_t>(bands), 0.0);
    if (bands >= 2) {
      // The first band lies on the plot's left edge and the last one just past its right edge. For
      // 10 bands, left 40 and right 336, the spacing is 297 / 9 = 33: 40, 73 and so on up to 337.
      for (int i = 0; i < bands; ++i)
        bandPositions[static_cast<size_t>(i)] =
            plot.left() + static_cast<double>(i) * (plot.right() + 1 - plot.left()) / (bands - 1);
    } else if (bands == 1) {
      bandPositions[0] = (plot.left() + plot.right()) / 2;
    }
    layoutValid = true;
    // Band positions are the curves' x coordinates, so new positions make every curve stale,
    // whatever its own flag says.
    for (EqualizerSeries& series : seriesList) rebuildCurve(series);
    return;
  }
  for (EqualizerSeries& series : seriesList)
    if (!series.curveUpToDate) rebuildCurve(series);
}

void EqualizerWidget::rebuildCurve(EqualizerSeries& series) {
  const int n = std::min<int>(bands, static_cast<int>(bandPositions.size()));
  // The spline needs strictly increasing positions: a plot of no width, and
  // a single band, give a flat curve at the first value.
  bool increasing = n >= 2;
  for (int i = 1; i < n && increasing; ++i)
    increasing = bandPositions[static_cast<size_t>(i)] > bandPositions[static_cast<size_t>(i - 1)];
  if (increasing)
    series.curve.setPoints(bandPositions.data(), series.values.data(), n);
  else
    series.curve.setPoints(bandPositions.data(), series.values.data(), std::min(n, 1));
  series.curveUpToDate = true;
}

void EqualizerWidget::evaluateHover(const QPoint& p) {
  refreshLayout();
  // Returning before the hover is reset keeps the drag on the point it started with, even when the
  // pointer passes over others.
  if (dragging) {
    if (QWidget::cursor().shape() != Qt::CrossCursor) setCursor(Qt::CrossCursor);
    return;
  }
  hoveredSeries = -1;
  hoveredBand = -1;
  Qt::CursorShape shape = Qt::ArrowCursor;
  const QRect plot = plotRect();
  const QRect area = rect();
  const int R = pointHitRadius;

  // Points of the visible editable series, the last series first.
  int64_t best = -1;
  for (int s = seriesCount() - 1; s >= 0; --s) {
    const EqualizerSeries& series = seriesList[static_cast<size_t>(s)];
    if (!series.style.visible || !series.style.editable) continue;
    for (int b = 0; b < bands; ++b) {
      const int px = toPixel(bandPositions[static_cast<size_t>(b)]);
      const int py = toPixel(rowOf(clampedToRange(series.values[static_cast<size_t>(b)]), plot));
      const QRect square = QRect(QPoint(px - R, py - R), QPoint(px + R - 1, py + R - 1)) & area;
      if (!square.contains(p)) continue;
      const int64_t dx = p.x() - px, dy = p.y() - py;
      const int64_t d = dx * dx + dy * dy;
      // The comparison is strict, so at equal distance the series visited first wins, which is the
      // one with the higher index.
      if (best < 0 || d < best) {
        best = d;
        hoveredSeries = s;
        hoveredBand = b;
        shape = Qt::CrossCursor;
      }
    }
  }

  // Curves: editable series first, then the other visible ones.
  if (hoveredSeries < 0 && bands > 0 && p.x() >= plot.left() && p.x() <= plot.right() + 1) {
    int bestDistance = -1;
    for (int pass = 0; pass < 2; ++pass) {
      for (int s = seriesCount() - 1; s >= 0; --s) {
        const EqualizerSeries& series = seriesList[static_cast<size_t>(s)];
        if (!series.style.visible || (series.style.editable != 0) != (pass == 0)) continue;
        const int cy = toPixel(rowOf(series.curve.value(p.x()), plot));
        const int d = std::abs(p.y() - cy);
        if (d > curveHitTolerance) continue;
        // bestDistance carries over from the first pass, so a non-editable curve replaces an
        // editable one just when it is strictly nearer. hoveredBand stays -1 for a curve hit,
        // which makes a press there a click and not a drag.
        if (bestDistance < 0 || d < bestDistance) {
          bestDistance = d;
          hoveredSeries = s;
          shape = Qt::PointingHandCursor;
        }
      }
    }
  }

  // The band column of the primary series under the pointer, for the wheel.
  wheelBand = -1;
  if (validSeries(primary) && seriesList[static_cast<size_t>(primary)].style.visible && bands > 0) {
    for (int b = 0; b < bands; ++b) {
      const int left = toPixel(bandPositions[static_cast<size_t>(b)]) - R;
      const QRect column = QRect(QPoint(left, plot.top()), QPoint(left + 2 * R - 1, plot.top() + plot.bottom())) & area;
      // Where bands are so close that their columns overlap, the leftmost match wins.
      if (column.contains(p)) {
        wheelBand = b;
        break;
      }
    }
  }

  if (QWidget::cursor().shape() != shape) setCursor(shape);
}

void EqualizerWidget::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton || updateLock > 0 || dragging) {
    QFrame::mousePressEvent(e);
    return;
  }
  // A press on a point starts a drag without changing the value; that happens with the next move.
  // Any other press stores the curve under the pointer, or -1 for none, for the release to
  // compare.
  if (hoveredSeries >= 0 && hoveredBand >= 0) {
    dragging = true;
    evaluateHover(e->pos());
    repaintUnlessLocked();
  } else {
    pressedSeries = hoveredSeries;
  }
  e->accept();
}

void EqualizerWidget::mouseMoveEvent(QMouseEvent* e) {
  if (updateLock > 0) {
    QFrame::mouseMoveEvent(e);
    return;
  }
  if (dragging && validSeries(hoveredSeries) && validBand(hoveredBand)) {
    refreshLayout();
    const QRect plot = plotRect();
    const int height = plot.bottom() + 1 - plot.top();
    // A plot of no height maps no row to a value.
    if (height > 0) {
      // The inverse of rowOf: with top 10, bottom 109 and a range of -12 to 12, y = 60 gives f =
      // 0.5 and v = 0. A pointer beyond the plot gives f below 0 or above 1, which
      // quantisedWithinRange brings back into the range.
      const double f = static_cast<double>(plot.bottom() + 1 - e->pos().y()) / height;
      const double v = (maximumValue - minimumValue) * f + minimumValue;
      const double updated = quantisedWithinRange(v);
      EqualizerSeries& series = seriesList[static_cast<size_t>(hoveredSeries)];
      const double old = series.values[static_cast<size_t>(hoveredBand)];
      if (updated != old) {
        series.values[static_cast<size_t>(hoveredBand)] = updated;
        series.curveUpToDate = false;
        // The last argument is true while the drag goes on. A connected slot may call
        // setSeriesCount and move the list's storage, so the series reference must not be used
        // after this line.
        emit valueChanged(hoveredSeries, hoveredBand, old, updated, true);
        repaintUnlessLocked();
      }
    }
  }
  evaluateHover(e->pos());
  e->accept();
}

void EqualizerWidget::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton || updateLock > 0) {
    QFrame::mouseReleaseEvent(e);
    return;
  }
  if (dragging) {
    // Cleared first so that evaluateHover below does a full search again. The closing signal, with
    // equal old and new values and false, has to go out before that search overwrites
    // hoveredSeries and hoveredBand.
    dragging = false;
    const double v = value(hoveredSeries, hoveredBand);
    emit valueChanged(hoveredSeries, hoveredBand, v, v, false);
    evaluateHover(e->pos());
    repaintUnlessLocked();
  } else {
    // A click needs press and release on the same curve. Both may be -1, so a click on an empty
    // spot is reported as series -1.
    if (hoveredSeries == pressedSeries) emit seriesGraphClicked(hoveredSeries);
    pressedSeries = -1;
  }
  e->accept();
}

void EqualizerWidget::wheelEvent(QWheelEvent* e) {
  // With no primary series or no band column under the pointer, the base class leaves the event
  // unaccepted, so a parent can scroll.
  if (updateLock > 0 || !validSeries(primary) || !validBand(wheelBand)) {
    QFrame::wheelEvent(e);
    return;
  }
  EqualizerSeries& series = seriesList[static_cast<size_t>(primary)];
  const double v = series.values[static_cast<size_t>(wheelBand)];
  const double stepped = e->angleDelta().y() >= 0 ? v + stepValue : v - stepValue;
  const double updated = quantisedWithinRange(stepped);
  if (updated != v) {
    const int band = wheelBand;
    series.values[static_cast<size_t>(band)] = updated;
    series.curveUpToDate = false;
    repaintUnlessLocked();
    // Each wheel step counts as a finished change, hence false, with no closing signal to follow.
    emit valueChanged(primary, band, v, updated, false);
    evaluateHover(e->position().toPoint());
  }
  e->accept();
}

void EqualizerWidget::resizeEvent(QResizeEvent* e) {
  QFrame::resizeEvent(e);
  layoutValid = false;
  repaintUnlessLocked();
}

// Needs at least one band and an up-to-date layout: values and bandPositions are read at index 0
// without a check. paintEvent sees to both before calling.
void EqualizerWidget::drawCurve(QPainter& painter, const EqualizerSeries& series, const QRect& plot) {
  const bool editable = series.style.editable != 0;
  painter.setRenderHint(QPainter::Antialiasing, true);
  QPen pen(editable ? series.style.thickColor : series.style.thinColor, editable ? 2 : 1);
  pen.setCapStyle(Qt::FlatCap);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);

  const double bottom = plot.bottom() + 1;
  const double top = plot.top();
  const double range = maximumValue - minimumValue;
  auto inRange = [this](double v) { return v >= minimumValue && v <= maximumValue; };
  QPolygonF points;
  points.reserve(plot.width() + 1);
  // k and k2 are the bands to the left and right of x. They move on after the point at a band is
  // added, so with bands at 40, 73 and 106, x = 73 still uses the first pair and x = 74 the
  // second.
  int k = 0;
  int k2 = bands >= 2 ? 1 : 0;
  for (int x = plot.left(); x <= plot.right() + 1; ++x) {
    const double v = series.curve.value(x);
    double yf = range > 0.0 ? bottom - (bottom - top) * (v - minimumValue) / range : bottom;
    if (inRange(series.values[static_cast<size_t>(k)]) && inRange(series.values[static_cast<size_t>(k2)])) {
      // A smooth curve can swing past its points; between two values in range it is held inside
      // the plot.
      yf = std::clamp(yf, top, bottom);
    } else {
      // Near a value above the maximum the curve may leave the plot upward
      // unless values are clamped; it never goes below it.
      yf = std::min(yf, bottom);
      if (clampToMaximum) yf = std::max(yf, top);
    }
    points.append(QPointF(x, yf));
    if (x >= bandPositions[static_cast<size_t>(k2)] && k < bands - 1) {
      ++k;
      if (k2 < bands - 1) ++k2;
    }
  }
  painter.drawPolyline(points);
  painter.setRenderHint(QPainter::Antialiasing, false);

  if (!editable) return;
  for (int i = 0; i < bands; ++i) {
    const EqualizerBandMark& mark = series.bandMarks[static_cast<size_t>(i)];
    const int row = toPixel(rowOf(clampedToRange(series.values[static_cast<size_t>(i)]), plot));
    const int r = mark.halfSize;
    const int x = toPixel(bandPositions[static_cast<size_t>(i)] - r);
    const QBrush fill(mark.fillColor, Qt::SolidPattern);
    painter.fillRect(QRect(QPoint(x, row - r), QPoint(x + 2 * r - 1, row + r - 1)), fill);
    painter.setPen(QPen(mark.outlineColor, 1));
    painter.setBrush(fill);
    // A one-pixel outline reaches one pixel beyond the given size, hence the - 1: for r = 4 a 7 by
    // 7 rectangle outlines the 8 by 8 fill exactly.
    painter.drawRect(QRect(x, row - r, 2 * r - 1, 2 * r - 1));
  }
}

void EqualizerWidget::paintEvent(QPaintEvent* e) {
  QFrame::paintEvent(e);
  if (updateLock > 0 || seriesList.empty() || bands <= 0) return;
  refreshLayout();

  const QRect contents = contentsRect();
  const int innerLeft = contents.left() + style.leftMargin;
  const int innerTop = contents.top() + style.topMargin;
  const int innerRight = contents.right() - style.rightMargin;
  const int innerBottom = contents.bottom() - style.bottomMargin;
  const QRect plot = plotRect();
  const int x1 = plot.left(), y1 = plot.top(), x2 = plot.right(), y2 = plot.bottom();
  // Margins, captions and the colour bar can use up a small widget; with no plot area left, the
  // bar and captions are skipped as well.
  if (x2 + 1 - x1 <= 0 || y2 + 1 - y1 <= 0) return;

  QPainter painter(this);

  // Grid: a dotted column per band, a dotted row per grid step, and the
  // solid reference line.
  if (style.gridStep > 0.0) {
    painter.setRenderHint(QPainter::Antialiasing, false);
    QPen pen(style.gridColor, 1, Qt::DotLine, Qt::FlatCap);
    painter.setPen(pen);
    for (int b = 0; b < bands; ++b) {
      const int x = toPixel(bandPositions[static_cast<size_t>(b)]);
      painter.drawLine(x, y1, x, y2 + 1);
    }
    for (int k = 0; k < kMaxSteps; ++k) {
      // Computed from k and not by repeated adding, so rounding errors do not build up: from -12
      // in steps of 6 the lines are -12, -6, 0, 6 and 12.
      const double v = minimumValue + k * style.gridStep;
      if (!(v <= maximumValue)) break;
      const int row = toPixel(rowOf(v, plot));
      painter.drawLine(x1, row, x2 + 2, row);
    }
    if (style.referenceValue >= minimumValue && style.referenceValue <= maximumValue) {
      pen.setStyle(Qt::SolidLine);
      pen.setColor(style.referenceLineColor);
      painter.setPen(pen);
      const int row = toPixel(rowOf(style.referenceValue, plot));
      painter.drawLine(x1, row, x2 + 1, row);
    }
  }

  // Captions, right-aligned against the caption column's right edge.
  if (style.captionStep > 0.0) {
    painter.setPen(style.captionColor);
    painter.setFont(captionFont);
    const QFontMetrics metrics(captionFont);
    for (int k = 0; k < kMaxSteps; ++k) {
      const double v = minimumValue + k * style.captionStep;
      if (!(v <= maximumValue)) break;
      const QString text = captionText(v);
      const int row = toPixel(rowOf(v, plot));
      const int x = innerLeft + captionWidth - metrics.horizontalAdvance(text);
      // drawText takes the baseline. With ascent 10 and height 13 it lies at row + 4, which
      // centres the text on its grid row.
      painter.drawText(x, row + metrics.ascent() - metrics.height() / 2, text);
    }
  }

  // Curves: plain series first, editable ones on top.
  for (int pass = 0; pass < 2; ++pass)
    for (const EqualizerSeries& series : seriesList)
      if (series.style.visible && (series.style.editable != 0) == (pass == 1)) drawCurve(painter, series, plot);

  // The value being dragged, above its point, or below it near the top.
  if (dragging && validSeries(hoveredSeries) && validBand(hoveredBand)) {
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setFont(captionFont);
    const QFontMetrics metrics(captionFont);
    const double v = value(hoveredSeries, hoveredBand);
    const int row = toPixel(rowOf(clampedToRange(v), plot));
    const QString text = captionText(v);
    const int w = metrics.horizontalAdvance(text);
    int x = static_cast<int>(bandPositions[static_cast<size_t>(hoveredBand)] - (w / 2));
    x = std::min(x, innerRight - w);
    const int h = metrics.height();
    // With a text height of 13 and innerTop 5, row 30 puts the text's top at 9, above the point;
    // row 20 would give -1, so the text goes below, at 30.
    const int top = row - 8 - h < innerTop ? row + 10 : row - 8 - h;
    const int baseline = top + metrics.ascent();
    painter.setPen(style.dragHaloColor);
    // Four copies shifted by one pixel form an outline that sets the text off from the curves; the
    // text itself has to be drawn last.
    painter.drawText(x - 1, baseline, text);
    painter.drawText(x + 1, baseline, text);
    painter.drawText(x, baseline - 1, text);
    painter.drawText(x, baseline + 1, text);
    painter.setPen(style.dragTextColor);
    painter.drawText(x, baseline, text);
  }

  // The colour bar under the plot.
  painter.setRenderHint(QPainter::Antialiasing, true);
  // plotRect has already taken barHeight off the plot's height, so the bar fits between the plot
  // and the bottom margin. It spans the same columns as the curves, up to x2 + 1.
  const QRect bar(QPoint(x1, innerBottom - barHeight), QPoint(x2 + 1, innerBottom - 1));
  QColor start = style.defaultBarStartColor, end = style.defaultBarEndColor;
  if (validSeries(primary)) {
    start = seriesList[static_cast<size_t>(primary)].style.barStartColor;
    end = seriesList[static_cast<size_t>(primary)].style.barEndColor;
  }
  QLinearGradient gradient(bar.left(), 0, bar.right() + 1, 0);
  gradient.setColorAt(0.0, start);
  gradient.setColorAt(1.0, end);
  painter.fillRect(bar, gradient);
  painter.setPen(QPen(style.gridColor, 1));
  painter.setBrush(Qt::NoBrush);
  painter.drawRect(QRect(QPoint(x1 - 1, innerBottom - barHeight - 1), QPoint(x2 + 1, innerBottom - 1)));
}
