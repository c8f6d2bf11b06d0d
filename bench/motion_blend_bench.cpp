// Motion-compensated blending of one 1920 x 1080 frame against 4 neighbours
// (three colour planes each) for 8-bit, 16-bit and float samples: all twelve
// planes on one thread, and with the motion stage's thread layout (one thread
// per neighbour, each with two further threads for colour planes 1 and 2).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

#include "engine/filter/motion/blend_weights.h"
#include "engine/filter/motion/motion_blend.h"
#include "engine/runtime/image.h"
#include "engine/runtime/processor_info.h"

namespace {

// Fills synthetic frames, motion vectors and weights once per sample type, then times the same
// twelve plane blends either in a loop or on twelve threads. A Setup owns the buffers and wires
// them into one parameter record per neighbour and colour plane, so blendOne needs just the two
// indices. Each record has its own output, ring, neighbour means and gain entry; the weights and
// centre means are common to all, and the three planes of a neighbour share its blocks. No locks
// are taken.
constexpr int64_t kWidth = 1920, kHeight = 1080, kNeighbours = 4, kChannels = 3;
// Rounding up gives 120 blocks across and 68 down; 1080 / 16 is 67.5, so the last block row
// overlaps the one above it.
constexpr int64_t kAcross = (kWidth + 15) / 16, kDown = (kHeight + 15) / 16;

// The frame cache's reciprocal weight rows for this geometry.
std::vector<uint8_t> weightPlane(int32_t type, std::vector<const uint8_t*>& rows) {
  // Adds up, for each pixel, the weights of all the block windows that cover it. Its reciprocal
  // then normalises the blended sum without a division per pixel.
  std::vector<int32_t> sums(static_cast<size_t>(kWidth * kHeight), 0);
  for (int64_t by = 0; by < kDown; ++by)
    for (int64_t bx = 0; bx < kAcross; ++bx)
      for (int64_t i = 0; i < 32; ++i)
        for (int64_t j = 0; j < 32; ++j) {
          // A 16 x 16 block has a 32 x 32 window reaching 8 pixels beyond it on each side. The
          // clamp keeps the block itself inside the frame: block row 67 starts at 1064 instead of
          // 1072, so its window spans rows 1056 to 1087, and the test below drops those from 1080
          // on.
          const int64_t x = std::min<int64_t>(16 * bx, kWidth - 16) - 8 + j;
          const int64_t y = std::min<int64_t>(16 * by, kHeight - 16) - 8 + i;
          if (x >= 0 && x < kWidth && y >= 0 && y < kHeight) sums[y * kWidth + x] += BlendWeightFuncs::weight(i, j);
        }
  const int64_t bps = type == stUInt8 ? 2 : 4;
  std::vector<uint8_t> plane(static_cast<size_t>(kWidth * kHeight * bps));
  for (int64_t k = 0; k < kWidth * kHeight; ++k) {
    const uint32_t v = static_cast<uint32_t>(sums[k]);
    // Fixed-point reciprocals, scaled by about 2^16 for 8-bit and 2^32 for 16-bit samples: a sum
    // of 256 gives 256 and 16777216. The sum must be at least 2, since 0 would divide by zero and
    // 1 would overflow both integer types.
    if (type == stUInt8) reinterpret_cast<uint16_t*>(plane.data())[k] = static_cast<uint16_t>(65664u / v);
    else if (type == stUInt16) reinterpret_cast<uint32_t*>(plane.data())[k] = (2147483712u / v) * 2u;
    else reinterpret_cast<float*>(plane.data())[k] = 1.0f / static_cast<float>(v);
  }
  rows.clear();
  // These pointers aim into the plane's heap buffer. They stay valid after the return because the
  // vector is moved or constructed in place, never copied, and the assignment in Setup takes over
  // the same buffer.
  for (int64_t y = 0; y < kHeight; ++y) rows.push_back(plane.data() + y * kWidth * bps);
  return plane;
}

// params holds raw pointers into the other members, so a Setup must stay where it was built:
// copying it, or resizing a vector afterwards, would leave records aimed at the wrong memory.
struct Setup {
  int32_t type;
  std::vector<uint8_t> sources[kNeighbours][kChannels];
  std::vector<uint8_t> outputs[kNeighbours][kChannels];
  std::vector<MotionBlock> blocks[kNeighbours];
  std::vector<float> centreMeans;
  std::vector<uint8_t> weights;
  std::vector<const uint8_t*> weightRows;
  // One blending set per plane, as the motion threads keep them.
  std::vector<uint8_t> rings[kNeighbours][kChannels];
  std::vector<void*> ringRows[kNeighbours][kChannels];
  std::vector<float> neighbourMeans[kNeighbours][kChannels];
  NeighbourChannelGain gains[kNeighbours][kChannels];
  BlendPlaneParams params[kNeighbours][kChannels];

  explicit Setup(int32_t sampleType) : type(sampleType) {
    detectProcessorInfo();
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> value(20.0f, 230.0f);
    std::uniform_int_distribution<int32_t> vector(-7, 7);
    const int64_t bytes = kWidth * kHeight * sampleTypeBytes(type);
    centreMeans.assign(static_cast<size_t>(kAcross * kDown), 120.0f);
    weights = weightPlane(type, weightRows);
    for (int64_t n = 0; n < kNeighbours; ++n) {
      blocks[n].resize(static_cast<size_t>(kAcross * kDown));
      for (MotionBlock& b : blocks[n]) {
        b = MotionBlock{};
        b.vx = vector(rng);
        b.vy = vector(rng);
        // Two random bits leave about three quarters of the blocks reliable, so the blend meets
        // both kinds.
        b.reliable = (rng() & 3) != 0;
      }
      for (int64_t c = 0; c < kChannels; ++c) {
        std::vector<uint8_t>& s = sources[n][c];
        s.resize(static_cast<size_t>(bytes));
        for (int64_t k = 0; k < kWidth * kHeight; ++k) {
          const float v = value(rng);
          // Values run from 20 to 230, so the factor 257 gives 5140 to 59110, within 16 bits.
          // Float samples keep the 8-bit scale.
          if (type == stUInt8) s[k] = static_cast<uint8_t>(v);
          else if (type == stUInt16) reinterpret_cast<uint16_t*>(s.data())[k] = static_cast<uint16_t>(v * 257.0f);
          else reinterpret_cast<float*>(s.data())[k] = v;
        }
        outputs[n][c].resize(static_cast<size_t>(bytes));
        // The ring and its row table must have their final sizes before setupBlendRing receives
        // their addresses below.
        rings[n][c].resize(static_cast<size_t>(blendRingBytes(kWidth, type)));
        ringRows[n][c].resize(static_cast<size_t>(blendRingRowCount(kHeight)));
        neighbourMeans[n][c].resize(blocks[n].size());
        BlendPlaneParams& p = params[n][c];
        p.source = s.data();
        p.destination = outputs[n][c].data();
        p.width = kWidth;
        p.height = kHeight;
        p.sampleType = type;
        p.blocks = blocks[n].data();
        p.blocksAcross = kAcross;
        p.blocksDown = kDown;
        p.ring = setupBlendRing(rings[n][c].data(), ringRows[n][c].data(), kWidth, kHeight, type);
        p.ringRows = ringRows[n][c].data();
        p.centreMeans = centreMeans.data();
        p.neighbourMeans = neighbourMeans[n][c].data();
        p.channel = &gains[n][c];
      }
    }
  }
  void blendOne(int64_t n, int64_t c) { blendPlaneWithWeights(params[n][c], weightRows.data(), false); }
};

Setup& setupFor(int32_t type) {
  // Indexed directly by the sample type, so only 0 to 2 are valid. Setups are kept until the
  // process ends, which spares later runs the costly construction; for float, sources and outputs
  // alone are 24 planes of 8,294,400 bytes.
  static Setup* setups[3] = {};
  if (!setups[type]) setups[type] = new Setup(type);
  return *setups[type];
}

void BM_BlendSerial(benchmark::State& state) {
  Setup& s = setupFor(static_cast<int32_t>(state.range(0)));
  for (auto _ : state) {
    for (int64_t n = 0; n < kNeighbours; ++n)
      for (int64_t c = 0; c < kChannels; ++c) s.blendOne(n, c);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kNeighbours * kChannels * kWidth * kHeight);
}

void BM_BlendThreaded(benchmark::State& state) {
  Setup& s = setupFor(static_cast<int32_t>(state.range(0)));
  for (auto _ : state) {
    std::vector<std::thread> neighbours;
    // Plane 0 runs on the neighbour's own thread, so 4 x 3 = 12 threads blend while the benchmark
    // thread waits. They are started and joined in every iteration, and that cost is part of the
    // measured time.
    for (int64_t n = 0; n < kNeighbours; ++n)
      neighbours.emplace_back([&s, n] {
        std::thread c1([&s, n] { s.blendOne(n, 1); });
        std::thread c2([&s, n] { s.blendOne(n, 2); });
        s.blendOne(n, 0);
        c1.join();
        c2.join();
      });
    for (std::thread& t : neighbours) t.join();
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kNeighbours * kChannels * kWidth * kHeight);
}

}  // namespace

// Wall-clock time is needed for the threaded variant, whose main thread mostly sleeps in join; the
// serial one uses the same clock, so the two compare directly.
BENCHMARK(BM_BlendSerial)->Name("BlendFrame4Neighbours/serial")->ArgName("type")->DenseRange(0, 2)
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BlendThreaded)->Name("BlendFrame4Neighbours/4x3threads")->ArgName("type")->DenseRange(0, 2)
    ->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
