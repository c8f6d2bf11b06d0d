// The stand-in host rendering 1920 x 1080 frames through the real plug-in:
// smart render, temporal radius 2, default quality, 8 processor workers,
// with a default profile measured from the clip's noise. Reports frames per
// second and the process's peak resident memory.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <QDir>
#include <QSettings>
#include <QString>

#include "engine/filter/engine/filter_engine.h"
#include "engine/profiles/noise_profile.h"
#include "engine/runtime/image.h"
#include "tests/engine/filter/engine/filter_engine_fixtures.h"
#include "tools/hostsim/host_sim.h"
#include "ui/dialogs/settings_storage.h"

namespace {

constexpr int32_t kWidth = 1920;
constexpr int32_t kHeight = 1080;
constexpr int32_t kFrames = 16;

// Flat colour blocks with Gaussian noise of sigma 8 (0..255 scale), a new
// noise field per frame.
std::vector<HostFrame> makeClip(HostPixelFormat format) {
  std::vector<HostFrame> frames;
  const float scale = hostFullScale(format) / 255.0f;
  for (int32_t i = 0; i < kFrames; ++i) {
    HostFrame frame(kWidth, kHeight, format);
    std::mt19937 rng(500u + uint32_t(i));
    std::normal_distribution<float> noise(0.0f, engine_fixtures::kSigma);
    for (int32_t y = 0; y < kHeight; ++y)
      for (int32_t x = 0; x < kWidth; ++x) {
        frame.setSample(x, y, 0, 255.0f * scale);
        for (int c = 0; c < 3; ++c)
          frame.setSample(x, y, c + 1, (engine_fixtures::cleanValue(c, x, y) + noise(rng)) * scale);
      }
    frames.push_back(std::move(frame));
  }
  return frames;
}

// The plug-in set up once per process, its preferences in a folder of their own.
HostSim& pluginHost() {
  static HostSim* sim = [] {
    static char pattern[] = "/tmp/vv_bench_XXXXXX";
    const std::string folder = mkdtemp(pattern);
    std::atexit([] { QDir(QString::fromLatin1(pattern)).removeRecursively(); });
    const std::string profilePath = folder + "/bench.dnp";
    {
      // Built by the engine from a flat 256 x 256 area with the clip's noise.
      engine_fixtures::useVectorPaths();
      Image area;
      area.allocate(256, 256, stUInt8, false, false, false);
      std::mt19937 rng(99);
      std::normal_distribution<float> noise(0.0f, engine_fixtures::kSigma);
      for (int c = 0; c < 3; ++c) {
        auto* plane = static_cast<uint8_t*>(area.planes[c]);
        for (int64_t i = 0; i < 256 * 256; ++i)
          plane[i] = uint8_t(std::clamp(std::nearbyint(128.0f + noise(rng)), 0.0f, 255.0f));
      }
      area.updateSignature();
      NoiseProfile profile;
      FilterEngine engine;
      engine.setNoiseProfile(&profile);
      if (!engine.buildProfile(area, 1) || profile.saveToFile(profilePath.c_str(), false) != 0) {
        std::fprintf(stderr, "default profile could not be built\n");
        std::exit(1);
      }
    }
    {
      QSettings settings(QDir(QString::fromStdString(folder)).filePath("Settings.ini"), QSettings::IniFormat);
      writeIntSetting(settings, "DefProfileMethod", 3);
      writeStringSetting(settings, "DefaultNoiseProfile", QString::fromStdString(profilePath));
      writeIntSetting(settings, "NumThreads", 8);
      settings.sync();
    }
    setenv("VV4AE_PATH", folder.c_str(), 1);
    setenv("CI", "true", 1);
    auto* made = new HostSim;
    std::string error;
    if (!made->loadPlugin(VV_PLUGIN_PATH, &error) || made->globalSetup() != 0 || made->paramsSetup() != 0) {
      std::fprintf(stderr, "plug-in set-up failed: %s\n", error.c_str());
      std::exit(1);
    }
    return made;
  }();
  return *sim;
}

double peakResidentMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_maxrss) / 1024.0;  // kilobytes on this system
}

// One clip per format, set up on first use; the benchmark's repeated runs
// go on rendering where the last one stopped.
struct ClipPlayback {
  int32_t clip = -1;
  int32_t time = 0;
};

ClipPlayback& playback(HostSim& sim, HostPixelFormat format) {
  static std::map<HostPixelFormat, ClipPlayback> clips;
  ClipPlayback& p = clips[format];
  if (p.clip < 0) {
    p.clip = sim.addFrameClip(makeClip(format));
    if (sim.sequenceSetup(p.clip) != 0) std::fprintf(stderr, "sequence set-up failed\n");
    p.time = 2;
    sim.renderSmart(p.clip, p.time++);  // fills the ring, untimed
  }
  return p;
}

void BM_HostRender1080p(benchmark::State& state) {
  const auto format = HostPixelFormat(state.range(0));
  HostSim& sim = pluginHost();
  ClipPlayback& p = playback(sim, format);
  // Consecutive frames through the clip, as the host plays it; at the end
  // it starts over (one render that fetches the whole window).
  const int32_t first = 2, last = kFrames - 4;
  // The stand-in host's own share (the pre-render and its checkouts) is
  // timed apart from the smart render.
  double preRenderMs = 0, renderMs = 0;
  for (auto _ : state) {
    if (p.time > last) p.time = first;
    const auto t0 = std::chrono::steady_clock::now();
    const int32_t pre = sim.smartPreRender(p.clip, p.time);
    const auto t1 = std::chrono::steady_clock::now();
    if (pre != 0 || sim.smartRender(p.clip, p.time++) != 0) state.SkipWithError("render failed");
    const auto t2 = std::chrono::steady_clock::now();
    preRenderMs += std::chrono::duration<double, std::milli>(t1 - t0).count();
    renderMs += std::chrono::duration<double, std::milli>(t2 - t1).count();
  }
  const double n = double(std::max<int64_t>(1, int64_t(state.iterations())));
  state.counters["pre_render_ms"] = preRenderMs / n;
  state.counters["render_ms"] = renderMs / n;
  const double frameMiB = double(kWidth) * kHeight * hostPixelBytes(format) / (1024.0 * 1024.0);
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["peak_MiB"] = peakResidentMiB();
  // What the stand-in host itself holds: the clip's frames and one kept output per time.
  state.counters["host_frames_MiB"] = frameMiB * (kFrames + (last - first + 1));
  state.SetLabel(std::string(hostPixelFormatName(format)) + "-bit");
}
BENCHMARK(BM_HostRender1080p)
    ->Arg(int(HostPixelFormat::argb8))
    ->Arg(int(HostPixelFormat::argb16))
    ->Arg(int(HostPixelFormat::argbFloat))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(5.0);

}  // namespace

BENCHMARK_MAIN();
