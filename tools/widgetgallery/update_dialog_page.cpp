// The update available dialog with short release notes (update-dialog-short)
// and with notes longer than the dialog may grow (update-dialog-long).
#include <QString>

#include "tools/widgetgallery/gallery_page.h"
#include "ui/dialogs/update/update_available_dialog.h"

namespace {

// Builds an UpdateAvailableDialog with HTML release notes and returns it unshown. Two thin
// wrappers choose the length, 0 or 60 extra paragraphs, and are what the page registrations name.
QWidget* buildDialog(int changes) {
  QString notes = QStringLiteral(
      "<h3>Vorn Video 5.1</h3><p>This release brings a faster temporal filter and better profiles "
      "for dark footage. <a href=\"https://www.vornvideo.example/whatsnew\">What is new</a></p>");
  // A count of 0 skips the loop and leaves just the heading and introduction; 60 appends Change 1
  // to Change 60.
  for (int i = 1; i <= changes; ++i)
    notes += QStringLiteral("<p><b>Change %1.</b> The motion search keeps more detail in moving areas "
                            "and the spatial filter leaves fine textures alone.</p>")
                 .arg(i);
  // Created without a parent, so whoever calls the builder has to delete it.
  auto* dialog = new UpdateAvailableDialog(nullptr);
  dialog->setVersionInfo(QStringLiteral("5.1"), notes, QStringLiteral("https://www.vornvideo.example/download"));
  return dialog;
}

QWidget* buildShort() { return buildDialog(0); }
QWidget* buildLong() { return buildDialog(60); }

}  // namespace

VV_GALLERY_PAGE("update-dialog-short", buildShort);
VV_GALLERY_PAGE("update-dialog-long", buildLong);
