// The best combination search on PoCL's OpenCL device with every kernel
// launch failing from the first device combination on (the OpenCL call
// table's injected failures): the device-only combination is logged
// "error", the processor combinations keep their rates, the search still
// names a winner (a mixed combination whose tiles the processor workers took
// before the device launched anything keeps its rate), and the worker count
// and device settings in effect before the search come back; no OpenCL
// context stays open once the layer is gone.
#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <string>

#include "engine/runtime/processor_info.h"
#include "tests/gpu/filterpasses/pocl_pass_layer.h"
#include "ui/dialogs/benchmark/vv_benchmark.h"

namespace {

using vvtest::CLCall;
using vvtest::CLCalls;
using vvtest::CLObject;

std::string searchLog;
std::atomic<bool> devicesFailing{false};

void collect(Benchmark*, const std::string& text, bool endLine) {
  // Every launch fails from the first device combination on.
  if (text.rfind("GPU only (", 0) == 0) devicesFailing.store(true);
  searchLog += text;
  if (endLine) searchLog += '\n';
}

TEST(BestCombinationSearchOnPocl, DeviceErrorsMidSearchLeaveAWinnerAndTheSettingsBack) {
  CLCalls calls;
  const ProcessorInfo savedInfo = processorInfo;
  {
    vvtest::PoclPassLayer layer;
    ASSERT_EQ(currentGPUSettings.deviceCount, 1) << "PoCL's processor device is needed";
    currentGPUSettings.useOnlyGPU = 0;
    // Two logical processors: 2 processor, 1 device-only and 2 mixed combinations.
    processorInfo.logicalCount = 2;
    processorInfo.cpuWorkerCount = 2;
    const GPUSettings before = currentGPUSettings;
    calls.observer = [&](CLCall call) {
      if (call == CLCall::clEnqueueNDRangeKernel && devicesFailing.load()) calls.failAt(call, 1);
    };
    searchLog.clear();
    devicesFailing.store(false);
    {
      VVBenchmark benchmark(1, true);
      benchmark.setFrameSize(128, 96);
      benchmark.setBitDepth(stUInt8);
      benchmark.detectBestParameters(collect, "Search on PoCL", smAll);
      EXPECT_FALSE(benchmark.gpuErrorOccurred.load());
      EXPECT_GT(benchmark.resultRate.load(), 0.0f);
    }
    calls.observer = nullptr;
    calls.clearFailures();
    EXPECT_GT(calls.uses(CLCall::clEnqueueNDRangeKernel), 0) << "the device combinations never launched a kernel";

    const std::string name = detectedDeviceNames().at(0);
    std::istringstream lines(searchLog);
    std::string line;
    int rates = 0, errors = 0, mixed = 0;
    bool best = false;
    while (std::getline(lines, line)) {
      if (line.rfind("CPU only (", 0) == 0) {
        EXPECT_NE(line.find(" frames/sec"), std::string::npos) << line;
        ++rates;
      }
      // The device-only combination fails; a mixed one fails only when the
      // device took a tile.
      if (line.rfind("GPU only (", 0) == 0) {
        EXPECT_NE(line.find(name), std::string::npos) << line;
        EXPECT_EQ(line.substr(line.size() - 7), ": error") << line;
        ++errors;
      }
      if (line.rfind("CPU (", 0) == 0) {
        EXPECT_NE(line.find(name), std::string::npos) << line;
        ++mixed;
      }
      if (line.rfind("Best combination: ", 0) == 0) best = true;
    }
    EXPECT_EQ(rates, 2) << searchLog;
    EXPECT_EQ(errors, 1) << searchLog;
    EXPECT_EQ(mixed, 2) << searchLog;
    EXPECT_TRUE(best) << searchLog;
    EXPECT_EQ(searchLog.find("Could not detect"), std::string::npos) << searchLog;

    EXPECT_EQ(processorInfo.cpuWorkerCount, 2);
    EXPECT_EQ(currentGPUSettings.enabledDeviceCount, before.enabledDeviceCount);
    EXPECT_EQ(currentGPUSettings.deviceEnabled[0], before.deviceEnabled[0]);
    EXPECT_EQ(currentGPUSettings.useOnlyGPU, before.useOnlyGPU);
    EXPECT_TRUE(layer.scratchGivenBack());
  }
  processorInfo = savedInfo;
  EXPECT_EQ(calls.live(CLObject::context), 0);
  EXPECT_EQ(calls.live(CLObject::queue), 0);
}

}  // namespace
