// The filter front ends' launches against recording filter and math sets on
// held CUDA and OpenCL slots with limits whose fields all differ: which set,
// which kernel, grid and block, and the arguments in kernel order; the
// directional choice with its launch tables (the documented cases, an injected
// entry of minimum radius 8); the chains' launch sequences with the copy
// back when dst is src; variants without a kernel, empty planes, bad radii
// and threads without a slot.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "gpu/filterkernels/filter_front_ends.h"
#include "gpu/filterkernels/gpu_filter_api.h"
#include "gpu/mathkernels/gpu_math_api.h"
#include "tests/gpu/filterkernels/filterkernels_test_helpers.h"
#include "tests/support/alert_sinks.h"
#include "tests/support/fake_gpu_api.h"
#include "tests/support/held_gpu_slot.h"

namespace {

using vvtest::dims;
using vvtest::ref;

// One recorded launch or copy. Integers and floats are kept in two lists, so their order relative
// to each other is lost, but within each list it is that of the kernel's arguments. A set of -1
// matches no interface, so a default Launch fails the comparisons.
struct Launch {
  int set = -1;       // GPUApiKind of the set that launched
  bool math = false;  // a math kernel (else a filter kernel)
  int kernel = -1;
  GPUDim3 grid, block;
  std::vector<int64_t> ints;  // every integer argument (handles, indices, scalars) in order
  std::vector<float> floats;  // every float argument in order
};

// Packs kind, kernel, grid and block into one string to compare, for example F14 5,7,1 200,1,1 for
// filter kernel 14 on a grid of 5 by 7 with blocks of 200.
std::string shape(const Launch& l) {
  return std::string(l.math ? "M" : "F") + std::to_string(l.kernel) + " " + dims(l.grid) + " " + dims(l.block);
}

// Splits an argument list by type. The fold over the comma operator calls add from left to right,
// which keeps both lists in kernel order.
template <class... T>
Launch record(int set, bool math, int kernel, const GPUDim3& grid, const GPUDim3& block, T... args) {
  Launch l;
  l.set = set;
  l.math = math;
  l.kernel = kernel;
  l.grid = grid;
  l.block = block;
  auto add = [&l](auto v) {
    // The test is for exactly float; anything else goes through the cast to int64_t, so 64-bit
    // handles keep their bits while a double would lose its fraction.
    if constexpr (std::is_same_v<decltype(v), float>)
      l.floats.push_back(v);
    else
      l.ints.push_back(static_cast<int64_t>(v));
  };
  (add(args), ...);
  return l;
}

class RecordingFilter : public GPUFilterAPI {
 public:
  RecordingFilter(int set, std::vector<Launch>& log) : set_(set), log_(log) {}
// N is the kernel number, P its parenthesised parameters and A the matching arguments. The
// parentheses let a list with commas pass as one macro argument, and VV_FILTER_EXPAND takes them
// off again.
#define VV_FILTER_RECORD(N, P, A)                                                                \
  void filterKernel##N(const GPUDim3& grid, const GPUDim3& block, VV_FILTER_EXPAND P) override { \
    log_.push_back(record(set_, false, N, grid, block, VV_FILTER_EXPAND A));                     \
  }
  VV_FILTER_KERNELS(VV_FILTER_RECORD)
#undef VV_FILTER_RECORD
  GPUEvent enqueueDummyKernel() override { return nullptr; }
  const int64_t* getWorkGroupSizes() override { return sizes_; }

 private:
  int set_;
  std::vector<Launch>& log_;
  int64_t sizes_[kFilterKernelSetSize] = {};
};

// The math counterpart writes to the same log as the filter set, so a chain that mixes both leaves
// a single sequence.
class RecordingMath : public GPUMathAPI {
 public:
  RecordingMath(int set, std::vector<Launch>& log) : set_(set), log_(log) {}
#define VV_MATH_RECORD(N, P, A)                                                              \
  void mathKernel##N(const GPUDim3& grid, const GPUDim3& block, VV_MATH_EXPAND P) override { \
    log_.push_back(record(set_, true, N, grid, block, VV_MATH_EXPAND A));                    \
  }
  VV_MATH_KERNELS(VV_MATH_RECORD)
#undef VV_MATH_RECORD
  const int64_t* getWorkGroupSizes() override { return sizes_; }
  // Constant uploads leave no trace in the log, so they do not count as a step.
  void uploadConstants(const void*, int32_t, uint64_t) override {}

 private:
  int set_;
  std::vector<Launch>& log_;
  int64_t sizes_[kMathKernelSetSize] = {};
};

// Device-to-device copies into the launch log (as math kernel -1: ints
// source, offset, destination, offset, bytes).
class CopyRecorder : public vvtest::FakeGpuApi {
 public:
  CopyRecorder(GPUApiKind kind, std::vector<Launch>& log) : FakeGpuApi(kind), log_(log) {}
  void memcpyDtoD(uint64_t source, uint64_t sourceOffset, uint64_t destination, uint64_t destinationOffset,
                  uint32_t size) override {
    // With math true, kernel -1 and default dimensions, a copy reads as M-1 1,1,1 1,1,1 in
    // shape(), which cannot be mistaken for a kernel launch.
    log_.push_back(
        record(kind, true, -1, GPUDim3{}, GPUDim3{}, source, sourceOffset, destination, destinationOffset, size));
  }

 private:
  std::vector<Launch>& log_;
};

// Every limits field a filter front end reads, each with its own value.
GPUDeviceLimits distinctLimits(GPUApiKind kind) {
  // Fields not set below stay zero. The different values expose a front end that reads the wrong
  // field: 1000 columns make 5 groups with filterLimit11 = 200 but 4 with filterLimit12 = 300, and
  // 3000 values make 60 groups with mathLimit40 but 50 with mathLimit41.
  GPUDeviceLimits l{};
  l.apiKind = kind;
  l.isOpenCLDevice = kind == gakOpenCL ? 1 : 0;
  l.filterLimit3 = 64;
  l.columnRowsPerThread = 16;
  l.filterLimit11 = 200;
  l.filterLimit12 = 300;
  l.filterLimit17 = 96;
  l.filterLimit31 = 70;
  l.filterLimit33 = 80;
  l.filterLimit35 = 90;
  l.mathLimit40 = 50;
  l.mathLimit41 = 60;
  l.mathLimit47 = 65;
  return l;
}

// The integer arguments of buffers, then the tail.
std::vector<int64_t> refInts(std::vector<int> buffers, std::vector<int64_t> tail) {
  // Each buffer becomes a handle and an index, so refInts({0, 1}, {1000, 7}) gives six integers:
  // the pair of ref(0), the pair of ref(1), then 1000 and 7.
  std::vector<int64_t> ints;
  for (int i : buffers) {
    ints.push_back(static_cast<int64_t>(ref(i).buffer));
    ints.push_back(ref(i).index);
  }
  ints.insert(ints.end(), tail.begin(), tail.end());
  return ints;
}

// Puts the recorders into the global set tables that the front ends dispatch through and restores
// the previous pointers afterwards. Without that, the tables would keep pointers to recorders that
// died with the fixture.
class FilterShapes : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int k = 0; k < 2; ++k) {
      savedFilter[k] = filterKernelSets[k];
      savedMath[k] = gpuMathAPIs[k];
    }
    filterKernelSets[gakCuda] = &cudaFilter;
    filterKernelSets[gakOpenCL] = &openCLFilter;
    gpuMathAPIs[gakCuda] = &cudaMath;
    gpuMathAPIs[gakOpenCL] = &openCLMath;
  }
  void TearDown() override {
    for (int k = 0; k < 2; ++k) {
      filterKernelSets[k] = savedFilter[k];
      gpuMathAPIs[k] = savedMath[k];
    }
  }
  // Clears the log first and returns a copy, so a result holds the launches of this call alone and
  // stays valid after the next run.
  std::vector<Launch> run(const std::function<void()>& f) {
    log.clear();
    f();
    return log;
  }
  // For calls that must launch exactly once. A wrong count is reported without stopping, because a
  // fatal assertion cannot be used in a function that returns a value; the default Launch then
  // avoids front() on an empty vector.
  Launch only(const std::function<void()>& f) {
    const std::vector<Launch> launches = run(f);
    EXPECT_EQ(launches.size(), 1u);
    return launches.empty() ? Launch{} : launches.front();
  }

  std::vector<Launch> log;
  // The recorders refer to the fixture's log, so CUDA and OpenCL launches land in one list and
  // Launch::set tells them apart.
  RecordingFilter cudaFilter{gakCuda, log}, openCLFilter{gakOpenCL, log};
  RecordingMath cudaMath{gakCuda, log}, openCLMath{gakOpenCL, log};
  GPUFilterAPI* savedFilter[2] = {};
  GPUMathAPI* savedMath[2] = {};
};

// One call with the launch it must cause. Where the interfaces choose differently, the case is
// limited to one of them through the last field.
struct LaunchCase {
  const char* name;
  std::function<void()> call;
  std::string shape;  // "F<kernel> grid block"
  std::vector<int64_t> ints;
  std::vector<float> floats;
  int only = -1;  // the interface kind the case holds for, -1 both
};

// tan as the front ends compute it, at run time (the compiler's folded
// constant may differ in the last place).
float tanAtRunTime(float angle) {
  // The volatile read stops the compiler from evaluating tan in advance. It matters because the
  // recorded floats are compared for exact equality.
  volatile float a = angle;
  return std::tan(a);
}
const float kAtanHalf = 0.4636476f;
const float k45 = 0.7853982f, k135 = 2.3561945f, kHalfPiF = 1.5707964f;
// Narrowing to float shifts the angle by far less than the 1e-6 within which a direction is
// recognised. The tuned grids expected below fit ceil(w / (dx * group width)) + 1 by ceil(h * dx /
// lines per group). For 1551 x 3102 in this direction with {0, 64, 64}, 1551 / 256 = 6.06 gives 7
// + 1 = 8, and 3102 * 4 / 64 = 193.9 gives 194.
const float k41 = static_cast<float>(directionalDirections[6].angle);  // steps (4, 1)

// Row and column grids are the plane divided by the block, rounded up: 1000 wide gives 5 blocks of
// 200 or 16 of 64, and 50 rows in groups of 16 give 4. For the general row kernels the block is at
// least (d + 2r + 1) / 2, within the limit. At width 20 and r = 16 that is 53 / 2 = 26, more than
// the 20 samples; at width 1000 and r = 300 it would be 450, so the limit of 300 stands.
std::vector<LaunchCase> launchCases() {
  // The lambdas below capture by value, because they are called after this function has returned
  // and its locals are gone.
  const GPURef s = ref(0), d = ref(1);
  const float k = 1.25f;
  // The generic angled kernels take this slope instead of a step. Their grid covers at least 128
  // columns: 300 wide in blocks of 96 gives 4 groups, while 50 wide is raised to 128 and gives 2,
  // not 1.
  const float kTan30 = tanAtRunTime(0.5235988f);
  return {
      // rows, r = 1: min(w, L11) = 200
      {"rows r1 v0",
       [=] { boxFilterRowsGpu(s, d, 1000, 7, 1, 0, k); },
       "F14 5,7,1 200,1,1",
       refInts({0, 1}, {1000, 7}),
       {}},
      {"rows r1 v1",
       [=] { boxFilterRowsGpu(s, d, 1000, 7, 1, 1, k); },
       "F15 5,7,1 200,1,1",
       refInts({0, 1}, {1000, 7}),
       {}},
      {"rows r1 v3",
       [=] { boxFilterRowsGpu(s, d, 1000, 7, 1, 3, k); },
       "F16 5,7,1 200,1,1",
       refInts({0, 1}, {1000, 7}),
       {k}},
      // rows, r = 2: d = min(w, L12); block max(d, (d + 5) / 2)
      {"rows r2 v0",
       [=] { boxFilterRowsGpu(s, d, 1000, 7, 2, 0, k); },
       "F12 4,7,1 300,1,1",
       refInts({0, 1}, {1000, 7, 2}),
       {}},
      {"rows r2 v1",
       [=] { boxFilterRowsGpu(s, d, 1000, 7, 2, 1, k); },
       "F13 4,7,1 300,1,1",
       refInts({0, 1}, {1000, 7, 2}),
       {}},
      {"rows r2 w3", [=] { boxFilterRowsGpu(s, d, 3, 7, 2, 0, k); }, "F12 1,7,1 4,1,1", refInts({0, 1}, {3, 7, 2}), {}},
      {"rows r16 w20",
       [=] { boxFilterRowsGpu(s, d, 20, 5, 16, 0, k); },
       "F12 1,5,1 26,1,1",
       refInts({0, 1}, {20, 5, 16}),
       {}},
      {"rows r0",
       [=] { boxFilterRowsGpu(s, d, 1000, 7, 0, 0, k); },
       "F12 4,7,1 300,1,1",
       refInts({0, 1}, {1000, 7, 0}),
       {}},
      // a radius beyond half the limit: the block stays at the limit
      {"rows r300",
       [=] { boxFilterRowsGpu(s, d, 1000, 7, 300, 0, k); },
       "F12 4,7,1 300,1,1",
       refInts({0, 1}, {1000, 7, 300}),
       {}},
      // columns: min(w, L3) = 64, ceil(h / 16) row groups
      {"columns v0",
       [=] { boxFilterColumnsGpu(s, d, 1000, 50, 3, 0, k); },
       "F3 16,4,1 64,1,1",
       refInts({0, 1}, {1000, 50, 16, 3}),
       {}},
      {"columns v1",
       [=] { boxFilterColumnsGpu(s, d, 1000, 50, 3, 1, k); },
       "F4 16,4,1 64,1,1",
       refInts({0, 1}, {1000, 50, 16, 3}),
       {}},
      {"columns v2",
       [=] { boxFilterColumnsGpu(s, d, 1000, 50, 3, 2, k); },
       "F5 16,4,1 64,1,1",
       refInts({0, 1}, {1000, 50, 16, 3}),
       {k}},
      {"columns v3",
       [=] { boxFilterColumnsGpu(s, d, 1000, 50, 3, 3, k); },
       "F6 16,4,1 64,1,1",
       refInts({0, 1}, {1000, 50, 16, 3}),
       {k}},
      {"columns narrow",
       [=] { boxFilterColumnsGpu(s, d, 10, 17, 1, 0, k); },
       "F3 1,2,1 10,1,1",
       refInts({0, 1}, {10, 17, 16, 1}),
       {}},
      // angle 0 and pi/2 (within 1e-6) are the row and column front ends
      {"angle 0",
       [=] { boxFilterAngledGpu(s, d, 1000, 7, 1, 0, 0.0f, k); },
       "F14 5,7,1 200,1,1",
       refInts({0, 1}, {1000, 7}),
       {}},
      {"angle 5e-7",
       [=] { boxFilterAngledGpu(s, d, 1000, 7, 2, 1, 5e-7f, k); },
       "F13 4,7,1 300,1,1",
       refInts({0, 1}, {1000, 7, 2}),
       {}},
      {"angle pi/2 v2",
       [=] { boxFilterAngledGpu(s, d, 1000, 50, 3, 2, kHalfPiF, k); },
       "F5 16,4,1 64,1,1",
       refInts({0, 1}, {1000, 50, 16, 3}),
       {k}},
      // generic: blocks of min(L17, max(w, 128)) = 96 per row, the slope
      {"30 degrees v0",
       [=] { boxFilterAngledGpu(s, d, 300, 300, 2, 0, 0.5235988f, k); },
       "F17 4,300,1 96,1,1",
       refInts({0, 1}, {300, 300, 2}),
       {kTan30}},
      {"30 degrees v1",
       [=] { boxFilterAngledGpu(s, d, 300, 300, 2, 1, 0.5235988f, k); },
       "F18 4,300,1 96,1,1",
       refInts({0, 1}, {300, 300, 2}),
       {kTan30}},
      {"30 degrees v3",
       [=] { boxFilterAngledGpu(s, d, 300, 300, 2, 3, 0.5235988f, k); },
       "F19 4,300,1 96,1,1",
       refInts({0, 1}, {300, 300, 2}),
       {kTan30, k}},
      {"30 degrees w50",
       [=] { boxFilterAngledGpu(s, d, 50, 9, 1, 0, 0.5235988f, k); },
       "F17 2,9,1 96,1,1",
       refInts({0, 1}, {50, 9, 1}),
       {kTan30}},
      // 45 and 135 degrees at r = 1 on 300 x 300: one pass on both interfaces
      {"45 r1 300",
       [=] { boxFilterAngledGpu(s, d, 300, 300, 1, 0, k45, k); },
       "F25 4,300,1 96,1,1",
       refInts({0, 1}, {300, 300}),
       {}},
      {"45 r1 v1",
       [=] { boxFilterAngledGpu(s, d, 300, 300, 1, 1, k45, k); },
       "F26 4,300,1 96,1,1",
       refInts({0, 1}, {300, 300}),
       {}},
      {"45 r1 v3",
       [=] { boxFilterAngledGpu(s, d, 300, 300, 1, 3, k45, k); },
       "F27 4,300,1 96,1,1",
       refInts({0, 1}, {300, 300}),
       {k}},
      {"135 r1",
       [=] { boxFilterAngledGpu(s, d, 300, 300, 1, 0, k135, k); },
       "F28 4,300,1 96,1,1",
       refInts({0, 1}, {300, 300}),
       {}},
      {"135 r1 v1",
       [=] { boxFilterAngledGpu(s, d, 300, 300, 1, 1, k135, k); },
       "F29 4,300,1 96,1,1",
       refInts({0, 1}, {300, 300}),
       {}},
      {"135 r1 v3",
       [=] { boxFilterAngledGpu(s, d, 300, 300, 1, 3, k135, k); },
       "F30 4,300,1 96,1,1",
       refInts({0, 1}, {300, 300}),
       {k}},
      // 400 x 400 at 45 degrees: CUDA one pass, OpenCL class 22, {0, 128, 8}
      {"45 r1 400 CUDA",
       [=] { boxFilterAngledGpu(s, d, 400, 400, 1, 0, k45, k); },
       "F25 5,400,1 96,1,1",
       refInts({0, 1}, {400, 400}),
       {},
       gakCuda},
      {"45 r1 400 OpenCL",
       [=] { boxFilterAngledGpu(s, d, 400, 400, 1, 0, k45, k); },
       "F22 5,50,1 128,1,1",
       refInts({0, 1}, {400, 400, 1, 1, 128, 8}),
       {},
       gakOpenCL},
      {"45 r2 400 OpenCL v1",
       [=] { boxFilterAngledGpu(s, d, 400, 400, 2, 1, k45, k); },
       "F23 5,50,1 128,1,1",
       refInts({0, 1}, {400, 400, 2, 1, 128, 8}),
       {},
       gakOpenCL},
      {"45 r2 400 OpenCL v3",
       [=] { boxFilterAngledGpu(s, d, 400, 400, 2, 3, k45, k); },
       "F24 5,50,1 128,1,1",
       refInts({0, 1}, {400, 400, 2, 1, 128, 8}),
       {k},
       gakOpenCL},
      {"45 r2 400 CUDA",
       [=] { boxFilterAngledGpu(s, d, 400, 400, 2, 0, k45, k); },
       "F17 5,400,1 96,1,1",
       refInts({0, 1}, {400, 400, 2}),
       {tanAtRunTime(k45)},
       gakCuda},
      // class 44 at 45 degrees: CUDA {0, 128, 8}, OpenCL {2, 256, 32}
      {"45 r2 class 44 CUDA",
       [=] { boxFilterAngledGpu(s, d, 1551, 3102, 2, 0, k45, k); },
       "F22 14,388,1 128,1,1",
       refInts({0, 1}, {1551, 3102, 2, 1, 128, 8}),
       {},
       gakCuda},
      {"45 r2 class 44 OpenCL",
       [=] { boxFilterAngledGpu(s, d, 1551, 3102, 2, 0, k45, k); },
       "F22 8,97,1 256,1,1",
       refInts({0, 1}, {1551, 3102, 2, 1, 256, 32}),
       {},
       gakOpenCL},
      {"45 r1 class 44 OpenCL",
       [=] { boxFilterAngledGpu(s, d, 1551, 3102, 1, 0, k45, k); },
       "F17 17,3102,1 96,1,1",
       refInts({0, 1}, {1551, 3102, 1}),
       {tanAtRunTime(k45)},
       gakOpenCL},
      // class 44 in direction 6 (4, 1), shallow: CUDA {0, 64, 64}, OpenCL {16, 32, 8}
      {"(4,1) class 44 CUDA",
       [=] { boxFilterAngledGpu(s, d, 1551, 3102, 2, 0, k41, k); },
       "F20 8,194,1 64,1,1",
       refInts({0, 1}, {1551, 3102, 2, 4, 1, 64, 64}),
       {},
       gakCuda},
      {"(4,1) class 44 CUDA v1",
       [=] { boxFilterAngledGpu(s, d, 1551, 3102, 2, 1, k41, k); },
       "F21 8,194,1 64,1,1",
       refInts({0, 1}, {1551, 3102, 2, 4, 1, 64, 64}),
       {},
       gakCuda},
      {"(4,1) class 44 OpenCL r16",
       [=] { boxFilterAngledGpu(s, d, 1551, 3102, 16, 0, k41, k); },
       "F20 14,1551,1 32,1,1",
       refInts({0, 1}, {1551, 3102, 16, 4, 1, 32, 8}),
       {},
       gakOpenCL},
      {"(4,1) class 44 OpenCL r15",
       [=] { boxFilterAngledGpu(s, d, 1551, 3102, 15, 0, k41, k); },
       "F17 17,3102,1 96,1,1",
       refInts({0, 1}, {1551, 3102, 15}),
       {tanAtRunTime(k41)},
       gakOpenCL},
      // direction 0 (2, 1), class 0: CUDA {16, 256, 8}; OpenCL none
      {"(2,1) class 0 CUDA r16",
       [=] { boxFilterAngledGpu(s, d, 79, 39, 16, 0, kAtanHalf, k); },
       "F20 2,10,1 256,1,1",
       refInts({0, 1}, {79, 39, 16, 2, 1, 256, 8}),
       {},
       gakCuda},
      {"(2,1) class 0 CUDA r15",
       [=] { boxFilterAngledGpu(s, d, 79, 39, 15, 0, kAtanHalf, k); },
       "F17 2,39,1 96,1,1",
       refInts({0, 1}, {79, 39, 15}),
       {tanAtRunTime(kAtanHalf)},
       gakCuda},
      {"(2,1) class 0 OpenCL r16",
       [=] { boxFilterAngledGpu(s, d, 79, 39, 16, 0, kAtanHalf, k); },
       "F17 2,39,1 96,1,1",
       refInts({0, 1}, {79, 39, 16}),
       {tanAtRunTime(kAtanHalf)},
       gakOpenCL},
      // 3 x 3 forms: the column shape
      {"kernel 7", [=] { runFilterKernel7(s, d, 1000, 50); }, "F7 16,4,1 64,1,1", refInts({0, 1}, {1000, 50, 16}), {}},
      {"kernel 10",
       [=] { runFilterKernel10(s, d, 1000, 50); },
       "F10 16,4,1 64,1,1",
       refInts({0, 1}, {1000, 50, 16}),
       {}},
      {"kernel 8",
       [=] { localRmsGpu(s, d, ref(2), 1000, 50, 1); },
       "F8 16,4,1 64,1,1",
       refInts({0, 1}, {1000, 50, 16}),
       {}},
      {"kernel 9",
       [=] { runFilterKernel9WithMath41(s, d, ref(2), 1000, 50, 1, k); },
       "F9 16,4,1 64,1,1",
       refInts({0, 1}, {1000, 50, 16}),
       {k}},
      {"kernel 7 chain r1",
       [=] { runFilterKernel7Chain(s, d, ref(2), 1000, 50, 1); },
       "F7 16,4,1 64,1,1",
       refInts({0, 1}, {1000, 50, 16}),
       {}},
      // plane selection: min(n, limit) and the arguments in kernel order
      {"31",
       [=] { runFilterKernel31(ref(0), ref(1), ref(2), 1000, 1024, 6); },
       "F31 15,1,1 70,1,1",
       refInts({0, 1, 2}, {1000, 1024, 6}),
       {}},
      {"32",
       [=] { runFilterKernel32(ref(0), ref(1), ref(2), 1000, 1024, 6); },
       "F32 15,1,1 70,1,1",
       refInts({0, 1, 2}, {1000, 1024, 6}),
       {}},
      {"33",
       [=] { runFilterKernel33(ref(0), ref(1), ref(2), 1024, 1000); },
       "F33 13,1,1 80,1,1",
       refInts({0, 1, 2}, {1024, 1000}),
       {}},
      {"34",
       [=] { runFilterKernel34(ref(0), ref(1), ref(2), 1024, 1000); },
       "F34 13,1,1 80,1,1",
       refInts({0, 1, 2}, {1024, 1000}),
       {}},
      {"35",
       [=] { runFilterKernel35(ref(0), ref(1), ref(2), ref(3), ref(4), 1024, 0.5f, 1000); },
       "F35 12,1,1 90,1,1",
       refInts({0, 1, 2, 3, 4}, {1024, 1000}),
       {0.5f}},
      {"36",
       [=] { runFilterKernel36(ref(0), ref(1), ref(2), ref(3), ref(4), 1024, 0.5f, 1000); },
       "F36 12,1,1 90,1,1",
       refInts({0, 1, 2, 3, 4}, {1024, 1000}),
       {0.5f}},
      {"36 small",
       [=] { runFilterKernel36(ref(0), ref(1), ref(2), ref(3), ref(4), 8, 0.5f, 7); },
       "F36 1,1,1 7,1,1",
       refInts({0, 1, 2, 3, 4}, {8, 7}),
       {0.5f}},
      // the plain-reference wrappers
      {"columns plain",
       [=] { boxFilterColumnsGpuPlain(s, d, 1000, 50, 3); },
       "F3 16,4,1 64,1,1",
       refInts({0, 1}, {1000, 50, 16, 3}),
       {}},
      {"columns scaled",
       [=] { boxFilterColumnsGpuScaled(s, d, 1000, 50, 3, k); },
       "F5 16,4,1 64,1,1",
       refInts({0, 1}, {1000, 50, 16, 3}),
       {k}},
      {"rows plain",
       [=] { boxFilterRowsGpuPlain(s, d, 1000, 7, 2); },
       "F12 4,7,1 300,1,1",
       refInts({0, 1}, {1000, 7, 2}),
       {}},
      {"rows alt", [=] { boxFilterRowsGpuAlt(s, d, 1000, 7, 1); }, "F15 5,7,1 200,1,1", refInts({0, 1}, {1000, 7}), {}},
      {"angled plain",
       [=] { boxFilterAngledGpuPlain(s, d, 300, 300, 2, 0.5235988f); },
       "F17 4,300,1 96,1,1",
       refInts({0, 1}, {300, 300, 2}),
       {kTan30}},
  };
}

// The whole case list runs once on each interface, so a case that is not limited to one of them
// must give the same launch on both.
TEST_F(FilterShapes, EveryFrontEndLaunchesItsKernelWithItsShapeAndArguments) {
  for (GPUApiKind kind : {gakCuda, gakOpenCL}) {
    GPUDeviceLimits limits = distinctLimits(kind);
    vvtest::HeldGpuSlot slot(kind, &limits, 4, 2);
    for (const LaunchCase& c : launchCases()) {
      if (c.only >= 0 && c.only != kind) continue;
      const Launch l = only(c.call);
      const std::string name = std::string(c.name) + (kind == gakCuda ? " on CUDA" : " on OpenCL");
      // Both interfaces' recorders write to the same log, so this is the check that the held slot
      // decided which set was used.
      EXPECT_EQ(l.set, kind) << name;
      EXPECT_EQ(shape(l), c.shape) << name;
      EXPECT_EQ(l.ints, c.ints) << name;
      EXPECT_EQ(l.floats, c.floats) << name;
    }
  }
}

// The chains' launch sequences: rows through tmp and columns at r = 2, the
// math kernels with their limits, and with dst = src the radius-1 kernel
// into tmp and a copy back of w h floats.
TEST_F(FilterShapes, ChainsLaunchInOrderAndCopyBackWhenInPlace) {
  GPUDeviceLimits limits = distinctLimits(gakOpenCL);
  vvtest::HeldGpuSlot slot(gakOpenCL, &limits);
  // Copies go into the same log as the launches, so the copy back is checked in its place after
  // the kernel.
  CopyRecorder copies(gakOpenCL, log);
  vvtest::ScopedGpuApi installed(&copies, gakOpenCL);
  const GPURef s = ref(0), d = ref(1), t = ref(2);
  // These are 3000 values, or 12000 bytes as floats. With the limits above, math kernel 41 needs
  // 3000 / 60 = 50 groups, kernel 40 needs 3000 / 50 = 60, and kernel 47 needs 3000 / 65 = 46.2,
  // so 47.
  const int64_t w = 100, h = 30, n = w * h;
  struct Step {
    std::string shape;
    std::vector<int64_t> ints;
  };
  // Floats are dropped here; the one passed to math kernel 41 is checked at the end of the test.
  auto steps = [](const std::vector<Launch>& launches) {
    std::vector<Step> out;
    for (const Launch& l : launches) out.push_back(Step{shape(l), l.ints});
    return out;
  };
  auto expectSteps = [&](const char* name, const std::vector<Launch>& got, const std::vector<Step>& want) {
    const std::vector<Step> seen = steps(got);
    ASSERT_EQ(seen.size(), want.size()) << name;
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(seen[i].shape, want[i].shape) << name << " step " << i;
      EXPECT_EQ(seen[i].ints, want[i].ints) << name << " step " << i;
    }
  };
  // For 100 x 30 at r = 2 a row fits one block, as min(100, 300) = 100 exceeds (100 + 5) / 2 = 52.
  // Columns need ceil(100 / 64) = 2 by ceil(30 / 16) = 2 groups.
  const std::string rows = "F12 1,30,1 100,1,1", columns = "F3 2,2,1 64,1,1";
  const std::vector<int64_t> rowTail{w, h, 2}, columnTail{w, h, 16, 2};
  auto buffers = [](int a, int b, std::vector<int64_t> tail) { return refInts({a, b}, tail); };
  const int64_t floats = n * 4;
  // The copy takes byte offsets while a GPURef index counts floats, hence the factor 4.
  auto copy = [&](int from, int to) {
    return Step{"M-1 1,1,1 1,1,1",
                {int64_t(ref(from).buffer), ref(from).index * 4, int64_t(ref(to).buffer), ref(to).index * 4, floats}};
  };

  expectSteps("7 chain r2", run([&] { runFilterKernel7Chain(s, d, t, w, h, 2); }),
              {{rows, buffers(0, 2, rowTail)}, {columns, buffers(2, 1, columnTail)}});
  // No copy is needed in place at r = 2: the rows pass leaves its result in t, so the columns pass
  // may overwrite the source.
  expectSteps("7 chain r2 in place", run([&] { runFilterKernel7Chain(s, s, t, w, h, 2); }),
              {{rows, buffers(0, 2, rowTail)}, {columns, buffers(2, 0, columnTail)}});
  // At r = 1 a single kernel replaces the two passes, so an in-place call writes to t and copies
  // the 12000 bytes back.
  expectSteps("7 chain r1 in place", run([&] { runFilterKernel7Chain(s, s, t, w, h, 1); }),
              {{"F7 2,2,1 64,1,1", buffers(0, 2, {w, h, 16})}, copy(2, 0)});
  // Out of place, the destination serves as the intermediate: rows write d, columns write t, and
  // math kernel 41 takes t and d.
  expectSteps("9 r2", run([&] { runFilterKernel9WithMath41(s, d, t, w, h, 2, 3.0f); }),
              {{rows, buffers(0, 1, rowTail)},
               {columns, buffers(1, 2, columnTail)},
               {"M41 50,1,1 60,1,1", buffers(2, 1, {n})}});
  // In place, rows into the destination would overwrite the source while it is being read, so the
  // buffers change roles: rows go to t, columns back to s, and math kernel 41 gets s for both
  // references.
  expectSteps("9 r2 in place", run([&] { runFilterKernel9WithMath41(s, s, t, w, h, 2, 3.0f); }),
              {{rows, buffers(0, 2, rowTail)},
               {columns, buffers(2, 0, columnTail)},
               {"M41 50,1,1 60,1,1", buffers(0, 0, {n})}});
  expectSteps("9 r1 in place", run([&] { runFilterKernel9WithMath41(s, s, t, w, h, 1, 3.0f); }),
              {{"F9 2,2,1 64,1,1", buffers(0, 2, {w, h, 16})}, copy(2, 0)});
  // Math kernel 47 takes s into t first, then rows go to d, columns back to t, and math kernel 40
  // ends in d.
  expectSteps("rms r2", run([&] { localRmsGpu(s, d, t, w, h, 2); }),
              {{"M47 47,1,1 65,1,1", buffers(0, 2, {n})},
               {rows, buffers(2, 1, rowTail)},
               {columns, buffers(1, 2, columnTail)},
               {"M40 60,1,1 50,1,1", buffers(2, 1, {n})}});
  // The same order works in place with s for d, because once math kernel 47 has run, the original
  // values are not needed again and s may be overwritten.
  expectSteps("rms r2 in place", run([&] { localRmsGpu(s, s, t, w, h, 2); }),
              {{"M47 47,1,1 65,1,1", buffers(0, 2, {n})},
               {rows, buffers(2, 0, rowTail)},
               {columns, buffers(0, 2, columnTail)},
               {"M40 60,1,1 50,1,1", buffers(2, 0, {n})}});
  expectSteps("rms r1 in place", run([&] { localRmsGpu(s, s, t, w, h, 1); }),
              {{"F8 2,2,1 64,1,1", buffers(0, 2, {w, h, 16})}, copy(2, 0)});
  // back() is math kernel 41, the last of the three launches and the only one in this chain that
  // takes a float.
  EXPECT_EQ(run([&] { runFilterKernel9WithMath41(s, d, t, w, h, 2, 3.0f); }).back().floats, std::vector<float>{3.0f});
}

// A variant the chosen family has no kernel for is thrown as the variant,
// with nothing launched.
TEST_F(FilterShapes, VariantsWithoutAKernelAreThrown) {
  GPUDeviceLimits limits = distinctLimits(gakCuda);
  vvtest::HeldGpuSlot slot(gakCuda, &limits);
  const GPURef s = ref(0), d = ref(1);
  struct Case {
    const char* name;
    std::function<void()> call;
    int thrown;
  };
  // Which variants exist depends on the family: rows have variant 3 at r = 1 but not at r = 2,
  // columns go up to 3, and the tuned kernels for (4, 1) stop at 1 while the diagonal ones also
  // have 3. The size, radius and angle of a case steer the call into the family that its name
  // gives.
  const Case cases[] = {
      {"variant 2 at angle 0", [=] { boxFilterAngledGpu(s, d, 64, 64, 1, 2, 0.0f, 1.0f); }, 2},
      {"variant 2 along rows, r = 2", [=] { boxFilterRowsGpu(s, d, 64, 64, 2, 2, 1.0f); }, 2},
      {"variant 3 along rows, r = 2", [=] { boxFilterRowsGpu(s, d, 64, 64, 2, 3, 1.0f); }, 3},
      {"variant 4 down columns", [=] { boxFilterColumnsGpu(s, d, 64, 64, 2, 4, 1.0f); }, 4},
      {"variant 2, generic", [=] { boxFilterAngledGpu(s, d, 64, 64, 2, 2, 0.5235988f, 1.0f); }, 2},
      {"variant 2, single pass", [=] { boxFilterAngledGpu(s, d, 64, 64, 1, 2, k45, 1.0f); }, 2},
      {"variant 3, tuned", [=] { boxFilterAngledGpu(s, d, 1551, 3102, 2, 3, k41, 1.0f); }, 3},
      {"variant 2, tuned diagonal", [=] { boxFilterAngledGpu(s, d, 1551, 3102, 2, 2, k45, 1.0f); }, 2},
      {"variant -1, single pass", [=] { boxFilterAngledGpu(s, d, 64, 64, 1, -1, k135, 1.0f); }, -1},
  };
  for (const Case& c : cases) {
    log.clear();
    // 1000 is none of the variants tried, so a call that throws nothing fails the comparison. An
    // exception of another type is not caught and fails the test.
    int thrown = 1000;
    try {
      c.call();
    } catch (int variant) {
      thrown = variant;
    }
    EXPECT_EQ(thrown, c.thrown) << c.name;
    EXPECT_TRUE(log.empty()) << c.name;
  }
}

// Empty planes and counts launch nothing and need no slot; a bad radius
// throws as the processor filter does; a thread without a slot gets the
// launchers' error for a thread without kernel data.
TEST_F(FilterShapes, EmptyPlanesBadRadiiAndThreadsWithoutASlot) {
  // No slot is held in the first part, so a front end that asked for one before checking its size
  // would leave an error in this log.
  vvtest::RecordingLog errors;
  const GPURef s = ref(0), d = ref(1), t = ref(2);
  // One empty dimension is enough, and a negative count such as the -5 below is treated like zero.
  const std::vector<std::function<void()>> empty = {
      [=] { boxFilterRowsGpu(s, d, 0, 5, 1, 0, 0.0f); },
      [=] { boxFilterRowsGpu(s, d, 5, 0, 2, 0, 0.0f); },
      [=] { boxFilterColumnsGpu(s, d, 0, 5, 1, 0, 0.0f); },
      [=] { boxFilterAngledGpu(s, d, 5, 0, 2, 0, 0.5235988f, 0.0f); },
      [=] { boxFilterAngledGpu(s, d, 0, 0, 1, 0, k45, 0.0f); },
      [=] { runFilterKernel7(s, d, 0, 9); },
      [=] { runFilterKernel10(s, d, 9, 0); },
      [=] { runFilterKernel7Chain(s, s, t, 0, 9, 1); },
      [=] { runFilterKernel9WithMath41(s, d, t, 9, 0, 3, 1.0f); },
      [=] { localRmsGpu(s, d, t, 0, 0, 2); },
      [=] { runFilterKernel31(s, d, t, 0, 0, 6); },
      [=] { runFilterKernel34(s, d, t, 0, 0); },
      [=] { runFilterKernel36(s, d, t, s, d, 0, 1.0f, -5); },
  };
  for (size_t i = 0; i < empty.size(); ++i) EXPECT_TRUE(run(empty[i]).empty()) << i;
  EXPECT_TRUE(errors.text().empty());

  GPUDeviceLimits limits = distinctLimits(gakCuda);
  {
    // A slot is held here, so what is thrown comes from the radius and not from a missing slot.
    vvtest::HeldGpuSlot slot(gakCuda, &limits);
    EXPECT_THROW(boxFilterRowsGpu(s, d, 9, 9, -1, 0, 0.0f), std::invalid_argument);
    // A radius of 2^30 gives a window 2r + 1 of 2147483649, beyond the range of int32_t.
    EXPECT_THROW(boxFilterAngledGpu(s, d, 9, 9, int64_t{1} << 30, 0, 0.5235988f, 0.0f), std::invalid_argument);
    EXPECT_THROW(localRmsGpu(s, d, t, 9, 9, -2), std::invalid_argument);
    EXPECT_TRUE(log.empty());
    // The slot is given up while its object still exists, so the calls below run on a thread
    // without one, this time with valid sizes and radii.
    slot.release();
    const std::vector<std::function<void()>> calls = {
        [=] { boxFilterAngledGpu(s, d, 9, 9, 2, 0, 0.5235988f, 0.0f); },
        [=] { runFilterKernel7(s, d, 9, 9); },
        [=] { runFilterKernel33(s, d, t, 9, 9); },
    };
    for (const auto& call : calls) {
      uint32_t code = 0;
      try {
        call();
      } catch (const GPUError& e) {
        code = e.code;
      }
      EXPECT_EQ(code, 0x097Fu);
    }
    EXPECT_NE(errors.text().find("boxFilterAngledGpu"), std::string::npos) << errors.text();
  }
}

// ---- the directional choice

TEST_F(FilterShapes, SizeClassesFollowTheNearestRelativeSize) {
  struct Case {
    int64_t w, h;
    int32_t sizeClass;
  };
  // Classes run from 0 to 44 in groups of five: the quotient by 5 follows the width and the
  // remainder tells heights apart within it. 400 x 400 is class 22, so width group 4. Sizes past
  // either end take the nearest class, 0 for 1 x 1 and 44 for 100000 x 100000.
  const Case cases[] = {
      {400, 400, 22}, {1000, 500, 35}, {79, 39, 0},    {1, 1, 0},        {1551, 3102, 44}, {100000, 100000, 44},
      {300, 300, 17}, {111, 80, 5},    {175, 160, 11}, {1920, 1080, 41}, {143, 143, 7},    {271, 10, 15},
  };
  for (const Case& c : cases) EXPECT_EQ(directionalSizeClass(c.w, c.h), c.sizeClass) << c.w << "x" << c.h;
  // The relative distances of 79 and 143 meet at w = 101.78...: 101 is
  // nearer 79, 102 nearer 143.
  EXPECT_EQ(directionalSizeClass(101, 59) / 5, 0);
  // At 102 the distances are 23 / 79 = 0.291 and 41 / 143 = 0.287, so the larger width wins; at
  // 101 they are 22 / 79 = 0.278 and 42 / 143 = 0.294, so the smaller one does.
  EXPECT_EQ(directionalSizeClass(102, 107) / 5, 1);
}

TEST_F(FilterShapes, TheLaunchTablesHoldTheQuotedEntriesAndOnlyAllowedValues) {
  // The table is flat, with 45 size classes per direction: direction 6, class 44 is entry 6 * 45 +
  // 44 = 314.
  auto entry = [](const DirectionalLaunchTable& t, int d, int c) { return t.entries[d * 45 + c]; };
  auto same = [](const DirectionalLaunchEntry& e, int64_t r, int64_t g, int64_t l) {
    return e.tunedMinRadius == r && e.groupWidth == g && e.linesPerGroup == l;
  };
  const DirectionalLaunchTable& cuda = cudaDirectionalLaunchTable;
  const DirectionalLaunchTable& cl = openCLDirectionalLaunchTable;
  EXPECT_TRUE(same(entry(cuda, 0, 0), 16, 256, 8));
  EXPECT_TRUE(same(entry(cuda, 1, 44), 0, 128, 8));
  EXPECT_TRUE(same(entry(cuda, 6, 44), 0, 64, 64));
  // A minimum radius of -1 means that the entry offers no tuned launch at any radius; other values
  // are the smallest radius that gets one.
  for (int c = 0; c < 8; ++c) EXPECT_EQ(entry(cuda, 2, c).tunedMinRadius, -1) << c;
  EXPECT_TRUE(same(entry(cl, 1, 22), 0, 128, 8));
  EXPECT_TRUE(same(entry(cl, 1, 44), 2, 256, 32));
  EXPECT_TRUE(same(entry(cl, 6, 44), 16, 32, 8));
  for (int d = 0; d < 14; ++d)
    for (int c = 0; c < 8; ++c) EXPECT_EQ(entry(cl, d, c).tunedMinRadius, -1) << d << " " << c;
  for (const DirectionalLaunchTable* t : {&cuda, &cl})
    for (const DirectionalLaunchEntry& e : t->entries) {
      EXPECT_TRUE(e.tunedMinRadius == -1 || e.tunedMinRadius == 0 || e.tunedMinRadius == 2 || e.tunedMinRadius == 4 ||
                  e.tunedMinRadius == 8 || e.tunedMinRadius == 16);
      EXPECT_TRUE(e.groupWidth == 32 || e.groupWidth == 64 || e.groupWidth == 128 || e.groupWidth == 256);
      EXPECT_TRUE(e.linesPerGroup == 8 || e.linesPerGroup == 16 || e.linesPerGroup == 32 || e.linesPerGroup == 64);
    }
  // The directions' angles are those of their steps.
  for (const DirectionalDirection& d : directionalDirections)
    EXPECT_NEAR(d.angle, std::atan2(double(d.dy), double(d.dx)), 1e-9) << d.dx << "," << d.dy;
}

TEST_F(FilterShapes, ChoiceByRadiusAngleAndInterface) {
  // An entry of minimum radius 8 (direction 3, (-1, 2), class 35 = 1000 x 500).
  DirectionalLaunchTable table = cudaDirectionalLaunchTable;
  // This replaces entry 3 * 45 + 35 = 170 of a copy, so the shared table stays as it is for other
  // tests.
  table.entries[3 * 45 + 35] = DirectionalLaunchEntry{8, 64, 16};
  const float angle = static_cast<float>(directionalDirections[3].angle);
  // Radius 4 is below the minimum of 8, so the generic kernel is chosen; 8 itself and 31 are
  // tuned, which shows that the bound is inclusive.
  EXPECT_EQ(chooseDirectionalLaunch(table, false, 1000, 500, 4, angle).type, dltGeneric);
  const DirectionalLaunch tuned = chooseDirectionalLaunch(table, false, 1000, 500, 8, angle);
  EXPECT_EQ(tuned.type, dltTuned);
  EXPECT_EQ((std::vector<int32_t>{tuned.dx, tuned.dy, tuned.groupWidth, tuned.linesPerGroup}),
            (std::vector<int32_t>{-1, 2, 64, 16}));
  EXPECT_EQ(chooseDirectionalLaunch(table, false, 1000, 500, 31, angle).type, dltTuned);
  // 1e-6 decides the direction: just off it the generic kernel runs.
  EXPECT_EQ(chooseDirectionalLaunch(table, false, 1000, 500, 8, angle + 3e-6f).type, dltGeneric);
  // 30 degrees is none of the fourteen directions, so the lookup reports -1.
  EXPECT_EQ(directionalDirectionIndex(0.5235988f), -1);
  // A table angle must find its own index even after narrowing to float, which also rules out one
  // direction being hidden by an earlier one.
  for (int d = 0; d < 14; ++d) EXPECT_EQ(directionalDirectionIndex(float(directionalDirections[d].angle)), d);

  // The single pass at radius 1: CUDA at any size, OpenCL below 147456 samples.
  GPUDeviceLimits cuda = distinctLimits(gakCuda), cl = distinctLimits(gakOpenCL);
  EXPECT_EQ(chooseDirectionalLaunch(cuda, 300, 300, 1, k45).type, dltSinglePass45);
  EXPECT_EQ(chooseDirectionalLaunch(cl, 300, 300, 1, k45).type, dltSinglePass45);
  // 384 * 383 = 147072 is below the bound of 147456, whereas 384 * 384 reaches it exactly and goes
  // to the table.
  EXPECT_EQ(chooseDirectionalLaunch(cl, 384, 383, 1, k135).type, dltSinglePass135);
  EXPECT_EQ(chooseDirectionalLaunch(cl, 384, 384, 1, k135).type, dltGeneric);  // 147456: the table (none)
  EXPECT_EQ(chooseDirectionalLaunch(cuda, 5000, 5000, 1, k135).type, dltSinglePass135);
  // 160000 samples are past the bound, so the table decides: class 22 at 45 degrees has minimum
  // radius 0, which radius 1 satisfies, and its values 128 and 8 come through unchanged.
  const DirectionalLaunch at400 = chooseDirectionalLaunch(cl, 400, 400, 1, k45);
  EXPECT_EQ(at400.type, dltTunedDiagonal);
  EXPECT_EQ((std::vector<int32_t>{at400.dx, at400.dy, at400.groupWidth, at400.linesPerGroup}),
            (std::vector<int32_t>{1, 1, 128, 8}));
  // Radius 2 rules out the single pass, and 30 degrees rules out a tuned launch.
  EXPECT_EQ(chooseDirectionalLaunch(cuda, 400, 400, 2, 0.5235988f).type, dltGeneric);
}

}  // namespace
