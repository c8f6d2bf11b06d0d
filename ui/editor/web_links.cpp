/*
 * Builds the product's addresses and passes them to the desktop, turning to a fallback dialog when
 * an address or document cannot be opened. The named page openers end in the openUrl overloads,
 * where the source tag is added just before opening, while openWebUrl filters by scheme first.
 */
#include "ui/editor/web_links.h"

#include <QDesktopServices>
#include <QUrlQuery>

#include "host/shell/global_flags.h"
#include "ui/dialogs/application_folders.h"
#include "ui/editor/dialog_runners.h"
#include "ui/editor/message_boxes.h"
#include "ui/editor/widget_helpers.h"

namespace {

// A variable that is set but empty counts as unset, so the built-in value cannot be blanked out.
QString settingOrDefault(const char* variable, const char* builtIn) {
  const QString value = qEnvironmentVariable(variable);
  return value.isEmpty() ? QString::fromLatin1(builtIn) : value;
}

QString installationFolder() { return applicationFolders ? applicationFolders->installFolder : QString(); }

}  // namespace

QString productSiteAddress() {
  // Page paths begin with a slash, so a trailing one in a configured address would be doubled.
  QString address = settingOrDefault("VV_PRODUCT_SITE_ADDRESS", "https://www.vornvideo.example");
  while (address.endsWith(QLatin1Char('/'))) address.chop(1);
  return address;
}

QString supportEmailAddress() { return settingOrDefault("VV_SUPPORT_EMAIL_ADDRESS", "support@vornvideo.example"); }

QString webSourceTag() { return QStringLiteral("rae16412"); }

void addWebSourceTag(QUrl& url) {
  // Existing items are kept: "a=1" becomes "a=1&s=" followed by the tag. Tagging the same address
  // twice would add a second "s" item.
  QUrlQuery query(url.query(QUrl::PrettyDecoded));
  query.addQueryItem(QStringLiteral("s"), webSourceTag());
  url.setQuery(query);
}

// Changes the caller's url when tagged, which is why the fallback shows the address that was
// really tried.
void openUrl(QUrl& url, bool tagged) {
  if (tagged) addWebSourceTag(url);
  if (QDesktopServices::openUrl(url)) return;
  runUnableToOpenUrlDialog(messageBoxParent(nullptr), url.toString(QUrl::PrettyDecoded));
}

void openUrl(const QString& address, bool tagged) {
  QUrl url(address, QUrl::TolerantMode);
  openUrl(url, tagged);
}

void openWebUrl(const QString& address, bool tagged) {
  QUrl url(address, QUrl::TolerantMode);
  const QString scheme = url.scheme().toLower();
  // A file or mailto address, or one without a host, stops here. The dialog then gets the text as
  // received, not Qt's parsed form of it.
  if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
      url.host().isEmpty()) {
    runUnableToOpenUrlDialog(messageBoxParent(nullptr), address);
    return;
  }
  openUrl(url, tagged);
}

// fromLocalFile escapes characters such as "#" that would otherwise be read as parts of an
// address.
void openLocalDocument(const QString& path) {
  if (QDesktopServices::openUrl(QUrl::fromLocalFile(path))) return;
  runUnableToOpenUrlDialog(messageBoxParent(nullptr), path);
}

void openSitePage(const QString& path) { openUrl(productSiteAddress() + path, true); }
void openHomePage() { openSitePage(QString()); }
void openHowToUsePage() { openSitePage(QStringLiteral("/support/how-to-use")); }
void openReportBugPage() { openSitePage(QStringLiteral("/support/report-bug")); }
// Passed on without the source tag, as is the mail address below.
void openForumPage() { openUrl(productSiteAddress() + QStringLiteral("/vvforum/"), false); }
void openSupportEmail() { openUrl(QStringLiteral("mailto:") + supportEmailAddress(), false); }
void openReadMe() { openLocalDocument(installationFolder() + QStringLiteral("/ReadMe.txt")); }
void openWhatsNew() { openLocalDocument(installationFolder() + QStringLiteral("/WhatsNew.txt")); }

// first takes precedence when both are true.
void showAboutDialog(bool first, bool second) {
  if (first)
    runAboutDialog(nullptr, 0);
  else if (second)
    runAboutDialog(nullptr, 1);
}

void showHelp(int) {
  // The flag decides, and the disk is not examined here. The error box names the expected path.
  if (helpFilePresent) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(helpFilePath));
    return;
  }
  showError(QStringLiteral("Help file is missing:\n ") + helpFilePath +
            QStringLiteral("\n\nRe-installing Vorn Video may help to resolve this issue."));
}
