/*
 * Exercises the filter on synthetic planes, from its building blocks up to whole denoising and
 * measuring runs. The usual input is a repeating texture plus Gaussian noise: the filter should
 * take out the texture and leave the noise, so results are compared with the noise by RMS
 * difference. Contexts take their memory from one stack in the fixture, which must be empty again
 * once a test is over. Block matching needs score bounds, so tests of it first measure pure noise
 * or write the bounds by hand, then prepare or reuse a context and denoise.
 */
#include "engine/filter/blockmatch/sad_filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <stdexcept>
#include <utility>
#include <vector>

#include "engine/filter/blockmatch/sad_filter_internal.h"
#include "engine/filter/engine/terminate_notifier.h"
#include "engine/runtime/growing_memory_stack.h"
#include "engine/runtime/processor_info.h"
#include "engine/runtime/vector_kernels.h"

namespace {

using namespace sad_filter_detail;
using Plane = std::vector<float>;

// The fixed seed makes a plane repeatable, but the standard leaves the algorithm of
// normal_distribution open, so values can differ between standard libraries. Checks on noise
// should therefore keep some margin.
Plane noisePlane(int64_t w, int64_t h, float sigma, uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> d(0.0f, sigma);
  Plane p(static_cast<size_t>(w * h));
  for (float& v : p) v = d(rng);
  return p;
}

// A random texture repeating every px samples across and every py down.
Plane texturePlane(int64_t w, int64_t h, int64_t px, int64_t py, float amplitude, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(-amplitude, amplitude);
  // One period of the texture. With px = w and py = 1 the cell is a single row, and the plane
  // consists of identical rows.
  std::vector<float> cell(static_cast<size_t>(px * py));
  for (float& v : cell) v = d(rng);
  Plane p(static_cast<size_t>(w * h));
  for (int64_t y = 0; y < h; ++y)
    for (int64_t x = 0; x < w; ++x) p[y * w + x] = cell[(y % py) * px + x % px];
  return p;
}

Plane sum(const Plane& a, const Plane& b) {
  Plane r(a.size());
  for (size_t i = 0; i < a.size(); ++i) r[i] = a[i] + b[i];
  return r;
}

// Both planes need the same size, and an empty plane would divide 0 by 0.
double rmsDiff(const Plane& a, const Plane& b) {
  double s = 0.0;
  for (size_t i = 0; i < a.size(); ++i) s += double(a[i] - b[i]) * double(a[i] - b[i]);
  return std::sqrt(s / double(a.size()));
}

// Measured about zero, not about the mean, so a constant shift left in a plane counts as well.
double rms(const Plane& a) { return rmsDiff(a, Plane(a.size(), 0.0f)); }

bool allFinite(const Plane& a) {
  for (float v : a)
    if (!std::isfinite(v)) return false;
  return true;
}

SADFilterParams resetParams() {
  SADFilterParams params;
  resetSADFilterParams(&params);
  return params;
}

// Offsets of a 7 x 5 lattice: 24 distinct multiples of (7, 0) and (0, 5).
void setLatticePass(SADFilterParams* params, int64_t level, int64_t pass) {
  int64_t k = 0;
  // The loops offer 34 offsets but stop at 24: seven each from v = -2 and -1, six from v = 0 and
  // four from v = 1. The set is therefore not symmetric, and its components stay within 21 and 10.
  for (int64_t v = -2; v <= 2 && k < 24; ++v)
    for (int64_t u = -3; u <= 3 && k < 24; ++u) {
      if (u == 0 && v == 0) continue;
      params->passOffsets[level][pass][k][0] = static_cast<int8_t>(7 * u);
      params->passOffsets[level][pass][k][1] = static_cast<int8_t>(5 * v);
      ++k;
    }
}

// Answers yes from its stopAt-th question on.
class CountingNotifier : public TerminateNotifier {
 public:
  explicit CountingNotifier(int64_t stopAt) : stopAt(stopAt) {}
  // The question being answered is counted first, so stopAt = 1 says yes at once, and asked tells
  // afterwards how many questions were put.
  bool isTerminated() override { return ++asked >= stopAt; }
  int64_t stopAt;
  int64_t asked = 0;
};

// Owns the stack and one optional context. Tests that loop over plane sizes prepare local contexts
// instead and must release them before they end, or the check in TearDown fails.
class SADFilterTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { detectProcessorInfo(); }

  // A prepared context, released at the end of the test.
  SADFilterContext* context(int64_t w, int64_t h) {
    sadFilterPrepare(&ctx, w, h, &stack);
    // Set after preparing, so that TearDown does not release a context whose preparation threw.
    prepared = true;
    return &ctx;
  }
  void TearDown() override {
    if (prepared) sadFilterRelease(&ctx);
    EXPECT_EQ(stack.groupCount, 0) << "scratch not given back";
  }

  // Statistics of pure noise at level 0.
  SADFilterParams noiseStatistics(int64_t w, int64_t h) {
    // Uses a context of its own and releases it before returning, so the stack is back where it
    // was and the caller can prepare its own context next. Only level 0 receives measured values.
    SADFilterParams params = resetParams();
    const Plane sample = noisePlane(w, h, 8.0f, 11);
    SADFilterContext measure;
    sadFilterPrepare(&measure, w, h, &stack);
    sadFilterAnalyseCPU(&measure, sample.data(), sample.data(), w, h, 0, &params);
    sadFilterRelease(&measure);
    return params;
  }

  GrowingMemoryStack stack;
  SADFilterContext ctx;
  bool prepared = false;
};

// ---- normalisation planes

TEST_F(SADFilterTest, NormalisationPlanesEqualTheSumOverAllBlocks) {
  // The list mixes planes that hold both rounds with planes too small for 32 x 32 blocks, such as
  // 17 x 9, where the second round has no weight planes.
  const std::pair<int64_t, int64_t> sizes[] = {{17, 9}, {16, 16}, {64, 48}, {100, 77}, {203, 157}, {8, 300}};
  for (auto [w, h] : sizes) {
    SADFilterContext c;
    sadFilterPrepare(&c, w, h, &stack);
    for (int64_t r = 0; r < kSADRoundCount; ++r) {
      SCOPED_TRACE(testing::Message() << w << "x" << h << " round " << r);
      const SADRoundConfig& config = sadRoundConfigs[r];
      const RoundGrid grid = roundGrid(config, w, h);
      const PaddedPlane& a = c.planeWeightA[r];
      const PaddedPlane& b = c.planeWeightB[r];
      // A null origin marks a round that has no planes for this size.
      if (!grid.fits) {
        EXPECT_EQ(a.origin, nullptr);
        continue;
      }
      ASSERT_NE(a.origin, nullptr);
      // Every block added, then the reciprocal.
      const SADSearchPattern& table = roundTable(config);
      PaddedPlane ref;
      // Same stride and padding as the plane under test but separate, zeroed storage. Zeros are
      // needed because blocks are accumulated, and the padding takes the parts of blocks that lie
      // outside the visible plane.
      ref.copyGeometry(a);
      std::vector<uint8_t> buffer(static_cast<size_t>(ref.totalBytes), 0);
      ref.attach(buffer.data());
      for (int64_t j = 0; j < grid.ny; ++j)
        for (int64_t i = 0; i < grid.nx; ++i)
          config.blendBlock(table.constant, grid.B * 4,
                            reinterpret_cast<float*>(ref.sampleAddress(grid.startX(i), grid.startY(j))), ref.stride,
                            table.window, 1.0f);
      int64_t mismatches = 0;
      for (int64_t y = 0; y < h; ++y)
        for (int64_t x = 0; x < w; ++x) {
          // The reference holds the accumulated weights and the context holds their reciprocals.
          // The comparison is exact, so however the planes are computed, they must round like this
          // block by block sum.
          const float expected = 1.0f / ref.row<float>(y)[x];
          if (a.row<float>(y)[x] != expected) ++mismatches;
          if (b.row<float>(y)[x] != a.row<float>(y)[x]) ++mismatches;  // K1 = K2
        }
      EXPECT_EQ(mismatches, 0);
      // Away from the edges the windows sum to 1.
      if (w > 2 * grid.B && h > 2 * grid.B) {
        // The accumulated weight here is the table's constant itself, so this also ties that
        // constant to the round's number of candidates: a constant of 16 gives 1 / 16.
        EXPECT_FLOAT_EQ(a.row<float>(h / 2)[w / 2], 1.0f / float(config.firstCandidates));
      }
    }
    sadFilterRelease(&c);
  }
  EXPECT_EQ(stack.groupCount, 0);
}

TEST_F(SADFilterTest, PlaneSizeChangesRebuildThePlanes) {
  SADFilterContext* c = context(64, 48);
  const uint8_t* before = c->planeWeightA[0].origin;
  sadSetPlaneSize(c, 64, 48);
  // Setting the current size again must keep the planes in place, which the unchanged address
  // shows.
  EXPECT_EQ(c->planeWeightA[0].origin, before);
  sadSetPlaneSize(c, 40, 20);
  EXPECT_EQ(c->width, 40);
  EXPECT_EQ(c->planeWeightA[0].width, 40);
  EXPECT_NE(c->planeWeightA[0].origin, nullptr);
  EXPECT_NE(c->planeWeightA[1].origin, nullptr);
  sadSetPlaneSize(c, 40, 15);  // too low for 32 x 32 blocks
  EXPECT_NE(c->planeWeightA[0].origin, nullptr);
  EXPECT_EQ(c->planeWeightA[1].origin, nullptr);
  // A group taken after the planes and still open: resizing would pop it.
  stack.push(64, 0x1234);
  // The failed call must leave the context usable, because the same resize has to succeed once the
  // foreign group is popped.
  EXPECT_THROW(sadSetPlaneSize(c, 50, 50), std::logic_error);
  stack.popGroup();
  sadSetPlaneSize(c, 50, 50);
  EXPECT_EQ(c->planeWeightA[1].width, 50);
}

// ---- pattern passes

TEST_F(SADFilterTest, PatternPassRemovesAPlantedPatternAndKeepsTheNoise) {
  const int64_t w = 120, h = 90;
  SADFilterContext* c = context(w, h);
  SADFilterParams params = resetParams();
  setLatticePass(&params, 0, 0);
  const Plane texture = texturePlane(w, h, 7, 5, 20.0f, 3);
  const Plane noise = noisePlane(w, h, 8.0f, 4);
  const Plane in = sum(texture, noise);
  Plane out(in.size()), accumulator(in.size());
  sadPatternPass(c, in.data(), out.data(), accumulator.data(), &params.passOffsets[0][0][0][0], 24);
  // A uniform texture of amplitude 20 has an RMS near 11.5, so the bound is about 2.3. Averaging
  // 24 noise samples of sigma 8 leaves an error near 8 / sqrt(24) = 1.6, which fits below it.
  EXPECT_LT(rmsDiff(out, noise), 0.2 * rms(texture));
  EXPECT_NEAR(rms(out), 8.0, 1.0);
  // What the pass removed went into the accumulator.
  EXPECT_LT(rmsDiff(sum(out, accumulator), in), 1e-4);
}

TEST_F(SADFilterTest, PatternPassOnPureNoiseLeavesItAlmostUnchanged) {
  const int64_t w = 120, h = 90;
  SADFilterContext* c = context(w, h);
  SADFilterParams params = resetParams();
  setLatticePass(&params, 0, 0);
  const Plane noise = noisePlane(w, h, 8.0f, 5);
  Plane out(noise.size());
  sadPatternPass(c, noise.data(), out.data(), nullptr, &params.passOffsets[0][0][0][0], 24);
  int64_t unchanged = 0;
  // Counts samples that come out bit for bit the same. This is the sharper check: subtracting a
  // plain mean of 24 samples would change nearly every sample, yet its RMS of about 1.6 would
  // still pass the bound of 2 below.
  for (size_t i = 0; i < out.size(); ++i) unchanged += out[i] == noise[i];
  EXPECT_GT(unchanged, int64_t(out.size() / 3));
  EXPECT_LT(rmsDiff(out, noise), 0.25 * 8.0);
}

// Where at least one offset lands inside the plane the mean equals the
// constant and the pass removes it; elsewhere nothing is removed.
TEST_F(SADFilterTest, PatternPassRemovesAConstantOnEveryPlaneSize) {
  const std::pair<int64_t, int64_t> sizes[] = {{120, 90}, {40, 30}, {17, 9}, {5, 3}, {1, 1}, {60, 20}, {30, 49}};
  int8_t offsets[24][2];
  // dx runs through -1, 2, -3, 4 up to 24 and is never 0, while dy lies between -24 and 22. On the
  // 1 x 1 and 5 x 3 planes no offset lands inside, so those must come back unchanged.
  for (int64_t k = 0; k < 24; ++k) {  // components of every size up to +-24
    offsets[k][0] = static_cast<int8_t>(k % 2 ? k + 1 : -(k + 1));
    offsets[k][1] = static_cast<int8_t>(k % 3 ? 24 - 2 * k : 2 * k - 24);
  }
  for (auto [w, h] : sizes) {
    SCOPED_TRACE(testing::Message() << w << "x" << h);
    SADFilterContext c;
    sadFilterPrepare(&c, w, h, &stack);
    const Plane in(static_cast<size_t>(w * h), 50.0f);
    // The fill of -1 is neither of the two expected results, so a sample that was not written
    // counts as wrong.
    Plane out(in.size(), -1.0f);
    sadPatternPass(&c, in.data(), out.data(), nullptr, &offsets[0][0], 24);
    int64_t wrong = 0;
    for (int64_t y = 0; y < h; ++y)
      for (int64_t x = 0; x < w; ++x) {
        bool inside = false;
        for (int64_t k = 0; k < 24; ++k) {
          const int64_t xx = x + offsets[k][0], yy = y + offsets[k][1];
          // One offset inside is enough, because the mean runs over the samples that exist: 50 -
          // 50 = 0 whether one or 24 of them contribute.
          inside = inside || (xx >= 0 && xx < w && yy >= 0 && yy < h);
        }
        wrong += std::fabs(out[y * w + x] - (inside ? 0.0f : 50.0f)) > 1e-3f;
      }
    EXPECT_EQ(wrong, 0);
    sadFilterRelease(&c);
  }
}

TEST_F(SADFilterTest, PassOffsetsBeyondReachRemoveNothing) {
  const int64_t w = 64, h = 48;
  SADFilterContext* c = context(w, h);
  // The reach is 24 in both directions. The values are the first ones beyond it and the ends of
  // int8_t, where -128 has no positive counterpart of the same type.
  for (int8_t bad : {int8_t(25), int8_t(-25), int8_t(127), int8_t(-128)}) {
    SADFilterParams params = resetParams();
    setLatticePass(&params, 2, 0);
    // The weight is positive, so the pass would run if its offsets were acceptable.
    params.passWeight[2][0] = 0.5f;
    // Only the last of the 24 offsets is bad, yet the pass as a whole must do nothing.
    params.passOffsets[2][0][23][1] = bad;
    const Plane in = sum(texturePlane(w, h, 7, 5, 20.0f, 1), noisePlane(w, h, 8.0f, 2));
    // The accumulator starts at 3 and must end at 0, so applying the passes has to clear it even
    // when nothing is removed.
    Plane out(in.size()), scratch(in.size()), accumulator(in.size(), 3.0f);
    sadFilterApplyPassesCPU(c, in.data(), out.data(), 2, accumulator.data(), scratch.data(), &params);
    EXPECT_EQ(out, in) << int(bad);
    EXPECT_EQ(accumulator, Plane(in.size(), 0.0f));
  }
}

TEST_F(SADFilterTest, PassSequenceRunsWhileWeightsArePositive) {
  const int64_t w = 70, h = 50;
  SADFilterContext* c = context(w, h);
  const Plane in = sum(texturePlane(w, h, 7, 5, 20.0f, 1), noisePlane(w, h, 8.0f, 2));
  SADFilterParams params = resetParams();
  setLatticePass(&params, 1, 0);
  setLatticePass(&params, 1, 1);
  // Mirroring dx makes the second pass differ from the first. The rows v = -2 to 0 are symmetric
  // in dx, so the sets differ only in the row dy = 5, where (-21, 5) turns into (21, 5).
  for (int64_t k = 0; k < 24; ++k) params.passOffsets[1][1][k][0] = static_cast<int8_t>(-params.passOffsets[1][1][k][0]);
  // Expected results of one and two passes, by hand.
  Plane one(in.size()), two(in.size());
  sadPatternPass(c, in.data(), one.data(), nullptr, &params.passOffsets[1][0][0][0], 24);
  sadPatternPass(c, one.data(), two.data(), nullptr, &params.passOffsets[1][1][0][0], 24);

  struct Case {
    float weights[3];
    const Plane* expected;
  };
  const Case cases[] = {
      {{-1.0f, 0.3f, 0.3f}, &in},   // level off: a copy
      {{0.0f, 0.3f, 0.3f}, &in},    // no pass
      {{0.3f, 0.0f, 0.2f}, &one},   // a weight that is not positive ends the sequence
      {{0.3f, 0.2f, -1.0f}, &two},  // two passes: the second output lands in dst
  };
  for (const Case& cs : cases) {
    SCOPED_TRACE(testing::Message() << cs.weights[0] << " " << cs.weights[1] << " " << cs.weights[2]);
    for (int64_t i = 0; i < 3; ++i) params.passWeight[1][i] = cs.weights[i];
    // Stale values of 7 have to disappear from both planes in every case, including those in which
    // no pass runs.
    Plane out(in.size(), 7.0f), scratch(in.size()), accumulator(in.size(), 7.0f);
    sadFilterApplyPassesCPU(c, in.data(), out.data(), 1, accumulator.data(), scratch.data(), &params);
    // The expected planes come from calls that take no weight, so a positive weight acts as a
    // switch here and its size does not scale what is removed.
    EXPECT_EQ(out, *cs.expected);
    EXPECT_LT(rmsDiff(sum(out, accumulator), in), 1e-4);
  }
}

// ---- candidate selection and the directional search

TEST_F(SADFilterTest, CandidateSelectionListsOnlyValidOffsets) {
  // Marks an offset whose block may not be used. Such entries must be neither listed nor counted
  // in either sum.
  const uint32_t X = kInvalidSad;
  const int32_t dx[] = {1, 2, 3, 4, 5, 6};
  const int32_t dy[] = {-1, -2, -3, -4, -5, -6};
  struct Case {
    uint32_t sads[6];
    // K is the length of the list and the number of smallest SADs in sumBest, M the number of
    // largest SADs in sumWorst. In the second case 3 + 3 + 3 + 5 = 14 and 9 + 7 + 5 = 21.
    int64_t K, M;
    std::vector<int32_t> listed;  // dx of the listed offsets, 0 for padding
    uint32_t sumBest, sumWorst;
  };
  const Case cases[] = {
      {{5, 3, 3, 7, 3, 9}, 2, 2, {2, 3}, 6, 16},       // ties in table order
      {{5, 3, 3, 7, 3, 9}, 4, 3, {2, 3, 5, 1}, 14, 21},  // smaller values first, then the tie
      {{X, 4, X, X, 2, X}, 4, 3, {2, 5, 0, 0}, 6, 6},    // fewer valid than K: padded with (0, 0)
      {{X, X, X, X, X, X}, 3, 3, {0, 0, 0}, 0, 0},
  };
  for (const Case& cs : cases) {
    int8_t list[64];
    // The filler makes a list entry that was not written differ from the expected (0, 0) padding.
    std::memset(list, 0x55, sizeof(list));
    const CandidateSums sums = sadSelectCandidates(cs.sads, dx, dy, 6, cs.K, cs.M, 1, 8, list, nullptr);
    for (int64_t k = 0; k < cs.K; ++k) {
      // The list is not sorted by SAD: the third case has dx 2 with SAD 4 ahead of dx 5 with SAD
      // 2. Code that uses the list must not take its first entry for the best match.
      EXPECT_EQ(list[2 * k], cs.listed[k]) << k;
      EXPECT_EQ(list[2 * k + 1], -cs.listed[k]) << k;
    }
    EXPECT_EQ(sums.sumBest, cs.sumBest);
    EXPECT_EQ(sums.sumWorst, cs.sumWorst);
  }
}

TEST_F(SADFilterTest, SpreadSelectionKeepsOffsetsApart) {
  const SADSearchPattern& table = sadFilterStatics().tableC;
  std::mt19937 rng(9);
  std::vector<uint32_t> sads(static_cast<size_t>(table.firstCount));
  // About 1840 offsets share 50 values, some 37 apiece, so ties decide much of the selection.
  for (uint32_t& v : sads) v = rng() % 50;  // many ties
  // Components from -24 to 24 need 49 cells a side. The 51 leave one spare cell at each edge for
  // the neighbours of an offset at full reach.
  std::vector<uint8_t> grid(51 * 51);
  int8_t list[24];
  sadSelectCandidates(sads.data(), table.firstDx(), table.firstDy(), table.firstCount, 12, 12, 2, 24, list,
                      grid.data());
  // Two offsets must differ by at least 2 in one component. This also rules out a second (0, 0),
  // so the list cannot have been filled up by repeated padding.
  for (int64_t a = 0; a < 12; ++a)
    for (int64_t b = a + 1; b < 12; ++b)
      EXPECT_TRUE(std::abs(list[2 * a] - list[2 * b]) >= 2 || std::abs(list[2 * a + 1] - list[2 * b + 1]) >= 2)
          << a << " " << b;
}

// Blocks at the corners of small planes have too few valid offsets for any
// sector: their lists hold the block itself only, and no listed offset leaves
// the usable area.
TEST_F(SADFilterTest, DirectionalSearchListsStayInsideSmallPlanes) {
  for (auto [w, h] : {std::pair<int64_t, int64_t>{17, 9}, {40, 33}, {9, 30}}) {
    SCOPED_TRACE(testing::Message() << w << "x" << h);
    const SADRoundConfig& config = sadRoundConfigs[0];
    const RoundGrid grid = roundGrid(config, w, h);
    PaddedPlane Q;
    Q.init(w, h, kWorkBorder, 1, kWorkAlignment);
    std::vector<uint8_t> buffer(static_cast<size_t>(Q.totalBytes));
    Q.attach(buffer.data());
    std::mt19937 rng(3);
    for (int64_t y = 0; y < h; ++y)
      for (int64_t x = 0; x < w; ++x) Q.row<uint8_t>(y)[x] = uint8_t(rng());
    // The filler reads as an offset of 85, farther than a block can move in these planes, so a
    // list that was not written fails the range check.
    std::vector<int8_t> lists(static_cast<size_t>(grid.count() * kListBytes), 0x55);
    std::vector<int32_t> directions(static_cast<size_t>(grid.count()));
    std::vector<uint32_t> sads(static_cast<size_t>(roundTable(config).firstCount));
    sadDirectionalSearch(config, grid, &Q, lists.data(), directions.data(), sads.data(), nullptr);
    int64_t undirected = 0;
    for (int64_t j = 0; j < grid.ny; ++j)
      for (int64_t i = 0; i < grid.nx; ++i) {
        const int64_t b = j * grid.nx + i;
        const int8_t* list = &lists[b * kListBytes];
        // A negative direction means that no sector was chosen for the block.
        undirected += directions[b] < 0;
        for (int64_t k = 0; k < config.firstCandidates; ++k) {
          const int64_t x = grid.startX(i) + list[2 * k], y = grid.startY(j) + list[2 * k + 1];
          // The usable area reaches grid.m samples past the plane on all sides, and a block of B
          // samples must fit in it entirely, hence the - grid.B at the far ends.
          EXPECT_TRUE(x >= -grid.m && x <= w + grid.m - grid.B && y >= -grid.m && y <= h + grid.m - grid.B);
          if (directions[b] < 0) {
            EXPECT_TRUE(list[2 * k] == 0 && list[2 * k + 1] == 0);
          }
        }
        // The last candidate is the block itself, whether or not a direction was found.
        EXPECT_EQ(list[2 * (config.firstCandidates - 1)], 0);
        EXPECT_EQ(list[2 * (config.firstCandidates - 1) + 1], 0);
      }
    if (w == 17) {
      EXPECT_GT(undirected, 0);
    }
  }
}

// 32 x 32 SADs summed from shared 16 x 16 quarters equal the whole-block SADs.
TEST_F(SADFilterTest, QuarterSadsEqualWholeBlockSads) {
  for (auto [w, h] : {std::pair<int64_t, int64_t>{128, 128}, {100, 77}, {33, 40}, {16, 16}}) {
    SCOPED_TRACE(testing::Message() << w << "x" << h);
    const SADRoundConfig& config = sadRoundConfigs[1];
    const RoundGrid grid = roundGrid(config, w, h);
    PaddedPlane Q;
    Q.init(w, h, kWorkBorder, 1, kWorkAlignment);
    std::vector<uint8_t> buffer(static_cast<size_t>(Q.totalBytes));
    Q.attach(buffer.data());
    std::mt19937 rng(5);
    for (int64_t y = 0; y < h; ++y)
      for (int64_t x = 0; x < w; ++x) Q.row<uint8_t>(y)[x] = uint8_t(rng());
    // Blocks reach up to grid.m samples outside the plane, so the border has to be filled before
    // either way of computing SADs reads it.
    Q.mirrorBorders(grid.m);
    const SADSearchPattern& t = roundTable(config);
    // The size is given in bytes and the cache holds 4-byte values.
    std::vector<uint32_t> cache(static_cast<size_t>(RoundSads::cacheBytes(config, grid, t.firstCount) / 4));
    RoundSads quarters(config, grid, Q, t.firstDx(), t.firstDy(), t.firstCount, config.firstMargin, cache.data());
    std::vector<uint32_t> a(static_cast<size_t>(t.firstCount)), b(a.size());
    int64_t mismatches = 0;
    for (int64_t j = 0; j < grid.ny; ++j)
      for (int64_t i = 0; i < grid.nx; ++i) {
        // Blocks are requested row by row from left to right. No other order is covered here.
        quarters.block(i, j, a.data());
        blockSads(config.blockSad, grid.B, Q, grid.startX(i), grid.startY(j), t.firstDx(), t.firstDy(), t.firstCount,
                  config.firstMargin, b.data());
        // Compares the whole vectors, so both ways must also agree on the entries of offsets that
        // leave the usable area.
        mismatches += a != b;
      }
    EXPECT_EQ(mismatches, 0);
  }
}

// ---- block matching

TEST_F(SADFilterTest, LevelWithoutParametersIsCopied) {
  const int64_t w = 50, h = 40;
  SADFilterContext* c = context(w, h);
  const SADFilterParams params = resetParams();
  const Plane p = noisePlane(w, h, 8.0f, 1);
  Plane r(p.size(), 9.0f);
  sadFilterDenoiseCPU(c, p.data(), p.data(), r.data(), 3, &params, 1.0f, 1.0f);
  EXPECT_EQ(r, p);
  Plane inPlace = p;
  // The output may be the same buffer as the first input. The second input stays a separate plane
  // here.
  sadFilterDenoiseCPU(c, inPlace.data(), p.data(), inPlace.data(), 3, &params, 1.0f, 1.0f);
  EXPECT_EQ(inPlace, p);
}

TEST_F(SADFilterTest, ConstantPlaneIsUnchanged) {
  const int64_t w = 96, h = 72;
  SADFilterParams params = noiseStatistics(w, h);
  SADFilterContext* c = context(w, h);
  // In a flat plane the blocks match perfectly and their SADs are 0, so the scores are formed from
  // zeros. The result must still equal the input exactly, for large, tiny, negative and zero
  // values.
  for (float value : {37.5f, -3.0f, 0.0f, 1000.0f, 1e-3f}) {
    const Plane p(static_cast<size_t>(w * h), value);
    for (float mix : {1.0f, 0.5f}) {
      Plane r(p.size());
      sadFilterDenoiseCPU(c, p.data(), p.data(), r.data(), 0, &params, 1.0f, mix);
      EXPECT_EQ(r, p) << value << " " << mix;
    }
  }
}

// Equal score bounds (the coarse levels, equal or unset values from a file,
// values that are not numbers) give block weights of 0, never NaN.
TEST_F(SADFilterTest, EmptyScoreRangeGivesZeroWeights) {
  const int64_t w = 96, h = 72;
  const SADFilterParams measured = noiseStatistics(w, h);
  SADFilterContext* c = context(w, h);
  // The texture is as wide as the plane and one row high, so the rows repeat and there is strong
  // structure to remove. An unchanged result thus shows that the weights were 0, not that nothing
  // matched.
  const Plane p = sum(texturePlane(w, h, 96, 1, 20.0f, 2), noisePlane(w, h, 8.0f, 3));
  struct Case {
    int64_t level;
    float low, high;  // < -1e30: keep the measured values
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {{3, -2e30f, 0}, {4, -2e30f, 0}, {0, -1.0f, -1.0f}, {0, 1.3f, 1.3f}, {1, nan, nan}};
  for (const Case& cs : cases) {
    SCOPED_TRACE(testing::Message() << cs.level << " " << cs.low << " " << cs.high);
    SADFilterParams params = measured;
    // A weight of 0 keeps the level switched on without pattern passes. With the -1 left by the
    // reset the level would merely be copied, and the test would prove nothing.
    params.passWeight[cs.level][0] = 0.0f;
    for (int64_t r = 0; r < kSADRoundCount; ++r) {
      // low decides for both bounds. Levels 3 and 4 receive the bounds measured at level 0 and
      // must still give weights of 0. NaN fails the comparison and is therefore written as it is.
      params.scoreLow[r][cs.level] = cs.low < -1e30f ? measured.scoreLow[r][0] : cs.low;
      params.scoreHigh[r][cs.level] = cs.low < -1e30f ? measured.scoreHigh[r][0] : cs.high;
    }
    Plane r(p.size());
    sadFilterDenoiseCPU(c, p.data(), p.data(), r.data(), cs.level, &params, 1.0f, 1.0f);
    EXPECT_EQ(r, p);
  }
}

TEST_F(SADFilterTest, BlockMatchingRemovesRepeatedStructureAndKeepsNoise) {
  const int64_t w = 128, h = 128;
  // Measured on noise of the same sigma but from another seed, so the test noise resembles the
  // sample without repeating it.
  const SADFilterParams params = noiseStatistics(w, h);
  SADFilterContext* c = context(w, h);
  const Plane noise = noisePlane(w, h, 8.0f, 5);
  const Plane stripes = texturePlane(w, h, w, 1, 20.0f, 4);  // every row the same
  const Plane p = sum(stripes, noise);
  Plane r(p.size());
  sadFilterDenoiseCPU(c, p.data(), p.data(), r.data(), 0, &params, 1.0f, 1.0f);
  // The stripes have an RMS near 11.5, which puts the bound near 3.5.
  EXPECT_LT(rmsDiff(r, noise), 0.3 * rms(stripes));
  EXPECT_NEAR(rms(r), 8.0, 1.0);
  // Pure noise scores like the measured noise: almost nothing is removed.
  Plane rn(p.size());
  sadFilterDenoiseCPU(c, noise.data(), noise.data(), rn.data(), 0, &params, 1.0f, 1.0f);
  EXPECT_LT(rmsDiff(rn, noise), 0.05 * 8.0);
  // The mix blends the result with the input.
  Plane half(p.size());
  sadFilterDenoiseCPU(c, p.data(), p.data(), half.data(), 0, &params, 1.0f, 0.5f);
  Plane expected(p.size());
  for (size_t i = 0; i < p.size(); ++i) expected[i] = 0.5f * p[i] + 0.5f * r[i];
  EXPECT_LT(rmsDiff(half, expected), 1e-4);
}

TEST_F(SADFilterTest, CancelLeavesTheOutputUntouched) {
  const int64_t w = 64, h = 64;
  const SADFilterParams params = noiseStatistics(w, h);
  SADFilterContext* c = context(w, h);
  const Plane p = sum(texturePlane(w, h, w, 1, 20.0f, 2), noisePlane(w, h, 8.0f, 3));
  // The limit of 1000 is not reached. This run finds out how many times the filter asks and proves
  // that an uncancelled run does write its output.
  CountingNotifier never(1000);
  c->cancel = &never;
  Plane r(p.size(), -5.0f);
  sadFilterDenoiseCPU(c, p.data(), p.data(), r.data(), 0, &params, 1.0f, 1.0f);
  const int64_t points = never.asked;
  // Not 0 at this point, because the context keeps its own planes on the stack. Cancelled runs
  // must come back to this count.
  const int64_t contextGroups = stack.groupCount;
  EXPECT_EQ(points, 10);  // five per round
  EXPECT_NE(r, Plane(p.size(), -5.0f));
  for (int64_t stopAt = 1; stopAt <= points; ++stopAt) {
    CountingNotifier stop(stopAt);
    c->cancel = &stop;
    Plane untouched(p.size(), -5.0f);
    sadFilterDenoiseCPU(c, p.data(), p.data(), untouched.data(), 0, &params, 1.0f, 1.0f);
    // After the first yes the filter must not ask again. Since even a stop at the last question
    // leaves the output untouched, writing must begin after that question.
    EXPECT_EQ(stop.asked, stopAt);
    EXPECT_EQ(untouched, Plane(p.size(), -5.0f)) << stopAt;
    EXPECT_EQ(stack.groupCount, contextGroups) << "scratch given back";
  }
}

// Every block weighted fully, so that every candidate of every block is read:
// small planes, planes too small for one or both rounds, and their corners.
TEST_F(SADFilterTest, SmallPlanesStayInBoundsAndRepeat) {
  const std::pair<int64_t, int64_t> sizes[] = {{17, 9}, {9, 17}, {8, 8}, {16, 16}, {7, 5}, {1, 1},
                                               {33, 17}, {24, 24}, {40, 31}};
  for (auto [w, h] : sizes) {
    SCOPED_TRACE(testing::Message() << w << "x" << h);
    SADFilterContext c;
    sadFilterPrepare(&c, w, h, &stack);
    SADFilterParams params = resetParams();
    // Switches the level on without pattern passes, so that block matching alone is tested.
    params.passWeight[0][0] = 0.0f;
    for (int64_t r = 0; r < kSADRoundCount; ++r) {
      params.scoreLow[r][0] = 0.0f;
      // With the bounds at 0 and 1e-6 practically any positive score lies above the range and
      // earns full weight.
      params.scoreHigh[r][0] = 1e-6f;
    }
    Plane p = noisePlane(w, h, 8.0f, 7);
    for (int64_t y = 0; y < h; ++y) p[y * w] += 40.0f;  // structure at the edges and corners
    for (int64_t x = 0; x < w; ++x) p[(h - 1) * w + x] -= 40.0f;
    Plane first(p.size()), second(p.size());
    sadFilterDenoiseCPU(&c, p.data(), p.data(), first.data(), 0, &params, 0.5f, 1.0f);
    // Repeating the run on the same context shows that the first one left nothing behind that
    // changes the result.
    sadFilterDenoiseCPU(&c, p.data(), p.data(), second.data(), 0, &params, 0.5f, 1.0f);
    EXPECT_TRUE(allFinite(first));
    EXPECT_EQ(first, second);
    if (w < 8 || h < 8) {
      EXPECT_EQ(first, p);  // no round fits
    }
    sadFilterRelease(&c);
  }
}

// ---- measurement

TEST_F(SADFilterTest, MeasurementFindsAPlantedPatternAgain) {
  const int64_t w = 128, h = 128;
  SADFilterContext* c = context(w, h);
  const Plane texture = texturePlane(w, h, 7, 5, 20.0f, 3);
  const Plane sample = sum(texture, noisePlane(w, h, 8.0f, 2));
  SADFilterParams params = resetParams();
  sadFilterAnalyseCPU(c, sample.data(), sample.data(), w, h, 1, &params);
  // Without a measured pass the offsets checked below would mean nothing, so the test stops here.
  ASSERT_GT(params.passWeight[1][0], 0.1f);
  EXPECT_EQ(params.passWeight[1][1], 0.0f);  // nothing further to find: the passes end
  for (int64_t pass = 2; pass < kSADPassCount; ++pass) EXPECT_EQ(params.passWeight[1][pass], -1.0f);
  for (int64_t k = 0; k < 24; ++k) {
    const int dx = params.passOffsets[1][0][k][0], dy = params.passOffsets[1][0][k][1];
    EXPECT_TRUE(dx % 7 == 0 && dy % 5 == 0) << dx << "," << dy;
    // The second half of the offsets repeats the first with both signs flipped: entry 12 is the
    // opposite of entry 0.
    if (k >= 12) {
      EXPECT_EQ(dx, -params.passOffsets[1][0][k - 12][0]);
      EXPECT_EQ(dy, -params.passOffsets[1][0][k - 12][1]);
    }
  }
  // Every other level is left alone.
  const SADFilterParams fresh = resetParams();
  EXPECT_EQ(std::memcmp(params.passWeight[0], fresh.passWeight[0], sizeof(params.passWeight[0])), 0);
  // The index order differs between the fields: scores are indexed by round and then level, pass
  // weights by level and then pass. This line looks at level 0, which was not measured, and the
  // next at level 1.
  EXPECT_EQ(params.scoreLow[0][0], -1.0f);
  EXPECT_GT(params.scoreLow[0][1], 0.0f);

  // The measured passes remove the pattern from new noise and keep the noise.
  const Plane noise = noisePlane(w, h, 8.0f, 6);
  const Plane in = sum(texture, noise);
  Plane out(in.size()), scratch(in.size());
  sadFilterApplyPassesCPU(c, in.data(), out.data(), 1, nullptr, scratch.data(), &params);
  EXPECT_LT(rmsDiff(out, noise), 0.25 * rms(texture));
  EXPECT_NEAR(rms(out), 8.0, 1.0);
}

TEST_F(SADFilterTest, MeasurementOfPureNoise) {
  const int64_t w = 128, h = 96;
  SADFilterContext* c = context(w, h);
  const Plane sample = noisePlane(w, h, 8.0f, 2);
  SADFilterParams first = resetParams();
  sadFilterAnalyseCPU(c, sample.data(), sample.data(), w, h, 2, &first);
  // 0 says that the level was measured and has no pattern to remove, while the -1 that follows is
  // the untouched reset value.
  EXPECT_EQ(first.passWeight[2][0], 0.0f);
  EXPECT_EQ(first.passWeight[2][1], -1.0f);
  for (int64_t r = 0; r < kSADRoundCount; ++r) {
    EXPECT_GT(first.scoreLow[r][2], 0.5f) << r;
    // The bounds must lie apart, because an empty range would give block weights of 0.
    EXPECT_GT(first.scoreHigh[r][2], first.scoreLow[r][2]) << r;
  }
  SADFilterParams second = resetParams();
  sadFilterAnalyseCPU(c, sample.data(), sample.data(), w, h, 2, &second);
  // Both runs start from reset parameters on the same context, so a difference would mean that
  // measuring depends on state left from before.
  EXPECT_EQ(std::memcmp(&first, &second, sizeof(first)), 0);
}

TEST_F(SADFilterTest, MeasurementOfSmallPlanes) {
  struct Case {
    int64_t w, h;
    bool measured;
    int64_t workWidth, workHeight;  // the context's size afterwards
  };
  // With a side of 27 nothing is measured and the parameters stay as they were. Small planes from
  // 28 up are worked on at three times their size: 100 x 60 becomes 300 x 180, both sides growing
  // although only one is short. 89 x 89 is used as it is.
  const Case cases[] = {{27, 200, false, 27, 200}, {200, 27, false, 200, 27}, {28, 28, true, 84, 84},
                        {40, 40, true, 120, 120}, {100, 60, true, 300, 180}, {89, 89, true, 89, 89}};
  for (const Case& cs : cases) {
    SCOPED_TRACE(testing::Message() << cs.w << "x" << cs.h);
    SADFilterContext c;
    sadFilterPrepare(&c, cs.w, cs.h, &stack);
    const Plane sample = noisePlane(cs.w, cs.h, 8.0f, 4);
    SADFilterParams params = resetParams();
    const SADFilterParams fresh = params;
    sadFilterAnalyseCPU(&c, sample.data(), sample.data(), cs.w, cs.h, 0, &params);
    EXPECT_EQ(std::memcmp(&params, &fresh, sizeof(params)) != 0, cs.measured);
    if (cs.measured) {
      EXPECT_GT(params.scoreHigh[1][0], 0.0f);
    }
    // Measuring leaves the context at the enlarged size, so code that goes on to use it for the
    // original plane has to allow for the change.
    EXPECT_EQ(c.width, cs.workWidth);
    EXPECT_EQ(c.height, cs.workHeight);
    sadFilterRelease(&c);
  }
}

}  // namespace
