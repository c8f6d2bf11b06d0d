#pragma once
// Support for the math kernel set's tests on PoCL: a fixture with an OpenCL
// context on PoCL's processor device that has the math set loaded, device
// buffers from host vectors and back, random inputs and float comparisons
// in ulps.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "gpu/device/gpu_device_limits.h"
#include "gpu/mathkernels/gpu_math_launch.h"
#include "gpu/mathkernels/math_kernel_set.h"
#include "tests/gpu/mathkernels/mathkernels_test_helpers.h"
#include "tests/gpu/opencl/opencl_test_support.h"
#include "tests/support/alert_sinks.h"
#include "tests/support/random_floats.h"

namespace vvtest {

// n values drawn evenly from [lo, hi), the same for the same seed.
inline std::vector<float> randomFloats(size_t n, uint32_t seed, float lo = -40.0f, float hi = 300.0f) {
  return uniformFloats(n, seed, lo, hi);
}

// Distance in representable floats (signs must agree or both be zero).
inline int64_t ulpDistance(float a, float b) {
  if (a == b) return 0;
  int32_t ia, ib;
  std::memcpy(&ia, &a, 4);
  std::memcpy(&ib, &b, 4);
  if ((ia < 0) != (ib < 0)) return INT64_MAX;
  return std::llabs(int64_t{ia} - int64_t{ib});
}

class MathOnPocl : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vv-math-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder = pattern;
    api = std::make_unique<OpenCLApi>();
    api->init();
    ASSERT_GT(api->getDeviceCount(), 0);
    gpuApis[gakOpenCL] = api.get();
    registerOpenCLMathKernelSet();
    ASSERT_TRUE(OpenCLMathModule::isModuleSupported(0));
    api->createContext(0, 0, folder.c_str(), 0);
    math = gpuMathAPIs[gakOpenCL];
    limits.mathLimit6 = 64;
  }
  void TearDown() override {
    api->synchronize();  // PoCL may still be compiling a launch when the process ends
    for (uint64_t buffer : buffers) api->freeGPU(buffer);
    api->destroyContext();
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
  uint64_t upload(const std::vector<T>& values, size_t room = 0) {
    const uint64_t bytes = std::max(values.size(), room) * sizeof(T);
    const uint64_t b = buffer(bytes);
    std::vector<T> padded(values);
    padded.resize(std::max(values.size(), room));
    api->memcpyHtoD(padded.data(), b, 0, static_cast<uint32_t>(bytes));
    return b;
  }
  template <class T>
  std::vector<T> download(uint64_t b, size_t count) {
    std::vector<T> values(count);
    api->memcpyDtoH(b, 0, values.data(), static_cast<uint32_t>(count * sizeof(T)));
    return values;
  }
  static GPUDim3 grid1(int64_t n) {
    GPUDim3 g, b;
    mathLaunchShape1D(n, 64, &g, &b);
    return g;
  }
  static GPUDim3 block1(int64_t n) {
    GPUDim3 g, b;
    mathLaunchShape1D(n, 64, &g, &b);
    return b;
  }
  GPUMathTargets targets() { return GPUMathTargets{api.get(), math, &limits}; }

  PoclChoice pocl;
  CLCalls calls;
  RecordingLog errors;
  std::string folder;
  std::unique_ptr<OpenCLApi> api;
  GPUMathAPI* math = nullptr;
  GPUDeviceLimits limits{};
  std::vector<uint64_t> buffers;
};

}  // namespace vvtest
