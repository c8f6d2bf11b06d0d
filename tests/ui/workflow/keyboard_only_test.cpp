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

// The control as drawn, with its surroundings a focus frame may reach into.
QImage drawn(QWidget* w) {
  QWidget* around = w->parentWidget() ? w->parentWidget() : w;
  const QRect area = w->geometry().adjusted(-3, -3, 3, 3).intersected(around->rect());
  return around == w ? w->grab().toImage() : around->grab(area).toImage();
}

class KeyboardOnly : public WorkflowTest, public ::testing::WithParamInterface<int> {};

TEST_P(KeyboardOnly, TabGoesThroughEveryControlShowingTheFocusAndLeavesTheFrame) {
  ASSERT_TRUE(globalOptions);
  globalOptions->ColorTheme = GetParam();
  const bool dark = GetParam() == 1;
  openWindow([dark](FiltrationTaskEditorForm& form) {
    ASSERT_TRUE(applicationStylist);
    ASSERT_EQ(applicationStylist->isNativeStyle(), !dark);
    form.activateWindow();
    ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == &form; }, 10000));
    VITask* task = form.task();
    ASSERT_TRUE(task);
    const int64_t frame = task->currentFrameIndex;
    std::vector<QWidget*> chain;
    QSet<QWidget*> seen;
    for (int press = 0; press < 80; ++press) {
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
    }
    ASSERT_GT(chain.size(), 3u);
    // Each control drawn with the focus and without it.
    for (QWidget* w : chain) {
      w->setFocus(Qt::TabFocusReason);
      settle(20);
      const QImage focused = drawn(w);
      form.setFocus(Qt::TabFocusReason);
      settle(20);
      const QImage plain = drawn(w);
      EXPECT_NE(focused, plain) << describe(w) << " does not show that it has the focus";
    }
  });
}

INSTANTIATE_TEST_SUITE_P(Looks, KeyboardOnly, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(info.param == 1 ? "dark" : "light");
                         });

}  // namespace keyboard_only
