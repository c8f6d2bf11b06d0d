#pragma once
// Links made from addresses that the update feed supplies. Qt Core only.
#include <QString>
#include <QUrl>

// An absolute http or https address with a host.
bool isWebAddress(const QUrl& url);
// "<a href="ADDRESS" style="color: COLOR; ">TEXT</a>" with the address in its
// encoded form and every part escaped for the markup; empty when the address
// is not a web address. The update dialog's and the Preferences dialog's
// download links are made this way.
QString downloadLinkHtml(const QString& address, const QString& colorName, const QString& text);
