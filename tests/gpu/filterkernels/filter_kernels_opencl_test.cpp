// The filter kernels on PoCL through their front ends, on a held slot with
// the device's own limits, against their processor twins: the box filters
// against DirectionalBoxFilter::apply (zero padding; squared first for
// variant 1, the root compared squared for 2 and 3) within 1e-5 of the
// largest magnitude summed, since the twin runs sums along whole lines and
// the kernels direct or shorter running sums; the tuned kernels 20 to 24 also
// directly with every plan shape of the launch tables; the 3 x 3 forms and
// the 2-D chains against rows then columns; the plane selection kernels bit
// for bit against argMaxAcrossPlanes, gatherByIndex and continueDirections.
// Planes sit behind junk and before sentinels that must survive.
#include <cstring>
#include <limits>

#include "engine/filter/spatial/spatial_level_denoiser.h"
#include "tests/gpu/filterkernels/filter_test_support.h"

namespace {

using vvtest::boxTwin;
using vvtest::kJunk;
using vvtest::kSentinel;
using vvtest::largestMagnitude;
using vvtest::randomPlane;
using vvtest::worstExcess;

struct Size {
  int64_t w, h;
};
// Odd sizes: one up to 257, one narrower than 128 (blocks of 128 work items
// per row overhang it), one tall (long steep lines).
constexpr Size kSizes[] = {{257, 131}, {67, 45}, {45, 101}};
constexpr float kHalfPiF = 1.5707964f;

// Rows, columns, the 14 table angles, and angles of the generic kernel
// alone: 30 degrees, 2 radians, and two within 0.01 of an axis, which the
// processor filter takes as rows and as columns.
std::vector<float> testAngles() {
  std::vector<float> angles{0.0f, kHalfPiF};
  for (const DirectionalDirection& d : directionalDirections) angles.push_back(static_cast<float>(d.angle));
  for (float other : {0.5235988f, 2.0f, 0.005f, 1.575f}) angles.push_back(other);
  return angles;
}

std::string caseName(const Size& s, float angle, int64_t r, int variant) {
  return std::to_string(s.w) + "x" + std::to_string(s.h) + " angle " + std::to_string(angle) + " r " +
         std::to_string(r) + " variant " + std::to_string(variant);
}

class Filters : public vvtest::FilterOnPocl {
 protected:
  // Runs f into a fresh destination and compares with the twin (the
  // tolerance taken from the summed values, `summed`); the destination's
  // neighbours must stay as they were.
  template <class F>
  void expectBox(const std::string& name, const std::vector<float>& summed, const Size& s, int64_t r, int variant,
                 float k, const std::vector<float>& twin, F&& launch) {
    const size_t n = summed.size();
    const GPURef dst = empty(n, 7);
    launch(dst);
    std::vector<float> got = get(dst, n, 64);
    for (size_t i = n; i < n + 64; ++i) ASSERT_EQ(got[i], kSentinel) << name << ": wrote beyond the plane";
    got.resize(n);
    std::vector<float> before(7);
    api->memcpyDtoH(dst.buffer, 0, before.data(), 7 * 4);
    for (float v : before) ASSERT_EQ(v, kJunk) << name << ": wrote before the plane";
    size_t at = 0;
    const double excess = worstExcess(got, twin, largestMagnitude(summed, variant == 1), variant, k, &at);
    EXPECT_EQ(excess, 0.0) << name << ": sample " << at << " (" << at % s.w << ", " << at / s.w << ") device "
                           << got[at] << " twin " << twin[at];
  }
};

// Every direction at radii 1, 2 and 16 in every variant the direction has,
// through boxFilterAngledGpu.
TEST_F(Filters, BoxFiltersMatchTheirTwinsInEveryDirection) {
  const float k = 1.7f;
  for (const Size& s : kSizes) {
    const std::vector<float> source = randomPlane(size_t(s.w * s.h), uint32_t(s.w));
    const GPURef src = plane(source);
    for (float angle : testAngles()) {
      std::vector<int> variants{0, 1, 3};
      if (angle == kHalfPiF) variants.push_back(2);
      for (int64_t r : {1, 2, 16}) {
        for (int variant : variants) {
          if (angle == 0.0f && variant == 3 && r != 1) continue;  // rows have no variant 3 beyond radius 1
          const std::vector<float> twin = boxTwin(source, s.w, s.h, r, variant, angle);
          expectBox(caseName(s, angle, r, variant), source, s, r, variant, k, twin,
                    [&](const GPURef& dst) { boxFilterAngledGpu(src, dst, s.w, s.h, r, variant, angle, k); });
        }
      }
    }
  }
}

// The generic kernels' sum for one sample: the window's samples on its
// digital line inside the plane, added in order along the line (as a work
// item per sample adds them).
float genericSample(const std::vector<float>& src, int64_t w, int64_t h, int64_t r, int variant, float t, float k,
                    int64_t x, int64_t y) {
  const bool mirrored = t < 0.0f;
  const float at = std::fabs(t);
  const bool shallow = at <= 1.0f;
  float s = shallow ? at : 1.0f / at;
  if (s < 0.010000333f && (!shallow || !mirrored)) s = 0.0f;
  const auto step = [s](int64_t i) { return int64_t(std::nearbyint(float(i) * s + 0.26f)); };
  const int64_t length = shallow ? w : h, across = shallow ? h : w;
  const int64_t along = shallow ? (mirrored ? w - 1 - x : x) : (mirrored ? h - 1 - y : y);
  const int64_t line = (shallow ? y : x) - step(along);
  float sum = 0.0f;
  for (int64_t i = std::max<int64_t>(along - r, 0); i <= std::min(along + r, length - 1); ++i) {
    const int64_t a = line + step(i);
    if (a < 0 || a >= across) continue;
    const float v = src[size_t(shallow ? a * w + (mirrored ? w - 1 - i : i) : (mirrored ? h - 1 - i : i) * w + a)];
    sum += variant == 1 ? v * v : v;
  }
  const float mean = sum * (1.0f / float(2 * r + 1));
  return variant == 3 ? k * std::sqrt(std::fabs(mean)) : mean;
}

// The column kernels' plane: down each column in bands of `rows` rows, a
// running sum from the window of the band's first row on.
std::vector<float> columnSums(const std::vector<float>& src, int64_t w, int64_t h, int64_t r, int variant, float k,
                              int64_t rows) {
  std::vector<float> out(src.size());
  const auto summand = [&](int64_t y, int64_t x) {
    const float v = src[size_t(y * w + x)];
    return variant == 1 ? v * v : v;
  };
  const float inv = 1.0f / float(2 * r + 1);
  for (int64_t x = 0; x < w; ++x)
    for (int64_t y0 = 0; y0 < h; y0 += rows) {
      float sum = 0.0f;
      for (int64_t y = std::max<int64_t>(y0 - r, 0); y <= std::min(y0 + r, h - 1); ++y) sum += summand(y, x);
      for (int64_t y = y0; y < std::min(y0 + rows, h); ++y) {
        const float mean = sum * inv;
        out[size_t(y * w + x)] = variant >= 2 ? k * std::sqrt(std::fabs(mean)) : mean;
        if (y - r >= 0) sum = sum - summand(y - r, x);
        if (y + r + 1 < h) sum = sum + summand(y + r + 1, x);
      }
    }
  return out;
}

// The window-loop kernels give every sample its sum to the bit (the generic
// angled kernels and the row kernels of any radius the direct sum along its
// line, the column kernels the running sum down its column), in groups of
// any width the launch shapes make (the device's limit, or the plane's
// width between 128 and it, whether or not a multiple of eight), on lines
// of every kind (rows, columns, shallow, steep, each mirrored), at plane
// edges, and write nothing outside the plane.
TEST_F(Filters, WindowLoopKernelsGiveEachSampleItsLinesSumInGroupsOfAnyWidth) {
  const GPUDeviceLimits own = limits;
  struct Case {
    int64_t w, h, groupLimit;
  };
  // Groups of 131 items (7 rows of 17 items), 100 (7 rows of 13), 256, 36.
  const Case cases[] = {{131, 37, 256}, {257, 20, 100}, {45, 9, 100}, {300, 11, 256}, {70, 13, 36}};
  const float k = 1.3f;
  for (const Case& c : cases) {
    GPUDeviceLimits narrow = own;
    narrow.filterLimit17 = c.groupLimit;
    narrow.filterLimit12 = c.groupLimit;
    narrow.filterLimit3 = c.groupLimit;
    slot->setLimits(&narrow);
    const std::vector<float> source = randomPlane(size_t(c.w * c.h), uint32_t(c.w * 7 + c.h));
    const GPURef src = plane(source);
    for (float angle : {0.0f, kHalfPiF, 0.5235988f, 2.8f, 1.2f, 2.0f, 0.005f}) {
      ASSERT_EQ(chooseDirectionalLaunch(narrow, c.w, c.h, 1, angle).type, dltGeneric);
      // Radii past the plane's sides, up to the front ends' largest: the
      // windows hold whole lines and the work stays the line's length.
      for (int64_t r : {int64_t{1}, int64_t{3}, int64_t{16}, int64_t{400}, (int64_t{1} << 30) - 1}) {
        std::vector<float> columns;
        for (int variant : {0, 1, 2, 3}) {
          if (angle == 0.0f && variant == 3 && r != 1) continue;  // rows have no variant 3 beyond radius 1
          if (variant == 2 && angle != kHalfPiF) continue;        // only columns have variant 2
          if (angle == kHalfPiF) columns = columnSums(source, c.w, c.h, r, variant, k, narrow.columnRowsPerThread);
          const std::string name = caseName(Size{c.w, c.h}, angle, r, variant) + " limit " +
                                   std::to_string(c.groupLimit);
          const size_t n = source.size();
          const GPURef dst = empty(n, 7);
          boxFilterAngledGpu(src, dst, c.w, c.h, r, variant, angle, k);
          const std::vector<float> got = get(dst, n, 64);
          for (size_t i = n; i < n + 64; ++i) ASSERT_EQ(got[i], kSentinel) << name << ": wrote beyond the plane";
          const float t = std::tan(angle);
          for (int64_t y = 0; y < c.h; ++y)
            for (int64_t x = 0; x < c.w; ++x) {
              const float want = angle == kHalfPiF ? columns[size_t(y * c.w + x)]
                                                   : genericSample(source, c.w, c.h, r, variant, t, k, x, y);
              const float have = got[size_t(y * c.w + x)];
              ASSERT_EQ(std::memcmp(&want, &have, sizeof want), 0)
                  << name << ": sample (" << x << ", " << y << ") device " << have << " sum " << want;
            }
        }
      }
    }
  }
  slot->setLimits(&limits);
}

// 400 x 400 at 45 degrees takes OpenCL's tuned entry (class 22) at every
// radius, 135 degrees the generic kernel; both equal their twins.
TEST_F(Filters, TheTunedDiagonalEntryMatchesItsTwin) {
  const Size s{400, 400};
  ASSERT_EQ(chooseDirectionalLaunch(limits, s.w, s.h, 1, 0.7853982f).type, dltTunedDiagonal);
  const std::vector<float> source = randomPlane(size_t(s.w * s.h), 11);
  const GPURef src = plane(source);
  for (float angle : {0.7853982f, 2.3561945f})
    for (int64_t r : {1, 2, 16})
      for (int variant : {0, 1, 3}) {
        const std::vector<float> twin = boxTwin(source, s.w, s.h, r, variant, angle);
        expectBox(caseName(s, angle, r, variant), source, s, r, variant, 0.6f, twin,
                  [&](const GPURef& dst) { boxFilterAngledGpu(src, dst, s.w, s.h, r, variant, angle, 0.6f); });
      }
}

// The CUDA table's tuned entry of direction 0 (steps (2, 1)) at class 0,
// {16, 256, 8}, reached through the front end on PoCL with limits that name
// a CUDA device: kernels 20 and 21 from radius 16 on, the generic kernel
// below it.
TEST_F(Filters, TheCudaTablesTunedEntryMatchesItsTwinThroughTheFrontEnd) {
  GPUDeviceLimits cudaTable = limits;
  cudaTable.isOpenCLDevice = 0;
  slot->setLimits(&cudaTable);
  const Size s = kSizes[1];
  const float angle = static_cast<float>(directionalDirections[0].angle);
  ASSERT_EQ(directionalSizeClass(s.w, s.h), 0);
  ASSERT_EQ(chooseDirectionalLaunch(cudaTable, s.w, s.h, 16, angle).type, dltTuned);
  ASSERT_EQ(chooseDirectionalLaunch(cudaTable, s.w, s.h, 15, angle).type, dltGeneric);
  const std::vector<float> source = randomPlane(size_t(s.w * s.h), 21);
  const GPURef src = plane(source);
  for (int64_t r : {15, 16, 20})
    for (int variant : {0, 1}) {
      const std::vector<float> twin = boxTwin(source, s.w, s.h, r, variant, angle);
      expectBox(caseName(s, angle, r, variant), source, s, r, variant, 1.0f, twin,
                [&](const GPURef& dst) { boxFilterAngledGpu(src, dst, s.w, s.h, r, variant, angle, 1.0f); });
    }
  slot->setLimits(&limits);
}

// Kernels 20 to 24 launched directly with every plan shape the launch
// tables may hold (group widths 32 to 256, 8 to 64 lines per group) in the
// shape the front end gives them: kernel 20 in all 14 directions, 22 on the
// diagonals; 21, 23, 24 with one plan each.
TEST_F(Filters, TunedKernelsMatchTheirTwinsWithEveryPlanShape) {
  const float k = 2.5f;
  for (const Size& s : {kSizes[0], kSizes[2]}) {
    const std::vector<float> source = randomPlane(size_t(s.w * s.h), uint32_t(s.h));
    const GPURef src = plane(source);
    const int32_t W = int32_t(s.w), H = int32_t(s.h);
    for (int d = 0; d < kDirectionalDirectionCount; ++d) {
      const DirectionalDirection& dir = directionalDirections[d];
      const float angle = static_cast<float>(dir.angle);
      const bool diagonal = dir.dy == 1 && (dir.dx == 1 || dir.dx == -1);
      for (int32_t r : {2, 16}) {
        const std::vector<float> twin = boxTwin(source, s.w, s.h, r, 0, angle);
        for (int32_t groupWidth : {32, 64, 128, 256})
          for (int32_t lines : {8, 16, 32, 64}) {
            DirectionalLaunch p;
            p.type = diagonal ? dltTunedDiagonal : dltTuned;
            p.dx = dir.dx;
            p.dy = dir.dy;
            p.groupWidth = groupWidth;
            p.linesPerGroup = lines;
            GPUDim3 grid, block;
            directionalPlanShape(p, s.w, s.h, &grid, &block);
            const std::string name =
                caseName(s, angle, r, 0) + " plan " + std::to_string(groupWidth) + "/" + std::to_string(lines);
            expectBox("20 " + name, source, s, r, 0, k, twin, [&](const GPURef& dst) {
              filter->filterKernel20(grid, block, src.buffer, src.index, dst.buffer, dst.index, W, H, r, p.dx, p.dy,
                                     groupWidth, lines);
            });
            if (diagonal)
              expectBox("22 " + name, source, s, r, 0, k, twin, [&](const GPURef& dst) {
                filter->filterKernel22(grid, block, src.buffer, src.index, dst.buffer, dst.index, W, H, r, p.dx,
                                       groupWidth, lines);
              });
          }
      }
      // The other variants with one plan.
      DirectionalLaunch p;
      p.type = diagonal ? dltTunedDiagonal : dltTuned;
      p.dx = dir.dx;
      p.dy = dir.dy;
      p.groupWidth = 64;
      p.linesPerGroup = 16;
      GPUDim3 grid, block;
      directionalPlanShape(p, s.w, s.h, &grid, &block);
      const std::vector<float> squares = boxTwin(source, s.w, s.h, 3, 1, angle);
      expectBox("21 " + caseName(s, angle, 3, 1), source, s, 3, 1, k, squares, [&](const GPURef& dst) {
        filter->filterKernel21(grid, block, src.buffer, src.index, dst.buffer, dst.index, W, H, 3, p.dx, p.dy, 64, 16);
      });
      if (!diagonal) continue;
      expectBox("23 " + caseName(s, angle, 3, 1), source, s, 3, 1, k, squares, [&](const GPURef& dst) {
        filter->filterKernel23(grid, block, src.buffer, src.index, dst.buffer, dst.index, W, H, 3, p.dx, 64, 16);
      });
      const std::vector<float> means = boxTwin(source, s.w, s.h, 3, 0, angle);
      expectBox("24 " + caseName(s, angle, 3, 3), source, s, 3, 3, k, means, [&](const GPURef& dst) {
        filter->filterKernel24(grid, block, src.buffer, src.index, dst.buffer, dst.index, W, H, 3, p.dx, 64, 16, k);
      });
    }
  }
}

// Rows then columns of the processor filter, with or without zero padding.
std::vector<float> rowsThenColumns(const std::vector<float>& source, int64_t w, int64_t h, int64_t r, bool zeroPad) {
  DirectionalBoxFilter rows, columns;
  rows.init(w, h, 0.0f);
  columns.init(w, h, kHalfPiF);
  std::vector<float> across(source.size()), out(source.size());
  rows.apply(source.data(), across.data(), r, zeroPad);
  columns.apply(across.data(), out.data(), r, zeroPad);
  return out;
}

// Kernels 7 to 10 and the chains that take them at radius 1 (the rows,
// columns and math kernels at 2 and 16): 7 and 10 against rows then
// columns with and without zero padding, localRmsGpu after squareArray and
// before sqrtAbsArray, runFilterKernel9WithMath41 before scaledSqrtAbsArray.
TEST_F(Filters, ThreeByThreeFormsAndChainsMatchRowsThenColumns) {
  const float k = 0.8f;
  for (const Size& s : kSizes) {
    const int64_t n = s.w * s.h;
    const std::vector<float> source = randomPlane(size_t(n), uint32_t(n));
    std::vector<float> squares(source.size());
    squareArray(source.data(), squares.data(), n);
    const GPURef src = plane(source), tmp = empty(size_t(n));
    const std::string size = std::to_string(s.w) + "x" + std::to_string(s.h);
    expectBox("runFilterKernel7 " + size, source, s, 1, 0, k, rowsThenColumns(source, s.w, s.h, 1, true),
              [&](const GPURef& dst) { runFilterKernel7(src, dst, s.w, s.h); });
    expectBox("runFilterKernel10 " + size, source, s, 1, 0, k, rowsThenColumns(source, s.w, s.h, 1, false),
              [&](const GPURef& dst) { runFilterKernel10(src, dst, s.w, s.h); });
    for (int64_t r : {1, 2, 16}) {
      const std::string name = size + " r " + std::to_string(r);
      const std::vector<float> box = rowsThenColumns(source, s.w, s.h, r, true);
      expectBox("runFilterKernel7Chain " + name, source, s, r, 0, k, box,
                [&](const GPURef& dst) { runFilterKernel7Chain(src, dst, tmp, s.w, s.h, r); });
      expectBox("runFilterKernel9WithMath41 " + name, source, s, r, 2, k, box,
                [&](const GPURef& dst) { runFilterKernel9WithMath41(src, dst, tmp, s.w, s.h, r, k); });
      expectBox("localRmsGpu " + name, squares, s, r, 2, 1.0f, rowsThenColumns(squares, s.w, s.h, r, true),
                [&](const GPURef& dst) { localRmsGpu(src, dst, tmp, s.w, s.h, r); });
    }
  }
}

// The documented cases: kernel 9 with k = 1 on a constant 4 gives 2 away from
// the edges and less at them; kernel 10 keeps a constant everywhere.
TEST_F(Filters, ConstantPlanes) {
  const Size s{37, 23};
  const int64_t n = s.w * s.h;
  const GPURef fours = plane(std::vector<float>(size_t(n), 4.0f)), dst = empty(size_t(n)), tmp = empty(size_t(n));
  runFilterKernel9WithMath41(fours, dst, tmp, s.w, s.h, 1, 1.0f);
  const std::vector<float> root = get(dst, size_t(n));
  for (int64_t y = 0; y < s.h; ++y)
    for (int64_t x = 0; x < s.w; ++x) {
      const float v = root[size_t(y * s.w + x)];
      if (x > 0 && y > 0 && x + 1 < s.w && y + 1 < s.h)
        ASSERT_NEAR(v, 2.0f, 1e-6f) << x << ", " << y;
      else
        ASSERT_LT(v, 1.9f) << x << ", " << y;
    }
  const GPURef sevens = plane(std::vector<float>(size_t(n), 7.25f));
  runFilterKernel10(sevens, dst, s.w, s.h);
  for (float v : get(dst, size_t(n))) ASSERT_NEAR(v, 7.25f, 1e-5f);
}

// ---- plane selection

struct Stack {
  int64_t n, stride;
  int32_t count;
  std::vector<float> planes;
};

// count planes of n values at stride > n (the room between holds junk),
// with ties and NaNs among them.
Stack makeStack(int64_t n, int32_t count, uint32_t seed) {
  Stack s{n, n + 13, count, {}};
  s.planes = randomPlane(size_t(s.stride * count), seed, -2.0f, 10.0f);
  for (int64_t i = 0; i < n; i += 17) s.planes[size_t(i + s.stride * (count - 1))] = s.planes[size_t(i)];  // tie
  for (int64_t i = 5; i < n; i += 97) s.planes[size_t(i + s.stride)] = std::numeric_limits<float>::quiet_NaN();
  return s;
}

template <class To, class From>
std::vector<To> widened(const std::vector<From>& v) {
  return std::vector<To>(v.begin(), v.end());
}

bool bitEqual(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * 4) == 0;
}

TEST_F(Filters, PlaneSelectionMatchesItsTwinsBitForBit) {
  const Stack s = makeStack(1001, 6, 3);
  const size_t n = size_t(s.n);
  const GPURef planes = plane(s.planes, 9);
  // 31 and 32: argMaxAcrossPlanes.
  std::vector<uint8_t> index(n);
  std::vector<float> maxima(n);
  argMaxAcrossPlanes(s.planes.data(), index.data(), maxima.data(), s.n, s.stride, s.count);
  const GPURef bytes = plane(std::vector<uint8_t>(n, 0), 3), words = plane(std::vector<uint32_t>(n, 0), 2);
  const GPURef max31 = empty(n), max32 = empty(n);
  runFilterKernel31(planes, bytes, max31, s.n, s.stride, s.count);
  runFilterKernel32(planes, words, max32, s.n, s.stride, s.count);
  EXPECT_EQ(get<uint8_t>(bytes, n), index);
  EXPECT_EQ(get<uint32_t>(words, n), widened<uint32_t>(index));
  EXPECT_TRUE(bitEqual(get(max31, n), maxima));
  EXPECT_TRUE(bitEqual(get(max32, n), maxima));
  EXPECT_EQ(get<uint8_t>(bytes, n, 8).back(), 0xEE);

  // 33 and 34: gatherByIndex.
  std::vector<float> gathered(n);
  gatherByIndex(index.data(), s.planes.data(), gathered.data(), s.stride, s.n);
  const GPURef g33 = empty(n), g34 = empty(n);
  runFilterKernel33(bytes, planes, g33, s.stride, s.n);
  runFilterKernel34(words, planes, g34, s.stride, s.n);
  EXPECT_TRUE(bitEqual(get(g33, n), gathered));
  EXPECT_TRUE(bitEqual(get(g34, n), gathered));

  // 35 and 36: continueDirections, storing the own index into the candidates.
  std::vector<uint8_t> candidates(n);
  for (size_t i = 0; i < n; ++i) candidates[i] = uint8_t((i * 7) % size_t(s.count));
  const std::vector<float> weights = randomPlane(n, 8, 0.0f, 1.0f);
  const float gain = 0.35f;
  std::vector<uint8_t> twinCandidates = candidates, twinIndex = index;
  std::vector<float> twinMaxima = maxima;
  continueDirections(twinCandidates.data(), weights.data(), twinIndex.data(), twinMaxima.data(), s.planes.data(), gain,
                     s.stride, s.n, true);
  ASSERT_NE(twinIndex, index);  // the step changes something
  const GPURef c35 = plane(candidates, 1), c36 = plane(widened<uint32_t>(candidates), 4), w = plane(weights);
  const GPURef m35 = plane(maxima), m36 = plane(maxima);
  runFilterKernel35(c35, w, bytes, m35, planes, s.stride, gain, s.n);
  runFilterKernel36(c36, w, words, m36, planes, s.stride, gain, s.n);
  EXPECT_EQ(get<uint8_t>(c35, n), twinCandidates);
  EXPECT_EQ(get<uint8_t>(bytes, n), twinIndex);
  EXPECT_TRUE(bitEqual(get(m35, n), twinMaxima));
  EXPECT_EQ(get<uint32_t>(c36, n), widened<uint32_t>(twinCandidates));
  EXPECT_EQ(get<uint32_t>(words, n), widened<uint32_t>(twinIndex));
  EXPECT_TRUE(bitEqual(get(m36, n), twinMaxima));
}

// Indices beyond a byte reach later planes with the 32-bit gather.
TEST_F(Filters, ThirtyTwoBitGatherReachesPlanesBeyond255) {
  const int64_t n = 40, stride = 41, count = 300;
  std::vector<float> planes(size_t(stride * count));
  for (size_t i = 0; i < planes.size(); ++i) planes[i] = float(i);
  std::vector<uint32_t> indices(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) indices[size_t(i)] = uint32_t((i * 37) % count);
  const GPURef p = plane(planes), idx = plane(indices, 6), dst = empty(size_t(n));
  runFilterKernel34(idx, p, dst, stride, n);
  const std::vector<float> got = get(dst, size_t(n));
  for (int64_t i = 0; i < n; ++i) EXPECT_EQ(got[size_t(i)], float(i + stride * indices[size_t(i)])) << i;
}

// Kernel 31 on all-negative values writes 0 and index 0; equal largest
// values give the later plane.
TEST_F(Filters, ArgMaxStartsFromZeroAndTiesGoToTheLaterPlane) {
  const int64_t n = 3, stride = 3;
  const std::vector<float> values{-1.0f, -5.0f,  2.0f,   // plane 0
                                  -2.0f, -0.5f,  2.0f,   // plane 1
                                  -3.0f, -0.25f, 1.0f};  // plane 2
  const GPURef p = plane(values), idx = plane(std::vector<uint8_t>(3, 9), 2), m = empty(3);
  runFilterKernel31(p, idx, m, n, stride, 3);
  EXPECT_EQ(get(m, 3), (std::vector<float>{0.0f, 0.0f, 2.0f}));
  EXPECT_EQ(get<uint8_t>(idx, 3), (std::vector<uint8_t>{0, 0, 1}));
}

}  // namespace
