#pragma once
// The CUDA device layer over the stand-in driver (tools/cudastandin): a
// scope that loads the stand-in in place of the driver with a clean state,
// and a pair of test kernel modules for the module registry, whose
// per-thread data, attachments and failures tests can see and steer.
#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "gpu/device/cuda_api.h"
#include "gpu/device/cuda_driver.h"
#include "gpu/device/gpu_init_hooks.h"
#include "tools/cudastandin/cuda_standin_control.h"

namespace vvtest {

// Live objects of every kind the stand-in counts.
inline const char* const kStandinKinds[] = {"contexts", "modules", "allocations", "streams",
                                            "events", "hostAllocations", "registrations"};

struct TestModuleState {
  std::mutex mutex;
  // Kernel data of module N, by the thread holding its context, or by the
  // context while that is parked (as kernel sets keep theirs).
  std::set<std::pair<uint64_t, int>> threadData;  // {thread, module}
  std::set<std::pair<void*, int>> parkedData;     // {context, module}
  int attaches = 0, detaches = 0;
  // Module whose step fails (-1: none).
  int imageFails = -1, imageNull = -1, lookupFails = -1;
  void* lastAttached = nullptr;

  void resetKnobs() {
    std::lock_guard<std::mutex> hold(mutex);
    imageFails = imageNull = lookupFails = -1;
    threadData.clear();
    parkedData.clear();
    attaches = detaches = 0;
    lastAttached = nullptr;
  }
  size_t liveThreadData() {
    std::lock_guard<std::mutex> hold(mutex);
    return threadData.size() + parkedData.size();
  }
};

inline TestModuleState& testModules() {
  static TestModuleState state;
  return state;
}

// Kernel module N: an image of a few bytes, one function looked up per
// context, the thread's data kept until released.
template <int N>
struct TestModule {
  static bool getImage(const void** image, uint64_t* size) {
    static const unsigned char bytes[] = {0x7F, 'i', 'm', 'g', static_cast<unsigned char>('0' + N)};
    TestModuleState& s = testModules();
    std::lock_guard<std::mutex> hold(s.mutex);
    if (s.imageFails == N) return false;
    if (s.imageNull == N) {
      *image = nullptr;
      *size = 0;
      return true;
    }
    *image = bytes;
    *size = sizeof bytes;
    return true;
  }
  static bool lookup(uint8_t, CUmodule module) {
    CUfunction function = nullptr;
    if (cudaDriver()->moduleGetFunction(&function, module, "kernel") != CUDA_SUCCESS) return false;
    TestModuleState& s = testModules();
    std::lock_guard<std::mutex> hold(s.mutex);
    s.threadData.insert({gpuThreadId(), N});
    return s.lookupFails != N;
  }
  static void release() {
    TestModuleState& s = testModules();
    std::lock_guard<std::mutex> hold(s.mutex);
    s.threadData.erase({gpuThreadId(), N});
  }
  static void attach(GPUContext context) {
    TestModuleState& s = testModules();
    std::lock_guard<std::mutex> hold(s.mutex);
    ++s.attaches;
    s.lastAttached = context;
    if (s.parkedData.erase({context, N})) s.threadData.insert({gpuThreadId(), N});
  }
  static void detach(GPUContext context) {
    TestModuleState& s = testModules();
    std::lock_guard<std::mutex> hold(s.mutex);
    ++s.detaches;
    if (s.threadData.erase({gpuThreadId(), N})) s.parkedData.insert({context, N});
  }
  static bool add() { return CudaApi::registerModule(getImage, lookup, release, attach, detach); }
  static void remove() { CudaApi::unregisterModule(getImage, lookup, release, attach, detach); }
};

// The stand-in driver loaded in place of the real one, with a clean state,
// no hooks and no registered modules; restores the previous driver's
// absence afterwards.
class StandinDriver {
 public:
  StandinDriver() {
    standinReset();
    EXPECT_TRUE(loadCudaDriverFrom(VV_CUDA_STANDIN_PATH));
    savedHooks_ = gpuInitHooks[gakCuda];
    gpuInitHooks[gakCuda] = GPUInitHooks{};
    testModules().resetKnobs();
  }
  ~StandinDriver() {
    TestModule<0>::remove();
    TestModule<1>::remove();
    gpuInitHooks[gakCuda] = savedHooks_;
    standinReset();
  }
  StandinDriver(const StandinDriver&) = delete;
  StandinDriver& operator=(const StandinDriver&) = delete;

  // Devices at capability 7.5 with 1 GiB, 512 MiB free.
  static void addDevices(int count, const char* name = "Stand-in GPU") {
    for (int i = 0; i < count; ++i) standinAddDevice(name, 7, 5, 1ull << 30, 512ull << 20);
  }
  static void registerModules() {
    EXPECT_TRUE(TestModule<0>::add());
    EXPECT_TRUE(TestModule<1>::add());
  }
  // Every counter of the stand-in, as one text ("contexts=0 modules=0 ...").
  static std::string counters() {
    std::string text;
    for (const char* kind : kStandinKinds) text += std::string(kind) + "=" + std::to_string(standinLive(kind)) + " ";
    return text;
  }

 private:
  GPUInitHooks savedHooks_;
};

}  // namespace vvtest
