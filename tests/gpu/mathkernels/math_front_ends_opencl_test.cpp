// The math front ends and kernels 28 to 55 on PoCL, through a held slot
// with the device's own limits: every front end against its processor twin
// at odd sizes (bit for bit unless a case says otherwise), the reductions
// and the byte conversion against minMaxArray and quantizePlane, the
// pyramid steps against downsamplePlane2x and upsamplePlane2x, and the
// kernels without a twin (32, 33, 44, 54, 55 and the edge rules) against
// references written from their definitions.
#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <random>

#include "engine/filter/blockmatch/sad_filter_internal.h"
#include "engine/filter/engine/color_space.h"
#include "engine/filter/spatial/padded_plane.h"
#include "engine/filter/spatial/pyramid_geometry.h"
#include "engine/filter/temporal/temporal_tile_filter.h"
#include "engine/runtime/image.h"
#include "engine/runtime/vector_kernels.h"
#include "gpu/mathkernels/math_front_ends.h"
#include "tests/gpu/mathkernels/math_test_support.h"
#include "tests/support/held_gpu_slot.h"

namespace {

using vvtest::randomFloats;
using vvtest::ulpDistance;

// Compared by bits or through std::isnan below, since a NaN is unequal even to itself under ==.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// Lies outside the ranges of the random inputs and is an exact float, so an element still equal to
// it can be taken as not written.
constexpr float kSentinel = -12345.0f;

// Worst distance in ulps over the elements (NaNs must match bit for bit).
int64_t worstUlps(const std::vector<float>& device, const std::vector<float>& host) {
  // The loop follows host.size(), so device may be longer but must not be shorter. An empty host
  // gives 0.
  int64_t worst = 0;
  for (size_t i = 0; i < host.size(); ++i) worst = std::max(worst, ulpDistance(device[i], host[i]));
  return worst;
}

// Worst |device - host| in ulps of the largest input magnitude.
double worstInUlpsOf(const std::vector<float>& device, const std::vector<float>& host,
                     const std::vector<float>& inputs) {
  // std::max keeps its first argument when the comparison fails, so NaNs among the inputs are
  // passed over and the largest ordinary magnitude sets the scale.
  float largest = 0.0f;
  for (float v : inputs) largest = std::max(largest, std::fabs(v));
  // The gap from the largest magnitude to the next float above it. For a largest input of 260 that
  // is 2^-15, so a bound of 4 allows an absolute difference of 2^-13, about 0.00012, however small
  // the result itself is.
  const double ulp = std::nextafter(largest, INFINITY) - largest;
  double worst = 0.0;
  for (size_t i = 0; i < host.size(); ++i) worst = std::max(worst, std::fabs(double(device[i]) - host[i]) / ulp);
  return worst;
}

// Fixture that holds a GPU slot for the length of a test and turns host vectors into device views
// and back. Views start at a nonzero element by default, so a kernel that dropped the index would
// read the junk in front or miss its place in the destination.
class FrontEnds : public vvtest::MathOnPocl {
 protected:
  // The base fixture comes first because the rest needs its OpenCL setup. The limits are copied
  // into the member before the created object is deleted, so the address handed to the slot stays
  // valid as long as the fixture does.
  void SetUp() override {
    MathOnPocl::SetUp();
    GPUDeviceLimits* made = createDeviceLimits(gakOpenCL);
    slotLimits = *made;
    deleteDeviceLimits(made);
    slot = std::make_unique<vvtest::HeldGpuSlot>(gakOpenCL, &slotLimits);
  }
  // Reverse order of SetUp: the slot is given up while the base fixture's state still exists.
  void TearDown() override {
    slot.reset();
    MathOnPocl::TearDown();
  }

  // Values as a float view at element index `index`, with `index` junk
  // floats before and sentinels behind up to room elements.
  GPURef plane(const std::vector<float>& values, int64_t index = 5, size_t room = 0) {
    // Layout is index times 777, then the values, then at least 64 sentinels. With 1001 values at
    // index 5 the buffer holds 1070 floats and the sentinels start at element 1006. The shift of 2
    // in the returned view makes its index count 4-byte elements.
    std::vector<float> padded(static_cast<size_t>(index), 777.0f);
    padded.insert(padded.end(), values.begin(), values.end());
    padded.resize(std::max(padded.size(), static_cast<size_t>(index) + room) + 64, kSentinel);
    return GPURef{upload(padded), index, 2};
  }
  // A destination is filled with sentinels throughout, so both an element the kernel skipped and
  // one it wrote past its count can be told from a result.
  GPURef empty(size_t n, int64_t index = 3) { return plane(std::vector<float>(n, kSentinel), index); }
  template <class T = float>
  std::vector<T> get(const GPURef& ref, size_t n) {
    // The view's index is turned into bytes and then into elements of T, so the byte offset has to
    // be a multiple of sizeof(T). The download runs from the start of the buffer to the end of the
    // view, and the last n elements are the view's own: index 5 with shift 2 is byte 20, hence 5 +
    // n floats are fetched.
    const int64_t byteIndex = ref.index << ref.shift;
    std::vector<T> all = download<T>(ref.buffer, static_cast<size_t>(byteIndex) / sizeof(T) + n);
    return std::vector<T>(all.end() - static_cast<std::ptrdiff_t>(n), all.end());
  }

  // Declared before the slot, which was given its address, so it is also destroyed after it.
  GPUDeviceLimits slotLimits{};
  std::unique_ptr<vvtest::HeldGpuSlot> slot;
};

// ---- element-wise front ends

constexpr int64_t kN = 1001;

// The lower-case vectors are the host copies for the twins and the upper-case views hold the same
// values on the device. Both sides must be filled from the same data before a case runs.
struct Inputs {
  std::vector<float> s, p, t, q;  // signed, positive, signed, signed with NaNs
  GPURef S, P, T, Q;
};

// One comparison: both functions get the same Inputs, one writing to a device view and the other
// to host memory of kN floats. The ulps field is the largest distance accepted, and 0 asks for
// equal results.
struct ElementCase {
  const char* name;
  std::function<void(const Inputs&, const GPURef& dst)> device;
  std::function<void(const Inputs&, float* d)> twin;
  int64_t ulps;
};

// Builds the table that the test below walks through. The lambdas capture by value, so the count
// and the factors stay valid after this function has returned.
std::vector<ElementCase> elementCases() {
  const int64_t n = kN;
  // Twins of 49 to 51 divide by k, the kernels multiply by 1 / k.
  const float k = 2.5f, inverseK = 1.0f / k;
  // For 49 to 51, k = 2.5 puts the switch between keeping and dividing the numerator at a divisor
  // magnitude of 2.5. The signed inputs span -40 to 300 and -9 to 9, so divisors fall on both
  // sides of it. The two NaN cases of 36 swap the operands because the result of a maximum with a
  // NaN depends on which side it stands.
  return {
      {"26 absArray", [=](const Inputs& in, const GPURef& d) { runMathKernel26(in.S, d, n); },
       [=](const Inputs& in, float* d) { absArray(in.s.data(), d, n); }, 0},
      {"27 addArrays", [=](const Inputs& in, const GPURef& d) { gpuAdd(in.S, in.T, d, n); },
       [=](const Inputs& in, float* d) { addArrays(in.s.data(), in.t.data(), d, n); }, 0},
      {"28 addScaledArray", [=](const Inputs& in, const GPURef& d) { runMathKernel28(in.S, in.T, d, -0.37f, n); },
       [=](const Inputs& in, float* d) { addScaledArray(in.s.data(), in.t.data(), d, n, -0.37f); }, 0},
      // (b b) k against (k b) b, with a and k not negative: at most 4 ulps.
      {"29 addScaledSquareArray", [=](const Inputs& in, const GPURef& d) { gpuAddSquaredPic(in.P, in.T, d, 0.37f, n); },
       [=](const Inputs& in, float* d) { addScaledSquareArray(in.p.data(), in.t.data(), d, n, 0.37f); }, 4},
      {"30 linearCombineArrays",
       [=](const Inputs& in, const GPURef& d) { runMathKernel30(in.S, in.T, d, 0.3f, -1.7f, n); },
       [=](const Inputs& in, float* d) { linearCombineArrays(in.s.data(), in.t.data(), d, n, 0.3f, -1.7f); }, 0},
      {"31 divideOffsetArrays", [=](const Inputs& in, const GPURef& d) { gpuDivideOffset(in.S, in.P, d, 0.25f, n); },
       [=](const Inputs& in, float* d) { divideOffsetArrays(in.s.data(), in.p.data(), d, n, 0.25f); }, 0},
      {"34 scaleOffsetArray", [=](const Inputs& in, const GPURef& d) { runMathKernel34(in.S, d, 1.3f, -7.1f, n); },
       [=](const Inputs& in, float* d) { scaleOffsetArray(in.s.data(), d, n, 1.3f, -7.1f); }, 0},
      // NaNs on both sides: the same operand is chosen.
      {"36 maxArrays", [=](const Inputs& in, const GPURef& d) { runMathKernel36(in.Q, in.T, d, n); },
       [=](const Inputs& in, float* d) { maxArrays(in.q.data(), in.t.data(), d, n); }, 0},
      {"36 maxArrays, NaN second", [=](const Inputs& in, const GPURef& d) { runMathKernel36(in.T, in.Q, d, n); },
       [=](const Inputs& in, float* d) { maxArrays(in.t.data(), in.q.data(), d, n); }, 0},
      {"37 multiplyScaleAddArrays",
       [=](const Inputs& in, const GPURef& d) { runMathKernel37(in.S, in.T, in.P, d, 0.61f, n); },
       [=](const Inputs& in, float* d) { multiplyScaleAddArrays(in.s.data(), in.t.data(), in.p.data(), d, n, 0.61f); },
       0},
      {"38 scaleArray", [=](const Inputs& in, const GPURef& d) { runMathKernel38(in.S, d, -0.77f, n); },
       [=](const Inputs& in, float* d) { scaleArray(in.s.data(), d, n, -0.77f); }, 0},
      {"39 multiplyArrays", [=](const Inputs& in, const GPURef& d) { gpuMultiply(in.S, in.T, d, n); },
       [=](const Inputs& in, float* d) { multiplyArrays(in.s.data(), in.t.data(), d, n); }, 0},
      {"40 sqrtAbsArray", [=](const Inputs& in, const GPURef& d) { gpuSqrtAbs(in.S, d, n); },
       [=](const Inputs& in, float* d) { sqrtAbsArray(in.s.data(), d, n); }, 0},
      {"41 scaledSqrtAbsArray", [=](const Inputs& in, const GPURef& d) { runMathKernel41(in.S, d, 1.9f, n); },
       [=](const Inputs& in, float* d) { scaledSqrtAbsArray(in.s.data(), d, n, 1.9f); }, 0},
      {"42 reciprocalArray", [=](const Inputs& in, const GPURef& d) { runMathKernel42(in.S, d, n); },
       [=](const Inputs& in, float* d) { reciprocalArray(in.s.data(), d, n); }, 0},
      {"43 scaleOffsetClampArray",
       [=](const Inputs& in, const GPURef& d) { gpuRemapRangeClamp(in.S, d, 0.8f, 3.0f, -10.0f, 150.0f, n); },
       [=](const Inputs& in, float* d) { scaleOffsetClampArray(in.s.data(), d, n, 0.8f, 3.0f, -10.0f, 150.0f); }, 0},
      {"43 scaleOffsetClampArray, lo = hi",
       [=](const Inputs& in, const GPURef& d) { gpuRemapRangeClamp(in.S, d, 0.8f, 3.0f, 7.0f, 7.0f, n); },
       [=](const Inputs& in, float* d) { scaleOffsetClampArray(in.s.data(), d, n, 0.8f, 3.0f, 7.0f, 7.0f); }, 0},
      {"47 squareArray", [=](const Inputs& in, const GPURef& d) { gpuSquare(in.S, d, n); },
       [=](const Inputs& in, float* d) { squareArray(in.s.data(), d, n); }, 0},
      {"48 subtractArrays", [=](const Inputs& in, const GPURef& d) { gpuSubtract(in.S, in.T, d, n); },
       [=](const Inputs& in, float* d) { subtractArrays(in.s.data(), in.t.data(), d, n); }, 0},
      // 1 / k, the product and the squared divisor each round: 10 ulps.
      {"49 limitByMagnitude", [=](const Inputs& in, const GPURef& d) { runMathKernel49(in.T, in.S, d, inverseK, n); },
       [=](const Inputs& in, float* d) { limitByMagnitude(in.t.data(), in.s.data(), d, n, k); }, 10},
      {"50 limitByMagnitudeSquared",
       [=](const Inputs& in, const GPURef& d) { runMathKernel50(in.T, in.S, d, inverseK, n); },
       [=](const Inputs& in, float* d) { limitByMagnitudeSquared(in.t.data(), in.s.data(), d, n, k); }, 10},
      {"51 limitByMagnitudeSquared of the difference",
       [=](const Inputs& in, const GPURef& d) { runMathKernel51(in.S, in.T, d, inverseK, n); },
       [=](const Inputs& in, float* d) {
         // Kernel 51 takes both planes and forms the difference itself, while the twin wants a
         // finished divisor array, so the subtraction is done here first.
         std::vector<float> difference(n);
         subtractArrays(in.s.data(), in.t.data(), difference.data(), n);
         limitByMagnitudeSquared(in.s.data(), difference.data(), d, n, k);
       },
       10},
  };
}

// Each case writes into a fresh destination that is 40 elements longer than the count, so a result
// of an earlier case can't be mistaken for its own and a write past the end shows.
TEST_F(FrontEnds, ElementWiseFrontEndsMatchTheirTwinsAndLeaveTheRestUntouched) {
  Inputs in;
  in.s = randomFloats(kN, 1, -40.0f, 300.0f);
  // Kept at 0.5 or above because this plane serves as the divisor in 31 and as the base term in
  // 29, whose error bound relies on adding terms that are not negative.
  in.p = randomFloats(kN, 2, 0.5f, 50.0f);
  in.t = randomFloats(kN, 3, -9.0f, 9.0f);
  in.q = randomFloats(kN, 4, -9.0f, 9.0f);
  // NaNs land on indices 0, 7, 14 and so on. Index 10 is not among them, so the tie set on the
  // next line stays a tie between two numbers.
  for (size_t i = 0; i < in.q.size(); i += 7) in.q[i] = kNaN;
  in.t[10] = in.q[10] = 2.0f;  // ties
  // The views start at elements 5, 8, 0 and 1 and the destinations at 3, so a front end that mixed
  // up two indices would read shifted data.
  in.S = plane(in.s);
  in.P = plane(in.p, 8);
  in.T = plane(in.t, 0);
  in.Q = plane(in.q, 1);
  ASSERT_GE(slotLimits.mathLimit27, 2);
  for (const ElementCase& c : elementCases()) {
    const GPURef dst = empty(kN + 40);
    c.device(in, dst);
    std::vector<float> want(kN);
    c.twin(in, want.data());
    const std::vector<float> got = get(dst, kN + 40);
    EXPECT_LE(worstUlps(std::vector<float>(got.begin(), got.begin() + kN), want), c.ulps) << c.name;
    // An exact comparison is enough here: the sentinel was uploaded as it is and must come back
    // unchanged.
    for (int64_t i = kN; i < kN + 40; ++i) ASSERT_EQ(got[i], kSentinel) << c.name << " wrote element " << i;
  }
  // In place: the destination is a source.
  const GPURef inPlace = plane(in.s, 2);
  // The same view is both first source and destination. The expected values come from the host
  // vector, which the device's overwriting does not touch.
  runMathKernel28(inPlace, in.T, inPlace, 0.5f, kN);
  std::vector<float> want(kN);
  addScaledArray(in.s.data(), in.t.data(), want.data(), kN, 0.5f);
  EXPECT_EQ(worstUlps(get(inPlace, kN), want), 0);
}

// The ranges include an inverted target, empty and descending source ranges, a target of a single
// value and a source range only about 1e-5 wide, since those are the places where the gain derived
// from the range can degenerate.
TEST_F(FrontEnds, RemapFromTwoRangesMatchesRemapRangeClampArray) {
  // Values reach 300, beyond the upper bound of 255 in the first cases, so the clamp takes part
  // and not only the linear mapping.
  const std::vector<float> src = randomFloats(kN, 5, 0.0f, 300.0f);
  const GPURef s = plane(src);
  // The source range is a to b and the target range c to d, in the argument order of both the
  // front end and the twin.
  struct Case {
    float a, b, c, d;
  };
  // Bounds not negative (the twin widens a negative range by magnitude).
  const Case cases[] = {{0, 255, 0, 1}, {0, 255, 1, 0}, {10, 200, 3, 90}, {50, 50, 0, 1},
                        {0, 0, 2, 5},   {7, 300, 0, 0}, {100, 20, 0, 10}, {5.0f, 5.00001f, 0, 1}};
  for (const Case& c : cases) {
    const GPURef dst = empty(kN);
    gpuRemapRangeClampPair(s, dst, kN, c.a, c.b, c.c, c.d);
    std::vector<float> want(kN);
    remapRangeClampArray(src.data(), want.data(), kN, c.a, c.b, c.c, c.d);
    EXPECT_EQ(worstUlps(get(dst, kN), want), 0) << c.a << ".." << c.b << " onto " << c.c << ".." << c.d;
  }
}

// The outputs and the host results in h are reused from step to step, so each step must run its
// front end and its twin before expectPlanes is called, and the check must come before the next
// step overwrites them.
TEST_F(FrontEnds, ThreePlaneFrontEndsMatchTheColourAndTemporalTwins) {
  // The colour twins take whole groups of four: they run over 1004 elements.
  constexpr int64_t n = 1003, padded = 1004;
  std::vector<float> in1[3], in2[3];
  GPURef a[3], b[3], out[3];
  for (int c = 0; c < 3; ++c) {
    in1[c] = randomFloats(padded, 10 + c, -40.0f, 300.0f);
    in2[c] = randomFloats(padded, 20 + c, -40.0f, 300.0f);
    // Starts differ within each triple: 0, 1, 2 for the first input, 1, 3, 5 for the second and 4,
    // 5, 6 for the outputs. An index paired with the wrong plane therefore changes the result.
    a[c] = plane(in1[c], c);
    b[c] = plane(in2[c], 2 * c + 1);
    out[c] = empty(padded, 4 + c);
  }
  std::vector<float> h[3];
  for (auto& p : h) p.assign(padded, 0.0f);
  // Compares the first planes outputs with h over n elements only. The twins also fill element
  // 1003, which the front ends are not asked for.
  auto expectPlanes = [&](int planes, int64_t ulps, const char* name) {
    for (int p = 0; p < planes; ++p) {
      const std::vector<float> got = get(out[p], n);
      EXPECT_LE(worstUlps(got, std::vector<float>(h[p].begin(), h[p].begin() + n)), ulps) << name << " plane " << p;
    }
  };
  using SixPlane =
      void (*)(const GPURef&, const GPURef&, const GPURef&, const GPURef&, const GPURef&, const GPURef&, int64_t);
  // Pairs a front end with its host function and the accepted distance. The front ends in the
  // table share one signature: three sources, three destinations and a count.
  struct Conversion {
    SixPlane frontEnd;
    ColorConvertFunc twin;
    int64_t ulps;
    const char* name;
  };
  const Conversion conversions[] = {
      {runMathKernel12, colorSpaceTable.forward[0], 0, "12"},
      {runMathKernel15, colorSpaceTable.forward[1], 2, "15"},  // the vector twin's constants lie an ulp off
      {runMathKernel19, lumaChromaToRgb, 0, "19"},
      {runMathKernel20, colorSpaceTable.forward[2], 0, "20"},
      {runMathKernel24, colorSpaceTable.inverse[2], 0, "24"},
  };
  for (const Conversion& c : conversions) {
    c.frontEnd(a[0], a[1], a[2], out[0], out[1], out[2], n);
    c.twin(in1[0].data(), in1[1].data(), in1[2].data(), h[0].data(), h[1].data(), h[2].data(), padded);
    expectPlanes(3, c.ulps, c.name);
  }

  // Weighted differences k1 in1 - k2 in2 as the temporal twin forms them.
  const float k1[3] = {0.75f, 1.25f, 0.5f}, k2[3] = {0.3f, 0.9f, 1.1f};
  // Reference input for 13 to 23: d[c] = k1[c] in1[c] - k2[c] in2[c]. The kernels form this
  // difference and convert it in one go, whereas the host converts the finished d, so an error in
  // the weighting would show in each of these steps.
  std::vector<float> d[3];
  for (int c = 0; c < 3; ++c) {
    d[c].assign(padded, 0.0f);
    loadScaledRect(in1[c].data(), stFloat, padded, 0, 0, padded, 1, k1[c], d[c].data());
    // Works in place on the products that loadScaledRect has just stored, so the two calls can't
    // change places.
    subtractScaledRect(in2[c].data(), stFloat, padded, 0, 0, padded, 1, k2[c], d[c].data(), d[c].data());
  }
// The argument list shared by 13, 16, 18, 21 and 23: three planes and their three weights, then
// the same for the second input. It is undefined again after the last use.
#define VV_TRIPLES a[0], a[1], a[2], k1[0], k1[1], k1[2], b[0], b[1], b[2], k2[0], k2[1], k2[2]
  runMathKernel13(VV_TRIPLES, out[0], out[1], out[2], n);
  for (int c = 0; c < 3; ++c) h[c] = d[c];
  expectPlanes(3, 0, "13");
  // The single-plane form takes plane 1 with its own weights, 1.25 and 0.9, and writes only the
  // first output.
  runMathKernel14(a[1], k1[1], b[1], k2[1], out[0], n);
  h[0] = d[1];
  expectPlanes(1, 0, "14");
  runMathKernel16(VV_TRIPLES, out[0], out[1], out[2], n);
  colorSpaceTable.forward[1](d[0].data(), d[1].data(), d[2].data(), h[0].data(), h[1].data(), h[2].data(), padded);
  expectPlanes(3, 2, "16");
  runMathKernel21(VV_TRIPLES, out[0], out[1], out[2], n);
  colorSpaceTable.forward[2](d[0].data(), d[1].data(), d[2].data(), h[0].data(), h[1].data(), h[2].data(), padded);
  expectPlanes(3, 0, "21");
  // 18 and 23 yield brightness alone, so one plane is written and compared; the other two outputs
  // still hold the results of 21.
  runMathKernel18(VV_TRIPLES, out[0], n);
  colorSpaceTable.brightnessPlane[1](d[0].data(), d[1].data(), d[2].data(), h[0].data(), padded);
  expectPlanes(1, 2, "18");
  runMathKernel23(VV_TRIPLES, out[0], n);
  colorSpaceTable.brightnessPlane[2](d[0].data(), d[1].data(), d[2].data(), h[0].data(), padded);
  expectPlanes(1, 1, "23");  // x 0.33333334 against / 3
#undef VV_TRIPLES

  // 25: curve lookup of each plane's rounded brightness, mixed 3 x 3.
  std::vector<float> curves[3];
  for (int c = 0; c < 3; ++c) {
    // 1285 floats are 5 rows of 257 entries, or the 5140 bytes given to uploadConstants. The curve
    // of input c goes to constant slot c.
    curves[c] = randomFloats(1285, 40 + c, 0.0f, 20.0f);
    math->uploadConstants(curves[c].data(), c, 5140);
  }
  const float w[3][3] = {{0.25f, 0.5f, 0.125f}, {0.3f, 0.6f, 0.1f}, {1.0f, 0.0f, 0.0f}};  // [output][input]
  // m is w transposed, with m[3 * input + output] = w[output][input]. So m[1] is w[1][0] = 0.3 and
  // m[3] is w[0][1] = 0.5. The weights are not symmetric, so passing w row by row would give other
  // results.
  const float m[9] = {w[0][0], w[1][0], w[2][0], w[0][1], w[1][1], w[2][1], w[0][2], w[1][2], w[2][2]};
  // Row 2 starts at entry 2 * 257 = 514 of each curve. A nonzero row makes the kernel's row offset
  // part of the check.
  const int row = 2;
  runMathKernel25(a[0], a[1], a[2], out[0], out[1], out[2], m, row, n);
  std::vector<uint8_t> index[3];
  for (int c = 0; c < 3; ++c) {
    index[c].resize(padded);
    floatsToBytes(in1[c].data(), index[c].data(), padded);
  }
  // The three products are added from left to right. As the result must agree to the last bit, the
  // order of this sum matters: float addition gives other roundings in another order. The third
  // output has weights 1, 0, 0 and so shows the lookup in curve 0 on its own.
  for (int r = 0; r < 3; ++r)
    for (int64_t s = 0; s < padded; ++s)
      h[r][s] = w[r][0] * curves[0][row * 257 + index[0][s]] + w[r][1] * curves[1][row * 257 + index[1][s]] +
                w[r][2] * curves[2][row * 257 + index[2][s]];
  // The lookup index is a byte, so rounding on the device and in floatsToBytes has to agree too: a
  // sample rounded the other way would pick the neighbouring, unrelated random entry.
  expectPlanes(3, 0, "25");
}

// ---- the minimum and maximum, and the byte copy of a plane

struct RangeRecord {
  // Same order as the four floats the device writes. K and B map the range onto bytes as value * K
  // + B: for 10 to 20, K = 25.5 and B = -255, which takes 10 to 0 and 20 to 255.
  float min, max, K, B;
};

// Adds the two buffers that the reduction needs. They live for a whole test, so the record of the
// latest reduce call can be handed straight to kernel 35.
class Reduction : public FrontEnds {
 protected:
  // Runs 45 and 46 as a pair, with the partial results passed between them in partials. Besides
  // returning the four floats it leaves them in record on the device, replacing those of the call
  // before.
  RangeRecord reduce(const std::vector<float>& values) {
    const GPURef src = plane(values, 3);
    runMathKernels45and46(src, partials, record, static_cast<int64_t>(values.size()));
    const std::vector<float> r = get(record, 4);
    return RangeRecord{r[0], r[1], r[2], r[3]};
  }
  // The base SetUp has to run first, because empty uploads to the device.
  void SetUp() override {
    FrontEnds::SetUp();
    partials = empty(256, 16);
    record = empty(4, 4);
  }
  GPURef partials, record;
};

// The sizes run from a single element to far more than one group can take, so groups with little
// or no work occur as well as full ones.
TEST_F(Reduction, MinimumAndMaximumIgnoreNaNsAtEverySize) {
  for (const int64_t n : {1, 5, 200, 1000, 65537, 200000}) {
    std::vector<float> values = randomFloats(static_cast<size_t>(n), static_cast<uint32_t>(n), -500.0f, 700.0f);
    // Starting at 3 keeps element 0 a number at every size, so there is at least one value to
    // reduce. With n = 1 there are no NaNs, and with n = 5 only element 3 is one.
    for (int64_t i = 3; i < n; i += 97) values[i] = kNaN;
    // The extremes far from the start: in a late group and work item.
    if (n > 10) {
      // -900 and 950 lie outside the random range of -500 to 700, so they must be the result. They
      // are written after the NaNs, which therefore can't replace them.
      values[n - 2] = -900.0f;
      values[n / 2 + 1] = 950.0f;
    }
    float lo = 0, hi = 0;
    minMaxArray(values.data(), &lo, &hi, n);
    const RangeRecord got = reduce(values);
    EXPECT_EQ(got.min, lo) << n;
    EXPECT_EQ(got.max, hi) << n;
    // Written as a negated "greater than" so that equal bounds, and a comparison with a NaN, fall
    // into the flat branch. For n = 1 the spread is 0, which gives K = 0 and B = 128 and avoids a
    // division by zero.
    if (!(hi - lo > 1e-5f * std::max(std::fabs(lo), std::fabs(hi)))) {
      EXPECT_EQ(got.K, 0.0f) << n;
      EXPECT_EQ(got.B, 128.0f) << n;
    } else {
      // The expected values use the same operations in the same order as the record's definition,
      // 255 / (hi - lo) and then K * -lo, because they are compared for equality.
      const float K = 255.0f / (hi - lo);
      EXPECT_EQ(got.K, K) << n;
      EXPECT_EQ(got.B, K * -lo) << n;
    }
    // Only 2 x g1 partials are written.
    EXPECT_EQ(get(partials, 256)[128], kSentinel) << n;
  }
}

// Kernel 35 depends on the record left by the last reduce call, so in each part the reduction has
// to come before the conversion.
TEST_F(Reduction, ConstantAndTwoValuedPlanesAndTheByteCopyOfAPlane) {
  // Constant: (v, v, 0, 128), and kernel 35 writes 128 everywhere.
  const int width = 37, height = 19, dstPitch = 41;
  const std::vector<float> flat(width * height, 42.5f);
  RangeRecord r = reduce(flat);
  EXPECT_EQ(r.min, 42.5f);
  EXPECT_EQ(r.max, 42.5f);
  EXPECT_EQ(r.K, 0.0f);
  EXPECT_EQ(r.B, 128.0f);
  const GPURef src = plane(flat, 4);
  // A byte view: with shift 0 the index 9 is a byte offset. The fill of 7 marks the 4 bytes
  // between the width of 37 and the pitch of 41, which must survive.
  const GPURef bytes{upload(std::vector<uint8_t>(dstPitch * height + 64, 7)), 9, 0};
  // Both pitches are in bytes, 148 for the float source and 41 for the destination, while the
  // width and height count samples.
  runMathKernel35(src, record, width * 4, bytes, dstPitch, width, height);
  std::vector<uint8_t> got = get<uint8_t>(bytes, dstPitch * height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < dstPitch; ++x) ASSERT_EQ(got[y * dstPitch + x], x < width ? 128 : 7) << x << "," << y;

  // A spread within rounding of the values' magnitude (1e-5) counts as flat
  // too; one just beyond it does not.
  for (const float spread : {0.004f, 0.02f}) {
    // At a magnitude of 1000 the limit is 1000 * 1e-5 = 0.01, so 0.004 counts as flat and 0.02
    // does not.
    std::vector<float> near(width * height, 1000.0f);
    near[100] += spread;
    r = reduce(near);
    // Uses r.max - r.min and not spread itself, since 1000 + spread is rounded when stored and the
    // real difference is slightly off.
    EXPECT_EQ(r.K, spread < 0.01f ? 0.0f : 255.0f / (r.max - r.min)) << spread;
    EXPECT_EQ(r.B, spread < 0.01f ? 128.0f : r.K * -r.min) << spread;
  }

  // Only 10 and 20: (10, 20, 25.5, -255), the bytes 0 and 255.
  std::vector<float> two(width * height);
  for (size_t i = 0; i < two.size(); ++i) two[i] = i % 3 ? 10.0f : 20.0f;
  r = reduce(two);
  EXPECT_EQ(r.min, 10.0f);
  EXPECT_EQ(r.max, 20.0f);
  EXPECT_EQ(r.K, 25.5f);
  EXPECT_EQ(r.B, -255.0f);

  // A plane with spread: the chain 45, 46, 35 gives quantizePlane's bytes.
  std::vector<float> spread = randomFloats(width * height, 9, -20.0f, 300.0f);
  spread[100] = kNaN;  // ignored by the range; a NaN sample becomes 0 on both sides
  // The returned values are not needed; the call is made for the record it leaves on the device.
  reduce(spread);
  const GPURef source = plane(spread, 4);
  runMathKernel35(source, record, width * 4, bytes, dstPitch, width, height);
  PaddedPlane q;
  q.init(width, height, 2, 1, 4);
  // The size is known only after init, and attach has to follow before quantizePlane writes into
  // the plane. The vector owns the memory, so it must outlive the use of q.
  std::vector<uint8_t> memory(static_cast<size_t>(q.totalBytes) + 16);
  q.attach(memory.data());
  sad_filter_detail::quantizePlane(spread.data(), width * 4, &q);
  got = get<uint8_t>(bytes, dstPitch * height);
  // Only the first width bytes of a row are compared, as the two destinations pad their rows
  // differently.
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) ASSERT_EQ(got[y * dstPitch + x], q.row<uint8_t>(y)[x]) << x << "," << y;
}

// With a gain of 1 and an offset of 0 the samples go to rounding unchanged, so the expected bytes
// can be read off: 2.5 gives 2, 3.5 gives 4, 255.7 and 300 saturate at 255, negative samples and
// the NaN give 0, and both 127.5 and 128.5 give 128.
TEST_F(Reduction, ByteConversionRoundsHalvesToEvenAndReadsPitchedRows) {
  // K = 1, B = 0 at the record's elements 2 and 3; a source of pitch 24
  // bytes (6 floats), 4 columns read; rows from height on untouched.
  const GPURef gain = plane({-1.0f, -1.0f, 1.0f, 0.0f}, 6);
  // The 99s fill the two columns beyond the width. If the source pitch were taken as 4 samples,
  // they would turn up in the output.
  const std::vector<float> rows = {2.5f,  3.5f,   254.5f, 255.7f, 99, 99,  //
                                   -0.4f, -7.0f,  0.5f,   1.5f,   99, 99,  //
                                   kNaN,  300.0f, 127.5f, 128.5f, 99, 99};
  const GPURef src = plane(rows, 2);
  const GPURef bytes{upload(std::vector<uint8_t>(6 * 4, 9)), 1, 0};
  // The destination pitch is 5 for 4 columns, so the fifth byte of each row keeps its 9, as do the
  // five bytes of the fourth row.
  runMathKernel35(src, gain, 24, bytes, 5, 4, 3);
  EXPECT_EQ(get<uint8_t>(bytes, 20),
            (std::vector<uint8_t>{2, 4, 254, 255, 9, 0, 0, 0, 2, 9, 0, 255, 128, 128, 9, 9, 9, 9, 9, 9}));
}

// ---- kernels without a front end: references from their definitions

// Kernel 44 as defined: per group 256 running sums over passes of 512
// elements, then the tree with its l + t < n condition.
std::vector<float> sadPartials(const std::vector<float>& a, const std::vector<float>& b, int64_t n, int64_t groups) {
  std::vector<float> out(static_cast<size_t>(groups));
  for (int64_t g = 0; g < groups; ++g) {
    // One running sum per work item, which ties this reference to a group size of 256.
    float s[256];
    for (int64_t l = 0; l < 256; ++l) {
      float sum = 0.0f;
      // Item l of group g starts at g * 512 + l and takes that element and the one 256 further on,
      // then skips the other groups' share. With n = 1000 and two groups, item 240 of group 1 adds
      // element 752 and leaves out 1008. The order of the additions is kept because the results
      // are compared for equality.
      for (int64_t i = g * 512 + l; i < n; i += groups * 512) {
        sum = sum + std::fabs(a[i] - b[i]);
        if (i + 256 < n) sum = sum + std::fabs(a[i + 256] - b[i + 256]);
      }
      s[l] = sum;
    }
    // Folds the 256 sums into s[0] by halving, from t = 128 down to 1. The bound leaves out items
    // beyond the element count: with n = 37 the steps 128 and 64 add nothing, and at t = 32 only
    // items 32 to 36 are added to 0 to 4.
    for (int64_t t = 128; t > 0; t /= 2)
      for (int64_t l = 0; l < t; ++l)
        if (l + t < n) s[l] = s[l] + s[l + t];
    out[g] = s[0];
  }
  return out;
}

TEST_F(FrontEnds, KernelsWithoutFrontEndsFollowTheirDefinitions) {
  // 44: two groups over 1000 elements; the partial sums add up to the total.
  const int64_t n = 1000;
  const std::vector<float> a = randomFloats(n, 30, -50.0f, 50.0f), b = randomFloats(n, 31, -50.0f, 50.0f);
  const GPURef A = plane(a, 3), B = plane(b, 6), out = empty(4, 2);
  // Called directly with explicit group counts and sizes, here 2 groups of 256. Each group writes
  // one partial sum, so the third element of the output must stay a sentinel.
  math->mathKernel44(GPUDim3{2, 1, 1}, GPUDim3{256, 1, 1}, A.buffer, A.index, B.buffer, B.index, out.buffer, out.index,
                     n);
  const std::vector<float> partial = get(out, 3);
  const std::vector<float> want = sadPartials(a, b, n, 2);
  EXPECT_EQ(partial[0], want[0]);
  EXPECT_EQ(partial[1], want[1]);
  EXPECT_EQ(partial[2], kSentinel);
  // Summed in double as an independent check that no element is missed or counted twice. The
  // rounding of the float sums differs, hence a relative tolerance and not equality.
  double total = 0.0;
  for (int64_t i = 0; i < n; ++i) total += std::fabs(double(a[i]) - b[i]);
  EXPECT_NEAR(double(partial[0]) + partial[1], total, total * 1e-5);
  // One group over fewer elements than it has work items.
  math->mathKernel44(GPUDim3{1, 1, 1}, GPUDim3{256, 1, 1}, A.buffer, A.index, B.buffer, B.index, out.buffer, out.index,
                     37);
  // Items 37 to 255 have no element of their own; the result must still be the sum over the first
  // 37.
  EXPECT_EQ(get(out, 1)[0], sadPartials(a, b, 37, 1)[0]);

  // 46 alone with 5 partial results in a group of 5 (a NaN among them).
  const GPURef mins = plane({4.0f, -3.0f, kNaN, 8.0f, 1.0f}, 1), maxs = plane({5.0f, 9.0f, 2.0f, kNaN, 6.5f}, 2);
  const GPURef record = empty(4, 1);
  math->mathKernel46(GPUDim3{1, 1, 1}, GPUDim3{5, 1, 1}, mins.buffer, mins.index, maxs.buffer, maxs.index,
                     record.buffer, record.index, 5);
  // Without the NaNs the minimum is -3 and the maximum 9, so K = 255 / 12 = 21.25 and B = 21.25 *
  // 3 = 63.75. That takes -3 to 0 and 9 to 255.
  EXPECT_EQ(get(record, 4), (std::vector<float>{-3.0f, 9.0f, 255.0f / 12.0f, (255.0f / 12.0f) * 3.0f}));

  // 32 fills; 33 is 1 / sqrt(|v| + 2^-126): 2^63 for 0.
  const GPURef fill = empty(20, 3);
  // 32 work items for 17 elements: the items beyond the count must not write, which the sentinel
  // at element 17 confirms.
  math->mathKernel32(GPUDim3{1, 1, 1}, GPUDim3{32, 1, 1}, fill.buffer, fill.index, -2.25f, 17);
  std::vector<float> filled = get(fill, 20);
  EXPECT_EQ(std::vector<float>(filled.begin(), filled.begin() + 17), std::vector<float>(17, -2.25f));
  EXPECT_EQ(filled[17], kSentinel);
  std::vector<float> v = randomFloats(61, 32, -1000.0f, 1000.0f);
  // Both zeros must give the same finite root, and 1e-30 checks a tiny value against which the
  // added 2^-126 is lost in rounding.
  v[0] = 0.0f;
  v[1] = -0.0f;
  v[2] = 1e-30f;
  const GPURef V = plane(v, 2), R = empty(61, 5);
  math->mathKernel33(GPUDim3{1, 1, 1}, GPUDim3{64, 1, 1}, V.buffer, V.index, R.buffer, R.index, 61);
  const std::vector<float> roots = get(R, 61);
  // For a zero the sum is 2^-126, its root 2^-63 and the reciprocal 2^63, which a float holds
  // exactly.
  EXPECT_EQ(roots[0], 9223372036854775808.0f);
  EXPECT_EQ(roots[1], 9223372036854775808.0f);
  std::vector<float> wantRoots(61);
  for (size_t i = 0; i < v.size(); ++i) wantRoots[i] = 1.0f / std::sqrt(std::fabs(v[i]) + 1.17549435e-38f);
  EXPECT_EQ(worstUlps(roots, wantRoots), 0);
}

TEST_F(FrontEnds, ScaleAddClampTestsTheLowerBoundFirstAndLetsNaNThrough) {
  const std::vector<float> v = {-5.0f, 0.0f, 2.0f, 4.5f, 9.0f, kNaN, 100.0f, -100.0f};
  const GPURef src = plane(v, 1), dst = empty(8);
  // lo = 3 > hi = 1: below 3 gives 3, everything else 1; NaN stays NaN.
  gpuRemapRangeClamp(src, dst, 1.0f, 0.0f, 3.0f, 1.0f, 8);
  std::vector<float> got = get(dst, 8);
  // Since 3 is tested first, 2 gives 3 even though it is above the upper bound of 1, while 4.5
  // passes the lower test and then drops to 1.
  const std::vector<float> wantSwapped = {3, 3, 3, 1, 1, kNaN, 1, 3};
  for (int i = 0; i < 8; ++i)
    EXPECT_TRUE(got[i] == wantSwapped[i] || (std::isnan(got[i]) && std::isnan(wantSwapped[i]))) << i;
  // With ordinary bounds, v * 2 + 1 gives -9 for -5, raised to -1, exactly 10 for 4.5 and 5 for 2.
  // The NaN fails both comparisons and comes out as it went in.
  gpuRemapRangeClamp(src, dst, 2.0f, 1.0f, -1.0f, 10.0f, 8);
  got = get(dst, 8);
  EXPECT_TRUE(std::isnan(got[5]));
  EXPECT_EQ(got[0], -1.0f);
  EXPECT_EQ(got[3], 10.0f);
  EXPECT_EQ(got[2], 5.0f);
  // 49 to 51 leave the numerator as it is where the scaled magnitude is at most 1.
  const std::vector<float> num = {3.0f, -7.0f, 11.0f, 2.0f}, den = {0.5f, -1.0f, 4.0f, kNaN};
  const GPURef N = plane(num, 2), D = plane(den, 3), out = empty(4);
  runMathKernel49(N, D, out, 1.0f, 4);
  EXPECT_EQ(get(out, 4), (std::vector<float>{3.0f, -7.0f, 11.0f / 4.0f, 2.0f}));
  // With a factor of 0.5 the scaled divisors are 0.25, -0.5 and 2. Only the last exceeds 1, and
  // its square of 4 happens to give the same quotient 11 / 4 as kernel 49 above.
  runMathKernel50(N, D, out, 0.5f, 4);
  EXPECT_EQ(get(out, 4), (std::vector<float>{3.0f, -7.0f, 11.0f / 4.0f, 2.0f}));
}

// ---- pyramid steps

TEST_F(FrontEnds, DownsamplingMatchesDownsamplePlane2x) {
  struct Size {
    int w, h;
  };
  // Odd sizes lose their last column or row because the output is w / 2 by h / 2 in integer
  // division: 5 x 3 becomes 2 x 1 and 37 x 23 becomes 18 x 11.
  for (const Size s : {Size{5, 3}, Size{2, 2}, Size{37, 23}, Size{64, 3}, Size{3, 9}}) {
    std::vector<float> src = randomFloats(s.w * s.h, s.w * 100 + s.h, -50.0f, 260.0f);
    if (s.w == 5) {  // column 4 and row 2 are not read
      for (int y = 0; y < s.h; ++y) src[y * s.w + 4] = kNaN;
      for (int x = 0; x < s.w; ++x) src[2 * s.w + x] = kNaN;
    }
    const size_t outSize = static_cast<size_t>((s.w / 2) * (s.h / 2));
    const GPURef S = plane(src, 2), D = empty(outSize + 8, 1);
    runMathKernel52(S, D, s.w, s.h);
    std::vector<float> want(outSize);
    downsamplePlane2x(src.data(), want.data(), s.w, s.h);
    const std::vector<float> got = get(D, outSize + 8);
    // The bound is in ulps of the largest input, since samples of both signs can cancel to a
    // result near 0, where ulps of the result would be much finer than the rounding of the terms.
    EXPECT_LE(worstInUlpsOf(std::vector<float>(got.begin(), got.begin() + outSize), want, src), 4.0)
        << s.w << "x" << s.h;
    EXPECT_EQ(got[outSize], kSentinel) << s.w << "x" << s.h;
  }
}

TEST_F(FrontEnds, UpsamplingMatchesUpsamplePlane2xAtEverySizeAndFlag) {
  struct Size {
    int w, h;
  };
  // One column: that column serves as the first and the last.
  for (const Size s : {Size{1, 1}, Size{1, 5}, Size{2, 1}, Size{3, 2}, Size{4, 3}, Size{5, 2}, Size{37, 23}}) {
    const std::vector<float> src = randomFloats(s.w * s.h, s.w * 100 + s.h, -50.0f, 260.0f);
    const GPURef S = plane(src, 3);
    for (int flags = 0; flags < 4; ++flags) {
      // Bit 0 of flags adds a column and bit 1 a row, so the four values cover each combination: 3
      // x 2 becomes 6 x 4, 7 x 4, 6 x 5 and 7 x 5.
      const bool oddW = flags & 1, oddH = flags & 2;
      const size_t outSize = static_cast<size_t>((2 * s.w + oddW) * (2 * s.h + oddH));
      const GPURef D = empty(outSize + 8, 2);
      runMathKernel53(S, D, s.w, s.h, oddW, oddH);
      std::vector<float> want(outSize);
      upsamplePlane2x(src.data(), want.data(), s.w, s.h, oddW, oddH);
      const std::vector<float> got = get(D, outSize + 8);
      EXPECT_LE(worstInUlpsOf(std::vector<float>(got.begin(), got.begin() + outSize), want, src), 4.0)
          << s.w << "x" << s.h << " flags " << flags;
      EXPECT_EQ(got[outSize], kSentinel) << s.w << "x" << s.h << " flags " << flags;
    }
  }
}

// The source rows are 1, 2, 4 and 8, 16, 32. Distinct powers of two give a wrongly chosen
// neighbour a different sum, and the weights in sixteenths keep the expected values exact.
TEST_F(FrontEnds, UpsamplingOfThreeByTwoWithBothFlagsGivesSevenByFive) {
  const int w = 3, h = 2, W = 7, H = 5;
  const std::vector<float> src = {1, 2, 4, 8, 16, 32};
  const GPURef S = plane(src, 1), D = empty(W * H, 2);
  runMathKernel53(S, D, w, h, true, true);
  const std::vector<float> out = get(D, W * H);
  // The odd column and row are copies of the ones before them, so they must match to the bit.
  for (int y = 0; y < H; ++y) EXPECT_EQ(out[y * W + 6], out[y * W + 5]) << y;
  for (int x = 0; x < W; ++x) EXPECT_EQ(out[4 * W + x], out[3 * W + x]) << x;
  // Source pixel (1, 0)'s top-left output: 1/16, 3/16, 3/16, 9/16 of
  // (0, 0), (1, 0), (0, 0), (1, 0) with the top row repeated.
  EXPECT_EQ(out[2], 0.0625f * 1 + 0.1875f * 2 + 0.1875f * 1 + 0.5625f * 2);
  // Destination column 0 mixes source column 0 only: row 1 = 0.75 S(0, 0) + 0.25 S(0, 1).
  EXPECT_EQ(out[1 * W + 0], 0.75f * 1 + 0.25f * 8);
  // A constant 16 stays 16 everywhere.
  const GPURef C = plane(std::vector<float>(6, 16.0f), 1);
  // The weights of a sample add up to 1 and their products with 16 are exact, so equality can be
  // asked for.
  runMathKernel53(C, D, w, h, true, true);
  EXPECT_EQ(get(D, W * H), std::vector<float>(W * H, 16.0f));

  // 54 (bytes) and 55 (32-bit words, NaN patterns included) replicate each
  // pixel into its 2 x 2 block, the extra column and row repeating.
  auto replicated = [&](auto pixels, auto fill) {
    using T = typename decltype(pixels)::value_type;
    // The value in fill is overwritten everywhere by the loops. The min keeps the extra row and
    // column inside the source: y = 4 gives 2, held to row 1, and x = 6 gives 3, held to column 2.
    std::vector<T> want(W * H, fill);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) want[y * W + x] = pixels[std::min(y / 2, h - 1) * w + std::min(x / 2, w - 1)];
    return want;
  };
  const std::vector<uint8_t> bytes = {1, 2, 3, 250, 251, 252};
  const GPURef B{upload(bytes, 16), 0, 0}, BD{upload(std::vector<uint8_t>(W * H + 8, 9)), 3, 0};
  runMathKernel54(B, BD, w, h, true, true);
  std::vector<uint8_t> gotBytes = get<uint8_t>(BD, W * H + 5);
  EXPECT_EQ(std::vector<uint8_t>(gotBytes.begin(), gotBytes.begin() + W * H), replicated(bytes, uint8_t{0}));
  EXPECT_EQ(gotBytes[W * H], 9);
  // Includes NaN patterns, quiet and signalling, and the pattern of a negative zero. They are
  // compared as integers, so a copy that altered a NaN's bits or lost the sign of zero would fail.
  const std::vector<int32_t> words = {0x7FC00001, -1, 0x12345678, 0x7F800001, 0, -2147483647 - 1};
  const GPURef I{upload(words, 16), 0, 2}, ID{upload(std::vector<int32_t>(W * H + 8, 5)), 1, 2};
  runMathKernel55(I, ID, w, h, true, true);
  const std::vector<int32_t> gotWords = get<int32_t>(ID, W * H + 1);
  EXPECT_EQ(std::vector<int32_t>(gotWords.begin(), gotWords.begin() + W * H), replicated(words, int32_t{0}));
  EXPECT_EQ(gotWords[W * H], 5);
  // Without flags: 6 x 4, each pixel a 2 x 2 block.
  runMathKernel55(I, ID, w, h, false, false);
  // Without the flags the output rows are 6 words long instead of 7, so the same destination is
  // now read with a pitch of 6.
  const std::vector<int32_t> plain = get<int32_t>(ID, 24);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) EXPECT_EQ(plain[y * 6 + x], words[(y / 2) * w + x / 2]) << x << "," << y;
}

TEST_F(FrontEnds, ClearZeroesWholeUnitsAndZeroCountsWriteNothing) {
  const GPURef buffer = plane(std::vector<float>(64, kSentinel), 0);
  // 100 bytes are rounded up to 7 * 16 = 112, or 28 floats, so elements 8 to 35 become zero.
  gpuClearBuffer(GPURef{buffer.buffer, 8, 2}, 100);  // bytes 32 to 143: 7 units of 16
  // Read through a view that starts at element 0, so the part in front of the cleared region is
  // checked too.
  std::vector<float> got = get(GPURef{buffer.buffer, 0, 2}, 64);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(got[i], i >= 8 && i < 36 ? 0.0f : kSentinel) << i;
  const GPURef other = plane(std::vector<float>(16, kSentinel), 0);
  // One buffer stands in for each source and destination, so a single comparison at the end
  // catches a write by any of the four calls. For 53 the width of 0 comes with both flags set: 2 *
  // 0 + 1 would still make one column, yet nothing may be written.
  gpuAdd(other, other, other, 0);
  runMathKernels45and46(other, other, other, 0);
  runMathKernel53(other, other, 0, 3, true, true);
  gpuClearBuffer(other, 0);
  EXPECT_EQ(get(other, 16), std::vector<float>(16, kSentinel));
}

}  // namespace
