#pragma once
// A device interface for tests: device buffers live in host memory, every
// allocation, free, pin and unpin is recorded, and failures can be injected.
// Copies check their ranges and throw GPUError when they leave a buffer.
// A buffer's host memory is taken on its first copy, so tests may hold many
// large buffers that are never written.
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "gpu/device/gpu_api.h"

namespace vvtest {

class FakeGpuApi : public GPUApi {
 public:
  struct Pin {
    void* host;
    uint64_t size;
  };

  explicit FakeGpuApi(GPUApiKind apiKind = gakCuda) : kind(apiKind), pinSucceeds(apiKind == gakCuda) {}

  // --- failure injection ---
  // mallocGPU call number failMallocAt (counting from 0) throws failCode; -1 = never.
  int64_t failMallocAt = -1;
  // Every mallocGPU call from failMallocAt on throws, not only that one.
  bool failMallocFromThenOn = false;
  // mallocGPU answers 0 without throwing (an interface without a context does so).
  bool mallocReturnsNull = false;
  uint32_t failCode = GPUError::makeCode(0, gekNativeError, 2);
  GPUApiKind kind;
  // pinMemory's answer (a CUDA-like device page-locks, an OpenCL-like one does not).
  bool pinSucceeds;

  // --- records ---
  std::vector<uint64_t> mallocSizes;  // sizes asked of mallocGPU, in order (failed calls included)
  std::vector<uint64_t> freed;        // handles given to freeGPU, in order
  std::vector<Pin> pins;              // successful and refused pinMemory calls
  std::vector<void*> unpins;
  struct Buffer {
    uint64_t size;              // bytes allocated (a multiple of 16)
    std::vector<uint8_t> data;  // empty until the first copy touches the buffer
  };
  std::map<uint64_t, Buffer> buffers;  // live device buffers by handle

  size_t liveBuffers() const { return buffers.size(); }
  uint64_t liveBytes() const {
    uint64_t total = 0;
    for (const auto& entry : buffers) total += entry.second.size;
    return total;
  }

  // --- GPUApi ---
  void memcpyHtoD(const void* host, uint64_t buffer, uint64_t offset, uint32_t size) override {
    std::memcpy(range(buffer, offset, size), host, size);
  }
  void memcpyDtoH(uint64_t buffer, uint64_t offset, void* host, uint32_t size) override {
    std::memcpy(host, range(buffer, offset, size), size);
  }
  void memcpyDtoD(uint64_t source, uint64_t sourceOffset, uint64_t destination, uint64_t destinationOffset,
                  uint32_t size) override {
    std::memmove(range(destination, destinationOffset, size), range(source, sourceOffset, size), size);
  }
  GPUApiKind getApiKind() override { return kind; }

  GPUStream createStream() override { return reinterpret_cast<GPUStream>(++streamsCreated); }
  void destroyStream(GPUStream) override { ++streamsDestroyed; }
  void setCurrentStream(GPUStream stream) override { currentStream = stream; }
  GPUEvent createEvent(bool) override { return reinterpret_cast<GPUEvent>(++eventsCreated); }
  void destroyEvent(GPUEvent* event) override { *event = nullptr; }
  void waitAndDestroyEvent(GPUEvent* event) override { *event = nullptr; }
  void synchronize() override { ++synchronizations; }
  void ensureSynchronized() override { ++synchronizations; }

  uint64_t mallocGPU(uint64_t size) override {
    std::lock_guard<std::mutex> hold(mutex_);
    int64_t call = static_cast<int64_t>(mallocSizes.size());
    mallocSizes.push_back(size);
    if (failMallocAt >= 0 && (call == failMallocAt || (failMallocFromThenOn && call > failMallocAt)))
      throw GPUError{failCode};
    if (mallocReturnsNull || size == 0) return 0;
    uint64_t handle = nextHandle_;
    nextHandle_ += 0x1000;
    buffers[handle] = Buffer{(size + 15) & ~uint64_t{15}, {}};
    return handle;
  }
  void freeGPU(uint64_t buffer) override {
    std::lock_guard<std::mutex> hold(mutex_);
    freed.push_back(buffer);
    if (buffers.erase(buffer) == 0) throw GPUError{GPUError::makeCode(0, gekNativeError, 1)};
  }
  bool pinMemory(void* host, uint64_t size) override {
    std::lock_guard<std::mutex> hold(mutex_);
    pins.push_back(Pin{host, size});
    return pinSucceeds;
  }
  void unpinMemory(void* host) override {
    std::lock_guard<std::mutex> hold(mutex_);
    unpins.push_back(host);
  }
  bool canUploadRect() override { return kind == gakCuda; }
  bool canDownloadRect() override { return kind == gakCuda; }

  int64_t streamsCreated = 0;
  int64_t streamsDestroyed = 0;
  int64_t eventsCreated = 0;
  int64_t synchronizations = 0;
  GPUStream currentStream = nullptr;

 private:
  uint8_t* range(uint64_t buffer, uint64_t offset, uint64_t size) {
    auto found = buffers.find(buffer);
    if (found == buffers.end() || offset > found->second.size || size > found->second.size - offset)
      throw GPUError{GPUError::makeCode(0, gekNativeError, 1)};
    std::vector<uint8_t>& data = found->second.data;
    if (data.empty()) data.assign(found->second.size, 0);
    return data.data() + offset;
  }

  std::mutex mutex_;
  uint64_t nextHandle_ = 0x10000;
};

// Puts a fake in gpuApis[kind] for the life of a scope.
class ScopedGpuApi {
 public:
  ScopedGpuApi(GPUApi* api, GPUApiKind kind) : kind_(kind), previous_(gpuApis[kind]) { gpuApis[kind] = api; }
  ~ScopedGpuApi() { gpuApis[kind_] = previous_; }
  ScopedGpuApi(const ScopedGpuApi&) = delete;
  ScopedGpuApi& operator=(const ScopedGpuApi&) = delete;

 private:
  GPUApiKind kind_;
  GPUApi* previous_;
};

}  // namespace vvtest
