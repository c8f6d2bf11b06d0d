// Cost of one math front end call, not device speed: gpuAdd on a worker
// that holds the last of 32 slots of the GPU manager, through the CUDA
// device layer into the stand-in driver (which records the launch and runs
// nothing). One call is the limits read, the interface-kind query and the
// launch; the target is at most 1.5 us and no allocation.
#include <benchmark/benchmark.h>


#include "gpu/mathkernels/math_front_ends.h"
#include "gpu/mathkernels/math_kernel_set.h"

#if VV_WITH_CUDA
#include "tests/support/standin_set_slot.h"
#include "tools/cudastandin/cuda_standin_control.h"
#endif

#include "tests/support/counted_allocations.h"

namespace {

#if VV_WITH_CUDA

using StandinFrontEnd = vvtest::StandinSetSlot<MathKernelSet, registerCudaMathKernelSet, unregisterCudaMathKernelSet>;

void BM_GpuAddLastOf32Slots(benchmark::State& state) {
  StandinFrontEnd setup;
  if (!setup.ready) {
    state.SkipWithError("stand-in driver not loaded");
    return;
  }
  const GPURef a{0x1000, 0, 2}, b{0x2000, 0, 2}, d{0x3000, 0, 2};
  // Allocations over a fixed number of calls, outside the timed loop (the
  // benchmark library may allocate when a run starts), after one call that
  // lets the stand-in make its counter of the launch call.
  constexpr int kCountedCalls = 10000;
  gpuAdd(a, b, d, 4096);
  const int64_t launchesBefore = standinCalls("cuLaunchKernel");
  const int64_t allocationsBefore = vvtest::allocations.load();
  for (int i = 0; i < kCountedCalls; ++i) gpuAdd(a, b, d, 4096);
  const int64_t allocated = vvtest::allocations.load() - allocationsBefore;
  const int64_t launched = standinCalls("cuLaunchKernel") - launchesBefore;
  for (auto _ : state) gpuAdd(a, b, d, 4096);
  state.counters["allocations"] = static_cast<double>(allocated);
  state.counters["block"] = static_cast<double>(setup.limits()->mathLimit27 < 4096 ? setup.limits()->mathLimit27 : 4096);
  if (allocated != 0) state.SkipWithError("the front end allocated");
  if (launched != kCountedCalls) state.SkipWithError("not one launch per call");
}
BENCHMARK(BM_GpuAddLastOf32Slots);

#endif

}  // namespace

BENCHMARK_MAIN();
