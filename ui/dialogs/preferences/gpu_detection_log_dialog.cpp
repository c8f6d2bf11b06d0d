/*
 * Shows the collected GPU detection log and edits two stored support switches. The constructor
 * takes the switch values into one process-wide record, once, and copies that record into each
 * dialog, while the check boxes start from what the store holds now. Accepting runs
 * onButtonsAccepted, which compares the boxes with the record to decide on the restart message and
 * then writes both switches. Rejecting goes straight to QDialog and leaves the store alone.
 */
#include "ui/dialogs/preferences/gpu_detection_log_dialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QVBoxLayout>

#include "gpu/device/gpu_log_text.h"
#include "host/shell/settings_store.h"
#include "ui/dialogs/gpu_support_switches.h"
#include "ui/editor/layout_helpers.h"
#include "ui/editor/message_boxes.h"
#include "host/shell/settings_file_format.h"

namespace {

// The switches the running process started with: read from the store when
// the first dialog of the process is built, kept afterwards.
struct SwitchesAtFirstOpen {
  // Stays false until a store was there to read from, so a dialog built without one does not fix
  // the defaults for the whole process.
  bool read = false;
  bool cuda = true;
  bool openCL = true;
};
SwitchesAtFirstOpen& switchesAtFirstOpen() {
  static SwitchesAtFirstOpen switches;
  return switches;
}

}  // namespace

void GPUDetectionLogDialog::resetSwitchesAtFirstOpen() { switchesAtFirstOpen() = SwitchesAtFirstOpen{}; }

GPUDetectionLogDialog::GPUDetectionLogDialog(QWidget* parent) : QDialog(parent), DPIReady(this) {
  setWindowTitle(QStringLiteral("GPU Troubleshooting"));
  setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

  auto* layout = new QVBoxLayout(this);
  logTitleLabel = new QLabel(QStringLiteral("GPU detection log:"), this);
  layout->addWidget(logTitleLabel);
  logView = new QPlainTextEdit(this);
  logView->setReadOnly(true);
  logView->setPlainText(QString::fromLocal8Bit(GPUDetectionLog.text()));
  layout->addWidget(logView);

  SwitchesAtFirstOpen& first = switchesAtFirstOpen();
  // Runs for the first dialog that finds a store. Later dialogs must not refresh the record, since
  // an earlier one may have changed the store while the process still runs with the old values.
  if (!first.read && userSettings) {
    first.cuda = isCUDASupportEnabled(*userSettings);
    first.openCL = isOpenCLSupportEnabled(*userSettings);
    first.read = true;
  }
  cudaSupportAtFirstOpen = first.cuda;
  openCLSupportAtFirstOpen = first.openCL;

  cudaSupportCheckBox = new QCheckBox(QStringLiteral("Enable NVIDIA GPU support"), this);
  // The box can differ from the record: if CUDA was on at first and an earlier dialog turned it
  // off, the box opens unchecked while cudaSupportAtFirstOpen is still true.
  cudaSupportCheckBox->setChecked(userSettings ? isCUDASupportEnabled(*userSettings) : true);
  layout->addWidget(cudaSupportCheckBox);
  openCLSupportCheckBox = new QCheckBox(QStringLiteral("Enable AMD/ATI GPU support"), this);
  openCLSupportCheckBox->setChecked(userSettings ? isOpenCLSupportEnabled(*userSettings) : true);
  layout->addWidget(openCLSupportCheckBox);
  layout->addSpacing(8);
  noteLabel = new QLabel(QStringLiteral("Disabling GPU support may help in case of an unstable GPU driver or a problem "
                                        "with loading Vorn Video in host application."),
                         this);
  noteLabel->setWordWrap(true);
  layout->addWidget(noteLabel);
  layout->addSpacing(4);
  buttonBox = new QDialogButtonBox(this);
  buttonBox->setCenterButtons(true);
  buttonBox->addButton(tr("Close"), QDialogButtonBox::AcceptRole);
  layout->addWidget(buttonBox);
  connect(buttonBox, &QDialogButtonBox::accepted, this, &GPUDetectionLogDialog::onButtonsAccepted);
  connect(buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);

  resize(650, 400);
  screenDpiChanged(false);
}

GPUDetectionLogDialog::~GPUDetectionLogDialog() = default;

void GPUDetectionLogDialog::onButtonsAccepted() {
  // The measure is the first recorded state, not the last stored one. Turning a switch off brings
  // the message; turning it on again in a later dialog brings none, because nothing differs from
  // the record any more.
  if (cudaSupportCheckBox->isChecked() != cudaSupportAtFirstOpen ||
      openCLSupportCheckBox->isChecked() != openCLSupportAtFirstOpen)
    showInformation(
        QStringLiteral("The changes will become effective after restart of Vorn Video and host application."));
  if (userSettings) {
    setCUDASupportEnabled(*userSettings, cudaSupportCheckBox->isChecked());
    setOpenCLSupportEnabled(*userSettings, openCLSupportCheckBox->isChecked());
    saveSettingsStore(*userSettings);
  }
  accept();
}

void GPUDetectionLogDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  centerOnParentWindow(this);
}
