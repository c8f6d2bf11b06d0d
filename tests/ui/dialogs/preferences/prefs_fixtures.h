#pragma once
// Shared pieces of the Preferences dialog tests: a temporary preferences
// store with a fresh preferences record and folder defaults, recorded
// message boxes, an editing window over a task with a working frame, the
// device layer's stand-in devices behind a real GPU manager, and waiting on
// the event loop.
#include <QDialog>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <vector>

#include "engine/runtime/processor_info.h"
#include "gpu/device/gpu_settings.h"
#include "host/task/vi_task.h"
#include "tests/support/fake_gpu_api.h"
#include "ui/dialogs/application_folders.h"
#include "ui/dialogs/vorn_video_options.h"
#include "ui/editor/base_filtration_task_editor_form.h"

class GPUManager;

namespace prefstest {

// userSettings on a fresh INI file, globalOptions a record loaded from it
// (the defaults), applicationFolders with default folders inside the
// temporary folder, help file absent, no update checker state, message
// boxes recorded instead of shown, and the processor facts, the current GPU
// settings and the dialog runners restored afterwards.
class PrefsScope {
 public:
  explicit PrefsScope(int64_t logicalProcessors = 4);
  ~PrefsScope();
  PrefsScope(const PrefsScope&) = delete;
  PrefsScope& operator=(const PrefsScope&) = delete;

  // A fresh settings object on the same file (what a later start reads).
  std::unique_ptr<QSettings> reopen() const;
  QString path(const QString& name) const { return folder.path() + QLatin1Char('/') + name; }

  QTemporaryDir folder;
  std::unique_ptr<QSettings> settings;
  std::unique_ptr<VornVideoOptions> options;
  ApplicationFolders folders;

 private:
  QSettings* previousSettings;
  VornVideoOptions* previousOptions;
  ApplicationFolders* previousFolders;
  ProcessorInfo previousProcessors;
  GPUSettings previousGPU;
  bool previousHelp;
};

// The message boxes shown since the scope began ("title|text").
QStringList& shownMessages();

// An editing window that is the open one while it lives, over its own task
// whose working frame has the given size and field layout (none for 0 x 0).
class PrefsEditorWindow : public BaseFiltrationTaskEditorForm {
 public:
  PrefsEditorWindow(int openMode, int64_t width = 0, int64_t height = 0, int32_t fieldLayout = flProgressive);
  ~PrefsEditorWindow() override;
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

// Stand-in OpenCL devices behind a GPU manager that detected them; the
// manager is gpuManager while the object lives. api is the detected
// interface object (owned by the manager).
class StandInDevices {
 public:
  explicit StandInDevices(std::vector<vvtest::FakeDevice> devices);
  ~StandInDevices();
  StandInDevices(const StandInDevices&) = delete;
  StandInDevices& operator=(const StandInDevices&) = delete;

  vvtest::FakeGpuApi* api = nullptr;
  GPUManager* manager = nullptr;

 private:
  struct Saved;
  std::unique_ptr<Saved> saved;
};

// Processes events until done() holds or the time (ms) passes.
bool waitFor(const std::function<bool()>& done, int milliseconds = 20000);
void processEventsFor(int milliseconds);
// Runs the pending layout passes to the end, nested levels included, so that
// geometry read afterwards is final (no waiting on the clock).
void settleLayouts();

}  // namespace prefstest

namespace prefstest {
// The manager's error counter of a device.
int64_t errorCount(int device);
void setErrorCount(int device, int64_t count);
}  // namespace prefstest
