// Spatial denoising of one 1920 x 1080 channel, single thread: the plane is
// covered by the tiles of each quality index (tile side and border of the
// quality tables for the level count), each tile filtered with its border and
// its inner rectangle kept, as the spatial tile pass does. Full amounts, noise
// sigma 1, a noise model measured from Gaussian noise of sigma 8; block
// matching on at quality 4.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "engine/filter/engine/channel_filter_params.h"
#include "engine/filter/spatial/directional_box_filter.h"
#include "engine/filter/analysis/noise_analysis.h"
#include "engine/filter/analysis/noise_parameters.h"
#include "engine/filter/spatial/pyramid_geometry.h"
#include "engine/filter/spatial/quality_tables.h"
#include "engine/filter/blockmatch/sad_filter.h"
#include "engine/filter/spatial/spatial_tile_denoiser.h"
#include "engine/runtime/growing_memory_stack.h"
#include "engine/runtime/kernel_dispatch.h"
#include "engine/runtime/processor_info.h"
#include "engine/runtime/vector_kernels.h"
#include "tests/engine/filter/spatial/spatial_denoiser_fixtures.h"

namespace {

using spatial_fixtures::channelParams;
using spatial_fixtures::gaussianNoise;
using spatial_fixtures::measuredNoiseModel;

constexpr int64_t kWidth = 1920, kHeight = 1080;
constexpr float kSigma = 8.0f;

// Gradient, edges and fine texture under noise of sigma 8.
const std::vector<float>& testPlane() {
  static const std::vector<float> plane = [] {
    std::vector<float> p = gaussianNoise(kWidth * kHeight, kSigma, 1);
    for (int64_t y = 0; y < kHeight; ++y)
      for (int64_t x = 0; x < kWidth; ++x) {
        float v = 40.0f + 0.08f * float(x);
        if ((x / 240 + y / 180) % 2 == 1) v += 60.0f;
        if (y > kHeight / 2 && x < kWidth / 2) v += 15.0f * std::sin(float(x) * 1.2566371f) * std::cos(float(y) * 0.9f);
        p[size_t(y * kWidth + x)] += v;
      }
    return p;
  }();
  return plane;
}

// Arguments: quality index, level count.
void BM_SpatialDenoisePlane(benchmark::State& state) {
  processorInfo.hasSSE41 = cpuHasSSE41();
  const int64_t quality = state.range(0), levels = state.range(1);
  const ChannelFilterParams params = channelParams(quality, levels, quality == 4);
  const NoiseParameters& model = measuredNoiseModel();
  const std::vector<float>& image = testPlane();
  const int64_t tile = tileSizeTable[quality][levels - 1];
  const int64_t border = tileBorderTable[quality][levels - 1];
  const int64_t side = tile + 2 * border;
  std::vector<float> source(size_t(side * side)), destination(source.size()), out(image.size());
  PyramidGeometry g;
  computePyramidLevels(g, side, side);
  const std::vector<float> sigma(size_t(pyramidBufferFloats(g, levels)), 1.0f);  // large enough for every tile
  GrowingMemoryStack stack;
  int64_t tiles = 0;
  for (auto _ : state) {
    tiles = 0;
    for (int64_t ty = 0; ty < kHeight; ty += tile)
      for (int64_t tx = 0; tx < kWidth; tx += tile) {
        const int64_t iw = std::min(tile, kWidth - tx), ih = std::min(tile, kHeight - ty);
        const int64_t sx = std::max<int64_t>(0, tx - border), sy = std::max<int64_t>(0, ty - border);
        const int64_t sw = std::min(kWidth, tx + iw + border) - sx, sh = std::min(kHeight, ty + ih + border) - sy;
        for (int64_t y = 0; y < sh; ++y)
          std::memcpy(&source[size_t(y * sw)], &image[size_t((sy + y) * kWidth + sx)], size_t(sw) * sizeof(float));
        denoisePlanesSpatialCpu(nullptr, source.data(), destination.data(), sigma.data(), sw, sh,
                                TileRect{ty - sy, tx - sx, iw, ih}, params, model, nullptr, 0, &stack);
        for (int64_t y = 0; y < ih; ++y)
          std::memcpy(&out[size_t((ty + y) * kWidth + tx)], &destination[size_t((ty - sy + y) * sw + tx - sx)],
                      size_t(iw) * sizeof(float));
        ++tiles;
      }
    benchmark::ClobberMemory();
  }
  state.counters["tiles"] = double(tiles);
  state.counters["tile"] = double(tile);
  state.counters["border"] = double(border);
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_SpatialDenoisePlane)
    ->ArgNames({"quality", "levels"})
    ->ArgsProduct({{0, 1, 2, 3, 4}, {4, 5}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
