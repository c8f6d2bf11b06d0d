// OpenCLApi: the per-thread context records, program building, parking and
// resuming, copies, queues, events, timing, synchronisation and device memory.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/runtime/error_log.h"
#include "gpu/device/gpu_call_counters.h"
#include "gpu/device/gpu_leaf_batch.h"
#include "gpu/device/gpu_malloc_stats.h"
#include "gpu/device/opencl_api.h"
#include "gpu/filterkernels/gpu_filter_api.h"

namespace {

// Everything thrown through here is already reported. loadModule is the exception: it throws bare
// GPUErrors, which createContext reports after cleaning up.
[[noreturn]] void fail(uint32_t code, const char* operation, const char* tag) {
  reportGPUError(code, operation, tag);
  throw GPUError{code};
}

inline uint8_t deviceByteOf(const OpenCLContextRecord& record) { return static_cast<uint8_t>(record.deviceNumber | 0x80); }

inline uint32_t nativeCode(const OpenCLContextRecord& record, cl_int result) {
  return GPUError::makeCode(deviceByteOf(record), gekNativeError, result);
}

// Reports and throws a native failure of the record's device.
inline void check(const OpenCLContextRecord& record, cl_int result, const char* operation, const char* tag) {
  if (result != CL_SUCCESS) fail(nativeCode(record, result), operation, tag);
}

inline cl_mem memOf(uint64_t handle) { return reinterpret_cast<cl_mem>(handle); }
inline cl_event eventOf(GPUEvent event) { return static_cast<cl_event>(event); }

constexpr uint32_t kNoContext = GPUError::makeCode(kUnknownOpenCLDevice, gekThreadIsNotInitialized);
constexpr uint32_t kNotInitialized = GPUError::makeCode(kUnknownOpenCLDevice, gekNotInitialized);

}  // namespace

// Walks from the end because destroyContext closes the gap in the table: going down, the records
// still to be visited keep their index. The destroying thread must own no context, since
// acquireContext refuses a thread that has one.
OpenCLApi::~OpenCLApi() {
  // Parked contexts go with the object; contexts still held by a thread are
  // left to it.
  for (int32_t i = contextCount - 1; i >= 0; --i) {
    OpenCLContextRecord* record = nullptr;
    {
      CriticalSectionLock hold(lock);
      if (i >= contextCount) continue;
      record = contexts[i];
      if (record->ownerThread != 0 || !record->currentQueue) continue;
    }
    try {
      // destroyContext works on the calling thread's record, so the parked context is taken over
      // first. lock is already released here, as both calls take it themselves.
      acquireContext(record->currentQueue);
      destroyContext();
    } catch (const GPUError&) {
      // Reported where it happened; the next record is tried.
    }
  }
  clearDeviceTables();
  lock.checkReleased();
  callLock.checkReleased();
}

// A thread owns at most one record, because createContext and acquireContext refuse a thread that
// has one. The pointer is used after lock is released; that holds because the owning thread is the
// one that changes or deletes its record.
OpenCLContextRecord* OpenCLApi::findOwnedRecord() {
  const uint64_t self = gpuThreadId();
  CriticalSectionLock hold(lock);
  for (int32_t i = 0; i < contextCount; ++i)
    if (contexts[i]->ownerThread == self) return contexts[i];
  return nullptr;
}

OpenCLContextRecord* OpenCLApi::findRecord(const char* operation) {
  if (!initialized) fail(kNotInitialized, operation, nullptr);
  OpenCLContextRecord* record = findOwnedRecord();
  if (!record) fail(kNoContext, operation, nullptr);
  return record;
}

uint8_t OpenCLApi::currentDeviceByte() {
  OpenCLContextRecord* record = initialized ? findOwnedRecord() : nullptr;
  return record ? deviceByteOf(*record) : kUnknownOpenCLDevice;
}

cl_command_queue OpenCLApi::queue() { return findRecord("queue")->currentQueue; }
cl_context OpenCLApi::context() { return findRecord("context")->context; }
// Clears the flag that ensureSynchronized tests, so that the next call there waits for the
// launched work.
void OpenCLApi::markAsNotSynchronized() { findRecord("markAsNotSynchronized")->synchronized = 0; }

// Takes the record out of the table without deleting it, keeping the order of the rest: A, B, C
// without A becomes B, C, null. An unlisted record changes nothing.
void OpenCLApi::removeRecord(OpenCLContextRecord* record) {
  CriticalSectionLock hold(lock);
  for (int32_t i = 0; i < contextCount; ++i) {
    if (contexts[i] != record) continue;
    for (int32_t k = i + 1; k < contextCount; ++k) contexts[k - 1] = contexts[k];
    contexts[--contextCount] = nullptr;
    break;
  }
}

// Writes the image to a temporary file, creates the program from the text in memory, builds it and
// lets the set look up its kernels. A failure leaves as an unreported GPUError; tag, where set,
// names the step or carries the start of the build log.
void OpenCLApi::loadModule(OpenCLContextRecord& record, int32_t j, const char* temporaryFolder, std::string& tag) {
  const OpenCLModuleEntry& entry = openCLModuleRegistry.entries[j];
  const uint8_t byte = deviceByteOf(record);
  const void* image = nullptr;
  uint64_t size = 0;
  if (!entry.getModuleImage || !entry.getModuleImage(&image, &size) || !image)
    throw GPUError{GPUError::makeCode(byte, gekGetModuleFailed)};

  // The image passes through a temporary file, as on the platform that
  // builds programs from a file; the program itself is made from the text.
  const uint32_t noFile = GPUError::makeCode(byte, gekCouldNotCreateTempFile);
  const char* folder = temporaryFolder ? temporaryFolder : "";
  if (std::strlen(folder) > kMaxTemporaryFolderLength) {
    tag = "1";
    throw GPUError{noFile};
  }
  // Holds the longest path exactly: 1011 bytes of folder, 14 of "/gpu_XXXXXX.bc" and the
  // terminator make 1026.
  char path[1026];
  std::snprintf(path, sizeof path, "%s/gpu_XXXXXX.bc", folder);
  // The 3 is the length of ".bc": mkstemps replaces the six X before it and creates the file.
  const int descriptor = mkstemps(path, 3);
  if (descriptor < 0) {
    tag = "1";
    throw GPUError{noFile};
  }
  FILE* file = fdopen(descriptor, "wb");
  if (!file) {
    close(descriptor);
    unlink(path);
    tag = "2";
    throw GPUError{noFile};
  }
  const bool written = std::fwrite(image, 1, size, file) == size;
  // fclose stands first so that it runs even after a short write; it also flushes, so a full disk
  // may show only here.
  if (std::fclose(file) != 0 || !written) {
    unlink(path);
    tag = "2";
    throw GPUError{noFile};
  }

  const char* text = static_cast<const char*>(image);
  const size_t length = static_cast<size_t>(size);
  cl_int result = CL_SUCCESS;
  cl_program program = counted(openCL).clCreateProgramWithSource(record.context, 1, &text, &length, &result);
  // Removed before the result is looked at, so the file goes on success and failure alike.
  unlink(path);
  // A null program with a success result is given CL_INVALID_PROGRAM, so the thrown code never
  // reads as success.
  if (result != CL_SUCCESS || !program) {
    tag.clear();
    throw GPUError{nativeCode(record, result != CL_SUCCESS ? result : CL_INVALID_PROGRAM)};
  }
  // Stored before the build, so that destroyContext releases the program when the build or the
  // kernel lookup fails.
  record.programs[j] = program;
  result = counted(openCL).clBuildProgram(program, 1, &record.deviceId, kBuildOptions, nullptr, nullptr);
  if (result != CL_SUCCESS) {
    tag.clear();
    size_t logSize = 0;
    if (counted(openCL).clGetProgramBuildInfo(program, record.deviceId, CL_PROGRAM_BUILD_LOG, 0, nullptr, &logSize) ==
            CL_SUCCESS &&
        logSize > 0) {
      std::vector<char> log(logSize + 1, '\0');
      if (counted(openCL).clGetProgramBuildInfo(program, record.deviceId, CL_PROGRAM_BUILD_LOG, logSize, log.data(),
                                       nullptr) == CL_SUCCESS) {
        const size_t shown = std::strlen(log.data());
        // At most 51 characters of the log go into the report; a log of one character, such as a
        // lone line break, is left out.
        if (shown > 1) tag.assign(log.data(), shown < 51 ? shown : 51);
      }
    }
    throw GPUError{nativeCode(record, result)};
  }
  if (!entry.lookupKernels || !entry.lookupKernels(record.deviceNumber, record.deviceId, program))
    throw GPUError{GPUError::makeCode(byte, gekInitThreadDataFailed)};
}

// Runs in stages: checks, device queries with context and default queue, entry into the table,
// then the kernel modules. Before the entry a failure is cleaned up on the spot, because
// destroyContext finds only listed records; after it destroyContext does the work.
void OpenCLApi::createContext(uint8_t deviceNumber, uint8_t deviceIndex, const char* temporaryFolder,
                              int64_t profiling) {
  const uint8_t byte = static_cast<uint8_t>(deviceNumber | 0x80);
  if (!initialized) fail(GPUError::makeCode(byte, gekNotInitialized), "createContext", nullptr);
  if (findOwnedRecord()) fail(GPUError::makeCode(byte, gekAlreadyInitialized), "createContext", nullptr);
  if (deviceNumber >= deviceCount) fail(GPUError::makeCode(byte, gekInvalidDeviceRequested), "createContext", nullptr);
  const uint32_t tableFull = GPUError::makeCode(byte, gekNotSupported);
  {
    // An early look, to refuse before any device object is made. lock is not kept across the
    // OpenCL calls, so the count is tested again when the record is entered.
    CriticalSectionLock hold(lock);
    if (contextCount >= kMaxContexts) fail(tableFull, "createContext", nullptr);
  }

  auto* record = new OpenCLContextRecord;
  record->deviceNumber = deviceNumber;
  record->deviceIndex = deviceIndex;
  record->profiling = profiling != 0 ? 1 : 0;
  record->deviceId = deviceIds[deviceNumber];
  uint32_t code = 0;
  const char* tag = nullptr;
  {
    CallLockScope hold(*this);
    const cl_device_id device = record->deviceId;
    size_t size = 0;
    cl_int result = counted(openCL).clGetDeviceInfo(device, CL_DEVICE_MAX_WORK_GROUP_SIZE, sizeof record->maxWorkGroupSize,
                                           &record->maxWorkGroupSize, nullptr);
    if (result != CL_SUCCESS) {
      code = nativeCode(*record, result), tag = "1";
    } else if ((result = counted(openCL).clGetDeviceInfo(device, CL_DEVICE_EXTENSIONS, 0, nullptr, &size)) != CL_SUCCESS) {
      code = nativeCode(*record, result), tag = "2";
    } else {
      std::vector<char> extensions(size + 1, '\0');
      if ((result = counted(openCL).clGetDeviceInfo(device, CL_DEVICE_EXTENSIONS, size, extensions.data(), nullptr)) !=
          CL_SUCCESS) {
        code = nativeCode(*record, result), tag = "3";
      } else {
        record->byteAddressableStore = std::strstr(extensions.data(), "cl_khr_byte_addressable_store") ? 1 : 0;
        record->context = counted(openCL).clCreateContext(contextProperties, 1, &device, nullptr, nullptr, &result);
        if (result != CL_SUCCESS || !record->context) {
          code = nativeCode(*record, result != CL_SUCCESS ? result : CL_INVALID_CONTEXT), tag = "C";
          record->context = nullptr;
        } else {
          // timeBetweenEvents and getEventTimestamp depend on this flag: OpenCL gives no times for
          // a queue created without profiling. createStream passes the same choice on to its
          // queues.
          const cl_command_queue_properties properties = record->profiling ? CL_QUEUE_PROFILING_ENABLE : 0;
          record->defaultQueue = counted(openCL).clCreateCommandQueue(record->context, device, properties, &result);
          if (result != CL_SUCCESS || !record->defaultQueue) {
            code = nativeCode(*record, result != CL_SUCCESS ? result : CL_INVALID_COMMAND_QUEUE), tag = "4";
            // The record is not listed yet, so the context has to be released here.
            counted(openCL).clReleaseContext(record->context);
            record->context = nullptr;
            record->defaultQueue = nullptr;
          }
        }
      }
    }
  }
  if (code == 0) {
    CriticalSectionLock hold(lock);
    if (contextCount >= kMaxContexts) {
      code = tableFull;
    } else {
      record->ownerThread = gpuThreadId();
      record->currentQueue = record->defaultQueue;
      contexts[contextCount++] = record;
    }
  }
  if (code == tableFull) {
    // Another thread took the last record meanwhile.
    CallLockScope calls(*this);
    counted(openCL).clReleaseCommandQueue(record->defaultQueue);
    counted(openCL).clReleaseContext(record->context);
  }
  if (code != 0) {
    delete record;
    fail(code, "createContext", tag);
  }

  std::string moduleTag;
  try {
    // The scope sits inside the try block: unwinding gives callLock back before destroyContext in
    // the handler asks for it again.
    CallLockScope hold(*this);
    for (int32_t j = 0; j < openCLModuleRegistry.count; ++j) {
      loadModule(*record, j, temporaryFolder, moduleTag);
      // Counts the sets whose lookup succeeded. If set 2 fails, the value stays 2: destroyContext
      // then calls releaseThreadData for sets 0 and 1 but releases the programs of 0 to 2.
      record->modulesLoaded = j + 1;
    }
  } catch (const GPUError& error) {
    destroyContext();
    fail(error.code, "createContext", moduleTag.c_str());
  }
}

// Waits for nothing: queued work and the synchronized flag stay with the record. The key is copied
// under the lock, because once ownerThread is 0 another thread may claim the record.
void OpenCLApi::releaseContext(GPUContext* parked) {
  OpenCLContextRecord* record = findRecord("releaseContext");
  GPUContext key;
  {
    CriticalSectionLock hold(lock);
    key = record->currentQueue;
    record->ownerThread = 0;
  }
  if (parked) *parked = key;
  for (int32_t j = 0; j < openCLModuleRegistry.count; ++j)
    if (openCLModuleRegistry.entries[j].detachThreadData) openCLModuleRegistry.entries[j].detachThreadData(key);
}

// Searching and claiming happen under one lock, so two threads cannot take the same context. A
// null key skips the loop and ends as gekInvalidGPUContext, as does the key of a context still in
// use.
void OpenCLApi::acquireContext(GPUContext parked) {
  if (!initialized) fail(kNotInitialized, "acquireContext", nullptr);
  if (OpenCLContextRecord* own = findOwnedRecord())
    fail(GPUError::makeCode(deviceByteOf(*own), gekAlreadyInitialized), "acquireContext", nullptr);
  bool found = false;
  {
    CriticalSectionLock hold(lock);
    for (int32_t i = 0; i < contextCount && parked; ++i) {
      OpenCLContextRecord* record = contexts[i];
      if (record->ownerThread == 0 && record->currentQueue == parked) {
        record->ownerThread = gpuThreadId();
        found = true;
        break;
      }
    }
  }
  if (!found) fail(GPUError::makeCode(kUnknownOpenCLDevice, gekInvalidGPUContext), "acquireContext", nullptr);
  for (int32_t j = 0; j < openCLModuleRegistry.count; ++j)
    if (openCLModuleRegistry.entries[j].attachThreadData) openCLModuleRegistry.entries[j].attachThreadData(parked);
}

// Releases in the order of dependence: the sets' thread data, the programs, the queues, the
// context. A failing release does not stop the rest; the first failure is remembered and raised at
// the end, when the record is already gone.
void OpenCLApi::destroyContext() {
  OpenCLContextRecord* record = findRecord("destroyContext");
  uint32_t code = 0;
  const char* tag = nullptr;
  auto remember = [&](cl_int result, const char* step) {
    if (result != CL_SUCCESS && code == 0) code = nativeCode(*record, result), tag = step;
  };
  {
    CallLockScope hold(*this);
    for (int32_t j = 0; j < record->modulesLoaded && j < openCLModuleRegistry.count; ++j)
      if (openCLModuleRegistry.entries[j].releaseThreadData) openCLModuleRegistry.entries[j].releaseThreadData();
    for (int32_t j = 0; j < OpenCLModuleRegistry::kMaxModules; ++j) {
      if (!record->programs[j]) continue;
      remember(counted(openCL).clReleaseProgram(record->programs[j]), "1");
      record->programs[j] = nullptr;
    }
    // Every queue of the context goes, each once: the created ones still
    // listed, then the default queue.
    for (int32_t q = 0; q < record->createdQueueCount; ++q) remember(counted(openCL).clReleaseCommandQueue(record->createdQueues[q]), "2");
    record->createdQueueCount = 0;
    if (record->defaultQueue) remember(counted(openCL).clReleaseCommandQueue(record->defaultQueue), "2");
    if (record->context) remember(counted(openCL).clReleaseContext(record->context), "C");
  }
  // Read before the record is deleted. After a partial load, release failures are swallowed so
  // that createContext can report the failure that caused the clean-up.
  const bool complete = record->modulesLoaded == openCLModuleRegistry.count;
  // Unlisted first, or a search by another thread could read freed memory.
  removeRecord(record);
  delete record;
  if (complete && code != 0) fail(code, "destroyContext", tag);
}

// ---- copies

void OpenCLApi::memcpyHtoD(const void* host, uint64_t buffer, uint64_t offset, uint32_t size) {
  // While a batch records, the upload is handed to it, and this method touches neither the upload
  // counter nor the device.
  if (GPULeafBatch* batch = GPULeafBatch::recording()) return batch->recordUpload(host, buffer, offset, size);
  countGpuUpload();
  OpenCLContextRecord* record = findRecord("memcpyHtoD");
  cl_int result;
  {
    CallLockScope hold(*this);
    // CL_TRUE makes the write blocking, so host may be reused on return. The queue runs in order,
    // so its earlier commands are finished too, and the synchronized flag can be set.
    result = counted(openCL).clEnqueueWriteBuffer(record->currentQueue, memOf(buffer), CL_TRUE, offset, size, host, 0, nullptr,
                                         nullptr);
  }
  check(*record, result, "memcpyHtoD", "3");
  record->synchronized = 1;
}

void OpenCLApi::memcpyDtoH(uint64_t buffer, uint64_t offset, void* host, uint32_t size) {
  if (GPULeafBatch* batch = GPULeafBatch::recording()) return batch->recordDownload(buffer, offset, host, size);
  countGpuDownload();
  OpenCLContextRecord* record = findRecord("memcpyDtoH");
  cl_int result;
  {
    CallLockScope hold(*this);
    result = counted(openCL).clEnqueueReadBuffer(record->currentQueue, memOf(buffer), CL_TRUE, offset, size, host, 0, nullptr,
                                        nullptr);
  }
  check(*record, result, "memcpyDtoH", "3");
  record->synchronized = 1;
}

void OpenCLApi::memcpyDtoD(uint64_t source, uint64_t sourceOffset, uint64_t destination, uint64_t destinationOffset,
                           uint32_t size) {
  if (GPULeafBatch* batch = GPULeafBatch::recording()) return batch->recordCopy(source, sourceOffset, destination, destinationOffset, size);
  OpenCLContextRecord* record = findRecord("memcpyDtoD");
  cl_int result;
  {
    CallLockScope hold(*this);
    result = counted(openCL).clEnqueueCopyBuffer(record->currentQueue, memOf(source), memOf(destination), sourceOffset,
                                        destinationOffset, size, 0, nullptr, nullptr);
  }
  check(*record, result, "memcpyDtoD", nullptr);
  record->synchronized = 0;
}

void OpenCLApi::memcpyDtoDRect(uint64_t source, uint64_t sourceOffset, uint64_t sourceX, uint64_t sourceRow,
                               uint64_t sourcePitch, uint64_t destination, uint64_t destinationOffset,
                               uint64_t destinationX, uint64_t destinationRow, uint64_t destinationPitch,
                               uint64_t widthBytes, uint64_t rows) {
  if (GPULeafBatch::recording()) GPULeafBatch::unrecordable("memcpyDtoDRect");
  if (platformVersion <= 100) return;  // the rectangle copy needs OpenCL 1.1
  OpenCLContextRecord* record = findRecord("memcpyDtoDRect");
  if (deviceCLVersions[record->deviceNumber] <= 100) return;
  // OpenCL finds the first byte as row times pitch plus the first element, so the linear offset is
  // folded into that element. Offset 4096, X 16, row 2 and pitch 256 start at 4096 + 16 + 512 =
  // 4624.
  const size_t sourceOrigin[3] = {static_cast<size_t>(sourceOffset + sourceX), static_cast<size_t>(sourceRow), 0};
  const size_t destinationOrigin[3] = {static_cast<size_t>(destinationOffset + destinationX),
                                       static_cast<size_t>(destinationRow), 0};
  const size_t region[3] = {static_cast<size_t>(widthBytes), static_cast<size_t>(rows), 1};
  cl_int result;
  {
    CallLockScope hold(*this);
    result = counted(openCL).clEnqueueCopyBufferRect(record->currentQueue, memOf(source), memOf(destination), sourceOrigin,
                                            destinationOrigin, region, sourcePitch, 0, destinationPitch, 0, 0,
                                            nullptr, nullptr);
  }
  check(*record, result, "memcpyDtoDRect", nullptr);
  record->synchronized = 0;
}

void OpenCLApi::memcpyHtoDRect(const void*, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                               uint64_t, uint64_t, uint64_t) {}

void OpenCLApi::memcpyDtoHRect(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, void*, uint64_t, uint64_t, uint64_t,
                               uint64_t, uint64_t) {}

// ---- streams and events

GPUStream OpenCLApi::createStream() {
  OpenCLContextRecord* record = findRecord("createStream");
  if (record->createdQueueCount >= OpenCLContextRecord::kMaxCreatedQueues)
    fail(GPUError::makeCode(deviceByteOf(*record), gekNotSupported), "createStream", nullptr);
  cl_int result = CL_SUCCESS;
  cl_command_queue queue;
  {
    CallLockScope hold(*this);
    queue = counted(openCL).clCreateCommandQueue(record->context, record->deviceId,
                                        record->profiling ? CL_QUEUE_PROFILING_ENABLE : 0, &result);
  }
  if (result == CL_SUCCESS && !queue) result = CL_INVALID_COMMAND_QUEUE;
  check(*record, result, "createStream", nullptr);
  // Listing the queue is what makes synchronize wait for it and destroyContext release it. It
  // becomes current only through setCurrentStream.
  record->createdQueues[record->createdQueueCount++] = queue;
  return queue;
}

void OpenCLApi::destroyStream(GPUStream stream) {
  OpenCLContextRecord* record = findRecord("destroyStream");
  const auto queue = static_cast<cl_command_queue>(stream);
  int32_t listed = -1;
  for (int32_t q = 0; q < record->createdQueueCount; ++q)
    if (record->createdQueues[q] == queue) listed = q;
  // Only queues made by createStream are destroyed here; the default queue
  // lives as long as its context.
  if (listed < 0) fail(GPUError::makeCode(deviceByteOf(*record), gekInvalidGPUContext), "destroyStream", "R");
  cl_int finished, released;
  {
    CallLockScope hold(*this);
    finished = counted(openCL).clFinish(queue);
    released = counted(openCL).clReleaseCommandQueue(queue);
  }
  if (released == CL_SUCCESS) {
    // Gone, whatever the finish said: it must not be released again. A
    // queue whose release failed stays listed for destroyContext.
    if (record->currentQueue == queue) record->currentQueue = record->defaultQueue;
    for (int32_t q = listed + 1; q < record->createdQueueCount; ++q) record->createdQueues[q - 1] = record->createdQueues[q];
    record->createdQueues[--record->createdQueueCount] = nullptr;
  }
  check(*record, finished, "destroyStream", "F");
  check(*record, released, "destroyStream", "R");
}

// The current queue is also the parking key, so releaseContext after this call hands out the new
// stream.
void OpenCLApi::setCurrentStream(GPUStream stream) {
  OpenCLContextRecord* record = findRecord("setCurrentStream");
  // No stream means the context's own queue.
  record->currentQueue = stream ? static_cast<cl_command_queue>(stream) : record->defaultQueue;
}

// The parameter is ignored: whether an event carries times was settled by the profiling choice in
// createContext. As the dummy kernel joins an in-order queue, its event completes after the work
// queued there before it.
GPUEvent OpenCLApi::createEvent(bool) {
  if (GPULeafBatch::recording()) GPULeafBatch::unrecordable("createEvent");
  OpenCLContextRecord* record = findRecord("createEvent");
  GPUFilterAPI* filters = filterKernelSets[gakOpenCL];
  if (!filters) fail(GPUError::makeCode(deviceByteOf(*record), gekKernelNotFound), "createEvent", nullptr);
  GPUEvent event = filters->enqueueDummyKernel();
  // Without the flush OpenCL may hold the kernel back, and a caller polling getEventStatus could
  // wait for ever.
  counted(openCL).clFlush(record->currentQueue);  // only hands the work over; its result does not matter
  record->synchronized = 0;
  return event;
}

void OpenCLApi::destroyEvent(GPUEvent* event) {
  OpenCLContextRecord* record = findRecord("destroyEvent");
  cl_int result;
  {
    CallLockScope hold(*this);
    // The caller's handle is cleared before the result is checked, so a failure does not leave it
    // holding a released event.
    result = counted(openCL).clReleaseEvent(eventOf(*event));
  }
  *event = nullptr;
  check(*record, result, "destroyEvent", nullptr);
}

// Makes the queue wait, not the calling thread: commands queued after the marker start once the
// event is complete. Releasing it at once is allowed, as OpenCL keeps an event while queued
// commands still wait for it.
void OpenCLApi::waitAndDestroyEvent(GPUEvent* event) {
  OpenCLContextRecord* record = findRecord("waitAndDestroyEvent");
  cl_int marked, released;
  {
    CallLockScope hold(*this);
    const cl_event wait = eventOf(*event);
    marked = counted(openCL).clEnqueueMarkerWithWaitList(record->currentQueue, 1, &wait, nullptr);
    released = counted(openCL).clReleaseEvent(wait);
  }
  *event = nullptr;
  check(*record, marked, "waitAndDestroyEvent", "W");
  check(*record, released, "waitAndDestroyEvent", "R");
}

// Measures from the end of one command to the end of the other. OpenCL counts nanoseconds and the
// result is in microseconds: 5,000,000 and 7,500,000 give 2500. Subtracting as double lets a
// reversed pair come out negative instead of wrapping round.
int64_t OpenCLApi::timeBetweenEvents(GPUEvent start, GPUEvent end) {
  OpenCLContextRecord* record = findRecord("timeBetweenEvents");
  cl_ulong first = 0, second = 0;
  cl_int firstResult, secondResult = CL_SUCCESS;
  {
    CallLockScope hold(*this);
    firstResult =
        counted(openCL).clGetEventProfilingInfo(eventOf(start), CL_PROFILING_COMMAND_END, sizeof first, &first, nullptr);
    if (firstResult == CL_SUCCESS)
      secondResult =
          counted(openCL).clGetEventProfilingInfo(eventOf(end), CL_PROFILING_COMMAND_END, sizeof second, &second, nullptr);
  }
  check(*record, firstResult, "timeBetweenEvents", "PIS");
  check(*record, secondResult, "timeBetweenEvents", "PIF");
  return static_cast<int64_t>((static_cast<double>(second) - static_cast<double>(first)) / 1000.0);
}

// Takes the start of the command, where timeBetweenEvents takes the end, and cuts to whole
// microseconds: 1,234,567 ns gives 1234.
int64_t OpenCLApi::getEventTimestamp(GPUEvent event) {
  OpenCLContextRecord* record = findRecord("getEventTimestamp");
  cl_ulong start = 0;
  cl_int result;
  {
    CallLockScope hold(*this);
    result = counted(openCL).clGetEventProfilingInfo(eventOf(event), CL_PROFILING_COMMAND_START, sizeof start, &start, nullptr);
  }
  check(*record, result, "getEventTimestamp", "PIS");
  return static_cast<int64_t>(static_cast<double>(start) / 1000.0);
}

bool OpenCLApi::getEventStatus(GPUEvent event) {
  OpenCLContextRecord* record = findRecord("getEventStatus");
  cl_int status = 0;
  // The starting value 0 equals CL_COMPLETE, so a failed query has to throw here before the
  // comparison.
  check(*record,
        counted(openCL).clGetEventInfo(eventOf(event), CL_EVENT_COMMAND_EXECUTION_STATUS, sizeof status, &status, nullptr),
        "getEventStatus", "EI");
  return status == CL_COMPLETE;
}

// Blocks the calling thread for this event alone. The synchronized flag is left as it is, since
// later work may still be running.
void OpenCLApi::waitForGPUEventOnCPU(GPUEvent event) {
  OpenCLContextRecord* record = findRecord("waitForGPUEventOnCPU");
  const cl_event wait = eventOf(event);
  check(*record, counted(openCL).clWaitForEvents(1, &wait), "waitForGPUEventOnCPU", "WE");
}

void OpenCLApi::synchronize() {
  if (GPULeafBatch::recording()) return;  // nothing reached the device
  OpenCLContextRecord* record = findRecord("synchronize");
  // Every queue is finished even after one has failed, and the first failure is kept. An empty tag
  // means the default queue, "A" the first created queue, "C" the third.
  cl_int first = CL_SUCCESS;
  std::string tag;
  {
    CallLockScope hold(*this);
    first = counted(openCL).clFinish(record->defaultQueue);
    for (int32_t q = 0; q < record->createdQueueCount; ++q) {
      const cl_int result = counted(openCL).clFinish(record->createdQueues[q]);
      if (result != CL_SUCCESS && first == CL_SUCCESS) {
        first = result;
        // "A" + q; past "Z" the letters run on through the character set.
        tag.assign(1, static_cast<char>('A' + q));
      }
    }
  }
  check(*record, first, "synchronize", tag.c_str());
  record->synchronized = 1;
}

void OpenCLApi::ensureSynchronized() {
  if (GPULeafBatch::recording()) return;
  OpenCLContextRecord* record = findRecord("ensureSynchronized");
  if (!record->synchronized) synchronize();
}

// ---- device memory

uint64_t OpenCLApi::mallocGPU(uint64_t size) {
  if (GPULeafBatch* batch = GPULeafBatch::recording()) return batch->recordAllocation(size);
  if (size == 0) return 0;  // nothing to allocate: no call and no record
  OpenCLContextRecord* record = initialized ? findOwnedRecord() : nullptr;
  // A missing context is reported and answered with 0, while a refused allocation below throws;
  // callers have to handle both.
  if (!record) {
    reportGPUError(initialized ? kNoContext : kNotInitialized, "mallocGPU", nullptr);
    return 0;
  }
  cl_int result = CL_SUCCESS;
  cl_mem buffer;
  {
    CallLockScope hold(*this);
    // Rounded up to a multiple of 16: 100 bytes become 112 and 112 stay 112. The statistics below
    // receive the size asked for.
    buffer = counted(openCL).clCreateBuffer(record->context, CL_MEM_READ_WRITE, static_cast<size_t>((size + 15) & ~uint64_t{15}),
                                   nullptr, &result);
  }
  if (result == CL_SUCCESS && !buffer) result = CL_MEM_OBJECT_ALLOCATION_FAILURE;
  if (result != CL_SUCCESS) {
    const uint32_t code = nativeCode(*record, result);
    logError(formatGPUError(code).c_str(), nullptr, -1);
    logError(
        "GPU failed to allocate the requested amount of memory.\nTry to reduce the amount of used GPU memory in "
        "Preferences > Performance.",
        nullptr, -1);
    throw GPUError{code};
  }
  const auto handle = reinterpret_cast<uint64_t>(buffer);
  // Booked under the default queue, which stays the same for the life of the context while the
  // current queue may change. freeGPU must use the same key.
  UpdateMallocGPUStats(record->deviceIndex, reinterpret_cast<uint64_t>(record->defaultQueue), handle,
                       static_cast<int64_t>(size));
  return handle;
}

void OpenCLApi::freeGPU(uint64_t buffer) {
  // A false answer from recordFree lets the release go through to the device even while a batch
  // records.
  if (GPULeafBatch* batch = GPULeafBatch::recording(); batch && batch->recordFree(buffer)) return;
  OpenCLContextRecord* record = findRecord("freeGPU");
  cl_int result;
  {
    CallLockScope hold(*this);
    result = counted(openCL).clReleaseMemObject(memOf(buffer));
  }
  check(*record, result, "freeGPU", nullptr);
  // The entry is booked with size 0 once the release has succeeded; a failed one throws before
  // this and leaves the statistics alone.
  UpdateMallocGPUStats(record->deviceIndex, reinterpret_cast<uint64_t>(record->defaultQueue), buffer, 0);
}

// Pinned memory is not offered: the request is reported and answered with null, without throwing.
void* OpenCLApi::mallocPinned(uint64_t) {
  reportGPUError(GPUError::makeCode(kUnknownOpenCLDevice, gekNotSupported), "mallocPinned", nullptr);
  return nullptr;
}

// Throws, because no pointer can have come from mallocPinned here.
void OpenCLApi::freePinned(void*) {
  fail(GPUError::makeCode(kUnknownOpenCLDevice, gekNotSupported), "freePinned", nullptr);
}

// ---- queries on the calling thread's context

int32_t OpenCLApi::getCurrentDeviceVersion() {
  return deviceGenerations[findRecord("getDeviceVersion")->deviceNumber];
}

uint32_t OpenCLApi::getMaxWorkGroupSize() {
  return static_cast<uint32_t>(findRecord("getMaxWorkGroupSize")->maxWorkGroupSize);
}

uint8_t OpenCLApi::getCurrentDeviceNumber() { return findRecord("getCurrentDeviceNumber")->deviceNumber; }

bool OpenCLApi::getByteAddressableStoreSupported() {
  return findRecord("getByteAddressableStoreSupported")->byteAddressableStore != 0;
}

// Answers false without a context, where getMaxWorkGroupSize would throw.
bool OpenCLApi::canUploadRect() {
  OpenCLContextRecord* record = initialized ? findOwnedRecord() : nullptr;
  return record && record->rectUpload;
}

bool OpenCLApi::canDownloadRect() {
  OpenCLContextRecord* record = initialized ? findOwnedRecord() : nullptr;
  return record && record->rectDownload;
}

// Shares the download flag; the record has none for transfers.
bool OpenCLApi::canTransferRect() { return canDownloadRect(); }
