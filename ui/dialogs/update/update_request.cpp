/*
 * Builds the address and the body of an update check, both computed afresh on each call from the
 * environment or built-in host and the running version.
 */
#include "ui/dialogs/update/update_request.h"

#include "ui/dialogs/update/update_feed.h"

QString updateHostAddress() {
  QString host = qEnvironmentVariable("VV_UPDATE_HOST").trimmed();
  if (host.isEmpty()) host = QStringLiteral("http://updates.vornvideo.invalid");
  while (host.endsWith(QLatin1Char('/'))) host.chop(1);
  return host;
}

QUrl updateRequestUrl() {
  QUrl url(updateHostAddress() + QStringLiteral("/api/check-updates"), QUrl::StrictMode);
  const QString scheme = url.scheme();
  if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
    return QUrl();
  return url;
}

QByteArray updateRequestBody() {
  const QByteArray version = runningVersionText().toUtf8();
  QByteArray body("VVUC");
  body.append(char(0)).append(char(1));
  body.append(char((version.size() >> 8) & 0xff)).append(char(version.size() & 0xff));
  body.append(version);
  return body;
}
