#pragma once
// Per device index (the GPU manager's numbering), the device allocations
// that are alive: 1024 records {handle, key, size}, the key naming the
// context that made the allocation (the CUDA context, the OpenCL default
// queue). mallocGPU and freeGPU of both interfaces update it after the
// driver call succeeded. Guarded by a lock of its own; any thread may call.
#include <cstdint>

struct GPUMallocRecord {
  uint64_t pointer = 0;  // 0 = free record
  uint64_t key = 0;
  int64_t size = 0;
};

inline constexpr int kGPUMallocStatsDevices = 16;
inline constexpr int kGPUMallocStatsRecords = 1024;

// size > 0 records an allocation in the first free record of the device (a
// full table drops it); size <= 0 removes the record with this pointer and
// key, and logs "UpdateMallocGPUStats Error!" when there is none. Device
// indices beyond the table record nothing and report a removal as an error.
void UpdateMallocGPUStats(uint8_t device, uint64_t key, uint64_t pointer, int64_t size);

// Live allocations of a device and their bytes.
int64_t liveGPUAllocationCount(uint8_t device);
int64_t liveGPUAllocationBytes(uint8_t device);
