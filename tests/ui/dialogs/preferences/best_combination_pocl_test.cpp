// The Performance tab's best combination search on PoCL's OpenCL device (the
// processor behind the OpenCL interface): the dialog's log names the device
// with its memory and gives every combination a rate, and Accept sets the
// tab's mode, cores and device box to the winner.
//
// The device layer comes before the toolkit's headers, whose keyword macros
// would rename the manager's member slots.
// clang-format off
#include "tests/support/pocl_device_layer.h"
// clang-format on
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTextEdit>

#include "tests/ui/dialogs/preferences/prefs_fixtures.h"
#include "ui/dialogs/benchmark/benchmark_runner.h"
#include "ui/dialogs/benchmark/detect_best_parameters_dialog.h"
#include "ui/dialogs/benchmark/vv_benchmark.h"
#include "ui/dialogs/preferences/options_dialog.h"

using namespace prefstest;

namespace {

TEST(BestCombinationOnPocl, TheSearchRunsOnTheDeviceAndAcceptSetsTheTab) {
  PrefsScope scope(2);
  vvtest::PoclDeviceLayer layer("Preferences");
  if (!layer.ready()) GTEST_SKIP() << "PoCL's processor device is needed";
  // Two logical processors: 2 processor, 1 device-only and 2 mixed combinations.
  currentGPUSettings.useOnlyGPU = 1;
  scope.options->gpuSettings = currentGPUSettings;
  scope.options->NumThreads = 1;

  QString log;
  preferencesDialogRunners().detectBestParameters = [&](QWidget* parent, BenchmarkRunner* runner) {
    DetectBestParametersDialog dialog(parent, runner);
    dialog.show();
    dialog.startButton->click();
    if (!waitFor([&] { return !runner->isRunning(); }, 240000)) return int(QDialog::Rejected);
    processEventsFor(50);
    log = dialog.logTextEdit->toPlainText();
    if (!dialog.acceptButton->isEnabled()) return int(QDialog::Rejected);
    dialog.acceptButton->click();
    return dialog.result();
  };
  OptionsDialog dialog(nullptr, 3);
  dialog.benchmark->setFrameSize(64, 64);
  dialog.show();
  ASSERT_TRUE(dialog.gpuRB->isChecked());
  ASSERT_TRUE(dialog.gpuCheckboxes[0] && dialog.gpuCheckboxes[0]->isChecked());
  ASSERT_EQ(dialog.numThreadsCombo->currentText(), "1");
  const int64_t workersBefore = processorInfo.cpuWorkerCount;
  const GPUSettings before = currentGPUSettings;
  dialog.detectBestCombinationButton->click();

  const QString name = QString::fromStdString(gpuManager->getDeviceDisplayName(0));
  EXPECT_TRUE(log.contains(name + ": ")) << log.toStdString();
  EXPECT_TRUE(log.contains(" MB currently available")) << log.toStdString();
  int combinations = 0;
  for (const QString& line : log.split(QLatin1Char('\n'))) {
    if (line.startsWith(QLatin1String("CPU only (")) || line.startsWith(QLatin1String("GPU only (")) ||
        line.startsWith(QLatin1String("CPU ("))) {
      EXPECT_TRUE(line.endsWith(QLatin1String(" frames/sec"))) << line.toStdString();
      ++combinations;
    }
  }
  EXPECT_EQ(combinations, 5) << log.toStdString();
  const PerformanceParams& best = dialog.benchmark->bestParams;
  ASSERT_TRUE(log.contains(QLatin1String("Best combination: ") + QString::fromStdString(best.description())))
      << log.toStdString();

  // The tab shows the winner, whichever it is.
  const bool onDevice = best.gpuSettings.enabledDeviceCount > 0;
  EXPECT_EQ(dialog.cpuRB->isChecked(), !onDevice);
  EXPECT_EQ(dialog.gpuRB->isChecked(), onDevice && best.gpuSettings.useOnlyGPU);
  EXPECT_EQ(dialog.gpuHybridRB->isChecked(), onDevice && !best.gpuSettings.useOnlyGPU);
  EXPECT_EQ(dialog.gpuCheckboxes[0]->isChecked(), best.gpuSettings.deviceEnabled[0] != 0);
  EXPECT_EQ(dialog.numThreadsCombo->currentIndex(), best.threadCount - 1);
  // The search gave the settings in effect before it back.
  EXPECT_EQ(processorInfo.cpuWorkerCount, workersBefore);
  EXPECT_EQ(currentGPUSettings.useOnlyGPU, before.useOnlyGPU);
  EXPECT_EQ(currentGPUSettings.deviceEnabled[0], before.deviceEnabled[0]);
  EXPECT_EQ(currentGPUSettings.enabledDeviceCount, before.enabledDeviceCount);
  dialog.reject();
}

}  // namespace
