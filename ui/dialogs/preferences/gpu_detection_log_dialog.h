#pragma once
// The "GPU Troubleshooting" window of the Performance tab: the device
// detection log of this run and the two switches that allow or forbid CUDA
// and OpenCL devices from the next start on. "Close" writes both switches
// (telling the user first when they differ from those the running process
// started with); Escape and the close button write nothing. Interface
// thread only.
#include <QDialog>

#include "ui/widgets/dpi_ready.h"

class QCheckBox;
class QDialogButtonBox;
class QLabel;
class QPlainTextEdit;

class GPUDetectionLogDialog : public QDialog, public DPIReady {
  Q_OBJECT

 public:
  explicit GPUDetectionLogDialog(QWidget* parent);
  ~GPUDetectionLogDialog() override;

  // Forgets the switch values kept for the process (tests start afresh).
  static void resetSwitchesAtFirstOpen();

  QLabel* logTitleLabel;
  QPlainTextEdit* logView;
  QCheckBox* cudaSupportCheckBox;
  QCheckBox* openCLSupportCheckBox;
  QLabel* noteLabel;
  QDialogButtonBox* buttonBox;
  bool cudaSupportAtFirstOpen = true;
  bool openCLSupportAtFirstOpen = true;

 protected:
  // Opens centred on the dialog that opened it, wholly on its screen.
  void showEvent(QShowEvent* event) override;

 private Q_SLOTS:
  void onButtonsAccepted();
};
