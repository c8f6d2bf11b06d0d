#pragma once
// What the editing window does with the update check when it opens: whether
// an automatic check is due, whether the release notes of a known newer
// version are to be shown, and showing them in the update dialog with the
// user's choice to skip them stored in the preferences record. Interface
// thread only; times are seconds since 1970 UTC.
#include <QString>
#include <cstdint>
#include <functional>

class BaseOptions;
class QWidget;

// compareVersions(NextAvailableUpdateVer, the running version) is above 0 without error.
bool newerVersionKnown(const BaseOptions& options);
// CheckForUpdates is on, no newer version is known, and more than seven days
// (604800 s) have passed since LastUpdateCheckTime (an unsigned 32-bit time).
bool automaticUpdateCheckDue(const BaseOptions& options, int64_t now);
// CheckForUpdates is on, a newer version is known, its release notes are
// not empty and not skipped (LastSkippedReleaseNotesVer), and more than two
// days (172800 s) have passed since LastReleaseNotesShownTime.
bool releaseNotesOfferDue(const BaseOptions& options, int64_t now);

// Runs the update dialog modally for the version, notes and address; true
// when its "Do not show this message again" box was checked at the end.
using UpdateDialogRunner = std::function<bool(QWidget* parent, const QString& version, const QString& releaseNotes,
                                              const QString& downloadUrl)>;
// Replaces the runner (tests install theirs); an empty function restores
// the real dialog. Returns the previous runner.
UpdateDialogRunner setUpdateDialogRunner(UpdateDialogRunner runner);

// LastReleaseNotesShownTime := now, then the dialog with the parent over
// NextAvailableUpdateVer, NextAvailableReleaseNotes and NextAvailableUpdateUrl.
// A checked skip box sets LastSkippedReleaseNotesVer to
// NextAvailableReleaseNotesVer and empties NextAvailableReleaseNotesVer and
// NextAvailableReleaseNotes. Writes the record, not the store.
void offerReleaseNotes(BaseOptions& options, QWidget* parent, int64_t now);
