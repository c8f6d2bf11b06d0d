#pragma once
// An editable graph of several series of values over a common number of
// bands. Each series holds one value per band and is drawn as a natural
// cubic spline through its points, which sit at evenly spaced band
// positions. The user drags the points of editable series vertically, or
// turns the wheel over a band of the primary series; values snap to a step
// grid counted from the minimum and stay in the range. The noise profile
// page edits its per-band noise levels with it. Interface thread only.
#include <QColor>
#include <QFont>
#include <QFrame>
#include <QRect>
#include <QString>
#include <cstdint>
#include <vector>

#include "engine/runtime/spline_interpolator.h"
#include "ui/widgets/dpi_ready.h"

// Colours and flags of one series.
struct EqualizerSeriesStyle {
  QColor thinColor;      // curve of a series that is not editable (1 pixel)
  QColor thickColor;     // curve of an editable series (2 pixels)
  QColor barStartColor;  // colour bar ends while this is the primary series
  QColor barEndColor;
  // The flag word: first byte editable, second byte visible (0 or 1 each).
  uint8_t editable = 1;
  uint8_t visible = 1;
};

// How the point of one band of one series is drawn.
struct EqualizerBandMark {
  QColor fillColor;
  QColor outlineColor;
  int halfSize = 3;
};

// The widget's appearance.
struct EqualizerStyle {
  QColor gridColor;           // dotted grid, and the colour bar's outline
  QColor referenceLineColor;  // solid line at the reference value
  double gridStep = 0.0;      // 0 or less: no grid and no reference line
  double referenceValue = -1.0;
  int leftMargin = 0;
  int topMargin = 0;
  int rightMargin = 0;
  int bottomMargin = 0;
  int spacing = 4;  // between caption column and plot, and above and below the plot
  QColor captionColor;
  double captionStep = 0.0;  // 0 or less: no captions
  QString captionFormat = QStringLiteral("%1");
  QColor defaultBarStartColor;  // colour bar ends without a primary series
  QColor defaultBarEndColor;
  QColor dragTextColor;  // the value shown while dragging
  QColor dragHaloColor;
};

// One series: values, marks and style, and the curve through its points.
struct EqualizerSeries {
  EqualizerSeries() = default;
  // A copy takes values, marks and style and builds its own curve before use.
  EqualizerSeries(const EqualizerSeries& other);
  EqualizerSeries& operator=(const EqualizerSeries& other);

  bool curveUpToDate = false;
  std::vector<double> values;
  std::vector<EqualizerBandMark> bandMarks;
  SplineInterpolator<double> curve;
  EqualizerSeriesStyle style;
};

class EqualizerWidget : public QFrame, public DPIReady {
  Q_OBJECT

 public:
  explicit EqualizerWidget(QWidget* parent);
  ~EqualizerWidget() override;

  // Nested update lock: nothing repaints and the mouse is not handled until
  // the last endUpdate.
  void beginUpdate();
  void endUpdate();

  void setSeriesCount(int count);
  // -1 for none; ignored while a point is dragged.
  void setPrimarySeries(int index);
  void setSeriesStyle(int series, const EqualizerSeriesStyle& style);
  void setBandCount(int count);
  void setMinimum(double value);
  void setMaximum(double value);
  void setClampToMaximum(bool clamp);
  // Steps of 0 or less are ignored.
  void setStep(double value);
  // Stores the value on the step grid; no signal. Out-of-range indices do nothing.
  void setValue(int series, int band, double value);
  void setBandMark(int series, int band, const EqualizerBandMark& mark);
  void setAppearance(const EqualizerStyle& style);

  int primarySeries() const { return primary; }
  int seriesCount() const { return static_cast<int>(seriesList.size()); }
  int bandCount() const { return bands; }
  double minimum() const { return minimumValue; }
  double maximum() const { return maximumValue; }
  double step() const { return stepValue; }
  bool clampsToMaximum() const { return clampToMaximum; }
  const EqualizerStyle& appearance() const { return style; }
  // A default style and mark for indices out of range, and the minimum for a value.
  EqualizerSeriesStyle seriesStyle(int series) const;
  EqualizerBandMark bandMark(int series, int band) const;
  double value(int series, int band) const;

  // The plot rectangle (inclusive corners) for the current caption column.
  QRect plotRect() const;
  // A value's caption: signed number ("+0" for 0) in the caption format.
  QString captionText(double v) const;
  int captionColumnWidth() const { return captionWidth; }
  bool isDragging() const { return dragging; }

 signals:
  void valueChanged(int seriesIndex, int index, double oldValue, double newValue, bool changeInProgress);
  void seriesGraphClicked(int series);

 protected:
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  bool validSeries(int series) const { return series >= 0 && series < seriesCount(); }
  bool validBand(int band) const { return band >= 0 && band < bands; }
  void repaintUnlessLocked();
  double quantised(double v) const;
  // The step grid clamped to both ends, whatever the clamp flag.
  double quantisedWithinRange(double v) const;
  double clampedToRange(double v) const;
  // Value to row (floating point); the minimum lies one row below the plot.
  double rowOf(double v, const QRect& plot) const;
  void refreshLayout();
  void rebuildCurve(EqualizerSeries& series);
  void evaluateHover(const QPoint& p);
  void drawCurve(QPainter& painter, const EqualizerSeries& series, const QRect& plot);

  int primary = -1;
  double minimumValue = 0.0;
  double maximumValue = 100.0;
  double stepValue = 1.0;
  bool clampToMaximum = true;
  int bands = 0;
  EqualizerStyle style;
  std::vector<EqualizerSeries> seriesList;
  std::vector<double> bandPositions;
  bool layoutValid = true;
  int updateLock = 0;
  int captionWidth = 0;
  QFont captionFont;
  int barHeight = 6;
  int pointHitRadius = 6;
  int curveHitTolerance = 3;
  bool dragging = false;
  int hoveredSeries = -1;
  int hoveredBand = -1;
  int wheelBand = -1;
  int pressedSeries = -1;
};
