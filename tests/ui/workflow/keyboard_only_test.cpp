// The editing window by the keyboard alone, as a user without a mouse meets
// it: Tab goes through every control that takes the focus and back to the
// first, in the platform look and the dark look, without changing the frame
// shown, and each control shows that it has the focus; the ring Tab and
// Shift+Tab draw goes with the focus, and a click draws none.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QImage>
#include <QSet>
#include <string>
#include <vector>

#include "tests/ui/workflow/workflow_fixtures.h"
#include "ui/widgets/application_stylist.h"

namespace keyboard_only {

using namespace workflow_fixtures;

std::string describe(const QWidget* w) {
  if (!w) return "(none)";
  std::string text = w->metaObject()->className();
  if (!w->objectName().isEmpty()) text += " " + w->objectName().toStdString();
  if (auto* button = qobject_cast<const QAbstractButton*>(w); button && !button->text().isEmpty())
    text += " \"" + button->text().toStdString() + "\"";
  return text;
}

// The control as the window draws it, with the surroundings a focus frame
// may reach into.
QImage drawn(QWidget* w) {
  QWidget* window = w->window();
  const QRect area = QRect(w->mapTo(window, QPoint(0, 0)), w->size()).adjusted(-3, -3, 3, 3);
  return window->grab(area.intersected(window->rect())).toImage();
}

class KeyboardOnly : public WorkflowTest, public ::testing::WithParamInterface<int> {};

// Tab from the window through its controls until the focus comes back to
// the first: the frame shown never changes, and each control is drawn
// otherwise with the focus than without.
void tabThroughTheWindow(FiltrationTaskEditorForm& form) {
  VITask* task = form.task();
  ASSERT_TRUE(task);
  const int64_t frame = task->currentFrameIndex;
  form.setFocus(Qt::OtherFocusReason);
  settle(30);
  std::vector<QWidget*> chain;
  std::vector<QImage> focused;
  QSet<QWidget*> seen;
  for (int press = 0; press < 100; ++press) {
    QWidget* before = QApplication::focusWidget();
    QTest::keyClick(before ? before : &form, Qt::Key_Tab);
    settle(30);
    QWidget* now = QApplication::focusWidget();
    ASSERT_TRUE(now) << "press " << press + 1 << ": no control has the focus";
    EXPECT_EQ(task->currentFrameIndex, frame) << "press " << press + 1 << " onto " << describe(now)
                                              << " changed the frame shown";
    if (seen.contains(now)) break;
    seen.insert(now);
    chain.push_back(now);
    focused.push_back(drawn(now));
  }
  ASSERT_GT(chain.size(), 5u);
  form.setFocus(Qt::OtherFocusReason);
  settle(30);
  for (size_t i = 0; i < chain.size(); ++i)
    EXPECT_NE(focused[i], drawn(chain[i])) << describe(chain[i]) << " does not show that it has the focus";
}

TEST_P(KeyboardOnly, TabGoesThroughEveryControlShowingTheFocusAndLeavesTheFrame) {
  ASSERT_TRUE(globalOptions);
  globalOptions->ColorTheme = GetParam();
  const bool dark = GetParam() == 1;
  openWindow([dark](FiltrationTaskEditorForm& form) {
    ASSERT_TRUE(applicationStylist);
    ASSERT_EQ(applicationStylist->isNativeStyle(), !dark);
    form.activateWindow();
    ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == &form; }, 10000));
    for (QWidget* tab : {form.profileTab, form.previewTab}) {
      clickTab(form.modeTabs, form.modeTabs->tabText(form.modeTabs->indexOf(tab)));
      SCOPED_TRACE(form.modeTabs->tabText(form.modeTabs->currentIndex()).toStdString());
      settle(50);
      tabThroughTheWindow(form);
    }
  });
}

// Whether the control's left edge, half way down, is drawn in the highlight
// colour, as the focus ring draws it.
bool ringDrawnOn(QWidget* w) {
  QWidget* window = w->window();
  const QImage image = window->grab(QRect(w->mapTo(window, QPoint(0, 0)), w->size())).toImage();
  return image.pixelColor(QPoint(0, image.height() / 2)) == w->palette().color(QPalette::Active, QPalette::Highlight);
}

using KeyboardRing = WorkflowTest;

// Tab and Shift+Tab put the ring on the control they move to and take it
// from the one they leave; a click that moves the focus leaves no ring.
TEST_F(KeyboardRing, TabAndShiftTabDrawItAndAClickTakesItAway) {
  openWindow([](FiltrationTaskEditorForm& form) {
    form.activateWindow();
    ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == &form; }, 10000));
    clickTab(form.modeTabs, form.modeTabs->tabText(form.modeTabs->indexOf(form.previewTab)));
    settle(50);
    auto* apply = form.findChild<QWidget*>(QStringLiteral("applyButton"));
    auto* thumbs = form.findChild<QAbstractItemView*>(QStringLiteral("thumbsListView"));
    ASSERT_TRUE(apply && thumbs);
    ASSERT_FALSE(ringDrawnOn(apply));
    auto press = [](int key) {
      QWidget* to = QApplication::focusWidget();
      ASSERT_TRUE(to);
      QTest::keyClick(to, Qt::Key(key));
      settle(30);
    };
    form.setFocus(Qt::OtherFocusReason);
    for (int i = 0; i < 100 && QApplication::focusWidget() != apply; ++i) press(Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), apply);
    EXPECT_TRUE(ringDrawnOn(apply)) << "Tab drew no ring on Apply";
    press(Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), thumbs);
    EXPECT_TRUE(ringDrawnOn(thumbs)) << "Tab drew no ring on the thumbnails";
    EXPECT_FALSE(ringDrawnOn(apply)) << "the ring stayed on Apply";
    press(Qt::Key_Backtab);
    ASSERT_EQ(QApplication::focusWidget(), apply);
    EXPECT_TRUE(ringDrawnOn(apply)) << "Shift+Tab drew no ring on Apply";
    EXPECT_FALSE(ringDrawnOn(thumbs)) << "the ring stayed on the thumbnails";
    // A click on the thumbnail of the frame shown.
    click(thumbs->viewport(), thumbs->visualRect(thumbs->currentIndex()).center());
    settle(30);
    ASSERT_EQ(QApplication::focusWidget(), thumbs) << "the click did not move the focus";
    EXPECT_FALSE(ringDrawnOn(apply)) << "the ring stayed on Apply after the click";
    EXPECT_FALSE(ringDrawnOn(thumbs)) << "the click drew a ring";
  });
}

INSTANTIATE_TEST_SUITE_P(Looks, KeyboardOnly, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(info.param == 1 ? "dark" : "light");
                         });

}  // namespace keyboard_only
