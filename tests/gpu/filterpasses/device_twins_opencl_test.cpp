// The device twins of the pass building blocks against their processor
// twins at odd sizes, on a PoCL device slot held by the test thread: the
// ramp, the coarse weight map, the noise-level pyramid, the temporal pyramid
// weights, the frequency bands and one channel of the spatial denoiser.
// Integer-valued planes give the processor's values exactly where every step
// is exact in floats; elsewhere the device's 2 x 2 means and box sums add up
// in another order, so the values agree to a stated tolerance.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "engine/filter/analysis/frequency_band.h"
#include "engine/filter/engine/filter_engine.h"
#include "engine/filter/spatial/noise_level_pyramid.h"
#include "engine/filter/spatial/pyramid_geometry.h"
#include "engine/filter/spatial/quality_tables.h"
#include "engine/filter/spatial/spatial_tile_denoiser.h"
#include "engine/filter/temporal/coarse_weight_map.h"
#include "engine/filter/temporal/temporal_pyramid_weights.h"
#include "engine/runtime/allocator.h"
#include "engine/runtime/growing_memory_stack.h"
#include "engine/runtime/memory_stack_scope.h"
#include "tests/engine/filter/engine/filter_engine_fixtures.h"
#include "tests/gpu/filterpasses/pocl_pass_layer.h"

namespace {

// Relative tolerance of twins whose sums run in another order on the device.
constexpr double kReorderedTolerance = 2e-5;

// Three lifetimes nest here: the PoCL layer lasts for the whole suite, the device slot for one
// test, and the device buffers for the scope opened on that slot's memory stack. Tests can
// therefore take buffers freely and never return them one by one.
class DeviceTwins : public ::testing::Test {
 protected:
  // The slot comes first because acquireDevice fills gpuStack, on which the scope is then built.
  void SetUp() override {
    GPUApiKind kind{};
    ASSERT_TRUE(gpuManager->acquireDevice(&gpuStack, &kind, 0, true, false));
    api = currentGpuApi(gpuManager);
    scope = std::make_unique<GpuMemoryStackScope>(gpuStack);
  }
  // The reverse of SetUp: wait for queued work that may still use the buffers, end the scope while
  // its stack is still held, and only then give up the device.
  void TearDown() override {
    api->synchronize();
    scope.reset();
    gpuManager->releaseDevice(true);
  }

  // Sixteen spare floats follow the requested ones, so 1665 values take (1665 + 16) * 4 = 6724
  // bytes. Buffers taken inside a loop add up until TearDown resets the scope.
  GPUBufferRef buffer(int64_t floats) {
    GPUBufferRef ref{0, 0, 2};
    scope->take(0, &ref, (floats + 16) * 4, nullptr);
    return ref;
  }
  // Only the values themselves are copied; the spare floats behind them are not written here.
  GPUBufferRef upload(const std::vector<float>& values) {
    GPUBufferRef ref = buffer(static_cast<int64_t>(values.size()));
    api->copyToBuffer(values.data(), ref, static_cast<uint32_t>(values.size() * 4));
    return ref;
  }
  // The caller reads the vector at once, so the copy must have finished when copyFromBuffer
  // returns. Ask only for floats a pass has written, since buffer() does not clear its memory.
  std::vector<float> download(const GPUBufferRef& ref, int64_t floats) {
    std::vector<float> values(static_cast<size_t>(floats));
    api->copyFromBuffer(ref, values.data(), static_cast<uint32_t>(floats * 4));
    return values;
  }
  // The seed fixes the plane, so a repeated run sees the same input. Rounding happens after the
  // draw and keeps to the range when its ends are whole: 0 to 2 gives just 0, 1 and 2.
  static std::vector<float> plane(int64_t n, bool integers, uint32_t seed, float lo = 0.0f, float hi = 255.0f) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> value(lo, hi);
    std::vector<float> p(static_cast<size_t>(n));
    for (float& v : p) v = integers ? std::round(value(random)) : value(random);
    return p;
  }
  // Largest difference relative to max(1, |expected|).
  static double relativeError(const std::vector<float>& got, const std::vector<float>& expected, size_t n) {
    // Below a magnitude of 1 the error counts as absolute, which keeps expected values near zero
    // from blowing it up. Got 200.002 for 200 scores 0.002 / 200 = 1e-5; got 0.502 for 0.5 scores
    // 0.002.
    double worst = 0.0;
    for (size_t i = 0; i < n; ++i)
      worst = std::max(worst, std::fabs(double(got[i]) - expected[i]) / std::max(1.0, std::fabs(double(expected[i]))));
    return worst;
  }

  // Held by pointer so that the layer is built just before the suite's first test and destroyed
  // right after its last one, not during static initialisation and exit.
  static inline vvtest::PoclPassLayer* layer = nullptr;
  static void SetUpTestSuite() { layer = new vvtest::PoclPassLayer; }
  static void TearDownTestSuite() {
    delete layer;
    layer = nullptr;
  }

  GPUMemoryStack* gpuStack = nullptr;
  GPUApi* api = nullptr;
  // A pointer because the scope can only be built once gpuStack is known, and has to end before
  // the device is released.
  std::unique_ptr<GpuMemoryStackScope> scope;
  // Host scratch memory, handed to the processor twins; the device twins get gpuStack instead.
  GrowingMemoryStack stack;
};

TEST_F(DeviceTwins, RampAndCoarseWeightMap) {
  for (bool integers : {true, false}) {
    SCOPED_TRACE(integers ? "integer plane" : "real plane");
    // Both sides are odd, so 2 x 2 blocks leave a single column and row over at the far edges.
    const int64_t w = 45, h = 37, n = w * h;
    const std::vector<float> p = plane(n, integers, 3, -40.0f, 40.0f);
    std::vector<float> cpu(n);
    rampArray(p.data(), cpu.data(), n, 6.0f, 2.5f, 1.0f, 0.0f);
    const GPUBufferRef src = upload(p), dst = buffer(n);
    rampArrayGpu(src, dst, n, 6.0f, 2.5f, 1.0f, 0.0f);
    // Equality is demanded for the real plane too; the tolerance for reordered sums is not applied
    // to the ramp.
    EXPECT_EQ(download(dst, n), cpu);

    NoiseParameters model;
    model.reset();
    // Set after reset(), which could otherwise overwrite it.
    model.bandHigh(3) = 1.5f;
    // The ramp results have been compared by now, so cpu and dst are reused as outputs.
    computeCoarseWeightMapCpu(p.data(), cpu.data(), w, h, model, 0.8f, &stack);
    computeCoarseWeightMapGpu(src, dst, w, h, model, 0.8f, gpuStack);
    const std::vector<float> got = download(dst, n);
    if (integers)
      EXPECT_EQ(got, cpu);
    else
      EXPECT_LE(relativeError(got, cpu, n), kReorderedTolerance);
  }
}

TEST_F(DeviceTwins, NoiseLevelPyramidAndPyramidWeights) {
  NoiseProfile profile;
  engine_fixtures::makeProfile(profile);
  const FilterSettings settings = engine_fixtures::fullAmountSettings();
  FilterEngine engine;
  engine_fixtures::attach(engine, profile, settings);
  engine.buildNoiseCurves(0);
  GPUMathAPI* math = gpuMathAPIs[gakOpenCL];
  // The device pass needs the curves in its constant tables, one slot per channel, so they are
  // built first and uploaded before buildNoiseLevelPyramidGpu runs.
  for (int c = 0; c < 3; ++c) math->uploadConstants(engine.noiseCurves[c], c, kMathConstantTableBytes);

  const int64_t w = 67, h = 51, n = w * h;
  PyramidGeometry g;
  computePyramidLevels(g, w, h);
  for (bool integers : {true, false}) {
    SCOPED_TRACE(integers ? "integer planes" : "real planes");
    std::vector<float> rgb[3] = {plane(n, integers, 11), plane(n, integers, 12), plane(n, integers, 13)};
    const std::vector<float> weight = plane(n, integers, 14, 0.0f, 2.0f);
    // Levels that each have a quarter of the previous area sum to about 4n/3, so 2n leaves room
    // for sides that round up: 6834 floats for the 3417 of this plane.
    const int64_t room = 2 * n;
    std::vector<float> cpu[3] = {std::vector<float>(room), std::vector<float>(room), std::vector<float>(room)};
    buildNoiseLevelPyramid(engine, rgb[0].data(), rgb[1].data(), rgb[2].data(), w, h, weight.data(), cpu[0].data(),
                           cpu[1].data(), cpu[2].data(), 0, 5, &stack);
    const GPUBufferRef p0 = upload(rgb[0]), p1 = upload(rgb[1]), p2 = upload(rgb[2]), wt = upload(weight);
    const GPUBufferRef o0 = buffer(room), o1 = buffer(room), o2 = buffer(room);
    buildNoiseLevelPyramidGpu(engine, p0, p1, p2, w, h, wt, o0, o1, o2, 0, 5, gpuStack);
    const GPUBufferRef outs[3] = {o0, o1, o2};
    for (int r = 0; r < 3; ++r) {
      const std::vector<float> got = download(outs[r], room);
      for (int lv = 0; lv < 5; ++lv) {
        // Levels are cut out by the geometry's offsets and sizes, so floats outside the levels,
        // which the device may leave unset, are not compared.
        const std::vector<float> a(got.begin() + g.offset[lv], got.begin() + g.offset[lv] + g.size[lv]);
        const std::vector<float> b(cpu[r].begin() + g.offset[lv], cpu[r].begin() + g.offset[lv] + g.size[lv]);
        EXPECT_LE(relativeError(a, b, a.size()), 1e-6) << "output " << r << ", level " << lv;
      }
    }

    // The temporal pyramid weights of a difference plane against the pyramid.
    const std::vector<float> diff = plane(n, integers, 15, -20.0f, 20.0f);
    std::vector<float> weights(n);
    for (int64_t quality : {0, 2}) {
      filterPlanePyramidCpu(diff.data(), cpu[0].data(), weights.data(), w, h, 1.2f, profile.models[3], quality,
                            &stack);
      const GPUBufferRef d = upload(diff), out = buffer(n);
      // Each twin reads the pyramid it built itself (o0 here, cpu[0] above), so the tolerance
      // below also has to absorb any difference between the two pyramids.
      filterPlanePyramidGpu(d, o0, out, w, h, 1.2f, profile.models[3], quality, gpuStack);
      const std::vector<float> got = download(out, n);
      double worst = 0.0;
      for (int64_t i = 0; i < n; ++i) worst = std::max(worst, double(std::fabs(got[i] - weights[i])));
      // Weights are 0..1; ramps magnify the reordered sums a little.
      EXPECT_LE(worst, 1e-3) << "quality " << quality;
    }
  }
}

TEST_F(DeviceTwins, FrequencyBands) {
  const int64_t w = 53, h = 41, n = w * h;
  for (int32_t mode : {0, 1}) {
    for (bool normalize : {false, true}) {
      // Normalising is tried with mode 1 only, which leaves three cases: mode 0 plain, mode 1
      // plain and mode 1 normalised.
      if (mode == 0 && normalize) continue;
      SCOPED_TRACE(testing::Message() << "mode " << mode << (normalize ? ", normalised" : ""));
      const std::vector<float> p = plane(n, false, 21);
      // The processor twin works on a copy, because p is uploaded afterwards and must still hold
      // the original input.
      std::vector<float> work = p, cpu(3 * n);
      extractFrequencyBand(work.data(), cpu.data(), mode, normalize, w, h, &stack);
      const GPUBufferRef src = upload(p), out = buffer(3 * n);
      extractFrequencyBandGpu(src, out, mode, normalize, w, h, gpuStack);
      // Mode 0 is compared over three planes and mode 1 over one; the rest of the 3n floats is
      // ignored.
      const int64_t planes = mode == 0 ? 3 : 1;
      const std::vector<float> got = download(out, planes * n);
      double worst = 0.0;
      for (int64_t i = 0; i < planes * n; ++i) worst = std::max(worst, double(std::fabs(got[i] - cpu[i])));
      EXPECT_LE(worst, 1e-3);
    }
  }
}

TEST_F(DeviceTwins, OneChannelOfTheSpatialDenoiser) {
  NoiseProfile profile;
  engine_fixtures::makeProfile(profile);
  const FilterSettings settings = engine_fixtures::fullAmountSettings();
  FilterEngine engine;
  engine_fixtures::attach(engine, profile, settings);
  // Fills channelParams[0], which every case below copies, so it has to run first.
  engine.deriveChannelParams(0);
  const int64_t w = 97, h = 75, n = w * h;
  PyramidGeometry g;
  computePyramidLevels(g, w, h);
  // Waves and edges under noise the sigma pyramid explains, so that every
  // level has corrections to make.
  std::vector<float> src = plane(n, false, 31, -6.0f, 6.0f);
  // The checkerboard has cells 11 wide and 9 high: at (0, 0) the cell sum is 0 and nothing is
  // added, at (11, 0) it is 1 and the pixel gains 30.
  for (int64_t y = 0; y < h; ++y)
    for (int64_t x = 0; x < w; ++x)
      src[size_t(y * w + x)] += 120.0f + 40.0f * std::sin(0.3f * float(x)) * std::cos(0.2f * float(y)) +
                                (((x / 11) + (y / 9)) % 2 ? 30.0f : 0.0f);
  // Uniform noise from -6 to 6 has a standard deviation of 12 / sqrt(12), about 3.46, which 3.5
  // matches. The same value fills every level.
  std::vector<float> sigma(static_cast<size_t>(pyramidBufferFloats(g, 5) + 16), 3.5f);
  // The whole plane, and an inner rectangle with a border of overlap (the
  // processor packs each level to the rectangle plus a margin; the device
  // must see the same).
  const TileRect inners[] = {{0, 0, w, h}, {13, 16, 60, 48}};
  for (const TileRect& inner : inners) {
    for (int64_t quality = 0; quality < 5; ++quality) {
      SCOPED_TRACE(testing::Message() << "quality index " << quality << ", inner width " << inner.width);
      // A fresh copy per case keeps the engine's derived parameters unchanged for the next case
      // and for the idle check at the end.
      ChannelFilterParams params = engine.channelParams[0];
      params.qualityIndex = quality;
      params.levelCount = 4;
      std::vector<float> cpu(n);
      denoisePlanesSpatialCpu(nullptr, src.data(), cpu.data(), sigma.data(), w, h, inner, params,
                              profile.models[3], nullptr, 0, &stack);
      const GPUBufferRef s = upload(src), d = buffer(n), sg = upload(sigma);
      denoisePlanesSpatialGpu(nullptr, s, d, sg, w, h, inner, 0, params, profile.models[3], GPUBufferRef{}, nullptr,
                              nullptr, 0, gpuStack);
      const std::vector<float> got = download(d, n);
      double worst = 0.0, sum = 0.0;
      // Both outputs are indexed in whole-plane coordinates even for the inner rectangle. Pixels
      // outside it are skipped, as the device buffer may hold anything there.
      for (int64_t y = inner.firstRow; y < inner.firstRow + inner.height; ++y)
        for (int64_t x = inner.firstColumn; x < inner.firstColumn + inner.width; ++x) {
          const double e = std::fabs(double(got[y * w + x]) - cpu[y * w + x]);
          worst = std::max(worst, e);
          sum += e;
        }
      // Printed on passing runs as well, so drift shows before it reaches the limit. The mean is
      // over the inner area, 2880 pixels for the 60 x 48 case.
      std::printf("quality %lld, inner %lld x %lld: largest difference %.5f, mean %.6f\n",
                  static_cast<long long>(quality), static_cast<long long>(inner.width),
                  static_cast<long long>(inner.height), worst, sum / double(inner.width * inner.height));
      EXPECT_LE(worst, 1e-3);
    }
  }

  // Nothing to do: the destination is a copy of the source.
  ChannelFilterParams idle = engine.channelParams[0];
  // Reduction and sharpening are cleared on every level, and the residual floor after them, so
  // that no stage has anything left to change.
  for (int64_t k = 0; k < kChannelFilterLevels; ++k) idle.reductionAmount[k] = idle.sharpening[k] = 0.0f;
  idle.residualNoiseFloor = 0.0f;
  const GPUBufferRef s = upload(src), d = buffer(n);
  // The sigma reference is empty, so this path has to manage without reading the pyramid. The
  // result is compared exactly, since a copy involves no arithmetic.
  denoisePlanesSpatialGpu(nullptr, s, d, GPUBufferRef{}, w, h, TileRect{0, 0, w, h}, 0, idle, profile.models[3],
                          GPUBufferRef{}, nullptr, nullptr, 0, gpuStack);
  EXPECT_EQ(download(d, n), src);
}

TEST_F(DeviceTwins, PageLockedBlocksStayUnpinnedOnOpenCL) {
  // Without a registered OpenCL interface, an unpinned block would prove nothing.
  ASSERT_NE(gpuApis[gakOpenCL], nullptr);
  // The counter is compared with its earlier value, not with zero, because other live blocks may
  // already have contributed to it.
  const int64_t before = pinnedBytesOpenCL;
  void* block = MallocPageLocked(3000000, 0x51u);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(blockHeader(block)->pinnedOpenCL, 0);
  EXPECT_EQ(pinnedBytesOpenCL, before);
  // The two checks above do not end the test when they fail, so the block is freed either way.
  freeMemory(block);
}

}  // namespace
