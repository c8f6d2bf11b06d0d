#pragma once
// Shared set-up of the render tests: the stand-in host driving the real
// plug-in (or the entry function in-process), a static noisy clip of flat
// colour blocks with known clean content, a default noise profile built by
// the engine from the same noise and named by the preferences, and the
// measures of how much noise a render removed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include <QDir>
#include <QSettings>
#include <QString>

#include "engine/filter/engine/filter_engine.h"
#include "engine/profiles/noise_profile.h"
#include "engine/runtime/processor_info.h"
#include "host/entry_point.h"
#include "tests/engine/filter/engine/filter_engine_fixtures.h"
#include "tools/hostsim/host_sim.h"
#include "ui/dialogs/settings_storage.h"

namespace render_fixtures {

inline constexpr int32_t kWidth = 160;
inline constexpr int32_t kHeight = 120;
inline constexpr int32_t kFrames = 12;
inline constexpr int32_t kBlock = 40;   // side of the flat colour blocks
inline constexpr int32_t kMargin = 8;   // measured samples keep this far from block edges
inline constexpr float kSigma = engine_fixtures::kSigma;  // noise on the 0..255 scale

// Clean value of channel c (0 red .. 2 blue) at (x, y) on the 0..255 scale.
inline float cleanValue(int c, int32_t x, int32_t y) {
  const uint32_t k = uint32_t((x / kBlock) * 7 + (y / kBlock) * 13 + c * 5);
  return 50.0f + float((k * 37u) % 150u);
}

inline bool inFlatArea(int32_t x, int32_t y) {
  const int32_t fx = x % kBlock, fy = y % kBlock;
  return fx >= kMargin && fx < kBlock - kMargin && fy >= kMargin && fy < kBlock - kMargin;
}

inline float hostScale(HostPixelFormat format) { return hostFullScale(format) / 255.0f; }

// A frame of the clip: the clean blocks plus Gaussian noise (sigma on the
// 0..255 scale; 0 for the clean frame), opaque or with a ramp of alpha.
inline HostFrame makeFrame(HostPixelFormat format, uint32_t seed, float sigma, bool opaque = true) {
  HostFrame frame(kWidth, kHeight, format);
  std::mt19937 rng(seed);
  std::normal_distribution<float> noise(0.0f, 1.0f);
  const float scale = hostScale(format);
  for (int32_t y = 0; y < kHeight; ++y)
    for (int32_t x = 0; x < kWidth; ++x) {
      frame.setSample(x, y, 0, (opaque ? 255.0f : float((x * 3 + y) % 256)) * scale);
      for (int c = 0; c < 3; ++c) frame.setSample(x, y, c + 1, (cleanValue(c, x, y) + sigma * noise(rng)) * scale);
    }
  return frame;
}

inline std::vector<HostFrame> makeClip(HostPixelFormat format, bool opaque = true, float sigma = kSigma) {
  std::vector<HostFrame> frames;
  for (int32_t i = 0; i < kFrames; ++i) frames.push_back(makeFrame(format, 1000u + uint32_t(i), sigma, opaque));
  return frames;
}

// RMS difference to the clean content on the 0..255 scale, over the flat
// areas or over the whole frame.
inline double noiseOf(const HostFrame& frame, bool flatOnly) {
  const float scale = hostScale(frame.format());
  double sum = 0;
  int64_t n = 0;
  for (int32_t y = 0; y < frame.height(); ++y)
    for (int32_t x = 0; x < frame.width(); ++x) {
      if (flatOnly && !inFlatArea(x, y)) continue;
      for (int c = 0; c < 3; ++c) {
        const double d = frame.sample(x, y, c + 1) / scale - cleanValue(c, x, y);
        sum += d * d;
        ++n;
      }
    }
  return std::sqrt(sum / double(n));
}

inline double psnr(const HostFrame& frame) { return 20.0 * std::log10(255.0 / noiseOf(frame, false)); }

// A profile built by the engine's profile builder from a flat side x side
// area carrying the clip's noise, as the editor builds one from a uniform
// area of the footage.
inline bool measureProfile(NoiseProfile& profile, int64_t side) {
  engine_fixtures::useVectorPaths();
  Image area;
  area.allocate(side, side, stUInt8, false, false, false);
  std::mt19937 rng(99);
  std::normal_distribution<float> noise(0.0f, kSigma);
  for (int c = 0; c < 3; ++c) {
    auto* plane = static_cast<uint8_t*>(area.planes[c]);
    for (int64_t i = 0; i < side * side; ++i)
      plane[i] = uint8_t(std::clamp(std::nearbyint(128.0f + noise(rng)), 0.0f, 255.0f));
  }
  area.updateSignature();
  profile.reset();
  // The six plane analyses side by side.
  const int64_t savedWorkers = processorInfo.cpuWorkerCount;
  processorInfo.cpuWorkerCount = 6;
  FilterEngine engine;
  engine.setNoiseProfile(&profile);
  const bool built = engine.buildProfile(area, 1);
  processorInfo.cpuWorkerCount = savedWorkers;
  if (!built) return false;
  std::snprintf(profile.deviceName, sizeof profile.deviceName, "Render test camera");
  profile.updateSignature();
  return profile.ready == 1;
}

// The default profile file. The measurement is deterministic, so the test
// programs (one process per test case under ctest) share one file beside
// them, written whole under a temporary name and then renamed.
inline const std::string& defaultProfilePath() {
  static const std::string path = [] {
    const std::string shared =
        (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "render_test_profile_v1.dnp").string();
    NoiseProfile profile;
    bool rebuild = false;
    if (profile.loadFromFile(shared.c_str(), &rebuild) == 0 && profile.ready == 1) return shared;
    EXPECT_TRUE(measureProfile(profile, 128));
    const std::string temporary = shared + "." + std::to_string(getpid());
    EXPECT_EQ(profile.saveToFile(temporary.c_str(), false), 0);
    EXPECT_EQ(std::rename(temporary.c_str(), shared.c_str()), 0);
    return shared;
  }();
  return path;
}

// The entry function driven in-process (tests that need the host layer's
// own flags); the plug-in's copy of the host layer is a separate one.
inline int32_t inProcessEntry(int32_t cmd, InData* in, OutData* out, ParamDef* params[],
                              EffectWorld* output, void* extra) {
  return effectEntryPoint(cmd, in, out, params, output, extra);
}

// A stand-in host with the plug-in set up, its preferences in a folder of
// their own (naming the default profile when asked).
class PluginHost {
 public:
  explicit PluginHost(bool withDefaultProfile, bool inProcess = false) {
    char pattern[] = "/tmp/vv_render_XXXXXX";
    folder_ = mkdtemp(pattern);
    {
      QSettings settings(QDir(QString::fromStdString(folder_)).filePath("Settings.ini"), QSettings::IniFormat);
      if (withDefaultProfile) {
        writeIntSetting(settings, "DefProfileMethod", 3);
        writeStringSetting(settings, "DefaultNoiseProfile", QString::fromStdString(defaultProfilePath()));
      } else {
        writeIntSetting(settings, "DefProfileMethod", 0);
      }
      // The window opened through the host starts no update check.
      writeBoolSetting(settings, "CheckForUpdates", false);
      settings.sync();
    }
    setenv("VV4AE_PATH", folder_.c_str(), 1);
    setenv("CI", "true", 1);
    // The buttons and the options command bring the toolkit up, with no display.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    if (inProcess) {
      sim.setEntryPoint(inProcessEntry);
    } else {
      std::string error;
      loaded_ = sim.loadPlugin(VV_PLUGIN_PATH, &error);
      EXPECT_TRUE(loaded_) << error;
    }
    EXPECT_EQ(sim.globalSetup(), 0);
    EXPECT_EQ(sim.paramsSetup(), 0);
  }
  ~PluginHost() {
    for (int32_t c = 0; c < sim.clipCount(); ++c)
      if (sim.sequenceHandle(c)) sim.sequenceSetdown(c);
    sim.globalSetdown();
    QDir(QString::fromStdString(folder_)).removeRecursively();
  }
  PluginHost(const PluginHost&) = delete;
  PluginHost& operator=(const PluginHost&) = delete;

  // A clip of the given frames with its sequence set up.
  int32_t addClip(std::vector<HostFrame> frames, const ClipTiming& timing = {}) {
    const int32_t clip = sim.addFrameClip(std::move(frames), timing);
    EXPECT_EQ(sim.sequenceSetup(clip), 0);
    return clip;
  }

  // The clip's sequence block inside the host (the host keeps it in this process).
  uint8_t* blockBytes(int32_t clip) {
    HostHandle h = sim.sequenceHandle(clip);
    return h ? static_cast<uint8_t*>(*h) : nullptr;
  }

  HostFrame render(int32_t clip, int32_t time, bool smart, int32_t field = 0, int32_t* result = nullptr) {
    const int32_t r = smart ? sim.renderSmart(clip, time, field) : sim.renderPlain(clip, time, field);
    if (result) *result = r;
    HostFrame out;
    sim.outputFrame(clip, time, &out, field);
    return out;
  }

  HostSim sim;

 private:
  std::string folder_;
  bool loaded_ = false;
};

}  // namespace render_fixtures
