// The editing window by the keyboard alone, as a user without a mouse meets
// it: Tab goes through every control that takes the focus and back to the
// first, in the platform look and the dark look, without changing the frame
// shown, and each control shows that it has the focus.
#include <gtest/gtest.h>

#include <QAbstractButton>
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

INSTANTIATE_TEST_SUITE_P(Looks, KeyboardOnly, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(info.param == 1 ? "dark" : "light");
                         });

}  // namespace keyboard_only
