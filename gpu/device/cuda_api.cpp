/*
 * Runs GPU work through the CUDA driver for threads that each hold at most one context. A call
 * finds the calling thread's record by thread id, makes the driver call and turns a failing result
 * into a reported, thrown GPUError; a few entry points return false, null or 0 instead. init comes
 * first, then createContext or acquireContext, then copies, streams, events and allocations. The
 * record's synchronized flag follows queued work so that ensureSynchronized can skip needless
 * waits. While a GPULeafBatch is recording, plain copies and allocations go to the batch instead
 * of the driver. Page-locked memory uses a separate context, pushed and popped around each call.
 */
#include "gpu/device/cuda_api.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "engine/runtime/error_log.h"
#include "gpu/device/gpu_call_counters.h"
#include "gpu/device/gpu_leaf_batch.h"
#include "gpu/device/gpu_log_text.h"
#include "gpu/device/gpu_malloc_stats.h"

namespace {

constexpr uint8_t kNoDevice = kUnknownCudaDevice;
constexpr CUresult kNotReady = CUDA_ERROR_NOT_READY;  // 600: an answer of cuEventQuery, not a failure

// The process-wide registry of kernel modules that every new context loads.
CudaModuleEntry moduleRegistry[CudaApi::kMaxModules];
// Entries 0 to moduleCount - 1 are in use, without gaps. An entry's index is also its slot in
// CudaContextRecord::modules, so the order must not change while a context has modules loaded.
int moduleCount = 0;

// Keeps the low seven bits for the device byte of an error code: 3 stays 3, 130 becomes 2.
uint8_t deviceByte(uint32_t device) { return static_cast<uint8_t>(device & 0x7Fu); }

// Packs the driver's own result number beside the device, so the caught code still tells which
// driver error it was.
uint32_t nativeCode(uint32_t device, CUresult result) {
  return GPUError::makeCode(deviceByte(device), gekNativeError, static_cast<int32_t>(result));
}

// Reports before throwing, so a GPUError that comes from here is already logged when it is caught.
// The tag tells apart several driver calls made under one operation name.
[[noreturn]] void fail(uint32_t code, const char* operation, const char* tag) {
  reportGPUError(code, operation, tag);
  throw GPUError{code};
}

// For errors found here rather than by the driver. kNoDevice is passed on unmasked so that it
// stays distinct from a real device number.
[[noreturn]] void failKind(uint32_t device, GPUErrorKind kind, const char* operation, const char* tag = nullptr) {
  fail(GPUError::makeCode(device == kNoDevice ? kNoDevice : deviceByte(device), kind), operation, tag);
}

// Every non-zero result is a failure, 700 (an illegal address) included.
void check(CUresult result, uint32_t device, const char* operation, const char* tag = nullptr) {
  if (result != CUDA_SUCCESS) fail(nativeCode(device, result), operation, tag);
}

// All five callbacks must match, so two kernel sets that share some callbacks still count as
// different entries.
bool sameEntry(const CudaModuleEntry& e, const CudaModuleEntry& f) {
  return e.getModuleImage == f.getModuleImage && e.lookupKernels == f.lookupKernels &&
         e.releaseThreadData == f.releaseThreadData && e.attachThreadData == f.attachThreadData &&
         e.detachThreadData == f.detachThreadData;
}

}  // namespace

// --- registry ---

bool CudaApi::registerModule(bool (*getModuleImage)(const void**, uint64_t*), bool (*lookupKernels)(uint8_t, CUmodule),
                             void (*releaseThreadData)(), void (*attachThreadData)(GPUContext),
                             void (*detachThreadData)(GPUContext)) {
  // The check comes before the write because moduleCount is the next free index: at 16 entries the
  // next write would land past the end of the table.
  if (moduleCount == kMaxModules) {
    logError("CUDA kernel module registry is full: a module was not registered", nullptr, -1);
    return false;
  }
  // Duplicates are not looked for. Registering the same callbacks twice gives two entries, and a
  // new context then loads that module twice.
  moduleRegistry[moduleCount++] =
      CudaModuleEntry{getModuleImage, lookupKernels, releaseThreadData, attachThreadData, detachThreadData};
  return true;
}

void CudaApi::unregisterModule(bool (*getModuleImage)(const void**, uint64_t*),
                               bool (*lookupKernels)(uint8_t, CUmodule), void (*releaseThreadData)(),
                               void (*attachThreadData)(GPUContext), void (*detachThreadData)(GPUContext)) {
  const CudaModuleEntry gone{getModuleImage, lookupKernels, releaseThreadData, attachThreadData, detachThreadData};
  int kept = 0;
  // Compacts in place and keeps the order: with A, B, A, C and A to remove, kept ends at 2 and the
  // table starts B, C. kept never passes i, so no entry is overwritten before it has been read.
  for (int i = 0; i < moduleCount; ++i)
    if (!sameEntry(moduleRegistry[i], gone)) moduleRegistry[kept++] = moduleRegistry[i];
  // Clears the slots left behind the kept entries, so no stale callback pointers remain past
  // moduleCount.
  for (int i = kept; i < moduleCount; ++i) moduleRegistry[i] = CudaModuleEntry{};
  moduleCount = kept;
}

int CudaApi::registeredModuleCount() { return moduleCount; }

// --- object ---

CudaApi::CudaApi() : driver_(cudaDriver()) { lock.init(); }

// Tears down in three steps: parked contexts through the normal acquire and destroy path, then the
// context for page-locked memory, then the remaining records.
CudaApi::~CudaApi() {
  // Parked contexts, last first; failures are dropped.
  std::vector<CUcontext> parked;
  {
    // Only the handles are collected under the lock. acquireContext and destroyContext take the
    // lock themselves and destroyContext shifts the table, so the real work waits until this scope
    // ends.
    CriticalSectionLock hold(lock);
    for (int i = contextCount - 1; i >= 0; --i)
      if (contexts[i]->ownerThread == 0 && contexts[i]->context) parked.push_back(contexts[i]->context);
  }
  for (CUcontext context : parked) {
    try {
      // destroyContext works on the calling thread's record, so the parked context must first be
      // taken over by this thread. A failure leaves the loop running for the next context.
      acquireContext(context);
      destroyContext();
    } catch (const GPUError&) {
    }
  }
  if (pinnedContext && driver_) {
    // Pushed first because destroying a context that is current also takes it off this thread's
    // stack. Both results are ignored, as there is no caller left to act on them.
    counted(*driver_).ctxPushCurrent(pinnedContext);
    counted(*driver_).ctxDestroy(pinnedContext);
    pinnedContext = nullptr;
  }
  // Records still owned by a thread can no longer be used: only their memory goes.
  for (int i = 0; i < contextCount; ++i) delete contexts[i];
  contextCount = 0;
  lock.checkReleased();
}

// Returns null when no driver is loaded, so callers must test the result. The caller owns the new
// object.
GPUApi* createCudaApi() { return cudaDriver() ? new CudaApi() : nullptr; }

// Searches linearly under the lock, since other threads may be adding or removing records. The
// pointer stays usable after the lock is dropped because a listed record is deleted by its owning
// thread or by the destructor. Parked records carry owner 0, so this relies on gpuThreadId never
// being 0.
CudaContextRecord* CudaApi::findOwn() {
  const uint64_t self = gpuThreadId();
  CriticalSectionLock hold(lock);
  for (int i = 0; i < contextCount; ++i)
    if (contexts[i]->ownerThread == self) return contexts[i];
  return nullptr;
}

// Tells two misuses apart: init has not run, or this thread holds no context. Most context-bound
// methods start here, so calling them from a thread that has released its context throws.
CudaContextRecord& CudaApi::own(const char* operation) {
  if (!initialized) failKind(kNoDevice, gekNotInitialized, operation);
  CudaContextRecord* record = findOwn();
  if (!record) failKind(kNoDevice, gekThreadIsNotInitialized, operation);
  return *record;
}

// Unlinks without deleting, which is left to the caller. Later records move down one place: A, B,
// C without B becomes A, C, null. A record that is not listed changes nothing.
void CudaApi::removeRecord(CudaContextRecord* record) {
  CriticalSectionLock hold(lock);
  for (int i = 0; i < contextCount; ++i) {
    if (contexts[i] != record) continue;
    for (int j = i + 1; j < contextCount; ++j) contexts[j - 1] = contexts[j];
    contexts[--contextCount] = nullptr;
    break;
  }
}

// A launcher that queues work without calling this would let ensureSynchronized skip its wait, and
// results could be read too early.
void CudaApi::markAsNotSynchronized() { own("markAsNotSynchronized").synchronized = 0; }

CUstream CudaApi::getCurrentStream() { return own("getCurrentStream").stream; }

// --- start-up and devices ---

void CudaApi::init() {
  // A second call is refused rather than repeated. Because initialized is set at the very end, a
  // call that failed midway can be tried again.
  if (initialized) failKind(kNoDevice, gekAlreadyInitialized, "init");
  if (!driver_) failKind(kNoDevice, gekNotInitialized, "init");
  check(counted(*driver_).init(0), kNoDevice, "init", "1");
  int version = 0;
  check(counted(*driver_).driverGetVersion(&version), kNoDevice, "init", "V");
  driverVersion = version;
  driverVersionMinor = 0;
  int count = 0;
  check(counted(*driver_).deviceGetCount(&count), kNoDevice, "init", "2");
  if (count <= 0) failKind(kNoDevice, gekNoDeviceFound, "init");
  // The tables hold 16 devices; any beyond are not enumerated.
  count = std::min(count, kMaxDevices);
  deviceCount = static_cast<uint8_t>(count);
  for (int i = 0; i < count; ++i) {
    CUdevice device = 0;
    check(counted(*driver_).deviceGet(&device, i), i, "init", "3");
    // The driver writes into a large buffer and only the first 127 characters are kept. The last
    // byte is forced to zero so that the name ends whatever its length.
    char name[1024] = {};
    check(counted(*driver_).deviceGetName(name, sizeof name, device), i, "init", "4");
    name[sizeof name - 1] = '\0';
    int major = 0, minor = 0;
    check(counted(*driver_).deviceComputeCapability(&major, &minor, device), i, "init", "5");
    deviceNames[i].assign(name, strnlen(name, kNameLimit));
    // Packs the compute capability into one number: 7.5 becomes 7 * 100 + 5 * 10 = 750. testDevice
    // uses the same formula.
    deviceVersions[i] = major * 100 + minor * 10;
  }
  initialized = 1;
}

// Answers with false instead of throwing. Driver failures are reported, while an unsuitable device
// is explained in the optional log.
bool CudaApi::testDevice(uint8_t device, GPULogText* log) {
  if (!GPUApi::testDevice(device, log)) return false;
  if (!driver_) return false;
  CUdevice handle = 0;
  CUresult result = counted(*driver_).deviceGet(&handle, device);
  if (result != CUDA_SUCCESS) {
    reportGPUError(nativeCode(device, result), "testDevice", "1");
    return false;
  }
  int major = 0, minor = 0;
  result = counted(*driver_).deviceComputeCapability(&major, &minor, handle);
  if (result != CUDA_SUCCESS) {
    reportGPUError(nativeCode(device, result), "testDevice", "2");
    return false;
  }
  // Accepts capabilities from 3.0 up to the last 7.x: 2.1 gives 210 and is refused, 3.0 gives 300
  // and passes, 8.0 is refused by its major number.
  if (major * 100 + minor * 10 < 299 || major >= 8) {
    if (log) log->appendFormat("Unsupported compute capability: %d.%d\n", major, minor);
    return false;
  }
  return true;
}

// The caller's buffer must hold kDeviceNameSize bytes: strncpy pads the rest with zeros, and the
// last byte is set by hand because strncpy adds no terminator to a name that fills the space.
void CudaApi::getDeviceName(uint8_t device, char* name, int32_t) {
  if (device >= deviceCount) failKind(device, gekInvalidDeviceRequested, "getDeviceName");
  std::strncpy(name, deviceNames[device].c_str(), kDeviceNameSize - 1);
  name[kDeviceNameSize - 1] = '\0';
}

int32_t CudaApi::getDeviceVersion(uint8_t device) {
  if (device >= deviceCount) failKind(device, gekInvalidDeviceRequested, "getDeviceVersion");
  return deviceVersions[device];
}

int32_t CudaApi::getCurrentDeviceVersion() { return deviceVersions[own("getCurrentDeviceVersion").deviceNumber]; }

void CudaApi::getDriverVersion(int32_t* first, int32_t* second) {
  *first = driverVersion;
  *second = driverVersionMinor;
}

uint32_t CudaApi::getMaxWorkGroupSize() {
  return static_cast<uint32_t>(own("getMaxWorkGroupSize").maxThreadsPerBlock);
}

uint8_t CudaApi::getCurrentDeviceNumber() { return own("getCurrentDeviceNumber").deviceNumber; }

// Also hands the device handle back, which getDeviceMemory needs to create its temporary context.
size_t CudaApi::totalMemory(uint8_t device, const char* op, CUdevice* handle) {
  if (!driver_) failKind(device, gekNotInitialized, op);
  check(counted(*driver_).deviceGet(handle, device), device, op, "1");
  size_t totalBytes = 0;
  check(counted(*driver_).deviceTotalMem(&totalBytes, *handle), device, op, "2");
  return totalBytes;
}

int64_t CudaApi::getLargestAllocation(uint8_t device) {
  CUdevice handle = 0;
  return static_cast<int64_t>(totalMemory(device, "getLargestAllocation", &handle));
}

// Free memory can be queried only for the current context. The caller's own context serves if it
// is on this device; otherwise a temporary one is created, so the call also works from a thread
// without a context.
void CudaApi::getDeviceMemory(uint8_t device, int64_t cap, int64_t* total, int64_t* free) {
  const char* op = "getDeviceMemory";
  CUdevice handle = 0;
  const size_t totalBytes = totalMemory(device, op, &handle);
  size_t freeBytes = 0, ignored = 0;
  CudaContextRecord* record = initialized ? findOwn() : nullptr;
  if (record && record->deviceNumber == device) {
    check(counted(*driver_).memGetInfo(&freeBytes, &ignored), device, op, "3");
  } else {
    // A context of its own for the query; destroying it makes the caller's current again.
    CUcontext temporary = nullptr;
    check(counted(*driver_).ctxCreate(&temporary, 0, handle), device, op, "4");
    const CUresult result = counted(*driver_).memGetInfo(&freeBytes, &ignored);
    if (result != CUDA_SUCCESS) {
      // The temporary context must go before check throws, or it would stay current on the
      // caller's thread. Its own destroy result is dropped in favour of the first failure.
      counted(*driver_).ctxDestroy(temporary);
      check(result, device, op, "5");
    }
    check(counted(*driver_).ctxDestroy(temporary), device, op, "6");
  }
  *total = static_cast<int64_t>(totalBytes);
  *free = static_cast<int64_t>(freeBytes);
  // A cap of -1 means no limit. Otherwise free is lowered to the cap but never raised: 6 GB free
  // with a cap of 4 GB reports 4 GB. The total is left alone.
  if (cap != -1) *free = std::min(*free, cap);
}

// Always returns a usable string, falling back to a fixed text. The caller must not free it.
const char* CudaApi::getErrorString(int16_t code) {
  const char* text = nullptr;
  // The driver's results run from 0 to 999: a number outside 0..1023 is no
  // result at all (and converting it to the result type is undefined).
  if (code < 0 || code > 1023) return "Failed to obtain error description string";
  if (!driver_ || counted(*driver_).getErrorString(static_cast<CUresult>(code), &text) != CUDA_SUCCESS || !text)
    return "Failed to obtain error description string";
  return text;
}

// --- contexts ---

void CudaApi::createContext(uint8_t deviceNumber, uint8_t deviceIndex, const char*, int64_t) {
  // Checks come first, then the driver context, the record and last the modules. Each stage undoes
  // what the earlier ones made if it fails, so a throw leaves the thread without a context and the
  // caller need not clean up.
  const char* op = "createContext";
  if (!initialized) failKind(deviceNumber, gekNotInitialized, op);
  if (findOwn()) failKind(deviceNumber, gekAlreadyInitialized, op);
  if (deviceNumber >= deviceCount) failKind(deviceNumber, gekInvalidDeviceRequested, op);
  bool full = false;
  {
    // An early test that avoids creating a context when there is no room. It reserves nothing,
    // because the lock is released before the slow driver calls, so the table is tested again at
    // insertion.
    CriticalSectionLock hold(lock);
    full = contextCount == kMaxContexts;
  }
  if (full) failKind(deviceNumber, gekNotSupported, op, "records");
  CUdevice device = 0;
  check(counted(*driver_).deviceGet(&device, deviceNumber), deviceNumber, op, "1");
  int maxThreads = 0;
  check(counted(*driver_).deviceGetAttribute(&maxThreads, CU_DEVICE_ATTRIBUTE_MAX_THREADS_PER_BLOCK, device), deviceNumber, op,
        "3");
  CUcontext context = nullptr;
  check(counted(*driver_).ctxCreate(&context, 0, device), deviceNumber, op, "4");

  // A new record starts as synchronized and on the default stream.
  auto* record = new CudaContextRecord;
  record->ownerThread = gpuThreadId();
  record->context = context;
  record->deviceNumber = deviceNumber;
  record->deviceIndex = deviceIndex;
  record->cuDevice = device;
  record->maxThreadsPerBlock = maxThreads;
  bool listed = false;
  {
    // Another thread may have taken the last slot since the first test. The record is listed
    // before any module is loaded, so a callback that asks this object for the thread's record
    // finds it.
    CriticalSectionLock hold(lock);
    if (contextCount < kMaxContexts) {
      contexts[contextCount++] = record;
      listed = true;
    }
  }
  if (!listed) {
    // The record table is full: the new context goes again.
    counted(*driver_).ctxDestroy(context);
    delete record;
    failKind(deviceNumber, gekNotSupported, op, "records");
  }

  uint32_t error = 0;
  const char* tag = nullptr;
  int looked = 0;  // entries whose lookupKernels ran
  // Stops at the first failure, so the entries already handled form an unbroken run from index 0.
  for (int j = 0; j < moduleCount && !error; ++j) {
    const CudaModuleEntry& entry = moduleRegistry[j];
    const void* image = nullptr;
    uint64_t size = 0;
    if (!entry.getModuleImage(&image, &size)) {
      error = GPUError::makeCode(deviceByte(deviceNumber), gekGetModuleFailed);
    } else if (!image || size == 0) {
      error = GPUError::makeCode(deviceByte(deviceNumber), gekNoSourceToLoad);
    } else if (const CUresult result = counted(*driver_).moduleLoadData(&record->modules[j], image); result != CUDA_SUCCESS) {
      record->modules[j] = nullptr;
      error = nativeCode(deviceNumber, result);
      tag = "5";
    } else {
      // Counted before the lookup runs, so an entry whose lookup fails halfway is released too. If
      // the third of three modules fails to load, looked is 2; if its lookup fails, looked is 3.
      ++looked;
      if (!entry.lookupKernels(deviceNumber, record->modules[j]))
        error = GPUError::makeCode(deviceByte(deviceNumber), gekInitThreadDataFailed);
    }
  }
  if (!error) return;

  // Undo: kernel data, modules, context and record, so the thread holds none.
  for (int j = 0; j < looked; ++j) moduleRegistry[j].releaseThreadData();
  // Unused slots are null and are skipped. The unload and destroy results are ignored so that the
  // first error is the one thrown.
  for (CUmodule& module : record->modules) {
    if (module) counted(*driver_).moduleUnload(module);
    module = nullptr;
  }
  counted(*driver_).ctxDestroy(context);
  removeRecord(record);
  delete record;
  fail(error, op, tag);
}

// Parks the context: its record, modules and chosen stream stay in place, and another thread can
// resume it with acquireContext.
void CudaApi::releaseContext(GPUContext* parked) {
  CudaContextRecord& record = own("releaseContext");
  CUcontext popped = nullptr;
  // The pop comes before the owner is cleared. If it fails, the throw leaves the context still
  // belonging to this thread.
  check(counted(*driver_).ctxPopCurrent(&popped), record.deviceNumber, "releaseContext");
  {
    CriticalSectionLock hold(lock);
    record.ownerThread = 0;
  }
  *parked = record.context;
  // Detaches rather than releases, as the kernel data must outlive the parking; attachThreadData
  // gets the same context handle on resuming.
  for (int j = 0; j < moduleCount; ++j) moduleRegistry[j].detachThreadData(record.context);
}

void CudaApi::acquireContext(GPUContext parked) {
  const char* op = "acquireContext";
  if (!initialized) failKind(kNoDevice, gekNotInitialized, op);
  // A thread may hold one context at a time, since findOwn returns the first match and a second
  // record would be unreachable.
  if (CudaContextRecord* mine = findOwn()) failKind(mine->deviceNumber, gekAlreadyInitialized, op);
  {
    CriticalSectionLock hold(lock);
    CudaContextRecord* record = nullptr;
    for (int i = 0; i < contextCount && !record; ++i)
      if (contexts[i]->ownerThread == 0 && contexts[i]->context == parked) record = contexts[i];
    // Covers an unknown handle as well as one that another thread is using, because only records
    // with owner 0 match. The throw also releases the lock.
    if (!record) failKind(kNoDevice, gekInvalidGPUContext, op);
    // Pushed under the lock, so two threads never resume the same context.
    check(counted(*driver_).ctxPushCurrent(static_cast<CUcontext>(parked)), record->deviceNumber, op);
    // Set only after the push succeeded, so a failed push leaves the context parked and available
    // to be tried again.
    record->ownerThread = gpuThreadId();
  }
  for (int j = 0; j < moduleCount; ++j) moduleRegistry[j].attachThreadData(parked);
}

void CudaApi::destroyContext() {
  CudaContextRecord& record = own("destroyContext");
  // Kernel data built from the modules is released while those modules are still loaded.
  for (int j = 0; j < moduleCount; ++j) moduleRegistry[j].releaseThreadData();
  // Only the first error is kept, and the teardown runs to its end regardless, so a failed unload
  // does not leave the thread with a half-destroyed context.
  uint32_t error = 0;
  const char* tag = nullptr;
  for (CUmodule& module : record.modules) {
    if (!module) continue;
    const CUresult result = counted(*driver_).moduleUnload(module);
    module = nullptr;
    if (result != CUDA_SUCCESS && !error) {
      error = nativeCode(record.deviceNumber, result);
      tag = "1";
    }
  }
  const CUresult result = counted(*driver_).ctxDestroy(record.context);
  if (result != CUDA_SUCCESS && !error) {
    error = nativeCode(record.deviceNumber, result);
    tag = "2";
  }
  CudaContextRecord* gone = &record;
  removeRecord(gone);
  delete gone;
  // Thrown last, after the record is gone. A caller that catches it must not destroy the context
  // again, as own would then throw.
  if (error) fail(error, "destroyContext", tag);
}

// --- copies ---

void CudaApi::memcpyHtoD(const void* host, uint64_t buffer, uint64_t offset, uint32_t size) {
  // While a batch records, the copy is handed over and this returns before the upload is counted
  // or the thread's record is needed.
  if (GPULeafBatch* batch = GPULeafBatch::recording()) return batch->recordUpload(host, buffer, offset, size);
  countGpuUpload();
  CudaContextRecord& record = own("memcpyHtoD");
  if (record.stream) {
    // Cleared before the call, so the flag errs towards waiting even if the driver refuses the
    // copy. The copy is only queued, so host must stay valid until the stream has passed it.
    record.synchronized = 0;
    check(counted(*driver_).memcpyHtoDAsync(buffer + offset, host, size, record.stream), record.deviceNumber, "memcpyHtoD");
  } else {
    check(counted(*driver_).memcpyHtoD(buffer + offset, host, size), record.deviceNumber, "memcpyHtoD");
    record.synchronized = 1;
  }
}

void CudaApi::memcpyDtoH(uint64_t buffer, uint64_t offset, void* host, uint32_t size) {
  if (GPULeafBatch* batch = GPULeafBatch::recording()) return batch->recordDownload(buffer, offset, host, size);
  countGpuDownload();
  CudaContextRecord& record = own("memcpyDtoH");
  if (record.stream) {
    // With a stream set, host does not hold the data on return. The caller must wait, for instance
    // through synchronize, before reading it.
    record.synchronized = 0;
    check(counted(*driver_).memcpyDtoHAsync(host, buffer + offset, size, record.stream), record.deviceNumber, "memcpyDtoH");
  } else {
    check(counted(*driver_).memcpyDtoH(host, buffer + offset, size), record.deviceNumber, "memcpyDtoH");
    record.synchronized = 1;
  }
}

void CudaApi::memcpyDtoD(uint64_t source, uint64_t sourceOffset, uint64_t destination, uint64_t destinationOffset,
                         uint32_t size) {
  if (GPULeafBatch* batch = GPULeafBatch::recording()) return batch->recordCopy(source, sourceOffset, destination, destinationOffset, size);
  CudaContextRecord& record = own("memcpyDtoD");
  // A device-to-device copy is queued even without a stream.
  record.synchronized = 0;
  if (record.stream) {
    check(counted(*driver_).memcpyDtoDAsync(destination + destinationOffset, source + sourceOffset, size, record.stream),
          record.deviceNumber, "memcpyDtoD");
  } else {
    check(counted(*driver_).memcpyDtoD(destination + destinationOffset, source + sourceOffset, size), record.deviceNumber,
          "memcpyDtoD");
  }
}

// Shared body of the three rectangle copies. Each side gives either a host pointer or a device
// address according to its memory type, and passes null or 0 for the other. The operation name
// serves for error reports.
void CudaApi::copy2D(const char* operation, CUmemorytype sourceType, const void* sourceHost, CUdeviceptr sourceDevice,
                     uint64_t sourceX, uint64_t sourceRow, uint64_t sourcePitch, CUmemorytype destinationType,
                     void* destinationHost, CUdeviceptr destinationDevice, uint64_t destinationX,
                     uint64_t destinationRow, uint64_t destinationPitch, uint64_t widthBytes, uint64_t rows) {
  CudaContextRecord& record = own(operation);
  // Starts zeroed, so fields not set below keep no garbage. On each side the driver begins at base
  // + row * pitch + x: row 2, pitch 256 and x 16 start 528 bytes in. Widths and x positions are in
  // bytes, not elements.
  CUDA_MEMCPY2D copy{};
  copy.srcMemoryType = sourceType;
  copy.srcHost = sourceHost;
  copy.srcDevice = sourceDevice;
  copy.srcXInBytes = sourceX;
  copy.srcY = sourceRow;
  copy.srcPitch = sourcePitch;
  copy.dstMemoryType = destinationType;
  copy.dstHost = destinationHost;
  copy.dstDevice = destinationDevice;
  copy.dstXInBytes = destinationX;
  copy.dstY = destinationRow;
  copy.dstPitch = destinationPitch;
  copy.WidthInBytes = widthBytes;
  copy.Height = rows;
  if (record.stream) {
    record.synchronized = 0;
    check(counted(*driver_).memcpy2DAsync(&copy, record.stream), record.deviceNumber, operation);
  } else {
    check(counted(*driver_).memcpy2D(&copy), record.deviceNumber, operation);
    record.synchronized = 1;
  }
}

void CudaApi::memcpyHtoDRect(const void* host, uint64_t sourceX, uint64_t sourceRow, uint64_t sourcePitch,
                             uint64_t buffer, uint64_t offset, uint64_t destinationX, uint64_t destinationRow,
                             uint64_t destinationPitch, uint64_t widthBytes, uint64_t rows) {
  // The batch gets no rectangle copy to record here; it is told that an operation it cannot record
  // was requested.
  if (GPULeafBatch::recording()) GPULeafBatch::unrecordable("memcpyHtoDRect");
  countGpuUpload();
  copy2D("memcpyHtoDRect", CU_MEMORYTYPE_HOST, host, 0, sourceX, sourceRow, sourcePitch, CU_MEMORYTYPE_DEVICE, nullptr,
         buffer + offset, destinationX, destinationRow, destinationPitch, widthBytes, rows);
}

void CudaApi::memcpyDtoHRect(uint64_t buffer, uint64_t offset, uint64_t sourceX, uint64_t sourceRow,
                             uint64_t sourcePitch, void* host, uint64_t destinationX, uint64_t destinationRow,
                             uint64_t destinationPitch, uint64_t widthBytes, uint64_t rows) {
  if (GPULeafBatch::recording()) GPULeafBatch::unrecordable("memcpyDtoHRect");
  countGpuDownload();
  copy2D("memcpyDtoHRect", CU_MEMORYTYPE_DEVICE, nullptr, buffer + offset, sourceX, sourceRow, sourcePitch,
         CU_MEMORYTYPE_HOST, host, 0, destinationX, destinationRow, destinationPitch, widthBytes, rows);
}

void CudaApi::memcpyDtoDRect(uint64_t source, uint64_t sourceOffset, uint64_t sourceX, uint64_t sourceRow,
                             uint64_t sourcePitch, uint64_t destination, uint64_t destinationOffset,
                             uint64_t destinationX, uint64_t destinationRow, uint64_t destinationPitch,
                             uint64_t widthBytes, uint64_t rows) {
  if (GPULeafBatch::recording()) GPULeafBatch::unrecordable("memcpyDtoDRect");
  copy2D("memcpyDtoDRect", CU_MEMORYTYPE_DEVICE, nullptr, source + sourceOffset, sourceX, sourceRow, sourcePitch,
         CU_MEMORYTYPE_DEVICE, nullptr, destination + destinationOffset, destinationX, destinationRow,
         destinationPitch, widthBytes, rows);
}

// --- streams and events ---

GPUStream CudaApi::createStream() {
  CudaContextRecord& record = own("createStream");
  CUstream stream = nullptr;
  check(counted(*driver_).streamCreate(&stream, 0), record.deviceNumber, "createStream");
  return stream;
}

void CudaApi::destroyStream(GPUStream stream) {
  CudaContextRecord& record = own("destroyStream");
  // The current stream is forgotten before the result is checked, so later copies do not use a
  // destroyed handle even when this throws. Only the calling thread's record is updated.
  const CUresult result = counted(*driver_).streamDestroy(static_cast<CUstream>(stream));
  if (record.stream == stream) record.stream = nullptr;
  check(result, record.deviceNumber, "destroyStream");
}

void CudaApi::setCurrentStream(GPUStream stream) { own("setCurrentStream").stream = static_cast<CUstream>(stream); }

// Creates the event and records it at once in the thread's current stream, so it marks the work
// queued up to this point.
GPUEvent CudaApi::createEvent(bool withoutTiming) {
  if (GPULeafBatch::recording()) GPULeafBatch::unrecordable("createEvent");
  CudaContextRecord& record = own("createEvent");
  CUevent event = nullptr;
  check(counted(*driver_).eventCreate(&event, withoutTiming ? CU_EVENT_DISABLE_TIMING : CU_EVENT_DEFAULT), record.deviceNumber,
        "createEvent", "EC");
  const CUresult result = counted(*driver_).eventRecord(event, record.stream);
  if (result != CUDA_SUCCESS) {
    // An event that could not be recorded would never reach the caller, so it is destroyed before
    // the throw.
    counted(*driver_).eventDestroy(event);
    check(result, record.deviceNumber, "createEvent", "ER");
  }
  // The recorded event is itself queued work.
  record.synchronized = 0;
  return event;
}

void CudaApi::destroyEvent(GPUEvent* event) {
  // The caller's handle is cleared before anything can throw, so it cannot be used or destroyed a
  // second time.
  CUevent gone = static_cast<CUevent>(*event);
  *event = nullptr;
  CudaContextRecord& record = own("destroyEvent");
  check(counted(*driver_).eventDestroy(gone), record.deviceNumber, "destroyEvent");
}

void CudaApi::waitAndDestroyEvent(GPUEvent* event) {
  CUevent gone = static_cast<CUevent>(*event);
  *event = nullptr;
  CudaContextRecord& record = own("waitAndDestroyEvent");
  // Makes the current stream wait on the device; the calling thread does not block. The driver
  // allows the event to be destroyed right after the wait is queued.
  const CUresult waited = counted(*driver_).streamWaitEvent(record.stream, gone, 0);
  // The event goes even when the wait failed, so none is left behind.
  const CUresult destroyed = counted(*driver_).eventDestroy(gone);
  check(waited, record.deviceNumber, "waitAndDestroyEvent", "W");
  check(destroyed, record.deviceNumber, "waitAndDestroyEvent", "D");
}

// Both events must have completed and been created with timing, so createEvent(true) does not suit
// them; otherwise the driver's failure is thrown.
int64_t CudaApi::timeBetweenEvents(GPUEvent start, GPUEvent end) {
  CudaContextRecord& record = own("timeBetweenEvents");
  float milliseconds = 0.0f;
  check(counted(*driver_).eventElapsedTime(&milliseconds, static_cast<CUevent>(start), static_cast<CUevent>(end)),
        record.deviceNumber, "timeBetweenEvents");
  // The driver answers in milliseconds and the result is in whole microseconds, cut towards zero:
  // 1.5 becomes 1500.
  return static_cast<int64_t>(milliseconds * 1000.0f);
}

int64_t CudaApi::getEventTimestamp(GPUEvent) { throw std::runtime_error("Not implemented"); }

bool CudaApi::getEventStatus(GPUEvent event) {
  CudaContextRecord& record = own("getEventStatus");
  const CUresult result = counted(*driver_).eventQuery(static_cast<CUevent>(event));
  // Must be tested before check, which would throw on this ordinary answer.
  if (result == kNotReady) return false;
  check(result, record.deviceNumber, "getEventStatus");
  return true;
}

// Blocks the calling thread until the event is reached. The synchronized flag stays as it was,
// because work queued after the event may still be running.
void CudaApi::waitForGPUEventOnCPU(GPUEvent event) {
  CudaContextRecord& record = own("waitForGPUEventOnCPU");
  check(counted(*driver_).eventSynchronize(static_cast<CUevent>(event)), record.deviceNumber, "waitForGPUEventOnCPU", "ES");
}

void CudaApi::synchronize() {
  if (GPULeafBatch::recording()) return;  // nothing reached the device
  CudaContextRecord& record = own("synchronize");
  // Waits for the whole context, all of its streams included, which is why one flag per record is
  // enough. If it fails, the flag keeps its old value.
  check(counted(*driver_).ctxSynchronize(), record.deviceNumber, "synchronize");
  record.synchronized = 1;
}

void CudaApi::ensureSynchronized() {
  if (GPULeafBatch::recording()) return;
  // Skips the driver call when nothing has been queued since the last wait, so it is cheap to call
  // before each read of results.
  if (!own("ensureSynchronized").synchronized) synchronize();
}

// --- device memory ---

uint64_t CudaApi::mallocGPU(uint64_t size) {
  if (GPULeafBatch* batch = GPULeafBatch::recording()) return batch->recordAllocation(size);
  // Without a context this reports and returns 0, while a failed driver allocation throws. Callers
  // need to handle both. A size of 0 also gives 0, without an error.
  CudaContextRecord* record = initialized ? findOwn() : nullptr;
  if (!record) {
    reportGPUError(GPUError::makeCode(kNoDevice, initialized ? gekThreadIsNotInitialized : gekNotInitialized),
                   "mallocGPU", nullptr);
    return 0;
  }
  if (size == 0) return 0;
  CUdeviceptr pointer = 0;
  // Rounds up to a multiple of 16: 1 becomes 16, 16 stays 16, 17 becomes 32.
  const CUresult result = counted(*driver_).memAlloc(&pointer, (size + 15) & ~static_cast<uint64_t>(15));
  if (result != CUDA_SUCCESS) {
    const uint32_t code = nativeCode(record->deviceNumber, result);
    logError(formatGPUError(code).c_str(), nullptr, -1);
    logError("GPU failed to allocate the requested amount of memory.\n"
             "Try to reduce the amount of used GPU memory in Preferences > Performance.",
             nullptr, -1);
    throw GPUError{code};
  }
  // The statistics get the size asked for, not the rounded one: a request for 17 bytes is entered
  // as 17.
  UpdateMallocGPUStats(record->deviceIndex, reinterpret_cast<uint64_t>(record->context), pointer,
                       static_cast<int64_t>(size));
  return pointer;
}

void CudaApi::freeGPU(uint64_t buffer) {
  // The batch may decline a buffer by returning false, and the free then goes on to the driver.
  if (GPULeafBatch* batch = GPULeafBatch::recording(); batch && batch->recordFree(buffer)) return;
  CudaContextRecord& record = own("freeGPU");
  check(counted(*driver_).memFree(buffer), record.deviceNumber, "freeGPU");
  // Entered with the same device index and context as the allocation, with size 0 for the freed
  // address. It runs only after the driver has accepted the free.
  UpdateMallocGPUStats(record.deviceIndex, reinterpret_cast<uint64_t>(record.context), buffer, 0);
}

// --- page-locked host memory ---

CUresult CudaApi::pushPinnedContext(const char** tag) {
  if (!driver_) {
    *tag = "1";
    return CUDA_ERROR_NOT_INITIALIZED;
  }
  if (pinnedContext) {
    *tag = "3";
    // Both successful paths leave the context on top of this thread's stack, pushed here or
    // created current below. The caller must therefore pop exactly once after success and not at
    // all after a failure.
    return counted(*driver_).ctxPushCurrent(pinnedContext);
  }
  CUdevice device = 0;
  *tag = "1";
  if (const CUresult result = counted(*driver_).deviceGet(&device, pinnedDevice); result != CUDA_SUCCESS) return result;
  *tag = "2";
  CUcontext context = nullptr;
  if (const CUresult result = counted(*driver_).ctxCreate(&context, 0, device); result != CUDA_SUCCESS) return result;
  pinnedContext = context;  // created current
  return CUDA_SUCCESS;
}

// Reports failures and returns null instead of throwing. The lock is held from push to pop, so two
// threads cannot both create the shared context.
void* CudaApi::mallocPinned(uint64_t size) {
  CriticalSectionLock hold(lock);
  const char* tag = nullptr;
  if (const CUresult result = pushPinnedContext(&tag); result != CUDA_SUCCESS) {
    reportGPUError(nativeCode(pinnedDevice, result), "mallocPinned", tag);
    return nullptr;
  }
  void* host = nullptr;
  // The portable flag makes the memory count as page-locked in all contexts, not only in the one
  // used here to allocate it.
  const CUresult allocated = counted(*driver_).memHostAlloc(&host, size, CU_MEMHOSTALLOC_PORTABLE);
  CUcontext popped = nullptr;
  // Popped before either result is looked at, so the caller's own context is current again even
  // when the allocation failed.
  const CUresult pop = counted(*driver_).ctxPopCurrent(&popped);
  if (allocated != CUDA_SUCCESS) {
    reportGPUError(nativeCode(pinnedDevice, allocated), "mallocPinned", "4");
    return nullptr;
  }
  if (pop != CUDA_SUCCESS) {
    // If the pop failed, the memory is given back, as the caller gets null and could not free it.
    counted(*driver_).memFreeHost(host);
    reportGPUError(nativeCode(pinnedDevice, pop), "mallocPinned", "5");
    return nullptr;
  }
  return host;
}

void CudaApi::freePinned(void* host) {
  CriticalSectionLock hold(lock);
  // Without the shared context nothing can have been allocated by mallocPinned, so the call is a
  // misuse and throws.
  if (!pinnedContext) failKind(pinnedDevice, gekFreePinnedWithoutAlloc, "freePinned");
  check(counted(*driver_).ctxPushCurrent(pinnedContext), pinnedDevice, "freePinned", "1");
  const CUresult freed = counted(*driver_).memFreeHost(host);
  CUcontext popped = nullptr;
  const CUresult pop = counted(*driver_).ctxPopCurrent(&popped);
  // Checked after the pop, so a throw does not leave the shared context current. A failed free
  // takes precedence over a failed pop.
  check(freed != CUDA_SUCCESS ? freed : pop, pinnedDevice, "freePinned", "3");
}

// Page-locks memory the caller already owns. Failures past the init check give false without a
// report, so the caller can carry on with ordinary memory.
bool CudaApi::pinMemory(void* host, uint64_t size) {
  if (!initialized) {
    reportGPUError(GPUError::makeCode(kNoDevice, gekNotInitialized), "pinMemory", nullptr);
    return false;
  }
  CriticalSectionLock hold(lock);
  const char* tag = nullptr;
  if (pushPinnedContext(&tag) != CUDA_SUCCESS) return false;
  const CUresult registered = counted(*driver_).memHostRegister(host, size, CU_MEMHOSTREGISTER_PORTABLE);
  CUcontext popped = nullptr;
  const CUresult pop = counted(*driver_).ctxPopCurrent(&popped);
  // Undoes the registration when only the pop failed, so false always means that the memory is not
  // left pinned by this call.
  if (registered == CUDA_SUCCESS && pop != CUDA_SUCCESS) counted(*driver_).memHostUnregister(host);
  return registered == CUDA_SUCCESS && pop == CUDA_SUCCESS;
}

void CudaApi::unpinMemory(void* host) {
  CriticalSectionLock hold(lock);
  if (!pinnedContext) failKind(pinnedDevice, gekFreePinnedWithoutAlloc, "unpinMemory");
  // Apart from the missing-context misuse above, driver failures are ignored here and the caller
  // learns nothing of them.
  if (counted(*driver_).ctxPushCurrent(pinnedContext) != CUDA_SUCCESS) return;
  counted(*driver_).memHostUnregister(host);
  CUcontext popped = nullptr;
  counted(*driver_).ctxPopCurrent(&popped);
}
