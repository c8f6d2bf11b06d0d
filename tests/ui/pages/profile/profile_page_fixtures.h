#pragma once
// The editing window on a real task for the profile page's tests: textured
// noisy frames with a flat patch, preferences and a settings store of the
// test's own, the compiled-in translation, message boxes answered from a
// queue, file dialogs answered by the test, the views' context menu
// recorded instead of shown and a profile viewer that only counts.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMenu>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>
#include <QTranslator>
#include <deque>
#include <functional>
#include <memory>
#include <utility>

#include "engine/profiles/noise_profile.h"
#include "engine/runtime/processor_info.h"
#include "host/shell/recent_folders.h"
#include "host/shell/settings_store.h"
#include "host/task/profile_area_check.h"
#include "host/task/vi_task.h"
#include "tests/engine/filter/analysis/profiling_fixtures.h"
#include "tests/engine/filter/engine/filter_engine_fixtures.h"
#include "tools/shots/event_wait.h"
#include "ui/dialogs/vorn_video_options.h"
#include "ui/editor/filtration_task_editor_form.h"
#include "ui/editor/main_menu.h"
#include "ui/editor/message_boxes.h"
#include "ui/editor/widget_helpers.h"
#include "ui/pages/profile/profile_page.h"
#include "ui/pages/profile/profile_page_toolbar.h"
#include "ui/viewer/profile_page_hint_graphics_item.h"
#include "ui/viewer/profile_page_view.h"

namespace profile_page_fixtures {

using profiling_fixtures::Patch;

inline bool waitUntil(const std::function<bool()>& done, int ms = 120000) { return shots::waitUntil(done, ms); }

// A message box as the test saw it.
struct Box {
  QString heading;  // "Information", "Error", "Confirm"
  QString text;
};

// The task whose receivers the tests count.
class CountingTask : public VITask {
 public:
  int receiverCount(const char* signal) const { return receivers(signal); }
};

// A profile whose main-sample level (the R, G, B models' bands) is level.
inline void makeLevelProfile(NoiseProfile& p, float level) {
  p.reset();
  for (int m = 0; m < 6; ++m)
    for (int b = 0; b < 5; ++b) p.models[m].values[b] = 0.0f;
  p.models[0].values[0] = level;
  p.models[3].values[0] = level;
  p.ready = 1;
  p.updateSignature();
}

class ProfilePageTest : public ::testing::Test {
 protected:
  static constexpr int64_t kWidth = 320, kHeight = 240;
  static constexpr Patch kPatch{60, 20, 200};

  void SetUp() override {
    processorInfo.cpuWorkerCount = 2;
    processorInfo.analysisWorkerCount = 2;
    engine_fixtures::useVectorPaths();
    options.NumThreads = 2;
    options.engineVariant = 1;
    options.ShowProfilingWarnings = true;
    options.CheckForUpdates = false;
    globalOptions = &options;
    ASSERT_TRUE(folder.isValid());
    store = std::make_unique<QSettings>(folder.filePath(QStringLiteral("Settings.ini")), QSettings::IniFormat);
    previousStore = std::exchange(userSettings, store.get());
    folders.profileOpenFolder = folder.path();
    folders.profileSaveFolder = folder.path();
    previousFolders = std::exchange(recentFolders, &folders);
    ASSERT_TRUE(translator.load(QStringLiteral(":/translations/vv_en")));
    QCoreApplication::installTranslator(&translator);
    previousRunner = setMessageBoxRunner([this](QMessageBox& box) {
      boxes.push_back({box.text(), box.informativeText()});
      if (box.text() == QLatin1String("Confirm")) {
        if (answers.empty()) return int(QMessageBox::No);
        const int answer = answers.front();
        answers.pop_front();
        return answer;
      }
      return int(QMessageBox::Ok);
    });
    previousChooser = setFilePathChooser([this](const FilePathRequest& request) {
      requests.push_back(request);
      return fileAnswer;
    });
    previousMenuRunner = ProfilePage::setContextMenuRunner([this](QMenu& menu, const QPoint&) {
      menuItems.clear();
      QAction* chosen = nullptr;
      for (QAction* a : menu.actions()) {
        if (a->isSeparator()) continue;
        menuItems.append((a->isEnabled() ? QStringLiteral("+") : QStringLiteral("-")) + a->text());
        if (!menuChoice.isEmpty() && a->text() == menuChoice) chosen = a;
      }
      if (chosen) chosen->trigger();
    });
    previousViewer = ProfilePage::setProfileViewerRunner([this](QWidget*, VITask*) { ++viewerRuns; });
  }

  void TearDown() override {
    ProfilePage::setProfileViewerRunner(previousViewer);
    ProfilePage::setContextMenuRunner(previousMenuRunner);
    setFilePathChooser(previousChooser);
    setMessageBoxRunner(previousRunner);
    QCoreApplication::removeTranslator(&translator);
    recentFolders = previousFolders;
    userSettings = previousStore;
    globalOptions = nullptr;
  }

  // Eleven frames of one scene (noise of their own unless shared), a
  // profile built elsewhere when asked.
  void fillTask(VITask& task, int64_t width = kWidth, int64_t height = kHeight, Patch patch = kPatch,
                bool sharedFrame = false) {
    for (int i = 0; i < 11; ++i) {
      if (!sharedFrame || i == 0)
        profiling_fixtures::makeTexturedFrame(frames[i], width, height, stUInt8, patch, 40u + uint32_t(i));
      pointers[i] = sharedFrame ? &frames[0] : &frames[i];
    }
    task.setFrames(pointers);
    task.currentVariant->setPreset(engine_fixtures::spatialFactorySettings(), QStringLiteral("clip preset"));
  }

  void makeReady(VITask& task, float level = 2.0f) {
    NoiseProfile p;
    makeLevelProfile(p, level);
    task.setProfile(p, QStringLiteral("clip profile"));
  }

  std::unique_ptr<FiltrationTaskEditorForm> openWindow(VITask& task) {
    auto window = std::make_unique<FiltrationTaskEditorForm>(nullptr, &task, 2);
    EXPECT_TRUE(window->isUsable());
    window->resize(1100, 760);
    window->show();
    QApplication::processEvents();
    return window;
  }

  static ProfilePage* pageOf(FiltrationTaskEditorForm& window) { return static_cast<ProfilePage*>(window.page(1)); }

  // Marks the task as running a thread of the operation (never started), as
  // the progress timer sees it; endThread takes it away again.
  void fakeThread(VITask& task, VEThread::Funcs function, int phase) {
    task.thread = new VEThread(function, *task.profile, *task.currentVariant->currentSettings, nullptr);
    task.thread->phase = phase;
    task.threadIdle = false;
  }
  void endThread(VITask& task) {
    delete task.thread;
    task.thread = nullptr;
    task.threadIdle = true;
    task.stopRequested = false;
  }

  OptionsDefaults defaults{0, 0};
  VornVideoOptions options{&defaults};
  QTemporaryDir folder;
  std::unique_ptr<QSettings> store;
  QSettings* previousStore = nullptr;
  RecentFolders folders;
  RecentFolders* previousFolders = nullptr;
  QTranslator translator;
  MessageBoxRunner previousRunner;
  FilePathChooser previousChooser;
  ProfilePage::ContextMenuRunner previousMenuRunner;
  ProfilePage::ProfileViewerRunner previousViewer;
  std::vector<Box> boxes;
  std::deque<int> answers;
  std::vector<FilePathRequest> requests;
  QString fileAnswer;
  QStringList menuItems;
  QString menuChoice;  // the item the recorded menu triggers, when set
  int viewerRuns = 0;
  ImageIO frames[11];
  ImageIO* pointers[11] = {};
};

}  // namespace profile_page_fixtures
