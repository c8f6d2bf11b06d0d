/*
 * Gives OpenCL tests a small kernel module and a counting, failure-injecting layer over the OpenCL
 * function table. The module callbacks, registered by TestModule, keep a kernel record for the
 * thread that looked it up; parking clears its owner and stores a context key, and attaching hands
 * it to the calling thread. CLCalls swaps table entries for Wrapper functions, which ask
 * beforeCall whether to fail, otherwise run the saved real entry and adjust the live counts.
 * Kernel calls made here go through the same table, so they are counted and can be failed too.
 */
#include "tests/gpu/opencl/opencl_test_support.h"

#include <algorithm>
#include <mutex>
#include <tuple>
#include <type_traits>
#include <vector>

#include "gpu/device/gpu_kernel_image.h"
#include "gpu/filterkernels/gpu_filter_api.h"

extern const PackedKernelImage openCLTestModuleImage;

namespace vvtest {

// ---------------------------------------------------------------- module

namespace {

// One thread's kernels. owner is the thread id while in use and 0 while parked; key means
// something only while parked, when it is what attachThreadData matches on.
struct ThreadKernels {
  uint64_t owner = 0;
  GPUContext key = nullptr;
  uint8_t device = 0;
  cl_kernel dummy = nullptr;
  cl_kernel scaleAdd = nullptr;
};

// Guards moduleRecords and the unpacking and deletion of moduleSource, since callbacks may run on
// several worker threads.
std::mutex moduleMutex;
std::vector<ThreadKernels> moduleRecords;
uint8_t* moduleSource = nullptr;
uint64_t moduleSourceSize = 0;
OpenCLApi* moduleApi = nullptr;

// Resolved at each use, so a TestModule built without an api works with whatever gpuApis holds at
// that moment, even if it was filled later.
OpenCLApi* apiOfModule() { return moduleApi ? moduleApi : static_cast<OpenCLApi*>(gpuApis[gakOpenCL]); }

// The caller must hold moduleMutex. The pointer goes into the vector, so a later push_back or
// erase can invalidate it.
ThreadKernels* ownedRecord() {
  const uint64_t self = gpuThreadId();
  for (ThreadKernels& record : moduleRecords)
    if (record.owner == self) return &record;
  return nullptr;
}

[[noreturn]] void failWith(uint32_t code, const char* operation, const char* tag) {
  reportGPUError(code, operation, tag);
  throw GPUError{code};
}

bool isSupported(int32_t) { return TestModule::supported; }

// The source is unpacked on the first request and kept until TestModule goes, so the pointer
// handed out stays valid between contexts. The broken text is still answered with true, which
// leaves the failure to whoever builds it.
bool getImage(const void** image, uint64_t* size) {
  static const char broken[] = "__kernel void dummyGPUC(__global int* p) { undefined_call(p); }\n";
  if (TestModule::brokenSource) {
    *image = broken;
    *size = sizeof broken - 1;
    return true;
  }
  std::lock_guard<std::mutex> hold(moduleMutex);
  if (!moduleSource) {
    unpackKernelImage(openCLTestModuleImage, &moduleSource);
    // The packed image starts with its unpacked size as a 32-bit number.
    moduleSourceSize = moduleSource ? *reinterpret_cast<const uint32_t*>(openCLTestModuleImage.bytes) : 0;
  }
  *image = moduleSource;
  *size = moduleSourceSize;
  return moduleSource != nullptr;
}

// Stores a record only when both kernels exist; if scaleAdd fails, dummy is released here because
// no record would remain to release it later.
bool lookupKernels(uint8_t device, cl_device_id, cl_program program) {
  ThreadKernels record;
  record.owner = gpuThreadId();
  record.device = device;
  cl_int result = CL_SUCCESS;
  record.dummy = openCL.clCreateKernel(program, "dummyGPUC", &result);
  if (result == CL_SUCCESS) record.scaleAdd = openCL.clCreateKernel(program, "scaleAdd", &result);
  if (result != CL_SUCCESS) {
    if (record.dummy) openCL.clReleaseKernel(record.dummy);
    return false;
  }
  std::lock_guard<std::mutex> hold(moduleMutex);
  moduleRecords.push_back(record);
  return true;
}

// Releases the calling thread's record only. A parked record has owner 0 and is not found, so it
// has to be attached again before it can be released.
void releaseThreadData() {
  std::lock_guard<std::mutex> hold(moduleMutex);
  ThreadKernels* record = ownedRecord();
  if (!record) return;
  openCL.clReleaseKernel(record->dummy);
  if (record->scaleAdd) openCL.clReleaseKernel(record->scaleAdd);
  // The pointer difference is the record's index: the third record gives 2, and begin() + 2 is
  // erased.
  moduleRecords.erase(moduleRecords.begin() + (record - moduleRecords.data()));
}

void detachThreadData(GPUContext key) {
  std::lock_guard<std::mutex> hold(moduleMutex);
  if (ThreadKernels* record = ownedRecord()) {
    record->owner = 0;
    record->key = key;
  }
}

// Takes the first parked record with this key. With no match nothing changes, and a later
// currentKernels on this thread throws unless it has a record already.
void attachThreadData(GPUContext key) {
  std::lock_guard<std::mutex> hold(moduleMutex);
  for (ThreadKernels& record : moduleRecords) {
    if (record.owner == 0 && record.key == key) {
      record.owner = gpuThreadId();
      return;
    }
  }
}

// The calling thread's kernels, copied out under the module's lock.
ThreadKernels currentKernels(const char* operation) {
  // Returning a copy matters: once the lock is gone, another thread's lookup or release may move
  // the vector's elements.
  std::lock_guard<std::mutex> hold(moduleMutex);
  ThreadKernels* record = ownedRecord();
  if (!record) failWith(GPUError::makeCode(kUnknownOpenCLDevice, gekThreadIsNotInitialized), operation, nullptr);
  return *record;
}

// Only the dummy kernel is real; the other launchers are never called here.
class TestFilterSet final : public GPUFilterAPI {
 public:
// Expands to an empty override for each launcher in the kernel list, which lets the class be
// instantiated.
#define VV_FILTER_UNUSED(N, P, A) \
  void filterKernel##N(const GPUDim3&, const GPUDim3&, VV_FILTER_EXPAND P) override {}
  VV_FILTER_KERNELS(VV_FILTER_UNUSED)
#undef VV_FILTER_UNUSED
  const int64_t* getWorkGroupSizes() override {
    static const int64_t none[kFilterKernelSetSize] = {};
    return none;
  }
  // Launches one work item and returns its event, which the caller then owns; through the wrapped
  // table it counts as live until clReleaseEvent succeeds.
  GPUEvent enqueueDummyKernel() override {
    OpenCLApi& api = *apiOfModule();
    const ThreadKernels kernels = currentKernels("enqueueDummyKernel");
    const cl_command_queue queue = api.queue();
    // Error codes carry the device number with the top bit set: device 0 becomes 0x80, device 1
    // becomes 0x81.
    const uint8_t byte = static_cast<uint8_t>(kernels.device | 0x80);
    cl_event event = nullptr;
    cl_int result;
    // The tag records which step failed: "A0" while setting argument 0, "E" once the enqueue is
    // reached.
    const char* tag = "A0";
    {
      OpenCLApi::CallLockScope hold(api);
      const uint64_t zero = 0;
      result = openCL.clSetKernelArg(kernels.dummy, 0, sizeof zero, &zero);
      if (result == CL_SUCCESS) {
        tag = "E";
        const size_t one = 1;
        result = openCL.clEnqueueNDRangeKernel(queue, kernels.dummy, 1, nullptr, &one, &one, 0, nullptr, &event);
      }
    }
    // Reported after the scope above has closed, so the call lock is not held while the error is
    // logged and thrown.
    if (result != CL_SUCCESS) failWith(GPUError::makeCode(byte, gekNativeError, result), "enqueueDummyKernel", tag);
    api.markAsNotSynchronized();
    return event;
  }
};

TestFilterSet testFilterSet;

// The entry is positional, and attach comes before detach. Both have the same signature, so
// swapping them would still compile.
constexpr OpenCLModuleEntry kTestEntry{isSupported, getImage, lookupKernels, releaseThreadData, attachThreadData,
                                       detachThreadData};

}  // namespace

std::atomic<bool> TestModule::supported{true};
std::atomic<bool> TestModule::brokenSource{false};

// The flags are static and outlive an instance, so they are set back here and in the destructor to
// keep one test's choice from reaching the next.
TestModule::TestModule(OpenCLApi* api) {
  moduleApi = api;
  supported = true;
  brokenSource = false;
  OpenCLApi::registerModule(kTestEntry);
  filterKernelSets[gakOpenCL] = &testFilterSet;
}

TestModule::~TestModule() {
  OpenCLApi::unregisterModule(kTestEntry);
  filterKernelSets[gakOpenCL] = nullptr;
  std::lock_guard<std::mutex> hold(moduleMutex);
  delete[] moduleSource;
  moduleSource = nullptr;
  moduleApi = nullptr;
  supported = true;
  brokenSource = false;
}

// Parked records count as well as owned ones, so 0 means that each looked-up record has been
// released.
int TestModule::liveThreadData() {
  std::lock_guard<std::mutex> hold(moduleMutex);
  return static_cast<int>(moduleRecords.size());
}

void runScaleAdd(uint64_t buffer, int32_t count, float factor, float offset, int32_t first) {
  OpenCLApi& api = *apiOfModule();
  const ThreadKernels kernels = currentKernels("runScaleAdd");
  const cl_command_queue queue = api.queue();
  const cl_mem memory = reinterpret_cast<cl_mem>(buffer);
  cl_int result;
  {
    // Arguments stay set on the kernel object until replaced, so setting them and enqueuing happen
    // under one hold of the call lock. The first error skips the remaining steps and is the one
    // reported.
    OpenCLApi::CallLockScope hold(api);
    result = openCL.clSetKernelArg(kernels.scaleAdd, 0, sizeof memory, &memory);
    if (result == CL_SUCCESS) result = openCL.clSetKernelArg(kernels.scaleAdd, 1, sizeof factor, &factor);
    if (result == CL_SUCCESS) result = openCL.clSetKernelArg(kernels.scaleAdd, 2, sizeof offset, &offset);
    if (result == CL_SUCCESS) result = openCL.clSetKernelArg(kernels.scaleAdd, 3, sizeof count, &count);
    if (result == CL_SUCCESS) result = openCL.clSetKernelArg(kernels.scaleAdd, 4, sizeof first, &first);
    const size_t local = 16;
    // The global size must be a multiple of the local size, so it is rounded up: 256 stays 256,
    // while 100 gives 115 / 16 = 7 groups, or 112 items. The kernel still receives the unrounded
    // count as argument 3.
    const size_t global = (static_cast<size_t>(count) + local - 1) / local * local;
    if (result == CL_SUCCESS)
      result = openCL.clEnqueueNDRangeKernel(queue, kernels.scaleAdd, 1, nullptr, &global, &local, 0, nullptr, nullptr);
  }
  if (result != CL_SUCCESS)
    failWith(GPUError::makeCode(static_cast<uint8_t>(kernels.device | 0x80), gekNativeError, result), "runScaleAdd", "E");
  api.markAsNotSynchronized();
}

// ---------------------------------------------------------------- calls

namespace {

// Built from the same list as the CLCall enum, so a call's value is its index here. CLCall::count
// has no entry.
const char* const kCallNames[] = {
#define VV_CL_CALL_NAME(name) #name,
    VV_OPENCL_CALLS(VV_CL_CALL_NAME)
#undef VV_CL_CALL_NAME
};

OpenCLFunctions realTable;
CLCalls* active = nullptr;
std::mutex planMutex;
// The single pending failure. remaining counts down on matching calls, and happened outlives the
// disarming so a test can ask afterwards.
struct Plan {
  bool armed = false;
  CLCall call = CLCall::count;
  int64_t remaining = 0;
  cl_int result = CL_SUCCESS;
  bool happened = false;
} plan;
std::atomic<int64_t> useCounts[static_cast<int>(CLCall::count)];
std::atomic<int64_t> liveCounts[static_cast<int>(CLObject::count)];

// The result a call is to fail with, CL_SUCCESS to run it.
cl_int beforeCall(CLCall call) {
  ++useCounts[static_cast<int>(call)];
  // Runs before planMutex is taken, so an observer may call failAt or clearFailures without
  // deadlock, and a failure it arms with nth 1 for this call hits this very use.
  if (active && active->observer) active->observer(call);
  std::lock_guard<std::mutex> hold(planMutex);
  // The countdown moves only for the armed call, because the earlier tests short-circuit. With nth
  // 3 it goes 2, 1, 0: the third use fails, and disarming lets the fourth run.
  if (plan.armed && plan.call == call && --plan.remaining == 0) {
    plan.armed = false;
    plan.happened = true;
    return plan.result;
  }
  return CL_SUCCESS;
}

// Equals the size of liveCounts, so it must be ruled out before indexing.
constexpr CLObject kNone = CLObject::count;

// Events are absent because they come back through an out parameter; Wrapper counts them itself.
constexpr CLObject createdKind(CLCall call) {
  switch (call) {
    case CLCall::clCreateContext: return CLObject::context;
    case CLCall::clCreateCommandQueue: return CLObject::queue;
    case CLCall::clCreateProgramWithSource: return CLObject::program;
    case CLCall::clCreateKernel: return CLObject::kernel;
    case CLCall::clCreateBuffer: return CLObject::buffer;
    default: return kNone;
  }
}

constexpr CLObject releasedKind(CLCall call) {
  switch (call) {
    case CLCall::clReleaseContext: return CLObject::context;
    case CLCall::clReleaseCommandQueue: return CLObject::queue;
    case CLCall::clReleaseProgram: return CLObject::program;
    case CLCall::clReleaseKernel: return CLObject::kernel;
    case CLCall::clReleaseMemObject: return CLObject::buffer;
    case CLCall::clReleaseEvent: return CLObject::event;
    default: return kNone;
  }
}

template <CLCall kCall, auto kMember,
          typename F = std::remove_reference_t<decltype(std::declval<OpenCLFunctions&>().*kMember)>>
struct Wrapper;

// Splits the entry's function pointer type into result and arguments, so that call has exactly the
// signature the table slot expects.
template <CLCall kCall, auto kMember, typename R, typename... A>
struct Wrapper<kCall, kMember, R (*)(A...)> {
  static R call(A... args) {
    const cl_int injected = beforeCall(kCall);
    if constexpr (std::is_same_v<R, cl_int>) {
      if (injected != CL_SUCCESS) return injected;
      const cl_int result = (realTable.*kMember)(args...);
      if (result == CL_SUCCESS) {
        if constexpr (releasedKind(kCall) != kNone) --liveCounts[static_cast<int>(releasedKind(kCall))];
        if constexpr (kCall == CLCall::clEnqueueNDRangeKernel) {
          // The last argument is the event pointer. runScaleAdd passes null and adds nothing;
          // enqueueDummyKernel passes an address and adds one.
          if (std::get<sizeof...(A) - 1>(std::tie(args...)) != nullptr) ++liveCounts[static_cast<int>(CLObject::event)];
        }
      }
      return result;
    } else {
      // Object-making calls report through their last argument.
      cl_int* error = std::get<sizeof...(A) - 1>(std::tie(args...));
      if (injected != CL_SUCCESS) {
        if (error) *error = injected;
        return nullptr;
      }
      cl_int own = CL_SUCCESS;
      // A caller may pass null for the error. A local then takes its place in the argument list,
      // so success can still be judged before counting.
      if (!error) error = &own;
      std::get<sizeof...(A) - 1>(std::tie(args...)) = error;
      R object = (realTable.*kMember)(args...);
      if (*error == CL_SUCCESS && object) {
        if constexpr (createdKind(kCall) != kNone) ++liveCounts[static_cast<int>(createdKind(kCall))];
      }
      return object;
    }
  }
};

}  // namespace

const char* clCallName(CLCall call) { return kCallNames[static_cast<int>(call)]; }

CLObject releasedBy(CLCall call) { return releasedKind(call); }

const OpenCLFunctions& CLCalls::real() { return realTable; }

CLCalls::CLCalls() {
  ensureOpenCL();
  // The real entries must be saved before wrapping, or the wrappers would call themselves. For the
  // same reason only one CLCalls may live at a time.
  realTable = openCL;
  clearFailures();
  for (auto& count : useCounts) count = 0;
  for (auto& count : liveCounts) count = 0;
  if (openCL.loaded) {
#define VV_CL_WRAP(name) openCL.name = &Wrapper<CLCall::name, &OpenCLFunctions::name>::call;
    VV_OPENCL_CALLS(VV_CL_WRAP)
#undef VV_CL_WRAP
  }
  active = this;
}

CLCalls::~CLCalls() {
  openCL = realTable;
  active = nullptr;
  clearFailures();
}

void CLCalls::failAt(CLCall call, int64_t nth, cl_int result) {
  std::lock_guard<std::mutex> hold(planMutex);
  // Replaces an earlier plan and resets happened to false.
  plan = Plan{true, call, nth, result};
}

void CLCalls::clearFailures() {
  std::lock_guard<std::mutex> hold(planMutex);
  // Carries happened over, so failureHappened still answers for the last failAt after the plan is
  // cleared.
  plan = Plan{false, CLCall::count, 0, CL_SUCCESS, plan.happened};
}

bool CLCalls::failureHappened() const {
  std::lock_guard<std::mutex> hold(planMutex);
  return plan.happened;
}

int64_t CLCalls::uses(CLCall call) const { return useCounts[static_cast<int>(call)]; }

int64_t CLCalls::usesOfAll() const {
  int64_t total = 0;
  for (const auto& count : useCounts) total += count;
  return total;
}

int64_t CLCalls::live(CLObject kind) const { return liveCounts[static_cast<int>(kind)]; }

// Objects still alive at this point are forgotten; releasing one afterwards takes its count to -1.
void CLCalls::resetLive() {
  for (auto& count : liveCounts) count = 0;
}

}  // namespace vvtest
