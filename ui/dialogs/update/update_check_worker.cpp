/*
 * Runs one update check as a chain of network callbacks: the request is prepared and posted, the
 * answer's bytes are gathered, a redirect is posted again, and the complete feed goes to
 * decideUpdateFeed. A check that is not terminated ends in finish or finishWithConnectionError,
 * which let the reply go, set checkFinished and emit one signal. The shared state is reply: while
 * it is set a check is outstanding, and the handlers ignore notifications from another reply.
 * Termination is final: once terminating is set, no later check starts.
 */
#include "ui/dialogs/update/update_check_worker.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkRequest>
#include <QThread>
#include <QVariant>

#include "ui/dialogs/update/update_request.h"

namespace {

bool isWebScheme(const QString& scheme) { return scheme == QLatin1String("http") || scheme == QLatin1String("https"); }

}  // namespace

// Without a parent, because an object that has one cannot be moved to another thread. No network
// object is made here, since the constructor still runs on the creator's thread.
UpdateCheckWorker::UpdateCheckWorker() : QObject(nullptr) {}

void UpdateCheckWorker::checkForUpdates_priv() {
  // A check is outstanding: it goes on, this request is dropped.
  if (terminating || reply) return;
  // Cleared again although the asking side has done so: an earlier check may have ended in between
  // and set it to true.
  checkFinished = false;
  outcomeReported = false;
  redirects = 0;
  // Made by the first check and not in the constructor, so that it belongs to the thread this slot
  // runs on; later checks use it again.
  if (!networkManager) networkManager = new QNetworkAccessManager(this);
  requestBody = updateRequestBody();
  requestUrl = updateRequestUrl();
  if (!requestUrl.isValid()) {
    finishWithConnectionError(QStringLiteral("The update address is not a web address: ") + updateHostAddress());
    return;
  }
  const QList<QNetworkProxy> proxies = QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(requestUrl));
  if (terminating) return;
  if (!proxies.isEmpty()) networkManager->setProxy(proxies.first());
  post();
}

// Sends requestBody to requestUrl, both for the first request and after each redirect. The answer
// is emptied first, so that the body of a redirect does not end up in front of the feed.
void UpdateCheckWorker::post() {
  if (terminating) return;
  abortCurrent = false;
  answer.clear();
  QNetworkRequest request(requestUrl);
  request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("VornVideo/") + runningVersionText());
  request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/octet-stream"));
  // Redirects are followed here, within the check's limits; no cookies go
  // out or are kept, and nothing comes from a cache.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
  request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
  request.setTransferTimeout(transferTimeoutMs.load());
  reply = networkManager->post(request, requestBody);
  connect(reply, &QNetworkReply::readyRead, this, &UpdateCheckWorker::onFeedReadyRead);
  connect(reply, &QNetworkReply::finished, this, &UpdateCheckWorker::onFeedDownloadFinished);
  connect(reply, &QNetworkReply::errorOccurred, this, &UpdateCheckWorker::onFeedError);
}

void UpdateCheckWorker::onFeedReadyRead() {
  if (terminating || !reply || sender() != reply) return;
  const QByteArray chunk = reply->readAll();
  // Tested before appending, so the collected answer cannot pass 1048576 bytes; an answer of
  // exactly that size is still accepted.
  if (answer.size() + chunk.size() > maxAnswerBytes) {
    finishWithServerError();
    return;
  }
  answer += chunk;
}

void UpdateCheckWorker::onFeedDownloadFinished() {
  if (terminating || !reply || sender() != reply) return;
  if (abortCurrent) {
    dropReply();
    return;
  }
  if (reply->error() != QNetworkReply::NoError) {
    // Normally reported by onFeedError already.
    onFeedError(reply->error());
    return;
  }
  const QVariant target = reply->attribute(QNetworkRequest::RedirectionTargetAttribute);
  if (target.isValid()) {
    // A relative target takes its missing parts from the address just asked, so requestUrl must
    // still hold that address here.
    const QUrl next = requestUrl.resolved(target.toUrl());
    const bool downgrade = requestUrl.scheme() == QLatin1String("https") && next.scheme() == QLatin1String("http");
    dropReply();
    // The count goes up before the test: the fifth redirect makes it 5 and is followed, the sixth
    // makes it 6 and ends the check.
    if (++redirects > maxRedirects || !next.isValid() || next.host().isEmpty() || !isWebScheme(next.scheme()) ||
        downgrade) {
      finishWithServerError();
      return;
    }
    // The same body and headers go to the new address.
    requestUrl = next;
    post();
    return;
  }
  // Bytes that onFeedReadyRead has not taken yet fall under the same limit.
  const QByteArray rest = reply->readAll();
  if (answer.size() + rest.size() > maxAnswerBytes) {
    finishWithServerError();
    return;
  }
  answer += rest;
  const QByteArray feed = answer;
  dropReply();
  finish(decideUpdateFeed(feed));
}

// Ending the check here disconnects the reply, so the finished notification that follows an error
// no longer reaches onFeedDownloadFinished.
void UpdateCheckWorker::onFeedError(QNetworkReply::NetworkError code) {
  if (terminating || !reply) return;
  if (sender() && sender() != reply) return;
  // Qt reports HTTP 405 with this code.
  if (code == QNetworkReply::ContentOperationNotPermittedError)
    finishWithServerError();
  else if (code == QNetworkReply::OperationCanceledError)
    // We let go of the replies we abort ourselves, so this is the transfer time-out.
    finishWithConnectionError(QStringLiteral("The update server did not answer within %1 s.")
                                  .arg(QString::number(transferTimeoutMs.load() / 1000.0)));
  else
    finishWithConnectionError(reply->errorString());
}

// Called from the thread's event loop and not from inside a reply's notification, so the reply can
// be deleted at once. It is disconnected before abort(), which would otherwise call the handlers,
// and deleted before the manager, which owns its replies.
void UpdateCheckWorker::onTerminateRequest() {
  terminating = true;
  if (reply) {
    abortCurrent = true;
    QNetworkReply* outstanding = reply;
    reply = nullptr;
    outstanding->disconnect(this);
    outstanding->abort();
    delete outstanding;
  }
  delete networkManager;
  networkManager = nullptr;
  // Leaves the event loop, which lets the wait() in UpdateChecker's destructor return.
  QThread::currentThread()->quit();
}

void UpdateCheckWorker::dropReply() {
  if (!reply) return;
  QNetworkReply* outstanding = reply;
  reply = nullptr;
  outstanding->disconnect(this);
  if (outstanding->isRunning() && outstanding->error() == QNetworkReply::NoError) outstanding->abort();
  // We may be inside one of its notifications.
  outstanding->deleteLater();
}

void UpdateCheckWorker::finish(const UpdateFeedDecision& decision) {
  dropReply();
  if (outcomeReported) return;
  outcomeReported = true;
  // Finished before the outcome is delivered, so that its receivers find the check ended.
  checkFinished = true;
  switch (decision.outcome) {
    case UpdateFeedDecision::upToDate:
      emit currentVerUpToDate();
      break;
    case UpdateFeedDecision::newVersion:
      emit newVerAvailable(decision.version, decision.downloadUrl, decision.releaseNotesVersion, decision.releaseNotes);
      break;
    case UpdateFeedDecision::serverError:
      emit serverError();
      break;
  }
}

void UpdateCheckWorker::finishWithServerError() {
  UpdateFeedDecision decision;
  decision.outcome = UpdateFeedDecision::serverError;
  finish(decision);
}

// Separate from finish because a feed decision has no outcome for a failed connection; the order
// of steps is the same.
void UpdateCheckWorker::finishWithConnectionError(const QString& error) {
  dropReply();
  if (outcomeReported) return;
  outcomeReported = true;
  checkFinished = true;
  emit connectionError(error);
}
