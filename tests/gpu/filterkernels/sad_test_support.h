#pragma once
// Support for the block-matching tests on PoCL: an OpenCL context on PoCL's
// processor device with the math, filter, block-matching and motion sets
// loaded, held as a worker's slot with the limits the GPU manager would
// build, a device memory stack, and the processor filter's context and
// planes to compare with.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/filter/blockmatch/sad_filter.h"
#include "engine/filter/blockmatch/sad_filter_internal.h"
#include "engine/filter/blockmatch/sad_filter_params.h"
#include "engine/filter/blockmatch/sad_filter_statics.h"
#include "engine/filter/spatial/padded_plane.h"
#include "engine/runtime/growing_memory_stack.h"
#include "engine/runtime/memory_stack_scope.h"
#include "gpu/device/gpu_device_limits.h"
#include "gpu/filterkernels/filter_kernel_set.h"
#include "gpu/filterkernels/sad_filter_gpu.h"
#include "gpu/filterkernels/sad_front_ends.h"
#include "gpu/filterkernels/sad_kernel_set.h"
#include "gpu/mathkernels/math_kernel_set.h"
#include "gpu/mathkernels/motion_kernel_set.h"
#include "tests/gpu/mathkernels/mathkernels_test_helpers.h"
#include "tests/gpu/opencl/opencl_test_support.h"
#include "tests/support/alert_sinks.h"
#include "tests/support/held_gpu_slot.h"

namespace vvtest {

class SadOnPocl : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vv-sad-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder = pattern;
    api = std::make_unique<OpenCLApi>();
    api->init();
    ASSERT_GT(api->getDeviceCount(), 0);
    gpuApis[gakOpenCL] = api.get();
    registerOpenCLMathKernelSet();
    registerOpenCLFilterKernelSet();
    registerOpenCLSADKernelSet();
    registerOpenCLMotionKernelSet();
    ASSERT_TRUE(OpenCLMathModule::isModuleSupported(0));
    ASSERT_TRUE(OpenCLFilterModule::isModuleSupported(0));
    ASSERT_TRUE(OpenCLSADModule::isModuleSupported(0));
    ASSERT_TRUE(OpenCLMotionModule::isModuleSupported(0));
    api->createContext(0, 0, folder.c_str(), 0);
    set = sadKernelSets[gakOpenCL];
    GPUDeviceLimits* made = createDeviceLimits(gakOpenCL);
    limits = *made;
    deleteDeviceLimits(made);
    slot = std::make_unique<HeldGpuSlot>(gakOpenCL, &limits);
    deviceStack = std::make_unique<GPUMemoryStack>();
  }
  void TearDown() override {
    if (deviceStack) {
      EXPECT_EQ(deviceStack->groupCount, 0);
      while (deviceStack->groupCount > 0) deviceStack->popGroup();
      deviceStack->trim();
      deviceStack.reset();
    }
    slot.reset();
    api->synchronize();  // PoCL may still be compiling a launch when the process ends
    for (uint64_t b : buffers) api->freeGPU(b);
    api->destroyContext();
    unregisterOpenCLMotionKernelSet();
    unregisterOpenCLSADKernelSet();
    unregisterOpenCLFilterKernelSet();
    unregisterOpenCLMathKernelSet();
    gpuApis[gakOpenCL] = nullptr;
    api.reset();
    rmdir(folder.c_str());
  }

  uint64_t buffer(uint64_t bytes) {
    buffers.push_back(api->mallocGPU(bytes));
    return buffers.back();
  }
  template <class T>
  GPUBufferRef upload(const std::vector<T>& values, size_t room = 0, int64_t index = 0) {
    std::vector<T> padded(static_cast<size_t>(index), T{});
    padded.insert(padded.end(), values.begin(), values.end());
    padded.resize(std::max(padded.size(), room + static_cast<size_t>(index)));
    const uint64_t bytes = std::max<uint64_t>(padded.size() * sizeof(T), 4);
    const uint64_t b = buffer(bytes);
    if (!padded.empty()) api->memcpyHtoD(padded.data(), b, 0, static_cast<uint32_t>(padded.size() * sizeof(T)));
    return GPUBufferRef{b, index, sizeof(T) == 1 ? 0 : 2};
  }
  template <class T>
  std::vector<T> download(const GPUBufferRef& ref, size_t n) {
    std::vector<T> all(static_cast<size_t>(ref.index) + n);
    api->memcpyDtoH(ref.buffer, 0, all.data(), static_cast<uint32_t>(all.size() * sizeof(T)));
    return std::vector<T>(all.begin() + ref.index, all.end());
  }

  PoclChoice pocl;
  CLCalls calls;
  RecordingLog errors;
  std::string folder;
  std::unique_ptr<OpenCLApi> api;
  GPUSADFilterAPI* set = nullptr;
  GPUDeviceLimits limits{};
  std::unique_ptr<HeldGpuSlot> slot;
  std::unique_ptr<GPUMemoryStack> deviceStack;
  std::vector<uint64_t> buffers;
};

// A host plane with the device planes' geometry (128-byte rows), its buffer
// owned here.
struct HostPlane {
  PaddedPlane plane;
  std::vector<uint8_t> storage;
  HostPlane(int64_t w, int64_t h, int64_t border, int64_t bytesPerSample) {
    plane.init(w, h, border, bytesPerSample, 7);
    storage.assign(static_cast<size_t>(plane.totalBytes + 256), 0);
    uint8_t* aligned = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(storage.data()) + 255) & ~uintptr_t{255});
    plane.attach(aligned);
  }
};

inline std::vector<float> noisePlane(int64_t w, int64_t h, uint32_t seed, float sigma = 10.0f, float base = 100.0f) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> d(0.0f, sigma);
  std::vector<float> v(static_cast<size_t>(w * h));
  for (float& x : v) x = base + d(rng);
  return v;
}

// Noise over a pattern that repeats every 6 samples and a few flat areas, so
// that matches, ties and sectors all have something to find.
inline std::vector<float> patternedPlane(int64_t w, int64_t h, uint32_t seed, float sigma = 4.0f) {
  std::vector<float> v = noisePlane(w, h, seed, sigma, 0.0f);
  for (int64_t y = 0; y < h; ++y)
    for (int64_t x = 0; x < w; ++x) {
      float s = 60.0f * std::sin(0.9f * float(x % 6)) + 30.0f * float((x + 2 * y) % 7 < 3);
      if ((x / 11 + y / 9) % 4 == 0) s = 80.0f;  // flat areas
      v[y * w + x] += s + 100.0f;
    }
  return v;
}

}  // namespace vvtest
