/*
 * Drives the side panel's group boxes through their setters and header controls and watches the
 * result with signal spies. Enabling works by reasons: an object is named as the reason a control
 * is disabled, and the control comes back when its last reason is withdrawn, which lets a nested
 * group recover its earlier state after an outer one is reticked. Folding keeps an expanded height
 * apart from the current one and reports through a signal of its own. Further tests cover header
 * positions, contents colours, theme pictures and clicks on a dimmed title.
 */
#include "tests/ui/widgets/styled_widget_test.h"
#include "ui/widgets/group_boxes.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <vector>

#include "ui/dialogs/vorn_video_options.h"
#include "ui/widgets/application_stylist.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/link_labels.h"

namespace {

class GroupBoxTest : public StyledWidgetTest {};

// Pixmaps offer no comparison of their contents, but images do. Bringing both sides to one format
// keeps a difference in storage from counting as a difference in the picture.
QImage imageOf(const QPixmap& pixmap) { return pixmap.toImage().convertToFormat(QImage::Format_ARGB32); }

TEST_F(GroupBoxTest, AControlIsEnabledOnlyWhenItsLastReasonIsWithdrawn) {
  QWidget window;
  ContainerGroupBox box(&window);
  auto* control = new QLabel(&box);
  // These objects do nothing; their addresses merely serve as two distinct reasons.
  QObject first, second;
  QSignalSpy changed(&box, &SidePanelGroupBox::controlEnableStateChanged);

  box.disableControl(control, &first);
  box.disableControl(control, &second);
  box.disableControl(control, &second);  // a pair is held once
  EXPECT_FALSE(control->isEnabled());
  box.enableControl(control, &first);
  EXPECT_FALSE(control->isEnabled());
  box.enableControl(control, &second);
  EXPECT_TRUE(control->isEnabled());
  // Of the five calls two changed the state, the first disable and the last enable, and just those
  // two signalled.
  ASSERT_EQ(changed.count(), 2);
  EXPECT_EQ(changed.at(0).at(0).value<QWidget*>(), control);
  EXPECT_EQ(changed.at(1).at(0).value<QWidget*>(), control);

  // Not a direct child: nothing happens and nothing is signalled.
  auto* holder = new QWidget(&box);
  // Its parent is holder, so box must refuse to manage it.
  auto* grandchild = new QLabel(holder);
  changed.clear();
  box.disableControl(grandchild, &first);
  EXPECT_TRUE(grandchild->isEnabled());
  box.enableControl(control, &first);  // no reason held: nothing
  EXPECT_EQ(changed.count(), 0);
}

TEST_F(GroupBoxTest, UntickingAnOuterGroupDisablesANestedGroupUntilReticked) {
  QWidget window;
  // Of the five flags after the parent, the second makes the group foldable, the third gives it a
  // check box and the fourth a Begin/Finish button; with the fifth off, the fold icon has no
  // picture.
  CollapsibleGroupBox outer(&window, true, true, true, false, true);
  auto* inner = new CollapsibleGroupBox(&outer, false, true, true, false, true);
  auto* free = new QLabel(inner);
  auto* held = new QLabel(inner);
  QObject page;
  // A separate reason, set before the outer group is unticked, so that reticking can be shown to
  // withdraw no more than the outer group's own reason.
  inner->disableControl(held, &page);
  QSignalSpy outerToggled(&outer, &SidePanelGroupBox::toggled);

  outer.setChecked(false);
  EXPECT_FALSE(outer.isChecked());
  EXPECT_EQ(outerToggled.count(), 1);
  EXPECT_FALSE(inner->isContentsEnabled());
  EXPECT_FALSE(free->isEnabled());
  // The nested header counts as contents of the outer group, so the nested group cannot be
  // switched while the outer one is off.
  EXPECT_FALSE(inner->headerCheckBox()->isEnabled());
  EXPECT_FALSE(inner->headerEnableLink()->isEnabled());
  // The outer group's own header stays usable.
  EXPECT_TRUE(outer.headerCheckBox()->isEnabled());
  EXPECT_TRUE(outer.headerEnableLink()->isEnabled());

  outer.setChecked(true);
  EXPECT_TRUE(inner->isContentsEnabled());
  EXPECT_TRUE(free->isEnabled());
  EXPECT_FALSE(held->isEnabled());  // still held by the page
  EXPECT_TRUE(inner->headerCheckBox()->isEnabled());
  EXPECT_TRUE(inner->headerEnableLink()->isEnabled());

  // The "Enable" link toggles the check box.
  emit inner->headerEnableLink()->linkActivated(QString());
  // The nested group was ticked until now, so one activation of the link unticks it and its
  // contents follow.
  EXPECT_FALSE(inner->isChecked());
  EXPECT_FALSE(free->isEnabled());
}

TEST_F(GroupBoxTest, SetCheckedAppliesAnUnchangedStateDirectly) {
  QWidget window;
  CollapsibleGroupBox ticked(&window, false, false, true, false, false);
  QSignalSpy tickedSpy(&ticked, &SidePanelGroupBox::toggled);
  // The box is ticked already, and a check box signals just on a change, so this toggled has to
  // come from setChecked itself.
  ticked.setChecked(true);
  ASSERT_EQ(tickedSpy.count(), 1);
  EXPECT_TRUE(tickedSpy.at(0).at(0).toBool());
  EXPECT_TRUE(ticked.headerCheckBox()->isChecked());

  CollapsibleGroupBox tuning(&window, false, false, false, true, false);
  auto* control = new QLabel(&tuning);
  QSignalSpy tuningSpy(&tuning, &SidePanelGroupBox::toggled);
  QSignalSpy stateSpy(tuning.headerToggleButton(), &ToggleButton::toggled);
  EXPECT_FALSE(tuning.isChecked());
  EXPECT_TRUE(control->isEnabled());  // the constructor leaves the contents alone
  // Unchecked to begin with, but with its contents still enabled. Repeating the state is what
  // brings the contents in line with it.
  tuning.setChecked(false);
  ASSERT_EQ(tuningSpy.count(), 1);
  EXPECT_FALSE(tuningSpy.at(0).at(0).toBool());
  EXPECT_FALSE(control->isEnabled());
  // The button's state did not change, so the button stays silent while the group reports.
  EXPECT_EQ(stateSpy.count(), 0);
  tuning.setChecked(true);
  EXPECT_EQ(tuning.headerToggleButton()->currentState, 1);
  EXPECT_TRUE(control->isEnabled());
  EXPECT_EQ(tuningSpy.count(), 2);

  ContainerGroupBox plain(&window);
  QSignalSpy plainSpy(&plain, &SidePanelGroupBox::toggled);
  // This group has no switch in its header: the call is ignored and the group goes on counting as
  // checked.
  plain.setChecked(false);
  EXPECT_TRUE(plain.isChecked());
  EXPECT_EQ(plainSpy.count(), 0);
}

TEST_F(GroupBoxTest, ContentsColorsApplyOnceUntilReset) {
  QWidget window;
  CollapsibleGroupBox box(&window, false, false, true, false, false);
  auto* label = new QLabel(&box);
  auto* excluded = new QLabel(&box);
  // Set before the colours, since the exclusions have to be known when the labels are styled.
  box.setColorExclusions({excluded});
  QPalette red, blue;
  red.setColor(QPalette::WindowText, QColor(255, 0, 0));
  blue.setColor(QPalette::WindowText, QColor(0, 0, 255));

  box.setContentsColors(red);
  box.setContentsColors(blue);
  // Red proves that the second call was ignored: colours once applied stay until they are reset.
  EXPECT_TRUE(label->styleSheet().startsWith(QStringLiteral("QLabel::active   {color: rgb(255,0,0);}")))
      << label->styleSheet().toStdString();
  // The header's check box is coloured with the contents, through a selector for its own kind of
  // widget.
  EXPECT_TRUE(box.headerCheckBox()->styleSheet().startsWith(QStringLiteral("QAbstractButton::active")));
  EXPECT_TRUE(excluded->styleSheet().isEmpty());
  box.resetContentsColors();
  EXPECT_TRUE(label->styleSheet().isEmpty());
  // A reset with no colours applied must do no harm and leave the box ready for new ones.
  box.resetContentsColors();
  box.setContentsColors(blue);
  EXPECT_TRUE(label->styleSheet().contains(QStringLiteral("rgb(0,0,255)")));
}

TEST_F(GroupBoxTest, HeaderControlsSitAtTheRightEdge) {
  QWidget window;
  CollapsibleGroupBox box(&window, true, true, true, false, true);
  box.resize(255, 100);
  box.setHeaderRightMargin(21);
  // The right edge for header controls is 255 - 21 = 234. The check box starts 16 before it at
  // 218, and the link another 50 to the left at 168.
  EXPECT_EQ(box.headerCheckBox()->x(), 218);
  EXPECT_EQ(box.headerEnableLink()->x(), 168);

  CollapsibleGroupBox tuning(&window, true, true, false, true, true);
  tuning.resize(255, 100);
  tuning.setHeaderRightMargin(21);
  // QRect counts its right side as the last pixel inside, hence the extra 1: the button covers up
  // to 233 and ends at 234.
  EXPECT_EQ(tuning.headerToggleButton()->geometry().topRight(), QPoint(255 - 21 - 1, 1));

  QSignalSpy heights(&box, &SidePanelGroupBox::heightChanged);
  box.setGroupHeight(120);
  // Repeating the height must not signal again, or the rows below would be moved for nothing.
  box.setGroupHeight(120);
  ASSERT_EQ(heights.count(), 1);
  // The old height is the box's real one, however it got it: the rows below
  // were placed after that.
  EXPECT_EQ(heights.at(0).at(0).toInt(), 100);
  EXPECT_EQ(heights.at(0).at(1).toInt(), 120);
  EXPECT_EQ(box.height(), 120);
  // Down to 0 from a height it was given without this call.
  QWidget holder;
  ContainerGroupBox container(&holder);
  container.setFixedHeight(40);
  QSignalSpy containerHeights(&container, &SidePanelGroupBox::heightChanged);
  container.setGroupHeight(0);
  ASSERT_EQ(containerHeights.count(), 1);
  EXPECT_EQ(containerHeights.at(0).at(0).toInt(), 40);
  EXPECT_EQ(container.height(), 0);
}

// The Begin/Finish button shows either text whole in both looks (at double
// density too), its right edge where the narrowest button has it.
TEST_F(GroupBoxTest, TheBeginFinishButtonFitsEitherText) {
  for (int theme : {0, 1}) {
    SCOPED_TRACE(theme);
    // Set before the box is built, so the button is laid out in this look from the start.
    useTheme(theme);
    QWidget window;
    CollapsibleGroupBox tuning(&window, true, true, false, true, true);
    tuning.resize(255, 100);
    tuning.setHeaderRightMargin(21);
    ToggleButton* button = tuning.headerToggleButton();
    for (int state : {0, 1}) {
      button->setCurrentState(state);
      // Room beside the icon for the whole text.
      const int room = button->width() - 2 - button->iconSize().width() - 4;
      EXPECT_GE(room, button->fontMetrics().horizontalAdvance(button->text())) << button->text().toStdString();
    }
    EXPECT_GE(button->width(), 58);
    // Whatever width the text needs, the right edge stays at 234, so a wider button grows to the
    // left.
    EXPECT_EQ(button->x() + button->width(), 255 - 21);
  }
}

// Both faults of open cases: no title label, and Begin/Finish with checkable.
TEST_F(GroupBoxTest, OpenCasesAreHandledSafely) {
  QWidget window;
  // A check box but no title label, so code that uses the title has to cope with its absence.
  SidePanelGroupBox untitled(&window, true, false);
  untitled.setHeaderToolTip(QStringLiteral("Switch"));
  EXPECT_EQ(untitled.headerCheckBox()->toolTip(), QStringLiteral("Switch"));
  // With no title to align to, both positions fall back to 0.
  EXPECT_EQ(untitled.alignedY(17), 0);
  EXPECT_EQ(untitled.headerControlY(), 0);

  CollapsibleGroupBox both(&window, false, true, true, true, true);
  // When both switches are asked for, the Begin/Finish button wins and no check box is made.
  EXPECT_EQ(both.headerCheckBox(), nullptr);
  ASSERT_NE(both.headerToggleButton(), nullptr);
  // The taller of 17 and the title sets the height: a title hint of 14 gives the indent plus 17,
  // one of 22 gives the indent plus 22.
  EXPECT_EQ(both.headerHeight, both.headerIndent() + std::max(17, both.headerTitleLabel()->sizeHint().height()));
  both.setHeaderToolTip(QStringLiteral("Tuning"));
  EXPECT_EQ(both.headerToggleButton()->toolTip(), QStringLiteral("Tuning"));
  EXPECT_EQ(both.headerTitleLabel()->toolTip(), QStringLiteral("Tuning"));
}

TEST_F(GroupBoxTest, FoldingReportsHeightsAndDefersNewHeights) {
  QWidget window;
  CollapsibleGroupBox box(&window, true, true, false, false, true);
  // Fixed by hand, because the height worked out from the title depends on the font.
  box.headerHeight = 21;
  box.setGroupHeight(180);
  QSignalSpy folds(&box, &CollapsibleGroupBox::collapsedStateChanged);
  QSignalSpy heights(&box, &SidePanelGroupBox::heightChanged);

  box.setCollapsed(true);
  ASSERT_EQ(folds.count(), 1);
  // The arguments are the folded state, the height before and the height after.
  EXPECT_EQ(folds.at(0), (QList<QVariant>{true, 180, 21}));
  EXPECT_EQ(box.height(), 21);
  // While folded, a new height is stored and not applied: 240 and then 10 more make the 250 that
  // unfolding brings, and the box stays at 21 meanwhile.
  box.setGroupHeight(240);
  box.adjustExpandedHeight(10);
  EXPECT_EQ(box.height(), 21);
  box.setCollapsed(false);
  ASSERT_EQ(folds.count(), 2);
  EXPECT_EQ(folds.at(1), (QList<QVariant>{false, 21, 250}));
  EXPECT_EQ(box.height(), 250);
  // Neither folding nor the stored heights raise heightChanged; a receiver that moves the rows
  // below has to listen to the fold signal as well.
  EXPECT_EQ(heights.count(), 0);
  box.adjustExpandedHeight(20);  // unfolded: nothing
  EXPECT_EQ(box.expandedGroupHeight(), 250);

  CollapsibleGroupBox fixed(&window, false, false, false, false, true);
  QSignalSpy fixedFolds(&fixed, &CollapsibleGroupBox::collapsedStateChanged);
  fixed.setCollapsed(true);
  // isCollapsible() answers true here although this group ignores setCollapsed, so it does not
  // tell whether a particular group can be folded.
  EXPECT_TRUE(fixed.isCollapsible());
  EXPECT_FALSE(fixed.isCollapsed());
  EXPECT_EQ(fixedFolds.count(), 0);
}

TEST_F(GroupBoxTest, RecursiveFoldingGoesOuterFirstAndUnfoldingInnerFirst) {
  QWidget window;
  CollapsibleGroupBox outer(&window, true, true, false, false, true);
  auto* inner = new CollapsibleGroupBox(&outer, false, true, false, false, true);
  std::vector<QObject*> order;
  // The lambda copies the box pointer, since the loop variable is gone when the signal arrives,
  // and shares one list, so the order of the signals is recorded.
  for (CollapsibleGroupBox* box : {&outer, inner})
    QObject::connect(box, &CollapsibleGroupBox::collapsedStateChanged, [&order, box] { order.push_back(box); });
  outer.setCollapsedRecursively(true);
  EXPECT_EQ(order, (std::vector<QObject*>{&outer, inner}));
  order.clear();
  outer.setCollapsedRecursively(false);
  EXPECT_EQ(order, (std::vector<QObject*>{inner, &outer}));
}

TEST_F(GroupBoxTest, FoldIconsFollowTheTheme) {
  QWidget window;
  CollapsibleGroupBox box(&window, false, true, false, false, true);
  CollapsibleGroupBox fixed(&window, false, false, false, false, true);
  EXPECT_EQ(fixed.foldPixmapName(), QStringLiteral("GroupNotCollapsible.png"));
  EXPECT_EQ(imageOf(fixed.foldIconLabel()->pixmap(Qt::ReturnByValue)),
            imageOf(DPICapable::pixmap(QStringLiteral("GroupNotCollapsible.png"))));
  useDarkTheme();
  // The picture names the action on offer: an open group shows the collapse icon, a folded one the
  // expand icon.
  EXPECT_EQ(box.foldPixmapName(), QStringLiteral("GroupCollapseDark.png"));
  EXPECT_EQ(imageOf(box.foldIconLabel()->pixmap(Qt::ReturnByValue)),
            imageOf(DPICapable::pixmap(QStringLiteral("GroupCollapseDark.png"))));
  box.setCollapsed(true);
  EXPECT_EQ(imageOf(box.foldIconLabel()->pixmap(Qt::ReturnByValue)),
            imageOf(DPICapable::pixmap(QStringLiteral("GroupExpandDark.png"))));
  CollapsibleGroupBox bare(&window, false, true, false, false, false);
  EXPECT_TRUE(bare.foldIconLabel()->pixmap(Qt::ReturnByValue).isNull());
}

TEST_F(GroupBoxTest, ADimmedTitleStillFolds) {
  QWidget window;
  window.resize(300, 300);
  auto* box = new CollapsibleGroupBox(&window, false, true, false, false, true);
  box->setTitle(QStringLiteral("Noise Level"));
  box->setGroupHeight(100);
  window.show();
  QObject reason;
  // The second argument dims the title without disabling it. A disabled label would not get the
  // click, and the group could no longer be folded.
  box->disableContents(&reason, true);
  QLabel* title = box->headerTitleLabel();
  EXPECT_TRUE(title->isEnabled());
  EXPECT_TRUE(box->foldIconLabel()->isEnabled());
  QTest::mouseClick(title, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
  EXPECT_TRUE(box->isCollapsed());
  // The icon works as well as the title, and one more click opens the group again.
  QTest::mouseClick(box->foldIconLabel(), Qt::LeftButton, Qt::NoModifier, QPoint(3, 3));
  EXPECT_FALSE(box->isCollapsed());
  // The same object that disabled the contents must be passed to withdraw the reason.
  box->enableContents(&reason);
  EXPECT_TRUE(box->isContentsEnabled());
}

TEST_F(GroupBoxTest, FlatPanelTitleBarSpansTheGroup) {
  QWidget window;
  window.resize(400, 200);
  auto* box = new FlatPanelGroupBox(&window, true, true);
  box->setTitle(QStringLiteral("Temporal Filter"));
  window.show();
  // Resized after the window is shown, so the resize event arrives at once and the title bar has
  // followed by the next line.
  box->resize(300, box->height());
  EXPECT_EQ(box->headerTitleLabel()->width(), 300);
  EXPECT_EQ(box->headerTitleLabel()->objectName(), QStringLiteral("groupBoxTitle"));
  EXPECT_EQ(box->headerIndent(), 0);
  EXPECT_TRUE(qobject_cast<LinkLabel*>(box->headerTitleLabel()));
}

}  // namespace
