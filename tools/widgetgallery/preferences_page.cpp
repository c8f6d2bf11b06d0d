// The Preferences dialog (preferences): its five tabs without a graphics
// device, the Performance tab after "Check Speed", and the Performance tab
// with the OpenCL device that PoCL offers on this machine; the GPU
// troubleshooting dialog with that detection's log (gpu-troubleshooting);
// the Performance tab with PoCL's device, the best combination dialog after
// its search over the processor and that device, and the tab once the
// winner is accepted (best-combination).
//
// The device manager's header comes before the toolkit's, whose keyword
// macros would rename its member slots.
// clang-format off
#include "gpu/device/gpu_manager.h"
// clang-format on
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QPixmap>
#include <QRadioButton>
#include <QTabWidget>
#include <QToolButton>
#include <algorithm>
#include <memory>

#include "engine/runtime/processor_info.h"
#include "gpu/device/gpu_settings.h"
#include "gpu/device/gpu_startup.h"
#include "host/task/vi_task.h"
#include "tools/widgetgallery/gallery_page.h"
#include "ui/dialogs/application_folders.h"
#include "ui/dialogs/benchmark/benchmark_runner.h"
#include "ui/dialogs/benchmark/detect_best_parameters_dialog.h"
#include "ui/dialogs/benchmark/vv_benchmark.h"
#include "ui/dialogs/preferences/gpu_detection_log_dialog.h"
#include "ui/dialogs/preferences/gpu_device_info.h"
#include "ui/dialogs/preferences/options_dialog.h"
#include "ui/dialogs/vorn_video_options.h"
#include "ui/editor/base_filtration_task_editor_form.h"

namespace {

template <class Condition>
void settleUntil(Condition done, int milliseconds) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < milliseconds) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

// An editing window whose open mode offers the scan-type choice, over a
// task with a working frame (full HD unless said otherwise).
class GalleryEditor : public BaseFiltrationTaskEditorForm {
 public:
  explicit GalleryEditor(int64_t width = 1920, int64_t height = 1080)
      : BaseFiltrationTaskEditorForm(nullptr, nullptr, 1), ownTask(std::make_unique<VITask>()) {
    currentTask = ownTask.get();
    ownTask->workingImage.allocate(width, height, stUInt8, false, false, true);
    setOpenEditorForm(this);
  }
  ~GalleryEditor() override { setOpenEditorForm(nullptr); }
  QString composeWindowTitle() override { return QStringLiteral("Vorn Video"); }
  void setTitleStatus(const QString&, int64_t) override {}
  int currentViewIndex() override { return 0; }
  void setCurrentViewIndex(int) override {}
  bool isCurrentPage(CommonEditorPage*) override { return false; }
  ZoomView* currentZoomView() override { return nullptr; }
  void setScanTypeQuestionForced(bool) override {}
  int distinctFrameRatioPercent() override { return 100; }
  int distinctFrameDistance(const FilterSettings&) override { return 1; }
  int distinctFrameDistanceProgressive(const FilterSettings&) override { return 1; }
  int sidePanelScreenX() override { return 0; }
  void toggleNavigator() override {}
  void onNavigatorPositionChangedFromMenu() override {}
  void onNavigatorPositionChangedFromNavigator() override {}

 private:
  std::unique_ptr<VITask> ownTask;
};

// The preferences as a user's machine holds them.
void prepareRecord() {
  static bool prepared = false;
  static ApplicationFolders folders;
  if (!prepared) {
    detectProcessorInfo();
    folders.defaultProfileFolder = QStringLiteral("/home/user/Documents/Vorn Video/Profiles");
    folders.defaultPresetFolder = QStringLiteral("/home/user/Documents/Vorn Video/Presets");
    applicationFolders = &folders;
    prepared = true;
  }
  VornVideoOptions& o = *globalOptions;
  o.ProfileDir = folders.defaultProfileFolder;
  o.PresetDir = folders.defaultPresetFolder;
  o.DefProfileMethod = 3;
  o.DefaultNoiseProfile = folders.defaultProfileFolder + QStringLiteral("/Camera A ISO 1600.dnp");
  o.DefPresetMethod = 0;
  o.CheckForUpdates = true;
  o.NextAvailableUpdateVer = QStringLiteral("4.8.6");
  o.NextAvailableUpdateUrl = QStringLiteral("https://www.vornvideo.example/download");
  o.ShowToolHints = true;
  o.StoreNModelImage = true;
  o.ShowProfilingWarnings = true;
  o.IndependentImProfPresDir = true;
  o.AutoZoomToFit = true;
  o.NumThreads = processorInfo.logicalCount;
}

// The OpenCL devices of PoCL on the processor, detected once.
void startPoclDevices() {
  static bool started = false;
  if (started) return;
  qputenv("VV_OPENCL_PLATFORM", "The pocl project");
  qputenv("VV_OPENCL_DEVICE_TYPE", "cpu");
  GPUSettings::setDefaults(currentGPUSettings);
  startupGPU("Vorn Video GPU detection (widget gallery)");
  for (int d = 0; d < currentGPUSettings.deviceCount; ++d) currentGPUSettings.deviceEnabled[d] = 1;
  currentGPUSettings.enabledDeviceCount = currentGPUSettings.deviceCount;
  currentGPUSettings.memoryPercent[0] = 90;
  globalOptions->gpuSettings = currentGPUSettings;
  started = true;
}

QPixmap grabTab(OptionsDialog& dialog, QWidget* tab) {
  dialog.optionsPageControl->setCurrentWidget(tab);
  settle(150);
  return dialog.grab();
}

QWidget* buildPreferences() {
  prepareRecord();
  GalleryEditor editor;
  QList<QPixmap> shots;
  {
    // No device: the layer is hidden while the dialog lists the devices.
    GPUManager* const started = gpuManager;
    gpuManager = nullptr;
    OptionsDialog dialog(&editor, 0);
    gpuManager = started;
    dialog.benchmark->setFrameSize(640, 360);
    dialog.move(0, 0);
    dialog.show();
    settle(250);
    for (QWidget* tab :
         {dialog.generalTab, dialog.defaultsTab, dialog.profilingTab, dialog.performanceTab, dialog.foldersTab})
      shots.append(grabTab(dialog, tab));
    dialog.measureButton->click();
    settleUntil([&] { return !dialog.benchmarkRunner->isRunning(); }, 60000);
    settle(150);
    shots.append(grabTab(dialog, dialog.performanceTab));
    dialog.reject();
  }
  startPoclDevices();
  OptionsDialog dialog(&editor, 3);
  dialog.benchmark->setFrameSize(640, 360);
  dialog.move(0, 0);
  dialog.show();
  settle(250);
  shots.append(grabTab(dialog, dialog.performanceTab));
  // "Check Speed" on PoCL's device, alone and with the processor.
  for (QRadioButton* mode : {dialog.gpuRB, dialog.gpuHybridRB}) {
    mode->click();
    settle(100);
    dialog.measureButton->click();
    settleUntil([&] { return !dialog.benchmarkRunner->isRunning(); }, 240000);
    settle(150);
    shots.append(grabTab(dialog, dialog.performanceTab));
  }
  dialog.reject();
  return tiled(shots, 4);
}

QWidget* buildGpuTroubleshooting() {
  prepareRecord();
  startPoclDevices();
  GPUDetectionLogDialog dialog(nullptr);
  dialog.move(0, 0);
  dialog.show();
  settle(250);
  return tiled({dialog.grab()}, 1);
}

QWidget* buildBestCombination() {
  prepareRecord();
  startPoclDevices();
  // A CIF working frame keeps the search over every combination short; the
  // dialog offers its size beside the standard ones.
  GalleryEditor editor(352, 288);
  QList<QPixmap> shots;
  preferencesDialogRunners().detectBestParameters = [&](QWidget* parent, BenchmarkRunner* runner) {
    DetectBestParametersDialog search(parent, runner);
    search.move(0, 0);
    search.show();
    settle(200);
    search.startButton->click();
    settleUntil([&] { return !runner->isRunning(); }, 600000);
    settle(300);
    shots.append(search.grab());
    if (!search.acceptButton->isEnabled()) return static_cast<int>(QDialog::Rejected);
    search.acceptButton->click();
    return search.result();
  };
  OptionsDialog dialog(&editor, 3);
  dialog.benchmark->setFrameSize(352, 288);
  dialog.move(0, 0);
  dialog.show();
  settle(250);
  // From "GPU only" with one core, so that Accept visibly sets the tab.
  dialog.gpuRB->click();
  dialog.numThreadsCombo->setCurrentIndex(0);
  shots.append(grabTab(dialog, dialog.performanceTab));
  dialog.detectBestCombinationButton->click();
  shots.append(grabTab(dialog, dialog.performanceTab));
  preferencesDialogRunners().detectBestParameters = nullptr;
  dialog.reject();
  return tiled(shots, 3);
}

}  // namespace

VV_GALLERY_PAGE("preferences", buildPreferences);
VV_GALLERY_PAGE("gpu-troubleshooting", buildGpuTroubleshooting);
VV_GALLERY_PAGE("best-combination", buildBestCombination);
