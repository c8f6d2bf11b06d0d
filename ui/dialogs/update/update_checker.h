#pragma once
// The update check: asks the update service (update_request.h) whether a
// newer version exists and stores the outcome in the preferences record
// (globalOptions), from where the editing window offers the update.
//
// UpdateChecker is the interface thread's side: it is created, asked and
// deleted there, its four outcome signals arrive there, and its store
// handlers write the preferences record there (they are connected first, so
// later receivers find the record updated). The request, the reply and the
// feed are handled by a worker on the checker's own thread
// (UpdateCheckerThread), which reports each outcome once per check.
//
// A check asked while one is outstanding is dropped. Each check ends with
// exactly one outcome: up to date, a new version, a connection error (no
// connection, a refused or silent server, HTTP errors other than 405) or a
// server error (HTTP 405, an unusable feed, more than 5 redirects or one to
// another scheme than http or https or from https to http, an answer above
// 1 MiB). Deleting the checker aborts the outstanding request; nothing is
// reported after the destructor has begun.
#include <QObject>
#include <QString>
#include <QThread>

class UpdateCheckWorker;

// Set when a manual check starts, cleared when a check fails. While it is
// set the Preferences dialog keeps its "Check Now" button disabled.
// Interface thread only.
extern bool manualUpdateCheckRequested;

// The checker's thread: the toolkit's event loop, no work of its own.
class UpdateCheckerThread : public QThread {
  Q_OBJECT

 public:
  UpdateCheckerThread();
};

class UpdateChecker : public QObject {
  Q_OBJECT

 public:
  // Starts the checker's thread.
  UpdateChecker();
  // Stops the thread after aborting the outstanding request; returns once it has ended.
  ~UpdateChecker() override;
  UpdateChecker(const UpdateChecker&) = delete;
  UpdateChecker& operator=(const UpdateChecker&) = delete;

  // No check is running. Any thread.
  bool isCheckFinished() const;
  // The time-out of a request without any transfer, 30000 ms by default;
  // when it passes the check ends with connectionError. For the next request.
  void setTransferTimeout(int milliseconds);
  // The checker's thread; it ends before the destructor returns.
  QThread* checkerThread() const { return workerThread; }

 public slots:
  // Stamps LastUpdateCheckTime and starts a check on the checker's thread.
  void checkForUpdates(bool isManual);

 signals:
  void currentVerUpToDate();
  void newVerAvailable(const QString& newAvailableVer, const QString& newVerDownloadURL, const QString& releaseNotesVer,
                       const QString& releaseNotes);
  void connectionError(const QString& error);
  void serverError();
  // Internal: queued to the worker on the checker's thread.
  void beforeCheckForUpdates();
  void terminateRequest();

 private slots:
  // The store handlers: write the preferences record, never the store.
  void onNewVerAvailable(const QString& newAvailableVer, const QString& newVerDownloadURL,
                         const QString& releaseNotesVer, const QString& releaseNotes);
  void onCurrentVerUpToDate();
  void onCheckError();

 private:
  UpdateCheckerThread* workerThread;
  UpdateCheckWorker* worker;
};

// The one checker of the process: the editing window creates it when it
// opens and none exists, and deletes it when it closes; the Preferences
// dialog reaches it here. Null while none exists (the destructor clears it).
extern UpdateChecker* updateChecker;
