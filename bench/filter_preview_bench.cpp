// The filter preview as the filter settings page drives it: eleven
// 1920 x 1080 8-bit frames of a moving noisy scene, the default settings
// (temporal filter at radius 2, default quality), 8 processor workers, a
// 512 x 512 area on channel 0, timed from requestStart to
// finishedFilterPreview. Cold: empty caches; spatial change: a new spatial
// setting (the temporal result from the cache); repeated: the same request
// (the spatial cache, no thread). The last case fills both caches and
// reports the peak resident memory.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <chrono>
#include <cmath>
#include <memory>
#include <random>

#include "engine/filter/engine/filter_engine.h"
#include "engine/runtime/processor_info.h"
#include "host/task/vi_preview.h"
#include "host/task/vi_task.h"
#include "tests/engine/filter/engine/filter_engine_fixtures.h"
#include "ui/dialogs/vorn_video_options.h"

namespace {

constexpr int64_t kWidth = 1920, kHeight = 1080;
const QRect kArea(704, 284, 512, 512);

// Textured blocks and soft gradients moving 3 pixels right and 1 down per
// frame, with Gaussian noise of the profile's strength.
void makeMovingFrame(Image& image, int frame) {
  image.allocate(kWidth, kHeight, stUInt8, false, false, false);
  std::mt19937 rng(1000u + static_cast<uint32_t>(frame));
  std::normal_distribution<float> noise(0.0f, engine_fixtures::kSigma);
  for (int c = 0; c < 3; ++c) {
    auto* plane = static_cast<uint8_t*>(image.planes[c]);
    for (int64_t y = 0; y < kHeight; ++y) {
      for (int64_t x = 0; x < kWidth; ++x) {
        const int64_t sx = x - 3 * frame, sy = y - frame;
        const float base = engine_fixtures::cleanValue(c, sx + 4000, sy + 4000);
        const float texture = 12.0f * std::sin(0.05f * static_cast<float>(sx)) * std::cos(0.03f * static_cast<float>(sy));
        const float v = base + texture + noise(rng);
        plane[y * kWidth + x] = static_cast<uint8_t>(std::clamp(std::lrint(v), 0L, 255L));
      }
    }
  }
  image.updateSignature();
}

struct Scene {
  Scene() {
    engine_fixtures::useVectorPaths();
    processorInfo.cpuWorkerCount = 8;
    processorInfo.analysisWorkerCount = 8;
    options.engineVariant = 1;
    globalOptions = &options;
    engine_fixtures::makeProfile(profile);
    for (int i = 0; i < 11; ++i) {
      makeMovingFrame(frames[i], i);
      pointers[i] = &frames[i];
    }
    task.setFrames(pointers);
    task.setProfile(profile, QStringLiteral("clip profile"));
    task.currentVariant->setPreset(defaultFilterSettings, QStringLiteral("clip preset"));
  }
  VornVideoOptions options{nullptr};
  NoiseProfile profile;
  ImageIO frames[11];
  ImageIO* pointers[11];
  VITask task;
};

Scene& scene() {
  static Scene* made = new Scene;
  return *made;
}

// The page: start on readyToStartPreview, wait for finishedFilterPreview.
// Seconds from requestStart to the result.
double showPreview(VIPreview& preview, bool* ok) {
  QEventLoop loop;
  bool success = false;
  auto ready = QObject::connect(&preview, &VIPreview::readyToStartPreview, &preview,
                                [&] { preview.start(&scene().task, kArea, 0); });
  auto done = QObject::connect(&preview, &VIPreview::finishedFilterPreview, &loop, [&](bool result, uint32_t) {
    success = result;
    loop.quit();
  });
  const auto begin = std::chrono::steady_clock::now();
  preview.requestStart();
  loop.exec();
  const auto end = std::chrono::steady_clock::now();
  QObject::disconnect(ready);
  QObject::disconnect(done);
  *ok = success;
  return std::chrono::duration<double>(end - begin).count();
}

// A spatial setting that leaves the temporal hash alone.
void setSpatialAmount(float amount) {
  FilterSettings s = *scene().task.currentVariant->currentSettings;
  s.channelReductionAmounts[0] = amount;
  scene().task.currentVariant->setSettings(s, true);
}

void BM_PreviewCold(benchmark::State& state) {
  scene();
  setSpatialAmount(defaultFilterSettings.channelReductionAmounts[0]);
  for (auto _ : state) {
    VIPreview preview;  // empty caches
    bool ok = false;
    state.SetIterationTime(showPreview(preview, &ok));
    if (!ok) state.SkipWithError("preview failed");
  }
}
BENCHMARK(BM_PreviewCold)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(3.0);

void BM_PreviewSpatialChange(benchmark::State& state) {
  scene();
  VIPreview preview;
  bool ok = false;
  showPreview(preview, &ok);  // the temporal result in its cache
  int step = 0;
  for (auto _ : state) {
    setSpatialAmount(0.3f + 0.001f * static_cast<float>(++step % 500));
    state.SetIterationTime(showPreview(preview, &ok));
    if (!ok) state.SkipWithError("preview failed");
  }
  state.counters["temporal_threads"] = static_cast<double>(preview.temporalThreadsCreated);
}
BENCHMARK(BM_PreviewSpatialChange)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(3.0);

void BM_PreviewRepeated(benchmark::State& state) {
  scene();
  setSpatialAmount(defaultFilterSettings.channelReductionAmounts[0]);
  VIPreview preview;
  bool ok = false;
  showPreview(preview, &ok);
  for (auto _ : state) {
    state.SetIterationTime(showPreview(preview, &ok));
    if (!ok) state.SkipWithError("preview failed");
  }
  state.counters["threads"] = static_cast<double>(preview.temporalThreadsCreated + preview.spatialThreadsCreated);
}
BENCHMARK(BM_PreviewRepeated)->Unit(benchmark::kMicrosecond)->UseManualTime()->MinTime(1.0);

// 32 spatial settings fill the spatial cache; the temporal cache holds
// whole-frame results up to its byte limit.
void BM_PreviewFullCachesPeakMemory(benchmark::State& state) {
  scene();
  for (auto _ : state) {
    VIPreview preview;
    bool ok = false;
    for (int k = 0; k < 33; ++k) {
      // Each request a new frame position of the temporal key (another area row) and spatial setting.
      setSpatialAmount(0.5f + 0.01f * static_cast<float>(k));
      FilterSettings s = *scene().task.currentVariant->currentSettings;
      s.temporalAmount = 0.6f + 0.01f * static_cast<float>(k);
      scene().task.currentVariant->setSettings(s, true);
      showPreview(preview, &ok);
      if (!ok) state.SkipWithError("preview failed");
    }
    state.counters["spatial_entries"] = preview.spatialCache.count;
    state.counters["temporal_entries"] = preview.temporalCache.count;
    state.counters["spatial_MiB"] = static_cast<double>(preview.spatialCache.totalBytes) / 1048576.0;
    state.counters["temporal_MiB"] = static_cast<double>(preview.temporalCache.totalBytes) / 1048576.0;
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_RSS_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_PreviewFullCachesPeakMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  setenv("CI", "true", 1);
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
