#pragma once
// The editing window on a small task for the filter settings panels: eleven
// textured 64 x 64 frames (grey on request), no profile unless asked, the
// factory settings as the active preset, preferences and a settings store of
// the test's own, recorded message boxes and a file chooser that answers
// from a queue.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>

#include "engine/filter/engine/filter_engine.h"
#include "engine/profiles/filter_settings.h"
#include "engine/profiles/noise_profile.h"
#include "engine/runtime/processor_info.h"
#include "host/shell/recent_folders.h"
#include "host/shell/settings_store.h"
#include "host/task/preset_variant.h"
#include "host/task/vi_task.h"
#include "tests/engine/filter/analysis/profiling_fixtures.h"
#include "tools/shots/event_wait.h"
#include "ui/dialogs/vorn_video_options.h"
#include "ui/editor/filtration_task_editor_form.h"
#include "ui/editor/message_boxes.h"
#include "ui/editor/widget_helpers.h"
#include "ui/pages/preview_page.h"
#include "ui/pages/preview_page_advanced_side_panel.h"
#include "ui/pages/preview_page_simple_side_panel.h"

namespace panel_fixtures {

inline bool waitUntil(const std::function<bool()>& done, int ms = 60000) { return shots::waitUntil(done, ms); }

inline void settle(int ms = 30) { shots::settle(ms); }

inline int historyLength(const PresetVariant& v) {
  int n = 0;
  for (const PresetHistoryEntry* e = v.historyCurrent; e; e = e->older) ++n;
  return n;
}

// Byte ranges in which two records differ, as offsets.
inline std::vector<int> differingBytes(const FilterSettings& a, const FilterSettings& b) {
  std::vector<int> out;
  const auto* pa = reinterpret_cast<const uint8_t*>(&a);
  const auto* pb = reinterpret_cast<const uint8_t*>(&b);
  for (int i = 0; i < int(sizeof(FilterSettings)); ++i)
    if (pa[i] != pb[i]) out.push_back(i);
  return out;
}

template <class T>
T& fieldAt(FilterSettings& s, int offset) {
  return *reinterpret_cast<T*>(reinterpret_cast<uint8_t*>(&s) + offset);
}

constexpr profiling_fixtures::Patch kPatch{8, 8, 48};

// The profile the engine builds from the flat patch of a frame; once per program.
inline const NoiseProfile& patchProfile() {
  static NoiseProfile* profile = [] {
    return profiling_fixtures::buildPatchProfile(64, 64, kPatch);
  }();
  return *profile;
}

class PanelWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    processorInfo.cpuWorkerCount = 2;
    processorInfo.analysisWorkerCount = 2;
    savedDefaults = defaultFilterSettings;
    options.NumThreads = 2;
    options.engineVariant = 1;
    // The window starts no update check.
    options.CheckForUpdates = false;
    globalOptions = &options;
    ASSERT_TRUE(folder.isValid());
    store = std::make_unique<QSettings>(folder.filePath(QStringLiteral("Settings.ini")), QSettings::IniFormat);
    previousStore = std::exchange(userSettings, store.get());
    previousFolders = std::exchange(recentFolders, &folders);
    previousRunner = setMessageBoxRunner([this](QMessageBox& box) {
      boxes.append(box.text() + QLatin1Char('|') + box.informativeText());
      return int(QMessageBox::Ok);
    });
    previousChooser = setFilePathChooser([this](const FilePathRequest& r) {
      requests.append(r.caption + QLatin1Char('|') + r.folder);
      return answers.isEmpty() ? QString() : answers.takeFirst();
    });
  }
  void TearDown() override {
    window.reset();
    task.reset();
    setFilePathChooser(previousChooser);
    setMessageBoxRunner(previousRunner);
    recentFolders = previousFolders;
    userSettings = previousStore;
    globalOptions = nullptr;
    defaultFilterSettings = savedDefaults;
  }

  // Opens the window on a fresh task in the given editor mode.
  // With a ready profile the filter settings page is enabled.
  void open(int editorMode = 1, bool grey = false, const FilterSettings* preset = nullptr, bool withProfile = true) {
    task = std::make_unique<VITask>();
    const profiling_fixtures::Patch patch = kPatch;
    for (int i = 0; i < 11; ++i) {
      profiling_fixtures::makeTexturedFrame(frames[i], 64, 64, stUInt8, patch, 40u + uint32_t(i));
      if (grey) {
        Image g;
        g.allocate(64, 64, stUInt8, true, false, false);
        std::memcpy(g.planes[0], frames[i].planes[0], 64 * 64);
        frames[i].copyFrom(g);
      }
      pointers[i] = &frames[i];
    }
    task->setFrames(pointers);
    if (withProfile && !grey) task->setProfile(patchProfile(), QStringLiteral("clip profile"));
    task->currentVariant->setPreset(preset ? *preset : defaultFilterSettings, QStringLiteral("default"));
    store->setValue(QStringLiteral("AdvancedControlsMode"), editorMode);
    window = std::make_unique<FiltrationTaskEditorForm>(nullptr, task.get(), 2);
    ASSERT_TRUE(window->isUsable());
    window->setEditorMode(editorMode);
    window->resize(1200, 800);
    window->show();
    window->setCurrentViewIndex(2);
    settle(50);
  }

  PreviewPage* page() const { return static_cast<PreviewPage*>(window->page(2)); }
  PreviewPageAdvancedSidePanel* advanced() const {
    return static_cast<PreviewPageAdvancedSidePanel*>(page()->advancedSidePanel);
  }
  PreviewPageSimpleSidePanel* beginner() const {
    return static_cast<PreviewPageSimpleSidePanel*>(page()->beginnerSidePanel);
  }
  PresetVariant& variant() const { return *task->currentVariant; }
  FilterSettings& current() const { return *task->currentVariant->currentSettings; }
  // Shows a record as the variant's current settings (the panels follow).
  void show(const FilterSettings& s) {
    variant().setSettings(s, false);
    settle(5);
  }

  OptionsDefaults defaults{0, 0};
  VornVideoOptions options{&defaults};
  QTemporaryDir folder;
  std::unique_ptr<QSettings> store;
  QSettings* previousStore = nullptr;
  RecentFolders folders;
  RecentFolders* previousFolders = nullptr;
  MessageBoxRunner previousRunner;
  FilePathChooser previousChooser;
  QStringList boxes;
  QStringList requests;
  QStringList answers;
  FilterSettings savedDefaults{};
  ImageIO frames[11];
  ImageIO* pointers[11] = {};
  std::unique_ptr<VITask> task;
  std::unique_ptr<FiltrationTaskEditorForm> window;
};

}  // namespace panel_fixtures
