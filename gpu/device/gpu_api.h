#pragma once
// The abstract device interface. One implementation exists per programming
// interface (CUDA, OpenCL), at most one object of each, kept in gpuApis; an
// entry is null when that interface has no usable device. Every operation
// that touches device memory, streams or events works on the calling
// thread's context and throws GPUError on failure unless stated otherwise.
//
// The virtual operations are declared in the interface's slot order.
#include <cstdint>

#include "engine/runtime/gpu_memory_stack.h"
#include "gpu/device/gpu_error.h"

enum GPUApiKind : int32_t {
  gakCuda = 0,
  gakOpenCL = 1,
};

using GPUStream = void*;
using GPUEvent = void*;

// The calling thread's POSIX thread identity: the owner key of contexts and slots.
uint64_t gpuThreadId();

class GPUApi {
 public:
  // Host memory into a device buffer (asynchronous on the current stream when one is set).
  virtual void memcpyHtoD(const void* host, uint64_t buffer, uint64_t offset, uint32_t size) = 0;
  // Device memory to the host.
  virtual void memcpyDtoH(uint64_t buffer, uint64_t offset, void* host, uint32_t size) = 0;
  // Device to device.
  virtual void memcpyDtoD(uint64_t source, uint64_t sourceOffset, uint64_t destination, uint64_t destinationOffset,
                          uint32_t size) = 0;
  virtual GPUApiKind getApiKind() = 0;

  virtual GPUStream createStream() = 0;
  // A destroyed current stream leaves the context without a current stream.
  virtual void destroyStream(GPUStream stream) = 0;
  // Stream of the calling thread's later copies, events and launches (null = none).
  virtual void setCurrentStream(GPUStream stream) = 0;
  // Records a new event on the current stream.
  virtual GPUEvent createEvent(bool withoutTiming) = 0;
  // Destroys the event and nulls the caller's variable.
  virtual void destroyEvent(GPUEvent* event) = 0;
  // Waits for the event, destroys it and nulls the caller's variable.
  virtual void waitAndDestroyEvent(GPUEvent* event) = 0;

  // Waits for all work of the calling thread's context.
  virtual void synchronize() = 0;
  // synchronize() only when work was issued since the last one.
  virtual void ensureSynchronized() = 0;

  // Device memory of the size raised to a multiple of 16; size 0 gives 0.
  virtual uint64_t mallocGPU(uint64_t size) = 0;
  virtual void freeGPU(uint64_t buffer) = 0;
  // Page-locks existing host memory; false on failure (never throws).
  virtual bool pinMemory(void* host, uint64_t size) = 0;
  // Undoes pinMemory; failures are not thrown.
  virtual void unpinMemory(void* host) = 0;
  // Whether rectangle copies to / from the device exist.
  virtual bool canUploadRect() = 0;
  virtual bool canDownloadRect() = 0;

  virtual ~GPUApi();

  // Copies over buffer references: byte offset = index << shift.
  void copyToBuffer(const void* host, const GPUBufferRef& destination, uint32_t size);
  void copyFromBuffer(const GPUBufferRef& source, void* host, uint32_t size);
  void copyBuffer(const GPUBufferRef& source, const GPUBufferRef& destination, uint32_t size);
};

// Indexed by GPUApiKind; written only while the GPU manager is created or destroyed.
extern GPUApi* gpuApis[2];
