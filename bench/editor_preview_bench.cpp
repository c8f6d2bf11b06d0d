// The filtered preview of the editing window as the user sees it: the real
// window on eleven 1920 x 1080 8-bit noisy frames, the filter settings page
// current with the whole frame in view (zoomed to fit, so the preview area is
// the whole frame), the factory settings (temporal filter at radius 2) and
// 8 processor workers. Timed from a change of the active variant's settings
// (PresetVariant::setSettings, as a side panel makes it) to the overlay the
// page installs in its view. Spatial: the overall noise level (the temporal
// result comes from the cache); temporal: the temporal strength (both
// passes run); advanced panel slider: the overall noise level slider of the
// advanced side panel moved as a user moves it, timed from the slider's
// change through the panel's write-back and undo entry to the overlay.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <chrono>
#include <memory>

#include "engine/filter/engine/filter_engine.h"
#include "engine/runtime/processor_info.h"
#include "host/task/vi_preview.h"
#include "host/task/vi_task.h"
#include "tests/engine/filter/engine/filter_engine_fixtures.h"
#include "ui/dialogs/vorn_video_options.h"
#include "ui/editor/filtration_task_editor_form.h"
#include "ui/pages/preview_page.h"
#include "ui/pages/preview_page_advanced_side_panel.h"
#include "ui/widgets/precise_slider.h"
#include "ui/viewer/bresenham_drawer.h"
#include "ui/viewer/preview_page_view.h"

namespace {

constexpr int64_t kWidth = 1920, kHeight = 1080;

bool waitUntil(const std::function<bool()>& done, int ms) {
  QElapsedTimer clock;
  clock.start();
  while (!done() && clock.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 1);
  return done();
}

struct Editor {
  Editor() {
    engine_fixtures::useVectorPaths();
    processorInfo.cpuWorkerCount = 8;
    processorInfo.analysisWorkerCount = 8;
    options.engineVariant = 1;
    options.NumThreads = 8;
    globalOptions = &options;
    engine_fixtures::makeProfile(profile);
    for (int i = 0; i < 11; ++i) {
      engine_fixtures::makeNoisyFrame(frames[i], kWidth, kHeight, stUInt8, 500u + uint32_t(i));
      pointers[i] = &frames[i];
    }
    task.setFrames(pointers);
    task.setProfile(profile, QStringLiteral("clip profile"));
    task.currentVariant->setPreset(factoryFilterSettings, QStringLiteral("clip preset"));
    window = std::make_unique<FiltrationTaskEditorForm>(nullptr, &task, 2);
    window->show();
    window->setCurrentViewIndex(2);
    page = static_cast<PreviewPage*>(window->page(2));
    QObject::connect(page->previewObject(), &VIPreview::finishedFilterPreview, page,
                     [this](bool ok, uint32_t) { lastResult = ok ? 1 : 0; });
    page->view()->zoomFit(true);
    waitUntil([this] { return installed(); }, 120000);
  }
  // The page's latest result is in the view, covering the whole frame.
  bool installed() const {
    const PreviewPageView* view = page->view();
    return lastResult == 1 && !page->isPreviewOutdated() && !page->previewObject()->isRunning() &&
           view->drawer && view->drawer->preview == page->filteredPreview() &&
           view->drawer->previewSignature == page->filteredPreview()->signature &&
           view->drawer->previewRect == QRect(0, 0, int(kWidth), int(kHeight));
  }
  // Values cycle through 60 settings, more than the preview caches hold, so
  // every change runs its passes. Seconds from the settings change to the installed overlay; negative on failure.
  double change(void (*edit)(FilterSettings&, int), int step) {
    FilterSettings s = *task.currentVariant->currentSettings;
    edit(s, step);
    lastResult = -1;
    const auto begin = std::chrono::steady_clock::now();
    task.currentVariant->setSettings(s, false);
    if (!waitUntil([this] { return installed(); }, 60000)) return -1.0;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  }

  // The same, through the advanced panel's overall noise level slider.
  double moveSlider(int step) {
    PreciseSlider* slider = static_cast<PreviewPageAdvancedSidePanel*>(page->advancedSidePanel)->overallNoiseLevelSlider;
    int value = -100 + 5 * (step % 50);
    if (value == slider->preciseValue()) value += 5;
    lastResult = -1;
    const auto begin = std::chrono::steady_clock::now();
    slider->setPreciseValue(value);
    if (!waitUntil([this] { return installed(); }, 60000)) return -1.0;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  }

  VornVideoOptions options{nullptr};
  NoiseProfile profile;
  ImageIO frames[11];
  ImageIO* pointers[11] = {};
  VITask task;
  std::unique_ptr<FiltrationTaskEditorForm> window;
  PreviewPage* page = nullptr;
  int lastResult = -1;
  int step = 0;  // runs on across the benchmark's repetitions
};

Editor& editor() {
  static Editor* made = new Editor;
  return *made;
}

void run(benchmark::State& state, void (*edit)(FilterSettings&, int)) {
  Editor& e = editor();
  if (!e.installed()) {
    state.SkipWithError("no first preview");
    return;
  }
  VIPreview* preview = e.page->previewObject();
  const int64_t temporal0 = preview->temporalThreadsCreated, spatial0 = preview->spatialThreadsCreated;
  for (auto _ : state) {
    const double seconds = e.change(edit, ++e.step);
    if (seconds < 0) {
      state.SkipWithError("the preview did not arrive");
      break;
    }
    state.SetIterationTime(seconds);
  }
  state.counters["area_Mpx"] = double(kWidth * kHeight) / 1e6;
  // Passes run per change: the temporal pass is skipped when its cache holds the result.
  state.counters["temporal_passes"] =
      benchmark::Counter(double(preview->temporalThreadsCreated - temporal0), benchmark::Counter::kAvgIterations);
  state.counters["spatial_passes"] =
      benchmark::Counter(double(preview->spatialThreadsCreated - spatial0), benchmark::Counter::kAvgIterations);
  state.counters["temporal_on"] = e.task.currentVariant->currentSettings->temporalFilterOn;
}

void BM_EditorPreviewSpatialValue(benchmark::State& state) {
  run(state, [](FilterSettings& s, int step) { s.overallNoiseLevel = 0.5f + 0.01f * float(step % 60); });
}
BENCHMARK(BM_EditorPreviewSpatialValue)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(3.0);

void BM_EditorPreviewTemporalValue(benchmark::State& state) {
  run(state, [](FilterSettings& s, int step) { s.temporalAmount = 0.3f + 0.01f * float(step % 60); });
}
BENCHMARK(BM_EditorPreviewTemporalValue)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(5.0);

void BM_EditorPreviewAdvancedNoiseLevelSlider(benchmark::State& state) {
  Editor& e = editor();
  if (!e.installed()) {
    state.SkipWithError("no first preview");
    return;
  }
  e.window->setEditorMode(1);
  VIPreview* preview = e.page->previewObject();
  const int64_t spatial0 = preview->spatialThreadsCreated;
  for (auto _ : state) {
    const double seconds = e.moveSlider(++e.step);
    if (seconds < 0) {
      state.SkipWithError("the preview did not arrive");
      break;
    }
    state.SetIterationTime(seconds);
  }
  state.counters["area_Mpx"] = double(kWidth * kHeight) / 1e6;
  state.counters["spatial_passes"] =
      benchmark::Counter(double(preview->spatialThreadsCreated - spatial0), benchmark::Counter::kAvgIterations);
  state.counters["history_entries"] = double(e.task.currentVariant->historyCounter);
}
BENCHMARK(BM_EditorPreviewAdvancedNoiseLevelSlider)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(3.0);

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  setenv("CI", "true", 1);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  editor().window.reset();
  return 0;
}
