/*
 * Splits a plane in device memory into pyramid bands and writes them to out, either separately or
 * as one weighted sum. Each pass blurs and halves the current level, enlarges the result again and
 * subtracts it; the remainder is the band, which then climbs back to full size. The input plane
 * and three scratch planes rotate through these roles, which is why the input is lost. In sum mode
 * pass 0 must come first, because it overwrites out and the later passes add to it.
 */
#include <stdexcept>

#include "engine/filter/analysis/frequency_band.h"
#include "engine/filter/engine/device_buffers.h"
#include "engine/filter/spatial/pyramid_geometry.h"
#include "engine/runtime/memory_stack_scope.h"
#include "gpu/device/gpu_api.h"
#include "gpu/device/gpu_manager.h"
#include "gpu/filterkernels/filter_front_ends.h"
#include "gpu/mathkernels/math_front_ends.h"

namespace {
constexpr int kBandCount = 5;
bool same(const GPUBufferRef& a, const GPUBufferRef& b) { return a.buffer == b.buffer && a.index == b.index; }
}  // namespace

void extractFrequencyBandGpu(const GPUBufferRef& plane, const GPUBufferRef& out, int32_t mode, bool normalize,
                             int64_t width, int64_t height, GPUMemoryStack* gpuStack) {
  if (mode != 0 && mode != 1) throw std::invalid_argument("extractFrequencyBandGpu: mode must be 0 or 1");
  if (width < 0 || height < 0) throw std::invalid_argument("extractFrequencyBandGpu: negative plane size");
  const int64_t fullSize = width * height;
  if (fullSize == 0) return;
  GPUApi* api = currentGpuApi(gpuManager);
  PyramidGeometry geometry;
  computePyramidLevels(geometry, width, height);
  const int64_t planeBytes = (fullSize + 4) * 4;
  GPUBufferRef scratch[3] = {floatView(), floatView(), floatView()};
  GpuMemoryStackScope scope(gpuStack);
  scope.take(0, &scratch[0], planeBytes, &scratch[1], planeBytes, &scratch[2], planeBytes, nullptr);

  GPUBufferRef level = plane;
  GPUBufferRef work[3] = {scratch[0], scratch[1], scratch[2]};
  const int lastBand = mode == 0 ? 2 : kBandCount - 1;
  for (int p = 0; p <= lastBand; ++p) {
    const int64_t w = geometry.width[p], h = geometry.height[p], n = geometry.size[p];
    const GPUBufferRef a = work[0], b = work[1], next = work[2];
    // The blur goes to b because the unblurred level is still needed for the subtraction below.
    runFilterKernel10(level, b, w, h);
    runMathKernel52(b, next, static_cast<int32_t>(w), static_cast<int32_t>(h));
    runMathKernel53(next, a, geometry.width[p + 1], static_cast<int32_t>(geometry.height[p + 1]),
                    geometry.widthOdd[p] != 0, geometry.heightOdd[p] != 0);
    gpuSubtract(level, a, a, n);
    const GPUBufferRef band = a, spare0 = b, spare1 = level;

    if (normalize && mode == 1) {
      gpuSquare(band, spare0, n);
      runFilterKernel10(spare0, spare1, w, h);
      runFilterKernel10(spare1, spare0, w, h);
      gpuSqrtAbs(spare0, spare0, n);
      // The second root turns the RMS into its square root: a mean square of 0.0001 gives 0.01,
      // then 0.1, so the band is divided by 0.11.
      gpuSqrtAbs(spare0, spare0, n);
      gpuDivideOffset(band, spare0, band, 0.01f, n);
    }

    const bool toTarget = mode == 0 || p == 0;
    const GPUBufferRef target = mode == 0 ? deviceAt(out, p * fullSize) : out;
    if (p == 0) {
      api->copyBuffer(band, target, deviceBytes(4 * n));
    } else {
      GPUBufferRef from = band;
      for (int q = p - 1; q >= 0; --q) {
        // The steps alternate between the two spares, since source and destination must differ.
        // Plane next is left alone because it holds the input of the next pass.
        const GPUBufferRef to = q == 0 && toTarget ? target : same(from, spare0) ? spare1 : spare0;
        runMathKernel53(from, to, geometry.width[q + 1], static_cast<int32_t>(geometry.height[q + 1]),
                        geometry.widthOdd[q] != 0, geometry.heightOdd[q] != 0);
        from = to;
      }
      if (!toTarget) {
        float gain = 1.0f;
        if (normalize)
          for (int k = 0; k < p; ++k) gain *= 1.25f;
        runMathKernel28(out, from, out, gain, fullSize);
      }
    }
    work[0] = band;
    work[1] = level;
    work[2] = b;
    level = next;
  }
}
