#pragma once
// What the device layer asked of the devices since the program started:
// kernel launches, uploads (host to device copies, constant tables
// included), downloads (device to host copies) and every call into the
// OpenCL or CUDA driver (argument settings, queries and the copies and
// launches themselves). Counted on every thread; a benchmark or a test takes
// the difference of two snapshots around the work it measures.
#include <atomic>
#include <cstdint>

struct GPUCallCounts {
  int64_t launches = 0, uploads = 0, downloads = 0, calls = 0;
  GPUCallCounts operator-(const GPUCallCounts& o) const {
    return GPUCallCounts{launches - o.launches, uploads - o.uploads, downloads - o.downloads, calls - o.calls};
  }
};

namespace gpu_call_counters {
extern std::atomic<int64_t> launches, uploads, downloads, calls;
}  // namespace gpu_call_counters

// The counts so far.
GPUCallCounts gpuCallCounts();

inline void countGpuLaunch() { gpu_call_counters::launches.fetch_add(1, std::memory_order_relaxed); }
inline void countGpuUpload() { gpu_call_counters::uploads.fetch_add(1, std::memory_order_relaxed); }
inline void countGpuDownload() { gpu_call_counters::downloads.fetch_add(1, std::memory_order_relaxed); }
inline void countGpuDriverCall() { gpu_call_counters::calls.fetch_add(1, std::memory_order_relaxed); }
// The table or driver passed in, one call counted: every driver call of the
// layer goes through one of these (`clCall().clFinish(...)`).
template <class Table>
inline Table& counted(Table& table) {
  countGpuDriverCall();
  return table;
}
