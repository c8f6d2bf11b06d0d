// The update checker against a loopback server: the request it sends, the
// outcome of each kind of answer with what the store handlers leave in the
// preferences record, the guards against redirect loops, oversized answers
// and silent servers, dropped and abandoned checks.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QPointer>
#include <QTest>
#include <QThread>
#include <atomic>
#include <memory>

#include "tests/ui/dialogs/update/check/loopback_server.h"
#include "tests/ui/dialogs/update/update_feed_samples.h"
#include "ui/dialogs/update/update_checker.h"
#include "ui/dialogs/update/update_feed.h"
#include "ui/dialogs/update/update_request.h"
#include "ui/dialogs/vorn_video_options.h"

namespace {

// One outcome signal as an interface receiver saw it.
struct Outcome {
  QString kind;  // "upToDate", "newVersion", "connectionError", "serverError"
  QStringList texts;
  // True when the receiver ran on the application's thread rather than on the checker's own.
  bool onInterfaceThread = false;
  QString storedVersion;  // NextAvailableUpdateVer when the receiver ran
};

class UpdateCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    globalOptions = &options;
    fillRecord();
    manualUpdateCheckRequested = false;
  }
  void TearDown() override {
    // The checker goes first, while the server it talks to and the options its outcomes are stored
    // in still exist.
    checker.reset();
    server.reset();
    qunsetenv("VV_UPDATE_HOST");
    globalOptions = nullptr;
    manualUpdateCheckRequested = false;
  }

  // Values that every outcome overwrites.
  void fillRecord() {
    options.NextAvailableUpdateVer = QStringLiteral("old-version");
    options.NextAvailableUpdateUrl = QStringLiteral("old-url");
    options.NextAvailableReleaseNotesVer = QStringLiteral("old-notes-version");
    options.NextAvailableReleaseNotes = QStringLiteral("old-notes");
    // Unlike the four strings, this time can survive an outcome: an up-to-date feed leaves 12345,
    // and a new notes version sets it to 0.
    options.LastReleaseNotesShownTime = 12345;
  }

  void serve(LoopbackServer::AnswerFunction answer) {
    server = std::make_unique<LoopbackServer>(std::move(answer));
    ASSERT_TRUE(server->start());
    // The port is known only after start(), so the address is published here. Call serve before a
    // check; the request address is built from this variable.
    qputenv("VV_UPDATE_HOST", server->address().toUtf8());
  }
  void serveAlways(const Answer& answer) {
    serve([answer](const SeenRequest&, int) { return answer; });
  }

  // The default time-out is shorter than the 15 seconds of awaitOutcome, so a silent server shows
  // up as the checker's own error before the test gives up waiting.
  void makeChecker(int transferTimeoutMs = 10000) {
    checker = std::make_unique<UpdateChecker>();
    checker->setTransferTimeout(transferTimeoutMs);
    UpdateChecker* c = checker.get();
    auto record = [this](const QString& kind, const QStringList& texts) {
      // The stored version is copied while the signal is being handled. Reading it later could not
      // show whether the record was already filled when this receiver ran.
      outcomes.append({kind, texts, QThread::currentThread() == qApp->thread(), options.NextAvailableUpdateVer});
    };
    // The checker is the context object of each connection, so the receivers run on its thread and
    // disappear with it when a test replaces or deletes it.
    QObject::connect(c, &UpdateChecker::currentVerUpToDate, c, [record] { record("upToDate", {}); });
    QObject::connect(c, &UpdateChecker::newVerAvailable, c,
                     [record](const QString& v, const QString& u, const QString& nv, const QString& n) {
                       record("newVersion", {v, u, nv, n});
                     });
    QObject::connect(c, &UpdateChecker::connectionError, c,
                     [record](const QString& error) { record("connectionError", {error}); });
    QObject::connect(c, &UpdateChecker::serverError, c, [record] { record("serverError", {}); });
  }

  // Runs one check to its outcome; a second report would show within the grace time.
  Outcome check(bool manual = false) {
    // Counting from the present size lets several checks share one list: the new outcome is the
    // one at index before.
    const int before = outcomes.size();
    checker->checkForUpdates(manual);
    return awaitOutcome(before);
  }
  Outcome awaitOutcome(int before, int waitMs = 15000) {
    // The kind "none" matches no expected kind, so a check that never reports fails in the
    // caller's comparison.
    if (!QTest::qWaitFor([&] { return outcomes.size() > before; }, waitMs)) return Outcome{"none", {}, false, {}};
    QTest::qWait(50);
    EXPECT_EQ(outcomes.size(), before + 1) << "one outcome per check";
    EXPECT_TRUE(checker->isCheckFinished());
    return outcomes[before];
  }

  // QString compares null and empty as equal, so either form passes. The time the notes were shown
  // is left out, since it is not one of the cleared fields.
  void expectCleared() {
    EXPECT_EQ(options.NextAvailableUpdateVer, QString());
    EXPECT_EQ(options.NextAvailableUpdateUrl, QString());
    EXPECT_EQ(options.NextAvailableReleaseNotesVer, QString());
    EXPECT_EQ(options.NextAvailableReleaseNotes, QString());
  }

  void expectRequest(const SeenRequest& r, const QByteArray& target) {
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, target);
    EXPECT_EQ(r.headers.value("user-agent"), "VornVideo/4.8.5");
    EXPECT_EQ(r.headers.value("content-type"), "application/octet-stream");
    EXPECT_EQ(r.body, updateRequestBody());
    EXPECT_FALSE(r.headers.contains("cookie"));
  }

  // Must stay above options, whose initializer takes its address. Members are destroyed in reverse
  // order, so options also goes first.
  OptionsDefaults defaults;
  VornVideoOptions options{&defaults};
  std::unique_ptr<LoopbackServer> server;
  std::unique_ptr<UpdateChecker> checker;
  QList<Outcome> outcomes;
};

// Every sample feed over the network, one checker for all: its outcome,
// what the store handlers wrote before any other receiver ran, and the request.
TEST_F(UpdateCheck, FeedsGiveTheirOutcomeAndStoredFields) {
  QByteArray feed;
  // The feed is captured by reference, so one server and one checker can handle the whole list:
  // each round only assigns new text before its check.
  serve([&feed](const SeenRequest&, int) { return Answer::ok(feed); });
  makeChecker();
  EXPECT_EQ(checker->thread(), qApp->thread());
  EXPECT_NE(checker->checkerThread(), qApp->thread());
  EXPECT_EQ(checker->checkerThread()->objectName(), QStringLiteral("UpdateCheckerThread"));
  int requests = 0;
  for (const updatefeeds::Sample& sample : updatefeeds::samples()) {
    // These samples have no fixed result to compare. They are skipped before the request counter
    // goes up, so it stays equal to the number of checks made.
    if (sample.expected == updatefeeds::anyOutcome) continue;
    SCOPED_TRACE(sample.name);
    fillRecord();
    feed = QByteArray::fromStdString(sample.feed);
    const Outcome outcome = check();
    ASSERT_EQ(server->requests.size(), ++requests);
    expectRequest(server->requests.last(), "/api/check-updates");
    EXPECT_TRUE(outcome.onInterfaceThread);
    switch (sample.expected) {
      case updatefeeds::newVersion:
        ASSERT_EQ(outcome.kind, "newVersion");
        EXPECT_EQ(outcome.texts, QStringList({QString::fromUtf8(sample.version), QString::fromUtf8(sample.link),
                                             QString::fromUtf8(sample.notesVersion),
                                             QString::fromUtf8(sample.notes)}));
        EXPECT_EQ(outcome.storedVersion, QString::fromUtf8(sample.version));
        EXPECT_EQ(options.NextAvailableUpdateVer, QString::fromUtf8(sample.version));
        EXPECT_EQ(options.NextAvailableUpdateUrl, QString::fromUtf8(sample.link));
        EXPECT_EQ(options.NextAvailableReleaseNotesVer, QString::fromUtf8(sample.notesVersion));
        EXPECT_EQ(options.NextAvailableReleaseNotes, QString::fromUtf8(sample.notes));
        EXPECT_EQ(options.LastReleaseNotesShownTime, 0);  // new notes are shown again at once
        break;
      case updatefeeds::upToDate:
        ASSERT_EQ(outcome.kind, "upToDate");
        // An up-to-date feed stores the program's own version instead of clearing the field, which
        // tells this outcome apart from an error in the record.
        EXPECT_EQ(outcome.storedVersion, QStringLiteral("4.8.5"));
        EXPECT_EQ(options.NextAvailableUpdateVer, QStringLiteral("4.8.5"));
        EXPECT_EQ(options.NextAvailableUpdateUrl, QString());
        EXPECT_EQ(options.NextAvailableReleaseNotesVer, QString());
        EXPECT_EQ(options.NextAvailableReleaseNotes, QString());
        EXPECT_EQ(options.LastReleaseNotesShownTime, 12345);
        break;
      default:
        ASSERT_EQ(outcome.kind, "serverError");
        EXPECT_EQ(outcome.storedVersion, QString());
        expectCleared();
        break;
    }
  }
}

TEST_F(UpdateCheck, KnownNotesKeepTheirShownTimeAndTheCheckIsStamped) {
  serveAlways(Answer::ok(QByteArray::fromStdString(updatefeeds::newerFeed())));
  makeChecker();
  // The record already names the notes version that the feed is expected to carry, so the shown
  // time must stay at 12345 instead of being set to 0.
  options.NextAvailableReleaseNotesVer = QStringLiteral("490");
  options.LastUpdateCheckTime = 0;
  // Taken before the check so that the stored time can be bounded from both sides; an exact
  // comparison could fail when the second changes.
  const int64_t before = QDateTime::currentSecsSinceEpoch();
  ASSERT_EQ(check().kind, "newVersion");
  EXPECT_EQ(options.LastReleaseNotesShownTime, 12345);
  EXPECT_GE(options.LastUpdateCheckTime, before);
  EXPECT_LE(options.LastUpdateCheckTime, QDateTime::currentSecsSinceEpoch());
}

// HTTP errors and a closed port: 405 is the service's refusal, the rest are
// connection errors; each clears the four fields and the manual flag.
TEST_F(UpdateCheck, FailedRequestsClearTheRecordAndTheManualFlag) {
  const struct {
    int status;  // 0: nobody listens
    const char* kind;
  } cases[] = {{405, "serverError"}, {404, "connectionError"}, {500, "connectionError"}, {0, "connectionError"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    fillRecord();
    serveAlways(Answer::withStatus(c.status ? c.status : 200));
    // The server is started and then stopped, so the checker gets a real address whose port is
    // closed. The object stays alive to confirm that it saw no request.
    if (c.status == 0) server->stop();
    makeChecker();
    // Called directly instead of through check(), so the manual flag and the unfinished state can
    // be seen before the event loop delivers an outcome.
    checker->checkForUpdates(true);
    EXPECT_TRUE(manualUpdateCheckRequested);
    EXPECT_FALSE(checker->isCheckFinished());
    const Outcome outcome = awaitOutcome(0);
    EXPECT_EQ(outcome.kind, c.kind);
    if (outcome.kind == "connectionError") {
      EXPECT_FALSE(outcome.texts.value(0).isEmpty());
    }
    EXPECT_FALSE(manualUpdateCheckRequested);
    expectCleared();
    EXPECT_EQ(server->requests.size(), c.status ? 1 : 0);
    // Each round needs a fresh checker and an empty list, because awaitOutcome(0) takes the first
    // entry. The checker is dropped before the next round replaces its server.
    checker.reset();
    outcomes.clear();
  }
}

TEST_F(UpdateCheck, RelativeRedirectPostsTheSameRequestToTheResolvedAddress) {
  serve([](const SeenRequest&, int index) {
    // A relative address replaces the last path segment: feeds/current against /api/check-updates
    // gives /api/feeds/current, with the query kept. Although the status is 302, the second
    // request must again be a POST with the same body.
    return index == 0 ? Answer::redirect("feeds/current?from=4.8.5")
                      : Answer::ok(QByteArray::fromStdString(updatefeeds::newerFeed()));
  });
  makeChecker();
  EXPECT_EQ(check().kind, "newVersion");
  ASSERT_EQ(server->requests.size(), 2);
  expectRequest(server->requests[0], "/api/check-updates");
  expectRequest(server->requests[1], "/api/feeds/current?from=4.8.5");
  EXPECT_EQ(options.NextAvailableUpdateVer, QStringLiteral("4.9.0"));
}

// A redirect loop ends after five redirects followed; redirects to other
// schemes are not followed at all.
TEST_F(UpdateCheck, RedirectsAreBoundedAndOnlyToWebAddresses) {
  const struct {
    QByteArray location;
    // Counts the first request too: five redirects followed make 6, and a redirect that is refused
    // leaves 1.
    int requests;
  } cases[] = {{"/api/check-updates", 6}, {"ftp://127.0.0.1/feed.xml", 1}, {"file:///etc/hostname", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.location.toStdString());
    serveAlways(Answer::redirect(c.location, 307));
    makeChecker();
    EXPECT_EQ(check().kind, "serverError");
    EXPECT_EQ(server->requests.size(), c.requests);
    expectCleared();
    checker.reset();
    outcomes.clear();
  }
}

TEST_F(UpdateCheck, OversizedAnswerIsAServerError) {
  QByteArray big = QByteArray::fromStdString(updatefeeds::newerFeed());
  // Adds 2,097,152 spaces between elements, where they do not change what the feed says. The same
  // feed without them gives a new version, so only the size can cause the error.
  big.insert(big.indexOf("<channel>"), QByteArray(2 << 20, ' '));
  serveAlways(Answer::ok(big));
  makeChecker();
  EXPECT_EQ(check().kind, "serverError");
  expectCleared();
}

// A silent server ends the check with a connection error after the transfer
// time-out, and the next check runs.
TEST_F(UpdateCheck, StalledServerTimesOutAndLaterChecksRun) {
  serve([](const SeenRequest&, int index) {
    return index == 0 ? Answer::stalled() : Answer::ok(QByteArray::fromStdString(updatefeeds::newerFeed()));
  });
  // The short time-out keeps the test quick and is what the message below reports: 400 ms becomes
  // 0.4 s.
  makeChecker(400);
  const Outcome first = check(true);
  EXPECT_EQ(first.kind, "connectionError");
  EXPECT_EQ(first.texts.value(0), QStringLiteral("The update server did not answer within 0.4 s."));
  EXPECT_FALSE(manualUpdateCheckRequested);
  // The same checker is used again, so this shows that a timed-out check does not leave it busy.
  // Two requests in total also mean that the first was not retried.
  EXPECT_EQ(check().kind, "newVersion");
  EXPECT_EQ(server->requests.size(), 2);
}

TEST_F(UpdateCheck, CheckAskedWhileOneIsOutstandingIsDropped) {
  serveAlways(Answer::stalled());
  makeChecker();
  checker->checkForUpdates(false);
  // Waits until the first request has reached the server, so that the second call surely falls
  // within an outstanding check.
  ASSERT_TRUE(QTest::qWaitFor([&] { return server->requests.size() == 1; }, 10000));
  checker->checkForUpdates(false);
  QTest::qWait(300);
  EXPECT_EQ(server->requests.size(), 1);
  EXPECT_TRUE(outcomes.isEmpty());
  EXPECT_FALSE(checker->isCheckFinished());
  server->release(Answer::ok(QByteArray::fromStdString(updatefeeds::newerFeed())));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !outcomes.isEmpty(); }, 10000));
  // Gives a check that was queued instead of dropped the time to send its request or report a
  // second outcome.
  QTest::qWait(300);
  ASSERT_EQ(outcomes.size(), 1);
  EXPECT_EQ(outcomes[0].kind, "newVersion");
  EXPECT_EQ(server->requests.size(), 1);
  EXPECT_TRUE(checker->isCheckFinished());
}

TEST_F(UpdateCheck, DeletedMidRequestReportsNothingAndEndsItsThread) {
  serveAlways(Answer::stalled());
  makeChecker();
  checker->checkForUpdates(true);
  ASSERT_TRUE(QTest::qWaitFor([&] { return server->held.size() == 1; }, 10000));
  // QPointer turns null when the thread object is deleted, so it can be tested after the checker
  // is gone.
  QPointer<QThread> thread = checker->checkerThread();
  auto ended = std::make_shared<std::atomic<bool>>(false);
  // finished is emitted from the ending thread, so the flag is atomic and shared with the handler.
  // The direct connection sets it there at once; a queued one would need an event loop that does
  // not run before the check below.
  QObject::connect(thread.data(), &QThread::finished, thread.data(), [ended] { *ended = true; },
                   Qt::DirectConnection);
  updateChecker = checker.get();
  // The destructor has to wait for its thread: the next three checks run with no event processing
  // in between.
  checker.reset();
  EXPECT_TRUE(*ended);
  EXPECT_TRUE(thread.isNull());
  EXPECT_EQ(updateChecker, nullptr);
  // The request was aborted: the server sees its connection closed.
  EXPECT_TRUE(QTest::qWaitFor([&] { return server->closedConnections == 1; }, 5000));
  // Lets events that were still queued arrive, so a late report from the deleted checker would
  // show up in outcomes or in the record.
  QTest::qWait(200);
  EXPECT_TRUE(outcomes.isEmpty());
  EXPECT_EQ(options.NextAvailableUpdateVer, QStringLiteral("old-version"));
}

TEST_F(UpdateCheck, HostThatIsNoWebAddressIsAConnectionError) {
  // No server is started here, since the address itself is refused. The error must still arrive
  // through the usual signal and name the rejected host.
  qputenv("VV_UPDATE_HOST", "file:///etc");
  makeChecker();
  const Outcome outcome = check();
  EXPECT_EQ(outcome.kind, "connectionError");
  EXPECT_TRUE(outcome.texts.value(0).contains(QStringLiteral("file:///etc")));
}

}  // namespace
