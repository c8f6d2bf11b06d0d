/*
 * Holds the parts of the device interface that are the same for CUDA and OpenCL: the table of
 * interface objects, the basic device check and the copies over buffer references. The copy
 * helpers turn a reference into a buffer and a byte offset and forward to the virtual copies, so
 * context, stream and error handling stay with the implementation.
 */
#include "gpu/device/gpu_api.h"

#include <pthread.h>

#include <cstring>

#include "gpu/device/gpu_log_text.h"

GPUApi* gpuApis[2] = {nullptr, nullptr};

// Any value other than gakOpenCL reads as CUDA.
const char* gpuApiKindName(GPUApiKind kind) { return kind == gakOpenCL ? "OpenCL" : "CUDA"; }

uint64_t gpuThreadId() { return static_cast<uint64_t>(pthread_self()); }

GPUApi::~GPUApi() = default;

namespace {
// Widened before the shift, so that the offset is computed in 64 bits. Index 3 with shift 4 gives
// byte 48.
inline uint64_t byteOffset(const GPUBufferRef& ref) { return static_cast<uint64_t>(ref.index) << ref.shift; }
}  // namespace

// The check consists of the queries themselves: a device passes when its names and memory can be
// read, whatever the amounts are. The log shows device 0 as #1.
bool GPUApi::testDevice(uint8_t device, GPULogText* log) {
  try {
    if (log) log->appendFormat("Checking %s GPU #%d:\n", gpuApiKindName(getApiKind()), device + 1);
    char first[kDeviceNameSize] = {};
    char second[kDeviceNameSize] = {};
    getDeviceName(device, first, 0);
    getDeviceName(device, second, 1);
    // Terminated here as well, so that strcmp and the log stay inside the arrays even if an
    // implementation fills all kDeviceNameSize bytes.
    first[kDeviceNameSize - 1] = '\0';
    second[kDeviceNameSize - 1] = '\0';
    if (std::strcmp(first, second) != 0) {
      if (log) log->appendFormat("GPU device name is: %s (%s)\n", first, second);
    } else {
      if (log) log->appendFormat("GPU device name is: %s\n", first);
    }
    int64_t total = 0;
    int64_t free = 0;
    getDeviceMemory(device, -1, &total, &free);
    // -1 means the interface cannot tell the free amount, so the total is printed alone. The shift
    // by 20 turns bytes into whole MB: 8589934592 becomes 8192.
    if (free == -1) {
      if (log) log->appendFormat("%d MB available during initialization%s\n", static_cast<int>(total >> 20), "");
    } else {
      if (log) log->appendFormat("%d MB available during initialization%s (%d MB total)\n", static_cast<int>(free >> 20), "",
              static_cast<int>(total >> 20));
    }
    return true;
  } catch (...) {
    return false;
  }
}

// Passes no cap (-1), because on OpenCL a cap would lower the total returned here.
int64_t GPUApi::getLargestAllocation(uint8_t device) {
  int64_t total = 0;
  int64_t free = 0;
  getDeviceMemory(device, -1, &total, &free);
  return total;
}

void GPUApi::copyToBuffer(const void* host, const GPUBufferRef& destination, uint32_t size) {
  memcpyHtoD(host, destination.buffer, byteOffset(destination), size);
}

void GPUApi::copyFromBuffer(const GPUBufferRef& source, void* host, uint32_t size) {
  memcpyDtoH(source.buffer, byteOffset(source), host, size);
}

void GPUApi::copyBuffer(const GPUBufferRef& source, const GPUBufferRef& destination, uint32_t size) {
  memcpyDtoD(source.buffer, byteOffset(source), destination.buffer, byteOffset(destination), size);
}

// The reference's byte offset goes in beside the X and row positions, which are passed on
// unchanged and not folded into it.
void GPUApi::copyRectToBuffer(const void* host, uint64_t sourceX, uint64_t sourceRow, uint64_t sourcePitch,
                              const GPUBufferRef& destination, uint64_t destinationX, uint64_t destinationRow,
                              uint64_t destinationPitch, uint64_t widthBytes, uint64_t rows) {
  memcpyHtoDRect(host, sourceX, sourceRow, sourcePitch, destination.buffer, byteOffset(destination), destinationX,
                 destinationRow, destinationPitch, widthBytes, rows);
}

void GPUApi::copyRectFromBuffer(const GPUBufferRef& source, uint64_t sourceX, uint64_t sourceRow,
                                uint64_t sourcePitch, void* host, uint64_t destinationX, uint64_t destinationRow,
                                uint64_t destinationPitch, uint64_t widthBytes, uint64_t rows) {
  memcpyDtoHRect(source.buffer, byteOffset(source), sourceX, sourceRow, sourcePitch, host, destinationX,
                 destinationRow, destinationPitch, widthBytes, rows);
}
