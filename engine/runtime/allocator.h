#pragma once
// The engine allocator. Every block is 32-byte aligned behind a header that
// records where it came from (host callbacks or the system heap) and whether
// it is page-locked for a device API. Every request carries a 32-bit code
// naming its call site: code 1 means the caller handles failure and gets
// null; with any other code an exhausted memory source alerts and retries.
// Where nobody can answer the alert, or the request can never be served,
// the retries end and the call throws OutOfMemoryError.
#include <cstdint>
#include <new>

struct MemoryBlockHeader {
  int32_t origin;        // 0 system heap, 1 host callbacks
  uint8_t pinnedCuda;    // page-locked through the CUDA API object
  uint8_t pinnedOpenCL;  // page-locked through the OpenCL API object
  int64_t size;          // bytes requested (+8192 on the page-locked path)
  void* raw;             // start of the underlying allocation
};

using HostAllocateFunc = void* (*)(int64_t size);
using HostFreeFunc = void (*)(void* block);

// Installs the host's callbacks when none are installed yet and both are non-null.
void setHostAllocator(HostAllocateFunc allocate, HostFreeFunc release);

// The engine's out-of-memory failure: a request with a code other than 1
// that no source served after its alert and retries. The host entry answers
// it with the host's out-of-memory error.
struct OutOfMemoryError : std::bad_alloc {
  const char* what() const noexcept override { return "Out of memory"; }
};

void* Malloc(int64_t size, uint32_t code);
void* MallocPageLocked(int64_t size, uint32_t code);
// Returns a live block of Malloc or MallocPageLocked to its source.
void freeMemory(void* block);

// Tests: while set, every attempt for which the hook answers true finds
// neither source (size is the caller's request). Returns the previous hook.
using AllocationFaultHook = bool (*)(int64_t size, uint32_t code);
AllocationFaultHook setAllocationFaultHook(AllocationFaultHook hook);

// Header of a live block.
inline MemoryBlockHeader* blockHeader(void* block) {
  return reinterpret_cast<MemoryBlockHeader*>(block) - 1;
}

// Page-locking accounting per device API.
extern int64_t pinnedBytesCuda;
extern int64_t pinnedBytesOpenCL;
extern int64_t pinLimitCuda;    // initially no limit (largest int64)
extern int64_t pinLimitOpenCL;

class BaseAllocator {
 public:
  virtual void* allocate(int64_t size, uint32_t code) = 0;
  virtual void free(void* block) = 0;
  virtual ~BaseAllocator() = default;
};

// Malloc / freeMemory behind the allocator interface.
class StandardAllocator final : public BaseAllocator {
 public:
  void* allocate(int64_t size, uint32_t code) override;
  void free(void* block) override;
};

extern StandardAllocator standardAllocator;
