// speed_check: runs the speed benchmark on this machine.
//
//   speed_check measure [options]   one measurement; prints the rate
//   speed_check search  [options]   the best combination search; prints its log
//
// Options: --width W --height H (default 1920 x 1080), --depth 8|16|32,
// --interlaced, --threads N (measure; default: all logical processors),
// --mode all|skip (search), --variant 0|1|2 (the built-in settings record),
// --stand-in-devices K: K simulated graphics devices (host memory) behind
// the device layer; the device combinations then run against them, and
// --gpu-only / --device-mask M choose them for a measurement.
// --opencl: the OpenCL devices of PoCL (OpenCL on this processor) instead,
// with the four OpenCL kernel sets, every device enabled.
//
// Exit status: 0 with a result, 1 without one (stopped, GPU errors), 2 for
// bad arguments.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "engine/runtime/processor_info.h"
#include "gpu/device/gpu_device_limits.h"
#include "gpu/device/opencl_api.h"
#include "gpu/device/opencl_platform_choice.h"
#include "gpu/filterkernels/gpu_filter_api.h"
#include "gpu/filterkernels/gpu_sad_filter_api.h"
#include "gpu/mathkernels/gpu_math_api.h"
#include "gpu/mathkernels/gpu_motion_api.h"
#include "gpu/device/gpu_manager.h"
#include "host/application_shell.h"
#include "gpu/device/gpu_settings.h"
#include "tests/support/fake_gpu_api.h"
#include "tests/support/pocl_device_layer.h"
#include "ui/dialogs/benchmark/vv_benchmark.h"

namespace {

int standInDevices = 0;

// Accepts at once and logs nothing, since the simulated devices depend on no installed driver.
bool checkStandInDriver(GPULogText*) { return true; }
// Reads standInDevices when called, so main sets the count before it constructs the manager. With
// a count of 3 the object lists three devices of the same name.
GPUApi* createStandIn() {
  auto* api = new vvtest::FakeGpuApi(gakOpenCL);
  for (int i = 0; i < standInDevices; ++i) api->devices.emplace_back("Stand-in device");
  api->requireContexts = true;
  return api;
}

// Serves as the log callback of the search. Text may come in pieces, and the newline is added only
// when endLine is set; flushing after each piece shows an unfinished line at once, even when
// stdout is a pipe.
void printLog(Benchmark*, const std::string& text, bool endLine) {
  std::fputs(text.c_str(), stdout);
  if (endLine) std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Returns the status for bad arguments, so a caller can report and leave main in one statement.
int usage(const char* message) {
  std::fprintf(stderr, "speed_check: %s\n", message);
  std::fprintf(stderr,
               "usage: speed_check measure|search [--width W] [--height H] [--depth 8|16|32] [--interlaced]\n"
               "       [--threads N] [--mode all|skip] [--variant 0|1|2] [--stand-in-devices K]\n"
               "       [--opencl] [--gpu-only] [--device-mask M]\n");
  return 2;
}

// Succeeds only when the whole text is a decimal number within low to high, and leaves *out
// untouched otherwise. "12x" fails because end stops at the x, and an empty text fails on its
// first character. strtoll clamps a number too large for it, which still lies outside the ranges
// used here.
bool parseInt(const char* text, int64_t low, int64_t high, int64_t* out) {
  char* end = nullptr;
  const long long value = std::strtoll(text, &end, 10);
  if (!text[0] || *end || value < low || value > high) return false;
  *out = value;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage("no command");
  const std::string command = argv[1];
  if (command != "measure" && command != "search") return usage("unknown command");
  int64_t width = 1920, height = 1080, depthBits = 8, threads = 0, variant = 1, mask = 0, devices = 0;
  bool interlaced = false, gpuOnly = false, opencl = false;
  int searchMode = smAll;
  for (int i = 2; i < argc; ++i) {
    const std::string option = argv[i];
    // An option at the end of the line gets an empty value. parseInt rejects it and --mode matches
    // it to neither word, so a missing value ends in the usage message.
    const char* value = i + 1 < argc ? argv[i + 1] : "";
    // Steps over the value as well as parsing it, so the loop continues with the next option. Call
    // it at most once per option.
    auto number = [&](int64_t low, int64_t high, int64_t* out) {
      ++i;
      return parseInt(value, low, high, out);
    };
    if (option == "--width") {
      if (!number(16, 16384, &width)) return usage("bad --width");
    } else if (option == "--height") {
      if (!number(16, 16384, &height)) return usage("bad --height");
    } else if (option == "--depth") {
      // The range alone would let 24 through, hence the second test for the three accepted depths.
      if (!number(8, 32, &depthBits) || (depthBits != 8 && depthBits != 16 && depthBits != 32))
        return usage("bad --depth");
    } else if (option == "--threads") {
      if (!number(1, 128, &threads)) return usage("bad --threads");
    } else if (option == "--variant") {
      if (!number(0, 2, &variant)) return usage("bad --variant");
    } else if (option == "--stand-in-devices") {
      if (!number(0, 16, &devices)) return usage("bad --stand-in-devices");
    } else if (option == "--device-mask") {
      // The lower bound keeps 0 free to mean that no mask was given; 65535 fills the 16 bits that
      // the device loop below reads.
      if (!number(1, 65535, &mask)) return usage("bad --device-mask");
    } else if (option == "--mode") {
      ++i;
      if (std::strcmp(value, "all") == 0)
        searchMode = smAll;
      else if (std::strcmp(value, "skip") == 0)
        searchMode = smSkipUnlikely;
      else
        return usage("bad --mode");
    } else if (option == "--interlaced") {
      interlaced = true;
    } else if (option == "--opencl") {
      opencl = true;
    } else if (option == "--gpu-only") {
      gpuOnly = true;
    } else {
      return usage(("unknown option " + option).c_str());
    }
  }

  // Has to run before the worker count is saved and before the logical count becomes the default
  // thread count.
  detectProcessorInfo();
  GPUManager* manager = nullptr;
  if (opencl && devices > 0) return usage("--opencl and --stand-in-devices exclude each other");
  // Declared outside the branch so that the device layer outlives the benchmark; it is released
  // when main returns.
  std::unique_ptr<vvtest::PoclDeviceLayer> pocl;
  if (opencl) {
    pocl = std::make_unique<vvtest::PoclDeviceLayer>("speed_check OpenCL devices");
    if (!pocl->ready()) {
      std::fprintf(stderr, "speed_check: no OpenCL device found\n");
      return 1;
    }
  } else if (devices > 0) {
    standInDevices = static_cast<int>(devices);
    gpuInterfaceTable[gakCuda] = GPUInterfaceEntry{};
    gpuInterfaceTable[gakOpenCL] = GPUInterfaceEntry{checkStandInDriver, createStandIn};
    GPUSettings::setDefaults(currentGPUSettings);
    manager = new GPUManager(nullptr, nullptr, "speed_check stand-in devices");
    gpuManager = manager;
    // The flags and enabledDeviceCount are set together, so the count matches the number of
    // enabled devices.
    for (int d = 0; d < currentGPUSettings.deviceCount; ++d) currentGPUSettings.deviceEnabled[d] = 1;
    currentGPUSettings.enabledDeviceCount = currentGPUSettings.deviceCount;
  }

  const int64_t workersBefore = processorInfo.cpuWorkerCount;
  int status = 0;
  {
    VVBenchmark benchmark(static_cast<uint32_t>(variant), true);
    benchmark.setFrameSize(width, height);
    // The parser has already limited the depth to three values, so the last case can only be 32,
    // which means float samples.
    benchmark.setBitDepth(depthBits == 8 ? stUInt8 : depthBits == 16 ? stUInt16 : stFloat);
    benchmark.setInterlaced(interlaced);
    std::printf("processors: %lld logical, %lld physical; workers %lld; devices %d\n",
                static_cast<long long>(processorInfo.logicalCount), static_cast<long long>(processorInfo.physicalCount),
                static_cast<long long>(workersBefore), currentGPUSettings.deviceCount);
    // Markup is off just while the settings are printed to the console, and is on again before the
    // job starts.
    benchmark.useMarkup = false;
    std::fputs(benchmark.settingsHtml(true, false).c_str(), stdout);
    benchmark.useMarkup = true;
    if (command == "measure") {
      PerformanceParams params;
      // Zero means that --threads was not given, as the parser accepts nothing below 1.
      params.threadCount = threads > 0 ? threads : processorInfo.logicalCount;
      params.mode = pmCpuOnly;
      if (mask) {
        params.gpuSettings.enabledDeviceCount = 0;
        for (int d = 0; d < 16; ++d) {
          // A bit counts only when its device exists. With mask 5 and two devices, bit 0 enables
          // device 0 while bit 2 is dropped, so enabledDeviceCount ends at 1.
          const bool on = (mask >> d) & 1 && d < currentGPUSettings.deviceCount;
          params.gpuSettings.deviceEnabled[d] = on ? 1 : 0;
          params.gpuSettings.enabledDeviceCount += on ? 1 : 0;
        }
        params.gpuSettings.useOnlyGPU = gpuOnly ? 1 : 0;
        params.mode = gpuOnly ? pmGpuOnly : pmCpuAndGpu;
      } else {
        // Without a mask the measurement stays on the processor: every device flag is cleared and
        // the mode remains pmCpuOnly, even when devices were set up above.
        params.gpuSettings.enabledDeviceCount = 0;
        for (uint8_t& flag : params.gpuSettings.deviceEnabled) flag = 0;
      }
      benchmark.setPerformanceParams(params);
      benchmark.measure();
      const float rate = benchmark.resultRate.load();
      std::printf("%s: %s\n", params.description().c_str(),
                  benchmark.settingsLine(benchmark.rateText(rate), width, height, interlaced, benchmark.bitDepth,
                                         benchmark.settings.temporalRadius)
                      .c_str());
      std::printf("rate: %.4f frames/sec\n", static_cast<double>(rate));
      // Writing the test as !(rate > 0) also catches NaN, which compares false with everything;
      // isfinite adds infinity. A GPU error fails the run even if a rate was printed.
      if (!(rate > 0.0f) || !std::isfinite(rate) || benchmark.gpuErrorOccurred.load()) status = 1;
    } else {
      benchmark.detectBestParameters(printLog, kProductBanner, searchMode);
      std::printf("best rate: %.4f frames/sec\n", static_cast<double>(benchmark.resultRate.load()));
      if (benchmark.resultRate.load() <= 0.0f) status = 1;
    }
  }
  std::printf("workers after the job: %lld (before: %lld)\n", static_cast<long long>(processorInfo.cpuWorkerCount),
              static_cast<long long>(workersBefore));
  // The job must leave the worker count as it found it; a difference fails the run whatever the
  // rate was.
  if (processorInfo.cpuWorkerCount != workersBefore) status = 1;
  if (manager) {
    // The global points at this manager while its destructor runs, and is cleared afterwards so
    // that no dangling pointer remains.
    gpuManager = manager;
    delete manager;
    gpuManager = nullptr;
  }
  return status;
}
