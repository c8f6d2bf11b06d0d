// editorshots: the editing window as a user opens it from the host, on the
// eleven frames of a clip and its noise profile: saves the "Noise Filter
// Settings" tab once its filtered preview is shown, and the "Device Noise
// Profile" tab, as editor-filter-<look>-<density>.png and
// editor-profile-<look>-<density>.png, then the filter tab again with a
// second preset variant (editor-variants-<look>-<density>.png).
//
//   editorshots --frames FOLDER --profile FILE.dnp --output FOLDER [--look light|dark] [--panels]
//
// FOLDER holds frame_00000.tif to frame_00010.tif; frame 5 is the one the
// window opens on. With --panels it saves the filter settings side panels
// instead: the advanced panel with the noise level tuning assist begun and
// the beginner panel, each with its groups expanded and folded
// (panels-<panel>-<state>-<look>-<density>.png), and the advanced panel with
// the radius warnings of Dust and Scratches and Slow Shutter
// (panels-advanced-warnings-<look>-<density>.png).
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QScreen>
#include <cstdio>
#include <functional>
#include <memory>

#include "tools/shots/shots_support.h"
#include "engine/imagefiles/image_io.h"
#include "engine/profiles/noise_profile.h"
#include "engine/runtime/processor_info.h"
#include "host/task/vi_preview.h"
#include "host/task/vi_task.h"
#include "ui/dialogs/vorn_video_options.h"
#include "host/shell/settings_store.h"
#include "ui/editor/filtration_task_editor_form.h"
#include "ui/pages/preview_page.h"
#include "ui/pages/preview_page_side_panel.h"
#include "ui/widgets/side_panel_scroll_area.h"
#include "ui/viewer/bresenham_drawer.h"
#include "ui/viewer/preview_page_view.h"
#include "ui/widgets/application_stylist.h"
#include "ui/widgets/dpi_capable_widget.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: editorshots --frames FOLDER --profile FILE.dnp --output FOLDER [--look light|dark] [--panels]\n");
  return 2;
}

using shots::settle;
using shots::waitUntil;

bool save(QWidget& window, const QString& path) { return shots::save(window.grab().toImage(), path, "editorshots"); }

// The window on the task; false when the preview never came.
bool shoot(VITask& task, const QString& folder, const QString& look, const QString& density) {
  FiltrationTaskEditorForm window(nullptr, &task, 2);
  if (!window.isUsable()) {
    std::fprintf(stderr, "editorshots: the window refused the frames\n");
    return false;
  }
  window.resize(1500, 860);
  window.move(40, 40);
  window.show();
  settle(400);
  window.currentZoomView()->zoomFit(false);
  settle(300);
  bool ok = save(window, QDir(folder).filePath(QStringLiteral("editor-profile-%1-%2.png").arg(look, density)));

  window.setCurrentViewIndex(2);
  auto* page = static_cast<PreviewPage*>(window.page(2));
  PreviewPageView* view = page->view();
  const bool shown = waitUntil(
      [&] {
        return !page->isPreviewOutdated() && !page->previewObject()->isRunning() && view->drawer &&
               view->drawer->preview && view->drawer->previewRect == view->requestedRect();
      },
      180000);
  if (!shown) {
    std::fprintf(stderr, "editorshots: no filtered preview arrived\n");
    return false;
  }
  settle(400);  // the progress bar hides, the window repaints
  ok = save(window, QDir(folder).filePath(QStringLiteral("editor-filter-%1-%2.png").arg(look, density))) && ok;

  // A second variant: two switch buttons in the toolbar beside the side panel.
  page->addActiveVariantCopy();
  waitUntil([&] { return !page->isPreviewOutdated() && !page->previewObject()->isRunning(); }, 180000);
  settle(400);
  ok = save(window, QDir(folder).filePath(QStringLiteral("editor-variants-%1-%2.png").arg(look, density))) && ok;
  window.close();
  return ok;
}

// The side panels of the filter settings tab in both editor modes.
bool shootPanels(VITask& task, const QString& folder, const QString& look, const QString& density) {
  // Each window opens in the advanced mode, where the tuning assist shows
  // (the previous window stored the beginner mode it ended in).
  if (userSettings) userSettings->setValue(QStringLiteral("AdvancedControlsMode"), 1);
  FiltrationTaskEditorForm window(nullptr, &task, 2);
  if (!window.isUsable()) {
    std::fprintf(stderr, "editorshots: the window refused the frames\n");
    return false;
  }
  window.resize(1500, 900);
  window.move(40, 40);
  window.show();
  window.setCurrentViewIndex(2);
  settle(600);
  bool ok = true;
  auto* page = static_cast<PreviewPage*>(window.page(2));
  for (int mode : {1, 0}) {
    window.setEditorMode(mode);
    settle(400);
    auto* panel = qobject_cast<PreviewPageSidePanel*>(mode == 1 ? page->advancedSidePanel : page->beginnerSidePanel);
    if (!panel) return false;
    const QString name = mode == 1 ? QStringLiteral("advanced") : QStringLiteral("beginner");
    for (bool folded : {false, true}) {
      for (int tab = 0; tab < 3; ++tab) {
        if (folded)
          panel->area(tab)->collapseAll();
        else
          panel->area(tab)->expandAll();
      }
      panel->filterSettingsTabs->setCurrentIndex(0);
      settle(300);
      const QString state = folded ? QStringLiteral("folded") : QStringLiteral("expanded");
      ok = save(window, QDir(folder).filePath(
                            QStringLiteral("panels-%1-%2-%3-%4.png").arg(name, state, look, density))) &&
           ok;
    }
  }
  // The advanced panel's radius warnings: Dust and Scratches in Aggressive
  // mode and Slow Shutter at Radius 1.
  window.setEditorMode(1);
  settle(400);
  FilterSettings warned = *task.currentVariant->currentSettings;
  warned.temporalFilterOn = 1;
  warned.temporalRadius = 1;
  warned.noiseLevelTuningAssistOn = 0;
  warned.dustAndScratchesOn = 1;
  warned.dustAndScratchesMode = 1;
  warned.slowShutterOn = 1;
  warned.slowShutterFrameRate = 0.5f;
  task.currentVariant->setSettings(warned, false);
  auto* advanced = qobject_cast<PreviewPageSidePanel*>(page->advancedSidePanel);
  if (!advanced) return false;
  advanced->area(0)->expandAll();
  advanced->filterSettingsTabs->setCurrentIndex(0);
  settle(400);
  ok = save(window, QDir(folder).filePath(QStringLiteral("panels-advanced-warnings-%1-%2.png").arg(look, density))) &&
       ok;
  window.close();
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  prepareShotsApplication();

  shots::Arguments arguments;
  QString frames, profilePath;
  bool panels = false;
  const auto own = [&](const QString& option, const QString* value) {
    if (option == QLatin1String("--panels")) {
      panels = true;
      return 1;
    }
    QString* into = option == QLatin1String("--frames")    ? &frames
                    : option == QLatin1String("--profile") ? &profilePath
                                                           : nullptr;
    if (!into || !value) return 0;
    *into = *value;
    return 2;
  };
  if (!shots::readArguments(arguments, own) || frames.isEmpty() || profilePath.isEmpty()) return usage();
  if (!shots::makeOutputFolder(arguments.output, "editorshots")) return 1;
  const QString& output = arguments.output;

  // Preferences as a fresh installation has them, in a store of the run's own.
  shots::Session session(application);
  VornVideoOptions& options = session.options;
  options.ShowToolHints = true;

  ImageIO clip[VITask::kFrameCount];
  ImageIO* pointers[VITask::kFrameCount];
  for (int i = 0; i < VITask::kFrameCount; ++i) {
    const QString path = QDir(frames).filePath(QStringLiteral("frame_%1.tif").arg(i, 5, 10, QLatin1Char('0')));
    const ImageLoadResult loaded = clip[i].load(QFile::encodeName(path).constData(), false, true);
    if (loaded.code != ilcSuccess) {
      std::fprintf(stderr, "editorshots: cannot read %s (code %d)\n", qPrintable(path), int(loaded.code));
      return 1;
    }
    pointers[i] = &clip[i];
  }
  NoiseProfile profile;
  bool rebuild = false;
  if (profile.loadFromFile(QFile::encodeName(profilePath).constData(), &rebuild) != 0 || !profile.ready) {
    std::fprintf(stderr, "editorshots: cannot load the profile %s\n", qPrintable(profilePath));
    return 1;
  }

  const QString density = QStringLiteral("%1x").arg(QGuiApplication::primaryScreen()->devicePixelRatio());
  int failures = 0;
  for (const QString& look : arguments.looks) {
    session.useLook(look);
    VITask task;
    task.setFrames(pointers);
    task.sourcePath = QDir(frames).filePath(QStringLiteral("frame_00005.tif"));
    task.setProfile(profile, QStringLiteral("profile.dnp"));
    FilterSettings settings = defaultFilterSettings;
    if (panels) {
      // The noise level tuning assist begun on a running temporal filter.
      settings.temporalFilterOn = 1;
      settings.noiseLevelTuningAssistOn = 1;
    }
    task.currentVariant->setPreset(settings, QStringLiteral("default"));
    if (!(panels ? shootPanels(task, output, look, density) : shoot(task, output, look, density))) ++failures;
  }
  return failures ? 1 : 0;
}
