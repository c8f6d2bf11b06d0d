/*
 * Keeps a slider, its value label and the tool tips in step. A change of the slider's value
 * arrives in sliderChange, which calls setValue to refresh the texts and then emits the new and
 * the previous value. The check box in this file instead follows the position of a separate label.
 */
#include "ui/widgets/labeled_slider.h"

#include <QLabel>
#include <algorithm>

#include "ui/widgets/application_stylist.h"
#include "ui/widgets/editable_label.h"

LabeledSlider::LabeledSlider(QWidget* parent, int minimum, int maximum, int value, const QString* texts,
                             const QString* sliderTips, const QString* labelTips, QWidget* label, bool tickMarks,
                             const QString& toolTip)
    : QSlider(parent), valueLabel(label) {
  previousValue = QSlider::value();
  if (auto* editable = qobject_cast<EditableLabel*>(label))
    connect(editable, &EditableLabel::valueEdited, this, &LabeledSlider::setValue);
  // A maximum below 0 gives no entries at all.
  const int count = std::max(0, maximum + 1);
  labelTexts.resize(count);
  sliderToolTips.resize(count);
  labelToolTips.resize(count);
  for (int i = std::max(0, minimum); i < count; ++i) {
    // The caller's lists start at minimum, the stored ones at 0. For 2 to 5, source entries 0 to 3
    // go to indexes 2 to 5, and 0 and 1 stay empty.
    const int source = i - minimum;
    if (texts) labelTexts[i] = texts[source];
    sliderToolTips[i] = sliderTips ? sliderTips[source] : toolTip;
    labelToolTips[i] = labelTips ? labelTips[source] : toolTip;
  }
  setPageStep(1);
  if (tickMarks) {
    setTickInterval(1);
    setTickPosition(QSlider::TicksBelow);
    setObjectName(QStringLiteral("labeledSliderWithTickmarks"));
  } else {
    setTickPosition(QSlider::NoTicks);
  }
  // The lists have to be filled by now, because setting range and value already looks up texts in
  // them.
  setRange(minimum, maximum);
  setValue(value);
}

QString LabeledSlider::entry(const QVector<QString>& list, int value) {
  return value >= 0 && value < list.size() ? list[value] : QString();
}

QString LabeledSlider::text(int value) const { return entry(labelTexts, value); }

void LabeledSlider::setValue(int v) {
  // Ends the recursion: QSlider::setValue calls sliderChange, which calls this method again with
  // the value already set. An equal value still refreshes label and tips.
  if (v != QSlider::value()) QSlider::setValue(v);
  if (valueLabel) {
    // Tested before the plain label, since an EditableLabel is a QLabel too. It shows the bare
    // number, through the base class's setText.
    if (auto* editable = qobject_cast<EditableLabel*>(valueLabel))
      editable->QLabel::setText(QString::number(v));
    else if (auto* plain = qobject_cast<QLabel*>(valueLabel))
      plain->setText(text(v));
    valueLabel->setToolTip(entry(labelToolTips, v));
  }
  setToolTip(entry(sliderToolTips, v));
}

void LabeledSlider::sliderChange(SliderChange change) {
  if (change == SliderValueChange) {
    const int v = QSlider::value();
    setValue(v);
    emit valueChanged(v, previousValue);
    // Updated after the signal, which still needs the old value.
    previousValue = v;
  }
  QSlider::sliderChange(change);
}

LabeledCheckBox::LabeledCheckBox(QWidget* parent, QWidget* labelWidget) : QCheckBox(parent), label(labelWidget) {
  if (applicationStylist)
    connect(applicationStylist, &ApplicationStylist::styleApplied, this, &LabeledCheckBox::onStylistStyleChanged);
}

QString LabeledCheckBox::nameLabelText() const {
  auto* text = qobject_cast<QLabel*>(label);
  return text ? text->text() : QString();
}

void LabeledCheckBox::reposition() {
  if (!label) return;
  // Keeps x. A label at y 40 with hint height 25 and a box 17 high give 40 + 4 - 2 = 42.
  move(x(), label->y() + (label->sizeHint().height() - height()) / 2 - 2);
}

void LabeledCheckBox::showEvent(QShowEvent* e) {
  QCheckBox::showEvent(e);
  reposition();
}

void LabeledCheckBox::onStylistStyleChanged() { reposition(); }
