// The motion front ends' launches against recording motion sets, with the
// limits the device layer derives from work-group sizes of 1024 on a CUDA
// and on an OpenCL slot: which set and kernel, grid and block (the examples
// of the front ends' rules as one table), the arguments passed through in
// order, the CUDA variants, zero counts and threads without a slot.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "gpu/mathkernels/gpu_motion_api.h"
#include "gpu/mathkernels/motion_front_ends.h"
#include "tests/gpu/mathkernels/mathkernels_test_helpers.h"
#include "tests/support/alert_sinks.h"
#include "tests/support/fake_gpu_api.h"
#include "tests/support/held_gpu_slot.h"

namespace {

using vvtest::dims;
using vvtest::ref;

// Drives the motion front ends with two recording motion sets in place of the real ones and checks
// what they would launch. The fixture puts a recorder into gpuMotionAPIs for either kind and
// builds that kind's limits from a fake interface. A test passes a front-end call to on(), which
// holds a slot with those limits, empties the log that both recorders share, makes the call and
// returns the launches. The table test then compares them as text built by motionShape, the
// argument test as flattened integers.
struct MotionLaunch {
  int set = -1;
  int kernel = -1;
  GPUDim3 grid, block;
  std::vector<int64_t> args;
};

// A set other than gakCuda prints as OpenCL, and the arguments are left out, so shape comparisons
// say nothing about them.
std::string motionShape(const MotionLaunch& l) {
  return (l.set == gakCuda ? "CUDA K" : "OpenCL K") + std::to_string(l.kernel) + " grid " + dims(l.grid) + " block " +
         dims(l.block);
}

// The kernel list macro stamps out one override per kernel number, with P as the parameter list
// and A as the matching argument names. Through override, a kernel whose signature differs from
// the interface fails to compile.
class RecordingMotion : public GPUMotionAPI {
 public:
  // The log is held by reference and must outlive the recorder.
  RecordingMotion(int set, std::vector<MotionLaunch>& log) : set_(set), log_(log) {}
#define VV_MOTION_RECORD(N, P, A)                                                                \
  void motionKernel##N(const GPUDim3& grid, const GPUDim3& block, VV_MOTION_EXPAND P) override { \
    record(N, grid, block, VV_MOTION_EXPAND A);                                                  \
  }
  VV_MOTION_KERNELS(VV_MOTION_RECORD)
#undef VV_MOTION_RECORD
  const int64_t* getWorkGroupSizes() override { return nullptr; }

 private:
  template <class... T>
  void record(int kernel, const GPUDim3& grid, const GPUDim3& block, T... args) {
    // Widening to int64_t puts handles, indices and scalars into one list in parameter order, so a
    // buffer takes two entries, its handle and then its index.
    log_.push_back(MotionLaunch{set_, kernel, grid, block, {static_cast<int64_t>(args)...}});
  }
  int set_;
  std::vector<MotionLaunch>& log_;
};

// Global because the work-group size source is a plain function that can carry no state; limitsFor
// fills it before that function is used.
int64_t sizes1024[kMotionKernelSetSize];
const int64_t* workGroupSizes1024() { return sizes1024; }

// The limits createDeviceLimits builds on an interface whose motion kernels
// all allow 1024 work items.
GPUDeviceLimits limitsFor(GPUApiKind kind) {
  for (int64_t& s : sizes1024) s = 1024;
  vvtest::FakeGpuApi fake(kind);
  fake.devices = {vvtest::FakeDevice("d")};
  fake.init();
  fake.createContext(0, 0, "", 0);
  // The global tables point at a local fake while the limits are made, so both entries are put
  // back before returning. The limits are copied out before deleteDeviceLimits ends the original.
  GPUApi* savedApi = gpuApis[kind];
  const GPUWorkGroupSizeSources savedSources = gpuWorkGroupSizeSources[kind];
  gpuApis[kind] = &fake;
  gpuWorkGroupSizeSources[kind].motion = workGroupSizes1024;
  GPUDeviceLimits* made = createDeviceLimits(kind);
  GPUDeviceLimits limits = *made;
  deleteDeviceLimits(made);
  gpuApis[kind] = savedApi;
  gpuWorkGroupSizeSources[kind] = savedSources;
  fake.destroyContext();
  return limits;
}

class MotionFrontEnds : public ::testing::Test {
 protected:
  void SetUp() override {
    saved[0] = gpuMotionAPIs[0];
    saved[1] = gpuMotionAPIs[1];
    gpuMotionAPIs[gakCuda] = &cuda;
    gpuMotionAPIs[gakOpenCL] = &openCL;
    limits[gakCuda] = limitsFor(gakCuda);
    limits[gakOpenCL] = limitsFor(gakOpenCL);
  }
  void TearDown() override {
    gpuMotionAPIs[0] = saved[0];
    gpuMotionAPIs[1] = saved[1];
  }
  // The slot lives until the return, so f runs on a thread that holds one. The result is a copy of
  // the log, so a later call, which clears the log, leaves earlier results intact.
  std::vector<MotionLaunch> on(GPUApiKind kind, const std::function<void()>& f) {
    vvtest::HeldGpuSlot slot(kind, &limits[kind]);
    log.clear();
    f();
    return log;
  }

  // Declared ahead of the recorders, which bind to it, so it is built before them and destroyed
  // after them.
  std::vector<MotionLaunch> log;
  RecordingMotion cuda{gakCuda, log}, openCL{gakOpenCL, log};
  GPUMotionAPI* saved[2] = {};
  GPUDeviceLimits limits[2];
};

TEST_F(MotionFrontEnds, LimitsAndShapeExamples) {
  for (GPUApiKind kind : {gakCuda, gakOpenCL}) {
    const GPUDeviceLimits& l = limits[kind];
    EXPECT_EQ(l.motionBatchLimit, 700);
    EXPECT_EQ(l.motionLimit1, 1024);
    EXPECT_EQ(l.motionRowsPerThread, 16);
    // With 1024 work items this is 1024 / 16 = 64, and motionLimit19By32 below is 1024 / 32 = 32.
    EXPECT_EQ(l.motionLimit2By16, 64);
    EXPECT_EQ(l.motionGroupWidth, 32);
    EXPECT_EQ(l.motionLimit19By32, 32);
    EXPECT_EQ(l.motionLimit5, 256);
    EXPECT_EQ(l.motionLimit22, 256);
    EXPECT_EQ(l.motionLimit23, 256);
    EXPECT_EQ(l.cudaKernelVariants, kind == gakCuda ? 1 : 0);
    // This difference makes 70 blocks round to 96 on CUDA but to 128 on OpenCL in the cases of
    // kernels 22 and 23.
    EXPECT_EQ(l.motionGroupSize22, kind == gakCuda ? 32 : 64);
    EXPECT_EQ(l.motionGroupSize23, kind == gakCuda ? 32 : 64);
    int64_t batch = 0;
    on(kind, [&] { batch = gpuMotionBatchLimit(); });
    EXPECT_EQ(batch, 700);
  }
  const GPURef a = ref(0, 0), b = ref(1), c = ref(2), d = ref(3), e = ref(4), f = ref(5);
  struct Case {
    const char* name;
    GPUApiKind kind;
    std::function<void()> call;
    std::vector<std::string> shapes;
  };
  // Some shapes worked out: mirroring 100 x 50 with border 8 takes 2 x 8 = 16 border rows, then 50
  // + 16 = 66 rows in blocks of 64, so 2 groups. Kernel 7 uses 16 items a block, so 20 blocks are
  // 320 items and 2 groups of 256. Kernel 22 has 10 items a block: 96 x 10 = 960 gives 4 groups on
  // CUDA, 128 x 10 = 1280 gives 5 on OpenCL. 262141 blocks at 4 a group need 65536 groups, one too
  // many for a single row, hence 32768 x 2.
  const std::vector<Case> cases = {
      {"mirrorBordersGpu 100 x 50, border 8",
       gakOpenCL,
       [=] { mirrorBordersGpu(a, 100, 50, 128, 8); },
       {"OpenCL K1 grid 1,16,1 block 100,1,1", "OpenCL K2 grid 1,2,1 block 16,64,1"}},
      {"mirrorBorders8Gpu, pitch 8192, border 4",
       gakCuda,
       [=] { mirrorBorders8Gpu(b, 2000, 30, 8192, 4); },
       {"CUDA K3 grid 2,8,1 block 1024,1,1", "CUDA K4 grid 1,1,1 block 8,38,1"}},
      {"kernel 7, 20 blocks",
       gakCuda,
       [=] { runMotionKernel7(a, a, a, 64, 80, 64, 20, b, c, d, e, f); },
       {"CUDA K7 grid 2,1,1 block 256,1,1"}},
      {"kernel 7, 5 blocks",
       gakOpenCL,
       [=] { runMotionKernel7(a, a, a, 64, 80, 64, 5, b, c, d, e, f); },
       {"OpenCL K7 grid 1,1,1 block 80,1,1"}},
      {"kernel 8, 3 blocks",
       gakCuda,
       [=] { runMotionKernel8(a, a, a, 64, 80, 64, 3, b, c, d, e, f); },
       {"CUDA K8 grid 1,1,1 block 96,1,1"}},
      {"kernel 14, 9 blocks",
       gakOpenCL,
       [=] { runMotionKernel14(a, a, 64, 80, 64, b, c, d, e, 0, 9, b, c, d); },
       {"OpenCL K14 grid 2,1,1 block 256,1,1"}},
      {"kernels 11 and 12, 262140 blocks",
       gakCuda,
       [=] { runMotionKernels11and12(a, a, a, 64, 80, 64, 262140, b, c, d, e, f); },
       {"CUDA K12 grid 65535,1,1 block 256,1,1"}},
      {"kernels 11 and 12, 262141 blocks",
       gakOpenCL,
       [=] { runMotionKernels11and12(a, a, a, 64, 80, 64, 262141, b, c, d, e, f); },
       {"OpenCL K11 grid 32768,2,1 block 256,1,1"}},
      {"kernels 9 and 10, 2000000 blocks",
       gakCuda,
       [=] { runMotionKernels9and10(a, a, a, 64, 80, 64, 2, 2000000, b, c, d, e, f); },
       {"CUDA K10 grid 62500,4,1 block 256,1,1"}},
      {"kernels 9 and 10, 2100000 blocks",
       gakOpenCL,
       [=] { runMotionKernels9and10(a, a, a, 64, 80, 64, 1, 2100000, b, c, d, e, f); },
       {"OpenCL K9 grid 32813,8,1 block 256,1,1"}},
      {"kernels 9 and 10, 1 block",
       gakOpenCL,
       [=] { runMotionKernels9and10(a, a, a, 64, 80, 64, 1, 1, b, c, d, e, f); },
       {"OpenCL K9 grid 1,1,1 block 32,1,1"}},
      {"kernel 22, 70 blocks on CUDA",
       gakCuda,
       [=] { runMotionKernel22(b, c, d, e, f, 0, 70); },
       {"CUDA K22 grid 4,1,1 block 256,1,1"}},
      {"kernel 22, 70 blocks on OpenCL",
       gakOpenCL,
       [=] { runMotionKernel22(b, c, d, e, f, 0, 70); },
       {"OpenCL K22 grid 5,1,1 block 256,1,1"}},
      {"kernel 23, 70 blocks on CUDA",
       gakCuda,
       [=] { runMotionKernel23(b, c, d, e, f, b, 70); },
       {"CUDA K23 grid 2,1,1 block 256,1,1"}},
      {"kernel 23, 70 blocks on OpenCL",
       gakOpenCL,
       [=] { runMotionKernel23(b, c, d, e, f, b, 70); },
       {"OpenCL K23 grid 3,1,1 block 256,1,1"}},
      {"kernel 19, 120 x 68 fine blocks",
       gakCuda,
       [=] { runMotionKernel19(b, c, d, e, 0, 60, 34, 2040, 120, 68); },
       {"CUDA K19 grid 4,3,1 block 32,32,1"}},
      {"kernel 5, 30 x 20 blocks",
       gakCuda,
       [=] { runMotionKernel5(480, 320, b, c, 0, 30, 20, a, b, c, d, e); },
       {"CUDA K5 grid 3,1,1 block 256,1,1"}},
      {"kernel 6, 3 x 2 blocks",
       gakOpenCL,
       [=] { runMotionKernel6(a, 48, 32, b, c, 0, 3, 2, b, c, d, e); },
       {"OpenCL K6 grid 1,1,1 block 6,1,1"}},
      {"kernel 13, 700 blocks",
       gakCuda,
       [=] { runMotionKernel13(a, 2, 700, b, c, d, e, f, b, c); },
       {"CUDA K13 grid 3,1,1 block 256,1,1"}},
      {"kernel 15, 100 blocks",
       gakOpenCL,
       [=] { runMotionKernel15(64, 64, b, c, 0, 100, d, e, f, a, b, c, d); },
       {"OpenCL K15 grid 1,1,1 block 100,1,1"}},
      {"kernel 16, 257 blocks",
       gakCuda,
       [=] { runMotionKernel16(64, 64, 257, b, c, d, e, f, a, b, c, d); },
       {"CUDA K16 grid 2,1,1 block 256,1,1"}},
      {"kernel 17, 513 blocks",
       gakOpenCL,
       [=] { runMotionKernel17(a, b, c, d, e, f, b, c, d, 0, 513, e); },
       {"OpenCL K17 grid 3,1,1 block 256,1,1"}},
  };
  // The whole list is compared, so an extra, missing or reordered launch fails as well as a wrong
  // shape.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> seen;
    for (const MotionLaunch& l : on(c.kind, c.call)) seen.push_back(motionShape(l));
    EXPECT_EQ(seen, c.shapes);
  }
}

TEST_F(MotionFrontEnds, ArgumentsPassThroughInOrder) {
  const GPURef m = ref(0, 0), x = ref(1), y = ref(2), p = ref(3);
  auto ints = [](std::vector<GPURef> buffers) {
    std::vector<int64_t> v;
    for (const GPURef& r : buffers) v.push_back(static_cast<int64_t>(r.buffer)), v.push_back(r.index);
    return v;
  };
  // Mirroring: the second launch starts border rows up and covers the padded height.
  std::vector<MotionLaunch> l = on(gakOpenCL, [&] { mirrorBordersGpu(m, 100, 50, 128, 8); });
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[0].args, (std::vector<int64_t>{0x1000, 3, 100, 50, 128, 8}));
  // Eight rows of 128 bytes above index 3 gives a negative index, and 66 is 50 + 2 x 8.
  EXPECT_EQ(l[1].args, (std::vector<int64_t>{0x1000, 3 - 128 * 8, 100, 66, 128, 8}));
  l = on(gakCuda, [&] { mirrorBorders8Gpu(x, 2000, 30, 8192, 4); });
  ASSERT_EQ(l.size(), 2u);
  // The pitch argument is in bytes but the index counts 4-byte elements: 8192 / 4 = 2048 a row,
  // times 4 border rows, is 8192 elements before index 13. The height is 30 + 2 x 4 = 38.
  EXPECT_EQ(l[1].args, (std::vector<int64_t>{0x2000, 13 - 8192, 2000, 38, 8192, 4}));
  // A 64-bit base between 32-bit scalars; kernel 17's chosen cost last.
  l = on(gakCuda, [&] { runMotionKernel5(480, 320, x, y, int64_t{1} << 40, 30, 20, m, x, y, p, p); });
  ASSERT_EQ(l.size(), 1u);
  std::vector<int64_t> expected{480, 320};
  for (int64_t v : ints({x, y})) expected.push_back(v);
  // 2^40 would become 0 if the base were cut to 32 bits on its way to the kernel.
  expected.insert(expected.end(), {int64_t{1} << 40, 30, 20});
  for (int64_t v : ints({m, x, y, p, p})) expected.push_back(v);
  EXPECT_EQ(l[0].args, expected);
  l = on(gakOpenCL, [&] { runMotionKernel17(m, x, y, p, x, y, p, x, y, 96, 70, p); });
  ASSERT_EQ(l.size(), 1u);
  expected = ints({m, x, y, p, x, y, p, x, y});
  expected.insert(expected.end(), {96, 70});
  for (int64_t v : ints({p})) expected.push_back(v);
  EXPECT_EQ(l[0].args, expected);
  // Sections: the rounded count is appended.
  l = on(gakOpenCL, [&] { runMotionKernel22(p, x, y, x, y, 12, 70); });
  ASSERT_EQ(l.size(), 1u);
  // 70 blocks rounded up to whole groups of 64 on OpenCL; the CUDA launch of kernel 23 below
  // rounds to 3 x 32 = 96.
  EXPECT_EQ(l[0].args.back(), 128);
  EXPECT_EQ(l[0].args[l[0].args.size() - 2], 70);
  EXPECT_EQ(l[0].args[l[0].args.size() - 3], 12);
  l = on(gakCuda, [&] { runMotionKernel23(p, x, y, x, y, p, 70); });
  EXPECT_EQ(l[0].args.back(), 96);
}

TEST_F(MotionFrontEnds, ZeroCountsLaunchNothingAndNoSlotThrows) {
  const GPURef a = ref(0, 0), b = ref(1);
  // The calls with two extents set just one of them to zero, so a front end that tests a single
  // extent would still launch and fail here.
  const std::vector<std::function<void()>> calls = {
      [=] { mirrorBordersGpu(a, 0, 50, 128, 8); },
      [=] { mirrorBordersGpu(a, 100, 0, 128, 8); },
      [=] { mirrorBorders8Gpu(b, 100, 50, 512, 0); },
      [=] { runMotionKernel5(64, 64, b, b, 0, 0, 4, a, b, b, b, b); },
      [=] { runMotionKernel6(a, 64, 64, b, b, 0, 4, 0, b, b, b, b); },
      [=] { runMotionKernel7(a, a, a, 64, 80, 64, 0, b, b, b, b, b); },
      [=] { runMotionKernel8(a, a, a, 64, 80, 64, 0, b, b, b, b, b); },
      [=] { runMotionKernels9and10(a, a, a, 64, 80, 64, 2, 0, b, b, b, b, b); },
      [=] { runMotionKernels11and12(a, a, a, 64, 80, 64, 0, b, b, b, b, b); },
      [=] { runMotionKernel13(a, 2, 0, b, b, b, b, b, b, b); },
      [=] { runMotionKernel14(a, a, 64, 80, 64, b, b, b, b, 0, 0, b, b, b); },
      [=] { runMotionKernel15(64, 64, b, b, 0, 0, b, b, b, a, b, b, b); },
      [=] { runMotionKernel16(64, 64, 0, b, b, b, b, b, a, b, b, b); },
      [=] { runMotionKernel17(a, b, b, b, b, b, b, b, b, 0, 0, b); },
      [=] { runMotionKernel19(b, b, b, b, 0, 2, 2, 4, 0, 3); },
      [=] { runMotionKernel22(b, b, b, b, b, 0, 0); },
      [=] { runMotionKernel23(b, b, b, b, b, b, 0); },
  };
  for (GPUApiKind kind : {gakCuda, gakOpenCL})
    for (size_t i = 0; i < calls.size(); ++i) EXPECT_TRUE(on(kind, calls[i]).empty()) << kind << " call " << i;

  // A thread without a slot: {0x7F, gekThreadIsNotInitialized}, nothing launched.
  vvtest::RecordingLog errors;
  vvtest::HeldGpuSlot slot(gakCuda, &limits[gakCuda]);
  // The recorders stay installed after the release, so a launch made before the slot check would
  // show up in the log.
  slot.release();
  log.clear();
  // Stays 0 if nothing is thrown, which fails the comparison below.
  uint32_t code = 0;
  try {
    runMotionKernel7(a, a, a, 64, 80, 64, 5, b, b, b, b, b);
  } catch (const GPUError& error) {
    code = error.code;
  }
  EXPECT_EQ(code, 0x097Fu);
  EXPECT_TRUE(log.empty());
  EXPECT_NE(errors.text().find("runMotionKernel7"), std::string::npos);
}

TEST(MotionGridFolding, LeastWasteWithin65535) {
  struct Case {
    int64_t groups;
    int32_t x, y;
  };
  // 65535 groups still fit one row. For 262500, four rows would need 65625 in x, over the limit,
  // so it takes 8 rows of 32813, which is 4 groups more than needed. 16776960 is exactly 65535 x
  // 256; one group more comes back unfolded.
  const Case cases[] = {{1, 1, 1},          {65535, 65535, 1},      {65536, 32768, 2},      {262500, 32813, 8},
                        {250000, 62500, 4}, {16776960, 65535, 256}, {16776961, 16776961, 1}};
  for (const Case& c : cases) {
    const GPUDim3 g = foldMotionGrid(c.groups);
    EXPECT_EQ(g.x, c.x) << c.groups;
    EXPECT_EQ(g.y, c.y) << c.groups;
    EXPECT_EQ(g.z, 1);
  }
}

}  // namespace
