// The "groups" page: the side-panel group boxes (nested, folded, switched
// off, Begin/Finish, coloured), the flat group box, the mode note, separator
// lines, scroll buttons, the folder field, the draggable scroll area, the tab
// widgets, the combo box and a viewer frame, as the side panels and forms
// show them.
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollBar>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>

#include "tools/widgetgallery/gallery_page.h"
#include "ui/widgets/advanced_combo_box.h"
#include "ui/widgets/custom_line.h"
#include "ui/widgets/dir_edit.h"
#include "ui/widgets/draggable_scroll_area.h"
#include "ui/widgets/flat_group_box.h"
#include "ui/widgets/group_boxes.h"
#include "ui/widgets/mode_comment_label.h"
#include "ui/widgets/scroll_button.h"
#include "ui/widgets/tab_widgets.h"
#include "ui/widgets/viewer_frame.h"

namespace {

// The side panel has no layout, so widths and row positions are computed from these two values.
constexpr int kPanelWidth = 276;
constexpr int kRowHeight = 22;

// A row of the side panels: name, slider and value, placed by fixed geometry.
void addRow(QWidget* group, int y, const QString& name, int value) {
  auto* label = new QLabel(name, group);
  label->setGeometry(24, y, 84, 18);
  auto* slider = new QSlider(Qt::Horizontal, group);
  slider->setRange(0, 100);
  slider->setValue(value);
  // One pixel higher and two taller than the labels, so that the slider and the text share a
  // centre line at y + 9.
  slider->setGeometry(112, y - 1, 96, 20);
  auto* number = new QLabel(QString::number(value), group);
  number->setGeometry(214, y, 36, 18);
}

// A group with rows below its header; returns the group's height.
int fillGroup(CollapsibleGroupBox* group, int x, int y, int width, const QStringList& rows) {
  // The height of 10 is a placeholder; setGroupHeight() below gives the real one once the rows are
  // counted.
  group->setGeometry(x, y, width, 10);
  group->setHeaderRightMargin(21);
  // Rows start below the header, so its height must be final before this line. Two rows give a
  // group height of headerHeight + 3 + 2 * 22 + 2, that is headerHeight + 49.
  int rowY = group->headerHeight + 3;
  int value = 35;
  for (const QString& name : rows) {
    addRow(group, rowY, name, value);
    rowY += kRowHeight;
    // Rows get 35, 55 and so on, so that neighbouring sliders differ. The slider's range ends at
    // 100, which a fifth row would exceed.
    value += 20;
  }
  const int height = rowY + 2;
  group->setGroupHeight(height);
  return height;
}

CollapsibleGroupBox* group(QWidget* parent, const QString& title, bool collapsible, bool checkable, bool beginFinish) {
  auto* box = new CollapsibleGroupBox(parent, true, collapsible, checkable, beginFinish, true);
  box->setTitle(title);
  box->setHeaderToolTip(title);
  return box;
}

// Places the groups from top to bottom by hand. y is the top of the next group: each one adds its
// height and a gap of 2 pixels, and the final y becomes the height of the panel.
QWidget* buildPanel() {
  auto* panel = new QWidget;
  int y = 0;
  auto* flat = new FlatPanelGroupBox(panel, true, true);
  flat->setTitle(QStringLiteral("Temporal Filter"));
  flat->setHeaderRightMargin(21);
  flat->setGeometry(0, y, kPanelWidth, flat->height());
  y += flat->height() + 2;

  CollapsibleGroupBox* outer = group(panel, QStringLiteral("Spatial Filter"), true, true, false);
  outer->move(0, y);
  // The width is final, the height provisional until the nested group has been filled and
  // measured.
  outer->resize(kPanelWidth, 10);
  CollapsibleGroupBox* nested = group(outer, QStringLiteral("Noise Level"), true, true, false);
  int innerY = outer->headerHeight + 2;
  addRow(outer, innerY, QStringLiteral("Amount"), 60);
  innerY += kRowHeight;
  // The nested group is indented by 12 and narrowed by the same amount, so its right edge meets
  // that of the outer group at 276. Its returned height moves innerY past it.
  innerY += fillGroup(nested, 12, innerY, kPanelWidth - 12, {QStringLiteral("Luminance"), QStringLiteral("Chroma")});
  // The outer group can only be sized now. It comes to both header heights plus 75: 2 above the
  // row, 22 for the row, 49 for the nested rows and margins, and 2 below.
  outer->setGroupHeight(innerY + 2);
  y += outer->height() + 2;

  CollapsibleGroupBox* folded = group(panel, QStringLiteral("Edge Smoothing"), true, true, false);
  // The group is filled for its contents, but its full height is multiplied by zero, because only
  // the folded height may count towards y.
  y += 0 * fillGroup(folded, 0, y, kPanelWidth, {QStringLiteral("Radius")});
  folded->setCollapsed(true);
  // Read after folding, so that the next group moves up close to the folded header.
  y += folded->height() + 2;

  CollapsibleGroupBox* off = group(panel, QStringLiteral("Slow Shutter"), true, true, false);
  // The space is reserved from the height at filling, before the group is switched off.
  y += fillGroup(off, 0, y, kPanelWidth, {QStringLiteral("Strength")}) + 2;
  off->setChecked(false);

  // Neither collapsible nor checkable, unlike its neighbours; this is the one group with
  // beginFinish set.
  CollapsibleGroupBox* tuning = group(panel, QStringLiteral("Filter Tuning Assist"), false, false, true);
  y += fillGroup(tuning, 0, y, kPanelWidth, {QStringLiteral("Detail")}) + 2;
  tuning->setChecked(false);

  CollapsibleGroupBox* colored = group(panel, QStringLiteral("Artifact Removal"), true, true, false);
  y += fillGroup(colored, 0, y, kPanelWidth, {QStringLiteral("Blocks"), QStringLiteral("Rings")}) + 2;
  // Starts from the group's own palette, so that only the text colour changes. It is set for each
  // colour group in turn: the accent holds whether or not the window is active, while disabled
  // contents get a duller shade.
  QPalette accent = colored->palette();
  accent.setColor(QPalette::Active, QPalette::WindowText, QColor(220, 90, 40));
  accent.setColor(QPalette::Inactive, QPalette::WindowText, QColor(220, 90, 40));
  accent.setColor(QPalette::Disabled, QPalette::WindowText, QColor(160, 110, 90));
  colored->setContentsColors(accent);

  auto* container = new ContainerGroupBox(panel);
  // High enough for one row: the slider, placed at 3 - 1, ends at 22 of the 26 pixels.
  container->setGeometry(0, y, kPanelWidth, kRowHeight + 4);
  addRow(container, 3, QStringLiteral("Sharpness"), 50);
  y += container->height();

  // Children placed by hand give the panel no size hint, so the dialog's grid would not know how
  // much room to keep without a fixed size.
  panel->setFixedSize(kPanelWidth, y);
  return panel;
}

// Here the caption is the title of a flat group box, which also becomes the owner of the content
// through its layout.
QWidget* titled(const QString& title, QWidget* content) {
  auto* box = new FlatGroupBox(nullptr);
  box->setTitle(title);
  auto* layout = new QVBoxLayout(box);
  layout->addWidget(content);
  return box;
}

QWidget* buildFrames() {
  auto* column = new QWidget;
  auto* layout = new QVBoxLayout(column);

  auto* untitled = new FlatGroupBox(nullptr);
  untitled->setFixedHeight(8);
  layout->addWidget(new QLabel(QStringLiteral("Flat group box, untitled:")));
  layout->addWidget(untitled);

  auto* note = new ModeCommentLabel(nullptr);
  layout->addWidget(titled(QStringLiteral("Mode note"), note));

  auto* lines = new QWidget;
  auto* linesLayout = new QHBoxLayout(lines);
  // Each shadow gets a horizontal and a vertical line, four lines in the order sunken pair, raised
  // pair.
  for (QFrame::Shadow shadow : {QFrame::Sunken, QFrame::Raised}) {
    auto* h = new HorizontalLine(nullptr);
    h->setFrameShadow(shadow);
    h->setFixedSize(80, 2);
    linesLayout->addWidget(h);
    auto* v = new VerticalLine(nullptr);
    v->setFrameShadow(shadow);
    v->setFixedSize(2, 24);
    linesLayout->addWidget(v);
  }
  layout->addWidget(titled(QStringLiteral("Lines: sunken, raised"), lines));

  auto* buttons = new QWidget;
  auto* buttonsLayout = new QHBoxLayout(buttons);
  // Even kinds have direction 0 and odd ones 1. Kinds 0 and 1 are enabled, 2 and 3 disabled, so
  // both directions appear in both states.
  for (int kind = 0; kind < 4; ++kind) {
    auto* button = new ScrollButton(nullptr);
    button->setFixedSize(60, 12);
    button->setDirection(kind % 2);
    button->setLineWhenDisabled(true);
    button->setLineMargins(6, 6);
    if (kind == 1) {
      // The hovered look is brought about by sending the enter event directly, so it does not
      // depend on where the mouse pointer is.
      QEvent enter(QEvent::Enter);
      QApplication::sendEvent(button, &enter);
    }
    if (kind >= 2) button->setEnabled(false);
    buttonsLayout->addWidget(button);
  }
  layout->addWidget(titled(QStringLiteral("Scroll buttons: up, down hovered, disabled"), buttons));

  auto* folders = new QWidget;
  auto* foldersLayout = new QVBoxLayout(folders);
  foldersLayout->addWidget(new DirEdit(nullptr));
  auto* filled = new DirEdit(nullptr);
  filled->setDir(QStringLiteral("/home/user/Profiles/"));
  foldersLayout->addWidget(filled);
  layout->addWidget(titled(QStringLiteral("Folder fields: empty, filled"), folders));

  auto* area = new DraggableScrollArea(nullptr);
  auto* contents = new QWidget;
  // Sized by hand, since the labels are placed without a layout. The last of the eight rows starts
  // at 4 + 7 * 24 = 172 and ends at 192, inside the 200. The area is only 70 high, which leaves
  // enough range for the scroll position set below.
  contents->resize(240, 200);
  for (int i = 0; i < 8; ++i) {
    auto* label = new QLabel(QStringLiteral("Row %1 of the scrolled contents").arg(i + 1), contents);
    label->setGeometry(6, 4 + i * 24, 230, 20);
  }
  area->setWidget(contents);
  area->setFixedSize(260, 70);
  // Transparent as in the side panels, so that both looks show through.
  area->viewport()->setAutoFillBackground(false);
  // Has to come after setWidget(), because QScrollArea turns this property on for the widget it is
  // given.
  contents->setAutoFillBackground(false);
  area->installDragFilters();
  // The scroll range exists once the area is shown.
  QTimer::singleShot(0, area, [area] { area->verticalScrollBar()->setValue(30); });
  layout->addWidget(titled(QStringLiteral("Draggable scroll area (scrolled)"), area));
  layout->addStretch(1);
  return column;
}

QWidget* buildTabs(QWidget* page) {
  auto* column = new QWidget;
  auto* layout = new QVBoxLayout(column);
  auto* checkable = new CheckableTabsWidget(page);
  checkable->addTab(new QLabel(QStringLiteral("Simple settings")), QStringLiteral("Simple"));
  checkable->addTab(new QLabel(QStringLiteral("Advanced settings")), QStringLiteral("Advanced"));
  checkable->addTopRightButton();
  // As wide as the side panel, kPanelWidth.
  checkable->setFixedSize(276, 80);
  layout->addWidget(titled(QStringLiteral("Side-panel tabs with the corner button"), checkable));

  auto* lockable = new LockableTabWidget(nullptr);
  lockable->addTab(new QLabel(QStringLiteral("Profile page")), QStringLiteral("Noise Profile"));
  lockable->addTab(new QLabel(QStringLiteral("Settings page")), QStringLiteral("Filter Settings"));
  // The second page is made current, so the bar shows a tab that is not selected ahead of the
  // selected one.
  lockable->setCurrentIndex(1);
  lockable->setFixedSize(276, 80);
  layout->addWidget(titled(QStringLiteral("Page tabs"), lockable));

  auto* combo = new AdvancedComboBox(nullptr);
  combo->addItems({QStringLiteral("Luminance and chrominance"), QStringLiteral("RGB"), QStringLiteral("Opponent")});
  layout->addWidget(titled(QStringLiteral("Combo box"), combo));

  auto* frame = new ViewerFrame(nullptr);
  frame->setFrameShape(QFrame::StyledPanel);
  frame->setFrameShadow(QFrame::Sunken);
  frame->setFixedSize(200, 60);
  layout->addWidget(titled(QStringLiteral("Viewer frame"), frame));
  layout->addStretch(1);
  return column;
}

QWidget* buildGroupsPage() {
  auto* dialog = new QDialog;
  dialog->setWindowTitle(QStringLiteral("Groups"));
  auto* grid = new QGridLayout(dialog);
  grid->setHorizontalSpacing(16);
  auto* panelColumn = new QVBoxLayout;
  panelColumn->addWidget(new QLabel(QStringLiteral(
      "Side-panel groups: flat, nested, folded,\nswitched off, Begin/Finish, coloured, container")));
  panelColumn->addWidget(buildPanel());
  // Takes up the spare height, so the fixed-size panel stays at the top beside taller columns.
  panelColumn->addStretch(1);
  grid->addLayout(panelColumn, 0, 0);
  grid->addWidget(buildFrames(), 0, 1);
  grid->addWidget(buildTabs(dialog), 0, 2);
  return dialog;
}

}  // namespace

// The macro pastes the function's name into a variable name, so it has to be a plain identifier.
VV_GALLERY_PAGE("groups", buildGroupsPage);
