// The "controls" page: the widget library's basic controls (labels, the
// value field, sliders, buttons, the action menu and the menu button) in the
// states normal, hovered, disabled and editing (held or opened), inside a
// dialog as the side panels and forms show them.
#include <QApplication>
#include <QDialog>
#include <QGridLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <functional>

#include "tools/widgetgallery/gallery_page.h"
#include "ui/widgets/actions_menu.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/dpi_capable.h"
#include "ui/widgets/editable_label.h"
#include "ui/widgets/labeled_slider.h"
#include "ui/widgets/link_labels.h"
#include "ui/widgets/menu_button.h"
#include "ui/widgets/precise_slider.h"

namespace {

// Builds a dialog whose grid has a row for each control and a column for each state.
// buildControlsPage walks a table of titles and maker functions, calls each maker once per state
// and puts the widget it returns into a padded cell. A maker creates a fresh control, gives it
// sample content and forces the state through attributes, synthetic events or setters, so no real
// pointer is needed. The enumerators double as indices, so StateCount has to stay last and
// kStateNames has to keep the same order.
enum State { Normal, Hover, Disabled, Editing, StateCount };
const char* const kStateNames[StateCount] = {"Normal", "Hovered", "Disabled", "Editing"};

// Hover as if the pointer were over the control.
void hover(QWidget* widget) {
  // WA_UnderMouse is what underMouse() reports and what a style option's initFrom turns into the
  // mouse-over state, while the Enter event reaches controls that react to it themselves. Both
  // attributes are set first, so a handler of the event already sees them.
  widget->setAttribute(Qt::WA_Hover);
  widget->setAttribute(Qt::WA_UnderMouse);
  QEvent enter(QEvent::Enter);
  QApplication::sendEvent(widget, &enter);
}

// Takes the point in the widget's own coordinates. The release lists no held buttons because the
// left one is up by then. sendEvent delivers directly, so both events have been handled when this
// returns.
void leftClick(QWidget* widget, QPoint at) {
  QMouseEvent press(QEvent::MouseButtonPress, at, widget->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QApplication::sendEvent(widget, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, at, widget->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QApplication::sendEvent(widget, &release);
}

// The control of a row in a state; the container is the cell.
using Maker = std::function<QWidget*(State)>;

// Adding the control to the layout makes the cell its parent, and the cell gets its own parent
// when it joins the grid. The alignment keeps the control at its natural width instead of
// stretching it across the column.
QWidget* cellWith(QWidget* control) {
  auto* cell = new QWidget;
  auto* layout = new QVBoxLayout(cell);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->addWidget(control, 0, Qt::AlignLeft | Qt::AlignVCenter);
  return cell;
}

QWidget* linkLabel(State state) {
  auto* label = new LinkLabel(nullptr);
  label->setText(state == Editing ? QStringLiteral("Enable (dimmed)") : QStringLiteral("Enable"));
  label->setToolTip(QStringLiteral("enable"));
  // The Editing column shows the dimmed variant here, with hover highlighting off, in place of an
  // edit.
  if (state == Editing) {
    label->setDimmed(true);
    label->setHoverHighlight(false);
  }
  if (state == Hover) hover(label);
  if (state == Disabled) label->setEnabled(false);
  return label;
}

// Editing has no branch of its own, so that column repeats the normal look.
QWidget* iconLabel(State state) {
  auto* label = new DoubleClickableLabel(nullptr);
  label->clickable = true;
  label->setPixmap(DPICapable::pixmap(QStringLiteral("StartTuning.png")));
  if (state == Disabled) label->setEnabled(false);
  if (state == Hover) hover(label);
  return label;
}

QWidget* percentLabel(State state) {
  auto* label = new PercentLabel(nullptr);
  label->setFixedSize(60, 17);
  // The Editing column tries a three-digit value in the same fixed width. Hover has no branch, so
  // it looks like Normal.
  label->setValue(state == Editing ? 100 : 42);
  if (state == Disabled) label->setEnabled(false);
  return label;
}

QWidget* valueField(State state) {
  auto* field = new EditableLabel(nullptr);
  field->setRange(-100, 100, 5, QLatin1Char('%'));
  field->setEditorOffsets(2, 2);
  field->setAlignment(Qt::Alignment(0x22));
  field->setFixedSize(40, 18);
  field->setToolTip(QStringLiteral("Amount"));
  field->setValue(35);
  if (state == Hover) hover(field);
  if (state == Disabled) field->setEnabled(false);
  // The click comes last, when range, value and size are in place, and hits the middle of the 40
  // by 18 field.
  if (state == Editing) leftClick(field, QPoint(20, 9));
  return field;
}

QWidget* offField(State state) {
  auto* field = new EditableLabel(nullptr);
  field->setRange(0, 100, 1, QLatin1Char('%'));
  // Gives the value 0 a text of its own in place of a number. The value set below is that same 0,
  // so the field displays it.
  field->setSpecialValueTexts({{0, QStringLiteral("  off  ")}});
  field->setEditorOffsets(2, 2);
  field->setAlignment(Qt::Alignment(0x22));
  field->setFixedSize(40, 18);
  field->setValue(0);
  if (state == Hover) hover(field);
  if (state == Disabled) field->setEnabled(false);
  if (state == Editing) leftClick(field, QPoint(20, 9));
  return field;
}

// Creates a FixedPosSlider although no fixed positions are set here, because fixedSlider builds on
// the result and casts it back to that type.
QWidget* preciseSlider(State state) {
  auto* slider = new FixedPosSlider(nullptr);
  slider->setPreciseMinimum(0);
  slider->setPreciseMaximum(100);
  slider->setPreciseStep(5);
  slider->setPageStep(2);
  slider->setFloatRange(0.0f, 2.0f);
  // 0.7 lies 35 percent of the way from 0 to 2; on the 0 to 100 scale that is a whole multiple of
  // the step of 5.
  slider->setFloatValue(0.7f);
  slider->setOrientation(Qt::Horizontal);
  slider->setFixedWidth(150);
  if (state == Hover) hover(slider);
  if (state == Disabled) slider->setEnabled(false);
  // Marks the handle as held without sending a mouse event, and nothing releases it again.
  if (state == Editing) slider->setSliderDown(true);
  return slider;
}

QWidget* fixedSlider(State state) {
  // The cast holds only as long as preciseSlider creates this type. The state has already been
  // applied there, so only the step, positions and value are replaced.
  auto* slider = static_cast<FixedPosSlider*>(preciseSlider(state));
  slider->setPreciseStep(1);
  slider->setFixedPositions({0, 10, 30, 70, 100});
  // 30 is one of the positions just set, so the handle has an allowed place to rest.
  slider->setValue(30);
  return slider;
}

QWidget* labeledSlider(State state) {
  // Static storage keeps the texts alive after this function returns, while the slider that was
  // handed them lives on in the dialog.
  static const QString texts[] = {QStringLiteral("Low"), QStringLiteral("Medium"), QStringLiteral("High")};
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* valueLabel = new QLabel;
  valueLabel->setFixedWidth(50);
  auto* slider = new LabeledSlider(row, 1, 3, 2, texts, nullptr, nullptr, valueLabel, true,
                                   QStringLiteral("Detail"));
  slider->setOrientation(Qt::Horizontal);
  slider->setFixedWidth(100);
  layout->addWidget(slider);
  layout->addWidget(valueLabel);
  if (state == Hover) hover(slider);
  // Disabling the row rather than the slider also disables the value label, since Qt passes the
  // disabled state on to children.
  if (state == Disabled) row->setEnabled(false);
  if (state == Editing) slider->setSliderDown(true);
  return row;
}

QWidget* labeledCheckBox(State state) {
  auto* row = new QWidget;
  // The row has no layout, so its size and the places of the name and the box are fixed by hand.
  row->setFixedSize(160, 24);
  auto* name = new LinkLabel(row);
  name->setText(QStringLiteral("Sharpen"));
  name->move(22, 4);
  auto* box = new LabeledCheckBox(row, name);
  box->setGeometry(2, 0, 18, 20);
  // The box is unchecked in the Normal column and checked in the other three, so both marks appear
  // on the page.
  box->setChecked(state != Normal);
  if (state == Hover) hover(box);
  if (state == Disabled) row->setEnabled(false);
  if (state == Editing) box->setDown(true);
  return row;
}

QWidget* squareButton(State state) {
  auto* button = new SquareButton(nullptr);
  button->setText(QStringLiteral("A"));
  button->setFixedSize(24, 20);
  if (state == Hover) hover(button);
  if (state == Disabled) button->setEnabled(false);
  if (state == Editing) button->setDown(true);
  return button;
}

QWidget* toggleButton(State state) {
  auto* button = new ToggleButton(nullptr, {QStringLiteral("Begin"), QStringLiteral("Finish")},
                                  {QStringLiteral("StartTuning.png"), QStringLiteral("FinishTuning.png")},
                                  {QStringLiteral("StartTuningDark.png"), QStringLiteral("FinishTuning.png")});
  button->setAutoRaise(true);
  if (state == Hover) hover(button);
  if (state == Disabled) button->setEnabled(false);
  // The Editing column shows the button switched to state 1 rather than pressed.
  if (state == Editing) button->setCurrentState(1);
  return button;
}

// Adds the group and each section before the actions that refer to them by number, so keep that
// order when extending the menu.
void fillChoices(ActionsMenu* menu) {
  menu->addGroup(0, true);
  menu->addSection(0, 0, QString());
  menu->addAction(nullptr, 0, QStringLiteral("Fast"), false, false, QString(), 0, 0, QKeySequence());
  menu->addAction(nullptr, 1, QStringLiteral("Normal"), false, false, QString(), 0, 0, QKeySequence());
  menu->addSection(0, 1, QStringLiteral("Presets"));
  menu->addAction(nullptr, 10, QStringLiteral("Open preset"), false, false, QStringLiteral("PresetOpen.png"), 0, 1,
                  QKeySequence(QStringLiteral("Ctrl+O")));
  // The returned action is kept so that it can be disabled, which puts an unavailable item into
  // the picture.
  QAction* last = menu->addAction(nullptr, 11, QStringLiteral("Save preset"), true, false,
                                  QStringLiteral("PresetSave.png"), 0, 1, QKeySequence());
  last->setEnabled(false);
  menu->setCurrentAction(1);
}

QWidget* menuButton(State state) {
  auto* button = new MenuButton(nullptr);
  button->setPopupMode(QToolButton::InstantPopup);
  button->setToolButtonStyle(Qt::ToolButtonTextOnly);
  button->setTextSuffix(QStringLiteral(" "));
  // The group and section go straight into the button's menu, ahead of the two actions that are
  // placed in them.
  button->actionsMenu()->addGroup(0, true);
  button->actionsMenu()->addSection(0, 0, QString());
  button->addAction(nullptr, 0, QStringLiteral("Fast"), QString(), false, false, QString(), 0, 0, QString(),
                    QKeySequence());
  button->addAction(nullptr, 1, QStringLiteral("Normal quality"), QString(), false, false, QString(), 0, 0,
                    QStringLiteral("Normal"), QKeySequence());
  button->setCurrentAction(1);
  if (state == Hover) hover(button);
  if (state == Disabled) button->setEnabled(false);
  // Gives the pressed look without a mouse press, so the menu that InstantPopup would open stays
  // closed.
  if (state == Editing) button->setDown(true);
  return button;
}

// The menu drawn into a label, since a pop-up is a window of its own.
QWidget* actionsMenu(State state) {
  // A null result tells the page to leave this cell empty.
  if (state == Disabled) return nullptr;
  // The menu lives only for this call. grab() renders it into a pixmap, so the returned label
  // keeps no tie to it.
  ActionsMenu menu(nullptr);
  fillChoices(&menu);
  // at(1) counts positions in the menu's action list, which need not match the numbers given to
  // addAction.
  if (state == Hover) menu.setActiveAction(menu.actions().at(1));
  if (state == Editing) menu.setActionsVisible({{0, 0}, {1, 0}}, false);
  // The menu is never shown, so it has to be polished and sized by hand before the grab.
  // Visibility changes belong above this point, because sizeHint depends on the visible items.
  menu.ensurePolished();
  menu.resize(menu.sizeHint());
  auto* picture = new QLabel;
  picture->setPixmap(menu.grab());
  return picture;
}

struct Row {
  const char* title;
  Maker make;
};

QWidget* buildControlsPage() {
  // The order here is the order of the rows on the page; a new control needs a maker and an entry.
  const Row rows[] = {
      {"Link label", linkLabel},          {"Icon label", iconLabel},
      {"Percent label", percentLabel},    {"Value field", valueField},
      {"Value field (off)", offField},    {"Precise slider", preciseSlider},
      {"Fixed positions", fixedSlider},   {"Labeled slider", labeledSlider},
      {"Labeled check box", labeledCheckBox}, {"Square button", squareButton},
      {"Toggle button", toggleButton},    {"Menu button", menuButton},
      {"Actions menu", actionsMenu},
  };
  auto* dialog = new QDialog;
  dialog->setWindowTitle(QStringLiteral("Controls"));
  auto* grid = new QGridLayout(dialog);
  grid->setHorizontalSpacing(12);
  // Column 0 is kept for the row titles, so state s goes to column s + 1: Disabled, with the value
  // 2, lands in column 3.
  for (int s = 0; s < StateCount; ++s)
    grid->addWidget(new QLabel(QString::fromLatin1(kStateNames[s])), 0, s + 1);
  // Row 0 already holds the state names, so the controls start at row 1.
  int line = 1;
  for (const Row& row : rows) {
    grid->addWidget(new QLabel(QString::fromLatin1(row.title)), line, 0);
    for (int s = 0; s < StateCount; ++s)
      if (QWidget* control = row.make(static_cast<State>(s))) grid->addWidget(cellWith(control), line, s + 1);
    ++line;
  }
  return dialog;
}

}  // namespace

VV_GALLERY_PAGE("controls", buildControlsPage);
