#include "ui/dialogs/update/update_available_dialog.h"

#include <QGuiApplication>
#include <QPalette>
#include <QScreen>
#include <QShowEvent>
#include <QTextDocument>
#include <QUrl>
#include <cmath>

#include "ui/editor/layout_helpers.h"
#include "ui/editor/web_links.h"
#include "ui/editor/widget_helpers.h"
#include "ui/widgets/application_stylist.h"

namespace {

QString downloadAreaText() { return UpdateAvailableDialog::tr("Click here to visit the download area"); }

// The screen the dialog opens on: its parent's, else the primary one.
QSize desktopSize(const QWidget* parent) {
  const QList<QScreen*> screens = QGuiApplication::screens();
  if (screens.isEmpty()) return QSize(800, 600);
  int index = parent ? screenIndexOfWidget(parent->window()) : -1;
  if (index < 0 || index >= screens.size()) return QGuiApplication::primaryScreen()->geometry().size();
  return screens[index]->geometry().size();
}

int twoThirds(int size) { return int(std::lround(std::lround(2.0 * size) / 3.0)); }

}  // namespace

UpdateAvailableDialog::UpdateAvailableDialog(QWidget* parent) : QDialog(parent, Qt::WindowTitleHint) {
  setupUi(this);
  setSmallFontOnChildren(this, 0x2ff);
  const QSize desktop = desktopSize(parent);
  setMaximumSize(twoThirds(desktop.width()), twoThirds(desktop.height()));
  releaseNotesText->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
  // Links of the notes are opened here, and only web links.
  releaseNotesText->setOpenLinks(false);
  releaseNotesText->setOpenExternalLinks(false);
  connect(releaseNotesText, &QTextBrowser::anchorClicked, this, &UpdateAvailableDialog::onReleaseNotesLinkClicked);
  if (applicationStylist)
    connect(applicationStylist, &ApplicationStylist::styleApplied, this, &UpdateAvailableDialog::onStylistStyleChanged);
}

void UpdateAvailableDialog::setVersionInfo(const QString& version, const QString& releaseNotes,
                                           const QString& downloadUrl) {
  keptVersion = version;
  keptReleaseNotes = releaseNotes;
  keptDownloadUrl = downloadUrl;
  updateTextLabel->setText(tr("A new version of Vorn Video is available\nfor download: Vorn Video %1").arg(version));
  QPalette palette = updateTextLabel->palette();
  if (applicationStylist) applicationStylist->applyLinkPalette(palette);
  const QString colorName = palette.color(QPalette::Active, QPalette::WindowText).name();
  urlLabel->setText(downloadLinkHtml(downloadUrl, colorName, downloadAreaText()));
  // The notes' links in the same colour.
  releaseNotesText->document()->setDefaultStyleSheet(QStringLiteral("a { color: %1; }").arg(colorName));
  releaseNotesText->setHtml(releaseNotes);
}

void UpdateAvailableDialog::onStylistStyleChanged() { setVersionInfo(keptVersion, keptReleaseNotes, keptDownloadUrl); }

void UpdateAvailableDialog::onReleaseNotesLinkClicked(const QUrl& url) {
  if (!isWebAddress(url)) return;
  QUrl address = url;
  openUrl(address, false);
}

void UpdateAvailableDialog::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  updateTextLabel->resize(updateTextLabel->sizeHint());
  urlLabel->resize(urlLabel->sizeHint());
  const QSizeF document = releaseNotesText->document()->size();
  const int documentWidth = int(std::lround(document.width()));
  const int documentHeight = int(std::lround(document.height()));
  // Measured to the browser's viewport, so that its frame is counted and
  // short notes show without a scroll bar.
  const QWidget* viewport = releaseNotesText->viewport();
  const int dw = width() - viewport->width();
  const int dh = height() - viewport->height();
  const int h = documentHeight + dh;
  const int w = std::max(h * 4 / 3, documentWidth + dw);
  resize(w, h);
  // The toolkit centred the dialog on the window at the size it had before;
  // centred again at the size it has now.
  centerOnParentWindow(this);
}
