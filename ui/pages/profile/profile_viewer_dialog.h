#pragma once
// The modal "Profile Viewer": one snapshot of the task's noise profile,
// computed while the dialog is built: the main noise sample as a picture,
// clipping, per-channel uniformity, overall quality, the noise levels
// (main sample, average, channel components, frequency bands, the bands
// judged against each other) and the fine-tuning completeness. It changes
// nothing in the profile. Its position is kept under "ProfileViewWin".
// Interface thread only.
#include <QDialog>

#include "ui/widgets/dpi_capable.h"
#include "ui_profile_viewer_dialog.h"

struct ExifInfo;
class Image;
class QGraphicsTextItem;
class QShortcut;
class VITask;

// The "Image Metadata" box's text: the camera data of the image the profile
// was built from, one item a line, or a note that the profile holds none.
QString cameraDataText(const ExifInfo& exif);

class ProfileViewerDialog : public QDialog, public Ui_profileViewerDialog, public DPICapable {
  Q_OBJECT

 public:
  ProfileViewerDialog(QWidget* parent, VITask* task);
  ~ProfileViewerDialog() override;

  // Runs the dialog modally over parent; the profile page's default viewer.
  static void run(QWidget* parent, VITask* task);

  VITask* task = nullptr;
  Image* sampleImage = nullptr;
  QShortcut* helpShortcut = nullptr;
  QGraphicsTextItem* noSampleItem = nullptr;  // the "Not saved in profile" text, when shown

 protected:
  void showEvent(QShowEvent* e) override;

 private Q_SLOTS:
  void onHelpShortcutActivated();
};
