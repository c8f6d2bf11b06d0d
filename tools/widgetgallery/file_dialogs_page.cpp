// The file dialogs as the editing window shows them (the toolkit's own, not
// the platform's): "Save Filter Preset As" over a folder of presets in the
// list view with a file selected, and "Load Noise Profile" in the detail
// view with its column headers (file-dialogs).
#include <QAbstractItemView>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QPixmap>
#include <QTemporaryDir>

#include "tools/widgetgallery/gallery_page.h"

namespace {

QPixmap shot(QFileDialog& dialog) {
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.resize(720, 420);
  dialog.move(0, 0);
  dialog.show();
  settle(600);  // the folder is listed in the background
  QPixmap picture = dialog.grab();
  dialog.hide();
  return picture;
}

QWidget* buildFileDialogs() {
  QTemporaryDir folder;
  const QDir dir(folder.path());
  dir.mkdir(QStringLiteral("Interviews"));
  dir.mkdir(QStringLiteral("Night Shots"));
  for (const char* name : {"Clean Default.vfp", "Low Light ISO 3200.vfp", "Slow Shutter 24p.vfp",
                           "Camera A ISO 800.dnp", "Camera B ISO 1600.dnp"}) {
    QFile file(dir.filePath(QString::fromLatin1(name)));
    if (file.open(QIODevice::WriteOnly)) file.write("x");
  }
  QList<QPixmap> shots;
  {
    QFileDialog save(nullptr, QStringLiteral("Save Filter Preset As"), folder.path(),
                     QStringLiteral("Filter Presets (*.vfp)"));
    save.setAcceptMode(QFileDialog::AcceptSave);
    save.setViewMode(QFileDialog::List);
    save.selectFile(dir.filePath(QStringLiteral("Low Light ISO 3200.vfp")));
    shots.append(shot(save));
  }
  {
    QFileDialog load(nullptr, QStringLiteral("Load Noise Profile"), folder.path(),
                     QStringLiteral("Noise Profiles (*.dnp)"));
    load.setAcceptMode(QFileDialog::AcceptOpen);
    load.setViewMode(QFileDialog::Detail);
    shots.append(shot(load));
  }
  return tiled(shots, 1);
}

}  // namespace

VV_GALLERY_PAGE("file-dialogs", buildFileDialogs);
