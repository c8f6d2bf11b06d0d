/*
 * Runs the coarse weight map on the device: three kernel reductions, a ramp over the absolute
 * values and three enlargements, with the same threshold formula as the CPU function. Scratch
 * planes a and b alternate, so each resizing kernel reads one plane and writes another, and the
 * last one fills weights directly.
 */
#include <cmath>
#include <stdexcept>

#include "engine/filter/analysis/noise_parameters.h"
#include "engine/filter/engine/device_buffers.h"
#include "engine/filter/spatial/pyramid_geometry.h"
#include "engine/filter/temporal/coarse_weight_map.h"
#include "engine/runtime/memory_stack_scope.h"
#include "gpu/mathkernels/math_front_ends.h"

namespace {
constexpr int64_t kCoarseLevel = 3;
// Has to equal the CPU function's constant, or the two paths would weight the same plane
// differently.
constexpr double kCoarseThresholdScale = 5.071374416351318;
}  // namespace

void computeCoarseWeightMapGpu(const GPUBufferRef& plane, const GPUBufferRef& weights, int64_t width, int64_t height,
                               const NoiseParameters& model, float strength, GPUMemoryStack* gpuStack) {
  if (width < 8 || height < 8) throw std::invalid_argument("computeCoarseWeightMapGpu: plane side below 8");
  PyramidGeometry g;
  computePyramidLevels(g, width, height);
  // Level 1 in 4-byte floats plus four spare ones: an 8 x 8 plane gives (16 + 4) * 4 = 80 bytes.
  const int64_t bytes = (g.size[1] + 4) * 4;
  GPUBufferRef a = floatView(), b = floatView();
  GpuMemoryStackScope scope(gpuStack);
  scope.take(0, &a, bytes, &b, bytes, nullptr);

  auto w32 = [&](int i) { return static_cast<int32_t>(g.width[i]); };
  auto h32 = [&](int i) { return static_cast<int32_t>(g.height[i]); };
  runMathKernel52(plane, a, w32(0), h32(0));
  runMathKernel52(a, b, w32(1), h32(1));
  runMathKernel52(b, a, w32(2), h32(2));
  const int64_t n = g.size[kCoarseLevel];
  // The ramp compares magnitudes, so the sign has to go first.
  runMathKernel26(a, a, n);
  const float T = static_cast<float>(static_cast<double>(strength) * kCoarseThresholdScale *
                                     std::fabs(static_cast<double>(model.bandHigh(kCoarseLevel))));
  gpuRemapRangeClampPair(a, a, n, T, 2.0f * T, 1.0f, 0.0f);
  runMathKernel53(a, b, g.width[3], h32(3), g.widthOdd[2] != 0, g.heightOdd[2] != 0);
  runMathKernel53(b, a, g.width[2], h32(2), g.widthOdd[1] != 0, g.heightOdd[1] != 0);
  runMathKernel53(a, weights, g.width[1], h32(1), g.widthOdd[0] != 0, g.heightOdd[0] != 0);
}
