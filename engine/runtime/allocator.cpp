#include "engine/runtime/allocator.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "engine/runtime/critical_section.h"
#include "engine/runtime/error_log.h"
#include "engine/runtime/vi_static.h"
#include "gpu/device/gpu_api.h"

int64_t pinnedBytesCuda = 0;
int64_t pinnedBytesOpenCL = 0;
int64_t pinLimitCuda = std::numeric_limits<int64_t>::max();
int64_t pinLimitOpenCL = std::numeric_limits<int64_t>::max();

StandardAllocator standardAllocator;

namespace {

// Order 5: destroyed after every other global object, so exit-time frees still work.
VIStatic<VICommonCriticalSection> gHostLock{5, 0x5801A941ull};
VIStatic<VICommonCriticalSection> gHeapLock{5, 0x56A01141ull};
VIStatic<VICommonCriticalSection> gPinLock{5, 0x30CB9A13ull};  // set up on first use

// The host-callback and system-heap locks exist before the first allocation.
[[maybe_unused]] const bool gLocksReady = (gHostLock.get(), gHeapLock.get(), true);

std::atomic<HostAllocateFunc> gHostAllocate{nullptr};
std::atomic<HostFreeFunc> gHostFree{nullptr};
std::atomic<AllocationFaultHook> gFaultHook{nullptr};

constexpr int64_t kHeaderRoom = 56;        // 32-byte alignment + header
constexpr int64_t kPinnedExtra = 8192;     // page alignment + whole pages of the pinned range
constexpr int64_t kPinnedRoom = kPinnedExtra + kHeaderRoom;
constexpr int64_t kHeapLimit = 0xFFFFFFFFll;  // requests this large never go to the system heap
constexpr int64_t kPage = 4096;

constexpr const char* kOutOfMemoryText =
    "Vorn Video (64 bit) cannot get free memory block from the operating system (or plug-in host).\n"
    "(%i-byte memory block is requested from: %x)\n\n"
    "Please make more memory available for application and retry.";

struct RawBlock {
  void* raw = nullptr;
  int32_t origin = 0;
};

// One attempt at both sources: host callbacks first, then the system heap
// while heapSize (the size the rule looks at) is below 4 GiB.
RawBlock tryAllocate(int64_t request, int64_t heapSize, int64_t size, uint32_t code) {
  if (AllocationFaultHook fault = gFaultHook.load(std::memory_order_acquire); fault && fault(size, code)) return {};
  if (HostAllocateFunc allocate = gHostAllocate.load(std::memory_order_acquire)) {
    void* raw;
    {
      CriticalSectionLock hold(*gHostLock);
      raw = allocate(request);
    }
    if (raw) return {raw, 1};
  }
  if (heapSize < kHeapLimit) {
    void* raw;
    {
      CriticalSectionLock hold(*gHeapLock);
      raw = std::malloc(static_cast<size_t>(request));
    }
    if (raw) return {raw, 0};
  }
  return {};
}

// A size whose header arithmetic cannot be done is a caller fault: code 1
// gets null, any other code stops here instead of alerting without end.
bool sizeIsUsable(int64_t size, int64_t room, uint32_t code) {
  if (size >= 0 && size <= std::numeric_limits<int64_t>::max() - room) return true;
  if (code == 1) return false;
  char text[160];
  std::snprintf(text, sizeof text, "Invalid memory block size %lld requested from: %x", static_cast<long long>(size),
                code);
  repeatedAssertion(text, code, 0);
}

// Both sources until one answers; null only for code 1. Other codes alert
// and retry for as long as a user answers the alert; without one the
// retries are bounded, and a request no source can ever serve (too large
// for the system heap, no host callbacks) alerts once. Then the call fails
// with OutOfMemoryError rather than ending the process.
RawBlock obtain(int64_t request, int64_t shownSize, int64_t size, uint32_t code) {
  for (int attempt = 0;; attempt += attempt < std::numeric_limits<int>::max() ? 1 : 0) {
    RawBlock block = tryAllocate(request, shownSize, size, code);
    if (block.raw || code == 1) return block;
    const bool neverServed = shownSize >= kHeapLimit && !gHostAllocate.load(std::memory_order_acquire);
    char text[400];
    std::snprintf(text, sizeof text, kOutOfMemoryText, static_cast<int>(static_cast<uint32_t>(shownSize)), code);
    // Where nobody can answer, a render writes it once with its count.
    const bool answered = showRepeatableAlert("Error!", text, "Malloc", 280, 0, 0);
    if (neverServed || !retryAfterAlert(attempt, answered)) {
      logError("Out of memory: the request failed", "Malloc", 280);
      throw OutOfMemoryError();
    }
  }
}

void* place(const RawBlock& block, int64_t alignAdd, uintptr_t alignMask, int64_t recordedSize) {
  uintptr_t start = (reinterpret_cast<uintptr_t>(block.raw) + static_cast<uintptr_t>(alignAdd)) & ~alignMask;
  void* result = reinterpret_cast<void*>(start);
  MemoryBlockHeader header{};
  header.origin = block.origin;
  header.pinnedCuda = 0;
  header.pinnedOpenCL = 0;
  header.size = recordedSize;
  header.raw = block.raw;
  std::memcpy(blockHeader(result), &header, sizeof header);
  return result;
}

// Page-locks the block through one API object when its limit allows.
bool pinThrough(GPUApi* api, void* block, int64_t size, int64_t recordedSize, int64_t* pinnedBytes, int64_t limit) {
  if (!api) return false;
  int64_t total;
  if (__builtin_add_overflow(atomicLoad(pinnedBytes), size, &total) || total >= limit) return false;
  uint64_t length = (static_cast<uint64_t>(size) + (kPage - 1)) & ~static_cast<uint64_t>(kPage - 1);
  if (!api->pinMemory(block, length)) return false;
  atomicAdd(pinnedBytes, recordedSize);
  return true;
}

}  // namespace

void setHostAllocator(HostAllocateFunc allocate, HostFreeFunc release) {
  if (!allocate || !release) return;
  CriticalSectionLock hold(*gHostLock);
  if (gHostAllocate.load(std::memory_order_acquire) || gHostFree.load(std::memory_order_acquire)) return;
  gHostFree.store(release, std::memory_order_release);
  gHostAllocate.store(allocate, std::memory_order_release);
}

AllocationFaultHook setAllocationFaultHook(AllocationFaultHook hook) {
  return gFaultHook.exchange(hook, std::memory_order_acq_rel);
}

void* Malloc(int64_t size, uint32_t code) {
  if (!sizeIsUsable(size, kHeaderRoom, code)) return nullptr;
  RawBlock block = obtain(size + kHeaderRoom, size, size, code);
  if (!block.raw) return nullptr;
  return place(block, kHeaderRoom - 1, 31, size);
}

void* MallocPageLocked(int64_t size, uint32_t code) {
  GPUApi* cuda = gpuApis[gakCuda];
  GPUApi* openCL = gpuApis[gakOpenCL];
  if (!cuda && !openCL) return Malloc(size, code);

  if (!sizeIsUsable(size, kPinnedRoom, code)) return nullptr;
  RawBlock raw = obtain(size + kPinnedRoom, size + kPinnedExtra, size, code);
  if (!raw.raw) return nullptr;
  void* block = place(raw, kPage + 23, kPage - 1, size + kPinnedExtra);
  MemoryBlockHeader* header = blockHeader(block);

  CriticalSectionLock hold(*gPinLock);
  if (pinThrough(cuda, block, size, header->size, &pinnedBytesCuda, pinLimitCuda)) header->pinnedCuda = 1;
  if (pinThrough(openCL, block, size, header->size, &pinnedBytesOpenCL, pinLimitOpenCL)) header->pinnedOpenCL = 1;
  return block;
}

void freeMemory(void* block) {
  if (!block) return;
  MemoryBlockHeader* header = blockHeader(block);
  if (header->pinnedCuda) {
    if (GPUApi* cuda = gpuApis[gakCuda]) {
      cuda->unpinMemory(block);
      header->pinnedCuda = 0;
      atomicAdd(&pinnedBytesCuda, -header->size);
    }
  }
  if (header->pinnedOpenCL) {
    if (GPUApi* openCL = gpuApis[gakOpenCL]) {
      openCL->unpinMemory(block);
      header->pinnedOpenCL = 0;
      atomicAdd(&pinnedBytesOpenCL, -header->size);
    }
  }
  void* raw = header->raw;
  if (header->origin == 1) {
    CriticalSectionLock hold(*gHostLock);
    gHostFree.load(std::memory_order_acquire)(raw);
  } else {
    CriticalSectionLock hold(*gHeapLock);
    std::free(raw);
  }
}

void* StandardAllocator::allocate(int64_t size, uint32_t code) { return Malloc(size, code); }

void StandardAllocator::free(void* block) { freeMemory(block); }
