/*
 * Builds one complete side panel of nested groups, sliders, check boxes and a choice, bound to
 * defaults in a plain record, and checks it from the outside. When a control changes, the panel
 * compares it with its field, shows or hides reset buttons, stores undo and redo texts and emits
 * controlValueChanged. Reset buttons and the context menu carry the defaults back into the
 * controls, while folding a group moves the rows below it and resizes the containers around it.
 * Fields are reread on onDefaultsChanged(), so a test that writes one calls that before it looks
 * at the marks.
 */
#include "tests/ui/widgets/styled_widget_test.h"
#include "ui/widgets/side_panel_scroll_area.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>

#include "ui/dialogs/vorn_video_options.h"
#include "ui/editor/widget_helpers.h"
#include "ui/widgets/actions_menu.h"
#include "ui/widgets/application_stylist.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/editable_label.h"
#include "ui/widgets/flat_group_box.h"
#include "ui/widgets/group_boxes.h"
#include "ui/widgets/labeled_slider.h"
#include "ui/widgets/link_labels.h"
#include "ui/widgets/menu_button.h"
#include "ui/widgets/precise_slider.h"

namespace {

// The fields the fixture binds; the panel reads them as defaults only.
struct LocalRecord {
  // Switches are bytes, not bool, and the panel is given their addresses. A byte other than 0 or 1
  // can therefore turn up and has to be read as on or off.
  uint8_t temporalOn = 1;
  uint8_t adapt = 0;
  float amount = 0.4f;
  int radius = 0;
  float luminance = 0.5f;
  // An index into the choice's items: 1 selects "Medium".
  int mode = 1;
  uint8_t detailOn = 1;
  float sharpness = 0.3f;
  float strength = 0.6f;
  uint8_t tuningOn = 0;
  float mix = 0.2f;
  float grain = 0.1f;
};

// Asks isHidden() rather than isVisible(), because many tests leave the panel itself unshown and
// then isVisible() is false for each child. A missing button counts as not shown.
bool shown(const QWidget* w) { return w && !w->isHidden(); }

// QIcon has no comparison of its own, so icons are compared as pixels. Both sides are rendered at
// one size and converted to one format, since images of different formats need not compare equal.
QImage panelIconImage(const QIcon& icon) {
  return icon.pixmap(QSize(10, 11)).toImage().convertToFormat(QImage::Format_ARGB32);
}

bool showsIcon(const QAbstractButton* button, const QString& name) {
  return panelIconImage(button->icon()) == panelIconImage(DPICapable::icon(name));
}

// pos() is relative to the parent group, so columns at different depths can be compared only after
// mapping them to the contents widget.
int panelX(QWidget* w, QWidget* contents) { return w->mapTo(contents, QPoint(0, 0)).x(); }

// Gives each test a fresh panel over a fresh record. The base SetUp runs before any widget is made
// and the base TearDown after the panel is gone. The panel lives on the heap because one test
// deletes it halfway; that test sets the pointer to null, which makes the delete in TearDown do
// nothing.
class SidePanelTest : public StyledWidgetTest {
 protected:
  void SetUp() override {
    StyledWidgetTest::SetUp();
    // Lets QSignalSpy store the group pointer that groupResetStarted carries, so tests can read it
    // back from the recorded arguments.
    qRegisterMetaType<SidePanelGroupBox*>();
    panel = new SidePanelScrollArea(nullptr);
    build();
  }
  void TearDown() override {
    delete panel;
    StyledWidgetTest::TearDown();
  }

  // Flat "Temporal Filter" (0x01 0x04 0x08): check box, slider, labeled
  // slider. Collapsible "Spatial Filter" (0x02 0x08 0x10): slider with icon,
  // choice, separator, nested "Detail" with header check box (two sliders),
  // text row. "Tuning Assist" with both 0x04 and 0x20: an icon line. A
  // spacer, a container with one slider, and the collapsible "Mix" with a
  // header slider and one row, last.
  void build() {
    panel->setWindowTitle(QStringLiteral("Temporal settings"));
    panel->setFrameShape(QFrame::NoFrame);
    panel->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    contents = new QWidget;
    // The column checks count from this width: a reset button stands 19 from the right edge, at
    // 276 - 19 = 257.
    contents->setFixedWidth(276);
    panel->setContentWidget(contents);

    panel->addFlatPanelGroupBox(contents, &temporal, QStringLiteral("Temporal Filter"), QStringLiteral("Temporal"),
                                QStringLiteral("Switch the temporal filter"), 0x01 | 0x04 | 0x08, &rec.temporalOn, 0);
    panel->addCheckBox(temporal, &adapt, &adaptName, &adaptEnable, &rec.adapt,
                       QStringLiteral("Adapt to Changing Noise"), QStringLiteral("Adapt"), 0, 0);
    // The grid runs from 0 to 100 in steps of 5 with a page step of 20. The float range 0 to 1 is
    // laid over it, so the bound 0.4 starts the slider at 40. The last argument asks for the "off"
    // text at zero.
    panel->addSlider(temporal, &amountName, QStringLiteral("Amount"), nullptr, 0.0f, 1.0f, QString(), QString(),
                     &amount, QStringLiteral("Amount"), 0, 100, 5, 20, &rec.amount, QStringLiteral("Amount"),
                     &amountValue, QString(), 0, 0, true);
    const QStringList radiusTexts = {QStringLiteral("Small"), QStringLiteral("Medium"), QStringLiteral("Large")};
    panel->addLabeledSlider(temporal, QStringLiteral("Radius"), QStringLiteral("Radius"), &radius, &radiusTexts,
                            nullptr, nullptr, 0, 2, &rec.radius, QString(), QString(), QStringLiteral("Radius"), 0, 0,
                            false, false);

    panel->addCollapsibleGroupBox(contents, &spatial, QStringLiteral("Spatial Filter"), QStringLiteral("Spatial"),
                                  0x02 | 0x08 | 0x10, nullptr, 0);
    panel->addSlider(spatial, &luminanceName, QStringLiteral("Luminance"), &luminanceIcon, 0.0f, 1.0f,
                     QStringLiteral("ExpandAll.png"), QStringLiteral("Icon"), &luminance, QStringLiteral("Luminance"),
                     10, 100, 1, 10, &rec.luminance, QStringLiteral("Luminance"), &luminanceValue, QString(), 0, 0,
                     true);
    // Being static, the array stays alive after build() returns, although the panel gets it as a
    // bare pointer with the count 3 beside it.
    static const QString modes[3] = {QStringLiteral("Low"), QStringLiteral("Medium"), QStringLiteral("High")};
    panel->addComboBox(spatial, QStringLiteral("Mode"), QStringLiteral("Mode"), &mode, nullptr, modes, nullptr, 3,
                       &modeTranslator, QStringLiteral("Mode"), 0, 0);
    // The separator line is handed back through no pointer, so the layout test has to look for it
    // among the group's children.
    panel->addFlatGroupBox(spatial, 0);
    // The parent is the spatial group, not the contents widget, which makes this the one group at
    // depth 2. Its header check box is bound to detailOn and is counted apart from its two
    // sliders.
    panel->addCollapsibleGroupBox(spatial, &detail, QStringLiteral("Detail"), QStringLiteral("Detail"),
                                  0x02 | 0x04 | 0x08 | 0x10, &rec.detailOn, 0);
    panel->addSlider(detail, &sharpnessName, QStringLiteral("Sharpness"), nullptr, 0.0f, 1.0f, QString(), QString(),
                     &sharpness, QString(), 0, 100, 1, 10, &rec.sharpness, QStringLiteral("Sharpness"), nullptr,
                     QString(), 0, 0, false);
    // Null is allowed for the name label's out pointer. The icon label is not handed back either;
    // the layout test finds it by its type.
    panel->addSlider(detail, nullptr, QStringLiteral("Strength"), nullptr, 0.0f, 1.0f, QStringLiteral("Trash.png"),
                     QString(), &strength, QString(), 0, 100, 1, 10, &rec.strength, QStringLiteral("Strength"),
                     &strengthValue, QString(), 0, 0, false);
    panel->addTextLabel(spatial, &framesName, &framesValue, QStringLiteral("Frames"), QString(), 0, 0);

    panel->addCollapsibleGroupBox(contents, &tuning, QStringLiteral("Tuning Assist"), QStringLiteral("Tuning"),
                                  0x02 | 0x04 | 0x08 | 0x10 | 0x20, &rec.tuningOn, 0);
    panel->addIconLabel(tuning, &tuningText, QStringLiteral("First line\nSecond line"), QStringLiteral("Trash.png"), 0,
                        0);
    panel->addSpacer(contents, 0);
    panel->addContainerGroupBox(contents, &container, QString(), 0, true, true);
    panel->addSlider(container, nullptr, QStringLiteral("Grain"), nullptr, 0.0f, 1.0f, QString(), QString(), &grain,
                     QString(), 0, 100, 1, 10, &rec.grain, QStringLiteral("Grain"), nullptr, QString(), 0, 0, false);
    panel->addCollapsibleGroupBox(contents, &mix, QStringLiteral("Mix"), QStringLiteral("Mix"), 0x02 | 0x08 | 0x10,
                                  nullptr, 0);
    panel->addHeaderSlider(mix, nullptr, QString(), QString(), &mixSlider, 0.0f, 1.0f, QString(), 0, 100, 1, 10,
                           &rec.mix, QStringLiteral("Mix"), &mixValue, QString());
    // Neither an out pointer nor a field is given, so this slider has no default to be compared
    // with or reset to. The test for unbound controls has to search for it.
    panel->addSlider(mix, nullptr, QStringLiteral("Blend"), nullptr, 0.0f, 1.0f, QString(), QString(), nullptr,
                     QString(), 0, 100, 1, 10, nullptr, QStringLiteral("Blend"), nullptr, QString(), 0, 0, false);
  }

  // Asks the panel afresh at each call, because a theme change replaces the buttons and a stored
  // pointer would go stale. The result is null for a control without a button of its own, such as
  // the header slider.
  QAbstractButton* button(QWidget* control) const { return panel->resetButtonOf(control); }
  QString undo() const {
    QString u, r;
    panel->undoRedoTexts(&u, &r);
    return u;
  }
  QString redo() const {
    QString u, r;
    panel->undoRedoTexts(&u, &r);
    return r;
  }
  // The object name tells the two forms apart: "resetGroup" resets a group's contents, the other
  // form a single setting. The control must have a reset button, since the result is used
  // unchecked.
  bool groupForm(QWidget* control) const { return button(control)->objectName() == QLatin1String("resetGroup"); }
  // The first y below the widget in its parent's coordinates, one more than QRect::bottom() would
  // give, so gaps can be added to it directly.
  int bottom(QWidget* w) const { return w->y() + w->height(); }

  // The panel keeps the addresses of these fields and rereads them later, so the record has to
  // outlive it. TearDown deletes the panel while the members still exist.
  LocalRecord rec;
  ParamTranslator<int> modeTranslator{&rec.mode};
  SidePanelScrollArea* panel = nullptr;
  QWidget* contents = nullptr;
  // build() passes the addresses of these pointers and the panel fills them in. The fixture
  // deletes the panel alone and none of the controls.
  SidePanelGroupBox* temporal = nullptr;
  LabeledCheckBox* adapt = nullptr;
  LinkLabel* adaptName = nullptr;
  LinkLabel* adaptEnable = nullptr;
  QLabel* amountName = nullptr;
  PreciseSlider* amount = nullptr;
  EditableLabel* amountValue = nullptr;
  LabeledSlider* radius = nullptr;
  CollapsibleGroupBox* spatial = nullptr;
  QLabel* luminanceName = nullptr;
  DoubleClickableLabel* luminanceIcon = nullptr;
  PreciseSlider* luminance = nullptr;
  EditableLabel* luminanceValue = nullptr;
  MenuButton* mode = nullptr;
  CollapsibleGroupBox* detail = nullptr;
  QLabel* sharpnessName = nullptr;
  PreciseSlider* sharpness = nullptr;
  PreciseSlider* strength = nullptr;
  EditableLabel* strengthValue = nullptr;
  QLabel* framesName = nullptr;
  QLabel* framesValue = nullptr;
  CollapsibleGroupBox* tuning = nullptr;
  QLabel* tuningText = nullptr;
  ContainerGroupBox* container = nullptr;
  PreciseSlider* grain = nullptr;
  CollapsibleGroupBox* mix = nullptr;
  PreciseSlider* mixSlider = nullptr;
  EditableLabel* mixValue = nullptr;
};

template <class T>
T* childOfType(QWidget* parent) {
  // Looks at direct children only, so a match inside a nested group is not found. The first match
  // in children() order wins, and a subclass of T matches too.
  for (QObject* child : parent->children())
    if (auto* w = qobject_cast<T*>(child)) return w;
  return nullptr;
}

// ---------------------------------------------------------------------------
// Rows and binding

TEST_F(SidePanelTest, RowsFollowTheGapTableAndTheColumnsHoldAtEveryDepth) {
  // Flat group: first, at 0; its first row directly at its built height.
  EXPECT_EQ(temporal->pos(), QPoint(0, 0));
  // A free-standing box of the same type supplies the header height, so the check does not depend
  // on a fixed number for it.
  FlatPanelGroupBox probe(nullptr, true, true);
  const int flatHeight = probe.height() + 3;
  EXPECT_EQ(adaptName->pos(), QPoint(0, flatHeight + 1));  // check-box rows: no gap
  EXPECT_EQ(adapt->x(), 239);
  EXPECT_EQ(adaptEnable->pos(), QPoint(189, flatHeight + 1));
  // The check-box row is 19 high and a gap of 2 follows. With a flatHeight of 30 the slider row
  // would start at 51, its labels at 52 and its reset button at 50.
  const int amountTop = flatHeight + 19 + 2;  // slider rows: gap 2
  EXPECT_EQ(amount->pos(), QPoint(112, amountTop));
  EXPECT_EQ(amountName->pos(), QPoint(0, amountTop + 1));
  EXPECT_EQ(amountValue->pos(), QPoint(214, amountTop + 1));
  EXPECT_EQ(button(amount)->pos(), QPoint(276 - 19, amountTop - 1));
  const int radiusTop = amountTop + 20 + 2;  // labeled-slider rows: gap 2, 19 + 1 high
  EXPECT_EQ(radius->pos(), QPoint(112, radiusTop + 1));
  EXPECT_EQ(button(radius)->pos(), QPoint(257, radiusTop));
  // The group ends exactly with its last row; nothing is added below it.
  EXPECT_EQ(temporal->height(), radiusTop + 20);
  EXPECT_EQ(button(temporal)->pos(), QPoint(257, temporal->alignedY(17)));

  // Collapsible group: gap 3; the first row at header height + 3.
  EXPECT_EQ(spatial->pos(), QPoint(0, bottom(temporal) + 3));
  const int first = spatial->headerHeight + 3;
  EXPECT_EQ(luminance->y(), first);
  EXPECT_EQ(luminanceName->pos(), QPoint(21, first + 1));  // indenting group: names 21 further right
  EXPECT_EQ(luminanceIcon->pos(), QPoint(85, first));
  const int modeTop = first + 20 + 2;  // choice rows: gap 2
  EXPECT_EQ(mode->pos(), QPoint(112, modeTop));
  EXPECT_EQ(mode->text(), QStringLiteral("Medium"));  // the translator's item
  auto* line = childOfType<FlatGroupBox>(spatial);
  ASSERT_NE(line, nullptr);
  // The choice row is 19 high and the gap before a separator is 4. The line takes 4 more and the
  // nested group adds its own gap of 3, hence the + 4 + 3 below.
  EXPECT_EQ(line->y(), modeTop + 19 + 4);  // separators: gap 4
  EXPECT_EQ(detail->pos(), QPoint(9, line->y() + 4 + 3));
  // The nested group starts 9 further right and is 9 narrower, so its right edge stays put: its
  // buttons stand at 267 - 19 = 248 inside it, which is again 257 in the panel.
  EXPECT_EQ(detail->width(), 276 - 9);
  EXPECT_EQ(framesName->y(), bottom(detail));  // text rows: no gap
  EXPECT_EQ(spatial->height(), bottom(framesName));

  // The columns keep their panel x at depth 1 and 2; names move with the depth.
  for (PreciseSlider* slider : {luminance, sharpness, strength}) EXPECT_EQ(panelX(slider, contents), 112);
  // Names take the group's offset plus their own indent, 9 + 21 = 30. Sliders make up for the
  // offset instead: panel x 112 is 103 inside the nested group.
  EXPECT_EQ(panelX(sharpnessName, contents), 9 + 21);
  EXPECT_EQ(sharpnessName->x(), 21);
  EXPECT_EQ(panelX(strengthValue, contents), 214);
  EXPECT_EQ(panelX(childOfType<DoubleClickableLabel>(detail), contents), 85);
  EXPECT_EQ(button(sharpness)->x(), detail->width() - 19);
  EXPECT_EQ(sharpness->y(), detail->headerHeight + 3);

  // The Begin/Finish group binds only the toggle: there is no check box.
  EXPECT_EQ(tuning->headerCheckBox(), nullptr);
  ASSERT_NE(tuning->headerToggleButton(), nullptr);
  EXPECT_EQ(tuning->y(), bottom(spatial) + 3);
  EXPECT_EQ(tuningText->height(), 36);
  // No pointer to the spacer is handed back, so it is found by a hit test 4 below the group, where
  // its gap ends.
  auto* spacer = contents->childAt(0, bottom(tuning) + 4);
  ASSERT_NE(spacer, nullptr);
  EXPECT_EQ(spacer->size(), QSize(255, 2));
  // The container begins 4 + 4 + 3 = 11 below the tuning group, although the spacer widget itself
  // is only 2 high.
  EXPECT_EQ(container->pos(), QPoint(0, bottom(tuning) + 4 + 4 + 3));  // top level: not indented
  EXPECT_EQ(mix->y(), bottom(container) + 3);
  EXPECT_EQ(mixSlider->pos(), QPoint(112, mix->headerIndent() - 1));
  EXPECT_EQ(mixValue->pos(), QPoint(214, mix->headerIndent()));
  EXPECT_EQ(button(mixSlider), nullptr);  // covered by the group's button

  // The contents are as high as rows and gaps; the viewport is untouched.
  EXPECT_EQ(contents->height(), bottom(mix));
  // The height in the panel's own record has to match the widget's real height, or the next row
  // would be placed wrongly.
  EXPECT_EQ(panel->containerRecord(contents).contentHeight, bottom(mix));
  EXPECT_TRUE(panel->containerRecord(spatial).indentsRows);
  EXPECT_EQ(panel->containerRecord(detail).indent, 9);
  EXPECT_FALSE(panel->viewport()->autoFillBackground());
  EXPECT_FALSE(contents->autoFillBackground());
}

TEST_F(SidePanelTest, SliderRowsMapTheirGridAndOffText) {
  EXPECT_EQ(amount->pageStep(), 4);  // page step 20 at step 5
  EXPECT_EQ(amount->preciseValue(), 40);
  EXPECT_EQ(amountValue->text(), QStringLiteral("40%"));
  // 0 is the slider's minimum, and there the text asked for in build() replaces the percentage.
  amount->setPreciseValue(0);
  EXPECT_EQ(amountValue->text(), QStringLiteral("  off  "));
  // A non-zero minimum gets no special text, even when asked for.
  luminance->setPreciseValue(10);
  EXPECT_EQ(luminanceValue->text(), QStringLiteral("10%"));
  // The header slider always asks for it.
  mixSlider->setPreciseValue(0);
  EXPECT_EQ(mixValue->text(), QStringLiteral("  off  "));
  // A grid above the slider's own starting range is taken whole.
  PreciseSlider* wide = nullptr;
  float field = 300.0f;
  // The minimum of 100 lies above a new slider's maximum of 99, and set first it would be refused,
  // so the maximum has to be raised before it. The span of 300 in steps of 50 then puts the
  // field's 300 on the grid, and the page step of 100 becomes 2 steps.
  panel->addSlider(container, nullptr, QStringLiteral("Wide"), nullptr, 100.0f, 400.0f, QString(), QString(), &wide,
                   QString(), 100, 400, 50, 100, &field, QString(), nullptr, QString(), 0, 0, false);
  EXPECT_EQ(wide->preciseMinimumValue(), 100);
  EXPECT_EQ(wide->preciseMaximumValue(), 400);
  EXPECT_EQ(wide->preciseValue(), 300);
  EXPECT_EQ(wide->pageStep(), 2);
}

TEST_F(SidePanelTest, RowsOutsideTheContainersAreRefusedOrPlacedAtTheOrigin) {
  QWidget stranger;
  LabeledCheckBox* check = nullptr;
  QLabel* text = nullptr;
  QLabel* name = nullptr;
  // The panel has no record of this parent. These three calls must make no widget and leave the
  // out pointers null, so a caller has to check the pointer afterwards.
  panel->addCheckBox(&stranger, &check, nullptr, nullptr, &rec.adapt, QStringLiteral("X"), QString(), 0, 0);
  panel->addIconLabel(&stranger, &text, QStringLiteral("X"), QString(), 0, 0);
  panel->addTextLabel(&stranger, &name, nullptr, QStringLiteral("X"), QString(), 0, 0);
  EXPECT_EQ(check, nullptr);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(name, nullptr);
  EXPECT_TRUE(stranger.children().isEmpty());
  PreciseSlider* slider = nullptr;
  // A slider row is built even in an unknown parent. With no earlier rows to follow, the 7 passed
  // as its offset becomes its y.
  panel->addSlider(&stranger, nullptr, QStringLiteral("X"), nullptr, 0, 1, QString(), QString(), &slider, QString(),
                   0, 100, 1, 10, &rec.grain, QString(), nullptr, QString(), 7, 0, false);
  EXPECT_EQ(slider->pos(), QPoint(112, 7));

  // The performance block: fixed places from its top, 334 high.
  const int before = contents->height();
  QToolButton *firstButton = nullptr, *secondButton = nullptr;
  QTextEdit* view = nullptr;
  QLabel *state = nullptr, *status = nullptr;
  panel->addPerformanceBlock(contents, QStringLiteral("Run"), QString(), &firstButton, QStringLiteral("Stop"),
                             QString(), &secondButton, &state, &view, QString(), &status, QString(), 0);
  // The block follows a gap of 2, and the places below count from its top at before + 2. The
  // lowest part, the status label, ends at 313 + 20 = 333, inside the 334.
  EXPECT_EQ(contents->height(), before + 2 + 334);
  EXPECT_EQ(firstButton->pos(), QPoint(1, before + 2 + 287));
  EXPECT_EQ(secondButton->pos(), QPoint(177, before + 2 + 287));
  EXPECT_EQ(view->geometry(), QRect(1, before + 2 + 1, 273, 280));
  EXPECT_EQ(status->geometry(), QRect(1, before + 2 + 313, 273, 20));
  EXPECT_EQ(state->geometry(), QRect(112, before + 2 + 290, 16, 16));
  EXPECT_TRUE(view->isReadOnly());
}

// ---------------------------------------------------------------------------
// Changes against defaults

TEST_F(SidePanelTest, ResetButtonsFollowTheMatrixOfGroupsAndRows) {
  // build() starts the bound controls at their defaults, so no button may show before the first
  // change.
  for (QAbstractButton* b : panel->allResetButtons()) EXPECT_FALSE(shown(b));

  // A changed row of a top-level group: its own button and the group's.
  amount->setPreciseValue(45);
  EXPECT_TRUE(shown(button(amount)));
  EXPECT_FALSE(groupForm(amount));
  EXPECT_TRUE(shown(button(temporal)));
  EXPECT_TRUE(groupForm(temporal));
  EXPECT_EQ(button(temporal)->toolTip(), QStringLiteral("Reset settings in this group"));
  EXPECT_EQ(button(amount)->toolTip(), QStringLiteral("Reset this setting"));
  // Set back by hand: both go at once.
  amount->setPreciseValue(40);
  EXPECT_FALSE(shown(button(amount)));
  EXPECT_FALSE(shown(button(temporal)));

  // Nested, switched on, unfolded: only the row's; the top-level group's too.
  sharpness->setPreciseValue(50);
  EXPECT_TRUE(shown(button(sharpness)));
  // A nested group's own button needs more than one changed row in an unfolded group: a single
  // change shows it only when folding hides that row, or when the header itself has changed. A
  // top-level group shows its button for any changed row.
  EXPECT_FALSE(shown(button(detail)));
  EXPECT_TRUE(shown(button(spatial)));
  EXPECT_TRUE(groupForm(spatial));
  // Folding adds the nested group's own, in the group form.
  detail->setCollapsed(true);
  EXPECT_TRUE(shown(button(detail)));
  EXPECT_TRUE(groupForm(detail));
  detail->setCollapsed(false);
  EXPECT_FALSE(shown(button(detail)));
  // Two changed rows also show it.
  strength->setPreciseValue(10);
  EXPECT_TRUE(shown(button(detail)));
  EXPECT_TRUE(groupForm(detail));
  // Its group form resets the contents only, never the header.
  detail->headerCheckBox()->setChecked(false);
  QTest::mouseClick(button(detail), Qt::LeftButton);
  EXPECT_EQ(sharpness->preciseValue(), 30);
  EXPECT_EQ(strength->preciseValue(), 60);
  EXPECT_FALSE(detail->headerCheckBox()->isChecked());

  // A header-only change: the setting form, and only the check box is reset.
  EXPECT_TRUE(shown(button(detail)));
  EXPECT_FALSE(groupForm(detail));
  QTest::mouseClick(button(detail), Qt::LeftButton);
  EXPECT_TRUE(detail->headerCheckBox()->isChecked());
  EXPECT_FALSE(shown(button(detail)));
  // With the last difference gone, the mark goes from the outer group as well, not just from the
  // group that was reset.
  EXPECT_FALSE(shown(button(spatial)));
}

TEST_F(SidePanelTest, DisabledDefaultsChangedAndNaNDefaults) {
  // A disabled control keeps its button, disabled.
  amount->setPreciseValue(60);
  // Switching the group off disables its rows but does not change their values, so the slider at
  // 60 still differs from 40.
  temporal->headerCheckBox()->setChecked(false);
  EXPECT_FALSE(amount->isEnabled());
  EXPECT_TRUE(shown(button(amount)));
  EXPECT_FALSE(button(amount)->isEnabled());
  // The group's button stays usable for its header switch.
  EXPECT_TRUE(shown(button(temporal)));
  EXPECT_TRUE(button(temporal)->isEnabled());
  temporal->headerCheckBox()->setChecked(true);
  EXPECT_TRUE(button(amount)->isEnabled());

  // New defaults re-mark every control, changed by value or not.
  rec.amount = 0.6f;
  rec.adapt = 1;
  rec.luminance = std::numeric_limits<float>::quiet_NaN();
  panel->onDefaultsChanged();
  EXPECT_FALSE(shown(button(amount)));
  EXPECT_TRUE(shown(button(adapt)));
  EXPECT_TRUE(shown(button(luminance)));  // NaN counts as changed wherever the slider is
  EXPECT_TRUE(std::isnan(luminance->defaultValue));
  // Null stands for the whole panel here, not for a missing control.
  EXPECT_TRUE(panel->changeState(nullptr).changed);
}

TEST_F(SidePanelTest, UnboundControlsCountAsUnchangedAndAreNotReset) {
  // The "Blend" slider was made without a field, the tuning group's header
  // is bound, and a header slider bound as usual.
  PreciseSlider* blend = nullptr;
  // Takes the slider in the group that is not the header slider, which works as long as the group
  // has one slider row.
  for (QObject* child : mix->children())
    if (auto* s = qobject_cast<PreciseSlider*>(child); s && s != mixSlider) blend = s;
  ASSERT_NE(blend, nullptr);
  blend->setPreciseValue(90);
  EXPECT_FALSE(panel->changeState(blend).changed);
  EXPECT_FALSE(shown(button(blend)));
  // A reset of the whole group has to pass over the unbound slider, which has no field to take a
  // value from.
  panel->resetControl(mix, true, true);
  EXPECT_EQ(blend->preciseValue(), 90);

  // The header slider is covered by its group's button.
  mixSlider->setPreciseValue(50);
  const ChangeState state = panel->changeState(mix);
  // The header slider counts as a header change, not as contents, so the group's button resets it:
  // 0.2 in the record puts it back to 20.
  EXPECT_EQ(state.headerChanges, 1);
  EXPECT_EQ(state.contentChanges, 0);
  EXPECT_TRUE(shown(button(mix)));
  QTest::mouseClick(button(mix), Qt::LeftButton);
  EXPECT_EQ(mixSlider->preciseValue(), 20);

  // The Begin/Finish button is bound to its byte, read as 0 or 1.
  tuning->headerToggleButton()->setCurrentState(1);
  EXPECT_TRUE(shown(button(tuning)));
  // 7 is taken as 1, which equals the button's state, so the mark goes. Compared as raw bytes, 7
  // and 1 would differ and the mark would stay.
  rec.tuningOn = 7;
  panel->onDefaultsChanged();
  EXPECT_FALSE(shown(button(tuning)));
}

TEST_F(SidePanelTest, ChangesGiveUndoAndRedoTexts) {
  QSignalSpy changes(panel, &SidePanelScrollArea::controlValueChanged);
  adapt->setChecked(true);
  EXPECT_EQ(undo(), QStringLiteral("Undo Adapt to Changing Noise: Disabled -> Enabled"));
  EXPECT_EQ(redo(), QStringLiteral("Redo Adapt to Changing Noise: Disabled -> Enabled"));
  EXPECT_TRUE(adaptName->isEnabled());
  ASSERT_EQ(changes.count(), 1);
  EXPECT_EQ(changes.at(0).at(0).value<QWidget*>(), adapt);

  // A header switch reports the group itself as the changed control, and the texts use the group's
  // title.
  temporal->headerCheckBox()->setChecked(false);
  EXPECT_EQ(undo(), QStringLiteral("Undo Temporal Filter: Enabled -> Disabled"));
  temporal->headerCheckBox()->setChecked(true);
  EXPECT_EQ(undo(), QStringLiteral("Undo Temporal Filter: Disabled -> Enabled"));
  EXPECT_EQ(changes.last().at(0).value<QWidget*>(), temporal);

  amount->setPreciseValue(45);
  EXPECT_EQ(undo(), QStringLiteral("Undo Amount: 40% -> 45%"));
  EXPECT_EQ(redo(), QStringLiteral("Redo Amount: 40% -> 45%"));

  // A reset keeps its own text although the slider's change runs the slot.
  changes.clear();
  QTest::mouseClick(button(amount), Qt::LeftButton);
  EXPECT_EQ(amount->preciseValue(), 40);
  EXPECT_EQ(undo(), QStringLiteral("Undo reset Amount"));
  EXPECT_EQ(redo(), QStringLiteral("Redo reset Amount"));
  EXPECT_EQ(changes.count(), 1);

  mode->setCurrentAction(2);
  EXPECT_EQ(undo(), QStringLiteral("Undo Mode: Medium -> High"));

  // A labeled-slider drag gives first to last tick; a release ends it.
  QSignalSpy released(panel, &SidePanelScrollArea::sliderReleased);
  radius->setSliderDown(true);
  EXPECT_TRUE(panel->isSliderDown());
  // While the slider is held, the starting text stays that of the press: 0 to 1 to 2 reads as
  // "Small -> Large". After the release the next change starts from the value then reached, which
  // gives "Large -> Medium".
  radius->setValue(1);
  radius->setValue(2);
  EXPECT_EQ(undo(), QStringLiteral("Undo Radius: Small -> Large"));
  radius->setSliderDown(false);
  EXPECT_EQ(released.count(), 1);
  EXPECT_FALSE(panel->isSliderDown());
  radius->setValue(1);
  EXPECT_EQ(undo(), QStringLiteral("Undo Radius: Large -> Medium"));

  // An edit in the value field moves the slider and reports it.
  changes.clear();
  // Emitting the label's signal stands in for typing. The one edit is reported twice, so a
  // listener cannot take the number of signals for the number of edits.
  emit amountValue->valueEdited(70);
  EXPECT_EQ(amount->preciseValue(), 70);
  EXPECT_EQ(undo(), QStringLiteral("Undo Amount: 40% -> 70%"));
  EXPECT_EQ(changes.count(), 2);
}

TEST_F(SidePanelTest, GroupResetsAnnounceThemselves) {
  QList<bool> inProgress;
  QSignalSpy started(panel, &SidePanelScrollArea::groupResetStarted);
  // Records the flag at the moment of each report, because by the time the click returns it is
  // false again.
  QObject::connect(panel, &SidePanelScrollArea::controlValueChanged, [&] { inProgress.append(panel->groupResetInProgress); });
  amount->setPreciseValue(80);
  adapt->setChecked(true);
  // Drops the entries from the two changes above, which were made outside a reset.
  inProgress.clear();
  QTest::mouseClick(button(temporal), Qt::LeftButton);
  ASSERT_EQ(started.count(), 1);
  EXPECT_EQ(started.at(0).at(0).value<SidePanelGroupBox*>(), temporal);
  EXPECT_EQ(amount->preciseValue(), 40);
  EXPECT_FALSE(adapt->isChecked());
  // One entry for each changed row, the slider and the check box; rows already at their default
  // report nothing.
  EXPECT_EQ(inProgress, (QList<bool>{true, true}));
  EXPECT_FALSE(panel->groupResetInProgress);
  // This is still the text of the change before the reset. The reset itself turned the box off,
  // which would read "Enabled -> Disabled", so a group reset does not write the texts of its rows.
  EXPECT_EQ(undo(), QStringLiteral("Undo Adapt to Changing Noise: Disabled -> Enabled"));
}

// ---------------------------------------------------------------------------
// Groups and the context menu

TEST_F(SidePanelTest, FoldingShiftsTheRowsBelowAndShrinksTheContainers) {
  const int tuningY = tuning->y();
  const int framesY = framesName->y();
  const int spatialHeight = spatial->height();
  const int contentsHeight = contents->height();
  // Folding leaves the header standing, so the loss of height is the full height less
  // headerHeight. Each level above has to pass on exactly this amount: the row below, the outer
  // group, the next group and the contents.
  const int delta = detail->height() - detail->headerHeight;
  QSignalSpy folded(panel, &SidePanelScrollArea::groupBoxCollapsedStateChanged);
  detail->setCollapsed(true);
  EXPECT_EQ(folded.count(), 1);
  EXPECT_EQ(framesName->y(), framesY - delta);
  EXPECT_EQ(spatial->height(), spatialHeight - delta);
  EXPECT_EQ(tuning->y(), tuningY - delta);
  EXPECT_EQ(contents->height(), contentsHeight - delta);

  // While the outer group is folded, the inner one only corrects the height
  // the outer group will unfold to.
  spatial->setCollapsed(true);
  EXPECT_EQ(tuning->y(), bottom(spatial) + 3);
  detail->setCollapsed(false);
  // The inner group has grown again, yet the folded outer one stays at its header height. Adding
  // the growth now would push the groups below down while nothing visible had opened.
  EXPECT_EQ(spatial->height(), spatial->headerHeight);
  spatial->setCollapsed(false);
  EXPECT_EQ(spatial->height(), spatialHeight);
  EXPECT_EQ(framesName->y(), framesY);
  EXPECT_EQ(tuning->y(), tuningY);
  EXPECT_EQ(contents->height(), contentsHeight);
}

TEST_F(SidePanelTest, UnfoldingTheLastGroupScrollsJustToItsBottomAndFoldingNeverScrolls) {
  // A height of 200 is less than the contents need. The scroll bar gets its range only after the
  // panel is shown and the pending layout events have run.
  panel->resize(300, 200);
  panel->show();
  QApplication::processEvents();
  // The group is folded before scrolling to the end, so that unfolding it makes the contents grow
  // below the visible part.
  mix->setCollapsed(true);
  QScrollBar* bar = panel->verticalScrollBar();
  bar->setValue(bar->maximum());
  ASSERT_GT(bar->value(), 0);
  mix->setCollapsed(false);
  // Equality with the panel's height works because build() removed the frame and the horizontal
  // scroll bar, leaving the viewport as high as the panel.
  EXPECT_EQ(mix->mapTo(panel, QPoint(0, mix->height())).y(), panel->height());

  bar->setValue(40);
  spatial->setCollapsed(true);
  EXPECT_EQ(bar->value(), 40);
  spatial->setCollapsed(false);
  // At most, not equal: no scrolling is needed when the bottom of the group is already in view.
  EXPECT_LE(spatial->mapTo(panel, QPoint(0, spatial->height())).y(), panel->height());
}

TEST_F(SidePanelTest, ExpandingAndCollapsingAllGroups) {
  panel->collapseAll();
  // The nested group is folded as well, not just hidden inside its folded parent, so opening the
  // outer group alone does not open it.
  for (CollapsibleGroupBox* g : {spatial, detail, tuning, mix}) EXPECT_TRUE(g->isCollapsed());
  EXPECT_EQ(contents->height(), bottom(mix));
  // A change in the contents opens a group, a header-only change does not.
  luminance->setPreciseValue(80);
  detail->headerCheckBox()->setChecked(false);
  // The changed luminance lies in the spatial group, so that one opens. The nested group differs
  // in its check box alone, which can be seen without unfolding it.
  panel->expandChangedGroups();
  EXPECT_FALSE(spatial->isCollapsed());
  EXPECT_TRUE(detail->isCollapsed());
  EXPECT_TRUE(mix->isCollapsed());
  panel->expandAll();
  for (CollapsibleGroupBox* g : {spatial, detail, tuning, mix}) EXPECT_FALSE(g->isCollapsed());
  EXPECT_EQ(panel->verticalScrollBar()->value(), 0);
  EXPECT_EQ(contents->height(), bottom(mix));
}

// Opens the menu for group and hands the open popup to inspect before closing it.
void withOpenMenu(SidePanelScrollArea* panel, QWidget* group, const std::function<void(QMenu*)>& inspect) {
  bool seen = false;
  // showGroupContextMenu() does not return until the menu closes, so the inspection is queued
  // first and runs inside the menu's own event loop. Started after the call, it would find no
  // popup.
  QTimer::singleShot(0, [&] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    seen = true;
    inspect(menu);
    menu->close();
  });
  QContextMenuEvent e(QContextMenuEvent::Mouse, QPoint(5, 5), panel->mapToGlobal(QPoint(5, 5)));
  panel->showGroupContextMenu(group, &e);
  // Without this check a menu that did not open would let the expectations inside the inspection
  // be skipped unnoticed.
  EXPECT_TRUE(seen);
}

QList<QAction*> visibleActions(QMenu* menu) {
  QList<QAction*> list;
  for (QAction* a : menu->actions())
    if (a->isVisible()) list.append(a);
  return list;
}

TEST_F(SidePanelTest, TheMenuOffersWhatTheGroupsAllow) {
  panel->show();
  bool presetDiffers = true, isProgramDefault = false;
  // The panel asks its listener each time just before the menu opens and takes the answers through
  // the references. The variables are captured by reference, so changing them below affects the
  // next menu.
  QObject::connect(panel, &SidePanelScrollArea::beforeShowingContextMenu, [&](Bool& differs, Bool& programDefault) {
    differs = presetDiffers;
    programDefault = isProgramDefault;
  });

  withOpenMenu(panel, spatial, [&](QMenu* menu) {
    EXPECT_EQ(menu, panel->contextMenuWidget());
    EXPECT_EQ(panel->currentContextMenuTarget(), spatial);
    // Every group is open and no value has changed, so there is nothing to expand; collapsing is
    // possible for the same reason.
    EXPECT_FALSE(panel->contextAction(SidePanelScrollArea::caExpandAll)->isEnabled());
    EXPECT_FALSE(panel->contextAction(SidePanelScrollArea::caExpandChanged)->isEnabled());
    EXPECT_TRUE(panel->contextAction(SidePanelScrollArea::caCollapseAll)->isEnabled());
    EXPECT_FALSE(panel->contextAction(SidePanelScrollArea::caExpandChildren)->isVisible());
    EXPECT_EQ(panel->contextAction(SidePanelScrollArea::caResetChildren)->text(),
              QStringLiteral("Reset changes in this group"));
    EXPECT_FALSE(panel->contextAction(SidePanelScrollArea::caResetChildren)->isEnabled());  // nothing changed
    EXPECT_TRUE(panel->contextAction(SidePanelScrollArea::caSaveAsDefault)->isEnabled());
    EXPECT_TRUE(panel->contextAction(SidePanelScrollArea::caResetToProgramDefault)->isEnabled());
    EXPECT_TRUE(panel->contextAction(SidePanelScrollArea::caChangePresetOptions)->isEnabled());
    // No leading, doubled or trailing separator among the visible entries.
    const QList<QAction*> visible = visibleActions(menu);
    ASSERT_FALSE(visible.isEmpty());
    EXPECT_FALSE(visible.first()->isSeparator());
    EXPECT_FALSE(visible.last()->isSeparator());
    for (int i = 1; i < visible.size(); ++i)
      EXPECT_FALSE(visible[i]->isSeparator() && visible[i - 1]->isSeparator());
    EXPECT_EQ(visible.size(), 10);  // eight entries, two separators
  });
  // The target is set only while the menu is open and is cleared again when it closes.
  EXPECT_EQ(panel->currentContextMenuTarget(), nullptr);

  amount->setPreciseValue(55);
  spatial->setCollapsed(true);
  presetDiffers = false;
  isProgramDefault = true;
  withOpenMenu(panel, temporal, [&](QMenu*) {
    EXPECT_TRUE(panel->contextAction(SidePanelScrollArea::caExpandAll)->isEnabled());
    // The one change sits in the flat temporal group, which cannot fold, and the folded spatial
    // group has no change, so there is no changed group to expand.
    EXPECT_FALSE(panel->contextAction(SidePanelScrollArea::caExpandChanged)->isEnabled());
    EXPECT_EQ(panel->contextAction(SidePanelScrollArea::caResetChildren)->text(),
              QStringLiteral("Reset Temporal settings"));
    EXPECT_TRUE(panel->contextAction(SidePanelScrollArea::caResetChildren)->isEnabled());
    // Both answers were turned round above: saving needs a preset that differs, and going back to
    // the program default needs one that is not already there.
    EXPECT_FALSE(panel->contextAction(SidePanelScrollArea::caSaveAsDefault)->isEnabled());
    EXPECT_FALSE(panel->contextAction(SidePanelScrollArea::caResetToProgramDefault)->isEnabled());
  });

  // Choosing the reset entry on the flat group resets it, header included.
  temporal->headerCheckBox()->setChecked(false);
  QSignalSpy started(panel, &SidePanelScrollArea::groupResetStarted);
  withOpenMenu(panel, temporal, [&](QMenu*) { panel->contextAction(SidePanelScrollArea::caResetChildren)->trigger(); });
  EXPECT_EQ(amount->preciseValue(), 40);
  EXPECT_TRUE(temporal->headerCheckBox()->isChecked());
  ASSERT_EQ(started.count(), 1);
  EXPECT_EQ(started.at(0).at(0).value<SidePanelGroupBox*>(), temporal);

  // For the whole panel the entry names the panel and resets everything.
  sharpness->setPreciseValue(5);
  withOpenMenu(panel, nullptr, [&](QMenu*) {
    // The spatial group is still folded from above and now holds the changed sharpness, so this
    // time there is something to expand.
    EXPECT_EQ(panel->contextAction(SidePanelScrollArea::caExpandChanged)->isEnabled(), true);
    panel->contextAction(SidePanelScrollArea::caResetChildren)->trigger();
  });
  EXPECT_EQ(sharpness->preciseValue(), 30);
  // A null group in the signal means that the whole panel was reset.
  EXPECT_EQ(started.last().at(0).value<SidePanelGroupBox*>(), nullptr);
}

TEST_F(SidePanelTest, TheMenuSurvivesThePanelBeingDeletedFromAnEntry) {
  panel->show();
  // The slot deletes the sender while showGroupContextMenu() is still running, so once the menu's
  // loop ends that method may not touch the panel's members any more.
  QObject::connect(panel, &SidePanelScrollArea::resetAllFilterSettingsRequested, [this] {
    delete panel;
    // Without the null, TearDown would delete the panel a second time.
    panel = nullptr;
  });
  QPointer<SidePanelScrollArea> watch(panel);
  // The menu is not closed here; deleting the panel has to end its event loop, or the call below
  // would not return.
  QTimer::singleShot(0, [this] { panel->contextAction(SidePanelScrollArea::caResetAll)->trigger(); });
  QContextMenuEvent e(QContextMenuEvent::Mouse, QPoint(5, 5), QPoint(5, 5));
  panel->showGroupContextMenu(spatial, &e);
  // QPointer turns null when its object is destroyed, which proves that the deletion happened
  // during the call.
  EXPECT_TRUE(watch.isNull());
}

TEST(MenuSeparators, LeadingDoubledAndTrailingSeparatorsAreHidden) {
  QMenu menu;
  QAction* s1 = menu.addSeparator();
  QAction* a = menu.addAction(QStringLiteral("A"));
  QAction* s2 = menu.addSeparator();
  QAction* s3 = menu.addSeparator();
  menu.addAction(QStringLiteral("B"));
  QAction* s4 = menu.addSeparator();
  hideRedundantMenuSeparators(&menu);
  // s1 leads, s3 follows s2 directly and s4 trails, so just s2 remains, between A and B.
  EXPECT_EQ((QList<bool>{s1->isVisible(), s2->isVisible(), s3->isVisible(), s4->isVisible()}),
            (QList<bool>{false, true, false, false}));
  // With A hidden, B is the first visible entry and s2 becomes a leading separator. Hidden entries
  // must therefore not count as neighbours.
  a->setVisible(false);
  hideRedundantMenuSeparators(&menu);
  EXPECT_EQ((QList<bool>{s1->isVisible(), s2->isVisible(), s3->isVisible(), s4->isVisible()}),
            (QList<bool>{false, false, false, false}));
  a->setVisible(true);  // hidden separators come back where they now belong
  hideRedundantMenuSeparators(&menu);
  EXPECT_TRUE(s2->isVisible());
  // Null is accepted and does nothing.
  hideRedundantMenuSeparators(nullptr);
}

TEST_F(SidePanelTest, AThemeChangeKeepsTheResetButtonsPlacesFormsAndVisibility) {
  // These two changes put both forms on screen: a changed row, its top-level group in the group
  // form, and a nested group with a header-only change in the setting form. The sharpness button
  // stays hidden as a contrast.
  amount->setPreciseValue(45);
  detail->headerCheckBox()->setChecked(false);
  struct Seen {
    QWidget* parent;
    QPoint pos;
    QString form;
    bool visible;
  };
  // Keyed by the control, because controls survive a theme change while their buttons are
  // replaced. The old button's state is copied into the entry for the same reason.
  QMap<QWidget*, Seen> before;
  auto capture = [&] {
    before.clear();
    // The casts give the list one element type; without them the pointers to different classes
    // could not be deduced as one list.
    for (QWidget* control : {static_cast<QWidget*>(amount), static_cast<QWidget*>(temporal),
                             static_cast<QWidget*>(detail), static_cast<QWidget*>(sharpness),
                             static_cast<QWidget*>(spatial)})
      before.insert(control, {button(control)->parentWidget(), button(control)->pos(),
                              button(control)->objectName(), shown(button(control))});
  };
  capture();
  StyledMenu* oldMenu = panel->contextMenuWidget();
  QPointer<QAbstractButton> oldButton(button(amount));
  EXPECT_TRUE(showsIcon(button(amount), QStringLiteral("PresetResetPartial.png")));

  auto check = [&](bool dark) {
    for (auto it = before.begin(); it != before.end(); ++it) {
      QAbstractButton* b = button(it.key());
      ASSERT_NE(b, nullptr);
      EXPECT_EQ(b->parentWidget(), it->parent);
      EXPECT_EQ(b->pos(), it->pos);
      EXPECT_EQ(b->objectName(), it->form);
      EXPECT_EQ(shown(b), it->visible);
      // The dark theme uses auto-raising tool buttons and the native one flat push buttons, so the
      // class itself changes and code must hold reset buttons as QAbstractButton.
      if (dark) {
        auto* tool = qobject_cast<QToolButton*>(b);
        ASSERT_NE(tool, nullptr);
        EXPECT_TRUE(tool->autoRaise());
      } else {
        auto* push = qobject_cast<QPushButton*>(b);
        ASSERT_NE(push, nullptr);
        EXPECT_TRUE(push->isFlat());
      }
    }
  };
  useDarkTheme();
  check(true);
  EXPECT_TRUE(showsIcon(button(amount), QStringLiteral("PresetResetPartialDark.png")));
  EXPECT_TRUE(showsIcon(button(temporal), QStringLiteral("PresetResetPartialGroupDark.png")));
  EXPECT_NE(panel->contextMenuWidget(), oldMenu);
  // The rebuilt menu must have its full set of actions again. Which of them are visible is settled
  // when it opens.
  EXPECT_EQ(panel->contextMenuWidget()->actions().size(), 13);
  // Deferred deletes normally wait for the event loop, which does not run here, so they are
  // flushed by hand before the old button is expected to be gone.
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(oldButton.isNull());

  // The new buttons work: a reset from one, and the marks follow.
  QTest::mouseClick(button(amount), Qt::LeftButton);
  EXPECT_EQ(amount->preciseValue(), 40);
  EXPECT_FALSE(shown(button(amount)));
  // The reset cleared the marks of the slider and its group, so a new snapshot is needed before
  // the next theme change.
  capture();

  useNativeTheme();
  check(false);
  // The header-only change has outlasted both theme changes, and its button still carries the
  // setting icon, not the group one.
  EXPECT_TRUE(showsIcon(button(detail), QStringLiteral("PresetResetPartial.png")));
}

}  // namespace
