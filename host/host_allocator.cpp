/*
 * Lets the engine's allocator draw its memory from the host. useHostBasicSuite stores the host's
 * two block functions in atomics, and the functions handed to the allocator look them up on each
 * call, so a newer suite takes effect without installing anything again.
 */
#include "host/host_allocator.h"

#include <atomic>

#include "engine/runtime/allocator.h"
#include "platform/hostapi/effect_types.h"

namespace {

using AllocateBlockFunc = int32_t (*)(int64_t size, void** block);
using FreeBlockFunc = int32_t (*)(void* block);

// Host threads call in concurrently; each pointer is read and written whole.
std::atomic<AllocateBlockFunc> gAllocateBlock{nullptr};
std::atomic<FreeBlockFunc> gFreeBlock{nullptr};

// Drops hostFree's result code to fit the signature that setHostAllocator takes.
void freeThroughHost(void* block) { hostFree(block); }

}  // namespace

void useHostBasicSuite(const BasicSuite* suite) {
  if (!suite || !suite->AllocateBlock || !suite->FreeBlock) return;
  // Both pointers are stored before the allocator learns of hostAllocate, which returns null while
  // no function is recorded.
  gAllocateBlock.store(suite->AllocateBlock, std::memory_order_release);
  gFreeBlock.store(suite->FreeBlock, std::memory_order_release);
  setHostAllocator(hostAllocate, freeThroughHost);
}

void* hostAllocate(int64_t size) {
  AllocateBlockFunc allocate = gAllocateBlock.load(std::memory_order_acquire);
  if (!allocate) return nullptr;
  void* block = nullptr;
  if (allocate(size, &block) != 0) return nullptr;
  return block;
}

int32_t hostFree(void* block) {
  FreeBlockFunc release = gFreeBlock.load(std::memory_order_acquire);
  return release ? release(block) : 0;
}
