// The Preferences dialog's update group: the stored result for several
// versions, the escaped "download" link, "checking..." while a check runs,
// and "Check Now" after a successful and after a failed check, against a
// loopback update server.
#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>
#include <QToolButton>
#include <memory>

#include "tests/ui/dialogs/preferences/prefs_fixtures.h"
#include "tests/ui/dialogs/update/check/loopback_server.h"
#include "tests/ui/dialogs/update/update_feed_samples.h"
#include "ui/dialogs/preferences/options_dialog.h"
#include "ui/dialogs/update/update_checker.h"

using namespace prefstest;

namespace {

// The expectations fit a running version of 4.8.5: the newer 4.8.6 is shown with a link, the same
// version without one, and an older, empty or incomplete one ("4.8") leaves the label blank.
TEST(UpdateGroup, TheStoredVersionDecidesWhatIsShown) {
  PrefsScope scope;
  struct Case {
    const char* stored;
    const char* shown;
    bool link;
  };
  for (const Case& c : {Case{"4.8.6", "4.8.6", true}, Case{"4.8.5", "4.8.5", false}, Case{"4.8.4", "", false},
                        Case{"", "", false}, Case{"4.8", "", false}}) {
    SCOPED_TRACE(c.stored);
    scope.options->NextAvailableUpdateVer = c.stored;
    scope.options->NextAvailableUpdateUrl = "https://www.vornvideo.example/download?v=1";
    OptionsDialog dialog(nullptr, 0);
    EXPECT_EQ(dialog.newVersionLabel->text(), c.shown);
    EXPECT_EQ(dialog.checkForUpdatesButton->isEnabled(), true);
    const QString link = dialog.downloadUpdateLabel->text();
    EXPECT_EQ(link.contains(">download</a>"), c.link) << link.toStdString();
    if (c.link) {
      // The ampersand between the parameters appears as "&amp;" because the address stands inside
      // an HTML attribute; the dialog also adds a parameter s of its own after the stored address.
      EXPECT_TRUE(link.contains("href=\"https://www.vornvideo.example/download?v=1&amp;s=")) << link.toStdString();
      EXPECT_TRUE(link.contains("style=\"color: #")) << link.toStdString();
    }
  }
}

TEST(UpdateGroup, AnAddressFromTheFeedIsEscapedAndOnlyHttpLinks) {
  PrefsScope scope;
  scope.options->NextAvailableUpdateVer = "4.9.0";
  for (const char* address : {"file:///etc/passwd", "javascript:alert(1)", "custom-handler://open"}) {
    SCOPED_TRACE(address);
    scope.options->NextAvailableUpdateUrl = address;
    OptionsDialog dialog(nullptr, 0);
    // The version counts as newer and is still shown; only the link is left out for an address
    // that is neither http nor https.
    EXPECT_EQ(dialog.newVersionLabel->text(), "4.9.0");
    EXPECT_TRUE(dialog.downloadUpdateLabel->text().isEmpty()) << dialog.downloadUpdateLabel->text().toStdString();
  }
  // The quote in this address would close the href attribute and start a second link if it were
  // inserted as it is. Either outcome passes: no link at all, or exactly one whose target is not
  // the file address.
  scope.options->NextAvailableUpdateUrl = "https://www.vornvideo.example/d\"><a href=\"file:///x\">y";
  OptionsDialog dialog(nullptr, 0);
  const QString link = dialog.downloadUpdateLabel->text();
  EXPECT_FALSE(link.contains("href=\"file:")) << link.toStdString();
  EXPECT_EQ(link.count("<a "), link.isEmpty() ? 0 : 1);
}

// Runs the real checker against a server on this machine. A test calls serve() first, since that
// publishes the address the checker is to use, and then starts a check itself or through the
// dialog.
class UpdateGroupChecks : public ::testing::Test {
 protected:
  void SetUp() override {
    // A proxy from the environment would take the requests away from the loopback server.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) qunsetenv(name);
    qputenv("no_proxy", "127.0.0.1,localhost");
    checker = std::make_unique<UpdateChecker>();
    checker->setTransferTimeout(10000);
    updateChecker = checker.get();
  }
  void TearDown() override {
    // The checker goes first, so no check is left running when its server disappears.
    checker.reset();
    server.reset();
    qunsetenv("VV_UPDATE_HOST");
  }
  // May be called again to replace a stopped server; the new address is then published too. A
  // failed assertion here leaves only this function, not the test that called it.
  void serve(LoopbackServer::AnswerFunction answer) {
    server = std::make_unique<LoopbackServer>(std::move(answer));
    ASSERT_TRUE(server->start());
    qputenv("VV_UPDATE_HOST", server->address().toUtf8());
  }

  PrefsScope scope;
  std::unique_ptr<LoopbackServer> server;
  std::unique_ptr<UpdateChecker> checker;
};

TEST_F(UpdateGroupChecks, ARunningCheckShowsCheckingUntilItsResultArrives) {
  serve([](const SeenRequest&, int) { return Answer::stalled(); });
  scope.options->NextAvailableUpdateVer = "4.8.6";
  checker->checkForUpdates(false);
  // Once the server holds the request, the check is certain to be in progress when the dialog is
  // built, so "checking..." must win over the stored 4.8.6.
  ASSERT_TRUE(waitFor([&] { return server->held.size() == 1; }, 10000));
  OptionsDialog dialog(nullptr, 0);
  EXPECT_EQ(dialog.newVersionLabel->text(), "checking...");
  EXPECT_FALSE(dialog.checkForUpdatesButton->isEnabled());
  EXPECT_TRUE(dialog.downloadUpdateLabel->text().isEmpty());
  server->release(Answer::ok(QByteArray::fromStdString(updatefeeds::newerFeed())));
  ASSERT_TRUE(waitFor([&] { return dialog.newVersionLabel->text() == "4.9.0"; }, 10000));
  EXPECT_TRUE(dialog.downloadUpdateLabel->text().contains(">download</a>"));
}

TEST_F(UpdateGroupChecks, CheckNowStaysDisabledAfterSuccessAndNotAfterAConnectionError) {
  const std::string sameVersion = updatefeeds::samples()[1].feed;
  serve([sameVersion](const SeenRequest&, int) { return Answer::ok(QByteArray::fromStdString(sameVersion)); });
  {
    OptionsDialog dialog(nullptr, 0);
    ASSERT_TRUE(dialog.checkForUpdatesButton->isEnabled());
    dialog.checkForUpdatesButton->click();
    EXPECT_FALSE(dialog.checkForUpdatesButton->isEnabled());
    EXPECT_EQ(dialog.newVersionLabel->text(), "checking...");
    ASSERT_TRUE(waitFor([&] { return dialog.newVersionLabel->text() == "4.8.5"; }, 10000));
    // The label can change before the check has completely ended, so the button is tested again
    // after the end; it must not come back on after a success.
    ASSERT_TRUE(waitFor([&] { return checker->isCheckFinished(); }, 10000));
    EXPECT_FALSE(dialog.checkForUpdatesButton->isEnabled());
  }
  {
    OptionsDialog dialog(nullptr, 0);
    EXPECT_EQ(dialog.newVersionLabel->text(), "4.8.5");
    // The button's state is kept outside the dialog: a second dialog opened after the successful
    // check starts with it disabled.
    EXPECT_FALSE(dialog.checkForUpdatesButton->isEnabled());
    // A refused connection: the server is gone.
    server->stop();
    // Called directly, because click() does nothing on a disabled button.
    dialog.checkForUpdatesButtonClick();
    ASSERT_TRUE(waitFor([&] { return dialog.newVersionLabel->text() == "connection error"; }, 15000));
    EXPECT_TRUE(dialog.checkForUpdatesButton->isEnabled());
  }
  ASSERT_TRUE(waitFor([&] { return checker->isCheckFinished(); }, 10000));
  OptionsDialog dialog(nullptr, 0);
  // The failed check has lifted the lock for later dialogs as well, so the user can try again.
  EXPECT_TRUE(dialog.checkForUpdatesButton->isEnabled());
}

TEST_F(UpdateGroupChecks, CheckNowAndItsOutcomeKeepTheDialogsSize) {
  struct Case {
    const char* shown;
    Answer answer;
    bool refused;  // the server is gone: a connection error
  };
  // The success last: after it "Check Now" stays disabled.
  const Case cases[] = {
      {"connection error", Answer::stalled(), true},
      {"server error", Answer::withStatus(405), false},
      {"4.9.0", Answer::ok(QByteArray::fromStdString(updatefeeds::newerFeed())), false},
  };
  Answer answer;
  // The function refers to the variable and does not copy it, so one server can give each case its
  // own answer by assigning to answer in the loop.
  const auto answering = [&answer](const SeenRequest&, int) { return answer; };
  serve(answering);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    answer = c.answer;
    // With the server stopped the connection is refused, so the stalled answer of this case is
    // never sent.
    if (c.refused) server->stop();
    OptionsDialog dialog(nullptr, 0);
    dialog.show();
    const QSize opened = dialog.size();
    // It opens at its final size: its layouts change nothing afterwards.
    settleLayouts();
    EXPECT_EQ(dialog.size(), opened);
    ASSERT_TRUE(dialog.checkForUpdatesButton->isEnabled());
    QTest::mouseClick(dialog.checkForUpdatesButton, Qt::LeftButton);
    EXPECT_EQ(dialog.newVersionLabel->text(), "checking...");
    ASSERT_TRUE(waitFor([&] { return dialog.newVersionLabel->text() == c.shown; }, 15000));
    settleLayouts();
    // The outcome texts differ in length, and the last one also brings the download link; none of
    // them may make the window grow or shrink.
    EXPECT_EQ(dialog.size(), opened);
    // Each text is shown whole.
    for (QLabel* label : {dialog.newVersionLabel, dialog.downloadUpdateLabel})
      EXPECT_GE(label->width(), label->sizeHint().width()) << label->objectName().toStdString();
    // The next case needs an idle checker, or its dialog would open with "checking..." and a
    // disabled button.
    ASSERT_TRUE(waitFor([&] { return checker->isCheckFinished(); }, 10000));
    // The stopped server is replaced for the following cases, which need real answers.
    if (c.refused) serve(answering);
  }
}

TEST_F(UpdateGroupChecks, AClosedDialogHearsNothingMore) {
  serve([](const SeenRequest&, int) { return Answer::stalled(); });
  {
    OptionsDialog dialog(nullptr, 0);
    dialog.checkForUpdatesButton->click();
    // The request has reached the server before the dialog closes, so the answer released below
    // surely arrives after the dialog is gone.
    ASSERT_TRUE(waitFor([&] { return server->held.size() == 1; }, 10000));
  }
  server->release(Answer::withStatus(405));
  ASSERT_TRUE(waitFor([&] { return checker->isCheckFinished(); }, 10000));
  processEventsFor(50);
  // The click marked the check as a manual one; the mark must be gone although no dialog was left
  // to receive the server error.
  EXPECT_FALSE(manualUpdateCheckRequested);
}

}  // namespace
