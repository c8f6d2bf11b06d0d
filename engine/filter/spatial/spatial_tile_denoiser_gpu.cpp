// The spatial denoiser of one channel of a tile on the calling thread's
// device: the Laplacian pyramid, the per-level corrections coarsest first
// with their carries, and the final sum, as in denoisePlanesSpatialCpu,
// with the same level regions (the inner rectangle plus the quality's
// margin): the samples near a tile's border see what they see on the
// processor.
#include <stdexcept>

#include "engine/filter/engine/channel_filter_params.h"
#include "engine/filter/engine/device_buffers.h"
#include "engine/filter/spatial/pyramid_geometry.h"
#include "engine/filter/spatial/quality_tables.h"
#include "engine/filter/spatial/spatial_level_denoiser.h"
#include "engine/filter/spatial/spatial_tile_denoiser.h"
#include "engine/runtime/memory_stack_scope.h"
#include "gpu/device/gpu_api.h"
#include "gpu/device/gpu_device_limits.h"
#include "gpu/device/gpu_manager.h"
#include "gpu/filterkernels/filter_front_ends.h"
#include "gpu/mathkernels/gpu_plane_transfer.h"
#include "gpu/mathkernels/math_front_ends.h"

namespace {

// Both fields must agree: views of one buffer with different indices count as different planes.
bool same(const GPUBufferRef& a, const GPUBufferRef& b) { return a.buffer == b.buffer && a.index == b.index; }

// copyRegionOut on the device: the region of a plane of width w, packed
// (row stride = column count) into another buffer. Elements of 1 or 4 bytes.
void packRegion(const GPUBufferRef& plane, int64_t w, const LevelRegion& r, const GPUBufferRef& packed,
                int64_t elementBytes) {
  const int32_t x = static_cast<int32_t>(r.firstColumn), y = static_cast<int32_t>(r.firstRow);
  const int32_t columns = static_cast<int32_t>(r.columnCount), rows = static_cast<int32_t>(r.rowCount);
  // The byte copy takes its row strides in elements, the other one in bytes, while positions and
  // extents are elements in both. For w 100 and 40 columns of floats the strides are 400 and 160.
  // Sizes other than 1 are treated as 4.
  if (elementBytes == 1)
    copyByteRectOnGPU(plane, x, y, static_cast<int32_t>(w), packed, 0, 0, columns, columns, rows);
  else
    copyRectOnGPU(plane, x, y, static_cast<int32_t>(4 * w), packed, 0, 0, 4 * columns, columns, rows);
}

// copyRegionIn on the device: a w x h plane of zeros with the packed region in place.
void unpackRegion(const GPUBufferRef& packed, const GPUBufferRef& plane, int64_t w, int64_t h, const LevelRegion& r,
                  int64_t elementBytes) {
  // The rectangle copy below writes only the region, so the rest must be zeroed first. packed
  // therefore has to be a different buffer from plane, or its data would be erased before it is
  // read.
  gpuClearBuffer(plane, elementBytes * w * h);
  const int32_t x = static_cast<int32_t>(r.firstColumn), y = static_cast<int32_t>(r.firstRow);
  const int32_t columns = static_cast<int32_t>(r.columnCount), rows = static_cast<int32_t>(r.rowCount);
  if (elementBytes == 1)
    copyByteRectOnGPU(packed, 0, 0, columns, plane, x, y, static_cast<int32_t>(w), columns, rows);
  else
    copyRectOnGPU(packed, 0, 0, 4 * columns, plane, x, y, static_cast<int32_t>(4 * w), columns, rows);
}

}  // namespace

// Source and destination must be different planes, since the destination takes low-pass levels
// during the decomposition and the source is read again in the final sum.
void denoisePlanesSpatialGpu(TerminateNotifier* cancel, const GPUBufferRef& source, const GPUBufferRef& destination,
                             const GPUBufferRef& noiseSigma, int64_t width, int64_t height, const TileRect& inner,
                             int32_t channel,
                             const ChannelFilterParams& params, const NoiseParameters& model,
                             const GPUBufferRef& bandOutput, const SADGpuTables* sadTables, GPUProgress* progress,
                             int32_t bandMode, GPUMemoryStack* gpuStack) {
  checkSpatialDenoiserArguments("denoisePlanesSpatialGpu", width, height, params);
  const int64_t n = width * height;
  // An empty plane returns before the inner rectangle is checked and before the device is looked
  // up.
  if (n == 0) return;
  if (inner.firstRow < 0 || inner.firstColumn < 0 || inner.width < 1 || inner.height < 1 ||
      inner.firstRow + inner.height > height || inner.firstColumn + inner.width > width)
    throw std::invalid_argument("denoisePlanesSpatialGpu: inner rectangle outside the plane");
  GPUApi* api = currentGpuApi(gpuManager);
  // Buffer handle 0 stands for no band output, as a null pointer does on the processor.
  const bool banded = bandOutput.buffer != 0;
  if (!spatialDenoiserHasWork(params, banded)) {
    api->copyBuffer(source, destination, deviceBytes(4 * n));
    return;
  }

  const int64_t levels = params.levelCount;
  const int64_t q = params.qualityIndex;
  const DirectionalQualityRecord& record = directionalQualityTable[q];
  PyramidGeometry geometry;
  computePyramidLevels(geometry, width, height);
  const GPUDeviceLimits* limits = currentDeviceLimits();
  // Without known device limits the indices fall back to 32-bit words. This choice fixes the
  // element size, the view type and the enlarging kernel, which must all agree.
  const bool byteIndices = limits && limits->byteIndexKernels;

  const bool blockMatchUsed = spatialBlockMatchingUsed(params);
  const bool weakUsed = record.doubleSmoothing;
  const bool continuityUsed = record.continuityGain > 0.0f;

  // Each plane has room for four elements more than it holds: 64 x 64 floats take 4100 elements,
  // or 16400 bytes.
  const int64_t planeBytes = (n + 4) * 4;
  const int64_t indexBytes = continuityUsed ? (n + 4) * (byteIndices ? 1 : 4) : 0;
  GPUBufferRef work[3] = {floatView(), floatView(), floatView()};
  GPUBufferRef laplacian = floatView(), accumulator = floatView();
  GPUBufferRef weakCarry = floatView(), blockMatchCarry = floatView(), structureCarry = floatView();
  GPUBufferRef indexCarry = byteIndices ? byteView() : wordView();
  // Copies only the view type; scope.take below gives the spare its own storage.
  GPUBufferRef indexSpare = indexCarry;
  GpuMemoryStackScope scope(gpuStack);
  // A carry with a size of zero is later recognised by its buffer handle being 0, so these views
  // must start out empty.
  scope.take(0, &work[0], planeBytes, &work[1], planeBytes, &work[2], planeBytes, &laplacian,
             (pyramidBufferFloats(geometry, levels) + 4) * 4, &accumulator, planeBytes, &weakCarry,
             weakUsed ? planeBytes : 0, &blockMatchCarry, blockMatchUsed ? planeBytes : 0, &structureCarry,
             continuityUsed ? planeBytes : 0, &indexCarry, indexBytes, &indexSpare, indexBytes, nullptr);

  // Decomposition: level j + 1 is the 2 x 2 mean of level j smoothed by a
  // 3 x 3 box with edge replication; band j is level j minus level j + 1
  // brought back up. The destination holds every other low-pass level.
  GPUBufferRef current = source;
  // The same alternation as on the processor: the plane being read is never the one written, which
  // the subtraction at the end of each step relies on.
  const GPUBufferRef lowPass[2] = {destination, work[0]};
  for (int64_t j = 0; j < levels; ++j) {
    const int64_t w = geometry.width[j], h = geometry.height[j];
    // One kernel smooths straight into work[2], where the processor uses a row pass and a column
    // pass through work[1].
    runFilterKernel10(current, work[2], w, h);
    const GPUBufferRef next = lowPass[j % 2];
    runMathKernel52(work[2], next, static_cast<int32_t>(w), static_cast<int32_t>(h));
    runMathKernel53(next, work[1], geometry.width[j + 1], static_cast<int32_t>(geometry.height[j + 1]),
                    geometry.widthOdd[j] != 0, geometry.heightOdd[j] != 0);
    gpuSubtract(current, work[1], deviceAt(laplacian, geometry.offset[j]), geometry.size[j]);
    current = next;
  }

  const int64_t coarsest = levels - 1;
  const int64_t coarsestSize = geometry.size[coarsest];
  // Clears just the coarsest extent; enlarging fills the larger extents later.
  gpuClearBuffer(accumulator, 4 * coarsestSize);
  // These are copies of the views, so they are made after scope.take has assigned the buffers.
  const GPUBufferRef floatCarries[3] = {weakCarry, blockMatchCarry, structureCarry};
  for (const GPUBufferRef& carry : floatCarries)
    if (carry.buffer) gpuClearBuffer(carry, 4 * coarsestSize);
  if (indexCarry.buffer) gpuClearBuffer(indexCarry, coarsestSize * (byteIndices ? 1 : 4));

  LevelRegion regions[kLevelRegionCount];
  computeLevelRegions(regions, geometry, inner, levelRegionMargin[q]);
  const int64_t indexElement = byteIndices ? 1 : 4;

  for (int64_t k = coarsest; k >= 0; --k) {
    const int64_t w = geometry.width[k], h = geometry.height[k], size = geometry.size[k];
    const LevelRegion& region = regions[k];
    const bool partial = region.partial != 0;
    // Kept apart from band, which may be redirected to a packed copy, because the band output
    // needs the whole band again after the level step.
    const GPUBufferRef fullBand = deviceAt(laplacian, geometry.offset[k]);
    GPUBufferRef band = fullBand;
    GPUBufferRef sigma = deviceAt(noiseSigma, geometry.offset[k]);
    int64_t stepWidth = w, stepHeight = h;
    if (partial) {
      // The level step works on the region alone, as on the processor; the
      // carries are packed in place (through a spare plane).
      packRegion(band, w, region, work[1], 4);
      packRegion(sigma, w, region, work[2], 4);
      band = work[1];
      sigma = work[2];
      const int64_t packed = region.columnCount * region.rowCount;
      for (const GPUBufferRef& carry : floatCarries) {
        if (!carry.buffer) continue;
        // work[0] is the only work plane free at this point: work[1] and work[2] already hold the
        // packed band and sigma, and the correction is not written until the level step.
        packRegion(carry, w, region, work[0], 4);
        // Only the packed elements go back, so a region of 40 x 30 moves 1200 floats whatever the
        // plane's size. What lies behind them in the carry is stale until the carry is unpacked.
        api->copyBuffer(work[0], carry, deviceBytes(4 * packed));
      }
      if (indexCarry.buffer) {
        packRegion(indexCarry, w, region, indexSpare, indexElement);
        api->copyBuffer(indexSpare, indexCarry, deviceBytes(indexElement * packed));
      }
      stepWidth = region.columnCount;
      stepHeight = region.rowCount;
    }
    GPUBufferRef correction = work[0];
    // The carries go in with the same extent as band and sigma, packed or whole, and are read
    // again below to feed the next finer level.
    denoisePyramidLevelGpu(cancel, band, correction, sigma, stepWidth, stepHeight, channel, k, params, model,
                           weakCarry, blockMatchCarry, structureCarry, indexCarry,
                           blockMatchUsed ? sadTables : nullptr, progress, gpuStack);
    // Leaves before the correction is used; the scope returns the scratch memory on this path too.
    if (isCancelRequested(cancel)) return;
    if (partial) {
      // Samples outside the region get a correction of zero, so the sums below can run over the
      // whole level.
      unpackRegion(correction, work[1], w, h, region, 4);
      correction = work[1];
    }

    if (k > 0) {
      // The oddness flags belong to the finer level k - 1: a width of 50 grows to 100, or to 101
      // when the flag is set.
      const bool oddWidth = geometry.widthOdd[k - 1] != 0, oddHeight = geometry.heightOdd[k - 1] != 0;
      const GPUBufferRef spare = work[2];
      const int32_t h32 = static_cast<int32_t>(h);
      // The sum goes through work[2] so that the enlarging kernel reads one plane and writes
      // another. The packed sigma held there is no longer needed.
      gpuAdd(accumulator, correction, spare, size);
      runMathKernel53(spare, accumulator, w, h32, oddWidth, oddHeight);
      for (const GPUBufferRef& carry : floatCarries) {
        if (!carry.buffer) continue;
        // A packed carry must be spread over the whole level before it is enlarged, because the
        // next level cuts its own region from a full-width plane.
        if (partial)
          unpackRegion(carry, spare, w, h, region, 4);
        else
          api->copyBuffer(carry, spare, deviceBytes(4 * size));
        runMathKernel53(spare, carry, w, h32, oddWidth, oddHeight);
      }
      if (indexCarry.buffer) {
        if (partial)
          unpackRegion(indexCarry, indexSpare, w, h, region, indexElement);
        else
          api->copyBuffer(indexCarry, indexSpare, deviceBytes(size * indexElement));
        // The kernel has to match the element size chosen for the index planes.
        if (byteIndices)
          runMathKernel54(indexSpare, indexCarry, w, h32, oddWidth, oddHeight);
        else
          runMathKernel55(indexSpare, indexCarry, w, h32, oddWidth, oddHeight);
      }
    } else {
      gpuAdd(accumulator, correction, accumulator, n);
    }

    if (banded) {
      // The filtered band, brought to full size through the finer levels.
      const GPUBufferRef from0 = work[0];
      // When the level was not cut to a region, correction is work[0] itself and is overwritten
      // here, so the accumulator must have taken it already.
      gpuAdd(fullBand, correction, from0, size);
      const bool sum = bandMode == kSpatialBandModeSum;
      // A view has no null value to test as the processor's target pointer does, so this flag says
      // whether target may be written. In sum mode that holds for the coarsest level alone.
      const bool hasTarget = !sum || k == coarsest;
      const GPUBufferRef target = sum ? bandOutput : deviceAt(bandOutput, k * n);
      GPUBufferRef from = from0;
      for (int64_t j = k - 1; j >= 0; --j) {
        // The last enlargement writes directly to the target if there is one; the earlier ones
        // swap between work[1] and work[2], never reading and writing the same plane.
        const GPUBufferRef to = j == 0 && hasTarget ? target : same(from, work[1]) ? work[2] : work[1];
        runMathKernel53(from, to, geometry.width[j + 1], static_cast<int32_t>(geometry.height[j + 1]),
                        geometry.widthOdd[j] != 0, geometry.heightOdd[j] != 0);
        from = to;
      }
      // Copies only when no enlargement ended in the target, which is the case at k = 0. Without a
      // target the band is added to the sum that the coarsest level started.
      if (hasTarget && !same(from, target))
        api->copyBuffer(from, target, deviceBytes(4 * n));
      else if (!hasTarget)
        gpuAdd(bandOutput, from, bandOutput, n);
    }
  }

  // Replaces the low-pass data left in the destination with the source plus all corrections.
  gpuAdd(source, accumulator, destination, n);
}
