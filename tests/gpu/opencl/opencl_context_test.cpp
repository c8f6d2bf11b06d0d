// OpenCL contexts on PoCL: building the test module, copies, rectangles,
// queues, events and timing, parking and resuming across threads, device
// memory, and the failures of each (through the function table where PoCL
// itself would not fail).
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gpu/device/gpu_malloc_stats.h"
#include "tests/gpu/opencl/opencl_test_support.h"
#include "tests/support/alert_sinks.h"
#include "tests/support/fake_gpu_layer.h"
#include "tests/support/thrown_gpu_error.h"
#include "tests/support/unusable_path.h"

namespace {

using vvtest::CLCall;
using vvtest::CLCalls;
using vvtest::CLObject;
using vvtest::TestModule;
using vvtest::thrownBy;
using vvtest::TestThread;

// Files left in a folder.
int filesIn(const std::string& folder) {
  int count = 0;
  // A folder that cannot be opened counts as 0, the same as an empty one, so a zero result alone
  // does not prove that the folder exists.
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir))
      if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) ++count;
    closedir(dir);
  }
  return count;
}

// Every test gets its own temporary folder, API object and registered module. The checks that
// matter most run in TearDown: once both objects are gone, no thread data, no OpenCL object of any
// kind and no file may remain. A test can therefore end with a context still parked and still have
// its release checked.
class OpenCLContexts : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so the pattern has to be a writable
    // array and not a pointer to a literal. If it fails, the ASSERT ends SetUp and the test body
    // does not run.
    char pattern[] = "/tmp/vv-opencl-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder = pattern;
    api = std::make_unique<OpenCLApi>();
    api->init();
    module = std::make_unique<TestModule>(api.get());
  }
  void TearDown() override {
    // Destroying the API object also destroys the contexts a test left behind, and it happens
    // while the module they were built from still exists. The counts below are read only after
    // both are gone.
    api.reset();
    module.reset();
    EXPECT_EQ(TestModule::liveThreadData(), 0);
    for (int k = 0; k < static_cast<int>(CLObject::count); ++k)
      EXPECT_EQ(calls.live(static_cast<CLObject>(k)), 0) << "objects of kind " << k << " left";
    EXPECT_EQ(filesIn(folder), 0);
    // rmdir removes only an empty folder, so a leftover file also leaves the folder behind after
    // the failed expectation above.
    rmdir(folder.c_str());
  }
  // The first argument is the device ordinal. The 3 is the number under which this context's
  // allocations are counted, which is why the tests ask for liveGPUAllocationCount(3) while
  // getCurrentDeviceNumber() gives 0.
  void create(int64_t profiling = 0) { api->createContext(0, 3, folder.c_str(), profiling); }

  // These members are constructed before SetUp calls init(), so the platform choice, the call
  // counting and the log recording already cover initialisation. They are destroyed after
  // TearDown, which still reads the live counts.
  vvtest::PoclChoice pocl;
  CLCalls calls;
  vvtest::RecordingLog errors;
  std::string folder;
  std::unique_ptr<OpenCLApi> api;
  std::unique_ptr<TestModule> module;
};

TEST_F(OpenCLContexts, BuildsTheModuleAndCopies) {
  create();
  EXPECT_EQ(filesIn(folder), 0);  // the program file is gone once the program exists
  EXPECT_EQ(TestModule::liveThreadData(), 1);
  EXPECT_GT(api->getMaxWorkGroupSize(), 0u);
  EXPECT_TRUE(api->getByteAddressableStoreSupported());
  EXPECT_EQ(api->getCurrentDeviceNumber(), 0);
  EXPECT_EQ(api->getCurrentDeviceVersion(), 0);
  EXPECT_FALSE(api->canUploadRect());
  EXPECT_FALSE(api->canDownloadRect());
  EXPECT_FALSE(api->pinMemory(this, 8));
  EXPECT_EQ(api->mallocPinned(8), nullptr);

  // Device memory: size 0 makes nothing; 1 byte is a 16-byte buffer recorded as 1.
  const int64_t buffersBefore = calls.uses(CLCall::clCreateBuffer);
  EXPECT_EQ(api->mallocGPU(0), 0u);
  // The unchanged use count shows that a size of 0 returns before OpenCL is asked for anything,
  // instead of passing on a request that fails.
  EXPECT_EQ(calls.uses(CLCall::clCreateBuffer), buffersBefore);
  EXPECT_EQ(liveGPUAllocationCount(3), 0);
  const uint64_t tiny = api->mallocGPU(1);
  ASSERT_NE(tiny, 0u);
  EXPECT_EQ(liveGPUAllocationCount(3), 1);
  EXPECT_EQ(liveGPUAllocationBytes(3), 1);
  api->freeGPU(tiny);
  EXPECT_EQ(liveGPUAllocationCount(3), 0);

  constexpr int kCount = 100;
  const uint64_t a = api->mallocGPU(kCount * sizeof(float));
  const uint64_t b = api->mallocGPU(kCount * sizeof(float));
  // The results run from 1 to 100, since i * 0.5 * 2 + 1 is i + 1. An element still at -1 was
  // therefore not copied back.
  std::vector<float> host(kCount), back(kCount, -1.0f);
  for (int i = 0; i < kCount; ++i) host[i] = static_cast<float>(i) * 0.5f;
  api->memcpyHtoD(host.data(), a, 0, kCount * sizeof(float));
  vvtest::runScaleAdd(a, kCount, 2.0f, 1.0f);
  api->memcpyDtoD(a, 0, b, 0, kCount * sizeof(float));
  api->ensureSynchronized();
  api->memcpyDtoH(b, 0, back.data(), kCount * sizeof(float));
  for (int i = 0; i < kCount; ++i) ASSERT_EQ(back[i], host[i] * 2.0f + 1.0f) << i;
  // Offsets in bytes.
  api->memcpyDtoH(a, 40, back.data(), 8);
  // Byte 40 is the start of float 10, and 8 bytes cover two floats: host[10] = 5.0 becomes 11 and
  // host[11] = 5.5 becomes 12. An offset taken as an element index would give other values.
  EXPECT_EQ(back[0], host[10] * 2.0f + 1.0f);
  EXPECT_EQ(back[1], host[11] * 2.0f + 1.0f);

  // A rectangle: 3 rows of 5 bytes from (2, 1) of a 16-byte-pitch source to
  // (4, 2) of a 12-byte-pitch destination behind an offset of 8 bytes.
  std::vector<uint8_t> source(16 * 8), target(200, 0xEE), expected(200, 0xEE);
  // The source bytes hold their own index, 0 to 127, so a wrong byte in the target tells where it
  // came from, and none of them can be mistaken for the 0xEE filler.
  for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>(i);
  const uint64_t s = api->mallocGPU(source.size());
  const uint64_t t = api->mallocGPU(target.size());
  api->memcpyHtoD(source.data(), s, 0, static_cast<uint32_t>(source.size()));
  api->memcpyHtoD(target.data(), t, 0, static_cast<uint32_t>(target.size()));
  api->memcpyDtoDRect(s, 0, 2, 1, 16, t, 8, 4, 2, 12, 5, 3);
  api->synchronize();
  api->memcpyDtoH(t, 0, target.data(), static_cast<uint32_t>(target.size()));
  // The first byte goes from 1 * 16 + 2 = 18 to 8 + 2 * 12 + 4 = 36, and the last from 3 * 16 + 6
  // = 54 to 8 + 4 * 12 + 8 = 64. The whole 200-byte target is compared, so a byte written outside
  // the rectangle fails the test too.
  for (int row = 0; row < 3; ++row)
    for (int x = 0; x < 5; ++x) expected[8 + (2 + row) * 12 + 4 + x] = source[(1 + row) * 16 + 2 + x];
  EXPECT_EQ(target, expected);
  // The rectangle uploads and downloads do nothing here.
  api->memcpyHtoDRect(source.data(), 0, 0, 16, t, 0, 0, 0, 16, 16, 2);
  for (uint64_t buffer : {a, b, s, t}) api->freeGPU(buffer);
  EXPECT_EQ(liveGPUAllocationCount(3), 0);
  api->destroyContext();
  // After destroyContext the thread owns no context, and work calls throw instead of falling back
  // on the old one.
  EXPECT_EQ(thrownBy([&] { api->synchronize(); }).kind(), gekThreadIsNotInitialized);
}

TEST_F(OpenCLContexts, EventsAndTiming) {
  create(0);
  GPUEvent event = api->createEvent(true);
  ASSERT_NE(event, nullptr);
  api->waitForGPUEventOnCPU(event);
  EXPECT_TRUE(api->getEventStatus(event));
  // Without profiling the timing queries fail with the first step's tag.
  const GPUError between = thrownBy([&] { api->timeBetweenEvents(event, event); });
  EXPECT_EQ(between.kind(), gekNativeError);
  EXPECT_EQ(between.nativeResult(), CL_PROFILING_INFO_NOT_AVAILABLE);
  EXPECT_EQ(between.deviceByte(), 0x80);
  EXPECT_EQ(thrownBy([&] { api->getEventTimestamp(event); }).nativeResult(), CL_PROFILING_INFO_NOT_AVAILABLE);
  // The text in square brackets is the tag of the step that failed. Both queries stop at the same
  // first step, so they share the tag and differ only in the method name.
  EXPECT_NE(errors.text().find("in timeBetweenEvents(.) [PIS]"), std::string::npos) << errors.text();
  EXPECT_NE(errors.text().find("in getEventTimestamp(.) [PIS]"), std::string::npos);
  // The event is passed by address so that the call can null the caller's handle;
  // waitAndDestroyEvent below does the same.
  api->destroyEvent(&event);
  EXPECT_EQ(event, nullptr);
  GPUEvent waited = api->createEvent(false);
  api->waitAndDestroyEvent(&waited);
  EXPECT_EQ(waited, nullptr);
  api->synchronize();
  api->destroyContext();

  // With profiling: microseconds.
  create(1);
  GPUEvent first = api->createEvent(false);
  const uint64_t buffer = api->mallocGPU(4096 * sizeof(float));
  vvtest::runScaleAdd(buffer, 4096, 1.0f, 1.0f);
  GPUEvent second = api->createEvent(false);
  // OpenCL gives profiling times only for completed commands. Without these waits the queries
  // could fail with CL_PROFILING_INFO_NOT_AVAILABLE even though profiling is on.
  api->waitForGPUEventOnCPU(second);
  api->waitForGPUEventOnCPU(first);
  const int64_t between2 = api->timeBetweenEvents(first, second);
  EXPECT_GE(between2, 0);
  // The bound is one minute in microseconds. It is loose on purpose of speed, as the kernel's run
  // time depends on the machine.
  EXPECT_LT(between2, 60 * 1000 * 1000);
  const int64_t stamp = api->getEventTimestamp(second);
  EXPECT_GT(stamp, 0);
  cl_ulong nanoseconds = 0;
  ASSERT_EQ(CLCalls::real().clGetEventProfilingInfo(static_cast<cl_event>(second), CL_PROFILING_COMMAND_START,
                                                    sizeof nanoseconds, &nanoseconds, nullptr),
            CL_SUCCESS);
  // OpenCL reports nanoseconds. The division is done in double and the cast drops the fraction, so
  // 1999 ns gives a stamp of 1; the expected value repeats that rounding to allow an exact
  // comparison.
  EXPECT_EQ(stamp, static_cast<int64_t>(static_cast<double>(nanoseconds) / 1000.0));
  api->destroyEvent(&first);
  api->destroyEvent(&second);
  api->freeGPU(buffer);
  api->destroyContext();
}

TEST_F(OpenCLContexts, ParkOnOneThreadResumeOnAnother) {
  // Both threads last for the whole test. The later calls on a therefore come from the very thread
  // that created the context and gave it up, not from a new one that had none.
  TestThread a, b;
  GPUContext key = nullptr;
  uint64_t buffer = 0;
  constexpr int kCount = 32;
  std::vector<float> host(kCount, 3.0f), back(kCount, 0.0f);
  a.run([&] {
    create();
    buffer = api->mallocGPU(kCount * sizeof(float));
    api->memcpyHtoD(host.data(), buffer, 0, kCount * sizeof(float));
    // Releasing parks the context: it leaves this thread, stays counted in contextCount with its
    // buffer intact, and can be taken up by any thread that has the key.
    api->releaseContext(&key);
  });
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(api->contextCount, 1);
  b.run([&] {
    api->acquireContext(key);
    vvtest::runScaleAdd(buffer, kCount, 2.0f, 0.5f);
    api->memcpyDtoH(buffer, 0, back.data(), kCount * sizeof(float));
    // Owning one context, a thread cannot take another.
    EXPECT_EQ(thrownBy([&] { api->acquireContext(key); }).kind(), gekAlreadyInitialized);
  });
  // Each element was 3, and 3 * 2 + 0.5 is 6.5. The upload was done on one thread and the kernel
  // and download on the other, so the buffer has survived the move.
  EXPECT_EQ(back, std::vector<float>(kCount, 6.5f));
  a.run([&] {
    // The unary plus turns each captureless lambda into a plain function pointer. Lambdas have
    // distinct types, and without it the braced list would have no common element type.
    for (auto call : {+[](OpenCLApi& x) { x.synchronize(); }, +[](OpenCLApi& x) { x.createEvent(true); },
                      +[](OpenCLApi& x) { vvtest::runScaleAdd(0, 1, 1.0f, 1.0f); },
                      +[](OpenCLApi& x) { x.destroyContext(); }}) {
      const GPUError error = thrownBy([&] { call(*api); });
      EXPECT_EQ(error.kind(), gekThreadIsNotInitialized);
      EXPECT_EQ(error.deviceByte(), 0xFF);
    }
    // A key is checked against the contexts the object holds, so a made-up value is refused with
    // its own error kind.
    const GPUError wrong = thrownBy([&] { api->acquireContext(reinterpret_cast<GPUContext>(0x1234)); });
    EXPECT_EQ(wrong.kind(), gekInvalidGPUContext);
    EXPECT_EQ(wrong.deviceByte(), 0xFF);
  });
  // The buffer is freed on b, because b is the thread that owns the context now. Parking again
  // gives back the same key, so a key stays valid through repeated moves.
  b.run([&] {
    api->freeGPU(buffer);
    GPUContext again = nullptr;
    api->releaseContext(&again);
    EXPECT_EQ(again, key);
  });
  // The object destroys the parked context when it goes (checked in TearDown).
}

TEST_F(OpenCLContexts, TemporaryFileFailures) {
  const vvtest::UnusablePath unusable;
  const std::string unwritable = unusable.underFile("x");
  const GPUError missing = thrownBy([&] { api->createContext(0, 0, unwritable.c_str(), 0); });
  EXPECT_EQ(missing.kind(), gekCouldNotCreateTempFile);
  EXPECT_EQ(missing.deviceByte(), 0x80);
  EXPECT_NE(errors.text().find("in createContext(.) [1]"), std::string::npos) << errors.text();
  // A folder text longer than the file name can hold.
  const std::string longFolder = "/tmp/" + std::string(1007, 'f');
  ASSERT_EQ(longFolder.size(), 1012u);
  EXPECT_EQ(thrownBy([&] { api->createContext(0, 0, longFolder.c_str(), 0); }).kind(), gekCouldNotCreateTempFile);
  // Both attempts failed before a context was counted, and neither left the module's data for this
  // thread behind.
  EXPECT_EQ(api->contextCount, 0);
  EXPECT_EQ(TestModule::liveThreadData(), 0);
  create();  // nothing was left behind
  api->destroyContext();
}

TEST_F(OpenCLContexts, FailedBuildShowsItsLog) {
  // The flag is static and is read when a context is built, so setting it after SetUp works. It
  // has to be put back at the end, or later tests would build the broken source as well.
  TestModule::brokenSource = true;
  const GPUError error = thrownBy([&] { create(); });
  EXPECT_EQ(error.kind(), gekNativeError);
  EXPECT_EQ(error.nativeResult(), CL_BUILD_PROGRAM_FAILURE);
  const std::string text = errors.text();
  const size_t open = text.find("in createContext(.) [");
  ASSERT_NE(open, std::string::npos) << text;
  // The distance from the match to the closing bracket is the length of the prefix plus that of
  // the bracketed text. More than ten characters there means that the build log was printed in
  // place of a short step tag.
  EXPECT_GT(text.find(']', open) - open, std::strlen("in createContext(.) [") + 10) << text;
  EXPECT_EQ(filesIn(folder), 0);
  EXPECT_EQ(api->contextCount, 0);
  TestModule::brokenSource = false;
}

TEST_F(OpenCLContexts, DuplicatesAndBadDevices) {
  EXPECT_EQ(thrownBy([&] { api->createContext(1, 0, folder.c_str(), 0); }).kind(), gekInvalidDeviceRequested);
  create();
  // The second create is refused because this thread already owns a context; the first one stays
  // current and counted.
  const GPUError twice = thrownBy([&] { create(); });
  EXPECT_EQ(twice.kind(), gekAlreadyInitialized);
  EXPECT_EQ(twice.deviceByte(), 0x80);
  EXPECT_EQ(api->contextCount, 1);
  api->destroyContext();
}

TEST_F(OpenCLContexts, QueuesSynchronisationAndTheirFailures) {
  create();
  std::vector<GPUStream> streams;
  for (int i = 0; i < OpenCLContextRecord::kMaxCreatedQueues; ++i) streams.push_back(api->createStream());
  // A 33rd queue is refused.
  EXPECT_EQ(thrownBy([&] { api->createStream(); }).kind(), gekNotSupported);
  // The 33 live queues are the 32 created ones and the context's own default queue, which does not
  // use up one of the created places.
  EXPECT_EQ(calls.live(CLObject::queue), 33);
  for (int i = 2; i < OpenCLContextRecord::kMaxCreatedQueues; ++i) api->destroyStream(streams[i]);
  streams.resize(2);
  EXPECT_EQ(calls.live(CLObject::queue), 3);

  // The second created queue failing its finish: tag "B"; every queue is still finished.
  const int64_t finishes = calls.uses(CLCall::clFinish);
  // failAt counts uses from this point on. The finishes go through the default queue, then
  // streams[0], then streams[1], so the third is the second created queue.
  calls.failAt(CLCall::clFinish, 3, CL_OUT_OF_RESOURCES);
  EXPECT_EQ(thrownBy([&] { api->synchronize(); }).nativeResult(), CL_OUT_OF_RESOURCES);
  EXPECT_EQ(calls.uses(CLCall::clFinish) - finishes, 3);
  EXPECT_NE(errors.text().find("in synchronize(.) [B]"), std::string::npos) << errors.text();
  // Failing the first finish hits the default queue, whose tag is empty. The thrown error is
  // ignored here because only the log text is of interest.
  calls.failAt(CLCall::clFinish, 1);
  thrownBy([&] { api->synchronize(); });
  EXPECT_NE(errors.text().find("in synchronize(.) []"), std::string::npos);

  // A current created queue, then destroyed: the context's own queue takes over.
  api->setCurrentStream(streams[1]);
  EXPECT_EQ(api->queue(), streams[1]);
  calls.failAt(CLCall::clFinish, 1);
  thrownBy([&] { api->destroyStream(streams[1]); });
  EXPECT_NE(errors.text().find("in destroyStream(.) [F]"), std::string::npos);
  // The failed finish does not stop the destruction: the queue is released all the same, which
  // takes the live count from 3 to 2, and the current queue falls back to the default.
  EXPECT_EQ(api->queue(), api->contexts[0]->defaultQueue);
  EXPECT_EQ(calls.live(CLObject::queue), 2);
  calls.failAt(CLCall::clReleaseCommandQueue, 1);
  thrownBy([&] { api->destroyStream(streams[0]); });
  EXPECT_NE(errors.text().find("in destroyStream(.) [R]"), std::string::npos);
  // The default queue is no stream of createStream's.
  EXPECT_EQ(thrownBy([&] { api->destroyStream(api->contexts[0]->defaultQueue); }).kind(), gekInvalidGPUContext);
  api->setCurrentStream(nullptr);
  EXPECT_EQ(api->queue(), api->contexts[0]->defaultQueue);
  // A queue whose release failed stays listed; destroyContext releases it
  // with the default queue and the others still listed, each once.
  EXPECT_EQ(api->contexts[0]->createdQueueCount, 1);
  // Three queues are live now: the default one, streams[0] with its failed release, and this new
  // one, which is also current when the context is destroyed.
  api->setCurrentStream(api->createStream());
  EXPECT_EQ(calls.live(CLObject::queue), 3);
  api->destroyContext();
  EXPECT_EQ(calls.live(CLObject::queue), 0);
}

TEST_F(OpenCLContexts, MemoryFailure) {
  create();
  calls.failAt(CLCall::clCreateBuffer, 1, CL_MEM_OBJECT_ALLOCATION_FAILURE);
  const size_t before = errors.entries.size();
  EXPECT_EQ(thrownBy([&] { api->mallocGPU(1 << 20); }).nativeResult(), CL_MEM_OBJECT_ALLOCATION_FAILURE);
  // A failed allocation writes two entries in a fixed order, first the general GPU error with its
  // place and then the plain message about memory.
  ASSERT_EQ(errors.entries.size(), before + 2);
  EXPECT_NE(errors.entries[before].find("GPU error at"), std::string::npos) << errors.entries[before];
  EXPECT_NE(errors.entries[before + 1].find("GPU failed to allocate the requested amount of memory."), std::string::npos);
  EXPECT_EQ(liveGPUAllocationCount(3), 0);
  api->destroyContext();
  // Without a context: reported, null.
  EXPECT_EQ(api->mallocGPU(16), 0u);
}

TEST_F(OpenCLContexts, ThirtyThirdContextIsRefused) {
  module.reset();  // no module to build: contexts come quickly
  std::vector<GPUContext> keys(OpenCLApi::kMaxContexts + 1, nullptr);
  std::vector<uint32_t> codes(OpenCLApi::kMaxContexts + 1, 0);
  for (int i = 0; i <= OpenCLApi::kMaxContexts; ++i) {
    // A thread can own only one context, so each is created and parked on a thread of its own. The
    // immediate join keeps the attempts strictly in order, which makes the last one the refused
    // one.
    std::thread([&, i] {
      try {
        api->createContext(0, 0, folder.c_str(), 0);
        api->releaseContext(&keys[i]);
      } catch (const GPUError& error) {
        // An exception leaving a thread function would end the process, so the error's code is
        // carried out through the vector. A code of 0 means the context was created.
        codes[i] = error.code;
      }
    }).join();
  }
  for (int i = 0; i < OpenCLApi::kMaxContexts; ++i) EXPECT_EQ(codes[i], 0u) << i;
  EXPECT_EQ(GPUError{codes[OpenCLApi::kMaxContexts]}.kind(), gekNotSupported);
  EXPECT_EQ(api->contextCount, OpenCLApi::kMaxContexts);
  // The refused attempt must not leave an OpenCL context behind, so the live objects match the
  // contexts counted.
  EXPECT_EQ(calls.live(CLObject::context), OpenCLApi::kMaxContexts);
  module = std::make_unique<TestModule>(api.get());
}

// ---- an OpenCL 1.0 platform, through the function table

cl_int oldPlatformInfo(cl_platform_id platform, cl_platform_info what, size_t size, void* value, size_t* used) {
  // Only the version text is replaced. Other queries go to the real function, so the platform is
  // otherwise still PoCL.
  if (what != CL_PLATFORM_VERSION) return CLCalls::real().clGetPlatformInfo(platform, what, size, value, used);
  if (value) std::snprintf(static_cast<char*>(value), size, "%s", "OpenCL 1.0 (Apr 18 2018 20:49:24)");
  return CL_SUCCESS;
}

TEST(OpenCLOldPlatform, EveryCallUnderTheCallLock) {
  vvtest::PoclChoice pocl;
  CLCalls calls;
  vvtest::RecordingLog errors;
  // The replacement goes in before init(), which reads the platform version once and decides from
  // it; version 1.0 is held as 100.
  openCL.clGetPlatformInfo = oldPlatformInfo;
  OpenCLApi api;
  api.init();
  ASSERT_EQ(api.lowestVersion, 100);
  TestModule module(&api);
  int outside = 0, inside = 0;
  // The observer is set after init() and the module's registration, so it judges only the calls
  // made from createContext to destroyContext.
  calls.observer = [&](CLCall call) {
    // Event waits and queries and createEvent's flush never take the lock.
    if (call == CLCall::clGetEventInfo || call == CLCall::clWaitForEvents || call == CLCall::clFlush) return;
    // The lock has to be held exactly once and by the calling thread. Testing only that it is held
    // would accept a call made while another thread had it.
    if (api.callLockHeld == 1 && api.callLock.owner.load() == pthread_self()) {
      ++inside;
    } else {
      ++outside;
      ADD_FAILURE() << vvtest::clCallName(call) << " outside the call lock";
    }
  };
  api.createContext(0, 0, "/tmp", 0);
  std::vector<float> host(16, 2.0f), back(16, 0.0f);
  const uint64_t a = api.mallocGPU(host.size() * sizeof(float));
  const uint64_t b = api.mallocGPU(host.size() * sizeof(float));
  api.memcpyHtoD(host.data(), a, 0, 64);
  api.memcpyHtoD(back.data(), b, 0, 64);
  vvtest::runScaleAdd(a, 16, 1.0f, 1.0f);
  api.memcpyDtoD(a, 0, b, 0, 32);
  // The rectangle copy needs OpenCL 1.1: nothing happens.
  const int64_t rects = calls.uses(CLCall::clEnqueueCopyBufferRect);
  api.memcpyDtoDRect(a, 0, 0, 0, 16, b, 0, 0, 0, 16, 16, 4);
  EXPECT_EQ(calls.uses(CLCall::clEnqueueCopyBufferRect), rects);
  GPUEvent event = api.createEvent(true);
  api.waitForGPUEventOnCPU(event);
  api.getEventStatus(event);
  api.waitAndDestroyEvent(&event);
  GPUStream stream = api.createStream();
  api.synchronize();
  api.destroyStream(stream);
  api.memcpyDtoH(b, 0, back.data(), 64);
  // The device copy moved 32 bytes, which is 8 floats. Element 0 is therefore 2 * 1 + 1 = 3, while
  // element 8 keeps the zero uploaded to b.
  EXPECT_EQ(back[0], 3.0f);
  EXPECT_EQ(back[8], 0.0f);
  int64_t total = 0, free = 0;
  api.getDeviceMemory(0, -1, &total, &free);
  api.freeGPU(a);
  api.freeGPU(b);
  api.destroyContext();
  // The observer refers to local counters that are destroyed before the module and the API object,
  // so it must be gone before their destructors can make calls.
  calls.observer = nullptr;
  EXPECT_EQ(outside, 0);
  // Without a lower bound the test would also pass if the observer had not been called at all.
  EXPECT_GT(inside, 20);
  EXPECT_EQ(api.callLockHeld, 0);
  EXPECT_EQ(api.callLock.owner.load(), pthread_t{});
}

}  // namespace
