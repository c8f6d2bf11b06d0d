#pragma once
// Openers of the product's web pages, its support mailbox, the installation's
// documents and the help file, and the About box of the host glue. Links to
// the site's own pages carry the source tag "s" in their query. When the
// desktop cannot open an address, the link fallback dialog shows it.
// Interface thread only.
#include <QString>
#include <QUrl>

// The site's secure address without a trailing slash, and the support
// mailbox. Settings of our own: VV_PRODUCT_SITE_ADDRESS and
// VV_SUPPORT_EMAIL_ADDRESS replace the built-in values.
QString productSiteAddress();
QString supportEmailAddress();

QString webSourceTag();
// Appends the item "s" = webSourceTag() after the query's items.
void addWebSourceTag(QUrl& url);

// Tags the address when asked, opens it with the desktop services, and
// shows the link fallback (with the tagged address) when that fails.
void openUrl(QUrl& url, bool tagged);
void openUrl(const QString& address, bool tagged);
// Only web addresses (http, https): anything else goes to the link fallback
// without being opened. For addresses from outside, such as the update feed.
void openWebUrl(const QString& address, bool tagged);
// Opens a local file; the fallback shows the path.
void openLocalDocument(const QString& path);

void openSitePage(const QString& path);
void openHomePage();
void openHowToUsePage();
void openReportBugPage();
void openForumPage();
void openSupportEmail();
void openReadMe();
void openWhatsNew();

// first: the About box in mode 0; else second: mode 1; else nothing.
void showAboutDialog(bool first, bool second);

// Opens the help document, or tells the user it is missing. The topic is not used.
void showHelp(int topic);
