/*
 * Passes requests from the interface thread to the worker and turns the worker's outcomes into
 * changes of globalOptions. Signals between the two are queued, so each side's slots run on its
 * own thread; only the worker's two atomics are reached directly. An outcome comes back as the
 * signal of the same name, whose first receiver is the store handler. Destruction has a fixed
 * order: cut the outcomes off, ask the worker to stop, wait for the thread, then delete.
 */
#include "ui/dialogs/update/update_checker.h"

#include <QDateTime>
#include <cstdint>

#include "ui/dialogs/update/update_check_worker.h"
#include "ui/dialogs/update/update_feed.h"
#include "ui/dialogs/vorn_video_options.h"

bool manualUpdateCheckRequested = false;
UpdateChecker* updateChecker = nullptr;

UpdateCheckerThread::UpdateCheckerThread() : QThread(nullptr) { setObjectName(QStringLiteral("UpdateCheckerThread")); }

UpdateChecker::UpdateChecker() : QObject(nullptr), workerThread(new UpdateCheckerThread), worker(new UpdateCheckWorker) {
  worker->moveToThread(workerThread);
  connect(this, &UpdateChecker::beforeCheckForUpdates, worker, &UpdateCheckWorker::checkForUpdates_priv,
          Qt::QueuedConnection);
  connect(this, &UpdateChecker::terminateRequest, worker, &UpdateCheckWorker::onTerminateRequest,
          Qt::QueuedConnection);
  // The store handlers come first, so that every later receiver finds the record updated.
  connect(this, &UpdateChecker::newVerAvailable, this, &UpdateChecker::onNewVerAvailable);
  connect(this, &UpdateChecker::currentVerUpToDate, this, &UpdateChecker::onCurrentVerUpToDate);
  connect(this, &UpdateChecker::connectionError, this, &UpdateChecker::onCheckError);
  connect(this, &UpdateChecker::serverError, this, &UpdateChecker::onCheckError);
  // The worker's outcomes become ours on this thread.
  connect(worker, &UpdateCheckWorker::currentVerUpToDate, this, &UpdateChecker::currentVerUpToDate,
          Qt::QueuedConnection);
  connect(worker, &UpdateCheckWorker::newVerAvailable, this, &UpdateChecker::newVerAvailable, Qt::QueuedConnection);
  connect(worker, &UpdateCheckWorker::connectionError, this, &UpdateChecker::connectionError, Qt::QueuedConnection);
  connect(worker, &UpdateCheckWorker::serverError, this, &UpdateChecker::serverError, Qt::QueuedConnection);
  workerThread->start(QThread::InheritPriority);
}

UpdateChecker::~UpdateChecker() {
  // Nothing more is reported; outcomes already queued die with this object.
  disconnect(worker, nullptr, this, nullptr);
  // The worker's slot quits the thread, not this destructor. That also works when the thread has
  // only just started, since the queued call waits until the event loop runs.
  emit terminateRequest();
  workerThread->wait();
  // Possible from this thread only because the worker's own thread has ended.
  delete worker;
  delete workerThread;
  if (updateChecker == this) updateChecker = nullptr;
}

bool UpdateChecker::isCheckFinished() const { return worker->checkFinished.load(); }

// Read when a request is posted, so one already under way keeps its time-out.
void UpdateChecker::setTransferTimeout(int milliseconds) { worker->transferTimeoutMs = milliseconds; }

void UpdateChecker::checkForUpdates(bool isManual) {
  // Cleared here as well as in the worker, so that isCheckFinished() is false even before the
  // worker has taken up the queued request.
  worker->checkFinished = false;
  // An automatic check does not take back a manual request that is still marked.
  manualUpdateCheckRequested = manualUpdateCheckRequested || isManual;
  // Stamped on asking, not on success, so a failed check also postpones the next automatic one.
  if (globalOptions) globalOptions->LastUpdateCheckTime = int64_t(uint32_t(QDateTime::currentSecsSinceEpoch()));
  emit beforeCheckForUpdates();
}

void UpdateChecker::onNewVerAvailable(const QString& newAvailableVer, const QString& newVerDownloadURL,
                                      const QString& releaseNotesVer, const QString& releaseNotes) {
  if (!globalOptions) return;
  BaseOptions& options = *globalOptions;
  options.NextAvailableUpdateVer = newAvailableVer;
  options.NextAvailableUpdateUrl = newVerDownloadURL;
  // New notes are shown again at once.
  if (options.NextAvailableReleaseNotesVer != releaseNotesVer) options.LastReleaseNotesShownTime = 0;
  // Overwritten only after the comparison above, which needs the previous notes' version.
  options.NextAvailableReleaseNotesVer = releaseNotesVer;
  options.NextAvailableReleaseNotes = releaseNotes;
}

// With the running version stored, newerVersionKnown compares equal texts and answers false.
void UpdateChecker::onCurrentVerUpToDate() {
  if (!globalOptions) return;
  globalOptions->NextAvailableUpdateVer = runningVersionText();
  globalOptions->NextAvailableUpdateUrl.clear();
  globalOptions->NextAvailableReleaseNotesVer.clear();
  globalOptions->NextAvailableReleaseNotes.clear();
}

// Serves both error signals. An update known from an earlier check is forgotten too, so nothing is
// offered until a later check finds it again.
void UpdateChecker::onCheckError() {
  manualUpdateCheckRequested = false;
  if (!globalOptions) return;
  globalOptions->NextAvailableUpdateVer.clear();
  globalOptions->NextAvailableUpdateUrl.clear();
  globalOptions->NextAvailableReleaseNotesVer.clear();
  globalOptions->NextAvailableReleaseNotes.clear();
}
