#pragma once
// The update dialog: tells the user that a newer version exists, shows its
// release notes and a link to the download page, and offers to silence
// these notes. It stores nothing; its opener reads doNotShowAganCheckBox
// after it has closed (update_offer.h). Interface thread only.
//
// Every address shown comes from the update feed, so none is trusted: the
// download link appears only for an http or https address and is escaped
// into the markup, and links in the release notes open only when they are
// http or https (nothing is followed inside the text browser).
#include <QDialog>
#include <QString>

#include "ui/dialogs/update/update_link.h"
#include "ui_update_available_dialog.h"

class QShowEvent;
class QUrl;

class UpdateAvailableDialog : public QDialog, public Ui::UpdateAvailableDialog {
  Q_OBJECT

 public:
  explicit UpdateAvailableDialog(QWidget* parent);

  // Fills the version line, the download link (in the theme's link colour)
  // and the release notes (rich text), and keeps the three texts.
  void setVersionInfo(const QString& version, const QString& releaseNotes, const QString& downloadUrl);

 protected:
  // Fits the dialog to the release notes, within its maximum size.
  void showEvent(QShowEvent* e) override;

 protected slots:
  // The link colour follows the theme.
  void onStylistStyleChanged();

 private slots:
  void onReleaseNotesLinkClicked(const QUrl& url);

 private:
  QString keptVersion;
  QString keptReleaseNotes;
  QString keptDownloadUrl;
};
