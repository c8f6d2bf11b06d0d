// Each operation of the stand-in device fails in turn, in every phase of
// the layer's work: detection, acquisition, release, purges, budgets, and a
// device routine that a real render runs in place of its device tile loops.
// Slots and counts must stay consistent, and a rendered frame must equal its
// processor-only render bit for bit.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/filter/engine/filter_engine.h"
#include "engine/runtime/memory_stack_scope.h"
#include "engine/runtime/processor_info.h"
#include "tests/engine/filter/engine/filter_video_fixtures.h"
#include "tests/support/device_tile_render.h"
#include "tests/support/alert_sinks.h"
#include "tests/support/fake_gpu_layer.h"

namespace {

using vvtest::FakeDevice;
using vvtest::FakeGpuApi;
using vvtest::FakeGpuLayer;
using vvtest::FakeOp;
using vvtest::TestThread;

// Two CUDA devices and one OpenCL device, two workers each.
struct Stage {
  Stage() : layer({FakeDevice("Card"), FakeDevice("Card")}, {FakeDevice("Pocket", -1)}) {}

  GPUManager& start() { return layer.start("H", true, 2); }
  // Arms op to fail at its next use on every stand-in.
  void arm(FakeOp op) {
    for (FakeGpuApi* api : layer.api)
      if (api) api->failAt(op, api->calls(op) + 1);
  }
  void disarm() {
    for (FakeGpuApi* api : layer.api)
      if (api) api->clearFailures();
  }
  void check(const char* what) { vvtest::expectSlotsConsistent(*layer.manager, layer.api, what); }
  // Every thread acquires a slot (noThrow); returns how many got one.
  int acquireAll() {
    int got = 0;
    for (TestThread& t : threads) {
      t.run([&] {
        GPUMemoryStack* stack = nullptr;
        GPUApiKind kind = gakCuda;
        if (layer.manager->acquireDevice(&stack, &kind, 0, true, false)) ++got;
      });
    }
    return got;
  }
  void releaseAll() {
    for (TestThread& t : threads) t.run([&] { layer.manager->releaseDevice(true); });
  }

  FakeGpuLayer layer;
  TestThread threads[3];
};

std::string caseName(const char* phase, FakeOp op) { return std::string(phase) + ", failing " + vvtest::fakeOpName(op); }

TEST(FailureTable, Detection) {
  vvtest::RecordingLog quiet;
  for (FakeOp op : vvtest::failingFakeOps()) {
    SCOPED_TRACE(caseName("detection", op));
    Stage stage;
    stage.layer.configure = [op](FakeGpuApi& api) { api.failAt(op, 1); };
    GPUManager& manager = stage.start();
    const std::string log = GPUDetectionLog.text();
    size_t passed = 0;
    for (size_t at = log.find("Check passed"); at != std::string::npos; at = log.find("Check passed", at + 1)) ++passed;
    EXPECT_EQ(currentGPUSettings.deviceCount, passed);
    EXPECT_EQ(detectedDeviceNames().size(), passed);
    stage.check("after detection");
    stage.disarm();
    EXPECT_EQ(stage.acquireAll(), static_cast<int>(std::min<size_t>(3, 2 * passed)));
    stage.releaseAll();
    stage.check("after using the devices");
    EXPECT_EQ(manager.freeSlotCount, manager.slotCount);
  }
}

TEST(FailureTable, AcquisitionAndRelease) {
  vvtest::RecordingLog quiet;
  for (FakeOp op : vvtest::failingFakeOps()) {
    {
      SCOPED_TRACE(caseName("acquisition", op));
      Stage stage;
      stage.start();
      stage.arm(op);
      stage.acquireAll();
      stage.check("after acquiring");
      stage.releaseAll();
      stage.check("after releasing");
      stage.disarm();
      EXPECT_EQ(stage.acquireAll(), 3);  // every slot is still usable
      stage.releaseAll();
      stage.check("after the second round");
    }
    {
      SCOPED_TRACE(caseName("release", op));
      Stage stage;
      stage.start();
      ASSERT_EQ(stage.acquireAll(), 3);
      currentGPUSettings.trimMemoryOnRelease = 1;
      stage.arm(op);
      stage.releaseAll();
      stage.check("after releasing");
      // A failed trim or park still gives the slot back.
      EXPECT_EQ(stage.layer.manager->freeSlotCount, stage.layer.manager->slotCount);
      stage.disarm();
      EXPECT_EQ(stage.acquireAll(), 3);
      stage.releaseAll();
      stage.check("after the second round");
    }
  }
}

TEST(FailureTable, PurgesAndBudgets) {
  vvtest::RecordingLog quiet;
  for (FakeOp op : vvtest::failingFakeOps()) {
    {
      SCOPED_TRACE(caseName("purge", op));
      Stage stage;
      GPUManager& manager = stage.start();
      ASSERT_EQ(stage.acquireAll(), 3);
      stage.releaseAll();
      stage.arm(op);
      manager.releaseAllContexts(true);
      stage.check("after the purge");
      GPUSettings next = currentGPUSettings;
      next.memoryPercent[0] = 55;
      manager.applySettings(next, true);
      stage.check("after applying settings");
      stage.disarm();
      manager.releaseAllContexts(true);
      stage.check("after purging again");
      for (FakeGpuApi* api : stage.layer.api) EXPECT_EQ(api->liveContexts(), 0u);
    }
    {
      SCOPED_TRACE(caseName("budgets", op));
      Stage stage;
      GPUManager& manager = stage.start();
      ASSERT_EQ(stage.acquireAll(), 3);
      stage.arm(op);
      for (TestThread& t : stage.threads) {
        t.run([&] {
          try {
            manager.getMemoryBudget();
            int64_t total, free;
            bool known;
            manager.getDeviceMemory(manager.getCurrentDeviceIndex(), &total, &free, &known);
          } catch (const GPUError&) {
          }
        });
      }
      stage.disarm();
      stage.releaseAll();
      stage.check("after the budgets");
    }
  }
}

// What a device pass does with its slot: scratch from the slot's stack,
// copies both ways and within the device, rectangles where the interface
// has them, a stream, events, synchronisation and the device queries.
void deviceRoutine(GPUMemoryStack* stack) {
  GPUApi* api = currentGpuApi(gpuManager);
  GpuMemoryStackScope scope(stack);
  GPUBufferRef a{0, 0, 2}, b{0, 0, 2};
  scope.take(0, &a, 4096, &b, 4096, nullptr);
  float host[1024];
  for (int i = 0; i < 1024; ++i) host[i] = static_cast<float>(i);
  api->copyToBuffer(host, a, sizeof host);
  api->copyBuffer(a, b, sizeof host);
  if (api->canUploadRect()) {
    api->copyRectToBuffer(host, 0, 1, 64, b, 0, 0, 128, 64, 4);
    api->copyRectFromBuffer(b, 0, 0, 128, host, 0, 0, 64, 64, 4);
    api->memcpyDtoDRect(a.buffer, 0, 0, 0, 64, b.buffer, 0, 0, 0, 64, 64, 4);
  }
  GPUStream stream = api->createStream();
  api->setCurrentStream(stream);
  GPUEvent event = api->createEvent(true);
  api->getEventStatus(event);
  api->waitForGPUEventOnCPU(event);
  api->destroyEvent(&event);
  GPUEvent start = api->createEvent(false);
  GPUEvent end = api->createEvent(false);
  api->timeBetweenEvents(start, end);
  api->waitAndDestroyEvent(&start);
  api->waitAndDestroyEvent(&end);
  api->synchronize();
  api->ensureSynchronized();
  api->getMaxWorkGroupSize();
  api->getCurrentDeviceNumber();
  api->getCurrentDeviceVersion();
  api->getDeviceVersion(0);
  int32_t first = 0, second = 0;
  api->getDriverVersion(&first, &second);
  gpuManager->getMemoryBudget();
  api->copyFromBuffer(b, host, sizeof host);
  api->setCurrentStream(nullptr);
  api->destroyStream(stream);
  scope.releaseAll();
}

TEST(FailureTable, DeviceRoutinesDuringARender) {
  const vvtest::DeviceTileRender render(4, 192, 128);
  Image reference;
  ASSERT_EQ(render(reference), 1);

  vvtest::RecordingLog quiet;
  engineTestHooks.deviceTiles = deviceRoutine;
  int failed = 0;
  for (FakeOp op : vvtest::failingFakeOps()) {
    SCOPED_TRACE(caseName("device routine", op));
    Stage stage;
    stage.start();
    stage.arm(op);
    Image output;
    ASSERT_EQ(render(output), 1);
    EXPECT_TRUE(engine_fixtures::samePixels(output, reference));
    stage.check("after the render");
    EXPECT_EQ(stage.layer.manager->freeSlotCount, stage.layer.manager->slotCount);
    int64_t errors = 0;
    for (int64_t count : gpuErrorCounts) errors += count;
    if (errors > 0) ++failed;
  }
  engineTestHooks = EngineTestHooks{};
  // The routine reached most operations, so most cases took the error path.
  EXPECT_GT(failed, 20);
}

}  // namespace
