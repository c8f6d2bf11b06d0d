// The motion search with a PoCL device slot against an all-processor run:
// the same level-0 vectors and costs, records and compensated frames on
// synthetic pairs (one and two device levels, a strip whose only level has
// 700 blocks, predictions whose 32 x 32 windows start outside the measurable
// range); a device failure at any launch, copy or allocation still gives the
// processor's results, sets the error flag, leaves the later neighbours to
// the processor and gives the device memory back.
#include <cstring>
#include <set>

#include "engine/filter/motion/motion_state.h"
#include "engine/runtime/image.h"
#include "gpu/device/gpu_device_limits.h"
#include "gpu/device/gpu_manager.h"
#include "gpu/device/gpu_settings.h"
#include "gpu/mathkernels/gpu_math_api.h"
#include "gpu/mathkernels/gpu_motion_api.h"
#include "tests/engine/filter/motion/motion_fixtures.h"
#include "tests/gpu/opencl/opencl_test_support.h"
#include "tests/support/alert_sinks.h"

namespace {

using motion_fixtures::makeFrame;
using motion_fixtures::makeTexture;
using vvtest::CLCall;

// A GPU manager over PoCL with the math and motion sets, one device, two
// slots; restores the layer's process-wide state when it goes.
class PoclManager {
 public:
  PoclManager() : saved_{gpuInterfaceTable[0], gpuInterfaceTable[1]}, settings_(currentGPUSettings) {
    gpuInterfaceTable[gakCuda] = GPUInterfaceEntry{};
    gpuInterfaceTable[gakOpenCL] = GPUInterfaceEntry{initOpenCLDriver, createOpenCLApi};
    GPUSettings::setDefaults(currentGPUSettings);
    for (int64_t& count : gpuErrorCounts) count = 0;
    registerOpenCLMathKernelSet();
    registerOpenCLMotionKernelSet();
    manager = new GPUManager(createDeviceLimits, deleteDeviceLimits, "H");
    gpuManager = manager;
    for (int d = 0; d < currentGPUSettings.deviceCount; ++d) currentGPUSettings.deviceEnabled[d] = 1;
    currentGPUSettings.enabledDeviceCount = currentGPUSettings.deviceCount;
    currentGPUSettings.workersPerDevice = 2;
  }
  ~PoclManager() {
    delete manager;
    gpuManager = nullptr;
    unregisterOpenCLMotionKernelSet();
    unregisterOpenCLMathKernelSet();
    gpuInterfaceTable[0] = saved_[0];
    gpuInterfaceTable[1] = saved_[1];
    currentGPUSettings = settings_;
    for (int64_t& count : gpuErrorCounts) count = 0;
    detectedDeviceNames().clear();
  }
  int64_t errors() const {
    int64_t sum = 0;
    for (int64_t count : gpuErrorCounts) sum += count;
    return sum;
  }
  // Every slot's scratch has no group open.
  bool scratchGivenBack() const {
    for (uint64_t i = 0; i < manager->slotCount; ++i)
      if (manager->slots[i].memoryStack.groupCount != 0 || manager->slots[i].memoryStack.elementCount != 0)
        return false;
    return true;
  }

  GPUManager* manager = nullptr;

 private:
  GPUInterfaceEntry saved_[2];
  GPUSettings settings_;
};

// A centre and its neighbours shifted by known vectors, each with its own noise.
struct Pair {
  int64_t w, h;
  std::unique_ptr<Image> centre;
  std::vector<std::unique_ptr<Image>> neighbours;
  Pair(int64_t width, int64_t height, const std::vector<std::pair<int, int>>& shifts, uint32_t seed)
      : w(width), h(height) {
    const motion_fixtures::Texture texture = makeTexture(w, h, 32, seed);
    centre = makeFrame(texture, w, h, stUInt8, 0, 0, 2.0f, seed + 1);
    for (size_t i = 0; i < shifts.size(); ++i)
      neighbours.push_back(makeFrame(texture, w, h, stUInt8, shifts[i].first, shifts[i].second, 2.0f,
                                     seed + 2 + static_cast<uint32_t>(i)));
  }
};

// One motion stage over the pair: records and compensated frames.
struct StageRun {
  std::vector<NeighbourMotionRecord> records;
  std::vector<Image> outputs;
  bool ok = false;
  uint8_t gpuError = 0;
};

StageRun compensate(const Pair& pair) {
  const size_t n = pair.neighbours.size();
  StageRun run;
  run.records.assign(n, NeighbourMotionRecord{});
  for (NeighbourMotionRecord& r : run.records) r.measureStaticDifference = 1;
  run.outputs = std::vector<Image>(n);
  std::vector<Image*> neighbours, outputs;
  for (size_t i = 0; i < n; ++i) {
    neighbours.push_back(pair.neighbours[i].get());
    outputs.push_back(&run.outputs[i]);
  }
  motion_fixtures::Stacks stacks;
  MotionState state(nullptr, 0.0f);
  run.ok = state.compensateNeighbours(neighbours.data(), outputs.data(), pair.centre.get(), 0, static_cast<int64_t>(n),
                                      false, run.records.data(), stacks.get());
  run.gpuError = state.gpuErrorFlag.load();
  return run;
}

void expectSameRuns(const StageRun& a, const StageRun& b) {
  ASSERT_TRUE(a.ok);
  ASSERT_TRUE(b.ok);
  ASSERT_EQ(a.records.size(), b.records.size());
  for (size_t i = 0; i < a.records.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "neighbour " << i);
    const NeighbourMotionRecord &x = a.records[i], &y = b.records[i];
    EXPECT_EQ(x.meanBlockCost, y.meanBlockCost);
    EXPECT_EQ(x.meanVectorX, y.meanVectorX);
    EXPECT_EQ(x.meanVectorY, y.meanVectorY);
    EXPECT_EQ(x.staticDifference, y.staticDifference);
    for (int c = 0; c < 3; ++c) {
      EXPECT_EQ(x.channels[c].gain, y.channels[c].gain) << c;
      EXPECT_EQ(x.channels[c].differenceBeforeGain, y.channels[c].differenceBeforeGain) << c;
    }
    const Image &p = a.outputs[i], &q = b.outputs[i];
    ASSERT_TRUE(p.hasBuffers && q.hasBuffers);
    for (int c = 0; c < 3; ++c)
      EXPECT_EQ(std::memcmp(p.planes[c], q.planes[c], static_cast<size_t>(p.width * p.height)), 0) << "plane " << c;
  }
}

// Level-0 blocks of one neighbour searched on the processor, and on the
// calling thread's device slot from the same level m start as the motion
// stage uses.
struct LevelZero {
  std::vector<MotionBlock> cpu, gpu;
  int64_t deviceLevels = 0;
  int64_t windowStartsOutside = 0;  // processor blocks whose window start cannot be measured
};

LevelZero searchBoth(const Pair& pair, int64_t index) {
  LevelZero result;
  MotionState state(nullptr, 0.0f);
  motion_fixtures::Stacks stacks;
  {
    // Prepares the cache for this geometry.
    NeighbourMotionRecord record{};
    Image out;
    Image* n = pair.neighbours[index].get();
    Image* o = &out;
    EXPECT_TRUE(state.compensateNeighbours(&n, &o, pair.centre.get(), 0, 1, false, &record, stacks.get()));
  }
  MotionFrameCache& cache = *state.currentCache;
  const PaddedPlane* c = state.fetchFrame(&cache, *pair.centre, nullptr, nullptr, nullptr, stacks.get());
  const PaddedPlane* nb = state.fetchFrame(&cache, *pair.neighbours[index], nullptr, nullptr, nullptr, stacks.get());
  const int64_t coarsest = cache.levelCount - 1;
  std::vector<std::vector<MotionBlock>> levels(cache.levelCount);
  MotionBlock* pointers[kMotionMaxLevels];
  auto reset = [&] {
    for (int64_t L = 0; L < cache.levelCount; ++L) {
      levels[L].assign(cache.blocksAcross[L] * cache.blocksDown[L], MotionBlock{});
      pointers[L] = levels[L].data();
    }
  };
  state.motionThreadCount = 1;
  reset();
  state.searchLevelsCpu(nb, c, pointers, index, coarsest, 0, stacks.get());
  result.cpu = levels[0];

  GPUMemoryStack* deviceStack = nullptr;
  GPUApiKind kind{};
  EXPECT_TRUE(gpuManager->acquireDevice(&deviceStack, &kind, 1, false, false));
  int64_t m = -1;
  for (int64_t L = coarsest; L >= 0 && m < 0; --L)
    if (cache.blocksAcross[L] * cache.blocksDown[L] >= 700) m = L;
  result.deviceLevels = m + 1;
  if (m >= 0) {
    reset();
    if (m < coarsest) state.searchLevelsCpu(nb, c, pointers, index, coarsest, m + 1, stacks.get());
    GPUBufferRef centreLevels[kMotionMaxLevels];
    MotionState::uploadLevelsToDevice(c, m, deviceStack, centreLevels);
    EXPECT_TRUE(state.searchLevelsGpu(nb, c, pointers, index, centreLevels, m, stacks.get(), deviceStack));
    deviceStack->popGroup();
    result.gpu = levels[0];
  }
  gpuManager->releaseDevice(false);
  const int64_t w = pair.w, h = pair.h;
  if (w >= 32 && h >= 32)
    for (const MotionBlock& b : result.cpu) {
      const int64_t cx = std::clamp<int64_t>(b.x - 8, 0, w - 32), cy = std::clamp<int64_t>(b.y - 8, 0, h - 32);
      const int64_t sx = cx + b.vx, sy = cy + b.vy;
      if (b.cost != kInvalidMotionCost && (sx < -8 || sx > w - 24 || sy < -8 || sy > h - 24))
        ++result.windowStartsOutside;
    }
  return result;
}

void expectSameBlocks(const std::vector<MotionBlock>& cpu, const std::vector<MotionBlock>& gpu) {
  ASSERT_EQ(cpu.size(), gpu.size());
  int64_t different = 0;
  for (size_t i = 0; i < cpu.size(); ++i) {
    const MotionBlock &a = cpu[i], &b = gpu[i];
    if (a.x == b.x && a.y == b.y && a.vx == b.vx && a.vy == b.vy && a.cost == b.cost) continue;
    if (++different <= 5)
      ADD_FAILURE() << "block " << i << " at " << a.x << "," << a.y << ": processor (" << a.vx << "," << a.vy << ") "
                    << a.cost << ", device (" << b.vx << "," << b.vy << ") " << b.cost << " at " << b.x << "," << b.y;
  }
  EXPECT_EQ(different, 0);
}

class DeviceMotionSearch : public ::testing::Test {
 protected:
  void SetUp() override { motion_fixtures::useVectorPaths(2); }
  void TearDown() override { processorInfo.cpuWorkerCount = savedWorkers; }

  int64_t savedWorkers = processorInfo.cpuWorkerCount;
  vvtest::PoclChoice pocl;
  vvtest::CLCalls calls;
  vvtest::RecordingLog log;
};

// One motion thread (one processor worker), so that the thread holding the
// slot searches every neighbour.
TEST_F(DeviceMotionSearch, GivesTheProcessorsVectorsCostsAndRecords) {
  processorInfo.cpuWorkerCount = 1;
  struct Case {
    const char* name;
    int64_t w, h;
    std::vector<std::pair<int, int>> shifts;
    int64_t deviceLevels;
    bool windowsOutside;
  };
  const Case cases[] = {
      {"one device level", 448, 400, {{3, -2}, {-7, 5}, {0, 0}}, 1, false},
      {"two device levels", 896, 800, {{6, -7}, {-4, 1}}, 2, false},
      {"a strip of one level of 700 blocks, lower than 32", 5600, 31, {{5, 1}, {-2, 0}}, 1, false},
      {"window starts beyond the measurable range", 448, 400, {{-21, 18}, {22, -20}}, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Pair pair(c.w, c.h, c.shifts, static_cast<uint32_t>(c.w + c.h));
    const StageRun processor = compensate(pair);
    PoclManager stage;
    ASSERT_EQ(currentGPUSettings.openclDeviceCount, 1);
    const int64_t launches = calls.uses(CLCall::clEnqueueNDRangeKernel);
    const StageRun device = compensate(pair);
    EXPECT_GT(calls.uses(CLCall::clEnqueueNDRangeKernel), launches) << log.text();
    EXPECT_EQ(device.gpuError, 0) << log.text();
    EXPECT_EQ(stage.errors(), 0);
    EXPECT_TRUE(stage.scratchGivenBack());
    expectSameRuns(processor, device);
    for (size_t i = 0; i < c.shifts.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "neighbour " << i);
      const LevelZero blocks = searchBoth(pair, static_cast<int64_t>(i));
      EXPECT_EQ(blocks.deviceLevels, c.deviceLevels);
      expectSameBlocks(blocks.cpu, blocks.gpu);
      if (c.windowsOutside) {
        EXPECT_GT(blocks.windowStartsOutside, 0);
      }
    }
  }
}

// One motion thread, three neighbours: each failing device call (its first,
// middle and last use in a clean run) leaves the results as the processor's.
TEST_F(DeviceMotionSearch, ADeviceFailureAnywhereGivesTheSameResults) {
  processorInfo.cpuWorkerCount = 1;
  const Pair pair(448, 400, {{2, -3}, {-5, 4}, {1, 6}}, 77);
  const StageRun processor = compensate(pair);
  const CLCall watched[] = {CLCall::clEnqueueNDRangeKernel, CLCall::clEnqueueWriteBuffer, CLCall::clEnqueueReadBuffer,
                            CLCall::clEnqueueCopyBuffer, CLCall::clCreateBuffer};
  std::vector<int64_t> uses;
  {
    PoclManager stage;
    std::vector<int64_t> before;
    for (CLCall call : watched) before.push_back(calls.uses(call));
    const StageRun clean = compensate(pair);
    expectSameRuns(processor, clean);
    for (size_t k = 0; k < std::size(watched); ++k) uses.push_back(calls.uses(watched[k]) - before[k]);
  }
  int cases = 0, flagged = 0;
  for (size_t k = 0; k < std::size(watched); ++k) {
    const CLCall call = watched[k];
    if (uses[k] == 0) continue;
    for (int64_t nth : std::set<int64_t>{1, uses[k] / 2 + 1, uses[k]}) {
      SCOPED_TRACE(std::string(vvtest::clCallName(call)) + " use " + std::to_string(nth) + " of " +
                   std::to_string(uses[k]));
      PoclManager stage;
      // After the failing call, no kernel is launched and nothing copied.
      int64_t seen = 0, workAfter = 0;
      bool failed = false;
      calls.observer = [&](CLCall c) {
        if (failed && (c == CLCall::clEnqueueNDRangeKernel || c == CLCall::clEnqueueWriteBuffer ||
                       c == CLCall::clEnqueueCopyBuffer))
          ++workAfter;
        if (c == call && ++seen == nth) failed = true;
      };
      calls.failAt(call, nth, CL_OUT_OF_RESOURCES);
      const StageRun run = compensate(pair);
      calls.clearFailures();
      calls.observer = nullptr;
      expectSameRuns(processor, run);
      EXPECT_TRUE(stage.scratchGivenBack());
      EXPECT_EQ(workAfter, 0);
      if (run.gpuError) {
        ++flagged;
        EXPECT_GT(stage.errors(), 0);
        // The flag tells the engine; the fall-back line is the tile passes'.
        EXPECT_EQ(log.text().find("Continuing processing this frame using CPU only..."), std::string::npos);
      }
      ++cases;
    }
  }
  EXPECT_GE(cases, 12);
  EXPECT_GE(flagged, cases - 3);  // failures while a context is made fail the slot, not the search
}

}  // namespace
