#pragma once
// Controls of the side panel's rows. LabeledSlider: a slider over a small
// integer range whose every position has its own value-label text, slider
// tool tip and label tool tip; valueChanged(int,int) reports new and previous
// value after every change, and an EditableLabel as value label moves it.
// LabeledCheckBox: a check box kept vertically centred on a separate label
// whenever it is shown and whenever the look changes. Interface thread only.
#include <QCheckBox>
#include <QSlider>
#include <QString>
#include <QVector>

class LabeledSlider : public QSlider {
  Q_OBJECT

 public:
  // texts (and the tool-tip lists when given) hold maximum - minimum + 1
  // entries, for minimum .. maximum; a null tool-tip list uses toolTip for
  // every value.
  LabeledSlider(QWidget* parent, int minimum, int maximum, int value, const QString* texts,
                const QString* sliderToolTips, const QString* labelToolTips, QWidget* valueLabel, bool tickMarks,
                const QString& toolTip);

  // The label text of value; empty below 0 and above the maximum.
  QString text(int value) const;

  QString undoName;  // the setting's name in the side panel's change texts

 signals:
  void valueChanged(int newValue, int oldValue);

 public slots:
  void setValue(int value);

 protected:
  void sliderChange(SliderChange change) override;

 private:
  static QString entry(const QVector<QString>& list, int value);

  // Indexed by value 0 .. maximum; entries below the minimum stay empty.
  QVector<QString> labelTexts;
  QVector<QString> sliderToolTips;
  QVector<QString> labelToolTips;
  QWidget* valueLabel = nullptr;  // not owned
  int previousValue = 0;
};

class LabeledCheckBox : public QCheckBox {
  Q_OBJECT

 public:
  LabeledCheckBox(QWidget* parent, QWidget* label);

  QWidget* nameLabel() const { return label; }
  // The label's text when it is a QLabel, else empty.
  QString nameLabelText() const;

 protected:
  void showEvent(QShowEvent* e) override;

 private slots:
  void onStylistStyleChanged();

 private:
  void reposition();

  QWidget* label = nullptr;  // not owned
};
