#pragma once
// What the update service's answer means: the version comparison and the
// decision over the received feed. Pure functions of their arguments (Qt
// Core only), shared by the update checker, its tests and the feed's fuzz
// target.
#include <QByteArray>
#include <QString>

// The version of this program as the update service and the preferences know it.
QString runningVersionText();

// Compares two dotted version texts part by part as base-10 integers: the
// first difference (a's part minus b's, limited to the int range), or 0 when
// all parts are equal. A negative result means b is newer. error is set (and
// the result is 0) when the texts have different numbers of parts or a part
// up to the first difference is not an integer. Parts after the first
// difference are not looked at.
int compareVersions(const QString& a, const QString& b, bool& error);

// The outcome of one update check's answer, decided at the end of the feed's
// first item (later items are never read).
struct UpdateFeedDecision {
  enum Outcome {
    upToDate,    // no item, an empty or truncated answer, or a version not newer
    newVersion,  // the four texts below are set
    serverError  // malformed XML, or a first item without a usable link, enclosure or version
  };
  Outcome outcome = upToDate;
  QString version;              // the enclosure's version
  QString downloadUrl;          // the item's link (http:// or https://)
  QString releaseNotesVersion;  // the releaseNotes element's version, empty when absent
  QString releaseNotes;         // rich text
};

// Reads the whole answer as the feed and decides against runningVersionText().
UpdateFeedDecision decideUpdateFeed(const QByteArray& feed);
