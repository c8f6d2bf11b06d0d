#pragma once
// The checker thread's side of the update check (update_checker.h): the
// network manager, the outstanding reply, redirects and the answer's bytes.
// Lives on UpdateCheckerThread; every member but the two atomics is touched
// there only.
#include <QByteArray>
#include <QNetworkReply>
#include <QObject>
#include <QString>
#include <QUrl>
#include <atomic>

#include "ui/dialogs/update/update_feed.h"

class QNetworkAccessManager;

class UpdateCheckWorker : public QObject {
  Q_OBJECT

 public:
  // Limits of one check.
  static constexpr int maxRedirects = 5;
  static constexpr qint64 maxAnswerBytes = 1 << 20;

  UpdateCheckWorker();

  // Read on the interface thread; false from the interface's request until the outcome.
  std::atomic<bool> checkFinished{true};
  std::atomic<int> transferTimeoutMs{30000};

 signals:
  void currentVerUpToDate();
  void newVerAvailable(const QString& newAvailableVer, const QString& newVerDownloadURL, const QString& releaseNotesVer,
                       const QString& releaseNotes);
  void connectionError(const QString& error);
  void serverError();

 public slots:
  void checkForUpdates_priv();
  void onTerminateRequest();

 private slots:
  void onFeedReadyRead();
  void onFeedDownloadFinished();
  void onFeedError(QNetworkReply::NetworkError code);

 private:
  void post();
  // Lets the outstanding reply go: no more of its notifications arrive.
  void dropReply();
  // The check's one outcome, then checkFinished.
  void finish(const UpdateFeedDecision& decision);
  void finishWithConnectionError(const QString& error);
  void finishWithServerError();

  QNetworkReply* reply = nullptr;
  QNetworkAccessManager* networkManager = nullptr;
  bool abortCurrent = false;
  bool terminating = false;
  bool outcomeReported = false;  // this check's outcome has been emitted
  int redirects = 0;
  QUrl requestUrl;
  QByteArray requestBody;
  QByteArray answer;  // the feed as received so far
};
