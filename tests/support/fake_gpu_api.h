/*
 * Simulates a GPU interface in host memory so that tests can steer and inspect what callers do
 * with it. Most operations take the mutex and call enter, which counts the call, looks up the
 * calling thread's context and applies the required checks and the injected failure; only then do
 * they touch the maps of buffers, contexts, events and pinned blocks. Errors run through fail,
 * which reports and then throws. Handles are plain numbers drawn from counters and serve as map
 * keys. A scope object at the end puts a fake into the global table of interfaces and restores the
 * former entry.
 */
#pragma once
// A device interface for tests. Device buffers live in host memory; every
// operation is implemented and recorded; any operation can be made to fail
// at its n-th use.
//
// Devices: `devices` names them (two names each, total and free memory, free
// unknown = -1, version, whether they pass the device test). Contexts: one
// per thread, created with createContext, parked by releaseContext under a
// key and resumed by acquireContext on any thread; with requireContexts set,
// every operation that needs a context fails without one, as a real
// interface does (gekThreadIsNotInitialized, device byte 127 or 255).
// Events stay pending until the test completes them (completeEvent,
// completeAllEvents); waitForGPUEventOnCPU completes the event it waits for.
// createContext loads the modules registered for the fake's kind
// (registerFakeModule), in registry order, into `moduleLoads`.
//
// A failing operation reports itself (reportGPUError under its name) and
// throws GPUError, as the real interfaces do; operations that do not throw
// by contract fail their way (pinMemory false, mallocPinned null,
// unpinMemory silent, testDevice false). Copies check their ranges and
// throw GPUError when they leave a buffer. A buffer's host memory is taken
// on its first copy, so tests may hold many large buffers never written.
//
// Thread-safe: one mutex guards all state.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "gpu/device/gpu_api.h"
#include "gpu/device/gpu_malloc_stats.h"

namespace vvtest {

// One entry per GPUApi operation, in slot order.
enum class FakeOp : int {
  // The values index the name table in fakeOpName as well as the failure and call-count arrays, so
  // a new operation needs its name at the same position there.
  memcpyHtoD, memcpyHtoDRect, memcpyDtoH, memcpyDtoHRect, memcpyDtoD, memcpyDtoDRect,
  getApiKind, getDeviceCount, testDevice, getDeviceName, getDeviceMemory, getDeviceVersion,
  getCurrentDeviceVersion, getDriverVersion, init, createContext, acquireContext, destroyContext,
  releaseContext, createStream, destroyStream, setCurrentStream, createEvent, destroyEvent,
  waitAndDestroyEvent, timeBetweenEvents, getEventTimestamp, getEventStatus, waitForGPUEventOnCPU,
  getByteAddressableStoreSupported, synchronize, ensureSynchronized, mallocGPU, freeGPU, mallocPinned,
  freePinned, pinMemory, unpinMemory, canUploadRect, canDownloadRect, canTransferRect, getMaxWorkGroupSize,
  getCurrentDeviceNumber, getErrorString, getLargestAllocation,
  // Must stay last: it sizes the per-operation arrays and is not an operation itself.
  count
};

// Takes an operation below count, since the value is used as an index without a check. The text is
// static and needs no freeing.
inline const char* fakeOpName(FakeOp op) {
  static const char* const names[] = {
      "memcpyHtoD", "memcpyHtoDRect", "memcpyDtoH", "memcpyDtoHRect", "memcpyDtoD", "memcpyDtoDRect",
      "getApiKind", "getDeviceCount", "testDevice", "getDeviceName", "getDeviceMemory", "getDeviceVersion",
      "getCurrentDeviceVersion", "getDriverVersion", "init", "createContext", "acquireContext", "destroyContext",
      "releaseContext", "createStream", "destroyStream", "setCurrentStream", "createEvent", "destroyEvent",
      "waitAndDestroyEvent", "timeBetweenEvents", "getEventTimestamp", "getEventStatus", "waitForGPUEventOnCPU",
      "getByteAddressableStoreSupported", "synchronize", "ensureSynchronized", "mallocGPU", "freeGPU",
      "mallocPinned", "freePinned", "pinMemory", "unpinMemory", "canUploadRect", "canDownloadRect",
      "canTransferRect", "getMaxWorkGroupSize", "getCurrentDeviceNumber", "getErrorString", "getLargestAllocation"};
  // Catches a name added or left out, but not two names in the wrong order.
  static_assert(sizeof names / sizeof names[0] == static_cast<size_t>(FakeOp::count));
  return names[static_cast<int>(op)];
}

struct FakeDevice {
  FakeDevice() = default;
  // Sets the free memory only; the total stays at 1 GiB unless the test changes totalBytes too.
  explicit FakeDevice(std::string deviceName, int64_t free = 512 << 20) : name(std::move(deviceName)), freeBytes(free) {}

  std::string name;
  std::string secondName;    // variant 1; empty = the same as name
  int64_t totalBytes = 1 << 30;
  int64_t freeBytes = 512 << 20;  // -1 = the interface cannot tell
  int64_t largestBytes = 0;       // the largest single buffer; 0 = the total
  int32_t version = 750;
  bool passesTest = true;
};

// A kernel module the fake's contexts load: its name goes into moduleLoads.
struct FakeModule {
  std::string name;
};

// The fake's module registries, one per kind, process-wide like the real ones.
inline std::vector<FakeModule>& fakeModuleRegistry(GPUApiKind kind) {
  // Indexed directly by kind. No lock guards the lists, so register modules before other threads
  // create contexts.
  static std::vector<FakeModule> registries[2];
  return registries[kind];
}
inline void registerFakeModule(GPUApiKind kind, const char* name) { fakeModuleRegistry(kind).push_back({name}); }
// Removes every entry of that name: a module registered twice is loaded twice per context, and one
// call here takes out both. Continuing from the iterator that erase returns keeps the loop valid.
inline void unregisterFakeModule(GPUApiKind kind, const char* name) {
  auto& modules = fakeModuleRegistry(kind);
  for (auto it = modules.begin(); it != modules.end();) it = it->name == name ? modules.erase(it) : it + 1;
}

// Configuration and record fields are public and read without the mutex, so look at them directly
// only while no other thread is using the fake; the query methods below take the lock.
class FakeGpuApi : public GPUApi {
 public:
  struct Pin {
    void* host;
    uint64_t size;
  };
  struct Buffer {
    uint64_t size;              // bytes allocated (a multiple of 16)
    std::vector<uint8_t> data;  // empty until the first copy touches the buffer
  };
  // One map entry per context, whether held or parked. owner is the gpuThreadId of the holding
  // thread, and 0 is reserved for parked, so parking and resuming change just this field.
  struct Context {
    uint64_t owner = 0;  // 0 while parked
    uint8_t device = 0;
    uint8_t deviceIndex = 0;
    GPUStream stream = nullptr;
    bool synchronized = true;
  };

  // The kind also decides the first answer of pinMemory; a test may change pinSucceeds afterwards
  // without changing the kind.
  explicit FakeGpuApi(GPUApiKind apiKind = gakCuda) : kind(apiKind), pinSucceeds(apiKind == gakCuda) {
    errorNames = {{1, "invalid value"}, {2, "out of memory"}, {700, "illegal address"}};
  }
  // Frees the pinned blocks that were never given back, so pointers from mallocPinned must not be
  // used after the fake is gone.
  ~FakeGpuApi() override {
    for (auto& entry : pinned_) std::free(entry.first);
  }

  // --- configuration ---
  GPUApiKind kind;
  std::vector<FakeDevice> devices;
  // Operations that need a context fail without one; init must come first.
  bool requireContexts = false;
  // pinMemory's answer (a CUDA-like device page-locks, an OpenCL-like one does not).
  bool pinSucceeds;
  uint32_t maxWorkGroupSize = 1024;
  int32_t driverVersion = 12000;
  int64_t eventMicroseconds = 0;  // what timeBetweenEvents answers
  std::map<int, std::string> errorNames;  // getErrorString's texts; others give null

  // --- failure injection ---
  // Call number nth (from 1) of op fails; with fromThenOn every later call
  // too. code 0: a native error 2 on the calling context's device.
  void failAt(FakeOp op, int64_t nth, bool fromThenOn = false, uint32_t code = 0) {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    // Replaces the failure set earlier for this operation. Calls are counted from the fake's
    // construction, not from here: after three calls, nth 1 without fromThenOn no longer fires,
    // while calls(op) + 1 hits the next call.
    failures_[static_cast<int>(op)] = Failure{nth, fromThenOn, code};
  }
  void clearFailures() {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    // The call counts go on, and failMallocAt and mallocReturnsNull keep their values.
    for (Failure& f : failures_) f = Failure{};
  }
  // The older knobs of mallocGPU: call failMallocAt (from 0) throws failCode;
  // mallocReturnsNull answers 0 without throwing.
  int64_t failMallocAt = -1;
  bool mallocReturnsNull = false;
  // Thrown for failMallocAt only; failures set through failAt carry their own code.
  uint32_t failCode = GPUError::makeCode(0, gekNativeError, 2);

  // --- records ---
  std::vector<uint64_t> mallocSizes;  // sizes asked of mallocGPU, in order (failed calls included)
  std::vector<uint64_t> freed;        // handles given to freeGPU, in order
  std::vector<Pin> pins;              // successful and refused pinMemory calls
  std::vector<void*> unpins;
  std::map<uint64_t, Buffer> buffers;  // live device buffers by handle
  std::vector<std::string> moduleLoads;
  int64_t streamsCreated = 0;
  int64_t streamsDestroyed = 0;
  int64_t eventsCreated = 0;
  int64_t synchronizations = 0;
  // One value for the whole fake, not one per context.
  GPUStream currentStream = nullptr;

  // Includes calls that failed, because an operation is counted before it is checked.
  int64_t calls(FakeOp op) {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    return callCounts_[static_cast<int>(op)];
  }
  // Every call in order.
  std::vector<FakeOp> callLog() {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    // Handed out as a copy, so the caller can walk through it while other threads go on calling.
    return callLog_;
  }
  size_t liveBuffers() {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    return buffers.size();
  }
  uint64_t liveBytes() {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    uint64_t total = 0;
    // Adds up the rounded sizes: a single buffer asked for with 20 bytes counts as 32.
    for (const auto& entry : buffers) total += entry.second.size;
    return total;
  }
  size_t liveContexts() {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    return contexts_.size();
  }
  size_t parkedContexts() {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    size_t parked = 0;
    for (const auto& entry : contexts_)
      if (entry.second.owner == 0) ++parked;
    return parked;
  }
  bool threadHasContext() {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    return findOwn() != nullptr;
  }
  size_t pendingEvents() {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    size_t pending = 0;
    for (const auto& entry : events_)
      if (!entry.second) ++pending;
    return pending;
  }
  size_t liveEvents() {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    return events_.size();
  }
  void completeEvent(GPUEvent event) {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    auto found = events_.find(handleOf(event));
    // Handles that are unknown or already destroyed are ignored.
    if (found != events_.end()) found->second = true;
  }
  void completeAllEvents() {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    for (auto& entry : events_) entry.second = true;
  }

  // --- GPUApi ---
  void memcpyHtoD(const void* host, uint64_t buffer, uint64_t offset, uint32_t size) override {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    enter(FakeOp::memcpyHtoD, true);
    // range checks the whole span before memcpy starts, so a refused copy leaves the buffer as it
    // was.
    std::memcpy(range(buffer, offset, size), host, size);
  }
  void memcpyHtoDRect(const void* host, uint64_t sourceX, uint64_t sourceRow, uint64_t sourcePitch,
                      uint64_t buffer, uint64_t offset, uint64_t destinationX, uint64_t destinationRow,
                      uint64_t destinationPitch, uint64_t widthBytes, uint64_t rows) override {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    enter(FakeOp::memcpyHtoDRect, true);
    if (!canUploadRectValue()) return;  // OpenCL does nothing
    // Every row is checked on its own, so a rectangle that leaves the buffer at a later row has
    // already copied the rows before it. With offset 0, destinationRow 2, pitch 64 and
    // destinationX 8, the first row lands at byte 2 * 64 + 8 = 136.
    for (uint64_t r = 0; r < rows; ++r) {
      const uint8_t* from = static_cast<const uint8_t*>(host) + (sourceRow + r) * sourcePitch + sourceX;
      std::memcpy(range(buffer, offset + (destinationRow + r) * destinationPitch + destinationX, widthBytes), from,
                  widthBytes);
    }
  }
  void memcpyDtoH(uint64_t buffer, uint64_t offset, void* host, uint32_t size) override {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    enter(FakeOp::memcpyDtoH, true);
    std::memcpy(host, range(buffer, offset, size), size);
  }
  void memcpyDtoHRect(uint64_t buffer, uint64_t offset, uint64_t sourceX, uint64_t sourceRow, uint64_t sourcePitch,
                      void* host, uint64_t destinationX, uint64_t destinationRow, uint64_t destinationPitch,
                      uint64_t widthBytes, uint64_t rows) override {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    enter(FakeOp::memcpyDtoHRect, true);
    // The call has been counted and checked by now, but for the OpenCL kind the host memory stays
    // untouched.
    if (!canUploadRectValue()) return;
    for (uint64_t r = 0; r < rows; ++r) {
      uint8_t* to = static_cast<uint8_t*>(host) + (destinationRow + r) * destinationPitch + destinationX;
      std::memcpy(to, range(buffer, offset + (sourceRow + r) * sourcePitch + sourceX, widthBytes), widthBytes);
    }
  }
  void memcpyDtoD(uint64_t source, uint64_t sourceOffset, uint64_t destination, uint64_t destinationOffset,
                  uint32_t size) override {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    enter(FakeOp::memcpyDtoD, true);
    // memmove, because source and destination may overlap within one buffer. In that case the
    // first range call creates the storage and the second finds it there, so both pointers stay
    // valid.
    std::memmove(range(destination, destinationOffset, size), range(source, sourceOffset, size), size);
  }
  void memcpyDtoDRect(uint64_t source, uint64_t sourceOffset, uint64_t sourceX, uint64_t sourceRow,
                      uint64_t sourcePitch, uint64_t destination, uint64_t destinationOffset, uint64_t destinationX,
                      uint64_t destinationRow, uint64_t destinationPitch, uint64_t widthBytes,
                      uint64_t rows) override {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    enter(FakeOp::memcpyDtoDRect, true);
    // Runs for both kinds, unlike the rectangle copies to and from the host. memmove covers an
    // overlap inside a row.
    for (uint64_t r = 0; r < rows; ++r) {
      std::memmove(range(destination, destinationOffset + (destinationRow + r) * destinationPitch + destinationX,
                         widthBytes),
                   range(source, sourceOffset + (sourceRow + r) * sourcePitch + sourceX, widthBytes), widthBytes);
    }
  }
  GPUApiKind getApiKind() override {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    // Counted without enter, so this operation works before init and without a context, and a
    // failure set for it has no effect.
    count(FakeOp::getApiKind);
    return kind;
  }
  uint8_t getDeviceCount() override {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    enter(FakeOp::getDeviceCount, false);
    // Answers 0 until init has succeeded, even with devices configured. With requireContexts set,
    // enter throws before this line is reached.
    return static_cast<uint8_t>(initialized_ ? devices.size() : 0);
  }
  bool testDevice(uint8_t device, GPULogText* log) override {
    {
      // The lock ends with this block, so it is not held while the base class runs its part of the
      // test.
      std::lock_guard<std::recursive_mutex> hold(mutex_);
      count(FakeOp::testDevice);
    }
    // A refusal by the base class ends the call before the injected failure is looked at, though
    // the call has already used up its number.
    if (!GPUApi::testDevice(device, log)) return false;
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    if (failsNow(FakeOp::testDevice)) {
      // Uses report instead of fail, because this operation answers false and does not throw.
      report(failureCode(FakeOp::testDevice, device), "testDevice", "1");
      return false;
    }
    return device < devices.size() && devices[device].passesTest;
  }
  void getDeviceName(uint8_t device, char* name, int32_t variant) override {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    enter(FakeOp::getDeviceName, false, device);
    const FakeDevice& d = deviceAt(device, "getDeviceName");
    // Variant 1 falls back to the first name when no second one is set; any other variant gives
    // the first name.
    const std::string& text = variant == 1 && !d.secondName.empty() ? d.secondName : d.name;
    // The caller's buffer must hold kDeviceNameSize bytes. strncpy writes no terminator when the
    // text is too long, so the last byte is set separately.
    std::strncpy(name, text.c_str(), kDeviceNameSize - 1);
    name[kDeviceNameSize - 1] = '\0';
  }
  void getDeviceMemory(uint8_t device, int64_t cap, int64_t* total, int64_t* free) override {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    enter(FakeOp::getDeviceMemory, false, device);
    const FakeDevice& d = deviceAt(device, "getDeviceMemory");
    *total = d.totalBytes;
    *free = d.freeBytes;
    // A cap of -1 means no limit. With 1 GiB in total, 512 MiB free and a cap of 256 MiB, the CUDA
    // kind answers 1 GiB and 256 MiB, the OpenCL kind 256 MiB and 512 MiB. An unknown free size of
    // -1 is not above a cap from 0 up and passes through unchanged.
    if (cap != -1) {
      if (kind == gakCuda && *free > cap) *free = cap;
      if (kind == gakOpenCL && *total > cap) *total = cap;
    }
  }
  int32_t getDeviceVersion(uint8_t device) override {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    enter(FakeOp::getDeviceVersion, false, device);
    return deviceAt(device, "getDeviceVersion").version;
  }
  int32_t getCurrentDeviceVersion() override {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    // Counted as getCurrentDeviceVersion but reported as getDeviceVersion. Without a context, when
    // none is required, the answer is 0.
    Context* context = enter(FakeOp::getCurrentDeviceVersion, true, 0, "getDeviceVersion");
    return context && context->device < devices.size() ? devices[context->device].version : 0;
  }
  void getDriverVersion(int32_t* first, int32_t* second) override {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    enter(FakeOp::getDriverVersion, false);
    *first = driverVersion;
    *second = 0;
  }
  void init() override {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    // Does not go through enter, which would refuse an uninitialized fake when contexts are
    // required.
    count(FakeOp::init);
    // A second init is refused before the injected failure is considered. A failed first one
    // leaves initialized_ false, so it can be tried again.
    if (initialized_) fail(GPUError::makeCode(unknownDevice(), gekAlreadyInitialized), "init", nullptr);
    if (failsNow(FakeOp::init)) fail(failureCode(FakeOp::init, unknownDevice()), "init", "1");
    if (devices.empty()) fail(GPUError::makeCode(unknownDevice(), gekNoDeviceFound), "init", nullptr);
    initialized_ = true;
  }
  void createContext(uint8_t deviceNumber, uint8_t deviceIndex, const char*, int64_t) override {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    // Counts directly because enter expects initialization to be checked its own way; here each
    // refusal names the requested device instead of the unknown one.
    count(FakeOp::createContext);
    if (requireContexts && !initialized_)
      fail(GPUError::makeCode(deviceByte(deviceNumber), gekNotInitialized), "createContext", nullptr);
    if (findOwn()) fail(GPUError::makeCode(deviceByte(deviceNumber), gekAlreadyInitialized), "createContext", nullptr);
    // Without requireContexts the number is not checked, so a context may name a device outside
    // the list; getCurrentDeviceVersion then answers 0.
    if (requireContexts && deviceNumber >= devices.size())
      fail(GPUError::makeCode(deviceByte(deviceNumber), gekInvalidDeviceRequested), "createContext", nullptr);
    if (failsNow(FakeOp::createContext)) fail(failureCode(FakeOp::createContext, deviceNumber), "createContext", "4");
    Context context;
    context.owner = gpuThreadId();
    context.device = deviceNumber;
    context.deviceIndex = deviceIndex;
    // The key doubles as the handle that releaseContext gives out. Keys start at 0x100 and rise,
    // which leaves 0 free to mean no context.
    contexts_[nextContext_++] = context;
    // Reached only when every check has passed, so a failed creation adds nothing to moduleLoads.
    for (const FakeModule& module : fakeModuleRegistry(kind)) moduleLoads.push_back(module.name);
  }
  void acquireContext(GPUContext parked) override {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    count(FakeOp::acquireContext);
    // A thread holds one context at a time; findOwn and ownKey rely on this when they stop at the
    // first match.
    if (findOwn()) fail(GPUError::makeCode(unknownDevice(), gekAlreadyInitialized), "acquireContext", nullptr);
    auto found = contexts_.find(handleOf(parked));
    // The handle must belong to a context that is parked; one still held by some thread is refused
    // just like an unknown one.
    if (found == contexts_.end() || found->second.owner != 0)
      fail(GPUError::makeCode(unknownDevice(), gekInvalidGPUContext), "acquireContext", nullptr);
    if (failsNow(FakeOp::acquireContext))
      fail(failureCode(FakeOp::acquireContext, found->second.device), "acquireContext", nullptr);
    // Taken over last, so after an injected failure the context is still parked and can be
    // acquired again.
    found->second.owner = gpuThreadId();
  }
  void destroyContext() override {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    enter(FakeOp::destroyContext, true);
    // Device buffers stay in the map, so liveBuffers shows what was not freed before the context
    // went. With no context the key is 0, which matches no entry.
    contexts_.erase(ownKey());
  }
  void releaseContext(GPUContext* parked) override {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    Context* context = enter(FakeOp::releaseContext, true);
    if (!context) context = findOwn();
    // When contexts are not required, enter lets a thread without one through, but there would be
    // nothing to park.
    if (!context) fail(GPUError::makeCode(unknownDevice(), gekThreadIsNotInitialized), "releaseContext", nullptr);
    // Must be read before owner is cleared: ownKey searches by owner and would return 0
    // afterwards.
    const uint64_t key = ownKey();
    context->owner = 0;
    *parked = reinterpret_cast<GPUContext>(key);
  }
  GPUStream createStream() override {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    enter(FakeOp::createStream, true);
    // The handle is the running count, so the first stream is 1 and a created stream is never
    // null.
    return reinterpret_cast<GPUStream>(++streamsCreated);
  }
  void destroyStream(GPUStream stream) override {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    enter(FakeOp::destroyStream, true);
    ++streamsDestroyed;
    // Keeps currentStream from naming a stream that has been destroyed.
    if (currentStream == stream) currentStream = nullptr;
  }
  void setCurrentStream(GPUStream stream) override {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    enter(FakeOp::setCurrentStream, true);
    currentStream = stream;
  }
  GPUEvent createEvent(bool) override {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    enter(FakeOp::createEvent, true);
    ++eventsCreated;
    const uint64_t handle = nextEvent_++;
    // False means pending; the event stays so until the test completes it or a caller waits for
    // it.
    events_[handle] = false;
    return reinterpret_cast<GPUEvent>(handle);
  }
  void destroyEvent(GPUEvent* event) override {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    // Read first, because the caller's pointer is cleared before enter can throw. After a failure
    // the event is still in events_ and counts in liveEvents, though the caller no longer has its
    // handle.
    const uint64_t handle = handleOf(*event);
    *event = nullptr;  // nulled even on failure
    enter(FakeOp::destroyEvent, true);
    events_.erase(handle);
  }
  void waitAndDestroyEvent(GPUEvent* event) override {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    const uint64_t handle = handleOf(*event);
    *event = nullptr;
    enter(FakeOp::waitAndDestroyEvent, true);
    // Nothing blocks here: an event that is still pending is simply removed.
    events_.erase(handle);
  }
  int64_t timeBetweenEvents(GPUEvent, GPUEvent) override {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    enter(FakeOp::timeBetweenEvents, true);
    return eventMicroseconds;
  }
  int64_t getEventTimestamp(GPUEvent) override {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    enter(FakeOp::getEventTimestamp, true);
    // Leaves as a std::runtime_error without a report, so code that catches only GPUError does not
    // catch it.
    if (kind == gakCuda) throw std::runtime_error("Not implemented");
    // A rising number shared by all events: two queries of the same event give different values.
    return ++timestamp_;
  }
  bool getEventStatus(GPUEvent event) override {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    enter(FakeOp::getEventStatus, true);
    auto found = events_.find(handleOf(event));
    // An event that is unknown or destroyed counts as finished, so a caller polling it does not
    // loop forever.
    return found == events_.end() || found->second;
  }
  void waitForGPUEventOnCPU(GPUEvent event) override {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    enter(FakeOp::waitForGPUEventOnCPU, true);
    auto found = events_.find(handleOf(event));
    // Completes the event itself and returns at once, so a test cannot hang here.
    if (found != events_.end()) found->second = true;
  }
  bool getByteAddressableStoreSupported() override {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    count(FakeOp::getByteAddressableStoreSupported);
    return true;
  }
  void synchronize() override {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    enter(FakeOp::synchronize, true);
    ++synchronizations;
  }
  void ensureSynchronized() override {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    enter(FakeOp::ensureSynchronized, true);
    // Raises the same counter as synchronize; use calls to tell the two apart.
    ++synchronizations;
  }
  uint64_t mallocGPU(uint64_t size) override {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    // Position of this call for failMallocAt, counted from 0. It comes from the length of
    // mallocSizes, so a test that clears that list starts the numbering again.
    const int64_t call = static_cast<int64_t>(mallocSizes.size());
    mallocSizes.push_back(size);
    count(FakeOp::mallocGPU);
    Context* context = findOwn();
    // A missing context is reported but not thrown: the caller gets 0 and has to check for it.
    if (requireContexts && !context) {
      report(GPUError::makeCode(unknownDevice(), gekThreadIsNotInitialized), "mallocGPU", nullptr);
      return 0;
    }
    // Throws without a report, while a failure set through failAt is also reported.
    if (failMallocAt >= 0 && call == failMallocAt) throw GPUError{failCode};
    if (failsNow(FakeOp::mallocGPU)) fail(failureCode(FakeOp::mallocGPU, context ? context->device : 0), "mallocGPU", nullptr);
    if (mallocReturnsNull || size == 0) return 0;
    // Handles are 0x1000 apart whatever the size: 0x10000, then 0x11000. They are keys, not
    // addresses, so a position inside a buffer has to be passed as an offset and never added to
    // the handle.
    const uint64_t handle = nextHandle_;
    nextHandle_ += 0x1000;
    // Rounds up to a multiple of 16: 20 becomes 35 with the low four bits cleared, which is 32,
    // while 16 stays 16. The storage itself is left empty.
    buffers[handle] = Buffer{(size + 15) & ~uint64_t{15}, {}};
    // The statistics get the size asked for, not the rounded one. freeGPU later passes 0 for the
    // same context key and handle.
    if (context) UpdateMallocGPUStats(context->deviceIndex, ownKey(), handle, static_cast<int64_t>(size));
    return handle;
  }
  void freeGPU(uint64_t buffer) override {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    // Noted before any check, so freed also lists handles whose release was refused.
    freed.push_back(buffer);
    Context* context = enter(FakeOp::freeGPU, true);
    // A handle freed twice, one never given out and 0 all end here as an error.
    if (buffers.erase(buffer) == 0) fail(GPUError::makeCode(deviceByte(0), gekNativeError, 1), "freeGPU", nullptr);
    if (context) UpdateMallocGPUStats(context->deviceIndex, ownKey(), buffer, 0);
  }
  void* mallocPinned(uint64_t size) override {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    count(FakeOp::mallocPinned);
    if (failsNow(FakeOp::mallocPinned)) {
      report(failureCode(FakeOp::mallocPinned, 0), "mallocPinned", "4");
      return nullptr;
    }
    // At least one byte is requested, so that a size of 0 does not depend on what malloc(0)
    // returns.
    void* host = std::malloc(size ? size : 1);
    pinned_[host] = size;
    pinnedEver_ = true;
    return host;
  }
  void freePinned(void* host) override {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    count(FakeOp::freePinned);
    // An error only as long as nothing was ever pinned, be it by mallocPinned or by a successful
    // pinMemory.
    if (!pinnedEver_) fail(GPUError::makeCode(deviceByte(0), gekFreePinnedWithoutAlloc), "freePinned", nullptr);
    if (failsNow(FakeOp::freePinned)) fail(failureCode(FakeOp::freePinned, 0), "freePinned", "3");
    // A pointer that mallocPinned did not return is ignored and not passed to free.
    if (pinned_.erase(host)) std::free(host);
  }
  bool pinMemory(void* host, uint64_t size) override {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    count(FakeOp::pinMemory);
    pins.push_back(Pin{host, size});
    // The injected failure shows only as false, with no report; the attempt is in pins either way.
    if (failsNow(FakeOp::pinMemory)) return false;
    pinnedEver_ = pinnedEver_ || pinSucceeds;
    return pinSucceeds;
  }
  void unpinMemory(void* host) override {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    count(FakeOp::unpinMemory);
    // Only recorded: whether the memory was pinned before is not checked, and pinned_ is left
    // alone.
    unpins.push_back(host);
  }
  bool canUploadRect() override {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    count(FakeOp::canUploadRect);
    // The three rectangle queries share one answer, true for the CUDA kind only, which matches
    // when the host rectangle copies do any work.
    return canUploadRectValue();
  }
  bool canDownloadRect() override {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    count(FakeOp::canDownloadRect);
    return canUploadRectValue();
  }
  bool canTransferRect() override {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    count(FakeOp::canTransferRect);
    return canUploadRectValue();
  }
  uint32_t getMaxWorkGroupSize() override {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    enter(FakeOp::getMaxWorkGroupSize, true);
    return maxWorkGroupSize;
  }
  uint8_t getCurrentDeviceNumber() override {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    Context* context = enter(FakeOp::getCurrentDeviceNumber, true);
    // Device 0 stands in when the thread has no context and none is required.
    return context ? context->device : 0;
  }
  const char* getErrorString(int16_t code) override {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    count(FakeOp::getErrorString);
    auto found = errorNames.find(code);
    // Null for a code without a text. The pointer goes into errorNames, so it lasts only until
    // that entry is changed or removed.
    return found == errorNames.end() ? nullptr : found->second.c_str();
  }
  int64_t getLargestAllocation(uint8_t device) override {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    enter(FakeOp::getLargestAllocation, false, device);
    const FakeDevice& d = deviceAt(device, "getLargestAllocation");
    return d.largestBytes > 0 ? d.largestBytes : d.totalBytes;
  }

 private:
  struct Failure {
    // Any value below 1 means that no failure is set.
    int64_t nth = -1;
    bool fromThenOn = false;
    uint32_t code = 0;
  };

  static uint64_t handleOf(const void* pointer) { return reinterpret_cast<uint64_t>(pointer); }
  bool canUploadRectValue() const { return kind == gakCuda; }
  // The low seven bits hold the device and the top bit marks OpenCL: device 1 gives 1 for CUDA and
  // 0x81 for OpenCL.
  uint8_t deviceByte(uint8_t device) const {
    return static_cast<uint8_t>((device & 0x7F) | (kind == gakOpenCL ? 0x80 : 0));
  }
  uint8_t unknownDevice() const { return kind == gakOpenCL ? kUnknownOpenCLDevice : kUnknownCudaDevice; }

  // Has to run before failsNow, which takes the current call to be included in the count.
  void count(FakeOp op) {
    ++callCounts_[static_cast<int>(op)];
    callLog_.push_back(op);
  }
  // True when the op's current call (already counted) is to fail.
  bool failsNow(FakeOp op) const {
    const Failure& f = failures_[static_cast<int>(op)];
    const int64_t call = callCounts_[static_cast<int>(op)];
    // With nth 3, calls 1 and 2 pass and call 3 fails; call 4 fails only if fromThenOn is set.
    return f.nth > 0 && (call == f.nth || (f.fromThenOn && call > f.nth));
  }
  uint32_t failureCode(FakeOp op, uint8_t device) const {
    const uint32_t code = failures_[static_cast<int>(op)].code;
    return code ? code : GPUError::makeCode(deviceByte(device), gekNativeError, 2);
  }
  // Reports (unless the failure comes from formatting another report, as a
  // failing name query can) and throws.
  [[noreturn]] void fail(uint32_t code, const char* operation, const char* tag) {
    report(code, operation, tag);
    throw GPUError{code};
  }
  void report(uint32_t code, const char* operation, const char* tag) {
    // Formatting a report may call back into the fake. A failure during that still throws, but it
    // starts no second report, which could otherwise go on without end.
    if (reporting_) return;
    reporting_ = true;
    reportGPUError(code, operation, tag);
    reporting_ = false;
  }
  // Counts the call, checks the context (when asked and required) and the
  // injected failure; returns the calling thread's context or null.
  Context* enter(FakeOp op, bool needsContext = false, uint8_t device = 0, const char* name = nullptr) {
    // Counting comes first and the injected failure last, so a call refused for want of init or a
    // context still uses up its number, and a failure meant for exactly that call does not show.
    count(op);
    const char* operation = name ? name : fakeOpName(op);
    Context* context = findOwn();
    if (requireContexts && !initialized_) fail(GPUError::makeCode(unknownDevice(), gekNotInitialized), operation, nullptr);
    if (needsContext && requireContexts && !context)
      fail(GPUError::makeCode(unknownDevice(), gekThreadIsNotInitialized), operation, nullptr);
    // The device of the thread's context takes precedence over the one asked about: a failing
    // query of device 1 from a context on device 0 names device 0.
    if (failsNow(op)) fail(failureCode(op, context ? context->device : device), operation, nullptr);
    return context;
  }
  // Turns a number outside the list into a thrown GPUError, so callers can use the result without
  // a check.
  const FakeDevice& deviceAt(uint8_t device, const char* operation) {
    if (device >= devices.size()) fail(GPUError::makeCode(deviceByte(device), gekInvalidDeviceRequested), operation, nullptr);
    return devices[device];
  }
  // The pointer goes into a std::map, so it stays valid while other contexts come and go, until
  // this one is destroyed. Parked contexts never match as long as thread ids are not 0.
  Context* findOwn() {
    const uint64_t self = gpuThreadId();
    for (auto& entry : contexts_)
      if (entry.second.owner == self) return &entry.second;
    return nullptr;
  }
  // The key of the context findOwn would return, or 0 when the thread has none.
  uint64_t ownKey() {
    const uint64_t self = gpuThreadId();
    for (auto& entry : contexts_)
      if (entry.second.owner == self) return entry.first;
    return 0;
  }
  uint8_t* range(uint64_t buffer, uint64_t offset, uint64_t size) {
    auto found = buffers.find(buffer);
    // Compares size with what is left after offset, so the sum cannot wrap around. In a 32-byte
    // buffer, offset 24 leaves 8, and a copy of 16 is refused. The limit is the rounded size, so a
    // buffer asked for with 20 bytes takes copies up to byte 32.
    if (found == buffers.end() || offset > found->second.size || size > found->second.size - offset)
      fail(GPUError::makeCode(deviceByte(0), gekNativeError, 1), "memcpy", nullptr);
    std::vector<uint8_t>& data = found->second.data;
    // The storage starts as zeros, so reading a buffer that was never written gives zeros.
    if (data.empty()) data.assign(found->second.size, 0);
    return data.data() + offset;
  }

  // Recursive because reports are made with the lock held, and formatting one may call another
  // operation on the same thread.
  std::recursive_mutex mutex_;
  bool initialized_ = false;
  bool reporting_ = false;
  Failure failures_[static_cast<int>(FakeOp::count)];
  int64_t callCounts_[static_cast<int>(FakeOp::count)] = {};
  std::vector<FakeOp> callLog_;
  std::map<uint64_t, Context> contexts_;
  std::map<uint64_t, bool> events_;  // completed by handle
  std::map<void*, uint64_t> pinned_;
  bool pinnedEver_ = false;
  uint64_t nextContext_ = 0x100;
  uint64_t nextEvent_ = 0x5000;
  uint64_t nextHandle_ = 0x10000;
  int64_t timestamp_ = 0;
};

// Puts a fake in gpuApis[kind] for the life of a scope.
class ScopedGpuApi {
 public:
  // The former entry is saved before the body overwrites it. The fake is not owned and must
  // outlive the scope; nested scopes have to end in reverse order to restore the right entry.
  ScopedGpuApi(GPUApi* api, GPUApiKind kind) : kind_(kind), previous_(gpuApis[kind]) { gpuApis[kind] = api; }
  ~ScopedGpuApi() { gpuApis[kind_] = previous_; }
  ScopedGpuApi(const ScopedGpuApi&) = delete;
  ScopedGpuApi& operator=(const ScopedGpuApi&) = delete;

 private:
  GPUApiKind kind_;
  GPUApi* previous_;
};

}  // namespace vvtest
