// The device passes and page-locking over the stand-in CUDA driver, which
// runs no kernels: a frame whose every launch is refused is the processor's
// bit for bit (spatial-only and through the host render job, with two
// streams as CUDA devices use them), and the allocator's page-locking cases
// on the stand-in's registrations.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#if VV_WITH_CUDA

#include "engine/filter/engine/filter_engine.h"
#include "engine/runtime/allocator.h"
#include "engine/runtime/processor_info.h"
#include "gpu/device/gpu_call_counters.h"
#include "gpu/device/gpu_device_limits.h"
#include "gpu/device/gpu_manager.h"
#include "gpu/device/gpu_settings.h"
#include "gpu/filterkernels/gpu_filter_api.h"
#include "gpu/filterkernels/gpu_sad_filter_api.h"
#include "gpu/mathkernels/gpu_math_api.h"
#include "gpu/mathkernels/gpu_motion_api.h"
#include "tests/engine/filter/engine/filter_engine_fixtures.h"
#include "tests/engine/filter/engine/filter_video_fixtures.h"
#include "tests/support/alert_sinks.h"
#include "tests/support/cuda_standin_scope.h"

namespace {

using engine_fixtures::attach;
using engine_fixtures::samePixels;

bool noOpenCL(GPULogText*) { return false; }

// Stand-in CUDA devices with the four kernel sets, "Use only GPU".
struct CudaPassLayer {
  // One device of 1 GiB with 512 MiB free, or of the memory given (all free).
  explicit CudaPassLayer(uint64_t totalBytes = 0)
      : saved{gpuInterfaceTable[0], gpuInterfaceTable[1]}, settings(currentGPUSettings) {
    if (totalBytes == 0) vvtest::StandinDriver::addDevices(1);
    else standinAddDevice("Stand-in GPU", 7, 5, totalBytes, totalBytes);
    gpuInterfaceTable[gakCuda] = GPUInterfaceEntry{initCudaDriver, createCudaApi};
    gpuInterfaceTable[gakOpenCL] = GPUInterfaceEntry{noOpenCL, nullptr};
    GPUSettings::setDefaults(currentGPUSettings);
    for (int64_t& count : gpuErrorCounts) count = 0;
    registerCudaMathKernelSet();
    registerCudaMotionKernelSet();
    registerCudaFilterKernelSet();
    registerCudaSADKernelSet();
    manager = new GPUManager(createDeviceLimits, deleteDeviceLimits, "H");
    gpuManager = manager;
    for (int d = 0; d < currentGPUSettings.deviceCount; ++d) currentGPUSettings.deviceEnabled[d] = 1;
    currentGPUSettings.enabledDeviceCount = currentGPUSettings.deviceCount;
    currentGPUSettings.workersPerDevice = 1;
    currentGPUSettings.useOnlyGPU = 1;
  }
  ~CudaPassLayer() {
    delete manager;
    gpuManager = nullptr;
    unregisterCudaSADKernelSet();
    unregisterCudaFilterKernelSet();
    unregisterCudaMotionKernelSet();
    unregisterCudaMathKernelSet();
    gpuInterfaceTable[0] = saved[0];
    gpuInterfaceTable[1] = saved[1];
    currentGPUSettings = settings;
    for (int64_t& count : gpuErrorCounts) count = 0;
    detectedDeviceNames().clear();
  }
  vvtest::StandinDriver standin;
  GPUInterfaceEntry saved[2];
  GPUSettings settings;
  GPUManager* manager = nullptr;
};

NoiseProfile& profile() { return engine_fixtures::sharedProfile(); }

TEST(CudaStandinPasses, EveryLaunchRefusedGivesTheProcessorsFrame) {
  engine_fixtures::useVectorPaths();
  vvtest::RecordingLog quiet;
  Image frame;
  engine_fixtures::makeNoisyFrame(frame, 150, 100, stUInt8, 9);
  const FilterSettings spatial = engine_fixtures::fullAmountSettings();
  const FilterSettings video = filter_video_fixtures::temporalSettings(2, true);
  auto renderSpatial = [&](Image& out) {
    FilterEngine engine;
    attach(engine, profile(), spatial);
    ASSERT_TRUE(engine.filterImageSpatial(frame, out, stUInt8));
  };
  auto renderVideo = [&](Image& out) {
    filter_video_fixtures::Ring ring = filter_video_fixtures::staticRing(2, 150, 100, stUInt8);
    FilterEngine engine;
    attach(engine, profile(), video);
    out.allocateLike(ring.centre(), false);
    ASSERT_EQ(filter_video_fixtures::driveAsHost(engine, ring, out), 1);
  };
  Image spatialReference, videoReference;
  renderSpatial(spatialReference);
  renderVideo(videoReference);

  CudaPassLayer layer;
  ASSERT_EQ(currentGPUSettings.cudaDeviceCount, 1);
  standinSetGlobalBytes(kMathConstantTableBytes);  // the curve tables
  standinFailAt("cuLaunchKernel", 1, 700, 1);
  const int64_t failed = deviceTileCounters.failedTiles.load();
  Image spatialOut, videoOut;
  renderSpatial(spatialOut);
  EXPECT_TRUE(samePixels(spatialOut, spatialReference));
  for (int64_t& count : gpuErrorCounts) count = 0;
  renderVideo(videoOut);
  EXPECT_TRUE(samePixels(videoOut, videoReference));
  EXPECT_GE(deviceTileCounters.failedTiles.load() - failed, 2) << quiet.text();
  EXPECT_EQ(layer.manager->freeSlotCount, layer.manager->slotCount);
  for (uint64_t i = 0; i < layer.manager->slotCount; ++i) {
    EXPECT_EQ(layer.manager->slots[i].memoryStack.groupCount, 0);
    if (layer.manager->slots[i].limits) {
      EXPECT_EQ(layer.manager->slots[i].limits->tilePassMode, 2);
    }
  }
}

TEST(CudaStandinPasses, TheDeviceLayerCountsWhatItAsksOfTheDriver) {
  // The stand-in logs every driver call: the layer's counts of a frame are
  // the calls the frame made, and the frame's leaves share launches (work
  // groups in z).
  engine_fixtures::useVectorPaths();
  vvtest::RecordingLog quiet;
  Image frame;
  engine_fixtures::makeNoisyFrame(frame, 150, 100, stUInt8, 9);
  CudaPassLayer layer;
  standinSetGlobalBytes(kMathConstantTableBytes);
  const int64_t first = standinLogSize();
  const GPUCallCounts before = gpuCallCounts();
  const FilterSettings settings = engine_fixtures::fullAmountSettings();  // the engine keeps a pointer
  FilterEngine engine;
  attach(engine, profile(), settings);
  Image out;
  ASSERT_TRUE(engine.filterImageSpatial(frame, out, stUInt8));
  const GPUCallCounts c = gpuCallCounts() - before;
  GPUCallCounts logged;
  int64_t leafLaunches = 0;
  for (int64_t i = first; i < standinLogSize(); ++i) {
    const std::string entry = standinLogEntry(i, nullptr);
    auto is = [&](const char* prefix) { return entry.rfind(prefix, 0) == 0; };
    ++logged.calls;
    if (is("cuLaunchKernel")) {
      ++logged.launches;
      unsigned x = 0, y = 0, z = 0;
      const size_t at = entry.find("grid=");
      if (at != std::string::npos && std::sscanf(entry.c_str() + at, "grid=%u,%u,%u", &x, &y, &z) == 3 && z > 1)
        ++leafLaunches;
    }
    if (is("cuMemcpyHtoD") || (is("cuMemcpy2D") && entry.find("src=host") != std::string::npos)) ++logged.uploads;
    if (is("cuMemcpyDtoH") || (is("cuMemcpy2D") && entry.find("dst=host") != std::string::npos)) ++logged.downloads;
  }
  EXPECT_GT(c.launches, 10);
  EXPECT_EQ(c.launches, logged.launches);
  EXPECT_EQ(c.uploads, logged.uploads);
  EXPECT_EQ(c.downloads, logged.downloads);
  EXPECT_EQ(c.calls, logged.calls);
  EXPECT_GT(leafLaunches, 0);
}

TEST(CudaStandinPasses, EveryBufferFitsTheDevicesMemory) {
  // A device of 4 MiB: no single buffer can be larger (the driver caps
  // none below the total), so the slot's scratch blocks, the leaf batches'
  // arenas and the tiles' planes all stay within it, spatial-only and
  // through the host render job. What the device cannot hold at once is
  // refused and goes to the processor.
  engine_fixtures::useVectorPaths();
  vvtest::RecordingLog quiet;
  constexpr uint64_t kTotal = uint64_t{4} << 20;
  Image frame;
  engine_fixtures::makeNoisyFrame(frame, 150, 100, stUInt8, 9);
  const FilterSettings spatial = engine_fixtures::fullAmountSettings();
  const FilterSettings video = filter_video_fixtures::temporalSettings(2, true);
  CudaPassLayer layer(kTotal);
  ASSERT_EQ(currentGPUSettings.cudaDeviceCount, 1);
  standinSetGlobalBytes(kMathConstantTableBytes);
  const int64_t first = standinLogSize();
  {
    FilterEngine engine;
    attach(engine, profile(), spatial);
    Image out;
    ASSERT_TRUE(engine.filterImageSpatial(frame, out, stUInt8));
  }
  for (int64_t& count : gpuErrorCounts) count = 0;
  {
    filter_video_fixtures::Ring ring = filter_video_fixtures::staticRing(2, 150, 100, stUInt8);
    FilterEngine engine;
    attach(engine, profile(), video);
    Image out;
    out.allocateLike(ring.centre(), false);
    ASSERT_EQ(filter_video_fixtures::driveAsHost(engine, ring, out), 1);
  }
  int64_t allocations = 0;
  for (int64_t i = first; i < standinLogSize(); ++i) {
    const std::string entry = standinLogEntry(i, nullptr);
    unsigned long long bytes = 0;
    if (std::sscanf(entry.c_str(), "cuMemAlloc_v2 bytes=%llu", &bytes) != 1) continue;
    ++allocations;
    EXPECT_LE(bytes, kTotal) << entry;
  }
  EXPECT_GT(allocations, 0);
  EXPECT_EQ(layer.manager->freeSlotCount, layer.manager->slotCount);
}

TEST(CudaStandinPinning, PageLockedBlocksAreRegisteredCountedAndLimited) {
  vvtest::StandinDriver standin;
  vvtest::StandinDriver::addDevices(1);
  CudaApi api;
  api.init();
  GPUApi* savedApi = gpuApis[gakCuda];
  const int64_t savedLimit = pinLimitCuda;
  gpuApis[gakCuda] = &api;
  const int64_t before = pinnedBytesCuda;

  void* block = MallocPageLocked(10000000, 0x1234u);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 4096, 0u);
  EXPECT_EQ(blockHeader(block)->size, 10008192);
  EXPECT_EQ(blockHeader(block)->pinnedCuda, 1);
  EXPECT_EQ(pinnedBytesCuda, before + 10008192);
  EXPECT_EQ(standinLive("registrations"), 1);
  std::memset(block, 1, 10000000);

  // With 16 MB allowed and 10 MB locked, 8 MB more stays ordinary memory.
  pinLimitCuda = 16 * 1048576;
  void* more = MallocPageLocked(8 * 1048576, 0x1234u);
  ASSERT_NE(more, nullptr);
  EXPECT_EQ(blockHeader(more)->pinnedCuda, 0);
  EXPECT_EQ(standinLive("registrations"), 1);
  freeMemory(more);

  freeMemory(block);
  EXPECT_EQ(pinnedBytesCuda, before);
  EXPECT_EQ(standinLive("registrations"), 0);
  pinLimitCuda = savedLimit;
  gpuApis[gakCuda] = savedApi;
}

}  // namespace

#else

TEST(CudaStandinPasses, LeftOutWithoutTheToolkitHeader) { GTEST_SKIP() << "built without cuda.h"; }

#endif
