// The math front ends' launches against recording math sets: which set
// (by the held slot's kind), which kernel, which limits field sizes the
// launch, grid and block, and the arguments passed through in order, with
// injected limits on CUDA and OpenCL slots; the clear, byte conversion,
// reduction, remap and pyramid rules; zero counts; threads without a slot.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "gpu/mathkernels/gpu_math_api.h"
#include "gpu/mathkernels/math_front_ends.h"
#include "tests/gpu/mathkernels/mathkernels_test_helpers.h"
#include "tests/support/alert_sinks.h"
#include "tests/support/held_gpu_slot.h"

namespace {

using vvtest::dims;
using vvtest::ref;

// One recorded kernel launch. The default of -1 for set and kernel can't match a registered set or
// a kernel number, so a Launch left empty fails the comparisons that follow. Integers and floats
// go to separate lists, so order is kept within each list but not between an integer and a float.
struct Launch {
  int set = -1;  // GPUApiKind of the set that launched
  int kernel = -1;
  GPUDim3 grid, block;
  std::vector<int64_t> ints;  // every integer argument (handles, indices, counts) in order
  std::vector<float> floats;  // every float argument in order
};

// Kernel, grid, then block as one string, so a single comparison covers all three: "K27 2,1,1
// 256,1,1" is kernel 27 in two groups of 256 work items.
std::string shape(const Launch& l) { return "K" + std::to_string(l.kernel) + " " + dims(l.grid) + " " + dims(l.block); }

// A math set that runs nothing and appends each kernel call to a log it doesn't own. The fixture
// gives both of its sets the same log, so launches stay in call order whichever set received them,
// and the set number in each entry tells them apart.
class RecordingMath : public GPUMathAPI {
 public:
  RecordingMath(int set, std::vector<Launch>& log) : set_(set), log_(log) {}

// Generates one override per entry of the VV_MATH_KERNELS list: N is the kernel number, P the
// parenthesised parameter list and A the matching argument names. Every override forwards to
// record, so argument order in the log is the order of the kernel's own signature.
#define VV_MATH_RECORD(N, P, A)                                                              \
  void mathKernel##N(const GPUDim3& grid, const GPUDim3& block, VV_MATH_EXPAND P) override { \
    record(N, grid, block, VV_MATH_EXPAND A);                                                \
  }
  VV_MATH_KERNELS(VV_MATH_RECORD)
#undef VV_MATH_RECORD

  const int64_t* getWorkGroupSizes() override { return sizes_; }
  // Constants aren't kernel arguments, so an upload leaves no entry and can't disturb the launch
  // counts.
  void uploadConstants(const void*, int32_t, uint64_t) override {}

 private:
  // A float argument matches this overload exactly and is preferred over the template below. A
  // double would pick the template instead and be cut to an integer.
  static void add(Launch& l, float v) { l.floats.push_back(v); }
  template <class T>
  static void add(Launch& l, T v) {
    // Widening happens after the front end has converted the argument to the kernel's parameter
    // type, so a count already cut to 32 bits is logged in its cut form, and a bool is logged as 1
    // or 0.
    l.ints.push_back(static_cast<int64_t>(v));
  }
  // The fold over the comma operator in the body evaluates left to right, which is what makes the
  // two lists follow kernel order.
  template <class... T>
  void record(int kernel, const GPUDim3& grid, const GPUDim3& block, T... args) {
    Launch l;
    l.set = set_;
    l.kernel = kernel;
    l.grid = grid;
    l.block = block;
    (add(l, args), ...);
    log_.push_back(l);
  }
  int set_;
  std::vector<Launch>& log_;
  // All zero: block sizes in these tests come from the injected GPUDeviceLimits, not from this
  // table.
  int64_t sizes_[kMathKernelSetSize] = {};
};

// Limits whose per-kernel fields all differ, so a launch's block size
// names the field it read: field i of the list holds 101 + i.
int64_t GPUDeviceLimits::*const kMathFields[] = {
    &GPUDeviceLimits::mathLimit0,  &GPUDeviceLimits::mathLimit6,  &GPUDeviceLimits::mathLimit12,
    &GPUDeviceLimits::mathLimit25, &GPUDeviceLimits::mathLimit26, &GPUDeviceLimits::mathLimit27,
    &GPUDeviceLimits::mathLimit28, &GPUDeviceLimits::mathLimit31, &GPUDeviceLimits::mathLimit32,
    &GPUDeviceLimits::mathLimit33, &GPUDeviceLimits::mathLimit42, &GPUDeviceLimits::mathLimit34,
    &GPUDeviceLimits::mathLimit36, &GPUDeviceLimits::mathLimit37, &GPUDeviceLimits::mathLimit38,
    &GPUDeviceLimits::mathLimit39, &GPUDeviceLimits::mathLimit41, &GPUDeviceLimits::mathLimit40,
    &GPUDeviceLimits::mathLimit43, &GPUDeviceLimits::mathLimit48, &GPUDeviceLimits::mathLimit49,
    &GPUDeviceLimits::mathLimit50, &GPUDeviceLimits::mathLimit47, &GPUDeviceLimits::mathLimit52,
    &GPUDeviceLimits::mathLimit53, &GPUDeviceLimits::mathLimit54,
};

// Builds limits for one interface with fields numbered by their place in kMathFields, which isn't
// numeric order: mathLimit12 is third and holds 103, mathLimit27 holds 106, mathLimit54 is last
// and holds 126. Fields outside the list stay zero, apart from the two set here.
GPUDeviceLimits distinctLimits(GPUApiKind kind) {
  GPUDeviceLimits limits{};
  limits.apiKind = kind;
  limits.clearInWideUnits = 1;
  int64_t value = 101;
  for (auto field : kMathFields) limits.*field = value++;
  return limits;
}

// The integer arguments of buffers 0 .. count - 1, then the tail.
std::vector<int64_t> refInts(int count, std::vector<int64_t> tail) {
  // A buffer argument reaches a kernel as two integers, handle then element index, so refInts(2,
  // {77}) yields five values: two pairs and the count.
  std::vector<int64_t> ints;
  for (int i = 0; i < count; ++i) {
    ints.push_back(static_cast<int64_t>(ref(i).buffer));
    ints.push_back(ref(i).index);
  }
  ints.insert(ints.end(), tail.begin(), tail.end());
  return ints;
}

// Registers a recording set for each interface in the global gpuMathAPIs table for the length of a
// test. A test also needs a HeldGpuSlot, whose kind decides which of the two sets a front end
// calls.
class FrontEndShapes : public ::testing::Test {
 protected:
  void SetUp() override {
    // The earlier entries are saved before they are overwritten, because the table is global and
    // outlives the fixture.
    saved[0] = gpuMathAPIs[0];
    saved[1] = gpuMathAPIs[1];
    gpuMathAPIs[gakCuda] = &cuda;
    gpuMathAPIs[gakOpenCL] = &openCL;
  }
  void TearDown() override {
    // Restores both entries whatever the test did to them; the last test sets one to null and
    // relies on this.
    gpuMathAPIs[0] = saved[0];
    gpuMathAPIs[1] = saved[1];
  }
  // The one launch of f (fails the test otherwise).
  Launch only(const std::function<void()>& f) {
    // Clearing first keeps launches of earlier calls out of the count, so the helper can be called
    // repeatedly within a test.
    log.clear();
    f();
    EXPECT_EQ(log.size(), 1u);
    // A function that returns a value can't use ASSERT, so an empty log is handled here: the
    // caller gets a default Launch and its checks fail without reading past an empty vector.
    return log.empty() ? Launch{} : log.front();
  }

  // Declared ahead of the two sets, which bind a reference to it when they are constructed.
  std::vector<Launch> log;
  RecordingMath cuda{gakCuda, log}, openCL{gakOpenCL, log};
  GPUMathAPI* saved[2] = {};
};

// Each 1-D front end: kernel, limits field, arguments in order.
struct OneDCase {
  const char* name;
  std::function<void(int64_t n)> call;
  int kernel;
  // A pointer to member rather than a value, so the same case can be read against the limits built
  // for either interface.
  int64_t GPUDeviceLimits::*field;
  int buffers;                 // buffer arguments ref(0) ... in kernel order
  std::vector<float> floats;   // float arguments in kernel order
  std::vector<int64_t> extra;  // integer arguments between the buffers and n
};

// The table of plain element-wise front ends. The lambdas capture by value, including the whole
// array m, so they stay valid after this function returns. Several kernels share a field: 12 to 24
// read mathLimit12, 28 to 30 read mathLimit28, and 51 reads mathLimit49. Float arguments within a
// case differ from each other, so a swapped pair shows up.
std::vector<OneDCase> oneDCases() {
  const GPURef a = ref(0), b = ref(1), c = ref(2), d = ref(3), e = ref(4), f = ref(5), g = ref(6), h = ref(7),
               i = ref(8);
  // Nine different values, so a transposed or shifted matrix would change the recorded order. The
  // 3 passed after it in the kernel 25 case is an integer and is therefore listed under extra.
  const float m[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  using L = GPUDeviceLimits;
  return {
      {"runMathKernel12", [=](int64_t n) { runMathKernel12(a, b, c, d, e, f, n); }, 12, &L::mathLimit12, 6, {}, {}},
      {"runMathKernel13",
       [=](int64_t n) { runMathKernel13(a, b, c, 1.5f, 2.5f, 3.5f, d, e, f, 4.5f, 5.5f, 6.5f, g, h, i, n); },
       13,
       &L::mathLimit12,
       9,
       {1.5f, 2.5f, 3.5f, 4.5f, 5.5f, 6.5f},
       {}},
      {"runMathKernel14",
       [=](int64_t n) { runMathKernel14(a, 0.5f, b, 0.25f, c, n); },
       14,
       &L::mathLimit12,
       3,
       {0.5f, 0.25f},
       {}},
      {"runMathKernel15", [=](int64_t n) { runMathKernel15(a, b, c, d, e, f, n); }, 15, &L::mathLimit12, 6, {}, {}},
      {"runMathKernel16",
       [=](int64_t n) { runMathKernel16(a, b, c, 1.5f, 2.5f, 3.5f, d, e, f, 4.5f, 5.5f, 6.5f, g, h, i, n); },
       16,
       &L::mathLimit12,
       9,
       {1.5f, 2.5f, 3.5f, 4.5f, 5.5f, 6.5f},
       {}},
      {"runMathKernel18",
       [=](int64_t n) { runMathKernel18(a, b, c, 1.5f, 2.5f, 3.5f, d, e, f, 4.5f, 5.5f, 6.5f, g, n); },
       18,
       &L::mathLimit12,
       7,
       {1.5f, 2.5f, 3.5f, 4.5f, 5.5f, 6.5f},
       {}},
      {"runMathKernel19", [=](int64_t n) { runMathKernel19(a, b, c, d, e, f, n); }, 19, &L::mathLimit12, 6, {}, {}},
      {"runMathKernel20", [=](int64_t n) { runMathKernel20(a, b, c, d, e, f, n); }, 20, &L::mathLimit12, 6, {}, {}},
      {"runMathKernel21",
       [=](int64_t n) { runMathKernel21(a, b, c, 1.5f, 2.5f, 3.5f, d, e, f, 4.5f, 5.5f, 6.5f, g, h, i, n); },
       21,
       &L::mathLimit12,
       9,
       {1.5f, 2.5f, 3.5f, 4.5f, 5.5f, 6.5f},
       {}},
      {"runMathKernel23",
       [=](int64_t n) { runMathKernel23(a, b, c, 1.5f, 2.5f, 3.5f, d, e, f, 4.5f, 5.5f, 6.5f, g, n); },
       23,
       &L::mathLimit12,
       7,
       {1.5f, 2.5f, 3.5f, 4.5f, 5.5f, 6.5f},
       {}},
      {"runMathKernel24", [=](int64_t n) { runMathKernel24(a, b, c, d, e, f, n); }, 24, &L::mathLimit12, 6, {}, {}},
      {"runMathKernel25",
       [=](int64_t n) { runMathKernel25(a, b, c, d, e, f, m, 3, n); },
       25,
       &L::mathLimit25,
       6,
       {1, 2, 3, 4, 5, 6, 7, 8, 9},
       {3}},
      {"runMathKernel26", [=](int64_t n) { runMathKernel26(a, b, n); }, 26, &L::mathLimit26, 2, {}, {}},
      {"gpuAdd", [=](int64_t n) { gpuAdd(a, b, c, n); }, 27, &L::mathLimit27, 3, {}, {}},
      {"runMathKernel28", [=](int64_t n) { runMathKernel28(a, b, c, 0.75f, n); }, 28, &L::mathLimit28, 3, {0.75f}, {}},
      {"gpuAddSquaredPic",
       [=](int64_t n) { gpuAddSquaredPic(a, b, c, 0.75f, n); },
       29,
       &L::mathLimit28,
       3,
       {0.75f},
       {}},
      {"runMathKernel30",
       [=](int64_t n) { runMathKernel30(a, b, c, 0.75f, 1.25f, n); },
       30,
       &L::mathLimit28,
       3,
       {0.75f, 1.25f},
       {}},
      {"gpuDivideOffset", [=](int64_t n) { gpuDivideOffset(a, b, c, 0.75f, n); }, 31, &L::mathLimit31, 3, {0.75f}, {}},
      {"runMathKernel34",
       [=](int64_t n) { runMathKernel34(a, b, 2.0f, -3.0f, n); },
       34,
       &L::mathLimit34,
       2,
       {2.0f, -3.0f},
       {}},
      {"runMathKernel36", [=](int64_t n) { runMathKernel36(a, b, c, n); }, 36, &L::mathLimit36, 3, {}, {}},
      {"runMathKernel37",
       [=](int64_t n) { runMathKernel37(a, b, c, d, 0.75f, n); },
       37,
       &L::mathLimit37,
       4,
       {0.75f},
       {}},
      {"runMathKernel38", [=](int64_t n) { runMathKernel38(a, b, 0.75f, n); }, 38, &L::mathLimit38, 2, {0.75f}, {}},
      {"gpuMultiply", [=](int64_t n) { gpuMultiply(a, b, c, n); }, 39, &L::mathLimit39, 3, {}, {}},
      {"gpuSqrtAbs", [=](int64_t n) { gpuSqrtAbs(a, b, n); }, 40, &L::mathLimit40, 2, {}, {}},
      {"runMathKernel41", [=](int64_t n) { runMathKernel41(a, b, 0.75f, n); }, 41, &L::mathLimit41, 2, {0.75f}, {}},
      {"runMathKernel42", [=](int64_t n) { runMathKernel42(a, b, n); }, 42, &L::mathLimit42, 2, {}, {}},
      {"gpuRemapRangeClamp",
       [=](int64_t n) { gpuRemapRangeClamp(a, b, 2.0f, -1.0f, 0.5f, 9.0f, n); },
       43,
       &L::mathLimit43,
       2,
       {2.0f, -1.0f, 0.5f, 9.0f},
       {}},
      {"gpuSquare", [=](int64_t n) { gpuSquare(a, b, n); }, 47, &L::mathLimit47, 2, {}, {}},
      {"gpuSubtract", [=](int64_t n) { gpuSubtract(a, b, c, n); }, 48, &L::mathLimit48, 3, {}, {}},
      {"runMathKernel49", [=](int64_t n) { runMathKernel49(a, b, c, 0.75f, n); }, 49, &L::mathLimit49, 3, {0.75f}, {}},
      {"runMathKernel50", [=](int64_t n) { runMathKernel50(a, b, c, 0.75f, n); }, 50, &L::mathLimit50, 3, {0.75f}, {}},
      {"runMathKernel51", [=](int64_t n) { runMathKernel51(a, b, c, 0.75f, n); }, 51, &L::mathLimit49, 3, {0.75f}, {}},
  };
}

TEST_F(FrontEndShapes, EveryOneDimensionalFrontEndReadsItsFieldAndPassesItsArgumentsInOrder) {
  for (GPUApiKind kind : {gakCuda, gakOpenCL}) {
    GPUDeviceLimits limits = distinctLimits(kind);
    // limits is declared before the slot that takes its address, so it outlives the slot.
    vvtest::HeldGpuSlot slot(kind, &limits, 4, 2);
    for (const OneDCase& c : oneDCases()) {
      SCOPED_TRACE(std::string(c.name) + (kind == gakCuda ? " on CUDA" : " on OpenCL"));
      const int64_t L = limits.*c.field;
      // The 64-bit count must size the grid before it is cut down for the kernel. With a limit of
      // 106 the grid is 40518569 groups; computed from the cut count of 1000 it would be 10.
      const int64_t n = 1000 + (int64_t{1} << 32);  // the kernel gets the low 32 bits
      const Launch l = only([&] { c.call(n); });
      EXPECT_EQ(l.set, kind);
      EXPECT_EQ(l.kernel, c.kernel);
      EXPECT_EQ(dims(l.block), std::to_string(L) + ",1,1");
      // Rounds up, so a partly filled last group is still launched.
      EXPECT_EQ(dims(l.grid), std::to_string((n + L - 1) / L) + ",1,1");
      std::vector<int64_t> tail = c.extra;
      tail.push_back(1000);
      EXPECT_EQ(l.ints, refInts(c.buffers, tail));
      EXPECT_EQ(l.floats, c.floats);
      // A count of 0 (or less) launches nothing.
      log.clear();
      c.call(0);
      c.call(-5);
      EXPECT_TRUE(log.empty());
    }
  }
}

// The block is the smaller of count and limit, and the grid is the count divided by the limit,
// rounded up. A count of 100 gives one group of 100; 300 gives two full groups of 256, which span
// 512 items, so the count has to travel with the launch.
TEST_F(FrontEndShapes, OneDimensionalRuleAtLimit256) {
  GPUDeviceLimits limits = distinctLimits(gakCuda);
  limits.mathLimit27 = 256;
  vvtest::HeldGpuSlot slot(gakCuda, &limits);
  struct Case {
    int64_t n;
    const char* shape;
  };
  for (const Case c : {Case{100, "K27 1,1,1 100,1,1"}, Case{300, "K27 2,1,1 256,1,1"}, Case{256, "K27 1,1,1 256,1,1"},
                       Case{1, "K27 1,1,1 1,1,1"}, Case{257, "K27 2,1,1 256,1,1"}})
    EXPECT_EQ(shape(only([&] { gpuAdd(ref(0), ref(1), ref(2), c.n); })), c.shape) << c.n;
}

TEST_F(FrontEndShapes, ClearWritesWholeUnitsFromTheByteOffset) {
  GPUDeviceLimits limits = distinctLimits(gakOpenCL);
  limits.mathLimit0 = 4096;
  vvtest::HeldGpuSlot slot(gakOpenCL, &limits);
  // The third member is a shift from elements to bytes: 12 << 2 is byte 48, which is 16-byte unit
  // 3 or 4-byte unit 12.
  const GPURef floats{0x9000, 12, 2};  // byte 48: 16-byte unit 3, 4-byte unit 12
  const GPURef bytes{0x9000, 35, 0};   // byte 35: a byte view counts bytes
  struct Case {
    uint8_t wide;
    GPURef buffer;
    int64_t bytes;
    int kernel;
    std::vector<int64_t> ints;
  };
  // The integers are handle, first unit and unit count. Lengths round up: 100 bytes are 7 wide or
  // 25 narrow units, and 17 bytes take 2 wide ones. The start rounds down: byte 35 falls in wide
  // unit 2, which begins at byte 32. A clear can thus touch bytes on either side of the requested
  // range, within the same units.
  const Case cases[] = {
      {1, floats, 100, 0, {0x9000, 3, 7}},   {1, floats, 16, 0, {0x9000, 3, 1}}, {1, floats, 17, 0, {0x9000, 3, 2}},
      {0, floats, 100, 1, {0x9000, 12, 25}}, {0, floats, 5, 1, {0x9000, 12, 2}}, {1, bytes, 1, 0, {0x9000, 2, 1}},
  };
  for (const Case& c : cases) {
    // The slot was given the address of limits, so this change takes effect on the next launch and
    // selects kernel 0 for wide units or kernel 1 for narrow ones.
    limits.clearInWideUnits = c.wide;
    const Launch l = only([&] { gpuClearBuffer(c.buffer, c.bytes); });
    EXPECT_EQ(l.kernel, c.kernel) << c.bytes;
    EXPECT_EQ(l.ints, c.ints) << c.bytes;
    // Each unit count here is below the limit, so the block is the whole count.
    EXPECT_EQ(dims(l.block), std::to_string(c.ints[2]) + ",1,1");
  }
  log.clear();
  gpuClearBuffer(floats, 0);
  EXPECT_TRUE(log.empty());
}

TEST_F(FrontEndShapes, ByteConversionCoversThePlaneAndReadsTheGainAndOffsetPair) {
  GPUDeviceLimits limits = distinctLimits(gakCuda);
  limits.mathLimit34 = 256;
  vvtest::HeldGpuSlot slot(gakCuda, &limits);
  const GPURef record{0x5000, 40, 2}, bytes{0x6000, 7, 0};
  const Launch l = only([&] { runMathKernel35(ref(0), record, 320, bytes, 80, 64, 48); });
  EXPECT_EQ(shape(l), "K35 12,1,1 256,1,1");  // 3072 work items
  // The record's index of 40 arrives as 42: the pair is read two elements past the start of the
  // record. The other arguments pass through unchanged.
  EXPECT_EQ(l.ints, (std::vector<int64_t>{0x1000, 3, 0x5000, 42, 320, 0x6000, 7, 80, 64, 48}));
  // The field of kernel 34 sizes it.
  limits.mathLimit34 = 100;
  EXPECT_EQ(shape(only([&] { runMathKernel35(ref(0), record, 320, bytes, 80, 64, 48); })), "K35 31,1,1 100,1,1");
  log.clear();
  // Width and height have to be tested separately: -64 times -48 is a positive 3072, so a check on
  // the product alone would launch the third call.
  runMathKernel35(ref(0), record, 320, bytes, 80, 0, 48);
  runMathKernel35(ref(0), record, 320, bytes, 80, 64, 0);
  runMathKernel35(ref(0), record, 320, bytes, 80, -64, -48);
  EXPECT_TRUE(log.empty());
}

// The first launch uses blocks of at most 256 and as many groups as the count needs, up to a cap;
// the second uses one group with one work item per partial. For 1000 items that is 4 groups, then
// a block of 4. For 65536 on CUDA, 256 groups would be needed but the cap is 32; one item more
// raises the cap to 128. The OpenCL cases are capped at 64.
TEST_F(FrontEndShapes, ReductionRunsBoundedGroupsThenOneGroupOverThePartials) {
  struct Case {
    GPUApiKind kind;
    int64_t n;
    int32_t b1, g1;
  };
  const Case cases[] = {{gakCuda, 1000, 256, 4},   {gakCuda, 65536, 256, 32},   {gakCuda, 65537, 256, 128},
                        {gakCuda, 200, 200, 1},    {gakCuda, 1, 1, 1},          {gakOpenCL, 200000, 256, 64},
                        {gakOpenCL, 1000, 256, 4}, {gakOpenCL, 16385, 256, 64}, {gakCuda, 8193, 256, 32}};
  const GPURef partials{0x7000, 16, 2}, record{0x8000, 4, 2};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.n) + (c.kind == gakCuda ? " on CUDA" : " on OpenCL"));
    GPUDeviceLimits limits = distinctLimits(c.kind);
    vvtest::HeldGpuSlot slot(c.kind, &limits);
    // Two launches are expected per call, so the single-launch helper doesn't fit and the log is
    // cleared by hand.
    log.clear();
    runMathKernels45and46(ref(0), partials, record, c.n);
    // ASSERT, because the checks below index both entries.
    ASSERT_EQ(log.size(), 2u);
    const std::string g1 = std::to_string(c.g1);
    EXPECT_EQ(shape(log[0]), "K45 " + g1 + ",1,1 " + std::to_string(c.b1) + ",1,1");
    EXPECT_EQ(log[0].ints, (std::vector<int64_t>{0x1000, 3, 0x7000, 16, c.n}));
    EXPECT_EQ(shape(log[1]), "K46 1,1,1 " + g1 + ",1,1");
    // The partials buffer holds two runs of g1 elements back to back, so the second starts g1
    // after the first: with 4 groups, at 16 and 20. The caller must leave room for both.
    EXPECT_EQ(log[1].ints, (std::vector<int64_t>{0x7000, 16, 0x7000, 16 + c.g1, 0x8000, 4, c.g1}));
    EXPECT_EQ(log[0].set, c.kind);
  }
  GPUDeviceLimits limits = distinctLimits(gakCuda);
  // Checks both sides of the CUDA switch between caps directly, without a launch.
  EXPECT_EQ(chooseReductionGroupSize(limits, 65536), 32);
  EXPECT_EQ(chooseReductionGroupSize(limits, 65537), 128);
  limits.apiKind = gakOpenCL;
  EXPECT_EQ(chooseReductionGroupSize(limits, 10), 64);
  vvtest::HeldGpuSlot slot(gakCuda, &limits);
  log.clear();
  runMathKernels45and46(ref(0), partials, record, 0);
  EXPECT_TRUE(log.empty());
}

TEST_F(FrontEndShapes, RemapFromTwoRangesLaunchesKernel43WithItsMap) {
  GPUDeviceLimits limits = distinctLimits(gakCuda);
  vvtest::HeldGpuSlot slot(gakCuda, &limits);
  struct Case {
    float a, b, c, d;
    std::vector<float> floats;  // factor, addend, lo, hi
  };
  // The factor is (d - c) / (b - a) and the addend c - a * factor. For 10..20 to 100..50 that is
  // -5 and 150, so 10 maps to 100 and 20 to 50. The clamp bounds are sorted, lower first, even
  // when the target range runs downwards.
  const Case cases[] = {
      {0, 255, 0, 1, {1.0f / 255.0f, 0.0f, 0.0f, 1.0f}},
      {0, 255, 1, 0, {-1.0f / 255.0f, 1.0f, 0.0f, 1.0f}},
      {10, 20, 100, 50, {-5.0f, 150.0f, 50.0f, 100.0f}},
  };
  for (const Case& c : cases) {
    const Launch l = only([&] { gpuRemapRangeClampPair(ref(0), ref(1), 77, c.a, c.b, c.c, c.d); });
    EXPECT_EQ(l.kernel, 43);
    // Compares floats exactly, which is why the table spells its factors as 1.0f / 255.0f instead
    // of a rounded decimal.
    EXPECT_EQ(l.floats, c.floats) << c.a << ".." << c.b << " to " << c.c << ".." << c.d;
    EXPECT_EQ(l.ints, refInts(2, {77}));
    EXPECT_EQ(dims(l.block), "77,1,1");
  }
  // An empty source range is widened around a: the map stays finite and
  // sends a to the middle of the target range.
  for (float a : {0.0f, 10.0f, 1000.0f}) {
    // Equal ends would divide by zero. The larger values matter because floats near 1000 are about
    // 0.00006 apart, so a widening much smaller than that would vanish in rounding.
    const Launch l = only([&] { gpuRemapRangeClampPair(ref(0), ref(1), 5, a, a, 0.0f, 1.0f); });
    // Guards the indexing below in case nothing was launched and the helper returned an empty
    // Launch.
    ASSERT_EQ(l.floats.size(), 4u);
    EXPECT_TRUE(std::isfinite(l.floats[0]) && l.floats[0] > 0.0f) << a;
    EXPECT_NEAR(a * l.floats[0] + l.floats[1], 0.5f, 0.01f) << a;
    EXPECT_EQ(l.floats[2], 0.0f);
    EXPECT_EQ(l.floats[3], 1.0f);
  }
  log.clear();
  gpuRemapRangeClampPair(ref(0), ref(1), 0, 0, 255, 0, 1);
  EXPECT_TRUE(log.empty());
}

TEST_F(FrontEndShapes, PyramidStepsLaunchPerDestinationOrSourcePixel) {
  GPUDeviceLimits limits = distinctLimits(gakOpenCL);
  // Kernels 52 and 53 get round limits for the worked shapes, while mathLimit54 keeps its distinct
  // 126 to show which field 54 and 55 read.
  limits.mathLimit52 = limits.mathLimit53 = 256;
  vvtest::HeldGpuSlot slot(gakOpenCL, &limits);
  // 52 over the destination: 7 x 5 gives 3 x 2 pixels.
  Launch l = only([&] { runMathKernel52(ref(0), ref(1), 7, 5); });
  // Rows become the grid's second dimension with blocks one row high, so the limit applies to the
  // width alone. Two rows of 3 pixels give grid 1,2,1 and block 3,1,1.
  EXPECT_EQ(shape(l), "K52 1,2,1 3,1,1");
  EXPECT_EQ(l.ints, refInts(2, {7, 5}));
  // The destination is 500 x 4, halved and rounded down, and 500 pixels need two blocks of 256.
  EXPECT_EQ(shape(only([&] { runMathKernel52(ref(0), ref(1), 1000, 9); })), "K52 2,4,1 256,1,1");
  // 53 to 55 over the source, flags as 1 or 0; 54 and 55 read kernel 54's field.
  l = only([&] { runMathKernel53(ref(0), ref(1), 1000, 6, true, false); });
  EXPECT_EQ(shape(l), "K53 4,6,1 256,1,1");
  EXPECT_EQ(l.ints, refInts(2, {1000, 6, 1, 0}));
  // Any nonzero value becomes true when converted to bool, so the flag is recorded as 1, not 7.
  const bool seven = static_cast<bool>(7);
  l = only([&] { runMathKernel54(ref(0), ref(1), 3, 2, false, seven); });
  EXPECT_EQ(shape(l), "K54 1,2,1 3,1,1");
  EXPECT_EQ(l.ints, refInts(2, {3, 2, 0, 1}));
  const int64_t L54 = limits.mathLimit54;
  l = only([&] { runMathKernel55(ref(0), ref(1), 1000, 2, true, true); });
  // With the limit at 126, a width of 1000 takes 8 groups.
  EXPECT_EQ(shape(l), "K55 " + std::to_string((1000 + L54 - 1) / L54) + ",2,1 " + std::to_string(L54) + ",1,1");
  EXPECT_EQ(l.ints, refInts(2, {1000, 2, 1, 1}));
  // Sizes that leave nothing to do launch nothing: a source narrower or
  // lower than 2 for 52, an empty one for 53 to 55.
  log.clear();
  // Halving 1 with integer division leaves no destination pixels, so either side below 2 ends the
  // step before a launch.
  runMathKernel52(ref(0), ref(1), 1, 9);
  runMathKernel52(ref(0), ref(1), 9, 1);
  runMathKernel52(ref(0), ref(1), 0, 0);
  runMathKernel53(ref(0), ref(1), 0, 4, true, true);
  runMathKernel54(ref(0), ref(1), 4, 0, true, true);
  runMathKernel55(ref(0), ref(1), -3, 4, false, false);
  EXPECT_TRUE(log.empty());
}

TEST_F(FrontEndShapes, AThreadWithoutASlotGetsAnErrorAndZeroCountsStillLaunchNothing) {
  GPUDeviceLimits limits = distinctLimits(gakOpenCL);
  vvtest::HeldGpuSlot slot(gakOpenCL, &limits, 3, 1);
  // The slot is given back before the calls below, so this thread holds none while they run.
  slot.release();
  vvtest::RecordingLog reports;
  // Turns a thrown GPUError into its code and a normal return into 0. Other exceptions pass
  // through and fail the test.
  auto codeOf = [](const std::function<void()>& f) -> uint32_t {
    try {
      f();
    } catch (const GPUError& error) {
      return error.code;
    }
    return 0;
  };
  // Without a slot there is no interface to name, and the code carries the unknown CUDA device
  // even though the released slot was an OpenCL one.
  const uint32_t unknownCuda = GPUError::makeCode(kUnknownCudaDevice, gekThreadIsNotInitialized);
  EXPECT_EQ(codeOf([] { gpuAdd(ref(0), ref(1), ref(2), 10); }), unknownCuda);
  EXPECT_EQ(codeOf([] { runMathKernels45and46(ref(0), ref(1), ref(2), 10); }), unknownCuda);
  EXPECT_EQ(codeOf([] { runMathKernel53(ref(0), ref(1), 4, 4, false, false); }), unknownCuda);
  EXPECT_EQ(codeOf([] { gpuClearBuffer(ref(0), 64); }), unknownCuda);
  // The count is checked before the slot is looked up, so a caller with nothing to do needs no
  // slot.
  EXPECT_EQ(codeOf([] {
              gpuAdd(ref(0), ref(1), ref(2), 0);
              runMathKernels45and46(ref(0), ref(1), ref(2), 0);
              gpuClearBuffer(ref(0), 0);
            }),
            0u);
  EXPECT_TRUE(log.empty());
  // One report for each of the four failing calls; the zero-count calls add none.
  EXPECT_EQ(reports.entries.size(), 4u);
  EXPECT_NE(reports.text().find("runMathKernels45and46"), std::string::npos);
  // A slot whose interface has no math set registered.
  vvtest::HeldGpuSlot held(gakOpenCL, &limits);
  // Here the thread does hold a slot, so the error names the slot's own interface, OpenCL.
  // TearDown puts the table entry back.
  gpuMathAPIs[gakOpenCL] = nullptr;
  EXPECT_EQ(codeOf([] { gpuSquare(ref(0), ref(1), 10); }),
            GPUError::makeCode(kUnknownOpenCLDevice, gekThreadIsNotInitialized));
}

}  // namespace
