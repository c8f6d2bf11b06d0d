/*
 * Books device allocations in a fixed table, one row per device, under one lock shared by all
 * rows. UpdateMallocGPUStats adds or removes by the sign of size, and the two queries scan the
 * records whose pointer is not zero.
 */
#include "gpu/device/gpu_malloc_stats.h"

#include "engine/runtime/critical_section.h"
#include "engine/runtime/error_log.h"
#include "engine/runtime/vi_static.h"

namespace {

GPUMallocRecord statsTable[kGPUMallocStatsDevices][kGPUMallocStatsRecords];
VIStatic<VICommonCriticalSection> statsLock{6, 0x6A11C057ull};

}  // namespace

void UpdateMallocGPUStats(uint8_t device, uint64_t key, uint64_t pointer, int64_t size) {
  CriticalSectionLock hold(*statsLock);
  if (size > 0) {
    if (device >= kGPUMallocStatsDevices) return;
    for (GPUMallocRecord& record : statsTable[device]) {
      if (record.pointer == 0) {
        record = GPUMallocRecord{pointer, key, size};
        return;
      }
    }
    // With no free record the allocation goes unrecorded, so its later removal finds no match and
    // is logged.
    return;
  }
  if (device < kGPUMallocStatsDevices) {
    for (GPUMallocRecord& record : statsTable[device]) {
      // Free records hold pointer 0 and key 0, so a removal with pointer 0 must not match one.
      if (record.pointer == pointer && record.key == key && pointer != 0) {
        record = GPUMallocRecord{};
        return;
      }
    }
  }
  logError("UpdateMallocGPUStats Error!", "UpdateMallocGPUStats", 381);
}

int64_t liveGPUAllocationCount(uint8_t device) {
  if (device >= kGPUMallocStatsDevices) return 0;
  CriticalSectionLock hold(*statsLock);
  int64_t count = 0;
  for (const GPUMallocRecord& record : statsTable[device])
    if (record.pointer != 0) ++count;
  return count;
}

int64_t liveGPUAllocationBytes(uint8_t device) {
  if (device >= kGPUMallocStatsDevices) return 0;
  CriticalSectionLock hold(*statsLock);
  int64_t bytes = 0;
  for (const GPUMallocRecord& record : statsTable[device])
    if (record.pointer != 0) bytes += record.size;
  return bytes;
}
