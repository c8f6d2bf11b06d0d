// The Performance tab: the device rows' texts, the enabled states of the
// modes and rows, the core count in and out of the record, the change
// signal, and "Check Speed" with a scripted and with the real benchmark.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QRadioButton>
#include <QSignalSpy>
#include <QToolButton>

#include "gpu/device/gpu_error.h"
#include "tests/ui/dialogs/benchmark/scripted_benchmark.h"
#include "tests/ui/dialogs/preferences/prefs_fixtures.h"
#include "ui/dialogs/benchmark/benchmark_runner.h"
#include "ui/dialogs/benchmark/vv_benchmark.h"
#include "ui/dialogs/preferences/options_dialog.h"
#include "ui/widgets/precise_slider.h"

using namespace prefstest;

namespace {

constexpr int64_t kMiB = 1048576;

// A scripted benchmark whose settings description shows its markup.
class SettingsTextBenchmark : public benchtest::ScriptedBenchmark {
 public:
  // The words name the flags that arrived, so a test can tell which description was asked for:
  // full alone gives "settings full", brief alone "settings brief". The bold tags appear only with
  // useMarkup set; a tool tip without them therefore shows that the tags were removed on the way.
  std::string settingsHtml(bool full, bool brief) override {
    const std::string words = std::string("settings") + (full ? " full" : "") + (brief ? " brief" : "");
    return useMarkup ? "<b>" + words + "</b>" : words;
  }
  // Puts every argument into the line, so one comparison checks them all: a 64 x 48 progressive
  // frame with depth 1 and radius 2 turns the title "25 frames/sec" into "25 frames/sec @64x48p d1
  // r2".
  std::string settingsLine(const std::string& title, int64_t w, int64_t h, bool interlaced, int depth,
                           int64_t radius) override {
    return title + " @" + std::to_string(w) + "x" + std::to_string(h) + (interlaced ? "i" : "p") + " d" +
           std::to_string(depth) + " r" + std::to_string(radius);
  }
};

// Puts the benchmark (owned by the dialog from then on) behind the tab.
void useBenchmark(BaseOptionsDialog& dialog, Benchmark* benchmark) {
  // The runner gets the new benchmark before the old one is deleted, so that it is not left with a
  // pointer to a destroyed object.
  dialog.benchmarkRunner->setBenchmark(benchmark);
  delete dialog.benchmark;
  dialog.benchmark = benchmark;
}

// The two devices differ in what they can tell: the first knows free and total memory, the second
// reports -1 for the free amount and has only a total.
std::vector<vvtest::FakeDevice> twoDevices() {
  vvtest::FakeDevice first("Stand-in GPU A", 700 * kMiB);
  first.totalBytes = 2048 * kMiB;
  vvtest::FakeDevice second("Stand-in GPU B", -1);  // cannot tell its free memory
  second.totalBytes = 1024 * kMiB;
  return {first, second};
}

TEST(PerformanceTabDevices, DeviceTextsTellFreeTotalOrUnknownMemory) {
  PrefsScope scope;
  StandInDevices devices(twoDevices());
  ASSERT_EQ(currentGPUSettings.deviceCount, 2);
  {
    OptionsDialog dialog(nullptr, 3);
    // The sizes are divided down to whole megabytes: 700 * 1048576 bytes read as 700 MB. The total
    // is added in brackets because this device knows both numbers.
    EXPECT_EQ(dialog.gpuCheckboxes[0]->text(), "Stand-in GPU A with 700 MB currently available (2048 MB total)");
    // With the free amount unknown (-1) the total of 1024 MB takes its place, and there is no
    // bracket repeating it.
    EXPECT_EQ(dialog.gpuCheckboxes[1]->text(), "Stand-in GPU B with 1024 MB currently available");
    // The row arrays are longer than the device list; entries past the last device stay null, so
    // code that walks the rows must stop at the device count or check for null.
    EXPECT_EQ(dialog.gpuCheckboxes[2], nullptr);
    EXPECT_EQ(dialog.gpuDevicesLabel->text(), "Available devices and maximum allowed GPU memory usage:");
    EXPECT_EQ(dialog.gpuMemUsageLabels[0]->text(), "100%");
    EXPECT_EQ(dialog.gpuMemUsageSliders[0]->width(), 250);
  }
  // A query that throws leaves the row usable with an unknown amount.
  devices.api->failAt(vvtest::FakeOp::getDeviceMemory, devices.api->calls(vvtest::FakeOp::getDeviceMemory) + 1);
  // The failure is set for the next memory query, counted from the calls already made. The new
  // dialog asks for the first device first, so only row 0 loses its amount and row 1 still gets
  // its own.
  OptionsDialog dialog(nullptr, 3);
  EXPECT_EQ(dialog.gpuCheckboxes[0]->text(), "Stand-in GPU A with ? MB currently available");
  EXPECT_EQ(dialog.gpuCheckboxes[1]->text(), "Stand-in GPU B with 1024 MB currently available");
  dialog.gpuMemUsageSliders[1]->setPreciseValue(35);
  EXPECT_EQ(dialog.gpuMemUsageLabels[1]->text(), "35%");
}

TEST(PerformanceTabDevices, WithoutDevicesOnlyTheProcessorModeIsOffered) {
  PrefsScope scope;
  scope.options->NumThreads = 2;
  OptionsDialog dialog(nullptr, 3);
  dialog.show();
  EXPECT_FALSE(dialog.gpuDevicesFound);
  EXPECT_EQ(dialog.gpuDevicesLabel->text(), "No computation-capable GPU devices found.");
  EXPECT_TRUE(dialog.cpuRB->isChecked());
  EXPECT_FALSE(dialog.gpuRB->isEnabled());
  EXPECT_FALSE(dialog.gpuHybridRB->isEnabled());
  EXPECT_TRUE(dialog.numThreadsCombo->isEnabled());
  EXPECT_TRUE(dialog.gpuLogButton->isEnabled());
  // isVisibleTo() asks whether the button would show with the dialog, so being on a tab page that
  // is not in front does not matter as long as the page itself is not hidden.
  EXPECT_TRUE(dialog.detectBestCombinationButton->isVisibleTo(&dialog));
  // The scope sets 4 logical and 4 physical processors, so there are no virtual cores and the text
  // has no breakdown.
  EXPECT_EQ(dialog.coresFoundLabel->text(), "(total 4 cores found)");
}

TEST(PerformanceTabDevices, ModesDriveTheRowsAndTheCoreCount) {
  PrefsScope scope;
  StandInDevices devices(twoDevices());
  // The record starts from the detected settings, so it names the same devices as the manager;
  // only then do the flags and percentages set below belong to the rows the dialog builds.
  scope.options->gpuSettings = currentGPUSettings;
  scope.options->gpuSettings.deviceEnabled[0] = 1;
  scope.options->gpuSettings.deviceEnabled[1] = 1;
  scope.options->gpuSettings.memoryPercent[1] = 40;
  OptionsDialog dialog(nullptr, 3);
  dialog.show();
  // Enabled devices in the record open the tab in the hybrid mode; the processor mode is for a
  // record or a machine without any.
  EXPECT_TRUE(dialog.gpuHybridRB->isChecked());
  EXPECT_EQ(dialog.gpuMemUsageSliders[1]->preciseValue(), 40);
  EXPECT_EQ(dialog.gpuMemUsageLabels[1]->text(), "40%");

  // Processor only: every row unchecked and disabled, troubleshooting stays.
  dialog.cpuRB->click();
  for (int i = 0; i < 2; ++i) {
    EXPECT_FALSE(dialog.gpuCheckboxes[i]->isChecked());
    EXPECT_FALSE(dialog.gpuCheckboxes[i]->isEnabled());
    EXPECT_FALSE(dialog.gpuMemUsageSliders[i]->isEnabled());
    EXPECT_FALSE(dialog.gpuMemUsageTextLabels[i]->isEnabled());
  }
  EXPECT_FALSE(dialog.gpuDevicesLabel->isEnabled());
  EXPECT_TRUE(dialog.gpuLogButton->isEnabled());
  EXPECT_TRUE(dialog.gpuGroupBox->isEnabled());
  EXPECT_TRUE(dialog.numThreadsCombo->isEnabled());

  // A GPU mode with no device chosen takes the first one.
  dialog.gpuRB->click();
  // The processor mode has cleared both check marks, so the click finds no device chosen and takes
  // row 0. Row 1 can be checked again, but its slider stays disabled until it is.
  EXPECT_TRUE(dialog.gpuCheckboxes[0]->isChecked());
  EXPECT_FALSE(dialog.gpuCheckboxes[1]->isChecked());
  EXPECT_TRUE(dialog.gpuCheckboxes[1]->isEnabled());
  EXPECT_TRUE(dialog.gpuMemUsageSliders[0]->isEnabled());
  EXPECT_FALSE(dialog.gpuMemUsageSliders[1]->isEnabled());
  // Without the processor taking part, the core count has no effect and is locked; the hybrid mode
  // below unlocks it again.
  EXPECT_FALSE(dialog.numThreadsCombo->isEnabled());

  dialog.gpuHybridRB->click();
  EXPECT_TRUE(dialog.numThreadsCombo->isEnabled());
  // The last device unchecked falls back to the processor.
  dialog.gpuCheckboxes[0]->setChecked(false);
  EXPECT_TRUE(dialog.cpuRB->isChecked());

  // The first device is also chosen on the way into the hybrid mode, here after the fallback had
  // left no row checked.
  dialog.cpuRB->click();
  dialog.gpuHybridRB->click();
  EXPECT_TRUE(dialog.gpuCheckboxes[0]->isChecked());
}

TEST(PerformanceTabCores, StoredCountsSelectTheirItems) {
  struct Case {
    int64_t stored;
    QString shown;
  };
  // The list offers 1 to 4 for four logical processors. A stored count outside that range is moved
  // to the nearest end: 999 selects 4, while 0 and -3 select 1. A count inside it, such as 3,
  // selects its own item.
  for (const Case& c : {Case{999, "4"}, Case{0, "1"}, Case{-3, "1"}, Case{3, "3"}}) {
    SCOPED_TRACE(c.stored);
    PrefsScope scope;
    scope.options->NumThreads = c.stored;
    OptionsDialog dialog(nullptr, 3);
    dialog.show();
    EXPECT_EQ(dialog.numThreadsCombo->count(), 4);
    EXPECT_EQ(dialog.numThreadsCombo->currentText(), c.shown);
  }
}

TEST(PerformanceTabCores, OneLogicalProcessorHidesTheGroupAndWritesNoCount) {
  PrefsScope scope(1);
  scope.options->NumThreads = 7;
  OptionsDialog dialog(nullptr, 3);
  dialog.show();
  EXPECT_FALSE(dialog.cpuGroupBox->isVisibleTo(&dialog));
  EXPECT_FALSE(dialog.detectBestCombinationButton->isVisibleTo(&dialog));
  EXPECT_TRUE(dialog.measureButton->isVisibleTo(&dialog));
  dialog.okButtonClick();
  // 7 could not come from a machine with one processor, so finding it unchanged shows that OK
  // skipped the hidden core count instead of storing a clamped 1.
  EXPECT_EQ(scope.options->NumThreads, 7);
}

TEST(PerformanceTabCores, VirtualCoresAreCounted) {
  PrefsScope scope(8);
  // The scope sets both counts to 8, so the physical one is lowered afterwards; the virtual cores
  // are the difference, 8 - 4 = 4.
  processorInfo.physicalCount = 4;
  OptionsDialog dialog(nullptr, 3);
  EXPECT_EQ(dialog.coresFoundLabel->text(), "(total 8 cores found: 4 physical, 4 virtual)");
}

TEST(PerformanceTabRecord, ChangesAreSignalledOnlyWhenThereAreSome) {
  PrefsScope scope;
  StandInDevices devices(twoDevices());
  // Every case below must differ from this start: 2 cores, only the first device enabled. Item 3
  // of the core list, for example, means 4 cores and is therefore a change.
  scope.options->NumThreads = 2;
  scope.options->gpuSettings = currentGPUSettings;
  scope.options->gpuSettings.deviceEnabled[0] = 1;
  scope.options->gpuSettings.enabledDeviceCount = 1;
  scope.options->gpuSettings.deviceEnabled[1] = 0;
  setErrorCount(0, 2);
  struct Case {
    const char* name;
    std::function<void(OptionsDialog&)> edit;
    int signalCount;
  };
  const Case cases[] = {
      {"nothing", [](OptionsDialog&) {}, 0},
      {"cores", [](OptionsDialog& d) { d.numThreadsCombo->setCurrentIndex(3); }, 1},
      {"device", [](OptionsDialog& d) { d.gpuCheckboxes[1]->setChecked(true); }, 1},
      {"memory", [](OptionsDialog& d) { d.gpuMemUsageSliders[0]->setPreciseValue(50); }, 1},
      {"gpu only", [](OptionsDialog& d) { d.gpuRB->click(); }, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case writes into its own copy, so the values stored by one case do not become the start
    // of the next.
    VornVideoOptions record = *scope.options;
    OptionsDialog dialog(nullptr, 3);
    dialog.show();
    c.edit(dialog);
    // The spy is attached after the edit, so it counts only what controlsToOptions() sends and not
    // signals from moving the controls.
    QSignalSpy spy(&dialog, &BaseOptionsDialog::performanceParamsChanged);
    dialog.controlsToOptions(&record);
    EXPECT_EQ(spy.count(), c.signalCount);
    // The count of 2 was set once before the loop, so it is the case without any change that shows
    // the counter going back to zero.
    EXPECT_EQ(errorCount(0), 0);
  }
  // What OK stores reaches the next start.
  OptionsDialog dialog(nullptr, 3);
  dialog.show();
  dialog.gpuCheckboxes[1]->setChecked(true);
  dialog.gpuMemUsageSliders[1]->setPreciseValue(25);
  // Switching to the GPU mode keeps the two rows that are already checked; the first device is
  // chosen only when there is none.
  dialog.gpuRB->click();
  dialog.okButtonClick();
  EXPECT_EQ(scope.options->gpuSettings.enabledDeviceCount, 2);
  EXPECT_EQ(scope.options->gpuSettings.memoryPercent[1], 25);
  EXPECT_EQ(scope.options->gpuSettings.useOnlyGPU, 1);
  auto stored = scope.reopen();
  EXPECT_EQ(stored->value("UseOnlyGPU").toInt(), 1);
  // A device is stored as its name, the enabled flag and the memory percentage, so "=1,25" means
  // enabled with 25 percent.
  EXPECT_TRUE(stored->value("GPUDevices").toString().contains("Stand-in GPU B=1,25"))
      << stored->value("GPUDevices").toString().toStdString();
}

TEST(PerformanceTabMeasure, AScriptedResultShowsItsLineAndPlainToolTip) {
  PrefsScope scope;
  benchtest::BenchmarkScope clock(4);
  auto* benchmark = new SettingsTextBenchmark;
  benchmark->setFrameSize(64, 48);
  benchmark->setBitDepth(1);
  benchmark->settings.temporalRadius = 2;
  // The constant pass time fixes the rate in the result line: 1000000 / 40000 = 25 frames/sec.
  benchmark->passTime = [](int64_t, const benchtest::ScriptedBenchmark&) { return int64_t{40000}; };
  scope.options->NumThreads = 3;
  OptionsDialog dialog(nullptr, 3);
  useBenchmark(dialog, benchmark);
  dialog.show();
  dialog.measureButton->click();
  // The click returns while the measurement is still running, so the disabled buttons and the
  // progress label can be checked before any result arrives.
  EXPECT_FALSE(dialog.measureButton->isEnabled());
  EXPECT_FALSE(dialog.detectBestCombinationButton->isEnabled());
  EXPECT_TRUE(dialog.measureProgressLabel->isVisible());
  ASSERT_TRUE(waitFor([&] { return !dialog.benchmarkRunner->isRunning(); }));
  // The runner can be finished while its last reports still wait in the event queue; the labels
  // are up to date only after these have been delivered.
  processEventsFor(50);
  EXPECT_EQ(dialog.measureResultLabel->text(), "25 frames/sec @64x48p d1 r2");
  // The benchmark answered "<b>settings full</b>"; the tool tip keeps the words and drops the
  // tags.
  EXPECT_EQ(dialog.measureResultLabel->toolTip(), "Measured with following settings:\nsettings full");
  EXPECT_TRUE(benchmark->useMarkup);
  EXPECT_TRUE(dialog.measureButton->isEnabled());
  EXPECT_FALSE(dialog.measureProgressLabel->isVisible());
  EXPECT_EQ(benchmark->passes.back().workers, 3);  // the tab's core count

  // A beginner's editing window asks for the brief description.
  PrefsEditorWindow window(0);
  window.setEditorMode(0);
  dialog.measureButton->click();
  ASSERT_TRUE(waitFor([&] { return !dialog.benchmarkRunner->isRunning(); }));
  processEventsFor(50);
  EXPECT_EQ(dialog.measureResultLabel->toolTip(), "Measured with following settings:\nsettings brief");
}

TEST(PerformanceTabMeasure, AGpuErrorIsTheResult) {
  PrefsScope scope;
  benchtest::BenchmarkScope clock(4);
  auto* benchmark = new SettingsTextBenchmark;
  benchmark->duringPass = [](int64_t, benchtest::ScriptedBenchmark& b) { b.gpuErrorOccurred = true; };
  OptionsDialog dialog(nullptr, 3);
  useBenchmark(dialog, benchmark);
  dialog.show();
  dialog.measureButtonClick();
  ASSERT_TRUE(waitFor([&] { return !dialog.benchmarkRunner->isRunning(); }));
  processEventsFor(50);
  // An error replaces both the rate and the settings description, so label and tool tip carry the
  // same text.
  EXPECT_EQ(dialog.measureResultLabel->text(), "GPU error occurred");
  EXPECT_EQ(dialog.measureResultLabel->toolTip(), "GPU error occurred");
}

TEST(PerformanceTabMeasure, OkDuringAMeasurementStoresAndKeepsTheNewWorkerCount) {
  PrefsScope scope;
  benchtest::BenchmarkScope clock(4);
  scope.options->NumThreads = 4;
  auto* benchmark = new SettingsTextBenchmark;
  // Set on the benchmark's thread and read here, hence atomic. It is declared before the dialog
  // and so outlives the job that holds a reference to it.
  std::atomic<bool> inside{false};
  benchmark->passTime = [](int64_t, const benchtest::ScriptedBenchmark&) { return int64_t{1000}; };
  benchmark->duringPass = [&](int64_t, benchtest::ScriptedBenchmark& b) {
    // The pass stays here until a stop is requested, so OK is certain to arrive during a
    // measurement. It also means that the test can end only if OK really asks the runner to stop.
    inside = true;
    while (!b.stopRequested.load()) QThread::msleep(2);
  };
  OptionsDialog dialog(nullptr, 3);
  useBenchmark(dialog, benchmark);
  dialog.show();
  dialog.numThreadsCombo->setCurrentIndex(0);  // measured with 1 worker
  dialog.measureButtonClick();
  ASSERT_TRUE(waitFor([&] { return inside.load(); }));
  // The choice changes from 1 to 2 workers while the job runs, so the job's own restore and the
  // newly stored count compete for the same global value.
  dialog.numThreadsCombo->setCurrentIndex(1);
  dialog.okButtonClick();
  EXPECT_FALSE(dialog.benchmarkRunner->isRunning());
  EXPECT_EQ(scope.options->NumThreads, 2);
  // The job's restore came first; apply() had the last word.
  EXPECT_EQ(processorInfo.cpuWorkerCount, 2);
}

TEST(PerformanceTabMeasure, TheRealBenchmarkMeasuresARate) {
  PrefsScope scope(2);
  OptionsDialog dialog(nullptr, 3);
  dialog.benchmark->setFrameSize(64, 64);
  dialog.show();
  dialog.measureButton->click();
  // This waits up to two minutes instead of the default 20 seconds, because real filtering takes
  // the time it needs.
  ASSERT_TRUE(waitFor([&] { return !dialog.benchmarkRunner->isRunning(); }, 120000));
  processEventsFor(50);
  EXPECT_TRUE(dialog.measureResultLabel->text().contains("frames/sec"))
      << dialog.measureResultLabel->text().toStdString();
  EXPECT_GT(dialog.benchmark->resultRate.load(), 0.0f);
  EXPECT_FALSE(dialog.measureResultLabel->toolTip().contains('<'));
}

}  // namespace

namespace {

TEST(PerformanceTabMeasure, ClosingDuringAMeasurementEndsItAndHearsNothingMore) {
  PrefsScope scope;
  benchtest::BenchmarkScope clock(4);
  std::atomic<bool> inside{false};
  auto* benchmark = new SettingsTextBenchmark;
  benchmark->duringPass = [&](int64_t, benchtest::ScriptedBenchmark& b) {
    inside = true;
    while (!b.stopRequested.load()) QThread::msleep(2);
  };
  // Read before the dialog opens, since the measurement runs with 1 worker (item 0) and has to put
  // this value back when it is cut short.
  const int64_t workers = processorInfo.cpuWorkerCount;
  {
    // The dialog owns the benchmark, so leaving this block stops the job and deletes both; the
    // benchmark pointer must not be used after it.
    OptionsDialog dialog(nullptr, 3);
    useBenchmark(dialog, benchmark);
    dialog.show();
    dialog.numThreadsCombo->setCurrentIndex(0);
    dialog.measureButtonClick();
    ASSERT_TRUE(waitFor([&] { return inside.load(); }));
  }
  // The job's reports were queued for a dialog that is gone.
  processEventsFor(100);
  EXPECT_EQ(processorInfo.cpuWorkerCount, workers);
  // Closing without OK stores nothing, so the settings file has no keys at all.
  EXPECT_TRUE(scope.reopen()->allKeys().isEmpty());
}

}  // namespace
