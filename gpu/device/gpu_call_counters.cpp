/*
 * Defines the shared counters and their snapshot; the four relaxed loads are separate, so counts
 * taken during running work may not match each other.
 */
#include "gpu/device/gpu_call_counters.h"

namespace gpu_call_counters {
std::atomic<int64_t> launches{0}, uploads{0}, downloads{0}, calls{0};
}  // namespace gpu_call_counters

GPUCallCounts gpuCallCounts() {
  using namespace gpu_call_counters;
  return GPUCallCounts{launches.load(std::memory_order_relaxed), uploads.load(std::memory_order_relaxed),
                       downloads.load(std::memory_order_relaxed), calls.load(std::memory_order_relaxed)};
}
