#pragma once
// Support for the filter kernel set's tests on PoCL: a fixture with an
// OpenCL context on PoCL's processor device that has the math and filter
// sets loaded, held as a worker's slot with the limits the GPU manager would
// build for it; planes uploaded with junk before and sentinels behind, and
// the processor twins of the box filters.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "engine/filter/spatial/directional_box_filter.h"
#include "engine/runtime/vector_kernels.h"
#include "gpu/device/gpu_device_limits.h"
#include "gpu/filterkernels/filter_front_ends.h"
#include "gpu/filterkernels/filter_kernel_set.h"
#include "gpu/mathkernels/math_kernel_set.h"
#include "tests/gpu/opencl/opencl_test_support.h"
#include "tests/support/alert_sinks.h"
#include "tests/support/held_gpu_slot.h"
#include "tests/support/random_floats.h"

namespace vvtest {

inline constexpr float kSentinel = -12345.0f;
inline constexpr float kJunk = 777.0f;

inline std::vector<float> randomPlane(size_t n, uint32_t seed, float lo = -50.0f, float hi = 100.0f) {
  return uniformFloats(n, seed, lo, hi);
}

// The processor twin of a box variant: DirectionalBoxFilter::apply with zero
// padding of the source (squared first for variant 1); variants 2 and 3 are
// left as the box mean (the device's k sqrt(|mean|) is compared squared).
inline std::vector<float> boxTwin(const std::vector<float>& src, int64_t w, int64_t h, int64_t r, int variant,
                                  float angle) {
  std::vector<float> in(src), out(src.size());
  if (variant == 1) squareArray(src.data(), in.data(), int64_t(src.size()));
  DirectionalBoxFilter filter;
  filter.init(w, h, angle);
  filter.apply(in.data(), out.data(), r, true);
  return out;
}

inline float largestMagnitude(const std::vector<float>& values, bool squared) {
  float m = 0.0f;
  for (float v : values) m = std::max(m, squared ? v * v : std::fabs(v));
  return m;
}

// The worst excess over the tolerance 1e-5 x `largest` of |device - twin|,
// with device values of variants 2 and 3 (k sqrt(|mean|)) compared as
// (device / k)^2 against |mean| (and 1e-6 |mean| more for the root's
// rounding). 0 when every sample is within; the index of the worst in *at.
inline double worstExcess(const std::vector<float>& device, const std::vector<float>& twin, float largest, int variant,
                          float k, size_t* at = nullptr) {
  double worst = 0.0;
  for (size_t i = 0; i < twin.size(); ++i) {
    double got = device[i], want = twin[i], tolerance = 1e-5 * largest;
    if (variant >= 2) {
      got = (got / k) * (got / k);
      want = std::fabs(want);
      tolerance += 1e-6 * want;
    }
    const double excess = std::fabs(got - want) - tolerance;
    if (!(excess <= worst)) {
      worst = std::isnan(excess) ? INFINITY : excess;
      if (at) *at = i;
    }
  }
  return worst;
}

class FilterOnPocl : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vv-filter-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder = pattern;
    api = std::make_unique<OpenCLApi>();
    api->init();
    ASSERT_GT(api->getDeviceCount(), 0);
    gpuApis[gakOpenCL] = api.get();
    registerOpenCLMathKernelSet();
    registerOpenCLFilterKernelSet();
    // (as the device test does: it records the interface object of each set)
    ASSERT_TRUE(OpenCLMathModule::isModuleSupported(0));
    ASSERT_TRUE(OpenCLFilterModule::isModuleSupported(0));
    api->createContext(0, 0, folder.c_str(), 0);
    filter = filterKernelSets[gakOpenCL];
    GPUDeviceLimits* made = createDeviceLimits(gakOpenCL);
    limits = *made;
    deleteDeviceLimits(made);
    slot = std::make_unique<HeldGpuSlot>(gakOpenCL, &limits);
  }
  void TearDown() override {
    slot.reset();
    api->synchronize();  // PoCL may still be compiling a launch when the process ends
    for (uint64_t b : buffers) api->freeGPU(b);
    api->destroyContext();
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
  // Values as a view of T at element index `index`, with `index` junk
  // elements before and `behind` sentinels after (0xEE bytes for indices).
  template <class T>
  static T filler(bool before) {
    if constexpr (std::is_same_v<T, float>)
      return before ? kJunk : kSentinel;
    else
      return static_cast<T>(0xEEEEEEEEu);
  }
  template <class T = float>
  GPURef plane(const std::vector<T>& values, int64_t index = 5, size_t behind = 64) {
    std::vector<T> all(static_cast<size_t>(index), filler<T>(true));
    all.insert(all.end(), values.begin(), values.end());
    all.insert(all.end(), behind, filler<T>(false));
    const uint64_t bytes = all.size() * sizeof(T);
    const uint64_t b = buffer(bytes);
    api->memcpyHtoD(all.data(), b, 0, static_cast<uint32_t>(bytes));
    return GPURef{b, index, sizeof(T) == 1 ? 0 : sizeof(T) == 2 ? 1 : 2};
  }
  GPURef empty(size_t n, int64_t index = 3) { return plane(std::vector<float>(n, kSentinel), index); }
  // n elements of the view, then `behind` more.
  template <class T = float>
  std::vector<T> get(const GPURef& ref, size_t n, size_t behind = 0) {
    const size_t first = static_cast<size_t>(ref.index);
    std::vector<T> all(first + n + behind);
    api->memcpyDtoH(ref.buffer, 0, all.data(), static_cast<uint32_t>(all.size() * sizeof(T)));
    return std::vector<T>(all.begin() + static_cast<std::ptrdiff_t>(first), all.end());
  }

  PoclChoice pocl;
  CLCalls calls;
  RecordingLog errors;
  std::string folder;
  std::unique_ptr<OpenCLApi> api;
  GPUFilterAPI* filter = nullptr;
  GPUDeviceLimits limits{};
  std::unique_ptr<HeldGpuSlot> slot;
  std::vector<uint64_t> buffers;
};

}  // namespace vvtest
