/*
 * Shows an integer as label text and edits it in a child line editor laid over the label. A
 * left-button release inside the label reads the text into startValue, fills the editor and
 * focuses it; when editing finishes, the number goes back through setValue and valueEdited is
 * emitted if it differs from startValue. The wheel on the label steps and emits at once, while the
 * wheel in the editor just rewrites the typed text. Validator and editor read the range, step and
 * suffix from the label, their parent.
 */
#include "ui/widgets/editable_label.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPen>
#include <QWheelEvent>
#include <algorithm>

EditableLabel::Validator::Validator(EditableLabel* label) : QValidator(label) {}

const EditableLabel* EditableLabel::Validator::label() const {
  // The constructor passes the label as the QObject parent, which is what makes this cast valid.
  return static_cast<const EditableLabel*>(parent());
}

QValidator::State EditableLabel::Validator::validate(QString& input, int&) const {
  const EditableLabel* l = label();
  if (input.isEmpty()) return Intermediate;
  if (input == QLatin1String("-") && l->minimum < 0) return Intermediate;
  if (input == QLatin1String("+")) return Intermediate;
  bool ok = false;
  const int number = l->withoutSuffix(input).toInt(&ok);
  if (!ok) return Invalid;
  if (number < 0 && l->minimum >= 0) return Invalid;
  if (number >= l->minimum && number <= l->maximum) return Acceptable;
  // More digits may still bring the number into range: with 10 to 200, a typed 5 can become 50,
  // while 300 falls through to Invalid. The next line mirrors this for negative ranges: with -100
  // to -50, -5 can become -50.
  if (number < l->minimum && number >= 0) return Intermediate;
  if (number > l->maximum && number < 0) return Intermediate;
  return Invalid;
}

void EditableLabel::Validator::fixup(QString& input) const {
  const EditableLabel* l = label();
  // QLineEdit calls this when editing ends on text that is not Acceptable. Going back to
  // startValue means onEditingFinished sees no difference and emits nothing.
  input = QString::number(l->startValue);
  if (!l->suffix.isNull()) input += l->suffix;
}

EditableLabel::Edit::Edit(EditableLabel* label) : QLineEdit(label) {}

void EditableLabel::Edit::wheelEvent(QWheelEvent* e) {
  const auto* l = static_cast<const EditableLabel*>(parentWidget());
  QString t = text();
  const bool hadSuffix = !l->suffix.isNull() && t.endsWith(l->suffix);
  const bool hadPlus = t.startsWith(QLatin1Char('+'));
  if (hadSuffix) t.chop(1);
  const int c = (t == QLatin1String("+") || t == QLatin1String("-")) ? 0 : t.toInt();
  const int s = e->angleDelta().y() > 0 ? 1 : -1;
  // Integer division drops the remainder before the step is added: from 0 in steps of 5, a typed
  // 12 counts as 2 steps, so wheel up gives 15 and wheel down gives 5.
  int n = l->minimum + l->step * (s + (c - l->minimum) / l->step);
  n = std::max(l->minimum, std::min(n, l->maximum));
  if (n != c) {
    QString shown = QString::number(n);
    if (hadPlus && n >= 0) shown.prepend(QLatin1Char('+'));
    if (hadSuffix) shown += l->suffix;
    setText(shown);
  }
  // An ignored wheel event would go on to the label, whose own wheelEvent changes and emits the
  // value.
  e->accept();
}

EditableLabel::EditableLabel(QWidget* parent) : QLabel(parent, Qt::WindowFlags()), validator(this) {
  setCursor(Qt::PointingHandCursor);
  editor = new Edit(this);
  editor->setAlignment(Qt::Alignment(0x82));
  editor->hide();
  editor->setValidator(&validator);
  connect(editor, &QLineEdit::editingFinished, this, &EditableLabel::onEditingFinished);
}

// The editor, destroyed with the widget tree after this object's members,
// reports its lost focus as a finished edit: it must no longer reach us.
EditableLabel::~EditableLabel() { disconnect(editor, nullptr, this, nullptr); }

void EditableLabel::setRange(int minimumValue, int maximumValue, int stepValue, QChar suffixChar) {
  minimum = minimumValue;
  maximum = maximumValue;
  // A step of 0 or less would divide by zero in the grid arithmetic.
  step = stepValue > 0 ? stepValue : 1;
  suffix = suffixChar;
}

void EditableLabel::setSpecialValueTexts(const QHash<int, QString>& texts) {
  specialTexts = texts;
  specialValues.clear();
  // A click turns a special text back into its number through this reverse map, so the texts need
  // to be distinct: of two equal ones, the last visited stays.
  for (auto it = texts.cbegin(); it != texts.cend(); ++it) specialValues.insert(it.value(), it.key());
}

void EditableLabel::setEditorOffsets(int left, int right) {
  editorLeftOffset = left;
  editorRightOffset = right;
}

void EditableLabel::setValue(int v) {
  // Rounds to the nearest grid point: from 0 in steps of 5, 12 shows as 10 and 13 as 15.
  const int g = minimum + step * qRound(static_cast<float>(v - minimum) / static_cast<float>(step));
  auto special = specialTexts.constFind(g);
  if (special != specialTexts.cend()) {
    setText(special.value());
    return;
  }
  QString shown = QString::number(g);
  if (!suffix.isNull()) shown += suffix;
  if (minimum < 0 && g >= 0) shown.prepend(QLatin1Char('+'));
  setText(shown);
}

QString EditableLabel::withoutSuffix(QString t) const {
  if (!suffix.isNull() && t.endsWith(suffix)) t.chop(1);
  return t;
}

void EditableLabel::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton)
    e->accept();
  else
    QLabel::mousePressEvent(e);
}

void EditableLabel::mouseDoubleClickEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton)
    e->accept();
  else
    QWidget::mouseDoubleClickEvent(e);
}

void EditableLabel::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) {
    QLabel::mouseReleaseEvent(e);
    return;
  }
  e->accept();
  if (!rect().contains(e->pos())) return;

  QRect area = rect();
  // Centres the editor vertically, with the odd pixel going below: height 30 and a hint of 21
  // leave 9, taken as 4 above and 5 below.
  const int d = height() - editor->sizeHint().height();
  if (d > 0) {
    area.setTop(area.top() + d / 2);
    area.setBottom(area.bottom() - (d - d / 2));
  }
  area.setLeft(area.left() + editorLeftOffset);
  area.setRight(area.right() + editorRightOffset);
  editor->setGeometry(area);

  QString t = text();
  auto special = specialValues.constFind(t);
  if (special != specialValues.cend()) {
    t = QString::number(special.value());
  } else {
    t = withoutSuffix(t);
    if (t.startsWith(QLatin1Char('+'))) t.remove(0, 1);
  }
  startValue = t.toInt();
  editor->setText(t);
  editor->show();
  editor->selectAll();
  editor->setFocus(Qt::OtherFocusReason);
}

void EditableLabel::onEditingFinished() {
  const int v = withoutSuffix(editor->text()).toInt();
  setValue(v);
  editor->hide();
  if (v != startValue) emit valueEdited(v);
}

void EditableLabel::wheelEvent(QWheelEvent* e) {
  QString t = withoutSuffix(text());
  if (t.startsWith(QLatin1Char('+'))) t.remove(0, 1);
  const int c = t.toInt();
  const int s = e->angleDelta().y() > 0 ? 1 : -1;
  const int d = step * (s + (c - minimum) / step);
  // A step that would leave the range is dropped, not clamped: with 0 to 12 in steps of 5, wheel
  // up from 10 would give 15, so 10 stays.
  if (d >= 0 && minimum + d <= maximum) {
    setValue(minimum + d);
    emit valueEdited(minimum + d);
  }
  e->accept();
}

void EditableLabel::paintEvent(QPaintEvent* e) {
  QLabel::paintEvent(e);
  QPainter painter(this);
  QPen pen = painter.pen();
  pen.setStyle(Qt::CustomDashLine);
  pen.setDashPattern({2, 1, 2, 1});
  if (!isEnabled()) pen.setColor(QColor(150, 150, 150));
  painter.setPen(pen);

  const QRect bounds = QFontMetrics(font()).boundingRect(text());
  const int tw = bounds.width();
  const int th = bounds.height();
  const int w = width();
  const int h = height();
  const Qt::Alignment align = alignment();
  int start, end;
  if (align & Qt::AlignLeft) {
    start = 0;
    end = tw;
  } else if (align & Qt::AlignRight) {
    start = w - tw;
    end = w;
  } else {
    // Follows centred text: width 51 and text width 20 leave 31, so the line runs from 15 to 35.
    const int extra = std::max(0, w - tw);
    start = extra / 2;
    end = w - (extra - extra / 2);
  }
  int y;
  if (align & Qt::AlignTop)
    y = std::min(th + 1, h - 1);
  else if (align & Qt::AlignBottom)
    y = h - 1;
  else
    y = th + std::max(0, h - th) / 2;
  painter.drawLine(start, y, end, y);
}
