#include "engine/filter/motion/motion_blend.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ostream>
#include <random>
#include <stdexcept>
#include <vector>

#include "engine/filter/motion/blend_weights.h"
#include "engine/runtime/image.h"
#include "engine/runtime/kernel_dispatch.h"
#include "engine/runtime/processor_info.h"

namespace {

// One plane of any sample type, unpadded rows; values on the type's own scale.
struct Plane {
  int32_t type = stUInt8;
  int64_t width = 0, height = 0;
  std::vector<uint8_t> bytes;

  Plane(int32_t t, int64_t w, int64_t h)
      : type(t), width(w), height(h), bytes(static_cast<size_t>(w * h * sampleTypeBytes(t))) {}
  double get(int64_t x, int64_t y) const {
    const int64_t i = y * width + x;
    if (type == stUInt8) return bytes[i];
    if (type == stUInt16) return reinterpret_cast<const uint16_t*>(bytes.data())[i];
    return reinterpret_cast<const float*>(bytes.data())[i];
  }
  // v on the 0..255 scale (16-bit samples are 257 times it).
  void set(int64_t x, int64_t y, double v) {
    const int64_t i = y * width + x;
    if (type == stUInt8) bytes[i] = static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 255.0)));
    else if (type == stUInt16)
      reinterpret_cast<uint16_t*>(bytes.data())[i] = static_cast<uint16_t>(std::lround(std::clamp(v, 0.0, 255.0) * 257));
    else reinterpret_cast<float*>(bytes.data())[i] = static_cast<float>(v);
  }
};

int64_t blocksOf(int64_t side) { return (side + 15) / 16; }
int64_t blockCorner(int64_t b, int64_t side) { return std::min<int64_t>(16 * b, side - 16); }

// The frame cache's reciprocal weight plane: the summed tent weights of every
// block's window, replaced by 65664 / sum (8-bit), (2147483712 / sum) x 2
// (16-bit) or 1 / sum (float); one row address per frame row.
struct WeightPlane {
  std::vector<uint8_t> storage;
  std::vector<const uint8_t*> rows;
  std::vector<int64_t> sums;
};

WeightPlane buildWeightPlane(int32_t type, int64_t w, int64_t h) {
  WeightPlane plane;
  plane.sums.assign(static_cast<size_t>(w * h), 0);
  for (int64_t by = 0; by < blocksOf(h); ++by)
    for (int64_t bx = 0; bx < blocksOf(w); ++bx)
      for (int64_t i = 0; i < 32; ++i)
        for (int64_t j = 0; j < 32; ++j) {
          const int64_t x = blockCorner(bx, w) - 8 + j, y = blockCorner(by, h) - 8 + i;
          if (x >= 0 && x < w && y >= 0 && y < h) plane.sums[y * w + x] += BlendWeightFuncs::weight(i, j);
        }
  const int64_t bps = type == stUInt8 ? 2 : 4;
  plane.storage.assign(static_cast<size_t>(w * h * bps), 0);
  for (int64_t k = 0; k < w * h; ++k) {
    const int64_t v = plane.sums[k];
    if (type == stUInt8) reinterpret_cast<uint16_t*>(plane.storage.data())[k] = static_cast<uint16_t>(65664 / v);
    else if (type == stUInt16)
      reinterpret_cast<uint32_t*>(plane.storage.data())[k] = (2147483712u / static_cast<uint32_t>(v)) * 2u;
    else reinterpret_cast<float*>(plane.storage.data())[k] = 1.0f / static_cast<float>(v);
  }
  for (int64_t y = 0; y < h; ++y) plane.rows.push_back(plane.storage.data() + y * w * bps);
  return plane;
}

// Block means on the 0..255 scale, blocks placed as the frame cache places them.
std::vector<float> blockMeans(const Plane& p) {
  std::vector<float> means;
  const double scale = p.type == stUInt16 ? 1.0 / 65536 : 1.0 / 256;
  for (int64_t by = 0; by < blocksOf(p.height); ++by)
    for (int64_t bx = 0; bx < blocksOf(p.width); ++bx) {
      double sum = 0;
      for (int64_t i = 0; i < 16; ++i)
        for (int64_t j = 0; j < 16; ++j) sum += p.get(blockCorner(bx, p.width) + j, blockCorner(by, p.height) + i);
      means.push_back(static_cast<float>(sum * scale));
    }
  return means;
}

std::vector<MotionBlock> uniformBlocks(int64_t w, int64_t h, int32_t vx, int32_t vy) {
  std::vector<MotionBlock> blocks(static_cast<size_t>(blocksOf(w) * blocksOf(h)));
  for (int64_t by = 0; by < blocksOf(h); ++by)
    for (int64_t bx = 0; bx < blocksOf(w); ++bx) {
      MotionBlock& b = blocks[by * blocksOf(w) + bx];
      b = MotionBlock{};
      b.x = static_cast<int32_t>(blockCorner(bx, w));
      b.y = static_cast<int32_t>(blockCorner(by, h));
      b.vx = vx;
      b.vy = vy;
      b.reliable = 1;
    }
  return blocks;
}

struct BlendResult {
  Plane output;
  NeighbourChannelGain gain;
  std::vector<float> neighbourMeans;
};

BlendResult blend(const Plane& source, const std::vector<MotionBlock>& blocks, const std::vector<float>& centreMeans,
                  bool fillOutside, const WeightPlane& weights) {
  BlendResult r{Plane(source.type, source.width, source.height), {}, std::vector<float>(blocks.size(), 0.0f)};
  std::vector<uint8_t> ring(static_cast<size_t>(blendRingBytes(source.width, source.type)), 0xA5);
  std::vector<void*> ringRows(static_cast<size_t>(blendRingRowCount(source.height)));
  BlendPlaneParams p;
  p.source = source.bytes.data();
  p.destination = r.output.bytes.data();
  p.width = source.width;
  p.height = source.height;
  p.sampleType = source.type;
  p.blocks = blocks.data();
  p.blocksAcross = blocksOf(source.width);
  p.blocksDown = blocksOf(source.height);
  p.ring = setupBlendRing(ring.data(), ringRows.data(), source.width, source.height, source.type);
  p.ringRows = ringRows.data();
  p.centreMeans = centreMeans.data();
  p.neighbourMeans = r.neighbourMeans.data();
  p.channel = &r.gain;
  blendPlaneWithWeights(p, weights.rows.data(), fillOutside);
  return r;
}

Plane noisePlane(int32_t type, int64_t w, int64_t h, uint32_t seed, double lo = 0, double hi = 255) {
  Plane p(type, w, h);
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(lo, hi);
  for (int64_t y = 0; y < h; ++y)
    for (int64_t x = 0; x < w; ++x) p.set(x, y, u(rng));
  return p;
}

// Brute-force blending, window by window over the whole frame: exact integer
// sums, then the same fixed-point normalisation. Windows beyond the
// reflectable range are flat (fill-outside) or taken from the nearest
// reflectable position.
Plane referenceBlend(const Plane& s, const std::vector<MotionBlock>& blocks, const std::vector<float>& centreMeans,
                     bool fillOutside, const WeightPlane& weights) {
  const int64_t w = s.width, h = s.height;
  std::vector<double> acc(static_cast<size_t>(w * h), 0.0);
  auto reflect = [](int64_t i, int64_t n) {
    if (i < 0) i = -i;
    if (i >= n) i = 2 * (n - 1) - i;
    return std::clamp<int64_t>(i, 0, n - 1);
  };
  for (int64_t by = 0; by < blocksOf(h); ++by)
    for (int64_t bx = 0; bx < blocksOf(w); ++bx) {
      const int64_t index = by * blocksOf(w) + bx;
      const int64_t x = blockCorner(bx, w), y = blockCorner(by, h);
      int64_t sx = x - 8 + blocks[index].vx, sy = y - 8 + blocks[index].vy;
      const bool reflectable = sx >= -16 && sx <= w - 16 && sy >= -16 && sy <= h - 16;
      const bool flat = !reflectable && fillOutside;
      double flatValue = centreMeans[index];
      if (s.type == stUInt8) flatValue = std::floor(flatValue);
      if (s.type == stUInt16) flatValue = std::floor(flatValue * 256);
      sx = std::clamp<int64_t>(sx, -16, w - 16);
      sy = std::clamp<int64_t>(sy, -16, h - 16);
      for (int64_t i = 0; i < 32; ++i)
        for (int64_t j = 0; j < 32; ++j) {
          const int64_t tx = x - 8 + j, ty = y - 8 + i;
          if (tx < 0 || tx >= w || ty < 0 || ty >= h) continue;
          const double v = flat ? flatValue : s.get(reflect(sx + j, w), reflect(sy + i, h));
          acc[ty * w + tx] += v * BlendWeightFuncs::weight(i, j);
        }
    }
  Plane out(s.type, w, h);
  for (int64_t k = 0; k < w * h; ++k) {
    if (s.type == stUInt8) {
      const uint32_t r = reinterpret_cast<const uint16_t*>(weights.storage.data())[k];
      out.bytes[k] = static_cast<uint8_t>(std::min<uint32_t>((static_cast<uint32_t>(acc[k]) * r) >> 16, 255));
    } else if (s.type == stUInt16) {
      const uint64_t r = reinterpret_cast<const uint32_t*>(weights.storage.data())[k];
      reinterpret_cast<uint16_t*>(out.bytes.data())[k] = static_cast<uint16_t>((static_cast<uint64_t>(acc[k]) * r) >> 32);
    } else {
      reinterpret_cast<float*>(out.bytes.data())[k] = static_cast<float>(acc[k] / weights.sums[k]);
    }
  }
  return out;
}

// Largest sample difference; samples of a float plane compared on its own scale.
double maxDifference(const Plane& a, const Plane& b, int64_t x0 = 0, int64_t y0 = 0, int64_t x1 = -1,
                     int64_t y1 = -1) {
  if (x1 < 0) x1 = a.width;
  if (y1 < 0) y1 = a.height;
  double d = 0;
  for (int64_t y = y0; y < y1; ++y)
    for (int64_t x = x0; x < x1; ++x) d = std::max(d, std::fabs(a.get(x, y) - b.get(x, y)));
  return d;
}

// Tolerance of the fixed-point normalisation: 8- and 16-bit results are
// exact for a constant window content, floats within single-precision rounding.
double identityTolerance(int32_t type) { return type == stFloat ? 1e-3 : 0.0; }

struct Geometry {
  int32_t type;
  int64_t width, height;
};
void PrintTo(const Geometry& g, std::ostream* os) { *os << "type " << g.type << ", " << g.width << "x" << g.height; }

// Runs with the block kernels' scalar path and, where the processor has it, the SSE4.1 path.
class MotionBlendGeometryTest : public testing::TestWithParam<Geometry> {
 protected:
  void TearDown() override { processorInfo.hasSSE41 = saved; }
  template <class Body>
  void forEachKernelPath(Body body) {
    for (bool vector : {false, true}) {
      if (vector && !cpuHasSSE41()) continue;
      SCOPED_TRACE(vector ? "SSE4.1 kernels" : "scalar kernels");
      processorInfo.hasSSE41 = vector;
      body();
    }
  }
  bool saved = processorInfo.hasSSE41;
};

// With zero vectors every window reads the neighbour where it is laid, so the
// blend must give the neighbour back (also where the last block column and
// row overlap their neighbours).
TEST_P(MotionBlendGeometryTest, ZeroVectorsReproduceTheNeighbour) {
  const Geometry g = GetParam();
  const Plane source = noisePlane(g.type, g.width, g.height, 7);
  const auto blocks = uniformBlocks(g.width, g.height, 0, 0);
  const auto weights = buildWeightPlane(g.type, g.width, g.height);
  forEachKernelPath([&] {
    const BlendResult r = blend(source, blocks, blockMeans(source), false, weights);
    EXPECT_LE(maxDifference(r.output, source), identityTolerance(g.type));
  });
}

// Random vectors reaching up to 28 samples beyond the edges (direct, reflected,
// flat and clamped windows) against the window-by-window reference.
TEST_P(MotionBlendGeometryTest, MatchesBruteForceBlend) {
  const Geometry g = GetParam();
  const Plane source = noisePlane(g.type, g.width, g.height, 11);
  auto blocks = uniformBlocks(g.width, g.height, 0, 0);
  std::mt19937 rng(3);
  std::uniform_int_distribution<int32_t> v(-20, 20);
  for (MotionBlock& b : blocks) {
    b.vx = v(rng);
    b.vy = v(rng);
  }
  const auto weights = buildWeightPlane(g.type, g.width, g.height);
  const auto centreMeans = blockMeans(noisePlane(g.type, g.width, g.height, 12));
  forEachKernelPath([&] {
    for (bool fill : {false, true}) {
      SCOPED_TRACE(fill ? "fill-outside" : "no fill");
      const BlendResult r = blend(source, blocks, centreMeans, fill, weights);
      EXPECT_LE(maxDifference(r.output, referenceBlend(source, blocks, centreMeans, fill, weights)),
                g.type == stFloat ? 1e-3 : 0.0);
    }
  });
}

INSTANTIATE_TEST_SUITE_P(Geometries, MotionBlendGeometryTest,
                         testing::Values(Geometry{stUInt8, 80, 64}, Geometry{stUInt16, 80, 64},
                                         Geometry{stFloat, 80, 64}, Geometry{stUInt8, 72, 40},
                                         Geometry{stUInt16, 56, 33}, Geometry{stFloat, 40, 72},
                                         Geometry{stUInt8, 16, 16}, Geometry{stUInt8, 17, 20}),
                         [](const testing::TestParamInfo<Geometry>& info) {
                           return std::string(info.param.type == stUInt8    ? "u8_"
                                              : info.param.type == stUInt16 ? "u16_"
                                                                            : "f32_") +
                                  std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
                         });

// Vectors pushing the windows of the outer blocks 17 to 40 samples beyond
// every edge with fill-outside off: a flat frame must stay flat, not darken
// towards the edges.
TEST(MotionBlendTest, FarOutsideWindowsLeaveNoDarkBorder) {
  for (int32_t type : {int32_t(stUInt8), int32_t(stUInt16), int32_t(stFloat)}) {
    SCOPED_TRACE(type);
    const int64_t w = 96, h = 64;
    Plane source(type, w, h);
    for (int64_t y = 0; y < h; ++y)
      for (int64_t x = 0; x < w; ++x) source.set(x, y, 200);
    auto blocks = uniformBlocks(w, h, 0, 0);
    for (MotionBlock& b : blocks) {
      const int32_t reach = 9 + (b.x + b.y) % 24;  // window start 17..40 beyond the edge
      if (b.x == 0) b.vx = -reach;
      if (b.x == w - 16) b.vx = reach;
      if (b.y == 0) b.vy = -reach;
      if (b.y == h - 16) b.vy = reach;
    }
    const auto weights = buildWeightPlane(type, w, h);
    const BlendResult r = blend(source, blocks, blockMeans(source), false, weights);
    EXPECT_LE(maxDifference(r.output, source), identityTolerance(type));
  }
}

// A block whose window lies 20 samples beyond the right edge: without
// fill-outside its centre keeps frame content, with it the centre's block mean.
TEST(MotionBlendTest, FillOutsideUsesTheCentreBlockMean) {
  const int64_t w = 64, h = 64;
  Plane source(stUInt8, w, h);
  for (int64_t y = 0; y < h; ++y)
    for (int64_t x = 0; x < w; ++x) source.set(x, y, 180);
  auto blocks = uniformBlocks(w, h, 0, 0);
  MotionBlock& edge = blocks[1 * 4 + 3];  // block (48, 16): window x 40..71
  edge.vx = 28;                           // source window starts at 68 = width + 4
  std::vector<float> centreMeans(blocks.size(), 180.0f);
  centreMeans[1 * 4 + 3] = 60.7f;
  const auto weights = buildWeightPlane(stUInt8, w, h);
  // Sample (56, 24) is the window's tent centre; only this window weighs on it.
  EXPECT_EQ(blend(source, blocks, centreMeans, false, weights).output.get(56, 24), 180);
  EXPECT_EQ(blend(source, blocks, centreMeans, true, weights).output.get(56, 24), 60);
}

// A window starting 10 samples left of the frame reads the reflection
// (column -k takes column k), not the edge sample repeated.
TEST(MotionBlendTest, WindowsPartlyOutsideAreReflected) {
  const int64_t w = 64, h = 64;
  Plane source(stUInt8, w, h);
  for (int64_t y = 0; y < h; ++y)
    for (int64_t x = 0; x < w; ++x) source.set(x, y, x < 2 ? 250 : 10);
  auto blocks = uniformBlocks(w, h, 0, 0);
  blocks[1 * 4 + 0].vx = -2;  // block (0, 16): window starts at x = -10
  std::vector<float> centreMeans(blocks.size(), 100.0f);
  const auto weights = buildWeightPlane(stUInt8, w, h);
  // Output (0, 24) is window column 8 = source column -2, the reflection of column 2 (10),
  // where repeating the edge would give 250.
  EXPECT_EQ(blend(source, blocks, centreMeans, false, weights).output.get(0, 24), 10);
}

// A neighbour displaced by a known vector is compensated back onto the centre
// wherever its windows lie inside the frame.
TEST(MotionBlendTest, KnownShiftIsCompensated) {
  const int64_t w = 96, h = 80;
  const int32_t vx = 5, vy = -3;
  const Plane canvas = noisePlane(stUInt8, w + 40, h + 40, 21);
  Plane centre(stUInt8, w, h), neighbour(stUInt8, w, h);
  for (int64_t y = 0; y < h; ++y)
    for (int64_t x = 0; x < w; ++x) {
      centre.set(x, y, canvas.get(x + 20, y + 20));
      neighbour.set(x, y, canvas.get(x + 20 - vx, y + 20 - vy));  // centre (x, y) is neighbour (x + v)
    }
  const auto blocks = uniformBlocks(w, h, vx, vy);
  const auto weights = buildWeightPlane(stUInt8, w, h);
  const BlendResult r = blend(neighbour, blocks, blockMeans(centre), false, weights);
  EXPECT_EQ(maxDifference(r.output, centre, 24, 24, w - 24, h - 24), 0.0);
}

// ---- brightness gain

Plane scaledPlane(const Plane& p, double k) {
  Plane out(p.type, p.width, p.height);
  const double unit = p.type == stUInt16 ? 257.0 : 1.0;
  for (int64_t y = 0; y < p.height; ++y)
    for (int64_t x = 0; x < p.width; ++x) out.set(x, y, p.get(x, y) / unit * k);
  return out;
}

TEST(MotionBlendGainTest, BrighterNeighbourGivesItsGain) {
  for (int32_t type : {int32_t(stUInt8), int32_t(stUInt16), int32_t(stFloat)}) {
    SCOPED_TRACE(type);
    const Plane centre = noisePlane(type, 128, 96, 5, 30, 190);
    const Plane neighbour = scaledPlane(centre, 1.2);
    const auto weights = buildWeightPlane(type, 128, 96);
    const auto centreMeans = blockMeans(centre);
    const BlendResult r = blend(neighbour, uniformBlocks(128, 96, 0, 0), centreMeans, false, weights);
    EXPECT_NEAR(r.gain.gain, 1.2, 0.024);
    EXPECT_NEAR(r.gain.differenceBeforeGain, 0.2 * 110, 2.0);
    EXPECT_LT(r.gain.differenceAfterGain, 0.5);
    // Only blocks whose whole window lies inside the frame are measured.
    for (int64_t by = 0; by < 6; ++by)
      for (int64_t bx = 0; bx < 8; ++bx) {
        const bool inside = bx > 0 && bx < 7 && by > 0 && by < 5;
        EXPECT_EQ(r.neighbourMeans[by * 8 + bx] >= 0, inside) << bx << "," << by;
      }
  }
}

// Blocks are measured only when reliable and when both means lie strictly
// between 16 and 240; with none measured the gain is 1 and both differences 0.
TEST(MotionBlendGainTest, OnlyReliableMidToneBlocksCount) {
  const int64_t w = 64, h = 64;
  Plane centre(stUInt8, w, h);
  for (int64_t y = 0; y < h; ++y)
    for (int64_t x = 0; x < w; ++x) centre.set(x, y, 100);
  const auto weights = buildWeightPlane(stUInt8, w, h);
  struct Case {
    const char* name;
    double centreValue, neighbourValue;
    bool reliable;
    bool measured;
  };
  const Case cases[] = {
      {"mid tones", 100, 150, true, true},    {"unreliable", 100, 150, false, false},
      {"centre at 16", 16, 100, true, false}, {"centre at 240", 240, 200, true, false},
      {"neighbour at 240", 200, 240, true, false}, {"neighbour at 16", 100, 16, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Plane neighbour(stUInt8, w, h);
    for (int64_t y = 0; y < h; ++y)
      for (int64_t x = 0; x < w; ++x) neighbour.set(x, y, c.neighbourValue);
    auto blocks = uniformBlocks(w, h, 0, 0);
    for (MotionBlock& b : blocks) b.reliable = c.reliable;
    const std::vector<float> centreMeans(blocks.size(), static_cast<float>(c.centreValue));
    const BlendResult r = blend(neighbour, blocks, centreMeans, false, weights);
    if (c.measured) {
      EXPECT_FLOAT_EQ(r.gain.gain, static_cast<float>(c.neighbourValue / c.centreValue));
      EXPECT_FLOAT_EQ(r.gain.differenceBeforeGain, static_cast<float>(c.neighbourValue - c.centreValue));
      EXPECT_NEAR(r.gain.differenceAfterGain, 0.0, 1e-4);
    } else {
      EXPECT_EQ(r.gain.gain, 1.0f);
      EXPECT_EQ(r.gain.differenceBeforeGain, 0.0f);
      EXPECT_EQ(r.gain.differenceAfterGain, 0.0f);
    }
  }
}

TEST(MotionBlendGainTest, GainIsClampedAndDifferencesUseIt) {
  struct Case {
    float centre, neighbour, gain;
  };
  for (const Case c : {Case{20.0f, 100.0f, 3.0f}, Case{200.0f, 20.0f, 0.3f}, Case{100.0f, 50.0f, 0.5f}}) {
    const float centreMeans[3] = {c.centre, c.centre, 50.0f};
    const float neighbourMeans[3] = {c.neighbour, c.neighbour, -1.0f};
    const NeighbourChannelGain g = measureChannelGain(centreMeans, neighbourMeans, 3);
    EXPECT_FLOAT_EQ(g.gain, c.gain);
    EXPECT_FLOAT_EQ(g.differenceBeforeGain, std::fabs(c.neighbour - c.centre));
    EXPECT_NEAR(g.differenceAfterGain, std::fabs(c.neighbour / c.gain - c.centre), 1e-4);
  }
}

TEST(MotionBlendTest, RejectsFramesSmallerThanABlock) {
  const Plane source(stUInt8, 15, 40);
  std::vector<MotionBlock> blocks(3);
  std::vector<float> means(3, 100.0f), neighbourMeans(3);
  std::vector<uint8_t> ring(static_cast<size_t>(blendRingBytes(15, stUInt8)));
  std::vector<void*> rows(static_cast<size_t>(blendRingRowCount(40)));
  Plane out(stUInt8, 15, 40);
  NeighbourChannelGain gain{};
  const uint8_t* weightRows[40] = {};
  BlendPlaneParams p;
  p.source = source.bytes.data();
  p.destination = out.bytes.data();
  p.width = 15;
  p.height = 40;
  p.blocks = blocks.data();
  p.blocksAcross = 1;
  p.blocksDown = 3;
  p.ring = setupBlendRing(ring.data(), rows.data(), 15, 40, stUInt8);
  p.ringRows = rows.data();
  p.centreMeans = means.data();
  p.neighbourMeans = neighbourMeans.data();
  p.channel = &gain;
  EXPECT_THROW(blendPlaneWithWeights(p, weightRows, false), std::invalid_argument);
  p.width = 16;
  p.sampleType = 7;
  EXPECT_THROW(blendPlaneWithWeights(p, weightRows, false), std::invalid_argument);
}

}  // namespace
