/*
 * Turns the ramp's factor into an upper source bound, threshold x factor, and hands both ranges to
 * one clamping device call.
 */
#include "engine/filter/spatial/quality_tables.h"
#include "gpu/mathkernels/math_front_ends.h"

void rampArrayGpu(const GPUBufferRef& src, const GPUBufferRef& dst, int64_t n, float threshold, float factor,
                  float valueAtThreshold, float valueAtMultiple) {
  const GPUBufferRef from = src, to = dst;
  gpuRemapRangeClampPair(from, to, n, threshold, threshold * factor, valueAtThreshold, valueAtMultiple);
}
