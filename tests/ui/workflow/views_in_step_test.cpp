// What the window shows about the current page's view is that view's
// state from the first moment: the zoom level checked in View > Zoom as the
// window opens, the navigator's drawing after a change of page, and the
// size readout right after a double-click places a selection.
#include <gtest/gtest.h>

#include <QImage>

#include "tests/ui/workflow/workflow_fixtures.h"
#include "ui/editor/navigator_side_panel.h"
#include "ui/viewer/zoom_view_navigator.h"

namespace {

using namespace workflow_fixtures;

class ViewsInStep : public WorkflowTest {};

// Opens a menu of the bar, then the submenu titled sub, with clicks; the
// checked items of the submenu as its texts.
QStringList checkedItemsOf(QMenuBar* bar, const QString& top, const QString& sub) {
  QStringList checked;
  QAction* entry = actionNamed(bar->actions(), top);
  if (!entry || !entry->menu()) return {QStringLiteral("no menu ") + top};
  QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->actionGeometry(entry).center());
  QMenu* menu = entry->menu();
  if (!waitUntil([menu] { return menu->isVisible(); }, 5000)) return {QStringLiteral("menu not shown")};
  QAction* subEntry = actionNamed(menu->actions(), sub);
  if (!subEntry || !subEntry->menu()) {
    menu->close();
    return {QStringLiteral("no submenu ") + sub};
  }
  QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(subEntry).center());
  QMenu* shown = subEntry->menu();
  if (!waitUntil([shown] { return shown->isVisible(); }, 5000)) checked << QStringLiteral("submenu not shown");
  for (QAction* a : shown->actions())
    if (a->isVisible() && a->isChecked()) checked << plainText(a);
  shown->close();
  menu->close();
  settle(20);
  return checked;
}

TEST_F(ViewsInStep, ZoomMenuChecksTheViewsLevelAsTheWindowOpens) {
  for (Opening opening : {Opening::ProfileButton, Opening::FilterSettingsButton}) {
    openWindow(
        [](FiltrationTaskEditorForm& form) {
          ZoomView* view = form.page(form.currentViewIndex())->mainView();
          const QString level = QStringLiteral("%1%").arg(view->currentZoomFactor() * 100.0);
          EXPECT_EQ(checkedItemsOf(form.menu(), QStringLiteral("View"), QStringLiteral("Zoom")), QStringList{level});
          // A level chosen later moves the mark.
          ASSERT_TRUE(
              pickMenuItem(form.menu(), {QStringLiteral("View"), QStringLiteral("Zoom"), QStringLiteral("200%")}));
          settle(20);
          EXPECT_EQ(checkedItemsOf(form.menu(), QStringLiteral("View"), QStringLiteral("Zoom")),
                    QStringList{QStringLiteral("200%")});
        },
        opening);
  }
}

// The navigator as drawn: on the filter settings page it shows no
// selection when that page's view has none, whatever the profile page's
// view holds.
TEST_F(ViewsInStep, NavigatorDrawsTheSelectionOfItsOwnPagesView) {
  openWindow([](FiltrationTaskEditorForm& form) {
    NavigatorSidePanel* panel = form.navigatorPanel();
    ASSERT_TRUE(panel);
    if (!panel->isUnfolded()) {
      ASSERT_TRUE(pickMenuItem(form.menu(), {QStringLiteral("View"), QStringLiteral("Navigator"),
                                             QStringLiteral("Show Navigator")}));
    }
    settle(30);
    auto* navigator = panel->findChild<ZoomViewNavigator*>();
    ASSERT_TRUE(navigator && navigator->isVisible());
    auto drawn = [navigator] {
      settle(30);
      return navigator->grab().toImage();
    };
    auto toTab = [&form](QWidget* tab) {
      clickTab(form.modeTabs, form.modeTabs->tabText(form.modeTabs->indexOf(tab)));
      settle(30);
    };

    toTab(form.previewTab);
    ASSERT_TRUE(waitForPreview(form));
    ASSERT_FALSE(previewPageOf(form)->view()->hasSelection());
    const QImage withoutSelection = drawn();

    toTab(form.profileTab);
    ProfilePageView* profileView = profilePageOf(form)->view();
    dragInImage(profileView, QPoint(100, 60), QPoint(500, 300));
    ASSERT_TRUE(profileView->hasSelection());
    EXPECT_TRUE(drawn() != withoutSelection) << "the profile page's selection is not drawn";

    toTab(form.previewTab);
    ASSERT_TRUE(waitForPreview(form));
    ASSERT_FALSE(previewPageOf(form)->view()->hasSelection());
    EXPECT_TRUE(drawn() == withoutSelection) << "the navigator still draws the profile page's selection";
  });
}

// A double-click as the pointer gives it: a move, two presses and releases,
// the second press followed by the double-click.
void doubleClickAt(QWidget* target, QPoint at) {
  sendMouse(target, QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton);
  sendMouse(target, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
  sendMouse(target, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
  sendMouse(target, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
  sendMouse(target, QEvent::MouseButtonDblClick, at, Qt::LeftButton, Qt::LeftButton);
  sendMouse(target, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
  QApplication::processEvents();
}

TEST_F(ViewsInStep, SizeReadoutShowsADoubleClickedSelectionAtOnce) {
  openWindow([](FiltrationTaskEditorForm& form) {
    ProfilePage* page = profilePageOf(form);
    ProfilePageView* view = page->view();
    ASSERT_EQ(sizeCaption(page), QStringLiteral("W: H:"));
    doubleClickAt(view->viewport(), viewportPosOf(view, patchRect().center()));
    ASSERT_TRUE(view->hasSelection());
    EXPECT_EQ(view->selectionRect().size(), QSize(192, 192));
    EXPECT_EQ(sizeCaption(page), QStringLiteral("W:192 H:192"));
  });
}

}  // namespace
