// The "theme" page: the toolkit's standard controls in their states, as the
// current look (the platform look or the dark style sheet) draws them, inside
// a dialog as most of the interface's forms are.
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSizeGrip>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>
#include <functional>

#include "tools/widgetgallery/gallery_page.h"
#include "ui/widgets/dpi_capable.h"

namespace {

// Fills a dialog with a grid of controls, one row for each kind and one column for each state,
// above a second block of container widgets. A Row pairs a title and a factory with the states to
// show; statesGrid makes a fresh control for each of them, applyState forces the state on it, and
// the enum value picks the column. The order here therefore fixes the order of the columns, and
// StateCount has to stay last because it serves as their number.
enum State { Normal, Hover, Pressed, Checked, CheckedHover, Disabled, DisabledChecked, StateCount };
// Indexed by State, so the names must follow the enum's order; a state added without a name would
// leave a null entry here.
const char* const kStateNames[StateCount] = {"Normal",          "Hover",    "Pressed",          "Checked",
                                             "Checked + hover", "Disabled", "Disabled + checked"};

// Puts a control into a state: hover as if the pointer were over it, pressed
// as while the mouse button is held.
void applyState(QWidget* widget, State state) {
  // Null for controls that aren't buttons, such as a line edit. The checked and pressed states
  // then change nothing, while hover and disabled work on any widget.
  auto* button = qobject_cast<QAbstractButton*>(widget);
  if (button && (state == Checked || state == CheckedHover || state == DisabledChecked)) {
    // Has to come first: a button that isn't checkable ignores setChecked, and push and tool
    // buttons start that way.
    button->setCheckable(true);
    button->setChecked(true);
  }
  if (state == Hover || state == CheckedHover) {
    widget->setAttribute(Qt::WA_Hover);
    // Styles take the hover look from this attribute, so no real pointer is needed.
    widget->setAttribute(Qt::WA_UnderMouse);
  }
  // Changes just the look; no click is emitted.
  if (state == Pressed && button) button->setDown(true);
  if (state == Disabled || state == DisabledChecked) widget->setEnabled(false);
}

using Maker = std::function<QWidget*(State)>;

struct Row {
  const char* title;
  // Receives the state so that a control can vary with it; the progress bar is the one that does.
  Maker make;
  // An initializer_list doesn't own its elements, so a Row must not outlive the list it was made
  // from. The named lists in statesGrid live as long as its rows do.
  std::initializer_list<State> states;
};

QMenu* sampleMenu(QWidget* parent) {
  auto* menu = new QMenu(parent);
  menu->addAction(QStringLiteral("First"));
  menu->addAction(QStringLiteral("Second"));
  return menu;
}

QWidget* statesGrid() {
  const std::initializer_list<State> all = {Normal, Hover, Pressed, Checked, CheckedHover, Disabled, DisabledChecked};
  // For the controls that aren't buttons, which have no pressed or checked state to force here.
  const std::initializer_list<State> plain = {Normal, Hover, Disabled};
  const Row rows[] = {
      {"Push button", [](State) -> QWidget* { return new QPushButton(QStringLiteral("Apply")); }, all},
      {"Tool button", [](State) -> QWidget* {
         auto* b = new QToolButton;
         b->setText(QStringLiteral("Tool"));
         return b;
       }, all},
      // Sized as the editor's tool bars size them.
      {"Icon button", [](State) -> QWidget* {
         auto* b = new QToolButton;
         b->setIcon(DPICapable::icon(QStringLiteral("PresetOpen.png")));
         b->setFixedSize(23, 23);
         return b;
       }, all},
      {"Icon and menu", [](State) -> QWidget* {
         auto* b = new QToolButton;
         b->setIcon(DPICapable::icon(QStringLiteral("Undo.png")));
         // setMenu doesn't take ownership, so the button is also made the menu's parent and
         // deletes it.
         b->setMenu(sampleMenu(b));
         b->setPopupMode(QToolButton::InstantPopup);
         b->setFixedSize(38, 23);
         return b;
       }, all},
      {"Check box", [](State) -> QWidget* { return new QCheckBox(QStringLiteral("Enable")); }, all},
      {"Radio button", [](State) -> QWidget* { return new QRadioButton(QStringLiteral("Choice")); }, all},
      {"Line edit", [](State) -> QWidget* { return new QLineEdit(QStringLiteral("Text 123")); }, plain},
      {"Combo box", [](State) -> QWidget* {
         auto* c = new QComboBox;
         c->addItems({QStringLiteral("Gamma corrected"), QStringLiteral("Linear")});
         return c;
       }, plain},
      {"Spin box", [](State) -> QWidget* {
         auto* s = new QSpinBox;
         s->setRange(0, 100);
         s->setValue(42);
         return s;
       }, plain},
      {"Slider", [](State) -> QWidget* {
         auto* s = new QSlider(Qt::Horizontal);
         s->setRange(0, 100);
         s->setValue(35);
         s->setFixedWidth(100);
         return s;
       }, plain},
      {"Progress bar", [](State state) -> QWidget* {
         auto* p = new QProgressBar;
         p->setRange(0, 100);
         // The hover column doubles as a second sample: 60 percent with text, against 40 without
         // text in the others.
         p->setValue(state == Hover ? 60 : 40);
         p->setTextVisible(state == Hover);
         p->setFixedWidth(110);
         return p;
       }, plain},
      {"Label", [](State) -> QWidget* { return new QLabel(QStringLiteral("Noise level")); }, {Normal, Disabled}},
  };

  auto* grid = new QWidget;
  auto* layout = new QGridLayout(grid);
  layout->setHorizontalSpacing(14);
  layout->setVerticalSpacing(8);
  // Column 0 belongs to the row titles, so state s goes to column s + 1.
  for (int s = 0; s < StateCount; ++s) {
    auto* header = new QLabel(QString::fromLatin1(kStateNames[s]));
    QFont bold = header->font();
    bold.setBold(true);
    header->setFont(bold);
    layout->addWidget(header, 0, s + 1, Qt::AlignLeft);
  }
  // Row 0 holds the headers.
  int row = 1;
  for (const Row& r : rows) {
    layout->addWidget(new QLabel(QString::fromLatin1(r.title)), row, 0);
    for (State state : r.states) {
      // A widget can sit in one cell only, so each state needs a control of its own.
      QWidget* control = r.make(state);
      applyState(control, state);
      // Placed by the state's value, not by its position in the list. A row with Normal, Hover and
      // Disabled fills columns 1, 2 and 6 and leaves the others blank, so each control stays under
      // its header.
      layout->addWidget(control, row, state + 1, Qt::AlignLeft | Qt::AlignVCenter);
    }
    ++row;
  }
  return grid;
}

// Shows widgets that hold others, mostly in one row, with the read-only text and the size grip in
// a second row below the scroll area.
QWidget* containers() {
  auto* box = new QWidget;
  auto* layout = new QGridLayout(box);

  auto* group = new QGroupBox(QStringLiteral("Group box"));
  auto* groupLayout = new QVBoxLayout(group);
  groupLayout->addWidget(new QCheckBox(QStringLiteral("Show tool hints")));
  auto* defaultButton = new QPushButton(QStringLiteral("OK"));
  defaultButton->setDefault(true);
  groupLayout->addWidget(defaultButton);
  layout->addWidget(group, 0, 0);

  auto* disabledGroup = new QGroupBox(QStringLiteral("Disabled group"));
  auto* disabledLayout = new QVBoxLayout(disabledGroup);
  disabledLayout->addWidget(new QRadioButton(QStringLiteral("Normal brightness")));
  disabledLayout->addWidget(new QLineEdit(QStringLiteral("/Users/editor/Profiles")));
  // Disabling the group disables the controls inside it too, so they need no call of their own.
  disabledGroup->setEnabled(false);
  layout->addWidget(disabledGroup, 0, 1);

  auto* tabs = new QTabWidget;
  auto* text = new QTextEdit;
  text->setPlainText(QStringLiteral("Reduce brightness of the user interface elements.\nA second line."));
  tabs->addTab(text, QStringLiteral("Filter"));
  auto* plain = new QPlainTextEdit(QStringLiteral("Plain text"));
  tabs->addTab(plain, QStringLiteral("Profile"));
  tabs->addTab(new QWidget, QStringLiteral("Output"));
  // Index 2 is the "Output" tab, which has to be added before it can be disabled.
  tabs->setTabEnabled(2, false);
  tabs->setFixedSize(240, 120);
  layout->addWidget(tabs, 0, 2);

  // Both scroll bars and the corner between them; the contents are a named
  // body, as the editor's panels are.
  auto* scroll = new QScrollArea;
  auto* content = new QLabel(QStringLiteral("Scroll area\nwith a long text that needs both\nscroll bars\n\n\n\n\nend"));
  content->setObjectName(QStringLiteral("bodyWidget"));
  content->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  content->setMargin(6);
  // Larger than the 200x120 scroll area in both directions, which is what brings up both scroll
  // bars.
  content->setMinimumSize(400, 300);
  scroll->setWidget(content);
  scroll->setFixedSize(200, 120);
  // A scroll bar limits its value to its range, so the wide contents must be set first. Scrolled
  // to 40, the handle stands away from its end.
  scroll->horizontalScrollBar()->setValue(40);
  layout->addWidget(scroll, 0, 3);
  auto* readOnly = new QTextEdit;
  readOnly->setReadOnly(true);
  readOnly->setPlainText(QStringLiteral("Read-only text, drawn without a field in the dark theme."));
  readOnly->setFixedSize(200, 50);
  layout->addWidget(readOnly, 1, 3);
  auto* grip = new QSizeGrip(box);
  layout->addWidget(grip, 1, 4, Qt::AlignRight | Qt::AlignBottom);
  return box;
}

// The layout makes both blocks children of the dialog, which is returned without a parent, so the
// caller owns the whole page.
QWidget* buildThemePage() {
  auto* dialog = new QDialog;
  dialog->setWindowTitle(QStringLiteral("Theme"));
  auto* layout = new QVBoxLayout(dialog);
  layout->addWidget(statesGrid());
  layout->addWidget(containers());
  return dialog;
}

}  // namespace

VV_GALLERY_PAGE("theme", buildThemePage);
