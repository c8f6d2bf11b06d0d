#pragma once
// The About box: a small frameless modal window with the product logo and,
// under it, a panel with the product name, the version and a link line to
// the product's home page. A left click outside the link line closes it.
// Opened with no parent by the host's About command and by the editor's
// Help menu, both with exec(). Interface thread only.
#include <QBrush>
#include <QDialog>
#include <QPixmap>
#include <QRect>

#include "ui/dialogs/window_placement.h"
#include "ui/widgets/dpi_capable.h"
#include "ui_about_dialog.h"

class QMouseEvent;

class AboutDialog : public QDialog, public Ui_aboutDialog, public DPICapable {
  Q_OBJECT

 public:
  explicit AboutDialog(QWidget* parent);
  ~AboutDialog() override;

  // The editor window the box opens over: the open one while it is visible,
  // else null (the box then goes by the stored "JobWin" placement).
  static QWidget* visibleEditorWindow();
  // The index of the screen the box opens on: the one under the centre of
  // editorFrame when an editor window is visible (editorFrame not null);
  // else the one on which the stored placement (blob of blobSize bytes as
  // read) puts a new window of probeFrame; else the primary screen.
  static int placementScreen(const QRect* editorFrame, const unsigned char* blob, int blobSize, const QRect& probeFrame,
                             const PlacementScreens& screens);

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;

 private Q_SLOTS:
  void copyrightLabelLinkActivated();

 private:
  void placeOnScreen();

  QPixmap logoPixmap;
  QPixmap panelPixmap;
  QBrush panelBrush;
};

// The product version as the About box shows it.
inline constexpr const char* kAboutVersionText = "Version: 4.8.5  (64-bit)";
inline constexpr const char* kAboutBuildText = "Build 4.8.5.0, 64-bit";
