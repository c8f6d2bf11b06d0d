/*
 * Exercises a multi-series curve editor through its setters, synthetic mouse and wheel events, and
 * the pixels it paints. The fixture sets up a fixed range, step and band count, and its helpers
 * convert a value or band into the pixel where it should lie, so the tests can aim events and
 * inspect grabs without knowing the margins. Mouse tests call refresh() first, because hit testing
 * needs an up-to-date layout, then hover, press, move and release in that order. Painting tests
 * read a grab through DevicePixelGrab, which hides the display scale.
 */
#include "ui/widgets/equalizer_widget.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QMouseEvent>
#include <QSignalSpy>
#include <cmath>
#include <functional>
#include <vector>

#include "tests/ui/widgets/control_events.h"

namespace {

// The noise profile page's set-up: -100..200 in steps of 5, three series
// over nine bands, on a frameless 400 x 300 widget.
class EqualizerTest : public ::testing::Test {
 protected:
  // The setters run inside one update bracket, and endUpdate() has to match beginUpdate(), since a
  // widget still locked paints no curve and ignores clicks. The range gives 60 steps of 5.
  void SetUp() override {
    eq.setFrameShape(QFrame::NoFrame);
    eq.resize(400, 300);
    eq.beginUpdate();
    eq.setMinimum(-100);
    eq.setMaximum(200);
    eq.setStep(5);
    eq.setSeriesCount(3);
    eq.setBandCount(9);
    eq.endUpdate();
  }
  // Series 0 editable, 1 a plain curve, 2 hidden.
  void useThreeKinds() {
    // Series 0 keeps its initial values at the minimum, so its curve runs along the bottom, well
    // away from series 1 at 100. Clicks can then be aimed at one without touching the other.
    EqualizerSeriesStyle editable;
    editable.thickColor = QColor(200, 0, 0);
    EqualizerSeriesStyle plain;
    plain.thinColor = QColor(0, 0, 200);
    plain.editable = 0;
    EqualizerSeriesStyle hidden;
    hidden.visible = 0;
    eq.setSeriesStyle(0, editable);
    eq.setSeriesStyle(1, plain);
    eq.setSeriesStyle(2, hidden);
    for (int b = 0; b < 9; ++b) eq.setValue(1, b, 100);
  }
  void refresh() { eq.grab(); }  // a paint brings the layout up to date
  // Inverse of the widget's vertical scale: 200 lies on the top row, -100 on the row just below
  // the plot, since QRect::bottom() is the last row inside. With a top of 10 and a height of 240,
  // 50 lies at 250 - 120 = 130. It holds for the range -100 to 200 only.
  int row(double v) {
    const QRect plot = eq.plotRect();
    const double bottom = plot.bottom() + 1;
    return static_cast<int>(std::floor(bottom - (bottom - plot.top()) * (v + 100) / 300 + 0.5));
  }
  // Nine bands span eight gaps, with band 0 on the left edge and band 8 one pixel past the last
  // column. The 8 is fixed, so this does not fit another band count.
  int bandX(int band) {
    const QRect plot = eq.plotRect();
    return static_cast<int>(std::floor(plot.left() + band * (plot.right() + 1.0 - plot.left()) / 8 + 0.5));
  }
  // A move has no causing button, while a press or release names the left one. The buttons held at
  // that moment are passed separately.
  void mouse(QEvent::Type type, int x, int y, Qt::MouseButtons buttons = Qt::NoButton) {
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent e(type, QPointF(x, y), eq.mapToGlobal(QPoint(x, y)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(&eq, &e);
  }
  // Uses the state that press() and release() leave behind, so the same call is a hover before a
  // press and a drag after it.
  void move(int x, int y) { mouse(QEvent::MouseMove, x, y, dragButtons); }
  void press(int x, int y) {
    dragButtons = Qt::LeftButton;
    mouse(QEvent::MouseButtonPress, x, y, Qt::LeftButton);
  }
  void release(int x, int y) {
    dragButtons = Qt::NoButton;
    mouse(QEvent::MouseButtonRelease, x, y);
  }

  EqualizerWidget eq{nullptr};
  Qt::MouseButtons dragButtons = Qt::NoButton;
};

TEST_F(EqualizerTest, ValuesSnapToTheStepGridFromTheMinimum) {
  struct Case {
    double set;
    bool clamp;
    double stored;
  };
  // Steps count from the minimum and halves go up: 12.4 is 22.48 steps above -100 and gives 10,
  // 12.5 is 22.5 steps and gives 15. The minimum is enforced even without clamping; the maximum
  // can be exceeded, as 260 shows.
  const Case cases[] = {{12.4, true, 10}, {12.5, true, 15}, {-102.5, true, -100}, {-2.5, true, 0},
                        {260, false, 260}, {260, true, 200}, {-500, false, -100}};
  for (const Case& c : cases) {
    eq.setClampToMaximum(c.clamp);
    eq.setValue(0, 3, c.set);
    EXPECT_DOUBLE_EQ(eq.value(0, 3), c.stored) << c.set << (c.clamp ? " clamped" : "");
  }
  // Switching clamping on lowers stored values; a new step re-quantises them.
  eq.setClampToMaximum(false);
  eq.setValue(1, 0, 260);
  eq.setValue(1, 1, 12);
  eq.setClampToMaximum(true);
  EXPECT_DOUBLE_EQ(eq.value(1, 0), 200);
  // 12 was stored as 10, which is 5.5 steps of 20 above the minimum and so rounds up to 6.
  eq.setStep(20);
  EXPECT_DOUBLE_EQ(eq.value(1, 1), 20);  // -100 + 6 x 20
  // A grown band count fills with the minimum.
  eq.setBandCount(12);
  EXPECT_DOUBLE_EQ(eq.value(2, 11), -100);
}

TEST_F(EqualizerTest, OutOfRangeIndicesAndBadRangesDoNothing) {
  // Valid series are 0 to 2 and valid bands 0 to 8, so these calls fall just outside either end.
  eq.setValue(3, 0, 50);
  eq.setValue(-1, 0, 50);
  eq.setValue(0, 9, 50);
  eq.setBandMark(0, -1, EqualizerBandMark());
  eq.setSeriesStyle(7, EqualizerSeriesStyle());
  // Band 8 is where a write to band 9 would land if the index were clamped instead of refused.
  EXPECT_DOUBLE_EQ(eq.value(0, 8), -100);
  // Reading with bad indices is allowed too and answers with the minimum.
  EXPECT_DOUBLE_EQ(eq.value(5, 5), -100);
  eq.setStep(0);
  eq.setStep(-1);
  EXPECT_DOUBLE_EQ(eq.step(), 5);
  eq.setMinimum(300);  // above the maximum
  EXPECT_DOUBLE_EQ(eq.minimum(), -100);
  eq.setPrimarySeries(3);
  eq.setPrimarySeries(-2);
  // -1 stands for no primary series. Here it also shows that the refused calls left the initial
  // state alone.
  EXPECT_EQ(eq.primarySeries(), -1);
  eq.setPrimarySeries(2);
  eq.setSeriesCount(2);  // the primary series goes with its series
  EXPECT_EQ(eq.primarySeries(), -1);
}

TEST_F(EqualizerTest, ADragEmitsEachNewStepAndAFinalValueAtTheRelease) {
  useThreeKinds();
  eq.setValue(0, 4, 10);
  refresh();
  QSignalSpy changed(&eq, &EqualizerWidget::valueChanged);
  move(bandX(4), row(10));
  press(bandX(4), row(10));
  ASSERT_TRUE(eq.isDragging());
  for (double v : {15.0, 20.0, 25.0}) move(bandX(4), row(v));
  // One pixel is worth little more than one unit here, less than half a step, so the value snaps
  // back to 25 and no signal follows.
  move(bandX(4) + 2, row(25) + 1);  // within the step: nothing
  release(bandX(4), row(25));
  ASSERT_EQ(changed.count(), 4);
  // Columns are the old value, the new value and whether the drag is still going on. The release
  // repeats 25 as both old and new, so a receiver can wait for the false flag to act once per
  // drag.
  const double expected[4][3] = {{10, 15, 1}, {15, 20, 1}, {20, 25, 1}, {25, 25, 0}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(changed.at(i).at(0).toInt(), 0);
    EXPECT_EQ(changed.at(i).at(1).toInt(), 4);
    EXPECT_DOUBLE_EQ(changed.at(i).at(2).toDouble(), expected[i][0]);
    EXPECT_DOUBLE_EQ(changed.at(i).at(3).toDouble(), expected[i][1]);
    EXPECT_EQ(changed.at(i).at(4).toBool(), expected[i][2] != 0);
  }

  // Above the plot the maximum is stored, even without clamping; the
  // primary series stays while dragging.
  eq.setClampToMaximum(false);
  changed.clear();
  move(bandX(4), row(25));
  press(bandX(4), row(25));
  // A change of the primary series is dropped, not postponed: it is still -1 after this call and
  // has to be requested again once the drag is over.
  eq.setPrimarySeries(1);
  EXPECT_EQ(eq.primarySeries(), -1);
  move(bandX(4), eq.plotRect().top() - 40);
  EXPECT_DOUBLE_EQ(eq.value(0, 4), 200);
  // Back to the start still ends with the final signal.
  move(bandX(4), row(25));
  release(bandX(4), row(25));
  // The three are 25 to 200, 200 back to 25, and the closing one at the release, which comes
  // although the drag ended where it began.
  ASSERT_EQ(changed.count(), 3);
  EXPECT_EQ(changed.last().at(4).toBool(), false);
  EXPECT_DOUBLE_EQ(changed.last().at(3).toDouble(), 25);
  eq.setPrimarySeries(1);
  EXPECT_EQ(eq.primarySeries(), 1);
}

TEST_F(EqualizerTest, ClicksOnCurvesAndEmptySpaceNameTheSeries) {
  useThreeKinds();
  refresh();
  QSignalSpy clicked(&eq, &EqualizerWidget::seriesGraphClicked);
  // Halfway between two bands there is no point to grab, so a press here can only be a click on a
  // curve or on empty space.
  const int between = (bandX(2) + bandX(3)) / 2;
  struct Step {
    int pressY, releaseY;
    int expected;  // -2: no signal
  };
  // Press and release have to hit the same thing to count as a click. Empty space does report,
  // with -1, which is why a missing signal needs the separate mark -2.
  const Step steps[] = {
      {row(100), row(100), 1},   // the plain curve
      {row(150), row(150), -1},  // empty space
      {row(100), row(150), -2},  // curve, then elsewhere
      {row(-100), row(-100), 0}, // the editable curve along the minimum, between points
  };
  for (const Step& s : steps) {
    clicked.clear();
    move(between, s.pressY);
    press(between, s.pressY);
    move(between, s.releaseY);
    release(between, s.releaseY);
    if (s.expected == -2) {
      EXPECT_EQ(clicked.count(), 0);
    } else {
      ASSERT_EQ(clicked.count(), 1) << s.pressY;
      EXPECT_EQ(clicked.at(0).at(0).toInt(), s.expected);
    }
  }
  // The hidden series is never hit.
  for (int b = 0; b < 9; ++b) eq.setValue(2, b, 50);
  clicked.clear();
  move(between, row(50));
  press(between, row(50));
  release(between, row(50));
  ASSERT_EQ(clicked.count(), 1);
  // The visible curves lie at 100 and -100, so a click on the hidden one at 50 counts as empty
  // space.
  EXPECT_EQ(clicked.at(0).at(0).toInt(), -1);
}

TEST_F(EqualizerTest, TheWheelStepsThePrimarySeriesOrPassesTheEventOn) {
  useThreeKinds();
  refresh();
  QSignalSpy changed(&eq, &EqualizerWidget::valueChanged);
  // Returns whether the widget kept the event (an ignored one goes on to
  // the enclosing scroll area).
  auto wheelAt = [&](int x, int y, int delta) {
    const QPointF at(x, y);
    QWheelEvent e(at, eq.mapToGlobal(at.toPoint()), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    // Cleared before sending, so that an accepted event is the widget's doing and not left over
    // from construction.
    e.setAccepted(false);
    QApplication::sendEvent(&eq, &e);
    return e.isAccepted();
  };
  move(bandX(6), row(100));
  // Without a primary series the wheel has nothing to change, so the event must remain free for
  // scrolling the page.
  EXPECT_FALSE(wheelAt(bandX(6), row(100), -120));
  EXPECT_EQ(changed.count(), 0);

  eq.setPrimarySeries(1);
  move((bandX(6) + bandX(7)) / 2, row(100));  // between two band columns
  // A primary series is not enough by itself; the pointer also has to be over a band column.
  EXPECT_FALSE(wheelAt((bandX(6) + bandX(7)) / 2, row(100), -120));
  move(bandX(6), row(100));
  EXPECT_TRUE(wheelAt(bandX(6), row(100), -120));
  // A delta of 0 counts as a step up. The three turns take the value from 100 to 95, 100 and then
  // 105, which is the value checked below.
  EXPECT_TRUE(wheelAt(bandX(6), row(100), 0));
  EXPECT_TRUE(wheelAt(bandX(6), row(100), 0));
  ASSERT_EQ(changed.count(), 3);
  EXPECT_EQ(changed.at(0).at(0).toInt(), 1);
  EXPECT_EQ(changed.at(0).at(1).toInt(), 6);
  EXPECT_DOUBLE_EQ(changed.at(0).at(3).toDouble(), 95);
  // A wheel step is complete in itself, so its signal carries the false flag at once, unlike the
  // steps of a drag.
  EXPECT_FALSE(changed.at(0).at(4).toBool());
  EXPECT_DOUBLE_EQ(eq.value(1, 6), 105);
  // At the maximum a turn up changes nothing but is still taken.
  eq.setValue(1, 6, 200);
  changed.clear();
  // Passing the event on here would make the page start to scroll as soon as the value reached its
  // limit.
  EXPECT_TRUE(wheelAt(bandX(6), row(200), 120));
  EXPECT_EQ(changed.count(), 0);
}

// Pixels of a grab, addressed in logical pixels.
struct DevicePixelGrab {
  // The image has device pixels, so at a ratio of 2 it is twice as wide and high as the widget.
  // Converting to RGB32 makes the pixels opaque, so colours compare without alpha.
  explicit DevicePixelGrab(QWidget& w) : image(w.grab().toImage().convertToFormat(QImage::Format_RGB32)) {
    ratio = static_cast<int>(image.devicePixelRatio());
  }
  // Whether any device pixel of the logical pixel satisfies the test.
  bool any(int x, int y, const std::function<bool(QColor)>& test) const {
    // At a ratio of 2 the logical pixel (3, 4) covers the device columns 6 and 7 and the rows 8
    // and 9. Positions outside the image are skipped, so callers may scan past the edges.
    for (int dy = 0; dy < ratio; ++dy)
      for (int dx = 0; dx < ratio; ++dx) {
        const int px = x * ratio + dx, py = y * ratio + dy;
        if (px >= 0 && py >= 0 && px < image.width() && py < image.height() && test(image.pixelColor(px, py)))
          return true;
      }
    return false;
  }
  bool has(int x, int y, QColor c) const {
    return any(x, y, [c](QColor p) { return p.rgb() == c.rgb(); });
  }
  // Counts device pixels, so the result grows with the display scale. It suits lower limits and
  // checks for zero, not exact numbers.
  int count(const std::function<bool(QColor)>& test) const {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) n += test(image.pixelColor(x, y)) ? 1 : 0;
    return n;
  }
  QImage image;
  int ratio = 1;
};

// The tolerance applies to each channel separately and lets slightly blended pixels of a smoothed
// curve still count as its colour.
bool close(QColor a, QColor b, int tolerance) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance;
}

TEST_F(EqualizerTest, TheGridHasADottedRowPerStepAndASolidReferenceRow) {
  // One hidden series leaves the plot free of curves, so the only colours to look for are those of
  // the grid and the reference line.
  eq.setSeriesCount(1);
  EqualizerSeriesStyle hidden;
  hidden.visible = 0;
  eq.setSeriesStyle(0, hidden);
  eq.setBandCount(3);
  EqualizerStyle look;
  look.gridColor = QColor(0, 255, 0);
  look.referenceLineColor = QColor(255, 0, 255);
  look.gridStep = 50;
  look.referenceValue = 250;  // outside the range: no reference line
  eq.setAppearance(look);
  const QRect plot = eq.plotRect();
  // Square cells: seven rows over six cells.
  EXPECT_EQ((plot.bottom() + 1 - plot.top()) % 6, 0);

  // Columns away from the three dotted band columns.
  std::vector<int> columns;
  for (int x = plot.left() + 3; x <= plot.right() - 3; ++x)
    if (std::abs(x - (plot.left() + plot.right() + 1) / 2) > 2) columns.push_back(x);
  // Rows of dotted lines (grouped: a scaled line may touch two logical
  // rows), and rows of the solid reference colour.
  auto scan = [&](std::vector<int>& dotted, std::vector<int>& solid) {
    const DevicePixelGrab grab(eq);
    std::vector<int> rows;
    // The scan runs a little past the plot on both sides, because the line for the minimum lies
    // just below its last row.
    for (int y = plot.top() - 2; y <= plot.bottom() + 3; ++y) {
      int grid = 0, reference = 0;
      for (int x : columns) {
        grid += grab.has(x, y, look.gridColor) ? 1 : 0;
        reference += grab.has(x, y, look.referenceLineColor) ? 1 : 0;
      }
      // A dotted line colours some of the columns but clearly not all; a solid one has to colour
      // every single column.
      if (grid > 0 && grid < static_cast<int>(columns.size()) * 3 / 4) rows.push_back(y);
      if (reference == static_cast<int>(columns.size())) solid.push_back(y);
    }
    // Neighbouring rows are merged into one line, recorded by its last row: 40, 41 and 80 become
    // 41 and 80. This is why the positions are compared with a tolerance of one pixel.
    for (int y : rows)
      if (dotted.empty() || y > dotted.back() + 1)
        dotted.push_back(y);
      else
        dotted.back() = y;
  };
  std::vector<int> dotted, solid;
  scan(dotted, solid);
  ASSERT_EQ(dotted.size(), 7u);
  // The lines were found from top to bottom, so index 0 belongs to 200 and index 6 to -100.
  for (int i = 0; i < 7; ++i) EXPECT_NEAR(dotted[i], row(200 - 50 * i), 1) << i;
  EXPECT_TRUE(solid.empty());

  // The reference line at 0 lies solid over the dotted one.
  look.referenceValue = 0;
  eq.setAppearance(look);
  dotted.clear();
  scan(dotted, solid);
  // The solid line covers the dotted one at 0, so one of the seven is no longer found.
  EXPECT_EQ(dotted.size(), 6u);
  ASSERT_FALSE(solid.empty());
  EXPECT_NEAR(solid.front(), row(0), 1);
  EXPECT_NEAR(solid.back(), row(0), 1);
}

TEST_F(EqualizerTest, CaptionsAreSignedAndRightAlignedInTheirColumn) {
  EqualizerStyle look;
  look.captionColor = QColor(255, 0, 0);
  look.captionStep = 100;
  look.captionFormat = QStringLiteral("%1%");
  eq.setAppearance(look);
  const DevicePixelGrab grab(eq);
  const QStringList texts = {"+200%", "+100%", "+0%", "-100%"};
  QFont font = QApplication::font();
  // The expected widths are measured with this font, so it must match the one the captions are
  // painted in, or the column width below would differ.
  font.setPixelSize(11);
  const QFontMetrics metrics(font);
  int widest = 0;
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(eq.captionText(200 - 100 * i), texts[i]);
    widest = std::max(widest, metrics.horizontalAdvance(texts[i]));
  }
  EXPECT_EQ(eq.captionColumnWidth(), widest);
  EXPECT_EQ(eq.plotRect().left(), widest + 4);

  // The ink of each caption ends at the column's right edge; the widest
  // starts at its left edge; top to bottom the rows follow the values.
  auto reddish = [](QColor c) { return c.red() - c.green() > 60 && c.red() - c.blue() > 60; };
  int previousRow = -1;
  for (int i = 0; i < 4; ++i) {
    const int r = row(200 - 100 * i);
    EXPECT_GT(r, previousRow);
    previousRow = r;
    // Starting values that any ink will replace. If none is found, right stays at -1 and the
    // assertion after the loops fails.
    int left = 1000, right = -1;
    for (int y = r - metrics.height() / 2; y <= r + metrics.height() / 2; ++y)
      for (int x = 0; x < eq.plotRect().left(); ++x)
        if (grab.any(x, y, reddish)) {
          left = std::min(left, x);
          right = std::max(right, x);
        }
    ASSERT_GE(right, 0) << i;
    // Glyphs may leave a little blank space at their side, so the ink can end up to three pixels
    // before the column's edge, but must not go beyond it.
    EXPECT_GE(right, widest - 3) << i;
    EXPECT_LE(right, widest) << i;
    if (metrics.horizontalAdvance(texts[i]) == widest) {
      EXPECT_LE(left, 1) << i;
    }
  }
}

TEST_F(EqualizerTest, HandlesSitInTheRangeAndTheDraggedValueAvoidsTheTop) {
  useThreeKinds();
  eq.setClampToMaximum(false);
  EqualizerBandMark mark;
  mark.fillColor = QColor(0, 0, 255);
  mark.outlineColor = QColor(255, 255, 0);
  for (int b = 0; b < 9; ++b) eq.setBandMark(0, b, mark);
  for (int b = 0; b < 9; ++b) eq.setValue(0, b, 100);
  eq.setValue(0, 4, 260);
  ASSERT_DOUBLE_EQ(eq.value(0, 4), 260);
  const int top = eq.plotRect().top();
  {
    const DevicePixelGrab grab(eq);
    // Left edge of the handle, which begins three pixels left of band 4's position. The outline is
    // expected in this first column and the fill two columns further in.
    const int x = static_cast<int>(std::floor(eq.plotRect().left() + 4 * (eq.plotRect().right() + 1.0 - eq.plotRect().left()) / 8 - 3 + 0.5));
    EXPECT_TRUE(grab.has(x + 2, top, mark.fillColor));
    EXPECT_TRUE(grab.has(x, top, mark.outlineColor));
    // The stored 260 lies above the range, yet the handle must be held at the top row, so nothing
    // of it may appear higher up.
    EXPECT_FALSE(grab.has(x + 2, top - 5, mark.fillColor));
  }

  // Dragged to the top, the value shows 10 pixels below its point.
  EqualizerStyle look;
  look.dragTextColor = QColor(0, 220, 0);
  look.dragHaloColor = QColor(255, 255, 255);
  eq.setAppearance(look);
  eq.setValue(0, 4, 100);
  eq.setValue(0, 2, 50);
  refresh();
  move(bandX(2), row(50));
  press(bandX(2), row(50));
  // The pointer goes to the top edge of the widget, above the plot, which stores the maximum of
  // 200.
  move(bandX(2), 0);
  ASSERT_DOUBLE_EQ(eq.value(0, 2), 200);
  const DevicePixelGrab grab(eq);
  QFont font = QApplication::font();
  font.setPixelSize(11);
  const int h = QFontMetrics(font).height();
  const int w = QFontMetrics(font).horizontalAdvance("+200");
  auto textPixel = [](QColor c) { return c.green() > 150 && c.red() < 60 && c.blue() < 60; };
  int above = 0, below = 0;
  // Looks one text width to either side of the band, so the number is found whether it is centred
  // or set to one side.
  for (int x = bandX(2) - w; x <= bandX(2) + w; ++x) {
    for (int y = 0; y < top; ++y) above += grab.any(x, y, textPixel) ? 1 : 0;
    for (int y = top + 10; y < top + 10 + h; ++y) below += grab.any(x, y, textPixel) ? 1 : 0;
  }
  EXPECT_EQ(above, 0);
  EXPECT_GT(below, 10);
  release(bandX(2), 0);
}

TEST_F(EqualizerTest, HiddenSeriesAndLockedWidgetsLeaveNoCurve) {
  EqualizerSeriesStyle style;
  style.thickColor = QColor(200, 0, 0);
  eq.setSeriesCount(1);
  eq.setSeriesStyle(0, style);
  // Values from 0 to 160 give a long rising curve, enough pixels to tell it from stray matches.
  for (int b = 0; b < 9; ++b) eq.setValue(0, b, b * 20);
  auto curvePixels = [&]() {
    return DevicePixelGrab(eq).count([&](QColor c) { return close(c, style.thickColor, 30); });
  };
  EXPECT_GT(curvePixels(), 200);

  // Two locks need two unlocks; while locked the mouse does nothing either.
  QSignalSpy clicked(&eq, &EqualizerWidget::seriesGraphClicked);
  // The lock is a counter: after two begins and one end a lock is still held, so the grab shows no
  // curve and the click on the next lines is ignored.
  eq.beginUpdate();
  eq.beginUpdate();
  eq.endUpdate();
  EXPECT_EQ(curvePixels(), 0);
  press(10, 10);
  release(10, 10);
  EXPECT_EQ(clicked.count(), 0);
  eq.endUpdate();
  EXPECT_GT(curvePixels(), 200);
  // The same click as before, now reported, which shows that only the lock had suppressed it.
  press(10, 10);
  release(10, 10);
  EXPECT_EQ(clicked.count(), 1);

  style.visible = 0;
  eq.setSeriesStyle(0, style);
  EXPECT_EQ(curvePixels(), 0);
}

TEST_F(EqualizerTest, AnEmptyRangeOrASingleBandStaysUsable) {
  useThreeKinds();
  // With a range of zero height, value and pixel cannot be converted by a plain division, so
  // painting and dragging both need to cope with it.
  eq.setMaximum(-100);  // minimum == maximum
  for (int b = 0; b < 9; ++b) EXPECT_DOUBLE_EQ(eq.value(0, b), -100);
  refresh();
  const QRect plot = eq.plotRect();
  QSignalSpy changed(&eq, &EqualizerWidget::valueChanged);
  // Every value sits on the row below the plot; a drag stores the minimum.
  move(bandX(3), plot.bottom() + 1);
  press(bandX(3), plot.bottom() + 1);
  ASSERT_TRUE(eq.isDragging());
  move(bandX(3), plot.top());
  release(bandX(3), plot.top());
  EXPECT_DOUBLE_EQ(eq.value(0, 3), -100);
  // The drag never changes the value, so the only signal is the closing one from the release.
  ASSERT_EQ(changed.count(), 1);
  EXPECT_FALSE(changed.at(0).at(4).toBool());

  // One band: a flat curve at its value.
  eq.setMaximum(200);
  eq.setBandCount(1);
  eq.setValue(0, 0, 50);
  EqualizerSeriesStyle style;
  style.thickColor = QColor(200, 0, 0);
  eq.setSeriesStyle(0, style);
  const DevicePixelGrab grab(eq);
  // The maximum is back at 200 here, which row() depends on.
  const int y = row(50);
  int hits = 0;
  for (int x = eq.plotRect().left() + 10; x < eq.plotRect().right() - 10; ++x)
    hits += grab.any(x, y, [&](QColor c) { return close(c, style.thickColor, 60); }) ||
                    grab.any(x, y - 1, [&](QColor c) { return close(c, style.thickColor, 60); })
                ? 1
                : 0;
  // The curve may fall on the row itself or the one above, and either counts as a hit. Nine tenths
  // of the columns are enough, leaving out ten pixels at each side.
  EXPECT_GT(hits, (eq.plotRect().width() - 20) * 9 / 10);
  // A tiny widget paints and hovers without trouble.
  eq.resize(3, 3);
  refresh();
  move(1, 1);
}

}  // namespace
