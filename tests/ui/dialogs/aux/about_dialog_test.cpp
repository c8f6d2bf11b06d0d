// The About box: its fixed size at both densities, closing by a left
// release, the link line, its texts, the screen it opens on, and its two
// openers (the host's About command and the editor's Help menu).
#include "ui/dialogs/about_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QScreen>
#include <QTest>

#include "host/command_handlers.h"
#include "tests/ui/dialogs/aux/aux_fixtures.h"
#include "ui/dialogs/aux_dialog_runners.h"
#include "ui/dialogs/settings_storage.h"
#include "ui/dialogs/window_placement.h"
#include "ui/editor/main_menu.h"
#include "ui/editor/web_links.h"
#include "ui/editor/widget_helpers.h"

namespace {

// A left release at the centre of the widget, as a user's click ends.
void releaseOn(QWidget* widget, Qt::MouseButton button) {
  QTest::mousePress(widget, button, Qt::NoModifier, widget->rect().center());
  QTest::mouseRelease(widget, button, Qt::NoModifier, widget->rect().center());
}

}  // namespace

TEST(AboutDialog, FixedSizeAtEveryDensity) {
  AboutDialog dialog(nullptr);
  EXPECT_EQ(dialog.minimumSize(), QSize(272, 437));
  EXPECT_EQ(dialog.maximumSize(), QSize(272, 437));
  dialog.show();
  QApplication::processEvents();
  EXPECT_EQ(dialog.size(), QSize(272, 437));
  EXPECT_EQ(dialog.logoLabel->geometry(), QRect(0, 0, 272, 318));
  EXPECT_EQ(dialog.infoPanel->geometry(), QRect(0, 318, 272, 119));
  EXPECT_TRUE(dialog.windowFlags() & Qt::FramelessWindowHint);
  // The pictures are drawn for the density: logical sizes stay.
  const QPixmap logo = dialog.logoLabel->pixmap(Qt::ReturnByValue);
  ASSERT_FALSE(logo.isNull());
  EXPECT_EQ(logo.size() / logo.devicePixelRatio(), QSize(272, 318));
  EXPECT_EQ(logo.devicePixelRatio(), DPICapable::isHighDpi() ? 2.0 : 1.0);
  const QBrush panel = dialog.infoPanel->palette().brush(QPalette::Active, QPalette::Window);
  EXPECT_EQ(panel.style(), Qt::TexturePattern);
  EXPECT_EQ(panel.texture().size() / panel.texture().devicePixelRatio(), QSize(272, 119));
}

TEST(AboutDialog, TextsAndToolTips) {
  AboutDialog dialog(nullptr);
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("About"));
  EXPECT_EQ(dialog.productNameLabel->text(), QStringLiteral("Vorn Video Pro plug-in"));
  EXPECT_EQ(dialog.productVersionLabel->text(), QStringLiteral("Version: 4.8.5  (64-bit)"));
  EXPECT_EQ(dialog.toolTip(), QStringLiteral("Build 4.8.5.0, 64-bit"));
  EXPECT_EQ(dialog.copyrightLabel->toolTip(), productSiteAddress());
  EXPECT_FALSE(dialog.copyrightLabel->text().isEmpty());
  EXPECT_TRUE(dialog.productNameLabel->font().bold());
  EXPECT_EQ(dialog.productNameLabel->font().pixelSize(), 11);
  EXPECT_EQ(dialog.productNameLabel->palette().color(QPalette::Active, QPalette::WindowText), QColor(255, 255, 0));
  EXPECT_FALSE(dialog.productVersionLabel->font().bold());
  EXPECT_TRUE(dialog.copyrightLabel->font().underline());
}

TEST(AboutDialog, LeftReleaseClosesOthersDoNot) {
  struct Case {
    const char* where;
    Qt::MouseButton button;
    bool closes;
  };
  for (const Case& c : {Case{"logo", Qt::LeftButton, true}, Case{"logo", Qt::RightButton, false},
                        Case{"name", Qt::LeftButton, true}, Case{"panel", Qt::MiddleButton, false}}) {
    SCOPED_TRACE(std::string(c.where) + (c.closes ? " closes" : " stays"));
    AboutDialog dialog(nullptr);
    dialog.show();
    QApplication::processEvents();
    QWidget* target = std::string(c.where) == "logo"   ? static_cast<QWidget*>(dialog.logoLabel)
                      : std::string(c.where) == "name" ? static_cast<QWidget*>(dialog.productNameLabel)
                                                       : dialog.infoPanel;
    releaseOn(target, c.button);
    EXPECT_EQ(dialog.isVisible(), !c.closes);
    EXPECT_EQ(dialog.result(), c.closes ? QDialog::Accepted : 0);
  }
}

TEST(AboutDialog, LinkLineOpensTheHomePageAndStaysOpen) {
  urlSink().opened.clear();
  AboutDialog dialog(nullptr);
  dialog.show();
  QApplication::processEvents();
  releaseOn(dialog.copyrightLabel, Qt::LeftButton);
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_EQ(dialog.result(), 0);
  EXPECT_EQ(urlSink().opened, QStringList{productSiteAddress() + QStringLiteral("?s=") + webSourceTag()});
}

TEST(AboutDialog, ScreenChoice) {
  // Two screens side by side; the right one is primary in some cases, so
  // that "primary" and "first" differ.
  PlacementScreens screens;
  screens.screens.push_back({QRect(0, 0, 1920, 1080), QRect(0, 25, 1920, 1055)});
  screens.screens.push_back({QRect(1920, 0, 1280, 1024), QRect(1920, 0, 1280, 1024)});
  const QRect probe(0, 0, 640, 480);
  const QByteArray onRight = geometryBlob(false, 2100, 100, 800, 600, 1.0, 1.0);
  const QByteArray onLeft = geometryBlob(false, 200, 100, 800, 600, 1.0, 1.0);
  const QByteArray maximisedRight = geometryBlob(true, 2000, 10, 900, 700, 1.0, 1.0);
  const QByteArray nowhere = geometryBlob(false, -5000, 100, 800, 600, 1.0, 1.0);
  auto blob = [](const QByteArray& b) { return reinterpret_cast<const unsigned char*>(b.constData()); };
  const QRect editorRight(2000, 100, 900, 700), editorLeft(100, 100, 900, 700), editorGone(-3000, 0, 900, 700);

  screens.primary = 0;
  // A visible editor window decides, whatever is stored.
  EXPECT_EQ(AboutDialog::placementScreen(&editorRight, blob(onLeft), kGeometryBlobSize, probe, screens), 1);
  EXPECT_EQ(AboutDialog::placementScreen(&editorLeft, blob(onRight), kGeometryBlobSize, probe, screens), 0);
  // Without one, the stored placement of the editor window.
  EXPECT_EQ(AboutDialog::placementScreen(nullptr, blob(onRight), kGeometryBlobSize, probe, screens), 1);
  EXPECT_EQ(AboutDialog::placementScreen(nullptr, blob(maximisedRight), kGeometryBlobSize, probe, screens), 1);
  screens.primary = 1;
  EXPECT_EQ(AboutDialog::placementScreen(nullptr, blob(onLeft), kGeometryBlobSize, probe, screens), 0);
  // Nothing usable stored, or a window on no screen: the primary screen.
  EXPECT_EQ(AboutDialog::placementScreen(nullptr, nullptr, 0, probe, screens), 1);
  EXPECT_EQ(AboutDialog::placementScreen(nullptr, blob(onLeft), 4, probe, screens), 1);
  EXPECT_EQ(AboutDialog::placementScreen(nullptr, blob(nowhere), kGeometryBlobSize, probe, screens), 1);
  EXPECT_EQ(AboutDialog::placementScreen(&editorGone, nullptr, 0, probe, screens), 1);
}

TEST(AboutDialog, OnlyAVisibleEditorWindowCounts) {
  EXPECT_EQ(AboutDialog::visibleEditorWindow(), nullptr);
  {
    TestEditorWindow editor;
    // Open but hidden: the stored placement is used instead.
    EXPECT_EQ(AboutDialog::visibleEditorWindow(), nullptr);
    editor.show();
    EXPECT_EQ(AboutDialog::visibleEditorWindow(), &editor);
    AboutDialog dialog(nullptr);
    EXPECT_EQ(dialog.parentWidget(), messageBoxParent(nullptr));
  }
  EXPECT_EQ(AboutDialog::visibleEditorWindow(), nullptr);
}

TEST(AboutDialog, CentredOnThePrimaryScreenWithNothingStored) {
  SettingsScope store;
  AboutDialog dialog(nullptr);
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  EXPECT_EQ(dialog.pos(),
            QPoint(screen.left() + (screen.width() - 272) / 2, screen.top() + (screen.height() - 437) / 2));
  // A stored placement on the one screen leads there too; an unreadable one is ignored.
  const QByteArray stored = geometryBlob(false, 10, 10, 300, 200, 1.0, 1.0);
  writeBlobSetting(*store.settings, "JobWin", stored.constData(), stored.size());
  AboutDialog second(nullptr);
  EXPECT_EQ(second.pos(), dialog.pos());
}

TEST(AboutDialog, HostCommandReturnsOnceClosed) {
  // On the offscreen platform the command builds the box without running it;
  // here it runs as for a user, who closes it.
  const AboutDialogRunner previous = setAboutDialogRunner([](QDialog& dialog) { return dialog.exec(); });
  QPointer<QDialog> shown;
  ModalDriver driver([&](QDialog* dialog) {
    auto* about = qobject_cast<AboutDialog*>(dialog);
    if (!about) return false;
    shown = about;
    EXPECT_EQ(about->parentWidget(), nullptr);
    releaseOn(about->logoLabel, Qt::LeftButton);
    return true;
  });
  runAboutDialog();
  EXPECT_EQ(driver.handled, 1);
  // Built on the heap and deleted once it returned.
  EXPECT_TRUE(shown.isNull());
  setAboutDialogRunner(previous);
  // Nobody to close it: it is not run.
  if (QGuiApplication::platformName() == QLatin1String("offscreen")) {
    runAboutDialog();
    EXPECT_EQ(driver.handled, 1);
  }
}

TEST(AboutDialog, HelpMenuRunsIt) {
  installAuxDialogRunners();
  TestEditorWindow editor;
  int shown = 0;
  ModalDriver driver([&](QDialog* dialog) {
    if (!qobject_cast<AboutDialog*>(dialog)) return false;
    ++shown;
    dialog->reject();
    return true;
  });
  editor.menu()->aboutAction->trigger();
  EXPECT_EQ(shown, 1);
}
