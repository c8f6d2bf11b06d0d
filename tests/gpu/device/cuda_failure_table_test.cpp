// Every driver call of the CUDA device interface fails in turn (with 700,
// an illegal address), behind the GPU manager over the stand-in driver: in
// detection, in acquiring, parking and resuming contexts, and in a device
// routine that a real render runs in place of its device tile loops. No
// failure may leave a slot, a context or a driver object behind, and a
// rendered frame must equal its processor-only render bit for bit.
#include <gtest/gtest.h>

#if VV_WITH_CUDA

#include <string>
#include <vector>

#include "engine/filter/engine/filter_engine.h"
#include "engine/runtime/memory_stack_scope.h"
#include "engine/runtime/processor_info.h"
#include "gpu/device/gpu_log_text.h"
#include "gpu/device/gpu_manager.h"
#include "gpu/device/gpu_settings.h"
#include "tests/engine/filter/engine/filter_video_fixtures.h"
#include "tests/support/device_tile_render.h"
#include "tests/support/alert_sinks.h"
#include "tests/support/cuda_standin_scope.h"
#include "tests/support/fake_gpu_layer.h"
#include "tests/support/unusable_path.h"

namespace {

using vvtest::StandinDriver;
using vvtest::TestThread;

constexpr int kIllegalAddress = 700;

// Leaves a marker line in the log and reports no OpenCL. Finding that line shows that detection
// went on to the second interface after CUDA, whatever happened to CUDA, and no OpenCL device can
// hide a CUDA failure.
bool openCLCheck(GPULogText* log) {
  if (log) log->append("OpenCL detection follows\n");
  return false;
}
GPUApi* noOpenCL() { return nullptr; }

// The real CUDA entry of detection over the stand-in, the OpenCL entry a
// line of its own; restores the layer's process-wide state.
struct CudaStage {
  // The initialiser list copies the table and the settings before the body overwrites them, so the
  // destructor can put them back. Clearing the error counts keeps failures of an earlier case from
  // being counted in this one.
  explicit CudaStage(int devices) : saved{gpuInterfaceTable[0], gpuInterfaceTable[1]}, savedSettings(currentGPUSettings) {
    StandinDriver::addDevices(devices);
    StandinDriver::registerModules();
    gpuInterfaceTable[gakCuda] = GPUInterfaceEntry{initCudaDriver, createCudaApi};
    gpuInterfaceTable[gakOpenCL] = GPUInterfaceEntry{openCLCheck, noOpenCL};
    GPUSettings::setDefaults(currentGPUSettings);
    for (int64_t& count : gpuErrorCounts) count = 0;
  }
  // The manager goes first, while the table and settings it was built with are still in place.
  // Only then is the saved state restored.
  ~CudaStage() {
    stop();
    gpuInterfaceTable[0] = saved[0];
    gpuInterfaceTable[1] = saved[1];
    currentGPUSettings = savedSettings;
    for (int64_t& count : gpuErrorCounts) count = 0;
    detectedDeviceNames().clear();
  }
  // Detection has run by the time this returns. A failure meant for detection must therefore be
  // armed between the constructor and this call, and one meant for later phases after it.
  GPUManager& start() {
    manager = new GPUManager(nullptr, nullptr, "H");
    gpuManager = manager;
    vvtest::FakeGpuLayer::enableAll(2);
    return *manager;
  }
  // Safe to call twice: tests stop the stage early to count leftovers, and the destructor calls it
  // again. The global points at this manager during the delete, so code that reaches it through
  // gpuManager still finds it, and is cleared afterwards.
  void stop() {
    if (!manager) return;
    gpuManager = manager;
    delete manager;
    manager = nullptr;
    gpuManager = nullptr;
  }
  // Null when detection found no usable CUDA device, so check it before use, as checkSlots does.
  CudaApi* api() { return static_cast<CudaApi*>(gpuApis[gakCuda]); }
  // Free slots all free, a parked context per slot that has one, and no
  // other context in the stand-in than those and the pinned one.
  void checkSlots(const char* what, int64_t contextsMayLeave = 0) {
    SCOPED_TRACE(what);
    // Held over the whole count, so that slots and contexts are compared in one consistent state.
    CriticalSectionLock hold(manager->lock);
    int64_t parked = 0;
    for (uint64_t i = 0; i < manager->slotCount; ++i) {
      EXPECT_EQ(manager->slots[i].ownerThread, 0u);
      if (manager->slots[i].parkedContext) ++parked;
    }
    EXPECT_EQ(manager->freeSlotCount, manager->slotCount);
    ASSERT_NE(api(), nullptr);
    EXPECT_EQ(api()->contextCount, parked);
    // The pinned context belongs to no slot and is added apart. With two parked contexts and a
    // pinned one, 3 are expected; contextsMayLeave of 1 then accepts 3 or 4, for a context whose
    // destruction failed.
    const int64_t expected = parked + (api()->pinnedContext ? 1 : 0);
    EXPECT_GE(standinLive("contexts"), expected);
    EXPECT_LE(standinLive("contexts"), expected + contextsMayLeave);
  }
  // Acquires one slot on each of the three threads and returns how many succeeded. The count is a
  // plain int captured by reference, which relies on run returning only after the lambda has
  // finished.
  int acquireAll() {
    int got = 0;
    for (TestThread& t : threads) {
      t.run([&] {
        GPUMemoryStack* stack = nullptr;
        GPUApiKind kind = gakCuda;
        if (manager->acquireDevice(&stack, &kind, 0, true, false)) ++got;
      });
    }
    return got;
  }
  // releaseDevice is given no slot, so it must run on the thread that acquired. It is also called
  // on threads whose acquire failed, and has to accept that.
  void releaseAll() {
    for (TestThread& t : threads) t.run([&] { manager->releaseDevice(true); });
  }

  // Declared first and so destroyed last, after the destructor body has deleted the manager and
  // after the threads are gone.
  StandinDriver standin;
  GPUInterfaceEntry saved[2];
  GPUSettings savedSettings;
  GPUManager* manager = nullptr;
  // Three threads over at most two devices, so when all hold a slot at least two of them share a
  // device.
  TestThread threads[3];
};

TEST(CudaFailureTable, NoDriverNoDevice) {
  vvtest::RecordingLog quiet;
  CudaStage stage(1);
  const vvtest::UnusablePath unusable;
  const std::string missing = unusable.missing("libcuda.so.1");
  ASSERT_FALSE(loadCudaDriverFrom(missing.c_str()));
  int afterInit = 0;
  static int* counter = &afterInit;
  gpuInitHooks[gakCuda].afterInit = [] { ++*counter; };
  GPUManager& manager = stage.start();
  // One unbroken string, so the OpenCL line must follow directly on the CUDA failure with nothing
  // logged between.
  EXPECT_NE(std::string(GPUDetectionLog.text())
                .find("Looking for NVIDIA CUDA-capable devices...\nFailed to load CUDA driver (\"" + missing + "\")\n"
                      "If you use an NVIDIA card, please install the latest CUDA driver from NVIDIA.\n\nOpenCL detection follows\n"),
            std::string::npos)
      << GPUDetectionLog.text();
  // The hook after initialisation must not run for an interface whose driver failed to load.
  EXPECT_EQ(afterInit, 0);
  EXPECT_EQ(currentGPUSettings.deviceCount, 0);
  EXPECT_EQ(gpuApis[gakCuda], nullptr);
  EXPECT_EQ(manager.slotCount, 0u);
  GPUMemoryStack* stack = nullptr;
  GPUApiKind kind = gakCuda;
  EXPECT_FALSE(manager.acquireDevice(&stack, &kind, 0, true, false));
}

TEST(CudaFailureTable, Detection) {
  vvtest::RecordingLog quiet;
  // nth counts the calls of one driver function across detection, which tells apart the places
  // that use it: cuDeviceGet is reached first in init, second in getDeviceMemory and third in
  // testDevice. Adding or reordering such a call in detection shifts these numbers.
  struct Case {
    const char* call;
    int64_t nth;
    const char* line;
  } cases[] = {
      {"cuInit", 1, "Failed to initialize CUDA driver.\n"},
      {"cuDriverGetVersion", 1, "Could not obtain CUDA driver version.\n"},
      {"cuInit", 2, "in init(.) [1]"},
      {"cuDriverGetVersion", 2, "in init(.) [V]"},
      {"cuDeviceGetCount", 1, "in init(.) [2]"},
      {"cuDeviceGet", 1, "in init(.) [3]"},
      {"cuDeviceGetName", 1, "in init(.) [4]"},
      {"cuDeviceComputeCapability", 1, "in init(.) [5]"},
      {"cuDeviceGet", 2, "in getDeviceMemory(.) [1]"},
      {"cuDeviceTotalMem_v2", 1, "in getDeviceMemory(.) [2]"},
      {"cuCtxCreate_v2", 1, "in getDeviceMemory(.) [4]"},
      {"cuMemGetInfo_v2", 1, "in getDeviceMemory(.) [5]"},
      {"cuCtxDestroy_v2", 1, "in getDeviceMemory(.) [6]"},
      {"cuDeviceGet", 3, "in testDevice(.) [1]"},
      {"cuDeviceComputeCapability", 2, "in testDevice(.) [2]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.call) + " #" + std::to_string(c.nth));
    CudaStage stage(1);
    standinFailAt(c.call, c.nth, kIllegalAddress, 0);
    GPUManager& manager = stage.start();
    const std::string log = GPUDetectionLog.text();
    EXPECT_NE(log.find(c.line), std::string::npos) << log;
    EXPECT_NE(log.find("OpenCL detection follows\n"), std::string::npos);
    EXPECT_EQ(log.find("Check passed"), std::string::npos);
    // The stage has a single device, so its failure must leave no device, no slot and no API
    // object.
    EXPECT_EQ(currentGPUSettings.deviceCount, 0);
    EXPECT_EQ(manager.slotCount, 0u);
    EXPECT_EQ(gpuApis[gakCuda], nullptr);
    // Stopped before counting, so that contexts the manager still holds are not taken for
    // leftovers.
    stage.stop();
    // The failed temporary context of the memory query is the only leftover the driver may hold.
    EXPECT_LE(standinLive("contexts"), std::string(c.call) == "cuCtxDestroy_v2" ? 1 : 0);
  }
}

// What a device pass does with its slot over CUDA: scratch from the slot's
// stack, copies both ways, within the device and in rectangles, a stream,
// events, synchronisation, page-locked memory and the device queries.
void cudaDeviceRoutine(GPUMemoryStack* stack) {
  GPUApi* api = currentGpuApi(gpuManager);
  GpuMemoryStackScope scope(stack);
  GPUBufferRef a{0, 0, 2}, b{0, 0, 2};
  // Each buffer takes 4096 bytes, exactly the 1024 four-byte floats of host, so the full copies
  // fill it to the end.
  scope.take(0, &a, 4096, &b, 4096, nullptr);
  float host[1024];
  for (int i = 0; i < 1024; ++i) host[i] = static_cast<float>(i);
  api->copyToBuffer(host, a, sizeof host);
  api->copyBuffer(a, b, sizeof host);
  api->copyRectToBuffer(host, 0, 1, 64, b, 0, 0, 128, 64, 4);
  api->copyRectFromBuffer(b, 0, 0, 128, host, 0, 0, 64, 64, 4);
  api->memcpyDtoDRect(a.buffer, 0, 0, 0, 64, b.buffer, 0, 0, 0, 64, 64, 4);
  GPUStream stream = api->createStream();
  // The copies above are repeated with a stream current, since kCalls lists separate Async driver
  // calls for them.
  api->setCurrentStream(stream);
  api->copyToBuffer(host, a, sizeof host);
  api->copyBuffer(a, b, sizeof host);
  api->copyRectToBuffer(host, 0, 1, 64, b, 0, 0, 128, 64, 4);
  GPUEvent event = api->createEvent(true);
  api->getEventStatus(event);
  api->waitForGPUEventOnCPU(event);
  api->destroyEvent(&event);
  GPUEvent start = api->createEvent(false);
  GPUEvent end = api->createEvent(false);
  // CUDA gives an elapsed time only for events that have completed, so the device is synchronised
  // before the two are compared.
  api->synchronize();
  api->timeBetweenEvents(start, end);
  api->waitAndDestroyEvent(&start);
  api->waitAndDestroyEvent(&end);
  api->ensureSynchronized();
  // ensureSynchronized runs once after a synchronisation and once after this mark, so that both
  // states are covered.
  static_cast<CudaApi*>(api)->markAsNotSynchronized();
  api->ensureSynchronized();
  void* pinned = api->mallocPinned(512);
  // Null when the allocation is the call that fails; only what was obtained is released. The same
  // holds for pinMemory below.
  if (pinned) api->freePinned(pinned);
  std::vector<char> memory(8192);
  if (api->pinMemory(memory.data(), memory.size())) api->unpinMemory(memory.data());
  api->getMaxWorkGroupSize();
  api->getCurrentDeviceNumber();
  api->getCurrentDeviceVersion();
  gpuManager->getMemoryBudget();
  api->copyFromBuffer(b, host, sizeof host);
  // The stream stops being current before it is destroyed, so no later call can be queued on a
  // dead stream.
  api->setCurrentStream(nullptr);
  api->destroyStream(stream);
  scope.releaseAll();
}

// Each call, and the kind of driver object that its failure may leave with
// the driver (a failed release cannot be undone).
struct Call {
  const char* name;
  // Null when a failure must leave nothing. Otherwise it is compared as text with the names in
  // kStandinKinds, so a misspelt kind would permit no leftover at all.
  const char* mayLeave;
};
const Call kCalls[] = {
    {"cuDeviceGet", nullptr},           {"cuDeviceGetAttribute", nullptr},     {"cuDeviceTotalMem_v2", nullptr},
    {"cuCtxCreate_v2", nullptr},        {"cuCtxDestroy_v2", "contexts"},       {"cuCtxPushCurrent_v2", nullptr},
    {"cuCtxPopCurrent_v2", nullptr},    {"cuCtxSynchronize", nullptr},         {"cuModuleLoadData", nullptr},
    {"cuModuleUnload", "modules"},      {"cuModuleGetFunction", nullptr},      {"cuMemAlloc_v2", nullptr},
    {"cuMemFree_v2", "allocations"},    {"cuMemGetInfo_v2", nullptr},          {"cuMemcpyHtoD_v2", nullptr},
    {"cuMemcpyDtoH_v2", nullptr},       {"cuMemcpyDtoD_v2", nullptr},          {"cuMemcpyHtoDAsync_v2", nullptr},
    {"cuMemcpyDtoHAsync_v2", nullptr},  {"cuMemcpyDtoDAsync_v2", nullptr},     {"cuMemcpy2D_v2", nullptr},
    {"cuMemcpy2DAsync_v2", nullptr},    {"cuMemHostAlloc", nullptr},           {"cuMemFreeHost", "hostAllocations"},
    {"cuMemHostRegister_v2", nullptr},  {"cuMemHostUnregister", "registrations"}, {"cuStreamCreate", nullptr},
    {"cuStreamDestroy_v2", "streams"},  {"cuStreamWaitEvent", nullptr},        {"cuEventCreate", nullptr},
    {"cuEventRecord", nullptr},         {"cuEventQuery", nullptr},             {"cuEventSynchronize", nullptr},
    {"cuEventDestroy_v2", "events"},    {"cuEventElapsedTime", nullptr},       {"cuGetErrorString", nullptr},
};

// Call after the stage has stopped, when nothing is rightly held any more. For cuMemFree_v2, for
// example, one allocation may remain, but no context, stream or event.
void expectDriverEmpty(const Call& call) {
  for (const char* kind : vvtest::kStandinKinds) {
    const bool may = call.mayLeave && std::string(kind) == call.mayLeave;
    EXPECT_LE(standinLive(kind), may ? 1 : 0) << kind;
  }
}

TEST(CudaFailureTable, ContextsParkingAndResuming) {
  vvtest::RecordingLog quiet;
  for (const Call& call : kCalls) {
    SCOPED_TRACE(call.name);
    {
      CudaStage stage(2);
      GPUManager& manager = stage.start();
      ASSERT_EQ(currentGPUSettings.deviceCount, 2);
      const int64_t leaves = call.mayLeave && std::string(call.mayLeave) == "contexts" ? 1 : 0;
      // Each phase with the call failing once, then a round without failures
      // in which every slot is usable again.
      auto cleanRound = [&](const char* what) {
        // A phase may never reach the failing call. Without this, the failure would still be armed
        // and would strike in the clean round.
        standinClearFailures();
        stage.checkSlots(what, leaves);
        EXPECT_EQ(stage.acquireAll(), 3) << what;
        stage.releaseAll();
        stage.checkSlots(what, leaves);
      };
      // No context exists yet, so acquiring has to create them. The number acquired is not
      // checked, as the failure may cost a thread its slot.
      standinFailAt(call.name, 1, kIllegalAddress, 0);
      stage.acquireAll();
      stage.releaseAll();
      cleanRound("after creating");
      EXPECT_EQ(stage.acquireAll(), 3);
      // Armed only once all three threads hold a slot, so the failure can strike only while they
      // are released.
      standinFailAt(call.name, 1, kIllegalAddress, 0);
      stage.releaseAll();
      cleanRound("after parking");
      // The clean round has left its contexts parked, so this acquiring resumes them instead of
      // creating new ones.
      standinFailAt(call.name, 1, kIllegalAddress, 0);
      stage.acquireAll();
      stage.releaseAll();
      cleanRound("after resuming");
      standinFailAt(call.name, 1, kIllegalAddress, 0);
      manager.releaseAllContexts(true);
      cleanRound("after the purge");
      // The clean round parked contexts again; this purge runs without a failure and must leave
      // the slots consistent too.
      manager.releaseAllContexts(true);
      stage.checkSlots("after purging again", leaves);
      stage.stop();
      expectDriverEmpty(call);
    }
    // Checked outside the inner block, because the stage's threads must have ended before their
    // module data can be expected gone.
    EXPECT_EQ(vvtest::testModules().liveThreadData(), 0u);
  }
}

TEST(CudaFailureTable, DeviceRoutinesDuringARender) {
  const vvtest::DeviceTileRender render(4, 192, 128);
  Image reference;
  ASSERT_EQ(render(reference), 1);

  vvtest::RecordingLog quiet;
  // Set only after the reference was rendered, so the reference comes from the processor alone.
  engineTestHooks.deviceTiles = cudaDeviceRoutine;
  int failed = 0;
  for (const Call& call : kCalls) {
    SCOPED_TRACE(call.name);
    CudaStage stage(2);
    GPUManager& manager = stage.start();
    ASSERT_EQ(currentGPUSettings.deviceCount, 2);
    // Armed after detection, so both devices are present and the failure falls in the render or in
    // the cleanup after it.
    standinFailAt(call.name, 1, kIllegalAddress, 0);
    Image output;
    ASSERT_EQ(render(output), 1);
    EXPECT_TRUE(engine_fixtures::samePixels(output, reference));
    stage.checkSlots("after the render", call.mayLeave && std::string(call.mayLeave) == "contexts" ? 1 : 0);
    int64_t errors = 0;
    for (int d = 0; d < 2; ++d) {
      EXPECT_LT(gpuErrorCounts[d], 3) << "one failure disables no device";
      errors += gpuErrorCounts[d];
    }
    // Counts driver calls whose failure was recorded against a device, not single errors, so it
    // can reach at most the 36 entries of kCalls.
    if (errors > 0) ++failed;
    EXPECT_EQ(manager.freeSlotCount, manager.slotCount);
    stage.stop();
    expectDriverEmpty(call);
  }
  engineTestHooks = EngineTestHooks{};
  // The routine reached most calls, so most cases took the processor's way.
  EXPECT_GT(failed, 20);
}

}  // namespace

#else

TEST(CudaFailureTable, LeftOutWithoutTheToolkitHeader) { GTEST_SKIP() << "built without cuda.h"; }

#endif
