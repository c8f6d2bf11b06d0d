// Cost of one filter front-end call, not device speed: boxFilterAngledGpu on
// a worker that holds the last of 32 slots of the GPU manager, through the
// CUDA device layer into the stand-in driver (which records the launch and
// runs nothing). One call is the limits read, the interface-kind query, the
// directional choice (direction search, size class, table entry) and the
// launch; the target is at most 2 us and no allocation. Two choices: the
// tuned kernel of the CUDA table's entry for 45 degrees at 1551 x 3102, and
// the generic kernel at 30 degrees (no direction matches).
#include <benchmark/benchmark.h>


#include "gpu/filterkernels/filter_front_ends.h"
#include "gpu/filterkernels/filter_kernel_set.h"

#if VV_WITH_CUDA
#include "tests/support/standin_set_slot.h"
#include "tools/cudastandin/cuda_standin_control.h"
#endif

#include "tests/support/counted_allocations.h"

namespace {

#if VV_WITH_CUDA

using StandinFrontEnd = vvtest::StandinSetSlot<FilterKernelSet, registerCudaFilterKernelSet, unregisterCudaFilterKernelSet>;

void runAngled(benchmark::State& state, int64_t w, int64_t h, float angle, int32_t expectedType) {
  StandinFrontEnd setup;
  if (!setup.ready) {
    state.SkipWithError("stand-in driver not loaded");
    return;
  }
  const GPURef src{0x1000, 0, 2}, dst{0x2000, 0, 2};
  const int64_t r = 2;
  // Allocations over a fixed number of calls, outside the timed loop (the
  // benchmark library may allocate when a run starts), after one call that
  // lets the stand-in make its counter of the launch call.
  constexpr int kCountedCalls = 10000;
  boxFilterAngledGpu(src, dst, w, h, r, 0, angle, 0.0f);
  const int64_t launchesBefore = standinCalls("cuLaunchKernel");
  const int64_t allocationsBefore = vvtest::allocations.load();
  for (int i = 0; i < kCountedCalls; ++i) boxFilterAngledGpu(src, dst, w, h, r, 0, angle, 0.0f);
  const int64_t allocated = vvtest::allocations.load() - allocationsBefore;
  const int64_t launched = standinCalls("cuLaunchKernel") - launchesBefore;
  for (auto _ : state) boxFilterAngledGpu(src, dst, w, h, r, 0, angle, 0.0f);
  state.counters["allocations"] = static_cast<double>(allocated);
  state.counters["type"] = static_cast<double>(chooseDirectionalLaunch(*setup.limits(), w, h, r, angle).type);
  if (allocated != 0) state.SkipWithError("the front end allocated");
  if (launched != kCountedCalls) state.SkipWithError("not one launch per call");
  if (chooseDirectionalLaunch(*setup.limits(), w, h, r, angle).type != expectedType)
    state.SkipWithError("another launch type than intended");
}

void BM_BoxFilterAngledTunedLastOf32Slots(benchmark::State& state) {
  runAngled(state, 1551, 3102, 0.7853982f, dltTunedDiagonal);
}
BENCHMARK(BM_BoxFilterAngledTunedLastOf32Slots);

void BM_BoxFilterAngledGenericLastOf32Slots(benchmark::State& state) {
  runAngled(state, 1920, 1080, 0.5235988f, dltGeneric);
}
BENCHMARK(BM_BoxFilterAngledGenericLastOf32Slots);

#endif

}  // namespace

BENCHMARK_MAIN();
