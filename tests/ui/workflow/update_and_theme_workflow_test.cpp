// The update check as a user meets it in the window: "Check Now" in the
// Preferences opened from the menu bar against a loopback update server, the
// update offer when the window opens next, the weekly automatic check at the
// window's start; and the restyle that Preferences OK brings to the open
// window, its menus included.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTextBrowser>
#include <QToolButton>
#include <algorithm>
#include <ctime>
#include <memory>

#include "tests/ui/dialogs/update/check/loopback_server.h"
#include "tests/ui/dialogs/update/update_feed_samples.h"
#include "tests/ui/workflow/workflow_fixtures.h"
#include "ui/dialogs/base_options.h"
#include "ui/dialogs/preferences/options_dialog.h"
#include "ui/dialogs/update/update_available_dialog.h"
#include "ui/dialogs/update/update_checker.h"
#include "ui/editor/main_menu.h"
#include "ui/pages/profile/profile_page.h"
#include "ui/widgets/application_stylist.h"

namespace {

using namespace workflow_fixtures;

constexpr int64_t kDay = 86400;

class UpdateCheckWorkflow;
// The fixture whose loopback server each application object the opener brings up gets.
UpdateCheckWorkflow* servingFixture = nullptr;
void atApplicationStart();

// The window's own checker against a loopback update server. The opener
// makes an application object per opening, so the server is started with
// each (before the window's start-up check) and stopped at the end of the
// window's steps, before the application goes.
class UpdateCheckWorkflow : public WorkflowTest {
 public:
  void startServer() {
    server = std::make_unique<LoopbackServer>([this](const SeenRequest&, int) { return Answer::ok(feed); });
    ASSERT_TRUE(server->start());
    qputenv("VV_UPDATE_HOST", server->address().toUtf8());
    if (offerSteps) offered = whenShown<UpdateAvailableDialog>(offerSteps);
  }

 protected:
  void SetUp() override {
    static const bool registered = (qAddPreRoutine(atApplicationStart), true);
    (void)registered;
    WorkflowTest::SetUp();
    // The window's own checker, not the fixture's recorder.
    FiltrationTaskEditorForm::setUpdateCheckRequester(nullptr);
    manualUpdateCheckRequested = false;
    for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) qunsetenv(name);
    qputenv("no_proxy", "127.0.0.1,localhost");
    ASSERT_TRUE(globalOptions);
    globalOptions->NextAvailableUpdateVer.clear();
    globalOptions->LastUpdateCheckTime = int64_t(std::time(nullptr));
    servingFixture = this;
  }
  void TearDown() override {
    servingFixture = nullptr;
    // A server left by a window that never came up died with its application.
    (void)server.release();
    WorkflowTest::TearDown();
    qunsetenv("VV_UPDATE_HOST");
    manualUpdateCheckRequested = false;
  }

  // openWindow with the server's requests of this opening counted in requests.
  void openServed(const std::function<void(FiltrationTaskEditorForm&)>& steps) {
    requests.clear();
    openWindow([&](FiltrationTaskEditorForm& form) {
      steps(form);
      if (server) requests = server->requests;
      server.reset();
    });
  }

  void expectOneCheckRequest(const QList<SeenRequest>& seen) {
    ASSERT_EQ(seen.size(), 1);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].target, "/api/check-updates");
    EXPECT_EQ(seen[0].headers.value("user-agent"), "VornVideo/4.8.5");
  }

  std::unique_ptr<LoopbackServer> server;
  QList<SeenRequest> requests;
  QByteArray feed = QByteArray::fromStdString(updatefeeds::samples()[1].feed);  // the running version
  // Run on the update dialog when it shows.
  std::function<void(UpdateAvailableDialog&)> offerSteps;
  std::shared_ptr<bool> offered = std::make_shared<bool>(false);
};

void atApplicationStart() {
  if (servingFixture) servingFixture->startServer();
}

TEST_F(UpdateCheckWorkflow, CheckNowTellsTheUserTheRunningVersionIsCurrent) {
  openServed([](FiltrationTaskEditorForm& form) {
    inPreferences(form, [](OptionsDialog& dialog) {
      EXPECT_TRUE(dialog.newVersionLabel->text().isEmpty());
      click(dialog.checkForUpdatesButton);
      EXPECT_FALSE(dialog.checkForUpdatesButton->isEnabled());
      EXPECT_TRUE(waitUntil([&] { return dialog.newVersionLabel->text() == QLatin1String("4.8.5"); }, 20000))
          << dialog.newVersionLabel->text().toStdString();
      EXPECT_TRUE(dialog.downloadUpdateLabel->text().isEmpty());
      clickButtonBox(dialog.buttonBox, QDialogButtonBox::Cancel);
    });
  });
  expectOneCheckRequest(requests);
}

TEST_F(UpdateCheckWorkflow, ANewerVersionFromCheckNowIsOfferedWhenTheWindowOpensNext) {
  feed = QByteArray::fromStdString(updatefeeds::newerFeed());
  openServed([](FiltrationTaskEditorForm& form) {
    inPreferences(form, [](OptionsDialog& dialog) {
      click(dialog.checkForUpdatesButton);
      EXPECT_TRUE(waitUntil([&] { return dialog.newVersionLabel->text() == QLatin1String("4.9.0"); }, 20000))
          << dialog.newVersionLabel->text().toStdString();
      EXPECT_TRUE(dialog.downloadUpdateLabel->text().contains(QLatin1String(">download</a>")))
          << dialog.downloadUpdateLabel->text().toStdString();
      // Periodic checks on, so that the window offers what was found.
      if (!dialog.checkForUpdatesCheckBox->isChecked()) click(dialog.checkForUpdatesCheckBox);
      clickButtonBox(dialog.buttonBox, QDialogButtonBox::Ok);
    });
  });
  expectOneCheckRequest(requests);
  ASSERT_TRUE(globalOptions->CheckForUpdates);

  // The next opening: the update dialog with the version and its notes, and the Updates menu.
  QString offerText, notes;
  offerSteps = [&](UpdateAvailableDialog& dialog) {
    offerText = dialog.updateTextLabel->text();
    notes = dialog.releaseNotesText->toPlainText();
    clickButtonBox(dialog.buttonBox, QDialogButtonBox::Ok);
  };
  openServed([&](FiltrationTaskEditorForm& form) {
    EXPECT_TRUE(waitUntil([&] { return *offered; }, 20000));
    MainMenu* bar = form.menu();
    EXPECT_TRUE(bar->updatesMenu->menuAction()->isVisible());
    EXPECT_EQ(plainText(bar->updateToAction), QStringLiteral("Update to version 4.9.0..."));
  });
  EXPECT_TRUE(*offered);
  EXPECT_TRUE(offerText.contains(QLatin1String("Vorn Video 4.9.0"))) << offerText.toStdString();
  EXPECT_TRUE(notes.contains(QLatin1String("Faster temporal filter."))) << notes.toStdString();
  // The offer asks nothing of the service.
  EXPECT_TRUE(requests.isEmpty());
}

TEST_F(UpdateCheckWorkflow, TheWeeklyCheckRunsAtTheWindowsStartOnlyWhenDueAndSwitchedOn) {
  feed = QByteArray::fromStdString(updatefeeds::newerFeed());
  struct Case {
    const char* name;
    bool on;
    int64_t lastCheckAgo;
    bool checks;
  };
  for (const Case& c : {Case{"due", true, 8 * kDay, true}, Case{"switched off", false, 8 * kDay, false},
                        Case{"checked yesterday", true, kDay, false}}) {
    SCOPED_TRACE(c.name);
    globalOptions->NextAvailableUpdateVer.clear();
    globalOptions->CheckForUpdates = c.on;
    const int64_t lastCheck = int64_t(std::time(nullptr)) - c.lastCheckAgo;
    globalOptions->LastUpdateCheckTime = lastCheck;
    openServed([&](FiltrationTaskEditorForm& form) {
      if (c.checks)
        EXPECT_TRUE(waitUntil([&] { return server->requests.size() == 1; }, 20000));
      else
        settle(1500);
      // What the Preferences' update group shows.
      inPreferences(form, [&](OptionsDialog& dialog) {
        if (c.checks)
          EXPECT_TRUE(waitUntil([&] { return dialog.newVersionLabel->text() == QLatin1String("4.9.0"); }, 20000))
              << dialog.newVersionLabel->text().toStdString();
        else
          EXPECT_TRUE(dialog.newVersionLabel->text().isEmpty()) << dialog.newVersionLabel->text().toStdString();
        clickButtonBox(dialog.buttonBox, QDialogButtonBox::Cancel);
      });
    });
    if (c.checks) {
      expectOneCheckRequest(requests);
      EXPECT_GT(globalOptions->LastUpdateCheckTime, lastCheck);
    } else {
      EXPECT_TRUE(requests.isEmpty());
      EXPECT_EQ(globalOptions->LastUpdateCheckTime, lastCheck);
    }
  }
}

// ---- Preferences OK restyles the open window

// Every theme applied, with its scale source, on the way to the stylist.
void (*stylistApplyTheme)(int32_t, DPICapable*) = nullptr;
QList<DPICapable*> appliedScaleSources;
void recordTheme(int32_t colorTheme, DPICapable* scaleSource) {
  appliedScaleSources.append(scaleSource);
  if (stylistApplyTheme) stylistApplyTheme(colorTheme, scaleSource);
}

class ThemeWorkflow : public WorkflowTest {};

TEST_F(ThemeWorkflow, PreferencesOkRestylesTheWindowWithTheWindowAsScaleSource) {
  openWindow([](FiltrationTaskEditorForm& form) {
    ASSERT_TRUE(applicationStylist);
    stylistApplyTheme = themeTarget.applyTheme;
    themeTarget.applyTheme = recordTheme;
    appliedScaleSources.clear();
    // Normal brightness, then reduced brightness again, each confirmed with OK.
    for (const bool reduced : {false, true}) {
      SCOPED_TRACE(reduced);
      inPreferences(form, [reduced](OptionsDialog& dialog) {
        QRadioButton* choice = reduced ? dialog.reducedBrightnessRB : dialog.normalBrightnessRB;
        // On its text, where the layout may have made the button much wider.
        click(choice, QPoint(std::min(choice->width(), choice->sizeHint().width()) / 2, choice->height() / 2));
        EXPECT_TRUE(choice->isChecked());
        clickButtonBox(dialog.buttonBox, QDialogButtonBox::Ok);
      });
      EXPECT_EQ(qApp->styleSheet().isEmpty(), !reduced);
    }
    themeTarget.applyTheme = stylistApplyTheme;
    ASSERT_EQ(appliedScaleSources.size(), 2);
    for (DPICapable* source : appliedScaleSources) EXPECT_EQ(source, static_cast<DPICapable*>(&form));
    EXPECT_EQ(globalOptions->ColorTheme, 1);
  });
}

// How light a widget is drawn: the mean grey of its pixels (0 black, 255 white).
double meanGrey(QWidget* widget) {
  const QImage image = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
  double sum = 0;
  for (int y = 0; y < image.height(); ++y) {
    const QRgb* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < image.width(); ++x) sum += qGray(row[x]);
  }
  return image.isNull() ? -1 : sum / (double(image.width()) * image.height());
}

// The menu bar, a menu opened from it with an entry under the pointer and
// the view's context menu are drawn dark in reduced brightness and light in
// normal brightness, as the rest of the window.
TEST_F(ThemeWorkflow, MenusAndContextMenusFollowTheLook) {
  openWindow([](FiltrationTaskEditorForm& form) {
    ASSERT_TRUE(applicationStylist);
    double contextMenuGrey = -1;
    ProfilePage::setContextMenuRunner([&contextMenuGrey](QMenu& menu, const QPoint& at) {
      menu.popup(at);
      ASSERT_TRUE(waitUntil([&menu] { return menu.isVisible(); }, 5000));
      settle(20);
      contextMenuGrey = meanGrey(&menu);
      menu.close();
    });
    for (const bool reduced : {true, false, true}) {
      SCOPED_TRACE(reduced ? "reduced brightness" : "normal brightness");
      inPreferences(form, [reduced](OptionsDialog& dialog) {
        QRadioButton* choice = reduced ? dialog.reducedBrightnessRB : dialog.normalBrightnessRB;
        click(choice, QPoint(std::min(choice->width(), choice->sizeHint().width()) / 2, choice->height() / 2));
        clickButtonBox(dialog.buttonBox, QDialogButtonBox::Ok);
      });
      ASSERT_EQ(applicationStylist->isNativeStyle(), !reduced);
      auto looksRight = [reduced](double grey) { return reduced ? grey >= 0 && grey < 110 : grey > 170; };
      MainMenu* bar = form.menu();
      const double barGrey = meanGrey(bar);
      EXPECT_TRUE(looksRight(barGrey)) << "menu bar " << barGrey;

      QAction* title = bar->viewMenu->menuAction();
      QMenu* menu = bar->viewMenu;
      QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->actionGeometry(title).center());
      ASSERT_TRUE(waitUntil([menu] { return menu->isVisible(); }, 5000));
      QAction* first = nullptr;
      for (QAction* item : menu->actions())
        if (!first && item->isVisible() && item->isEnabled() && !item->isSeparator()) first = item;
      ASSERT_TRUE(first);
      const QRect row = menu->actionGeometry(first);
      sendMouse(menu, QEvent::MouseMove, row.center(), Qt::NoButton, Qt::NoButton);
      ASSERT_TRUE(waitUntil([menu, first] { return menu->activeAction() == first; }, 5000));
      const double menuGrey = meanGrey(menu);
      EXPECT_TRUE(looksRight(menuGrey)) << "menu " << menuGrey;
      // The entry under the pointer stands out from the others.
      const QImage shown = menu->grab().toImage();
      const double ratio = shown.devicePixelRatio();
      const QColor hovered = shown.pixelColor(QPointF(row.left() + 2, row.center().y()).toPoint() * ratio);
      const QRect other = menu->actionGeometry(menu->actions().last());
      const QColor plain = shown.pixelColor(QPointF(other.left() + 2, other.center().y()).toPoint() * ratio);
      EXPECT_NE(hovered.rgb(), plain.rgb());
      while (QWidget* popup = QApplication::activePopupWidget()) popup->close();
      settle(20);

      contextMenuGrey = -1;
      rightClickInImage(profilePageOf(form)->view(), QPoint(kClipWidth / 2, kClipHeight / 2));
      EXPECT_TRUE(looksRight(contextMenuGrey)) << "context menu " << contextMenuGrey;
    }
  });
}

}  // namespace
