#pragma once
// Noise levels on gauges: one level with its number, and the frequency
// bands of a profile judged against the next higher band (a band clearly
// above it points to an analysed area that held image detail). Colours
// are words with red in the low byte (0x00BBGGRR). Interface thread only.
#include <QColor>
#include <QString>
#include <cstdint>

class HistogramWidget;
class QLabel;

// The opaque colour of a word with red in the low byte.
QColor colorFromWord(uint32_t word);
// A level as the profile page writes it: fixed, two decimals, a point.
QString formatNoiseLevel(double value, int decimals = 2);
// A fraction 0..1 as a whole percentage, halves up (0.725 gives 73).
int roundedPercent(double fraction);
QString percentText(double fraction);

void setNoiseLevelBar(HistogramWidget* bar, QLabel* captionLabel, QLabel* valueLabel, const QString& caption,
                      unsigned colour, double scale, double value);

// Bands 0 and 1 are always normal and keep their hints; from band 2 on a
// level above 1.2 times the band before is abnormal, above 0.8 times
// somewhat high. valueLabels may be null.
void assessFrequencyNoiseLevels(HistogramWidget* const bars[], QLabel* const valueLabels[], const float levels[],
                                long count, float scale);
