/*
 * Drives a label that turns into a line edit on a click, and checks the text it shows, what its
 * editor accepts and when it reports an edit. A value set from code is only displayed; a typed
 * entry or a wheel turn on the label is what emits valueEdited. The range comes first in each
 * test, because it decides the sign, suffix, step and validator that later calls work with. Tests
 * that click or type use the Field helper, which shows the label.
 */
#include "ui/widgets/editable_label.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

#include "tests/ui/widgets/control_events.h"

namespace {

// Owns a parentless label that is sized and shown on construction. Showing it matters: a child
// widget counts as visible only while its parent is, and the tests ask the editor for isVisible().
struct Field {
  Field(int minimum, int maximum, int step, QChar suffix = QChar()) : label(nullptr) {
    label.setRange(minimum, maximum, step, suffix);
    label.resize(40, 18);
    label.show();
  }
  void click() { QTest::mouseClick(&label, Qt::LeftButton, Qt::NoModifier, QPoint(10, 9)); }
  EditableLabel label;
};

TEST(EditableLabel, ShowsValuesSnappedWithSignAndSuffix) {
  struct Case {
    int minimum, maximum, step;
    QChar suffix;
    int value;
    const char* shown;
  };
  // Snapping goes to the nearest step with halves upward: 13 by 2 is 6.5 steps and gives 14, while
  // -13 is -6.5 steps and gives -12. That last value also shows that setValue() does not clamp to
  // the range. A plus sign appears, even on 0, when the minimum is negative. Steps of 0 or below
  // leave the value unsnapped.
  const Case cases[] = {
      {-10, 10, 1, QLatin1Char('%'), 5, "+5%"}, {-10, 10, 1, QLatin1Char('%'), -5, "-5%"},
      {-10, 10, 1, QLatin1Char('%'), 0, "+0%"}, {0, 100, 5, QChar(), 7, "5"},
      {0, 100, 5, QChar(), 8, "10"},            {0, 100, 2, QChar(), 13, "14"},
      {-10, 10, 2, QChar(), -13, "-12"},        {0, 100, 0, QChar(), 7, "7"},
      {0, 100, -3, QChar(), 8, "8"},
  };
  for (const Case& c : cases) {
    EditableLabel label(nullptr);
    label.setRange(c.minimum, c.maximum, c.step, c.suffix);
    label.setValue(c.value);
    EXPECT_EQ(label.text(), QString::fromLatin1(c.shown)) << c.minimum << " " << c.step << " " << c.value;
  }
}

TEST(EditableLabel, ValidatorFollowsTheRange) {
  struct Case {
    int minimum, maximum;
    const char* input;
    QValidator::State state;
  };
  // Intermediate means that more typing can still lead into the range. With 10 to 100, 5 can
  // become 50, but 150 can only grow further away. A minus is refused outright when the minimum is
  // 0, whereas a leading plus and the suffix are allowed.
  const Case cases[] = {
      {10, 100, "", QValidator::Intermediate},  {10, 100, "5", QValidator::Intermediate},
      {10, 100, "15", QValidator::Acceptable},  {10, 100, "150", QValidator::Invalid},
      {0, 100, "-", QValidator::Invalid},       {-50, 50, "-", QValidator::Intermediate},
      {0, 100, "+", QValidator::Intermediate},  {0, 100, "-3", QValidator::Invalid},
      {-50, -10, "-5", QValidator::Intermediate}, {-50, 50, "-60", QValidator::Invalid},
      {0, 100, "5%", QValidator::Acceptable},   {0, 100, "x", QValidator::Invalid},
  };
  for (const Case& c : cases) {
    EditableLabel label(nullptr);
    label.setRange(c.minimum, c.maximum, 1, QLatin1Char('%'));
    // validate() takes its text and cursor position by non-const reference, so both need to be
    // named variables.
    QString input = QString::fromLatin1(c.input);
    int pos = 0;
    EXPECT_EQ(label.editorWidget()->validator()->validate(input, pos), c.state) << c.input;
  }
}

TEST(EditableLabel, TypingStopsAtRefusedCharacters) {
  Field f(10, 100, 1);
  f.label.setValue(40);
  f.click();
  QLineEdit* editor = f.label.editorWidget();
  ASSERT_TRUE(editor->isVisible());
  EXPECT_EQ(editor->text(), QStringLiteral("40"));
  // The first key replaces the 40 already in the editor. 1 and 15 pass the validator, but 150 is
  // invalid, so the last 0 is dropped and 15 stays.
  QTest::keyClicks(editor, QStringLiteral("150"));
  EXPECT_EQ(editor->text(), QStringLiteral("15"));

  Field unsigned_(0, 100, 1);
  unsigned_.label.setValue(0);
  unsigned_.click();
  // The refused key must not delete the old text either, so the 0 remains in place.
  QTest::keyClicks(unsigned_.label.editorWidget(), QStringLiteral("-"));
  EXPECT_EQ(unsigned_.label.editorWidget()->text(), QStringLiteral("0"));
  Field signed_(-50, 50, 1);
  signed_.click();
  QTest::keyClicks(signed_.label.editorWidget(), QStringLiteral("-"));
  EXPECT_EQ(signed_.label.editorWidget()->text(), QStringLiteral("-"));
}

TEST(EditableLabel, ReturnOnAnIntermediateEntryRestoresTheStartValueSilently) {
  Field f(10, 100, 1);
  f.label.setValue(40);
  QSignalSpy edited(&f.label, &EditableLabel::valueEdited);
  f.click();
  // 5 lies below the minimum of 10 and is only an unfinished entry, so Return closes the editor
  // and brings back 40 without a signal.
  QTest::keyClicks(f.label.editorWidget(), QStringLiteral("5"));
  EXPECT_EQ(f.label.editorWidget()->text(), QStringLiteral("5"));
  QTest::keyClick(f.label.editorWidget(), Qt::Key_Return);
  EXPECT_FALSE(f.label.editorWidget()->isVisible());
  EXPECT_EQ(f.label.text(), QStringLiteral("40"));
  EXPECT_EQ(edited.count(), 0);

  // The start value typed again is no change either.
  f.click();
  QTest::keyClicks(f.label.editorWidget(), QStringLiteral("40"));
  QTest::keyClick(f.label.editorWidget(), Qt::Key_Return);
  EXPECT_EQ(edited.count(), 0);
}

TEST(EditableLabel, EditEmitsTheTypedValueAndShowsItSnapped) {
  Field f(0, 100, 5, QLatin1Char('%'));
  f.label.setValue(20);
  EXPECT_EQ(f.label.text(), QStringLiteral("20%"));
  QSignalSpy edited(&f.label, &EditableLabel::valueEdited);
  f.click();
  // The editor opens with the bare number; the percent sign belongs to the label's display only.
  EXPECT_EQ(f.label.editorWidget()->text(), QStringLiteral("20"));
  QTest::keyClicks(f.label.editorWidget(), QStringLiteral("7"));
  QTest::keyClick(f.label.editorWidget(), Qt::Key_Return);
  ASSERT_EQ(edited.count(), 1);
  // The signal carries 7 exactly as typed, while the label snaps it to the nearest step of 5. A
  // receiver must therefore not expect a multiple of the step.
  EXPECT_EQ(edited.at(0).at(0).toInt(), 7);
  EXPECT_EQ(f.label.text(), QStringLiteral("5%"));
}

TEST(EditableLabel, SpecialTextOpensTheEditorWithItsValue) {
  Field f(0, 100, 1, QLatin1Char('%'));
  // The spaces around the word are part of the text and have to survive unchanged in the label.
  f.label.setSpecialValueTexts({{0, QStringLiteral("  off  ")}});
  f.label.setValue(0);
  EXPECT_EQ(f.label.text(), QStringLiteral("  off  "));
  f.click();
  EXPECT_EQ(f.label.editorWidget()->text(), QStringLiteral("0"));
  QTest::keyClick(f.label.editorWidget(), Qt::Key_Return);

  QSignalSpy edited(&f.label, &EditableLabel::valueEdited);
  // The wheel works from the stored value 0, not from the displayed word, so one notch up gives 1
  // and the normal text returns.
  sendWheel(&f.label, 120);
  ASSERT_EQ(edited.count(), 1);
  EXPECT_EQ(edited.at(0).at(0).toInt(), 1);
  EXPECT_EQ(f.label.text(), QStringLiteral("1%"));
}

TEST(EditableLabel, WheelStopsAtTheEnds) {
  Field f(-10, 10, 5, QLatin1Char('%'));
  QSignalSpy edited(&f.label, &EditableLabel::valueEdited);
  f.label.setValue(10);
  sendWheel(&f.label, 120);
  EXPECT_EQ(f.label.text(), QStringLiteral("+10%"));
  f.label.setValue(-10);
  sendWheel(&f.label, -120);
  // Covers two things at once: turns against either end emit nothing, and neither do the two
  // setValue() calls made since the spy was created.
  EXPECT_EQ(edited.count(), 0);
  sendWheel(&f.label, 120);
  ASSERT_EQ(edited.count(), 1);
  EXPECT_EQ(edited.at(0).at(0).toInt(), -5);
  EXPECT_EQ(f.label.text(), QStringLiteral("-5%"));

  // Inside the editor the value steps within the range, kept at the limit.
  f.label.setValue(5);
  f.click();
  QLineEdit* editor = f.label.editorWidget();
  // setText() is not checked by the validator, so the test can place any text here, such as a lone
  // minus below.
  editor->setText(QStringLiteral("+5%"));
  sendWheel(editor, 120);
  EXPECT_EQ(editor->text(), QStringLiteral("+10%"));
  sendWheel(editor, 120);
  EXPECT_EQ(editor->text(), QStringLiteral("+10%"));
  editor->setText(QStringLiteral("-"));
  // A lone minus holds no number and steps as if from 0, giving -5. No suffix is added, since the
  // text had none, whereas the earlier +5% kept its own.
  sendWheel(editor, -120);
  EXPECT_EQ(editor->text(), QStringLiteral("-5"));
  // Still the single edit from the label: wheel steps inside an open editor emit nothing by
  // themselves.
  EXPECT_EQ(edited.count(), 1);
}

TEST(EditableLabel, DisabledUnderlineIsGrey) {
  EditableLabel label(nullptr);
  label.setRange(0, 100, 1, QChar());
  label.setValue(42);
  label.setAlignment(Qt::Alignment(0x22));
  label.resize(40, 18);
  label.setEnabled(false);
  // grab() renders the widget without showing it. The loops run over the image's own size, so they
  // also hold on a scaled display, and they stop at the first exact match.
  const QImage image = label.grab().toImage();
  bool grey = false;
  for (int y = 0; y < image.height() && !grey; ++y)
    for (int x = 0; x < image.width() && !grey; ++x) grey = image.pixelColor(x, y) == QColor(150, 150, 150);
  EXPECT_TRUE(grey);
}

}  // namespace
