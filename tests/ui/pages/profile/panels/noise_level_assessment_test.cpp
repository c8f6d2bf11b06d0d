// The noise level gauges and the judgement of the frequency bands.
#include <gtest/gtest.h>

#include <QLabel>
#include <cmath>
#include <limits>
#include <memory>

#include "ui/pages/profile/noise_level_assessment.h"
#include "ui/widgets/histogram_widget.h"

namespace {

// The native look's marks as colours (no stylist in these tests).
const QColor kNormal(100, 235, 100), kHigh(255, 255, 0), kAbnormal(255, 85, 85);
// Put on each bar beforehand, so that an untouched hint can be told from one that was cleared.
const QString kKept = QStringLiteral("kept");

// Five gauges with value labels in a known starting state: an unusual colour, 0.5 on a scale to 10
// and the marker hint. Whatever still shows these values was not written by the call under test.
struct Bars {
  Bars() {
    for (int i = 0; i < 5; ++i) {
      bars[i] = new HistogramWidget(&parent);
      labels[i] = new QLabel(&parent);
      bars[i]->setHintText(kKept);
      bars[i]->setValue(QColor(1, 2, 3), 0.0, 10.0, 0.5);
    }
  }
  // Owns the bars and labels as child widgets, so the raw pointers below need no delete.
  QWidget parent;
  HistogramWidget* bars[5];
  QLabel* labels[5];
};

enum Judged { N, H, A };  // normal, somewhat high, abnormal

TEST(NoiseLevelAssessment, JudgesEachBandAgainstTheOneAbove) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    float levels[5];
    Judged judged[5];
  };
  // From the third band on, a level is divided by the one before it: above 1.2 is abnormal, above
  // 0.8 somewhat high. In the first row 1.3 / 0.9 = 1.44 gives A, 0.5 / 1.3 = 0.38 gives N and
  // 0.45 / 0.5 = 0.9 gives H. The second band stays normal at 0.9 / 1.0, as the first two are not
  // judged. The precision matters at the limits: 1.2f widened to double lies just above 1.2, and
  // 0.8 rounded to float lies just above 0.8.
  const Case cases[] = {
      {"worked example", {1.0f, 0.9f, 1.3f, 0.5f, 0.45f}, {N, N, A, N, H}},
      {"exactly 1.2 in float is somewhat high", {1.0f, 1.0f, 1.2f, 0.5f, 0.1f}, {N, N, H, N, N}},
      {"exactly 0.8 in double is normal", {1.0f, 1.25f, 1.0f, 0.5f, 0.1f}, {N, N, N, N, N}},
      {"a level above 0 after 0 is abnormal, two zeros normal", {1.0f, 0.0f, 0.1f, 0.0f, 0.0f}, {N, N, A, N, N}},
      {"NaN fails both comparisons", {1.0f, 1.0f, nan, 0.1f, 0.1f}, {N, N, N, N, H}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bars b;
    assessFrequencyNoiseLevels(b.bars, b.labels, c.levels, 5, 10.0f);
    for (int i = 0; i < 5; ++i) {
      SCOPED_TRACE(i);
      const QColor expected = c.judged[i] == N ? kNormal : c.judged[i] == H ? kHigh : kAbnormal;
      // NaN equals nothing, itself included, so the bar's values can't be compared; the hint is
      // still checked.
      if (!std::isnan(c.levels[i])) {
        EXPECT_EQ(b.bars[i]->barColor(), expected);
        EXPECT_DOUBLE_EQ(b.bars[i]->currentValue(), double(c.levels[i]));
        EXPECT_DOUBLE_EQ(b.bars[i]->maximumValue(), 10.0);
      }
      if (i < 2) {
        EXPECT_EQ(b.bars[i]->hint(), kKept);
      } else if (c.judged[i] == N) {
        // A judged band that is normal loses its old hint, unlike the first two bands, which keep
        // theirs.
        EXPECT_TRUE(b.bars[i]->hint().isEmpty());
      } else {
        EXPECT_TRUE(b.bars[i]->hint().startsWith(c.judged[i] == A ? QStringLiteral("This noise level seems to be abnormally high.")
                                                                   : QStringLiteral("This noise level seems to be somewhat higher")));
      }
    }
  }
}

TEST(NoiseLevelAssessment, CountBoundsWhatIsTouched) {
  // The third level is six times the second and would be marked abnormal, so a loop running past
  // count would show.
  const float levels[5] = {1.0f, 0.5f, 3.0f, 3.0f, 3.0f};
  for (long count : {0L, -1L}) {
    Bars b;
    assessFrequencyNoiseLevels(b.bars, b.labels, levels, count, 10.0f);
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(b.bars[i]->barColor(), QColor(1, 2, 3));
      EXPECT_EQ(b.bars[i]->hint(), kKept);
      EXPECT_TRUE(b.labels[i]->text().isEmpty());
    }
  }
  Bars b;
  // With a count of 2 the second bar gets its colour and label but no hint, and the third stays as
  // it was.
  assessFrequencyNoiseLevels(b.bars, b.labels, levels, 2, 10.0f);
  EXPECT_EQ(b.bars[1]->barColor(), kNormal);
  EXPECT_EQ(b.labels[1]->text(), QStringLiteral("0.50"));
  EXPECT_EQ(b.bars[1]->hint(), kKept);
  EXPECT_EQ(b.bars[2]->barColor(), QColor(1, 2, 3));
  EXPECT_EQ(b.bars[2]->hint(), kKept);
  EXPECT_TRUE(b.labels[2]->text().isEmpty());
}

TEST(NoiseLevelAssessment, LevelAboveTheScaleKeepsTheBarButWritesTheLabel) {
  Bars b;
  const float levels[5] = {12.0f, 0.07f, 0.05f, 0.01f, 0.0f};
  assessFrequencyNoiseLevels(b.bars, b.labels, levels, 5, 10.0f);
  // 12 does not fit the scale of 10, so the bar keeps its starting 0.5 while the label tells the
  // real level.
  EXPECT_DOUBLE_EQ(b.bars[0]->currentValue(), 0.5);
  EXPECT_EQ(b.labels[0]->text(), QStringLiteral("12.00"));
  EXPECT_EQ(b.labels[1]->text(), QStringLiteral("0.07"));
  // Without value labels only the bars change.
  Bars quiet;
  // On a scale of 20 the same level fits and reaches the bar.
  assessFrequencyNoiseLevels(quiet.bars, nullptr, levels, 5, 20.0f);
  EXPECT_DOUBLE_EQ(quiet.bars[0]->currentValue(), 12.0);
  EXPECT_TRUE(quiet.labels[0]->text().isEmpty());
}

TEST(NoiseLevelAssessment, SetNoiseLevelBarWritesCaptionValueAndColourWord) {
  QWidget parent;
  auto* bar = new HistogramWidget(&parent);
  auto* caption = new QLabel(QStringLiteral("form"), &parent);
  auto* value = new QLabel(&parent);
  // The lowest byte of the colour word is red, then green, then blue: 0x00808000 gives 0, 128,
  // 128. The top byte is 0 here and 0xFF below, yet the colour is opaque. An empty caption leaves
  // the label's text alone.
  setNoiseLevelBar(bar, caption, value, QString(), 0x00808000u, 5.0, 3.949);
  EXPECT_EQ(caption->text(), QStringLiteral("form"));
  EXPECT_EQ(value->text(), QStringLiteral("3.95"));
  EXPECT_EQ(bar->barColor(), QColor(0, 128, 128));
  EXPECT_EQ(bar->barColor().alpha(), 255);
  setNoiseLevelBar(bar, caption, value, QStringLiteral("Red"), 0xFF0000FFu, 5.0, 0.0);
  EXPECT_EQ(caption->text(), QStringLiteral("Red"));
  EXPECT_EQ(value->text(), QStringLiteral("0.00"));
  EXPECT_EQ(bar->barColor(), QColor(255, 0, 0));
  setNoiseLevelBar(nullptr, nullptr, nullptr, QStringLiteral("x"), 0, 1.0, 1.0);  // nothing to write: no crash
}

TEST(NoiseLevelAssessment, PercentagesRoundHalvesUp) {
  EXPECT_EQ(percentText(0.725), QStringLiteral("73%"));
  // 12.5 becomes 13, where rounding halves to the even number would give 12.
  EXPECT_EQ(percentText(0.125), QStringLiteral("13%"));
  EXPECT_EQ(percentText(0.004), QStringLiteral("0%"));
  EXPECT_EQ(percentText(1.0), QStringLiteral("100%"));
  EXPECT_EQ(roundedPercent(double(0.725f)), 73);
}

}  // namespace
