/*
 * Replaces the program's global state for one test and puts it back afterwards. PrefsScope saves
 * the global pointers and values, points them at its own temporary store and records message boxes
 * through a hook; its destructor undoes this. PrefsEditorWindow does the same for the open editor
 * window. The wait functions run the event loop on the calling thread, so queued results from
 * other threads can reach the dialogs while a test waits.
 */
#include "tests/ui/dialogs/preferences/prefs_fixtures.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>

#include "host/shell/global_flags.h"
#include "host/shell/settings_store.h"
#include "ui/dialogs/benchmark/benchmark.h"
#include "ui/dialogs/preferences/base_options_dialog.h"
#include "ui/dialogs/preferences/gpu_detection_log_dialog.h"
#include "ui/dialogs/update/update_checker.h"
#include "ui/editor/message_boxes.h"

namespace prefstest {

// The list outlives the scopes. It is emptied when a scope begins, not when it ends, so one test
// never sees the messages of another.
QStringList& shownMessages() {
  static QStringList messages;
  return messages;
}

namespace {

void recordMessage(const QString& title, const QString& text) { shownMessages().append(title + "|" + text); }

}  // namespace

// The initializers copy the globals before the body changes any of them; the processor facts and
// GPU settings are saved as whole values, the rest as pointers or a flag.
PrefsScope::PrefsScope(int64_t logicalProcessors)
    : previousSettings(userSettings),
      previousOptions(globalOptions),
      previousFolders(applicationFolders),
      previousProcessors(processorInfo),
      previousGPU(currentGPUSettings),
      previousHelp(helpFilePresent) {
  settings = std::make_unique<QSettings>(path(QStringLiteral("Settings.ini")), QSettings::IniFormat);
  userSettings = settings.get();
  folders.documentsFolder = folder.path();
  folders.defaultProfileFolder = path(QStringLiteral("Profiles"));
  folders.defaultPresetFolder = path(QStringLiteral("Presets"));
  QDir().mkpath(folders.defaultProfileFolder);
  QDir().mkpath(folders.defaultPresetFolder);
  applicationFolders = &folders;
  processorInfo.logicalCount = logicalProcessors;
  processorInfo.physicalCount = logicalProcessors;
  processorInfo.cpuWorkerCount = logicalProcessors;
  options = std::make_unique<VornVideoOptions>(nullptr);
  options->load(*settings);
  // Switched off after load(), which would otherwise bring in the default again.
  options->CheckForUpdates = false;
  globalOptions = options.get();
  helpFilePresent = false;
  manualUpdateCheckRequested = false;
  testFrameDefaults = TestFrameDefaults{};
  GPUDetectionLogDialog::resetSwitchesAtFirstOpen();
  preferencesDialogRunners() = PreferencesDialogRunners{};
  shownMessages().clear();
  setMessageBoxHook(recordMessage);
}

// The body runs before the members are destroyed, so the globals stop pointing at the scope's
// settings, options and folders while these still exist.
PrefsScope::~PrefsScope() {
  setMessageBoxHook(nullptr);
  preferencesDialogRunners() = PreferencesDialogRunners{};
  manualUpdateCheckRequested = false;
  helpFilePresent = previousHelp;
  globalOptions = previousOptions;
  applicationFolders = previousFolders;
  userSettings = previousSettings;
  processorInfo = previousProcessors;
  currentGPUSettings = previousGPU;
}

std::unique_ptr<QSettings> PrefsScope::reopen() const {
  // Changes may still be held in memory; sync() writes them to the file before the second object
  // reads it.
  settings->sync();
  return std::make_unique<QSettings>(path(QStringLiteral("Settings.ini")), QSettings::IniFormat);
}

PrefsEditorWindow::PrefsEditorWindow(int openMode, int64_t width, int64_t height, int32_t fieldLayout)
    : BaseFiltrationTaskEditorForm(nullptr, nullptr, openMode), ownTask(std::make_unique<VITask>()) {
  currentTask = ownTask.get();
  // A size with either side at zero or below leaves the task without a working frame.
  if (width > 0 && height > 0) {
    ownTask->workingImage.allocate(width, height, stUInt8, false, false, true);
    ownTask->workingImage.fieldLayout = fieldLayout;
  }
  setOpenEditorForm(this);
}

PrefsEditorWindow::~PrefsEditorWindow() { setOpenEditorForm(nullptr); }

// The condition is checked before the time, so it is tested even with a limit of 0, and once more
// at the end, so that a result arriving with the last events still counts.
bool waitFor(const std::function<bool()>& done, int milliseconds) {
  QElapsedTimer clock;
  clock.start();
  while (!done() && clock.elapsed() < milliseconds) QApplication::processEvents(QEventLoop::AllEvents, 5);
  return done();
}

void processEventsFor(int milliseconds) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < milliseconds) QApplication::processEvents(QEventLoop::AllEvents, 5);
}

void settleLayouts() {
  // A level's pass posts its parent's request: one round per nesting level.
  for (int round = 0; round < 32; ++round) QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
}

}  // namespace prefstest
