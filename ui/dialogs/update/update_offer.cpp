/*
 * Decides from the stored preferences whether a check or an offer of release notes is due, and
 * runs the offer. The callers supply the time in seconds, so the due tests depend only on their
 * arguments. The dialog is reached through a replaceable runner; while none is set, the real one
 * opens.
 */
#include "ui/dialogs/update/update_offer.h"

#include "ui/dialogs/base_options.h"
#include "ui/dialogs/update/update_available_dialog.h"
#include "ui/dialogs/update/update_feed.h"
#include "ui/editor/widget_helpers.h"

namespace {

UpdateDialogRunner& dialogRunner() {
  static UpdateDialogRunner runner;
  return runner;
}

bool runRealDialog(QWidget* parent, const QString& version, const QString& releaseNotes, const QString& downloadUrl) {
  UpdateAvailableDialog dialog(messageBoxParent(parent));
  dialog.setVersionInfo(version, releaseNotes, downloadUrl);
  dialog.exec();
  return dialog.doNotShowAganCheckBox->isChecked();
}

}  // namespace

// Texts that cannot be compared, such as the empty one stored after a failed check, count as no
// newer version.
bool newerVersionKnown(const BaseOptions& options) {
  bool error = false;
  const int order = compareVersions(options.NextAvailableUpdateVer, runningVersionText(), error);
  return order > 0 && !error;
}

bool automaticUpdateCheckDue(const BaseOptions& options, int64_t now) {
  if (!options.CheckForUpdates || newerVersionKnown(options)) return false;
  // More than 7 days (7 * 86400 = 604800 s) must have passed; at exactly 7 days the check is not
  // yet due.
  return now - int64_t(uint32_t(options.LastUpdateCheckTime)) > 604800;
}

// The notes return after more than 2 days (172800 s), or at once when the shown time is 0, as the
// checker sets it for new notes.
bool releaseNotesOfferDue(const BaseOptions& options, int64_t now) {
  return options.CheckForUpdates && newerVersionKnown(options) && !options.NextAvailableReleaseNotes.isEmpty() &&
         options.LastSkippedReleaseNotesVer != options.NextAvailableReleaseNotesVer &&
         now - options.LastReleaseNotesShownTime > 172800;
}

// Hands back the previous runner, so that the caller can restore it.
UpdateDialogRunner setUpdateDialogRunner(UpdateDialogRunner runner) {
  UpdateDialogRunner previous = std::move(dialogRunner());
  dialogRunner() = std::move(runner);
  return previous;
}

void offerReleaseNotes(BaseOptions& options, QWidget* parent, int64_t now) {
  // Stamped before the dialog runs, because its event loop may lead to another due test while it
  // is open.
  options.LastReleaseNotesShownTime = now;
  const UpdateDialogRunner& runner = dialogRunner();
  const bool skip = runner ? runner(parent, options.NextAvailableUpdateVer, options.NextAvailableReleaseNotes,
                                    options.NextAvailableUpdateUrl)
                           : runRealDialog(parent, options.NextAvailableUpdateVer, options.NextAvailableReleaseNotes,
                                           options.NextAvailableUpdateUrl);
  if (!skip) return;
  // Copied before the clearing below. It keeps these notes silent even when the next check stores
  // them again.
  options.LastSkippedReleaseNotesVer = options.NextAvailableReleaseNotesVer;
  options.NextAvailableReleaseNotesVer.clear();
  options.NextAvailableReleaseNotes.clear();
}
