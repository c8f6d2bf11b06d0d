// The CUDA device interface over the stand-in driver: the driver check,
// enumeration and the device test, contexts with their modules, parking and
// resuming, page-locked memory, device memory, copies, streams and events.
#include <gtest/gtest.h>

#if VV_WITH_CUDA

#include <dlfcn.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gpu/device/gpu_log_text.h"
#include "gpu/device/gpu_malloc_stats.h"
#include "tests/support/alert_sinks.h"
#include "tests/support/cuda_standin_scope.h"
#include "tests/support/unusable_path.h"

namespace {

using vvtest::StandinDriver;
using vvtest::testModules;

// Closes the log of a driver check that failed on the driver's side; a refusal by the hook goes
// without it.
constexpr const char* kHint = "If you use an NVIDIA card, please install the latest CUDA driver from NVIDIA.\n";

// Runs the action and returns the code of the GPUError it throws, or 0 when it throws nothing.
// Exceptions of other types pass through and fail the test.
uint32_t codeOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const GPUError& error) {
    return error.code;
  }
  return 0;
}

// The last entry of the call log naming call, or "".
std::string lastCall(const char* call) {
  // Searches from the newest entry back and matches by prefix, so callers give the full name:
  // cuMemcpyHtoD alone would also find cuMemcpyHtoDAsync_v2.
  for (int64_t i = standinLogSize() - 1; i >= 0; --i) {
    const std::string entry = standinLogEntry(i, nullptr);
    if (entry.rfind(call, 0) == 0) return entry;
  }
  return "";
}

// An initialised interface on count stand-in devices.
std::unique_ptr<CudaApi> startedApi(int count = 1) {
  StandinDriver::addDevices(count);
  auto api = std::make_unique<CudaApi>();
  api->init();
  return api;
}

// Counts of the hook calls: index 0 for allowInit, 1 for beforeInit, 2 for afterInit.
int hookCalls[3];
bool allowAnswer = true;
// Zeroes the counts, lets allowInit agree again and installs the three hooks. The lambdas capture
// nothing and work through the variables above, so a test changes the answer by setting
// allowAnswer after this call.
void resetHooks() {
  hookCalls[0] = hookCalls[1] = hookCalls[2] = 0;
  allowAnswer = true;
  gpuInitHooks[gakCuda].allowInit = [](std::string* note) {
    ++hookCalls[0];
    if (note && !allowAnswer) *note = "Crash guard: CUDA skipped.\n";
    return allowAnswer;
  };
  gpuInitHooks[gakCuda].beforeInit = [] { ++hookCalls[1]; };
  gpuInitHooks[gakCuda].afterInit = [] { ++hookCalls[2]; };
}

TEST(CudaDriverCheck, MissingLibraryNamesItAndSkipsAfterInit) {
  StandinDriver standin;
  resetHooks();
  const vvtest::UnusablePath unusable;
  const std::string missing = unusable.missing("libcuda.so.1");
  struct Case {
    std::string path;
    std::string shown;
  } cases[] = {{missing, missing},
               {"libm.so.6", "libm.so.6"}};  // loads, but lacks the entry points
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // A failed load must also leave no driver table behind, whether the file is missing or merely
    // lacks the entry points.
    EXPECT_FALSE(loadCudaDriverFrom(c.path.c_str()));
    EXPECT_EQ(cudaDriver(), nullptr);
    GPULogText log;
    EXPECT_FALSE(initCudaDriver(&log));
    EXPECT_EQ(std::string(log.text()), std::string("Looking for NVIDIA CUDA-capable devices...\nFailed to load CUDA driver (\"") +
                                           c.shown + "\")\n" + kHint);
    // The log is optional: a null one must give the same answer.
    EXPECT_FALSE(initCudaDriver(nullptr));
  }
  // The counts were reset once before the loop, so this covers all four failed checks, two for
  // each path.
  EXPECT_EQ(hookCalls[2], 0);
  EXPECT_EQ(createCudaApi(), nullptr);
  // Without a setting the system's library is tried (absent on machines without a driver).
  void* system = dlopen("libcuda.so.1", RTLD_NOW | RTLD_NOLOAD);
  if (!system) {
    GPULogText log;
    EXPECT_FALSE(loadCudaDriverFrom(nullptr));
    EXPECT_FALSE(initCudaDriver(&log));
    EXPECT_NE(std::string(log.text()).find("Failed to load CUDA driver (\"libcuda.so.1\")\n"), std::string::npos);
  }
}

// Walks the driver check through its exits, each case stopping one step later than the one before
// until the last succeeds. The log must match to the letter, and the number of driver calls shows
// that nothing runs after the failing step.
TEST(CudaDriverCheck, StepsAndTheirLines) {
  struct Case {
    const char* name;
    bool allow;
    const char* failing;  // stand-in call made to fail (700), or null
    int version;
    bool ok;
    const char* lines;  // after the first line
    int driverCalls;    // -1: any
  } cases[] = {
      {"refused by the hook", false, nullptr, 12000, false, "Crash guard: CUDA skipped.\n", 0},
      {"cuInit fails", true, "cuInit", 12000, false, "Failed to initialize CUDA driver.\n", 1},
      {"version query fails", true, "cuDriverGetVersion", 12000, false, "Could not obtain CUDA driver version.\n", 2},
      {"6040 is too old", true, nullptr, 6040, false,
       "CUDA driver is too old: installed version 6.4, required version: 6.5 or higher. \n", 2},
      {"6050 is enough", true, nullptr, 6050, true,
       "CUDA driver version: 6050\nNVIDIA CUDA initialized successfully.\n", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StandinDriver standin;
    resetHooks();
    allowAnswer = c.allow;
    standinSetDriverVersion(c.version);
    // The second argument says which call of that name fails, counted from one, and the third is
    // the result it gives.
    if (c.failing) standinFailAt(c.failing, 1, 700, 0);
    GPULogText log;
    EXPECT_EQ(initCudaDriver(&log), c.ok);
    std::string expected = std::string("Looking for NVIDIA CUDA-capable devices...\n") + c.lines;
    // The hint about installing a driver belongs to driver failures; when the hook refused, the
    // driver was never asked.
    if (!c.ok && c.allow) expected += kHint;
    EXPECT_EQ(std::string(log.text()), expected);
    EXPECT_EQ(standinLogSize(), c.driverCalls);
    EXPECT_EQ(hookCalls[1], c.allow ? 1 : 0);
    // Once beforeInit has run, afterInit follows even if cuInit or the version query fails.
    // Neither runs after a refusal.
    EXPECT_EQ(hookCalls[2], c.allow ? 1 : 0);
  }
}

TEST(CudaInit, EnumeratesAndTestsDevices) {
  StandinDriver standin;
  vvtest::RecordingLog quiet;
  const std::string longName(200, 'N');
  struct Device {
    // The versions lie on both sides of the supported range: 2.1 and 8.0 are refused, 3.0, 6.1 and
    // 7.5 pass. All five are still enumerated, as support is decided by testDevice and not by
    // init.
    const char* name;
    int major, minor;
    bool passes;
  } devices[] = {{"Old", 2, 1, false}, {"Kepler-like", 3, 0, true}, {"Turing-like", 7, 5, true},
                 {"Too new", 8, 0, false}, {longName.c_str(), 6, 1, true}};
  for (const Device& d : devices) standinAddDevice(d.name, d.major, d.minor, 2ull << 30, 1ull << 30);
  standinSetDriverVersion(12040);
  CudaApi api;
  api.init();
  EXPECT_EQ(api.getDeviceCount(), 5);
  int32_t first = -1, second = -1;
  api.getDriverVersion(&first, &second);
  EXPECT_EQ(first, 12040);
  EXPECT_EQ(second, 0);
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(devices[i].name);
    // Major times 100 plus minor times 10: 3.0 gives 300 and 7.5 gives 750.
    EXPECT_EQ(api.getDeviceVersion(i), devices[i].major * 100 + devices[i].minor * 10);
    GPULogText log;
    EXPECT_EQ(api.testDevice(i, &log), devices[i].passes);
    const std::string refused = "Unsupported compute capability: " + std::to_string(devices[i].major) + "." +
                                std::to_string(devices[i].minor) + "\n";
    // The refusal line must be there for refused devices and absent for the others, so both
    // directions are compared at once.
    EXPECT_EQ(std::string(log.text()).find(refused) != std::string::npos, !devices[i].passes) << log.text();
  }
  char name[GPUApi::kDeviceNameSize];
  api.getDeviceName(4, name, 1);
  // The name of 200 characters comes out as its first 127 and still ends with a NUL, and the
  // stored copy is cut to the same length.
  EXPECT_EQ(std::string(name), longName.substr(0, 127));
  EXPECT_EQ(api.deviceNames[4].size(), 127u);
  // A second init is refused. The device part of the code is 127 wherever an error belongs to no
  // particular device.
  EXPECT_EQ(codeOf([&] { api.init(); }), GPUError::makeCode(127, gekAlreadyInitialized));
  // The device test's own driver calls fail into a false answer.
  standinFailAt("cuDeviceComputeCapability", 1, 700, 0);
  // Device 2 passed the test above, so only the injected failure can turn the answer, and it must
  // come back as false and not as an exception.
  EXPECT_FALSE(api.testDevice(2, nullptr));
}

TEST(CudaInit, FailuresCountsAndTheDeviceLimit) {
  vvtest::RecordingLog log;
  {
    StandinDriver standin;
    CudaApi api;
    // Without devices init throws; it does not leave a usable interface with a count of zero.
    EXPECT_EQ(codeOf([&] { api.init(); }), GPUError::makeCode(127, gekNoDeviceFound));
  }
  {
    StandinDriver standin;
    StandinDriver::addDevices(17);
    CudaApi api;
    api.init();
    // The seventeenth device is dropped without an error.
    EXPECT_EQ(api.getDeviceCount(), 16);  // the tables' size
  }
  struct Case {
    const char* call;
    int64_t nth;
    // Calls about the driver as a whole report device 127, calls about one device report its
    // number: the second cuDeviceGet concerns device 1, the first cuDeviceGetName device 0.
    uint32_t code;
    // The tag in the log tells the failing step apart where the codes are equal, as for cuInit and
    // cuDeviceGetCount.
    const char* tag;
  } cases[] = {{"cuInit", 1, GPUError::makeCode(127, gekNativeError, 700), "[1]"},
               {"cuDriverGetVersion", 1, GPUError::makeCode(127, gekNativeError, 700), "[V]"},
               {"cuDeviceGetCount", 1, GPUError::makeCode(127, gekNativeError, 700), "[2]"},
               {"cuDeviceGet", 2, GPUError::makeCode(1, gekNativeError, 700), "[3]"},
               {"cuDeviceGetName", 1, GPUError::makeCode(0, gekNativeError, 700), "[4]"},
               {"cuDeviceComputeCapability", 2, GPUError::makeCode(1, gekNativeError, 700), "[5]"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    StandinDriver standin;
    StandinDriver::addDevices(2);
    standinFailAt(c.call, c.nth, 700, 0);
    CudaApi api;
    // The log object outlives the cases, so it is emptied here; otherwise a tag from an earlier
    // case could satisfy the search.
    log.entries.clear();
    EXPECT_EQ(codeOf([&] { api.init(); }), c.code);
    EXPECT_FALSE(api.initialized);
    EXPECT_NE(log.text().find(std::string("in init(.) ") + c.tag), std::string::npos) << log.text();
  }
}

// Lets context creation fail at each step of loading the modules, then checks that everything made
// so far is taken back and that the same thread can create a context afterwards. The failure is
// placed at the second module, so the first one is already set up and has to be undone.
TEST(CudaContexts, EachFailingStepOfCreationLeavesNothing) {
  vvtest::RecordingLog log;
  struct Case {
    const char* name;
    // Member of the test modules' state that switches the failure on, or null where a driver call
    // is made to fail instead.
    int vvtest::TestModuleState::*knob;
    const char* failing;
    GPUErrorKind kind;
  } cases[] = {{"image provider says no", &vvtest::TestModuleState::imageFails, nullptr, gekGetModuleFailed},
               {"no image", &vvtest::TestModuleState::imageNull, nullptr, gekNoSourceToLoad},
               {"module load fails", nullptr, "cuModuleLoadData", gekNativeError},
               {"lookup fails", &vvtest::TestModuleState::lookupFails, nullptr, gekInitThreadDataFailed}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StandinDriver standin;
    StandinDriver::registerModules();
    auto api = startedApi(1);
    if (c.knob) testModules().*c.knob = 1;  // the second module fails
    if (c.failing) standinFailAt(c.failing, 2, 700, 0);
    const uint32_t code = codeOf([&] { api->createContext(0, 0, "/tmp", 0); });
    EXPECT_EQ(GPUError{code}.kind(), c.kind);
    EXPECT_EQ(GPUError{code}.deviceNumber(), 0);
    // Only the failing driver call carries a driver result; the other cases fail before or after
    // the driver.
    if (c.failing) {
      EXPECT_EQ(GPUError{code}.nativeResult(), 700);
    }
    EXPECT_EQ(api->contextCount, 0);
    EXPECT_EQ(testModules().liveThreadData(), 0u);
    EXPECT_EQ(standinLive("contexts"), 0);
    EXPECT_EQ(standinLive("modules"), 0);
    // The context must be off the thread's stack as well as destroyed, or later driver calls would
    // run against a dead one.
    EXPECT_EQ(standinContextDepth(), 0);
    EXPECT_EQ(codeOf([&] { api->synchronize(); }), GPUError::makeCode(127, gekThreadIsNotInitialized));
    // The thread can try again once the cause is gone.
    testModules().resetKnobs();
    api->createContext(0, 0, "/tmp", 0);
    // One thread data for each of the two registered modules.
    EXPECT_EQ(testModules().liveThreadData(), 2u);
    api->destroyContext();
    // Every kind of object is named with its count, so a leak of any of them shows in the message.
    EXPECT_EQ(StandinDriver::counters(), "contexts=0 modules=0 allocations=0 streams=0 events=0 hostAllocations=0 registrations=0 ");
  }
}

// A context is created and parked by thread a, resumed by b, and asked for by c while b holds it.
// The two flags force that order: b waits after acquiring until c has been refused, and only then
// uses and destroys the context.
TEST(CudaContexts, ParkedOnOneThreadResumedOnAnother) {
  StandinDriver standin;
  vvtest::RecordingLog log;
  StandinDriver::registerModules();
  auto api = startedApi(2);
  GPUContext parked = nullptr;
  std::thread a([&] {
    api->createContext(1, 5, "/tmp", 0);
    EXPECT_EQ(api->getCurrentDeviceNumber(), 1);
    EXPECT_EQ(api->getMaxWorkGroupSize(), 1024u);
    // Hands the context out through parked and takes it off this thread; the context itself lives
    // on.
    api->releaseContext(&parked);
    EXPECT_EQ(standinContextDepth(), 0);
  });
  // The join comes before b and c start, so they read parked without needing a lock.
  a.join();
  // Parking detaches each of the two modules once.
  EXPECT_EQ(testModules().detaches, 2);
  std::atomic<bool> acquired{false}, tried{false};
  std::thread b([&] {
    api->acquireContext(parked);
    EXPECT_EQ(standinCurrentContext(), parked);
    acquired = true;
    while (!tried) std::this_thread::yield();
    EXPECT_EQ(api->getCurrentDeviceNumber(), 1);
    uint64_t buffer = api->mallocGPU(100);
    // Allocations are counted under 5, the number given to createContext on the other thread: it
    // stays with the context when the thread changes.
    EXPECT_EQ(liveGPUAllocationCount(5), 1);
    api->freeGPU(buffer);
    api->destroyContext();
  });
  std::thread c([&] {
    while (!acquired) std::this_thread::yield();
    // Not the owner any more: the first thread's calls fail.
    EXPECT_EQ(codeOf([&] { api->getCurrentDeviceNumber(); }), GPUError::makeCode(127, gekThreadIsNotInitialized));
    // A context that another thread is using cannot be acquired, even with the right handle.
    EXPECT_EQ(codeOf([&] { api->acquireContext(parked); }), GPUError::makeCode(127, gekInvalidGPUContext));
    tried = true;
  });
  b.join();
  c.join();
  // Two attaches come from b's acquire, one for each module. Creating the context counts as none,
  // and c's refused attempt adds none.
  EXPECT_EQ(testModules().attaches, 2);
  EXPECT_EQ(testModules().lastAttached, parked);
  EXPECT_EQ(testModules().liveThreadData(), 0u);
  EXPECT_EQ(api->contextCount, 0);
}

TEST(CudaContexts, FullRecordTableRefusesAndTheDestructorCleansUp) {
  StandinDriver standin;
  vvtest::RecordingLog log;
  {
    auto api = startedApi(1);
    std::vector<GPUContext> parked(CudaApi::kMaxContexts);
    // Parking takes the context off the thread but keeps its record in use, so one thread can fill
    // the whole table.
    for (GPUContext& p : parked) {
      api->createContext(0, 0, "/tmp", 0);
      api->releaseContext(&p);
    }
    // The refused context must leave no trace: the counts below stay at the table's size and the
    // thread's stack is empty.
    EXPECT_EQ(GPUError{codeOf([&] { api->createContext(0, 0, "/tmp", 0); })}.kind(), gekNotSupported);
    EXPECT_EQ(api->contextCount, CudaApi::kMaxContexts);
    EXPECT_EQ(standinLive("contexts"), CudaApi::kMaxContexts);
    EXPECT_EQ(standinContextDepth(), 0);
    // The registry is full at 16 modules.
    for (int i = 0; i < CudaApi::kMaxModules; ++i) {
      // Registering the same functions again takes a further entry each time, which fills the
      // registry with a single test module.
      EXPECT_TRUE(CudaApi::registerModule(vvtest::TestModule<0>::getImage, vvtest::TestModule<0>::lookup,
                                          vvtest::TestModule<0>::release, vvtest::TestModule<0>::attach,
                                          vvtest::TestModule<0>::detach));
    }
    EXPECT_FALSE(vvtest::TestModule<1>::add());
    EXPECT_EQ(CudaApi::registeredModuleCount(), CudaApi::kMaxModules);
    vvtest::TestModule<0>::remove();
    // One removal clears every entry, since all of them were made with the same functions.
    EXPECT_EQ(CudaApi::registeredModuleCount(), 0);
    EXPECT_NE(log.text().find("registry is full"), std::string::npos);
  }
  EXPECT_EQ(standinLive("contexts"), 0);
}

TEST(CudaMemory, DeviceMemoryQueryKeepsTheCallersContext) {
  StandinDriver standin;
  auto api = startedApi(2);
  api->createContext(0, 0, "/tmp", 0);
  void* mine = standinCurrentContext();
  int64_t total = 0, free = 0;
  // Device 1 is not the caller's, so the query needs another context for a moment. It must be gone
  // again and the caller's own context current. The -1 sets no cap, so the full 512 MiB is
  // reported as free.
  api->getDeviceMemory(1, -1, &total, &free);
  EXPECT_EQ(total, 1ll << 30);
  EXPECT_EQ(free, 512ll << 20);
  EXPECT_EQ(standinCurrentContext(), mine);
  EXPECT_EQ(standinContextDepth(), 1);
  EXPECT_EQ(standinLive("contexts"), 1);
  // Its own device: the query runs in the caller's context; the cap applies.
  const int64_t creates = standinCalls("cuCtxCreate_v2");
  api->getDeviceMemory(0, 1000, &total, &free);
  // The cap of 1000 bytes lowers the reported free memory from 512 MiB to 1000.
  EXPECT_EQ(free, 1000);
  EXPECT_EQ(standinCalls("cuCtxCreate_v2"), creates);
  api->destroyContext();
}

TEST(CudaMemory, AllocationsAndTheirFailures) {
  StandinDriver standin;
  vvtest::RecordingLog log;
  auto api = startedApi(1);
  gpuApis[gakCuda] = api.get();  // reports name the device and the driver's text
  EXPECT_EQ(api->mallocGPU(64), 0u);  // no context: reported, not thrown
  EXPECT_NE(log.text().find("gekThreadIsNotInitialized"), std::string::npos);
  api->createContext(0, 3, "/tmp", 0);
  const int64_t before = standinCalls("cuMemAlloc_v2");
  // A size of zero gives a null buffer without asking the driver, and the statistics do not count
  // it.
  EXPECT_EQ(api->mallocGPU(0), 0u);
  EXPECT_EQ(standinCalls("cuMemAlloc_v2"), before);
  EXPECT_EQ(liveGPUAllocationCount(3), 0);
  const uint64_t buffer = api->mallocGPU(100);
  // The driver is asked for 112 bytes, 7 times 16, while the statistics below keep the 100 the
  // caller wanted.
  EXPECT_EQ(lastCall("cuMemAlloc_v2"), "cuMemAlloc_v2 bytes=112");
  EXPECT_EQ(liveGPUAllocationBytes(3), 100);
  struct Case {
    const char* name;
    uint64_t size;
    int inject;
    int native;
  } cases[] = {{"illegal address", 64, 700, 700}, {"out of memory", 600ull << 20, 0, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.entries.clear();
    if (c.inject) standinFailAt("cuMemAlloc_v2", 1, c.inject, 0);
    EXPECT_EQ(codeOf([&] { api->mallocGPU(c.size); }), GPUError::makeCode(0, gekNativeError, c.native));
    // Two entries for each failure: the error with the device's name, then the advice. ASSERT is
    // used because both are indexed next.
    ASSERT_EQ(log.entries.size(), 2u);
    EXPECT_NE(log.entries[0].find("GPU error at Stand-in GPU (0): "), std::string::npos) << log.entries[0];
    EXPECT_NE(log.entries[1].find("GPU failed to allocate the requested amount of memory.\nTry to reduce"),
              std::string::npos);
  }
  // The failed requests are not counted; only the first buffer remains.
  EXPECT_EQ(liveGPUAllocationCount(3), 1);
  // 700 from a copy is a failure too.
  char host[100] = {};
  standinFailAt("cuMemcpyHtoD_v2", 1, 700, 0);
  EXPECT_EQ(codeOf([&] { api->memcpyHtoD(host, buffer, 0, 100); }), GPUError::makeCode(0, gekNativeError, 700));
  // Copies beyond the buffer are refused by the device.
  EXPECT_EQ(GPUError{codeOf([&] { api->memcpyHtoD(host, buffer, 100, 100); })}.nativeResult(), 1);
  api->freeGPU(buffer);
  EXPECT_EQ(liveGPUAllocationCount(3), 0);
  api->destroyContext();
  // The table holds a plain pointer, so it must be cleared before api goes out of scope, or later
  // error reports would use a destroyed object.
  gpuApis[gakCuda] = nullptr;
}

// Follows the flag that says whether the context may still have queued work: 0 after copies that
// can return early, 1 after copies that finish before returning. The same copies are then repeated
// with a current stream, where they take the asynchronous driver calls.
TEST(CudaCopies, SynchronizedFlagStreamsAndRectangles) {
  StandinDriver standin;
  vvtest::RecordingLog quiet;
  auto api = startedApi(1);
  api->createContext(0, 0, "/tmp", 0);
  // The first context takes the first record; it is read directly to see the flag.
  CudaContextRecord& record = *api->contexts[0];
  const uint64_t a = api->mallocGPU(4096), b = api->mallocGPU(4096);
  uint8_t host[4096];
  for (int i = 0; i < 4096; ++i) host[i] = static_cast<uint8_t>(i * 7);
  uint8_t back[4096] = {};

  api->memcpyDtoD(a, 0, b, 0, 16);
  EXPECT_EQ(record.synchronized, 0);  // always queued
  api->memcpyHtoD(host, a, 0, 4096);
  EXPECT_EQ(record.synchronized, 1);
  // The buffer's address is not known beforehand, so the expected entry is put together from it in
  // hexadecimal.
  EXPECT_EQ(lastCall("cuMemcpyHtoD_v2"), "cuMemcpyHtoD_v2 dst=0x" + [&] {
    char text[32];
    std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(a));
    return std::string(text);
  }() + " bytes=4096");
  const int64_t syncs = standinCalls("cuCtxSynchronize");
  api->ensureSynchronized();
  // The flag is already 1 after the upload, so ensureSynchronized must not call the driver.
  EXPECT_EQ(standinCalls("cuCtxSynchronize"), syncs);
  api->memcpyDtoD(a, 0, b, 0, 4096);
  api->ensureSynchronized();
  // The device copy set the flag to 0, so exactly one wait is due, and it sets the flag back to 1.
  EXPECT_EQ(standinCalls("cuCtxSynchronize"), syncs + 1);
  EXPECT_EQ(record.synchronized, 1);

  // Rectangles: 16 bytes by 4 rows from (3, 1) at pitch 64 to (5, 2) at pitch 128.
  api->memcpyHtoDRect(host, 3, 1, 64, b, 32, 5, 2, 128, 16, 4);
  // The 32 is an offset to the start of the buffer and does not appear in x or y. The first byte
  // goes from host position 1 * 64 + 3 = 67 to device position 32 + 2 * 128 + 5 = 293.
  EXPECT_EQ(lastCall("cuMemcpy2D_v2"),
            "cuMemcpy2D_v2 src=host x=3 y=1 pitch=64 dst=device x=5 y=2 pitch=128 width=16 height=4");
  api->memcpyDtoHRect(b, 32, 5, 2, 128, back, 3, 1, 64, 16, 4);
  EXPECT_EQ(lastCall("cuMemcpy2D_v2"),
            "cuMemcpy2D_v2 src=device x=5 y=2 pitch=128 dst=host x=3 y=1 pitch=64 width=16 height=4");
  // The download put the rectangle at the same place it came from, so rows 1 to 4 and columns 3 to
  // 18 can be compared index by index.
  for (int r = 1; r < 5; ++r)
    for (int x = 3; x < 19; ++x) EXPECT_EQ(back[r * 64 + x], host[r * 64 + x]);
  api->memcpyDtoDRect(b, 0, 0, 0, 128, a, 0, 0, 0, 128, 128, 8);
  // Unlike memcpyDtoD above, the rectangle copy between device buffers leaves the flag at 1 when
  // no stream is set.
  EXPECT_EQ(record.synchronized, 1);

  // With a stream every copy is asynchronous and leaves work queued.
  GPUStream stream = api->createStream();
  api->setCurrentStream(stream);
  EXPECT_EQ(api->getCurrentStream(), stream);
  api->memcpyHtoD(host, a, 0, 64);
  EXPECT_EQ(record.synchronized, 0);
  EXPECT_EQ(standinCalls("cuMemcpyHtoDAsync_v2"), 1);
  // Without this the flag would still be 0 from the upload, and the check after the download would
  // prove nothing.
  api->synchronize();
  api->memcpyDtoH(a, 0, back, 64);
  EXPECT_EQ(standinCalls("cuMemcpyDtoHAsync_v2"), 1);
  EXPECT_EQ(record.synchronized, 0);
  api->memcpyHtoDRect(host, 0, 0, 64, a, 0, 0, 0, 64, 64, 2);
  EXPECT_EQ(standinCalls("cuMemcpy2DAsync_v2"), 1);
  api->memcpyDtoD(a, 0, b, 0, 64);
  EXPECT_EQ(standinCalls("cuMemcpyDtoDAsync_v2"), 1);
  api->markAsNotSynchronized();
  api->destroyStream(stream);
  // Destroying the current stream also unsets it, so no later copy can be queued on a dead handle.
  EXPECT_EQ(api->getCurrentStream(), nullptr);
  api->freeGPU(a);
  api->freeGPU(b);
  api->destroyContext();
  EXPECT_EQ(codeOf([&] { api->markAsNotSynchronized(); }), GPUError::makeCode(127, gekThreadIsNotInitialized));
}

TEST(CudaEvents, PendingUntilCompletedAndFailures) {
  StandinDriver standin;
  vvtest::RecordingLog log;
  auto api = startedApi(1);
  api->createContext(0, 0, "/tmp", 0);
  GPUEvent start = api->createEvent(false);
  GPUEvent end = api->createEvent(false);
  // Recording an event queues work, so the context no longer counts as synchronized.
  EXPECT_EQ(api->contexts[0]->synchronized, 0);
  EXPECT_FALSE(api->getEventStatus(end));  // 600: pending, not a failure
  standinCompleteEvent(start);
  standinCompleteEvent(end);
  EXPECT_TRUE(api->getEventStatus(end));
  EXPECT_EQ(api->timeBetweenEvents(start, end), 250);
  standinFailAt("cuEventQuery", 1, 700, 0);
  // Only 600 means pending; any other driver result is thrown.
  EXPECT_EQ(codeOf([&] { api->getEventStatus(end); }), GPUError::makeCode(0, gekNativeError, 700));
  api->waitAndDestroyEvent(&start);
  EXPECT_EQ(start, nullptr);
  standinFailAt("cuEventDestroy_v2", 1, 700, 0);
  EXPECT_NE(codeOf([&] { api->destroyEvent(&end); }), 0u);
  // The handle is cleared even though the driver call failed, so the caller cannot destroy it a
  // second time.
  EXPECT_EQ(end, nullptr);
  // A failed record destroys the new event again.
  const int64_t events = standinLive("events");
  standinFailAt("cuEventRecord", 1, 700, 0);
  EXPECT_NE(codeOf([&] { api->createEvent(true); }), 0u);
  // Compared with the count taken before, not with zero, because the destroy made to fail above
  // may have left its event alive.
  EXPECT_EQ(standinLive("events"), events);
  EXPECT_NE(log.text().find("in createEvent(.) [ER]"), std::string::npos);
  GPUEvent waited = api->createEvent(true);
  api->waitForGPUEventOnCPU(waited);
  // Nobody completed this event by hand, so the wait itself must have seen it through.
  EXPECT_TRUE(api->getEventStatus(waited));
  api->destroyEvent(&waited);
  EXPECT_THROW(api->getEventTimestamp(nullptr), std::runtime_error);
  api->destroyContext();
}

// Pinned memory needs no context of the calling thread: the interface makes one of its own current
// for the length of a call. The failures are placed at the pop, after the real work is done, where
// an allocation or registration is easily left behind.
TEST(CudaPinned, PinnedContextUseAndFailures) {
  StandinDriver standin;
  vvtest::RecordingLog log;
  auto api = startedApi(1);
  EXPECT_EQ(codeOf([&] { api->freePinned(nullptr); }), GPUError::makeCode(0, gekFreePinnedWithoutAlloc));
  EXPECT_EQ(codeOf([&] { api->unpinMemory(nullptr); }), GPUError::makeCode(0, gekFreePinnedWithoutAlloc));
  void* block = api->mallocPinned(1000);
  ASSERT_NE(block, nullptr);
  // The pinned context was pushed for the allocation and is off the stack again.
  EXPECT_EQ(standinContextDepth(), 0);
  EXPECT_EQ(standinLive("hostAllocations"), 1);
  api->freePinned(block);
  EXPECT_EQ(standinLive("hostAllocations"), 0);
  // Popping fails after the allocation: the memory goes again.
  standinFailAt("cuCtxPopCurrent_v2", 1, 700, 0);
  // A failure is logged and answered with null, not thrown.
  EXPECT_EQ(api->mallocPinned(64), nullptr);
  EXPECT_EQ(standinLive("hostAllocations"), 0);
  EXPECT_NE(log.text().find("in mallocPinned(.) [5]"), std::string::npos);
  // The failed pop left the pinned context current: take it off for the next step.
  while (standinContextDepth() > 0) cudaDriver()->ctxPopCurrent(nullptr);
  // Registration: false, never thrown, undone when the pop fails.
  std::vector<char> memory(8192);
  standinFailAt("cuCtxPopCurrent_v2", 1, 700, 0);
  EXPECT_FALSE(api->pinMemory(memory.data(), memory.size()));
  EXPECT_EQ(standinLive("registrations"), 0);
  while (standinContextDepth() > 0) cudaDriver()->ctxPopCurrent(nullptr);
  EXPECT_TRUE(api->pinMemory(memory.data(), memory.size()));
  EXPECT_EQ(standinLive("registrations"), 1);
  api->unpinMemory(memory.data());
  EXPECT_EQ(standinLive("registrations"), 0);
  standinFailAt("cuMemHostRegister_v2", 1, 700, 0);
  // Here the registration itself fails, so there is nothing to undo and the answer is still false.
  EXPECT_FALSE(api->pinMemory(memory.data(), memory.size()));
  CudaApi fresh;
  EXPECT_FALSE(fresh.pinMemory(memory.data(), memory.size()));  // before init
}

// Four threads pin and unpin at once, 40 rounds each, to show that the interface lets only one of
// them have its pinned context current at a time.
TEST(CudaPinned, ThreadsNeverShareThePinnedContext) {
  StandinDriver standin;
  auto api = startedApi(1);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      // Each thread registers memory of its own, from 4096 to 16384 bytes, so no range is
      // registered twice at the same time.
      std::vector<char> memory(4096 * (t + 1));
      for (int i = 0; i < 40; ++i) {
        void* block = api->mallocPinned(256);
        EXPECT_NE(block, nullptr);
        EXPECT_TRUE(api->pinMemory(memory.data(), memory.size()));
        api->unpinMemory(memory.data());
        api->freePinned(block);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(standinMaxSharedContext(), 1);
  EXPECT_EQ(standinLive("hostAllocations"), 0);
  EXPECT_EQ(standinLive("registrations"), 0);
  EXPECT_EQ(standinLive("contexts"), 1);  // the pinned context, until the object goes
  api.reset();
  EXPECT_EQ(standinLive("contexts"), 0);
}

TEST(CudaQueries, ErrorTextsAndConstants) {
  StandinDriver standin;
  auto api = startedApi(1);
  EXPECT_STREQ(api->getErrorString(700), "illegal address");
  // A code the driver does not know yields a fixed text instead of a null pointer.
  EXPECT_STREQ(api->getErrorString(9999), "Failed to obtain error description string");
  EXPECT_EQ(api->getApiKind(), gakCuda);
  EXPECT_TRUE(api->canUploadRect() && api->canDownloadRect() && api->canTransferRect());
  EXPECT_TRUE(api->getByteAddressableStoreSupported());
}

}  // namespace

#else

// Keeps a test in the results of a build without CUDA, shown as skipped instead of silently
// missing.
TEST(CudaApi, LeftOutWithoutTheToolkitHeader) { GTEST_SKIP() << "built without cuda.h"; }

#endif
