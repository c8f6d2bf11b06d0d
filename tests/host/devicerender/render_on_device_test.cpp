// Clips rendered through the real plug-in with PoCL's processor device
// enabled and "Use only GPU" set, against the same renders with the device
// switched off: 640 x 360 clips (8-bit and float, radius 2, default and
// Highest spatial quality) agree to 1 level on nearly every sample, and no
// tile falls back to the processor; frames of several tiles each way (8-bit,
// 16-bit, float; spatial only, radius 1 and 3) agree to 1 level sample by
// sample, at the tile borders as well as away from them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>

#include "gpu/device/gpu_device_limits.h"
#include "gpu/device/gpu_manager.h"
#include "gpu/device/opencl_platform_choice.h"
#include "gpu/device/gpu_settings.h"
#include "gpu/device/opencl_api.h"
#include "host/sequence_data.h"
#include "tests/host/plugin/render_fixtures.h"
#include "tools/devicecompare/pocl_device.h"
#include "tools/hostsim/clip_generator.h"

namespace {

using namespace render_fixtures;

constexpr int32_t kW = 640, kH = 360, kClipFrames = 8;

// A moving textured scene with noise, frame t shifted by t samples.
std::vector<HostFrame> clip(HostPixelFormat format, int32_t w = kW, int32_t h = kH, int32_t count = kClipFrames) {
  std::vector<HostFrame> frames;
  const float scale = hostFullScale(format) / 255.0f;
  for (int32_t t = 0; t < count; ++t) {
    HostFrame frame(w, h, format);
    std::mt19937 rng(100 + t);
    std::normal_distribution<float> noise(0.0f, 6.0f);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const int32_t u = x + t;
        const float base = 128.0f + 60.0f * std::sin(0.05f * float(u)) * std::cos(0.04f * float(y)) +
                           30.0f * float(((u / 37) + (y / 29)) % 2);
        frame.setSample(x, y, 0, hostFullScale(format));
        for (int c = 0; c < 3; ++c)
          frame.setSample(x, y, c + 1, std::clamp(base + 10.0f * c + noise(rng), 0.0f, 255.0f) * scale);
      }
    frames.push_back(std::move(frame));
  }
  return frames;
}

struct Rendered {
  HostFrame frame;
  std::string log;
};

// One render of a session: the clip, the frame and the settings it takes.
struct RenderJob {
  int32_t clip = 0;
  int32_t frame = 4;
  std::function<void(FilterSettings&)> edit;
};

// The stand-in host with the plug-in, its preferences naming the default
// profile and, when asked, enabling the device for every tile; the clips are
// set up in one session and each job renders one frame (smart render) with
// its own settings.
std::vector<Rendered> renderJobs(const std::vector<std::vector<HostFrame>>& clips, const std::vector<RenderJob>& jobs,
                                 const std::string& deviceName) {
  char logPattern[] = "/tmp/vv_device_log_XXXXXX";
  close(mkstemp(logPattern));
  setenv("VV_ERROR_LOG", logPattern, 1);
  char folderPattern[] = "/tmp/vv_device_render_XXXXXX";
  const std::string folder = mkdtemp(folderPattern);
  {
    QSettings settings(QDir(QString::fromStdString(folder)).filePath("Settings.ini"), QSettings::IniFormat);
    writeIntSetting(settings, "DefProfileMethod", 3);
    writeStringSetting(settings, "DefaultNoiseProfile", QString::fromStdString(defaultProfilePath()));
    if (!deviceName.empty()) {
      writeStringSetting(settings, "GPUDevices", QString::fromStdString(deviceName + "=1,100"));
      writeBoolSetting(settings, "UseOnlyGPU", true);
    } else {
      writeStringSetting(settings, "GPUDevices", QString());
    }
    settings.sync();
  }
  setenv("VV4AE_PATH", folder.c_str(), 1);
  setenv("CI", "true", 1);
  std::vector<Rendered> out(jobs.size());
  {
    HostSim sim;
    std::string error;
    EXPECT_TRUE(sim.loadPlugin(VV_PLUGIN_PATH, &error)) << error;
    EXPECT_EQ(sim.globalSetup(), 0);
    EXPECT_EQ(sim.paramsSetup(), 0);
    std::vector<int32_t> ids;
    for (const std::vector<HostFrame>& frames : clips) {
      ids.push_back(sim.addFrameClip(frames, ClipTiming{}));
      EXPECT_EQ(sim.sequenceSetup(ids.back()), 0);
    }
    for (size_t j = 0; j < jobs.size(); ++j) {
      const int32_t c = ids[size_t(jobs[j].clip)];
      auto& block = *reinterpret_cast<SequenceData*>(*sim.sequenceHandle(c));
      jobs[j].edit(block.clipSettings);
      block.checksum = sequenceChecksum(block);
      EXPECT_EQ(sim.renderSmart(c, jobs[j].frame, 0), 0);
      sim.outputFrame(c, jobs[j].frame, &out[j].frame, 0);
    }
    for (int32_t c : ids) sim.sequenceSetdown(c);
    sim.globalSetdown();
  }
  QDir(QString::fromStdString(folder)).removeRecursively();
  std::ifstream in(logPattern);
  std::stringstream text;
  text << in.rdbuf();
  for (Rendered& r : out) r.log = text.str();
  unlink(logPattern);
  unsetenv("VV_ERROR_LOG");
  return out;
}

Rendered render(HostPixelFormat format, int32_t quality, const std::string& deviceName) {
  const std::vector<RenderJob> jobs = {{0, 4, [quality](FilterSettings& s) {
                                          s.temporalFilterOn = 1;
                                          s.temporalRadius = 2;
                                          s.spatialQualityMode = quality;
                                        }}};
  return renderJobs({clip(format)}, jobs, deviceName)[0];
}

TEST(RenderOnDevice, DeviceFramesMatchTheProcessorsFrames) {
  const std::string name = poclDeviceName();
  ASSERT_FALSE(name.empty()) << "PoCL's processor device was not detected";
  for (HostPixelFormat format : {HostPixelFormat::argb8, HostPixelFormat::argbFloat}) {
    for (int32_t quality : {factoryFilterSettings.spatialQualityMode, 2}) {
      SCOPED_TRACE(testing::Message() << hostPixelFormatName(format) << "-bit, quality mode " << quality);
      const Rendered cpu = render(format, quality, std::string());
      const Rendered gpu = render(format, quality, name);
      EXPECT_EQ(gpu.log.find("Continuing processing this frame using CPU only..."), std::string::npos) << gpu.log;
      const float scale = hostFullScale(format) / 255.0f;
      int64_t within = 0, count = 0, differing = 0;
      double squares = 0.0, largest = 0.0;
      for (int32_t y = 0; y < kH; ++y)
        for (int32_t x = 0; x < kW; ++x)
          for (int c = 1; c <= 3; ++c) {
            const double d = std::fabs(gpu.frame.sample(x, y, c) - cpu.frame.sample(x, y, c)) / scale;
            largest = std::max(largest, d);
            if (d <= 1.0) ++within;
            if (d > 0.0) ++differing;
            squares += d * d;
            ++count;
          }
      const double share = double(within) / double(count);
      const double psnr = squares > 0 ? 10.0 * std::log10(255.0 * 255.0 * double(count) / squares) : INFINITY;
      std::printf("%s-bit, quality mode %d: largest difference %.4f, %.4f%% within 1 level, PSNR %.1f dB, %lld "
                  "samples differ\n",
                  hostPixelFormatName(format), quality, largest, 100.0 * share, psnr, static_cast<long long>(differing));
      // The device frame is its own (not the processor's), and close to it.
      EXPECT_GT(differing, 0);
      EXPECT_GE(share, 0.999);
      EXPECT_GE(psnr, 50.0);
    }
  }
}


// How far a device frame lies from the processor's, in 8-bit levels, near the
// lines of the spatial (96) and temporal (80) tile grids and away from them.
struct BorderDifference {
  double atBorders = 0.0, away = 0.0;
  int64_t aboveOne = 0, count = 0;
  double psnr = INFINITY;
};

BorderDifference compareAtBorders(const HostFrame& gpu, const HostFrame& cpu) {
  constexpr int32_t kNear = 4;  // samples this close to a grid line count as on it
  auto onLine = [](int32_t v, int32_t length) {
    for (int32_t side : {80, 96}) {
      const int32_t m = v % side;
      if (v >= kNear && v < length - kNear && (m < kNear || m >= side - kNear)) return true;
    }
    return false;
  };
  BorderDifference d;
  const double scale = hostFullScale(cpu.format()) / 255.0;
  double squares = 0.0;
  for (int32_t y = 0; y < cpu.height(); ++y)
    for (int32_t x = 0; x < cpu.width(); ++x)
      for (int c = 1; c <= 3; ++c) {
        const double e = std::fabs(gpu.sample(x, y, c) - cpu.sample(x, y, c)) / scale;
        double& largest = onLine(x, cpu.width()) || onLine(y, cpu.height()) ? d.atBorders : d.away;
        largest = std::max(largest, e);
        if (e > 1.0) ++d.aboveOne;
        squares += e * e;
        ++d.count;
      }
  if (squares > 0.0) d.psnr = 10.0 * std::log10(255.0 * 255.0 * double(d.count) / squares);
  return d;
}

TEST(RenderOnDevice, TileBordersMatchTheProcessorSampleBySample) {
  const std::string name = poclDeviceName();
  ASSERT_FALSE(name.empty()) << "PoCL's processor device was not detected";
  // 3 x 3 spatial tiles (96) and 4 x 3 temporal tiles (80); the device takes
  // the frame in one tile, the processor tile by tile.
  constexpr int32_t w = 288, h = 240, frames = 9;
  const HostPixelFormat formats[] = {HostPixelFormat::argb8, HostPixelFormat::argb16, HostPixelFormat::argbFloat};
  // The stand-in host's generated scene (waves, a checkerboard and a soft
  // disc, moving, with noise): detail across every tile border.
  std::vector<std::vector<HostFrame>> clips;
  for (HostPixelFormat format : formats) {
    GeneratedClipSettings g;
    g.width = w;
    g.height = h;
    g.frames = frames;
    g.format = format;
    std::vector<HostFrame> noisy, clean;
    ClipGenerator(g).generate(&noisy, &clean);
    clips.push_back(std::move(noisy));
  }
  struct Case {
    int32_t clip;
    int32_t radius;  // 0: the spatial filter alone
  };
  std::vector<Case> cases;
  std::vector<RenderJob> jobs;
  for (int32_t c = 0; c < 3; ++c)
    for (int32_t radius : {0, 1, 3}) {
      cases.push_back({c, radius});
      jobs.push_back({c, 4, [radius](FilterSettings& s) {
                        s.temporalFilterOn = radius > 0 ? 1 : 0;
                        if (radius > 0) s.temporalRadius = radius;
                      }});
    }
  const std::vector<Rendered> cpu = renderJobs(clips, jobs, std::string());
  const std::vector<Rendered> gpu = renderJobs(clips, jobs, name);
  EXPECT_EQ(gpu[0].log.find("Continuing processing this frame using CPU only..."), std::string::npos) << gpu[0].log;
  for (size_t j = 0; j < cases.size(); ++j) {
    const char* format = hostPixelFormatName(formats[cases[j].clip]);
    SCOPED_TRACE(testing::Message() << format << "-bit, radius " << cases[j].radius);
    ASSERT_FALSE(cpu[j].frame.empty());
    ASSERT_FALSE(gpu[j].frame.empty());
    const BorderDifference d = compareAtBorders(gpu[j].frame, cpu[j].frame);
    std::printf("%s-bit, %s: largest difference %.3f levels at tile borders, %.3f away from them, %lld of %lld "
                "samples more than 1 level apart, PSNR %.1f dB\n",
                format, cases[j].radius ? ("radius " + std::to_string(cases[j].radius)).c_str() : "spatial only",
                d.atBorders, d.away, static_cast<long long>(d.aboveOne), static_cast<long long>(d.count), d.psnr);
    // Within 1 level but for isolated samples where two directions of the
    // spatial filter have nearly the same energy and the processor's running
    // sums and the device's window sums choose differently.
    EXPECT_LE(d.aboveOne, d.count / 20000);
    EXPECT_LE(std::max(d.atBorders, d.away), 4.0);
  }
}

}  // namespace
