// Two motion threads holding the two slots of one device never search on it
// at once: over stand-in devices with a motion set that records every launch
// with its thread (and lets time pass, so that searches would interleave
// without the device lock), each neighbour's device search, from its first
// launch to its packing launch, is one unbroken run of one thread.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "engine/filter/motion/motion_state.h"
#include "gpu/device/gpu_device_limits.h"
#include "gpu/mathkernels/gpu_motion_api.h"
#include "tests/engine/filter/motion/motion_fixtures.h"
#include "tests/support/alert_sinks.h"
#include "tests/support/fake_gpu_layer.h"

namespace {

struct Entry {
  uint64_t thread;
  int kernel;
};

class TimedMotion : public GPUMotionAPI {
 public:
#define VV_MOTION_TIMED(N, P, A) \
  void motionKernel##N(const GPUDim3&, const GPUDim3&, VV_MOTION_EXPAND P) override { record(N); }
  VV_MOTION_KERNELS(VV_MOTION_TIMED)
#undef VV_MOTION_TIMED
  const int64_t* getWorkGroupSizes() override { return nullptr; }

  std::vector<Entry> entries() {
    std::lock_guard<std::mutex> hold(mutex_);
    return log_;
  }

 private:
  void record(int kernel) {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      log_.push_back(Entry{gpuThreadId(), kernel});
    }
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  std::mutex mutex_;
  std::vector<Entry> log_;
};

GPUDeviceLimits* makeLimits(GPUApiKind kind) {
  auto* limits = new GPUDeviceLimits{};
  limits->apiKind = kind;
  limits->clearInWideUnits = 1;
  limits->mathLimit0 = 256;
  limits->motionBatchLimit = 700;
  limits->motionLimit1 = 256;
  limits->motionRowsPerThread = 16;
  limits->motionLimit2By16 = 16;
  limits->motionGroupWidth = 32;
  limits->motionLimit19By32 = 8;
  limits->motionLimit5 = 256;
  limits->cudaKernelVariants = 1;
  limits->motionLimit22 = limits->motionLimit23 = 256;
  limits->motionGroupSize22 = limits->motionGroupSize23 = 32;
  return limits;
}
void freeLimits(GPUDeviceLimits* limits) { delete limits; }

TEST(MotionDeviceLock, TwoMotionThreadsOnOneDeviceSearchOneAtATime) {
  motion_fixtures::useVectorPaths(2);
  vvtest::RecordingLog quiet;
  TimedMotion timed;
  GPUMotionAPI* saved = gpuMotionAPIs[gakCuda];
  gpuMotionAPIs[gakCuda] = &timed;
  {
    vvtest::FakeGpuLayer layer({vvtest::FakeDevice("one")}, {});
    GPUManager& manager = layer.start("H", true, 2, makeLimits, freeLimits);
    ASSERT_EQ(manager.slotCount, 2u);

    // 448 x 400: level 0 (700 blocks) on the device, the coarser levels on the processor.
    const motion_fixtures::Texture texture = motion_fixtures::makeTexture(448, 400, 16, 5);
    std::unique_ptr<Image> centre = motion_fixtures::makeFrame(texture, 448, 400, stUInt8, 0, 0, 2.0f, 1);
    std::vector<std::unique_ptr<Image>> neighbours;
    std::vector<Image> outputs(6);
    std::vector<Image*> list, outs;
    for (int i = 0; i < 6; ++i) {
      neighbours.push_back(motion_fixtures::makeFrame(texture, 448, 400, stUInt8, i - 3, 2 - i, 2.0f, 10 + i));
      list.push_back(neighbours.back().get());
      outs.push_back(&outputs[i]);
    }
    std::vector<NeighbourMotionRecord> records(6);
    motion_fixtures::Stacks stacks;
    MotionState state(nullptr, 0.0f);
    ASSERT_TRUE(
        state.compensateNeighbours(list.data(), outs.data(), centre.get(), 0, 6, false, records.data(), stacks.get()));
    EXPECT_EQ(state.gpuErrorFlag.load(), 0) << quiet.text();
    EXPECT_EQ(manager.freeSlotCount, 2u);
    for (uint64_t i = 0; i < manager.slotCount; ++i) EXPECT_EQ(manager.slots[i].memoryStack.groupCount, 0);
  }
  gpuMotionAPIs[gakCuda] = saved;

  const std::vector<Entry> log = timed.entries();
  std::map<uint64_t, int> searches;
  uint64_t open = 0;
  int violations = 0;
  for (const Entry& e : log) {
    if (open == 0) open = e.thread;  // a search starts with its first launch
    if (e.thread != open) ++violations;
    if (e.kernel == 23 && e.thread == open) {
      ++searches[open];
      open = 0;
    }
  }
  EXPECT_EQ(violations, 0);
  int total = 0;
  for (const auto& s : searches) total += s.second;
  EXPECT_EQ(total, 6);
  EXPECT_EQ(searches.size(), 2u) << "both motion threads searched on the device";
}

}  // namespace
