// The GPU troubleshooting dialog: the detection log, the two switches and
// the restart message against the values the process started with.
#include "ui/dialogs/preferences/gpu_detection_log_dialog.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include "gpu/device/gpu_log_text.h"
#include "tests/ui/dialogs/preferences/prefs_fixtures.h"
#include "ui/dialogs/gpu_support_switches.h"
#include "ui/dialogs/preferences/options_dialog.h"

using namespace prefstest;

namespace {

// Messages are recorded as the kind, a bar and the text, so this matches both the kind and the
// wording.
const QString kRestart =
    "Information|The changes will become effective after restart of Vorn Video and host application.";

// The single button is labelled Close but accepts the dialog. A failed ASSERT here leaves only
// this helper, and the calling test goes on.
void pressClose(GPUDetectionLogDialog& dialog) {
  ASSERT_EQ(dialog.buttonBox->buttons().size(), 1);
  EXPECT_EQ(dialog.buttonBox->buttons()[0]->text(), "Close");
  dialog.buttonBox->buttons()[0]->click();
}

TEST(GPUTroubleshooting, ShowsTheLogAndTheSwitches) {
  PrefsScope scope;
  // The log is shared by the whole process, so it is emptied before the test and again after it to
  // keep its text out of other tests.
  GPUDetectionLog.clear();
  GPUDetectionLog.append("Detecting devices...\nOpenCL: 0 devices\n");
  // Must be stored before the dialog is built, which is when the boxes are filled. The CUDA switch
  // is left unset and has to show as on.
  setOpenCLSupportEnabled(*scope.settings, false);
  GPUDetectionLogDialog dialog(nullptr);
  EXPECT_EQ(dialog.windowTitle(), "GPU Troubleshooting");
  EXPECT_EQ(dialog.logView->toPlainText(), "Detecting devices...\nOpenCL: 0 devices\n");
  EXPECT_TRUE(dialog.logView->isReadOnly());
  EXPECT_TRUE(dialog.cudaSupportCheckBox->isChecked());
  EXPECT_FALSE(dialog.openCLSupportCheckBox->isChecked());
  EXPECT_EQ(dialog.size(), QSize(650, 400));
  GPUDetectionLog.clear();
}

// Close writes both switches even when neither was touched, so keys that were absent before are
// present as 1 afterwards.
TEST(GPUTroubleshooting, CloseWithoutChangesWritesTheSwitchesSilently) {
  PrefsScope scope;
  GPUDetectionLogDialog dialog(nullptr);
  dialog.show();
  pressClose(dialog);
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_TRUE(shownMessages().isEmpty());
  auto stored = scope.reopen();
  EXPECT_EQ(stored->value("EnableCUDASupport").toInt(), 1);
  EXPECT_EQ(stored->value("EnableOpenCLSupport").toInt(), 1);
}

// Turning the switch off and closing gives the message once. The second dialog finds 0 stored but
// still compares with the value at first open, so turning it on again is no change for this
// process.
TEST(GPUTroubleshooting, TheMessageComparesWithTheValuesOfTheRunningProcess) {
  PrefsScope scope;
  {
    GPUDetectionLogDialog dialog(nullptr);
    dialog.show();
    dialog.cudaSupportCheckBox->setChecked(false);
    pressClose(dialog);
  }
  EXPECT_EQ(shownMessages(), QStringList{kRestart});
  EXPECT_EQ(scope.reopen()->value("EnableCUDASupport").toInt(), 0);
  shownMessages().clear();
  // Back on: the running process started with it on, so nothing to restart.
  GPUDetectionLogDialog dialog(nullptr);
  dialog.show();
  EXPECT_FALSE(dialog.cudaSupportCheckBox->isChecked());
  // Still true although 0 is stored by now: the value is kept from the first opening and not read
  // again for each dialog.
  EXPECT_TRUE(dialog.cudaSupportAtFirstOpen);
  dialog.cudaSupportCheckBox->setChecked(true);
  pressClose(dialog);
  EXPECT_TRUE(shownMessages().isEmpty());
  EXPECT_EQ(scope.reopen()->value("EnableCUDASupport").toInt(), 1);
}

// A changed switch is dropped on Escape. The key must be absent, not merely unchanged, since Close
// would have written it.
TEST(GPUTroubleshooting, EscapeWritesAndShowsNothing) {
  PrefsScope scope;
  GPUDetectionLogDialog dialog(nullptr);
  dialog.show();
  dialog.openCLSupportCheckBox->setChecked(false);
  QTest::keyClick(&dialog, Qt::Key_Escape);
  EXPECT_EQ(dialog.result(), QDialog::Rejected);
  EXPECT_TRUE(shownMessages().isEmpty());
  EXPECT_FALSE(scope.reopen()->contains("EnableOpenCLSupport"));
}

TEST(GPUTroubleshooting, TheTabsButtonOpensIt) {
  PrefsScope scope;
  int opened = 0;
  // Replaces the real dialog with a counter, so the click returns at once. The parent is checked
  // because the log has to open over the Preferences dialog.
  preferencesDialogRunners().gpuDetectionLog = [&](QWidget* parent) {
    ++opened;
    EXPECT_NE(parent, nullptr);
  };
  OptionsDialog dialog(nullptr, 3);
  dialog.show();
  dialog.gpuLogButton->click();
  EXPECT_EQ(opened, 1);
}

}  // namespace
