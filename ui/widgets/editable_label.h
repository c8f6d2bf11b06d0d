#pragma once
// The numeric value field: an integer shown as text (optional one-character
// suffix, "+" before non-negative values when the range reaches below zero,
// optional replacement texts) that turns into an inline editor when clicked
// and steps with the wheel. The text is the only record of the value. User
// changes arrive through valueEdited(int); values set by the program are
// only shown. Interface thread only.
#include <QChar>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QString>
#include <QValidator>

class EditableLabel : public QLabel {
  Q_OBJECT

 public:
  // Limits typing to the label's range; a rejected entry falls back to the
  // value shown when editing began.
  class Validator : public QValidator {
   public:
    explicit Validator(EditableLabel* label);
    State validate(QString& input, int& pos) const override;
    void fixup(QString& input) const override;

   private:
    const EditableLabel* label() const;
  };

  // The inline editor; its wheel steps the typed value without committing it.
  class Edit : public QLineEdit {
   public:
    explicit Edit(EditableLabel* label);

   protected:
    void wheelEvent(QWheelEvent* e) override;
  };

  explicit EditableLabel(QWidget* parent);
  ~EditableLabel() override;

  // The text is not redrawn; callers follow with setValue. A step of 0 or
  // less is taken as 1.
  void setRange(int minimum, int maximum, int step, QChar suffix);
  void setSpecialValueTexts(const QHash<int, QString>& texts);
  void setEditorOffsets(int left, int right);
  // Shows v snapped to the grid (not clamped); emits nothing.
  void setValue(int v);

  Edit* editorWidget() const { return editor; }

 signals:
  void valueEdited(int newValue);

 protected:
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;
  void paintEvent(QPaintEvent* e) override;

 private slots:
  void onEditingFinished();

 private:
  // The text without a trailing suffix (when one is set and present).
  QString withoutSuffix(QString text) const;

  Edit* editor = nullptr;
  int minimum = 0;
  int maximum = 0;
  int step = 1;
  int startValue = 0;
  int editorLeftOffset = 0;
  int editorRightOffset = 0;
  QChar suffix;
  Validator validator;
  QHash<int, QString> specialTexts;
  QHash<QString, int> specialValues;
};
