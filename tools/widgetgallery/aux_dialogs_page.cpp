// The auxiliary dialogs: the About box (about), the preset description in
// view and edit mode (preset-info), the link fallback for a web page, an
// e-mail address and a local file (link-fallback), and the three forms of
// the processing-skipped dialog as an older host shows them
// (processing-skipped).
#include <QApplication>
#include <QDialog>
#include <QPixmap>
#include <algorithm>
#include <memory>
#include <vector>

#include "host/shell/global_flags.h"
#include "tools/widgetgallery/gallery_page.h"
#include "ui/dialogs/about_dialog.h"
#include "ui/dialogs/plugin_disabled_dialog.h"
#include "ui/dialogs/preset_info_dialog.h"
#include "ui/dialogs/unable_to_open_url_dialog.h"

namespace {

// Shows each dialog in turn and stacks their pictures, 8 pixels apart, on grey.
QWidget* stacked(const std::vector<QDialog*>& dialogs) {
  QList<QPixmap> shots;
  for (QDialog* dialog : dialogs) {
    dialog->move(0, 0);
    dialog->show();
    settle(250);
    shots.append(dialog->grab());
    dialog->hide();
  }
  return tiled(shots, 1);
}

QWidget* buildAbout() {
  AboutDialog dialog(nullptr);
  return stacked({&dialog});
}

QWidget* buildPresetInfo() {
  const QString description = QStringLiteral(
      "Low light interviews, indoor, ISO 3200\n"
      "\n"
      "        Temporal  >  Temporal Filter  >  Radius  =  2\n"
      "        Spatial  >  Spatial Filter  >  Noise Reduction Amount  >  Luminance  =  85%\n"
      "        Spatial  >  Spatial Filter  >  Noise Reduction Amount  >  Components  >  Very Low  =  100%\n"
      "        Sharpening  >  Amount  =  30%\n"
      "\n"
      "Keeps skin texture; raise the temporal radius for static shots.");
  PresetInfoDialog view(nullptr, description, 2047, true);
  PresetInfoDialog edit(nullptr, description, 2047, false);
  edit.commentTextEdit->moveCursor(QTextCursor::End);
  edit.commentTextEdit->insertPlainText(QStringLiteral(" Edited."));
  return stacked({&view, &edit});
}

QWidget* buildLinkFallback() {
  UnableToOpenURLDialog web(nullptr, QStringLiteral("https://www.vornvideo.example/support/how-to-use?s=rae16412"));
  UnableToOpenURLDialog mail(nullptr, QStringLiteral("mailto:support@vornvideo.example"));
  UnableToOpenURLDialog file(nullptr, QStringLiteral("/opt/vornvideo/ReadMe.txt"));
  return stacked({&web, &mail, &file});
}

QWidget* buildProcessingSkipped() {
  // The purge texts as global set-up sets them for a host older than 13.2.
  const char* note = reenableCacheHint;
  const char* instruction = purgeCacheHint;
  reenableCacheHint =
      "Important!\nAfter Vorn Video processing is re-enabled please clean After Effects caches for consistent "
      "rendering.";
  purgeCacheHint =
      "Please clean After Effects caches for consistent rendering.\n\nTo clean caches please select in After Effects "
      "menu: Edit > Purge > All";
  PluginDisabledDialog question(nullptr, PluginDisabledDialog::kQuestion);
  PluginDisabledDialog skipped(nullptr, PluginDisabledDialog::kSkippedNotice);
  PluginDisabledDialog reenabled(nullptr, PluginDisabledDialog::kReenabledNotice);
  reenableCacheHint = note;
  purgeCacheHint = instruction;
  return stacked({&question, &skipped, &reenabled});
}

}  // namespace

VV_GALLERY_PAGE("about", buildAbout);
VV_GALLERY_PAGE("preset-info", buildPresetInfo);
VV_GALLERY_PAGE("link-fallback", buildLinkFallback);
VV_GALLERY_PAGE("processing-skipped", buildProcessingSkipped);
