/*
 * Turns noise levels into gauge bars, number texts and warning hints. Band levels are judged one
 * against the other in assessFrequencyNoiseLevels, which picks a colour and passes each band to
 * setNoiseLevelBar. Mark colours arrive with red in the high byte and are swapped once, before
 * colorFromWord reads them.
 */
#include "ui/pages/profile/noise_level_assessment.h"

#include <QLabel>
#include <QLocale>
#include <QTextStream>
#include <cmath>

#include "ui/widgets/application_stylist.h"
#include "ui/widgets/histogram_widget.h"

namespace {

const char* const kAbnormalHint =
    "This noise level seems to be abnormally high. This indicates inaccurate profiling.\nBecause of that, some image "
    "details may be lost during filtration. It is best to re-build the profile.";
const char* const kSomewhatHighHint =
    "This noise level seems to be somewhat higher than expected.\nThis may indicate inaccurate profiling (perhaps "
    "some details were present in image area used for analysis).";

// 0x00RRGGBB to 0x00BBGGRR.
uint32_t swapRedBlue(uint32_t c) { return ((c & 0xFFu) << 16) | (c & 0xFF00u) | ((c >> 16) & 0xFFu); }

}  // namespace

// Word 0x5555FF gives red 255, green 85 and blue 85.
QColor colorFromWord(uint32_t word) { return QColor(int(word & 0xFFu), int((word >> 8) & 0xFFu), int((word >> 16) & 0xFFu)); }

int roundedPercent(double fraction) { return int(std::floor(fraction * 100.0 + 0.5)); }

QString percentText(double fraction) { return QString::number(roundedPercent(fraction)) + QLatin1Char('%'); }

QString formatNoiseLevel(double value, int decimals) {
  QString text;
  QTextStream stream(&text);
  // The C locale keeps the decimal sign a point whatever the user's language.
  stream.setLocale(QLocale::c());
  stream.setRealNumberNotation(QTextStream::FixedNotation);
  stream.setRealNumberPrecision(decimals);
  stream << value;
  stream.flush();
  return text;
}

void setNoiseLevelBar(HistogramWidget* bar, QLabel* captionLabel, QLabel* valueLabel, const QString& caption,
                      unsigned colour, double scale, double value) {
  // The bar and both labels are optional, and an empty caption leaves the label's text as it is.
  if (bar) bar->setValue(colorFromWord(colour), 0.0, scale, value);
  const QString text = formatNoiseLevel(value);
  if (captionLabel && !caption.isEmpty()) captionLabel->setText(caption);
  if (valueLabel) valueLabel->setText(text);
}

void assessFrequencyNoiseLevels(HistogramWidget* const bars[], QLabel* const valueLabels[], const float levels[],
                                long count, float scale) {
  if (count <= 0) return;
  // The native look's marks when no stylist is up.
  uint32_t normal = 0x64EB64u, high = 0xFFFF00u, abnormal = 0xFF5555u;
  if (applicationStylist) applicationStylist->levelMarkColors(normal, high, abnormal);
  normal = swapRedBlue(normal);
  high = swapRedBlue(high);
  abnormal = swapRedBlue(abnormal);
  for (long i = 0; i < count; ++i) {
    uint32_t colour = normal;
    if (i >= 2) {
      const float v = levels[i], p = levels[i - 1];
      QString hint;
      // Each band is compared with its direct neighbour, even one that is itself abnormal. Levels
      // 1, 1, 1.5, 1.5 mark band 2 abnormal (1.5 is above 1.2) but band 3 only somewhat high (1.5
      // is below 1.8).
      if (v > p * 1.2f) {
        hint = QString::fromLatin1(kAbnormalHint);
        colour = abnormal;
      } else if (double(v) > double(p) * 0.8) {
        hint = QString::fromLatin1(kSomewhatHighHint);
        colour = high;
      }
      // A normal band gets an empty hint, which clears one left by an earlier assessment.
      if (bars[i]) bars[i]->setHintText(hint);
    }
    setNoiseLevelBar(bars[i], nullptr, valueLabels ? valueLabels[i] : nullptr, QString(), colour, scale,
                     double(levels[i]));
  }
}
