// The block-matching front ends' launches against recording sets on held
// CUDA and OpenCL slots: which set and kernel, grid and block, and the
// arguments in kernel order; the per-block grid of a 17 x 9 plane at B = 16,
// the pattern mean's rows of 256 work items, kernel 1 on CUDA and 2 on
// OpenCL with the same arguments, and a thread without a slot.
#include <gtest/gtest.h>

#include <functional>
#include <tuple>
#include <string>
#include <type_traits>
#include <vector>

#include "gpu/filterkernels/gpu_sad_filter_api.h"
#include "gpu/filterkernels/sad_front_ends.h"
#include "tests/gpu/filterkernels/filterkernels_test_helpers.h"
#include "tests/support/alert_sinks.h"
#include "tests/support/held_gpu_slot.h"

// A namespace of its own: Launch and ref differ from those of the filter
// front ends' tests, which may share a translation unit with these.
namespace sad_shapes_test {

using vvtest::dims;

// One recorded kernel call. Integers and floats go to separate lists, each in kernel order, so a
// test sees the order within a list but not how the two were interleaved.
struct Launch {
  int set = -1;
  int kernel = -1;
  GPUDim3 grid, block;
  std::vector<int64_t> ints;
  std::vector<float> floats;
};

// Implements the whole kernel interface by writing each call to a log it does not own. Two
// instances share one log in the fixture, so the set number in each entry is what tells their
// launches apart.
class RecordingSad : public GPUSADFilterAPI {
 public:
  RecordingSad(int set, std::vector<Launch>& log) : set_(set), log_(log) {}
// P is a parenthesised parameter list and A the matching names; VV_SAD_EXPAND lets both follow the
// grid and block in one list. Generating the overrides from VV_SAD_KERNELS keeps them in step with
// the interface.
#define VV_SAD_RECORD(N, P, A)                                                                 \
  void sadKernel##N(const GPUDim3& grid, const GPUDim3& block, VV_SAD_EXPAND P) override {  \
    log_.push_back(record(N, grid, block, VV_SAD_EXPAND A));                                 \
  }
  VV_SAD_KERNELS(VV_SAD_RECORD)
#undef VV_SAD_RECORD
  const int64_t* getWorkGroupSizes() override { return sizes_; }
  void uploadConstants(const void*, int32_t, uint64_t) override {}

 private:
  template <class... T>
  Launch record(int kernel, const GPUDim3& grid, const GPUDim3& block, T... args) {
    Launch l{set_, kernel, grid, block, {}, {}};
    // The argument is taken by value, so decltype(v) is the plain type and the test for float is
    // exact. The comma fold below runs left to right, which preserves the kernel order.
    auto add = [&l](auto v) {
      if constexpr (std::is_same_v<decltype(v), float>)
        l.floats.push_back(v);
      else
        l.ints.push_back(static_cast<int64_t>(v));
    };
    (add(args), ...);
    return l;
  }
  int set_;
  std::vector<Launch>& log_;
  int64_t sizes_[kSADKernelSetSize] = {};
};

// Gives buffer 100 + k and index 10 * k + 1, so ref(3) shows up as 103, 31 in a launch. Distinct
// pairs make swapped references visible; the third field is not among the recorded arguments.
GPURef ref(int64_t k) { return GPURef{static_cast<uint64_t>(100 + k), 10 * k + 1, 2}; }

// Puts a recorder in the global entry of both APIs for the length of a test. The front ends under
// test reach their kernels through those entries, so TearDown has to restore them for later tests
// in the process.
class SadShapes : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int k = 0; k < 2; ++k) saved[k] = sadKernelSets[k];
    sadKernelSets[gakCuda] = &cuda;
    sadKernelSets[gakOpenCL] = &openCL;
    cudaLimits.cudaKernelVariants = 1;
    openCLLimits.cudaKernelVariants = 0;
  }
  void TearDown() override {
    for (int k = 0; k < 2; ++k) sadKernelSets[k] = saved[k];
  }
  // Every launch of f on a held slot of the kind.
  std::vector<Launch> run(GPUApiKind kind, const std::function<void()>& f) {
    // The slot is held only until run returns, so code outside run is on a thread without one. The
    // log is cleared first and returned as a copy, which lets a test keep the launches of two runs
    // side by side.
    vvtest::HeldGpuSlot slot(kind, kind == gakCuda ? &cudaLimits : &openCLLimits);
    log.clear();
    f();
    return log;
  }

  std::vector<Launch> log;
  RecordingSad cuda{gakCuda, log}, openCL{gakOpenCL, log};
  GPUSADFilterAPI* saved[2] = {};
  GPUDeviceLimits cudaLimits{}, openCLLimits{};
};

// 17 x 9 at B = 16 gives 3 x 2 groups, which matches cells of 8: 17 / 8 and 9 / 8 rounded up.
TEST_F(SadShapes, PerBlockKernelsRunOneGroupPerBlockWithTheirArgumentsInOrder) {
  const int64_t w = 17, h = 9, B = 16;
  struct Case {
    const char* name;
    std::function<void()> call;
    int kernel;
    std::string block;
    std::vector<int64_t> ints;
    std::vector<float> floats;
  };
  // Some arguments only shape the launch or change on the way. Ring and sector use B, w and h for
  // the grid and do not pass them on, score passes 3 x 2 as the product 6, and agreement moves 0.4
  // ahead of 2, 4 and 8.
  const Case cases[] = {
      {"ring", [&] { runSadRingSelect(ref(0), B, 15, 64, 224, 256, w, h, ref(1), ref(2), ref(3), ref(4), ref(5)); }, 3,
       "256,1,1", {100, 1, 15, 64, 224, 256, 101, 11, 102, 21, 103, 31, 104, 41, 105, 51}, {}},
      {"sector",
       [&] {
         // Of the two sizes 96 and 128, the first becomes the width of the block and the second
         // reaches the kernel as an argument.
         runSadSectorSelect(ref(0), B, 0, 8, 15, 96, 128, w, h, ref(1), ref(2), ref(3), ref(4), ref(5));
       },
       4, "96,1,1", {100, 1, 0, 8, 15, 128, 101, 11, 102, 21, 103, 31, 104, 41, 105, 51}, {}},
      {"score", [&] { runSadBlockScore(ref(0), ref(1), 3, 2, ref(2), 4.5f, 0.25f, 2.0f); }, 5, "256,1,1",
       {100, 1, 101, 11, 6, 102, 21}, {4.5f, 0.25f, 2.0f}},
      {"agreement", [&] { runSadAgreement(ref(0), ref(1), 3, 2, 2.0f, 4.0f, 0.4f, 8.0f, ref(2)); }, 6, "7,7,1",
       {100, 1, 101, 11, 3, 2, 102, 21}, {0.4f, 2.0f, 4.0f, 8.0f}},
      {"blend",
       [&] { runSadBlockBlend(ref(0), w, h, 40, B, 16, ref(1), ref(2), ref(3), ref(4), ref(5)); }, 7, "8,8,1",
       {100, 1, 17, 9, 40, 16, 16, 101, 11, 102, 21, 103, 31, 104, 41, 105, 51}, {}},
  };
  for (GPUApiKind kind : {gakCuda, gakOpenCL})
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << " on " << int(kind));
      const std::vector<Launch> launches = run(kind, c.call);
      ASSERT_EQ(launches.size(), 1u);
      const Launch& l = launches[0];
      EXPECT_EQ(l.set, kind);
      EXPECT_EQ(l.kernel, c.kernel);
      EXPECT_EQ(dims(l.grid), "3,2,1");
      EXPECT_EQ(dims(l.block), c.block);
      EXPECT_EQ(l.ints, c.ints);
      EXPECT_EQ(l.floats, c.floats);
    }
}

// The two APIs must differ in the kernel number alone, so the integer lists are compared with each
// other as well as with the expected one.
TEST_F(SadShapes, BlockSadsTakeKernel1OnCudaAnd2OnOpenCLWithTheSameArguments) {
  auto call = [] { runSadBlockSads(ref(0), 17, 9, 48, 16, 224, ref(1), ref(2)); };
  const std::vector<Launch> onCuda = run(gakCuda, call), onOpenCL = run(gakOpenCL, call);
  ASSERT_EQ(onCuda.size(), 1u);
  ASSERT_EQ(onOpenCL.size(), 1u);
  EXPECT_EQ(onCuda[0].kernel, 1);
  EXPECT_EQ(onOpenCL[0].kernel, 2);
  for (const Launch& l : {onCuda[0], onOpenCL[0]}) {
    EXPECT_EQ(dims(l.grid), "3,2,1");
    EXPECT_EQ(dims(l.block), "128,1,1");
  }
  EXPECT_EQ(onCuda[0].ints, (std::vector<int64_t>{100, 1, 17, 9, 48, 16, 224, 101, 11, 102, 21}));
  EXPECT_EQ(onCuda[0].ints, onOpenCL[0].ints);
  // Round 1 on the same plane: cells of 16.
  const std::vector<Launch> round1 = run(gakOpenCL, [] { runSadBlockSads(ref(0), 17, 9, 48, 32, 852, ref(1), ref(2)); });
  ASSERT_EQ(round1.size(), 1u);
  // 17 / 16 and 9 / 16 rounded up are 2 and 1.
  EXPECT_EQ(dims(round1[0].grid), "2,1,1");
}

// The block is min(w, 256) wide and the grid has w / 256 groups rounded up by one group per row.
// Width 300 thus starts 512 work items per row, more than it has samples, while 512 fills its two
// groups exactly.
TEST_F(SadShapes, ThePatternMeanRunsRowsOfAtMost256WorkItems) {
  for (auto [w, grid, block] : {std::tuple<int64_t, std::string, std::string>{300, "2,7,1", "256,1,1"},
                                {100, "1,7,1", "100,1,1"},
                                {512, "2,7,1", "256,1,1"}}) {
    const int64_t width = w;  // a plain copy: lambdas capture it on every compiler
    const std::vector<Launch> launches = run(gakOpenCL, [&] { runSadPatternMean(ref(0), width, 7, 3, 24, 2, 4, ref(1)); });
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0].kernel, 0);
    EXPECT_EQ(dims(launches[0].grid), grid) << w;
    EXPECT_EQ(dims(launches[0].block), block) << w;
    // offsetIndex = pass 32 + level 256 + plane 1280.
    EXPECT_EQ(launches[0].ints, (std::vector<int64_t>{100, 1, w, 7, 3, 24, 3 * 32 + 4 * 256 + 2 * 1280, 101, 11}));
  }
}

// A zero width, height or block count must return before any launch, even with a slot held.
TEST_F(SadShapes, EmptyPlanesLaunchNothingAndAThreadWithoutASlotThrows) {
  EXPECT_TRUE(run(gakOpenCL, [] {
                runSadBlockSads(ref(0), 0, 9, 48, 16, 224, ref(1), ref(2));
                runSadPatternMean(ref(0), 300, 0, 0, 24, 0, 0, ref(1));
                runSadBlockScore(ref(0), ref(1), 0, 2, ref(2), 1.0f, 0.0f, 1.0f);
                runSadBlockBlend(ref(0), 17, 0, 40, 16, 16, ref(1), ref(2), ref(3), ref(4), ref(5));
              }).empty());
  vvtest::RecordingLog errors;
  try {
    // The slot of the run above has ended, so this call has to throw. The log was last cleared by
    // that run, so finding it empty below covers both the empty planes and this call.
    runSadRingSelect(ref(0), 16, 15, 64, 224, 256, 17, 9, ref(1), ref(2), ref(3), ref(4), ref(5));
    ADD_FAILURE() << "no GPUError";
  } catch (const GPUError& error) {
    EXPECT_EQ(error.kind(), gekThreadIsNotInitialized);
  }
  EXPECT_TRUE(log.empty());
}

}  // namespace sad_shapes_test
