/*
 * Turns the feed's bytes into one decision in a single forward pass. decideUpdateFeed collects the
 * texts of the first item and at its end tag hands them to decideItem, which checks them and ranks
 * the enclosure's version against the running one with compareVersions. Nothing is kept between
 * calls. The feed's versions need as many parts as runningVersionText(), because a different count
 * is an error and not an order.
 */
#include "ui/dialogs/update/update_feed.h"

#include <QStringList>
#include <QXmlStreamReader>
#include <climits>
#include <cstdint>

QString runningVersionText() { return QStringLiteral("4.8.5"); }

// Parts are compared as numbers, not as text: "4.8.5" against "4.10.0" stops at the second part
// and gives 8 - 10 = -2, so the second version is newer.
int compareVersions(const QString& a, const QString& b, bool& error) {
  error = false;
  const QStringList partsA = a.split(QLatin1Char('.'));
  const QStringList partsB = b.split(QLatin1Char('.'));
  if (partsA.size() != partsB.size()) {
    error = true;
    return 0;
  }
  for (int i = 0; i < partsA.size(); ++i) {
    bool okA = false;
    bool okB = false;
    const int numberA = partsA[i].toInt(&okA, 10);
    const int numberB = partsB[i].toInt(&okB, 10);
    if (!okA || !okB) {
      error = true;
      return 0;
    }
    if (numberA != numberB) {
      // The difference of two ints may leave the int range; its sign is what counts.
      const int64_t difference = int64_t(numberA) - int64_t(numberB);
      // For example, 2147483647 against -1 differs by 2147483648, one more than an int holds, and
      // gives INT_MAX.
      if (difference > INT_MAX) return INT_MAX;
      if (difference < INT_MIN) return INT_MIN;
      return int(difference);
    }
  }
  return 0;
}

namespace {

bool isWebLink(const QString& link) {
  return link.startsWith(QLatin1String("http://")) || link.startsWith(QLatin1String("https://"));
}

// The decision at the end of the first item.
UpdateFeedDecision decideItem(const QString& link, const QString& enclosureUrl, const QString& enclosureVersion,
                              const QString& notesVersion, const QString& notes) {
  // Set to serverError in advance, so that each early return below reports an unusable item.
  UpdateFeedDecision decision;
  decision.outcome = UpdateFeedDecision::serverError;
  if (link.isEmpty() || !isWebLink(link)) return decision;
  if (enclosureUrl.isEmpty() || enclosureVersion.isEmpty()) return decision;
  bool error = false;
  const int order = compareVersions(runningVersionText(), enclosureVersion, error);
  if (error) return decision;
  // Running 4.8.5, an offered 4.8.5 gives 0 and 4.8.4 gives 1, both up to date; 4.9.0 gives -1 and
  // goes on as a new version.
  if (order >= 0) {
    decision.outcome = UpdateFeedDecision::upToDate;
    return decision;
  }
  decision.outcome = UpdateFeedDecision::newVersion;
  decision.version = enclosureVersion;
  // The user is sent to the item's link; the enclosure's address only has to be present.
  decision.downloadUrl = link;
  decision.releaseNotesVersion = notesVersion;
  decision.releaseNotes = notes;
  return decision;
}

}  // namespace

UpdateFeedDecision decideUpdateFeed(const QByteArray& feed) {
  QXmlStreamReader reader(feed);
  QString element;
  QString link;
  QString notes;
  QString notesVersion;
  QString enclosureUrl;
  QString enclosureVersion;
  while (!reader.atEnd()) {
    const QXmlStreamReader::TokenType token = reader.readNext();
    if (token == QXmlStreamReader::StartElement) {
      element = reader.name().toString();
      const QXmlStreamAttributes attributes = reader.attributes();
      if (element == QLatin1String("item")) {
        // Drops what was read before the item, such as a link of the enclosing channel.
        link.clear();
        notes.clear();
        enclosureUrl.clear();
        enclosureVersion.clear();
      } else if (element == QLatin1String("enclosure")) {
        enclosureUrl = attributes.value(QLatin1String("url")).toString().trimmed();
        const QString version = attributes.value(QLatin1String("version")).toString().trimmed();
        // An enclosure without a version keeps the one found earlier in the item.
        if (!version.isEmpty()) enclosureVersion = version;
      } else if (element == QLatin1String("releaseNotes")) {
        notes.clear();
        notesVersion = attributes.value(QLatin1String("version")).toString().trimmed();
      }
    } else if (token == QXmlStreamReader::EndElement) {
      // Returning here means that malformed XML after the first item goes unnoticed.
      if (reader.name() == QLatin1String("item"))
        return decideItem(link, enclosureUrl, enclosureVersion, notesVersion, notes);
    } else if (token == QXmlStreamReader::Characters && !reader.isWhitespace()) {
      // Text may arrive in several pieces, so each is trimmed and appended to what its element
      // already has.
      const QString text = reader.text().toString().trimmed();
      if (element == QLatin1String("link"))
        link += text;
      else if (element == QLatin1String("releaseNotes"))
        notes += text;
    }
    // An early end of the data is not treated as malformed: the loop then stops and the default
    // decision, upToDate, is returned.
    if (reader.hasError() && reader.error() != QXmlStreamReader::PrematureEndOfDocumentError) {
      UpdateFeedDecision decision;
      decision.outcome = UpdateFeedDecision::serverError;
      return decision;
    }
  }
  // The document is complete, ended early or is empty: no item decided.
  return UpdateFeedDecision{};
}
