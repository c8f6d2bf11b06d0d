/*
 * Checks the gauge by painting it into an image with grab() and reading pixel colours back, and by
 * reading its getters after accepted and refused values. The fixture points globalOptions at its
 * own options object, so the bar test can pick the outline colour through ColorTheme. The pixel
 * reader turns one row of the image into a list of logical columns.
 */
#include "ui/widgets/histogram_widget.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QHelpEvent>
#include <QImage>
#include <limits>

#include "ui/dialogs/vorn_video_options.h"
#include "ui/widgets/application_stylist.h"

namespace {

class HistogramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    globalOptions = &options;
    options.ColorTheme = 1;
  }
  void TearDown() override { globalOptions = nullptr; }
  // Must stay before options, which takes its address while being built.
  OptionsDefaults defaults;
  VornVideoOptions options{&defaults};
};

// The logical columns of row y whose pixel has the colour.
std::vector<int> columnsOf(const QImage& image, int y, QColor color) {
  const int ratio = static_cast<int>(image.devicePixelRatio());
  std::vector<int> columns;
  // With a device pixel ratio of 2, a widget of 101 columns gives an image 202 pixels wide, and
  // column 50 is read at pixel 100.
  for (int x = 0; x < image.width() / ratio; ++x)
    if (image.pixelColor(x * ratio, y * ratio).rgb() == color.rgb()) columns.push_back(x);
  return columns;
}

TEST(HistogramWidgetTest, AFreshGaugeDrawsNothing) {
  HistogramWidget gauge(nullptr);
  gauge.resize(101, 14);
  const QImage image = gauge.grab().toImage();
  EXPECT_TRUE(columnsOf(image, 0, QColor(96, 96, 96)).empty());
  EXPECT_TRUE(columnsOf(image, 0, QColor(0, 0, 0)).empty());
}

TEST_F(HistogramTest, TheBarIsAsLongAsTheValuesPlaceInTheRange) {
  HistogramWidget gauge(nullptr);
  gauge.resize(101, 14);
  const QColor fill(0, 200, 0);
  // 5 in 0..10 is half of the 100 steps between columns 0 and 100, which puts the right outline at
  // column 50.
  gauge.setValue(fill, 0, 10, 5);
  QImage image = gauge.grab().toImage();
  // The rectangle covers columns 0..49; its outline (black in the dark
  // theme) reaches column 50.
  std::vector<int> outline = columnsOf(image, 0, QColor(0, 0, 0));
  ASSERT_FALSE(outline.empty());
  EXPECT_EQ(outline.front(), 0);
  EXPECT_EQ(outline.back(), 50);
  // Row 6 lies between the top and bottom outline, so the outline takes just columns 0 and 50
  // there and the fill shows in 1..49.
  std::vector<int> inside = columnsOf(image, 6, fill);
  ASSERT_FALSE(inside.empty());
  EXPECT_EQ(inside.front(), 1);
  EXPECT_EQ(inside.back(), 49);
  // H - 1 rows high, and the outline's bottom row.
  ASSERT_FALSE(columnsOf(image, 13, QColor(0, 0, 0)).empty());
  EXPECT_EQ(columnsOf(image, 13, QColor(0, 0, 0)).back(), 50);

  // At the maximum the outline reaches the right edge; the platform look draws it grey.
  options.ColorTheme = 0;
  gauge.setValue(fill, 0, 10, 10);
  image = gauge.grab().toImage();
  outline = columnsOf(image, 0, QColor(96, 96, 96));
  ASSERT_FALSE(outline.empty());
  EXPECT_EQ(outline.back(), 100);
}

TEST(HistogramWidgetTest, RefusedValuesChangeNothing) {
  HistogramWidget gauge(nullptr);
  gauge.setValue(QColor(1, 2, 3), 0, 10, 5);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Rows are minimum, maximum and value. 4.5 lies between its reversed bounds, so the order of the
  // bounds counts by itself. NaN makes both < and > false, so a plain out-of-range test would let
  // it through.
  const double refused[][3] = {{0, 10, 11}, {0, 10, -1}, {5, 4, 4.5}, {0, 10, nan}, {nan, 10, 5}, {0, nan, 5},
                               {0, inf, 5}, {-inf, 10, 5}};
  for (const auto& r : refused) {
    gauge.setValue(QColor(200, 0, 0), r[0], r[1], r[2]);
    EXPECT_EQ(gauge.barColor(), QColor(1, 2, 3));
    EXPECT_EQ(gauge.minimumValue(), 0);
    EXPECT_EQ(gauge.maximumValue(), 10);
    EXPECT_EQ(gauge.currentValue(), 5);
  }
  gauge.setValue(QColor(9, 9, 9), 3, 3, 3);  // accepted, drawn empty
  EXPECT_EQ(gauge.barColor(), QColor(9, 9, 9));
}

TEST(HistogramWidgetTest, AHintGivesTheWhatsThisCursor) {
  QWidget window;
  HistogramWidget& gauge = *new HistogramWidget(&window);
  EXPECT_FALSE(gauge.testAttribute(Qt::WA_SetCursor));
  gauge.setHintText(QStringLiteral("Too high"));
  EXPECT_EQ(gauge.cursor().shape(), Qt::WhatsThisCursor);
  QHelpEvent request(QEvent::ToolTip, QPoint(2, 2), QPoint(2, 2));
  EXPECT_TRUE(QApplication::sendEvent(&gauge, &request));
  gauge.setHintText(QString());
  EXPECT_FALSE(gauge.testAttribute(Qt::WA_SetCursor));
  // A QEvent starts out accepted, so the check below proves that this one was ignored.
  QHelpEvent plain(QEvent::ToolTip, QPoint(2, 2), QPoint(2, 2));
  QApplication::sendEvent(&gauge, &plain);  // no tool tip: passed on, ignored
  EXPECT_FALSE(plain.isAccepted());
}

}  // namespace
