// 640 x 360 clips (8-bit and float, radius 2, default and Highest spatial
// quality) rendered through the real plug-in with PoCL's processor device
// enabled and "Use only GPU" set, against the same renders with the device
// switched off: the device frames agree with the processor's to 1 level on
// nearly every sample, and no tile falls back to the processor.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

#include "gpu/device/gpu_device_limits.h"
#include "gpu/device/gpu_manager.h"
#include "gpu/device/opencl_platform_choice.h"
#include "gpu/device/gpu_settings.h"
#include "gpu/device/opencl_api.h"
#include "host/sequence_data.h"
#include "tests/host/plugin/render_fixtures.h"

namespace {

using namespace render_fixtures;

constexpr int32_t kW = 640, kH = 360, kClipFrames = 8;

// The name detection gives PoCL's device in this process (as in the plug-in's).
std::string poclDeviceName() {
  setenv("VV_OPENCL_PLATFORM", "The pocl project", 1);
  setenv("VV_OPENCL_DEVICE_TYPE", "cpu", 1);
  openCLPlatformChoice() = OpenCLPlatformChoice::fromSettings("The pocl project", "cpu");
  GPUManager* manager = new GPUManager(createDeviceLimits, deleteDeviceLimits, "H");
  std::string name = detectedDeviceNames().empty() ? std::string() : detectedDeviceNames()[0];
  delete manager;
  return name;
}

// A moving textured scene with noise, frame t shifted by t samples.
std::vector<HostFrame> clip(HostPixelFormat format) {
  std::vector<HostFrame> frames;
  const float scale = hostFullScale(format) / 255.0f;
  for (int32_t t = 0; t < kClipFrames; ++t) {
    HostFrame frame(kW, kH, format);
    std::mt19937 rng(100 + t);
    std::normal_distribution<float> noise(0.0f, 6.0f);
    for (int32_t y = 0; y < kH; ++y)
      for (int32_t x = 0; x < kW; ++x) {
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

// The stand-in host with the plug-in, its preferences naming the default
// profile and, when asked, enabling the device for every tile.
Rendered render(HostPixelFormat format, int32_t quality, const std::string& deviceName) {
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
  Rendered out;
  {
    HostSim sim;
    std::string error;
    EXPECT_TRUE(sim.loadPlugin(VV_PLUGIN_PATH, &error)) << error;
    EXPECT_EQ(sim.globalSetup(), 0);
    EXPECT_EQ(sim.paramsSetup(), 0);
    const int32_t c = sim.addFrameClip(clip(format), ClipTiming{});
    EXPECT_EQ(sim.sequenceSetup(c), 0);
    auto& block = *reinterpret_cast<SequenceData*>(*sim.sequenceHandle(c));
    block.clipSettings.temporalFilterOn = 1;
    block.clipSettings.temporalRadius = 2;
    block.clipSettings.spatialQualityMode = quality;
    EXPECT_EQ(sim.renderSmart(c, 4, 0), 0);
    sim.outputFrame(c, 4, &out.frame, 0);
    sim.sequenceSetdown(c);
    sim.globalSetdown();
  }
  QDir(QString::fromStdString(folder)).removeRecursively();
  std::ifstream in(logPattern);
  std::stringstream text;
  text << in.rdbuf();
  out.log = text.str();
  unlink(logPattern);
  unsetenv("VV_ERROR_LOG");
  return out;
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

}  // namespace
