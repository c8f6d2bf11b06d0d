// The update feed: the decision over a service's answer, and the download
// link the update dialog makes of the address it yields.
#include <QByteArray>
#include <QUrl>

#include "tests/fuzz/fuzz_checks.h"
#include "ui/dialogs/update/update_feed.h"
#include "ui/dialogs/update/update_link.h"

namespace fuzzcheck {

namespace {

// Tells whether a decision carries no text at all; used for the outcomes that have nothing to
// offer.
bool allEmpty(const UpdateFeedDecision& d) {
  return d.version.isEmpty() && d.downloadUrl.isEmpty() && d.releaseNotesVersion.isEmpty() &&
         d.releaseNotes.isEmpty();
}

// The link holds one anchor of ours: nothing in the address adds markup.
std::string checkLink(const QString& address) {
  // The colour and label are fixed and hold no markup characters, so any surplus found below can
  // only come from the address.
  const QString html = downloadLinkHtml(address, QStringLiteral("#102030"), QStringLiteral("Download"));
  // No link is the right answer only for something that is no web address, judged after trimming
  // and tolerant parsing.
  if (html.isEmpty()) return isWebAddress(QUrl(address.trimmed(), QUrl::TolerantMode)) ? "a web address gave no link" : "";
  // One anchor has an opening and a closing tag, so two of each angle bracket, and two quoted
  // attribute values, so four quotes. A raw quote in the address would make five.
  if (html.count(QLatin1Char('<')) != 2 || html.count(QLatin1Char('>')) != 2 || html.count(QLatin1Char('"')) != 4)
    return "the address added markup to the link: " + html.toStdString();
  // The 6 skips the characters of href=" so that start is the first character of the address
  // itself.
  const int start = html.indexOf(QLatin1String("href=\"")) + 6;
  const QUrl href(html.mid(start, html.indexOf(QLatin1Char('"'), start) - start), QUrl::StrictMode);
  if (!isWebAddress(href)) return "the link points at no web address: " + html.toStdString();
  return "";
}

}  // namespace

std::string updateFeed(const uint8_t* data, size_t size) {
  const QByteArray feed(reinterpret_cast<const char*>(data), int(size));
  const UpdateFeedDecision decision = decideUpdateFeed(feed);
  // The same bytes are decided twice, so a result that depends on leftover state shows as a
  // difference.
  const UpdateFeedDecision again = decideUpdateFeed(feed);
  if (again.outcome != decision.outcome || again.version != decision.version ||
      again.downloadUrl != decision.downloadUrl || again.releaseNotes != decision.releaseNotes)
    return "two decisions over the same bytes differ";
  if (decision.outcome != UpdateFeedDecision::newVersion) {
    if (!allEmpty(decision)) return "an outcome without a new version carries texts";
    return "";
  }
  if (!decision.downloadUrl.startsWith(QLatin1String("http://")) &&
      !decision.downloadUrl.startsWith(QLatin1String("https://")))
    return "a new version with a link of another scheme: " + decision.downloadUrl.toStdString();
  // Starts as true, so a comparison that never sets it counts as failed.
  bool error = true;
  // A negative order means the running version is the older one; 0, the same version, must not be
  // offered as new.
  const int order = compareVersions(runningVersionText(), decision.version, error);
  if (error || order >= 0) return "a new version that is not newer: " + decision.version.toStdString();
  // Swapping the arguments must turn the sign: -1 one way and 0 the other is a failure.
  bool reverseError = true;
  if (compareVersions(decision.version, runningVersionText(), reverseError) <= 0 || reverseError)
    return "the comparison is not antisymmetric for " + decision.version.toStdString();
  return checkLink(decision.downloadUrl);
}

}  // namespace fuzzcheck
