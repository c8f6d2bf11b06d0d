// Every OpenCL call of the layer fails in turn while the GPU core renders a
// frame on PoCL: contexts are created, parked and resumed by the worker
// slots, and a device routine runs through the engine's device hook. The
// frame must equal its processor-only render bit for bit, the slots must all
// be free again, and every object the layer created must be released once
// the manager is gone.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "engine/filter/engine/filter_engine.h"
#include "engine/runtime/memory_stack_scope.h"
#include "engine/runtime/processor_info.h"
#include "gpu/device/gpu_manager.h"
#include "gpu/device/gpu_settings.h"
#include "tests/engine/filter/engine/filter_video_fixtures.h"
#include "tests/support/device_tile_render.h"
#include "tests/gpu/opencl/opencl_test_support.h"
#include "tests/support/alert_sinks.h"

namespace {

using vvtest::CLCall;
using vvtest::CLCalls;
using vvtest::CLObject;

// What a device pass does with its slot on OpenCL: scratch from the slot's
// stack, copies each way, a rectangle, the test kernel, a queue, events,
// synchronisation and the queries.
// An event the routine still holds when a step throws is given back, as a
// device pass does with what it made.
struct HeldEvent {
  GPUApi* api;
  GPUEvent event = nullptr;
  ~HeldEvent() {
    if (!event) return;
    try {
      api->destroyEvent(&event);
    } catch (const GPUError&) {
    }
  }
};

void deviceRoutine(GPUMemoryStack* stack) {
  GPUApi* api = currentGpuApi(gpuManager);
  GpuMemoryStackScope scope(stack);
  GPUBufferRef a{0, 0, 2}, b{0, 0, 2};
  scope.take(0, &a, 1024, &b, 1024, nullptr);
  float host[256];
  for (int i = 0; i < 256; ++i) host[i] = static_cast<float>(i);
  api->copyToBuffer(host, a, sizeof host);
  vvtest::runScaleAdd(a.buffer, 256, 2.0f, 1.0f, static_cast<int32_t>(a.index));
  api->copyBuffer(a, b, sizeof host);
  // Scratch buffers may share one device buffer: offsets in bytes.
  api->memcpyDtoDRect(a.buffer, a.index << a.shift, 0, 0, 64, b.buffer, b.index << b.shift, 0, 0, 64, 64, 4);
  GPUStream stream = api->createStream();
  api->setCurrentStream(stream);
  HeldEvent event{api, api->createEvent(true)};
  api->getEventStatus(event.event);
  api->waitForGPUEventOnCPU(event.event);
  api->destroyEvent(&event.event);
  HeldEvent other{api, api->createEvent(false)};
  api->waitAndDestroyEvent(&other.event);
  api->synchronize();
  api->ensureSynchronized();
  api->getMaxWorkGroupSize();
  api->getCurrentDeviceNumber();
  api->getCurrentDeviceVersion();
  gpuManager->getMemoryBudget();
  api->copyFromBuffer(b, host, sizeof host);
  api->setCurrentStream(nullptr);
  api->destroyStream(stream);
  scope.releaseAll();
}

class RenderStage {
 public:
  RenderStage() : saved_{gpuInterfaceTable[0], gpuInterfaceTable[1]}, settings_(currentGPUSettings) {
    gpuInterfaceTable[gakCuda] = GPUInterfaceEntry{};
    gpuInterfaceTable[gakOpenCL] = GPUInterfaceEntry{initOpenCLDriver, createOpenCLApi};
    GPUSettings::setDefaults(currentGPUSettings);
    for (int64_t& count : gpuErrorCounts) count = 0;
    manager_ = new GPUManager(nullptr, nullptr, "H");
    gpuManager = manager_;
    for (int d = 0; d < currentGPUSettings.deviceCount; ++d) currentGPUSettings.deviceEnabled[d] = 1;
    currentGPUSettings.enabledDeviceCount = currentGPUSettings.deviceCount;
    currentGPUSettings.workersPerDevice = 2;
  }
  ~RenderStage() {
    stop();
    gpuInterfaceTable[0] = saved_[0];
    gpuInterfaceTable[1] = saved_[1];
    currentGPUSettings = settings_;
    for (int64_t& count : gpuErrorCounts) count = 0;
    detectedDeviceNames().clear();
  }
  GPUManager& manager() { return *manager_; }
  void stop() {
    delete manager_;
    manager_ = nullptr;
    gpuManager = nullptr;
  }
  int64_t errors() const {
    int64_t sum = 0;
    for (int64_t count : gpuErrorCounts) sum += count;
    return sum;
  }

 private:
  GPUManager* manager_ = nullptr;
  GPUInterfaceEntry saved_[2];
  GPUSettings settings_;
};

TEST(OpenCLFailureTable, ContextsParkingResumingAndADeviceRoutine) {
  const vvtest::DeviceTileRender render(3, 96, 64);
  Image reference;
  ASSERT_EQ(render(reference), 1);

  vvtest::PoclChoice pocl;
  vvtest::TestModule module;
  CLCalls calls;
  vvtest::RecordingLog quiet;
  engineTestHooks.deviceTiles = deviceRoutine;

  // A clean render: the routine runs, and how often each call is used.
  std::vector<int64_t> uses(static_cast<int>(CLCall::count));
  {
    RenderStage stage;
    ASSERT_EQ(currentGPUSettings.openclDeviceCount, 1);
    std::vector<int64_t> before(uses.size());
    for (size_t c = 0; c < uses.size(); ++c) before[c] = calls.uses(static_cast<CLCall>(c));
    Image output;
    ASSERT_EQ(render(output), 1);
    EXPECT_TRUE(engine_fixtures::samePixels(output, reference));
    EXPECT_EQ(stage.errors(), 0) << quiet.text();
    for (size_t c = 0; c < uses.size(); ++c) uses[c] = calls.uses(static_cast<CLCall>(c)) - before[c];
  }
  ASSERT_GT(uses[static_cast<int>(CLCall::clCreateContext)], 0);
  ASSERT_GT(uses[static_cast<int>(CLCall::clEnqueueNDRangeKernel)], 0);

  int cases = 0, happened = 0, failed = 0;
  for (size_t c = 0; c < uses.size(); ++c) {
    const CLCall call = static_cast<CLCall>(c);
    if (uses[c] == 0) continue;
    // The first use (a context being made), one in the middle and the last.
    const std::set<int64_t> picks{1, uses[c] / 2 + 1, uses[c]};
    for (int64_t nth : picks) {
      SCOPED_TRACE(std::string(vvtest::clCallName(call)) + " use " + std::to_string(nth) + " of " +
                   std::to_string(uses[c]));
      {
        RenderStage stage;
        ASSERT_EQ(currentGPUSettings.openclDeviceCount, 1);
        calls.failAt(call, nth, CL_OUT_OF_RESOURCES);
        Image output;
        ASSERT_EQ(render(output), 1);
        calls.clearFailures();
        EXPECT_TRUE(engine_fixtures::samePixels(output, reference));
        GPUManager& manager = stage.manager();
        EXPECT_EQ(manager.freeSlotCount, manager.slotCount);
        EXPECT_EQ(manager.slotCount, 2u);
        // The render may not come to the use (the device's share of the
        // tiles depends on the processor's speed): only a failure that
        // happened can take the error path.
        if (calls.failureHappened()) {
          ++happened;
          if (stage.errors() > 0) ++failed;
        }
      }
      // A release that failed leaves its one object behind when nobody can
      // try again (an event, or what destroyContext releases).
      for (int k = 0; k < static_cast<int>(CLObject::count); ++k) {
        const CLObject kind = static_cast<CLObject>(k);
        const int64_t allowed = vvtest::releasedBy(call) == kind ? 1 : 0;
        EXPECT_GE(calls.live(kind), 0) << "objects of kind " << k << " released twice";
        EXPECT_LE(calls.live(kind), allowed) << "objects of kind " << k << " left";
      }
      calls.resetLive();
      EXPECT_EQ(vvtest::TestModule::liveThreadData(), 0);
      ++cases;
    }
  }
  engineTestHooks = EngineTestHooks{};
  EXPECT_GT(cases, 25);
  // Most injected failures took the device error path.
  EXPECT_GT(failed, happened / 2);
}

}  // namespace
