/*
 * Decides which feed addresses may become links and builds their markup, with isWebAddress as the
 * gate.
 */
#include "ui/dialogs/update/update_link.h"

bool isWebAddress(const QUrl& url) {
  const QString scheme = url.scheme();
  return url.isValid() && !url.isRelative() && !url.host().isEmpty() &&
         (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

QString downloadLinkHtml(const QString& address, const QString& colorName, const QString& text) {
  const QUrl url(address.trimmed(), QUrl::TolerantMode);
  if (!isWebAddress(url)) return QString();
  // One arg() call fills all three places in a single pass; chained calls could take a %20 in the
  // encoded address for a place marker.
  return QStringLiteral("<a href=\"%1\" style=\"color: %2; \">%3</a>")
      .arg(url.toString(QUrl::FullyEncoded).toHtmlEscaped(), colorName.toHtmlEscaped(), text.toHtmlEscaped());
}
