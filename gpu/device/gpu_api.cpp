#include "gpu/device/gpu_api.h"

#include <pthread.h>

GPUApi* gpuApis[2] = {nullptr, nullptr};

uint64_t gpuThreadId() { return static_cast<uint64_t>(pthread_self()); }

GPUApi::~GPUApi() = default;

namespace {
inline uint64_t byteOffset(const GPUBufferRef& ref) { return static_cast<uint64_t>(ref.index) << ref.shift; }
}  // namespace

void GPUApi::copyToBuffer(const void* host, const GPUBufferRef& destination, uint32_t size) {
  memcpyHtoD(host, destination.buffer, byteOffset(destination), size);
}

void GPUApi::copyFromBuffer(const GPUBufferRef& source, void* host, uint32_t size) {
  memcpyDtoH(source.buffer, byteOffset(source), host, size);
}

void GPUApi::copyBuffer(const GPUBufferRef& source, const GPUBufferRef& destination, uint32_t size) {
  memcpyDtoD(source.buffer, byteOffset(source), destination.buffer, byteOffset(destination), size);
}
