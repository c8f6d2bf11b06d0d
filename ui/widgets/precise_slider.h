#pragma once
// The slider of every numeric filter setting: the handle moves on an integer
// grid (minimum, maximum, step) that is mapped onto the setting's float
// range. The underlying slider's range is 0 .. number of grid steps; slider
// position p stands for grid value preciseMinimum + p * preciseStep.
// FixedPosSlider can restrict the handle to a list of slider positions.
// Interface thread only.
#include <QSlider>
#include <QString>
#include <QVector>

class PreciseSlider : public QSlider {
  Q_OBJECT

 public:
  explicit PreciseSlider(QWidget* parent);

  // Grid changes that would break step > 0, minimum <= maximum or a span
  // divisible by the step are ignored.
  void setPreciseMinimum(int m);
  void setPreciseMaximum(int m);
  void setPreciseStep(int s);
  // The handle does not move; nothing is emitted.
  void setFloatRange(float minimum, float maximum);

  // Clamped to the grid and rounded to the nearest grid point.
  void setPreciseValue(int value);
  int preciseValue() const;
  float floatValue() const;
  // NaN lands on the grid minimum, infinities on the nearest end.
  void setFloatValue(float value);

  int preciseMinimumValue() const { return preciseMinimum; }
  int preciseMaximumValue() const { return preciseMaximum; }
  int preciseStepValue() const { return preciseStep; }

  float defaultValue = 0.0f;  // the bound setting's default; kept by the side panel
  QString undoName;           // the setting's name in undo and redo texts

 signals:
  void preciseValueChanged(int newValue, int oldValue);

 protected:
  void wheelEvent(QWheelEvent* e) override;
  void sliderChange(SliderChange change) override;

 private:
  void updateMapping();
  // Stores the grid, sets the slider's range and moves back to the grid
  // value held before.
  void changeGrid(int minimum, int maximum, int step);

  int preciseStep = 1;
  int preciseMinimum = 0;
  int preciseMaximum = 99;
  float floatMinimum = 0.0f;
  float floatMaximum = 1.0f;
  double scale = 0.0;
  double offset = 0.0;
  double inverseScale = 0.0;
  double inverseOffset = 0.0;
  int lastPosition = 0;
};

class FixedPosSlider : public PreciseSlider {
  Q_OBJECT

 public:
  explicit FixedPosSlider(QWidget* parent);

  // Slider positions (not grid values), ascending. An empty list makes it a
  // plain PreciseSlider again, with tracking off.
  void setFixedPositions(const QVector<int>& positions);
  const QVector<int>& positions() const { return fixedPositions; }

 protected:
  bool event(QEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;

 private slots:
  void onSliderMoved(int v);

 private:
  // The first i with p[i] <= v <= p[i+1]; -1 when there is none.
  int intervalOf(int v) const;
  // In interval i: the upper entry on a tie.
  int nearestIn(int i, int v) const;
  void moveToEntry(int k);
  // Nearest entry of the current position plus direction, clamped, moved to;
  // false when the position lies outside the list.
  bool stepEntries(int direction);

  QVector<int> fixedPositions;
  bool mouseHeld = false;
};
