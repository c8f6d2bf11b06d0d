// The stand-in host rendering 1920 x 1080 frames through the real plug-in:
// smart render, temporal radius 2, default quality, 8 processor workers,
// with a default profile measured from the clip's noise. Reports frames per
// second and the process's peak resident memory, split into the stand-in
// host's own frames and the rest (the plug-in's share). A second line plays
// 200 frames of a 1280 x 720 float clip and shows whether the peak keeps
// growing after the first frames. The last lines read and write 1080p frame
// files through the stand-in host's file code, and render a whole clip from
// TIFF files against the same clip held in memory.
//
// Each benchmark runs in a fresh process of its own (the peaks are the
// process's, so they would otherwise add up); with --benchmark_filter or
// --benchmark_list_tests everything runs in this process.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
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
#include "tools/hostsim/frame_files.h"
#include "tools/hostsim/host_sim.h"
#include "ui/dialogs/settings_storage.h"

namespace {

constexpr int32_t kWidth = 1920;
constexpr int32_t kHeight = 1080;
constexpr int32_t kFrames = 16;
constexpr double kMiB = 1024.0 * 1024.0;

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

// A long float clip of the same scene: the noise comes from one field of
// sigma 8, read at a different offset for every frame, so that making 200
// frames stays quick while no two frames share their noise.
std::vector<HostFrame> makeLongFloatClip(int32_t width, int32_t height, int32_t count) {
  const int64_t samples = int64_t(width) * height * 3;
  std::vector<float> field(size_t(samples) + 65536);
  std::mt19937 rng(77);
  std::normal_distribution<float> noise(0.0f, engine_fixtures::kSigma);
  for (float& v : field) v = noise(rng);
  std::vector<HostFrame> frames;
  for (int32_t i = 0; i < count; ++i) {
    HostFrame frame(width, height, HostPixelFormat::argbFloat);
    const float* n = field.data() + (int64_t(i) * 2003) % 65536;
    for (int32_t y = 0; y < height; ++y)
      for (int32_t x = 0; x < width; ++x, n += 3) {
        frame.setSample(x, y, 0, 1.0f);
        for (int c = 0; c < 3; ++c)
          frame.setSample(x, y, c + 1, (engine_fixtures::cleanValue(c, x, y) + n[c]) / 255.0f);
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
    // The bench's outputs are never looked at: the host keeps none of them.
    made->setKeepOutputs(false);
    // VV_BENCH_PLUGIN names another build of the plug-in to measure.
    const char* other = std::getenv("VV_BENCH_PLUGIN");
    std::string error;
    if (!made->loadPlugin(other && *other ? other : VV_PLUGIN_PATH, &error) || made->globalSetup() != 0 || made->paramsSetup() != 0) {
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

// Bytes the process's heap hands out now (every arena, mapped blocks included).
double heapInUseMiB() {
  const struct mallinfo2 info = mallinfo2();
  return double(info.uordblks + info.hblkhd) / kMiB;
}

// The peak split: the stand-in host's frames (input clip, kept outputs, the
// checked-out and output worlds, at their own peak) and the rest of the
// process's peak, which is the plug-in's; the plug-in's allocator blocks
// (taken through the host's memory callbacks) are shown on their own.
void reportPeaks(benchmark::State& state) {
  const double peak = peakResidentMiB();
  const double host = double(HostFrameBytes::peak()) / kMiB;
  state.counters["peak_MiB"] = peak;
  state.counters["host_frames_MiB"] = host;
  state.counters["plugin_MiB"] = peak - host;
  state.counters["plugin_blocks_MiB"] = double(HostSim::peakHostBlockBytes()) / kMiB;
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
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  reportPeaks(state);
  state.SetLabel(std::string(hostPixelFormatName(format)) + "-bit");
}
BENCHMARK(BM_HostRender1080p)
    ->Arg(int(HostPixelFormat::argb8))
    ->Arg(int(HostPixelFormat::argb16))
    ->Arg(int(HostPixelFormat::argbFloat))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(5.0);

// 200 frames of a 1280 x 720 float clip played in order, after the first
// 20 frames' peaks were taken: the *_growth counters are what the last 180
// frames added to the process's peak, to the plug-in's allocator peak and to
// the heap in use.
void BM_HostRender720pFloat200(benchmark::State& state) {
  constexpr int32_t kLongFrames = 200, kWarmUp = 20;
  HostSim& sim = pluginHost();
  const int32_t clip = sim.addFrameClip(makeLongFloatClip(1280, 720, kLongFrames));
  if (clip < 0 || sim.sequenceSetup(clip) != 0) {
    state.SkipWithError("clip set-up failed");
    return;
  }
  double warmPeak = 0, warmBlocks = 0, warmHeap = 0, maxHeap = 0;
  int32_t rendered = 0;
  for (auto _ : state) {
    for (int32_t t = 0; t < kLongFrames; ++t) {
      if (sim.renderSmart(clip, t) != 0) {
        state.SkipWithError("render failed");
        break;
      }
      ++rendered;
      const double heap = heapInUseMiB();
      if (t + 1 == kWarmUp) {
        warmPeak = peakResidentMiB();
        warmBlocks = double(HostSim::peakHostBlockBytes()) / kMiB;
        warmHeap = heap;
      }
      if (t + 1 >= kWarmUp) maxHeap = std::max(maxHeap, heap);
    }
  }
  state.counters["fps"] = benchmark::Counter(double(rendered), benchmark::Counter::kIsRate);
  reportPeaks(state);
  state.counters["peak_growth_MiB"] = peakResidentMiB() - warmPeak;
  state.counters["blocks_growth_MiB"] = double(HostSim::peakHostBlockBytes()) / kMiB - warmBlocks;
  state.counters["heap_growth_MiB"] = maxHeap - warmHeap;
  state.SetLabel("32-bit, 200 frames");
}
BENCHMARK(BM_HostRender720pFloat200)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// ---- frames from files against frames from memory

// A folder of the clip's frames as TIFF files (8-bit for 8-bit frames, else
// 16-bit), written once per format and removed at exit.
const std::vector<std::string>& clipFiles(HostPixelFormat format) {
  static std::map<HostPixelFormat, std::vector<std::string>> files;
  std::vector<std::string>& paths = files[format];
  if (paths.empty()) {
    static char pattern[] = "/tmp/vv_bench_files_XXXXXX";
    static const std::string folder = mkdtemp(pattern);
    static const bool cleanUp = [] {
      std::atexit([] { QDir(QString::fromLatin1(pattern)).removeRecursively(); });
      return true;
    }();
    (void)cleanUp;
    const std::vector<HostFrame> frames = makeClip(format);
    for (size_t i = 0; i < frames.size(); ++i) {
      const std::string path = folder + "/" + hostPixelFormatName(format) + "_" + std::to_string(i) + ".tif";
      std::string error;
      if (!FrameFiles::writeTiff(path, frames[i], &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        std::exit(1);
      }
      paths.push_back(path);
    }
  }
  return paths;
}

// Reading one 1920 x 1080 frame file into a host frame of its depth, and
// writing one, through the stand-in host's file code.
void BM_FrameFileRead1080p(benchmark::State& state) {
  const auto format = HostPixelFormat(state.range(0));
  const std::vector<std::string>& paths = clipFiles(format);
  HostFrame frame;
  size_t i = 0;
  for (auto _ : state) {
    std::string error;
    if (!FrameFiles::read(paths[i++ % paths.size()], format, &frame, &error)) state.SkipWithError(error.c_str());
  }
  state.counters["frames_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  state.SetLabel(std::string(hostPixelFormatName(format)) + "-bit");
}
BENCHMARK(BM_FrameFileRead1080p)
    ->Arg(int(HostPixelFormat::argb8))
    ->Arg(int(HostPixelFormat::argb16))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_FrameFileWrite1080p(benchmark::State& state) {
  const auto format = HostPixelFormat(state.range(0));
  const std::vector<std::string>& paths = clipFiles(format);
  HostFrame frame;
  std::string error;
  if (!FrameFiles::read(paths[0], format, &frame, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  const std::string path = paths[0] + ".written.tif";
  for (auto _ : state) {
    if (!FrameFiles::writeTiff(path, frame, &error)) state.SkipWithError(error.c_str());
  }
  std::remove(path.c_str());
  state.counters["frames_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  state.SetLabel(std::string(hostPixelFormatName(format)) + "-bit");
}
BENCHMARK(BM_FrameFileWrite1080p)
    ->Arg(int(HostPixelFormat::argb8))
    ->Arg(int(HostPixelFormat::argb16))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The clip rendered in order on one host thread (renderClip, as the
// stand-in host's program renders), its frames held in memory (files 0) or
// read from TIFF files (files 1): the rates of the two show what reading the
// frames costs the render. The file clip lists the 16 files twice, more
// frames than the host keeps, so that every pass reads every frame; the
// memory clip is rendered twice a pass.
void BM_HostRenderClip1080p(benchmark::State& state) {
  const auto format = HostPixelFormat(state.range(0));
  const bool fromFiles = state.range(1) != 0;
  HostSim& sim = pluginHost();
  std::string error;
  std::vector<std::string> paths = clipFiles(format);
  paths.insert(paths.end(), clipFiles(format).begin(), clipFiles(format).end());
  const int32_t clip =
      fromFiles ? sim.addImageFilesClip(paths, format, &error) : sim.addFrameClip(makeClip(format));
  if (clip < 0 || sim.sequenceSetup(clip) != 0) {
    state.SkipWithError(("clip set-up failed " + error).c_str());
    return;
  }
  sim.renderSmart(clip, 0);  // the effect's first render, untimed
  int64_t frames = 0;
  for (auto _ : state) {
    for (int pass = 0; pass < (fromFiles ? 1 : 2); ++pass) {
      const ClipRenderReport report = sim.renderClip(clip, ClipRenderOptions{});
      if (report.firstError != 0) state.SkipWithError("render failed");
      frames += report.framesRendered;
    }
  }
  sim.sequenceSetdown(clip);
  state.counters["fps"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
  state.counters["waited_for_frames_s"] = sim.frameWaitSeconds();
  reportPeaks(state);
  state.SetLabel(std::string(hostPixelFormatName(format)) + "-bit from " + (fromFiles ? "files" : "memory"));
}
BENCHMARK(BM_HostRenderClip1080p)
    ->ArgNames({"format", "files"})
    ->ArgsProduct({{int(HostPixelFormat::argb8), int(HostPixelFormat::argb16)}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(8.0);

// Runs every benchmark of the list in a child process started afresh.
int runEachInItsOwnProcess(int argc, char** argv) {
  const char* groups[] = {"BM_HostRender1080p/0/",       "BM_HostRender1080p/1/",
                          "BM_HostRender1080p/2/",       "BM_HostRender720pFloat200",
                          "BM_FrameFile",                "BM_HostRenderClip1080p/format:0/files:0",
                          "BM_HostRenderClip1080p/format:0/files:1", "BM_HostRenderClip1080p/format:1/files:0",
                          "BM_HostRenderClip1080p/format:1/files:1"};
  int worst = 0;
  for (const char* group : groups) {
    std::fflush(stdout);
    const pid_t child = fork();
    if (child < 0) {
      std::perror("fork");
      return 1;
    }
    if (child == 0) {
      std::vector<std::string> words(argv, argv + argc);
      words.push_back(std::string("--benchmark_filter=") + group);
      std::vector<char*> childArgs;
      for (std::string& w : words) childArgs.push_back(w.data());
      childArgs.push_back(nullptr);
      setenv("VV_BENCH_CHILD", "1", 1);
      execv("/proc/self/exe", childArgs.data());
      std::perror("execv");
      _exit(127);
    }
    int status = 0;
    if (waitpid(child, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "%s: the child process failed\n", group);
      worst = 1;
    }
  }
  return worst;
}

}  // namespace

int main(int argc, char** argv) {
  bool single = std::getenv("VV_BENCH_CHILD") != nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("--benchmark_filter", 0) == 0 || a.rfind("--benchmark_list_tests", 0) == 0) single = true;
  }
  if (!single) return runEachInItsOwnProcess(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
