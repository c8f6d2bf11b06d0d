/*
 * Builds the launch limits of a worker slot from the work-group sizes that the kernel sets report
 * for the calling thread. createDeviceLimits picks the sources by interface kind, clamps or
 * divides the sizes and adds fixed values that partly depend on the interface. The thread needs
 * its context and kernel data first. The last two functions forward to the GPU manager.
 */
#include "gpu/device/gpu_device_limits.h"

#include <algorithm>
#include <memory>

#include "gpu/device/gpu_manager.h"

GPUWorkGroupSizeSources gpuWorkGroupSizeSources[2];

namespace {

// Stands in for an absent kernel set. It has the length of the math set, the longest of the three
// (56 against 38 and 24), so filter and motion indices stay inside it too.
const int64_t kNoSizes[kMathKernelCount] = {};

const int64_t* sizesOf(const int64_t* (*source)()) { return source ? source() : kNoSizes; }

}  // namespace

GPUDeviceLimits* createDeviceLimits(GPUApiKind kind) {
  GPUApi* api = gpuApis[kind];
  // No context can exist without the interface object, so the error carries the interface's
  // unknown-device byte.
  if (!api) {
    throw GPUError{GPUError::makeCode(kind == gakOpenCL ? kUnknownOpenCLDevice : kUnknownCudaDevice,
                                      gekNotInitialized)};
  }
  // Owned until the release at the end, so that a throw from the device query or from a size
  // source frees it.
  auto limits = std::make_unique<GPUDeviceLimits>();
  limits->apiKind = api->getApiKind();
  const bool openCL = limits->apiKind == gakOpenCL;
  api->getCurrentDeviceVersion();  // fails for a thread without a context
  const GPUWorkGroupSizeSources& sources = gpuWorkGroupSizeSources[kind];
  const int64_t* m = sizesOf(sources.math);
  const int64_t* f = sizesOf(sources.filter);
  const int64_t* v = sizesOf(sources.motion);
  // An upper bound only: 1024 becomes 256, 128 stays 128, and the 0 of an absent set stays 0.
  auto at256 = [](int64_t size) { return std::min<int64_t>(size, 256); };

  GPUDeviceLimits& l = *limits;
  l.clearInWideUnits = 1;
  l.mathLimit0 = m[0];
  l.mathLimit6 = at256(m[6]);
  l.mathLimit12 = at256(m[12]);
  l.mathLimit25 = at256(m[25]);
  l.mathLimit26 = at256(m[26]);
  l.mathLimit27 = at256(m[27]);
  l.mathLimit28 = at256(m[28]);
  l.mathLimit31 = at256(m[31]);
  l.mathLimit32 = at256(m[32]);
  l.mathLimit33 = at256(m[33]);
  l.mathLimit42 = at256(m[42]);
  l.mathLimit34 = at256(m[34]);
  l.mathLimit36 = at256(m[36]);
  l.mathLimit37 = at256(m[37]);
  l.mathLimit38 = at256(m[38]);
  l.mathLimit39 = at256(m[39]);
  l.mathLimit41 = at256(m[41]);
  l.mathLimit40 = at256(m[40]);
  l.mathLimit43 = at256(m[43]);
  l.mathLimit48 = at256(m[48]);
  l.mathLimit49 = at256(m[49]);
  l.mathLimit50 = at256(m[50]);
  l.mathLimit47 = at256(m[47]);
  l.mathLimit52 = m[52];
  l.mathLimit53 = m[53];
  l.mathLimit54 = m[54];
  l.reserved0 = 0;
  l.filterLimit3 = std::min<int64_t>(f[3], 128);
  l.columnRowsPerThread = 16;
  l.reserved1 = 0;
  l.filterLimit11 = at256(f[11]);
  l.filterLimit12 = std::min<int64_t>(f[12], 512);
  l.filterLimit17 = at256(f[17]);
  l.isOpenCLDevice = openCL ? 1 : 0;
  l.byteIndexKernels = 1;
  l.filterLimit33 = at256(f[33]);
  l.filterLimit31 = at256(f[31]);
  l.filterLimit35 = at256(f[35]);
  l.tilePassMode = openCL ? 0 : 2;
  l.reserved2 = 1;
  l.filterLimit37 = at256(f[37]);
  l.motionBatchLimit = 700;
  l.motionLimit0 = v[0];
  l.motionLimit1 = v[1];
  l.motionRowsPerThread = 16;
  // Integer division rounds down: a size of 1000 gives 62, and a size below 16 gives 0.
  l.motionLimit2By16 = v[2] / 16;
  l.motionGroupWidth = 32;
  // The divisor equals motionGroupWidth, so a size of 256 gives 8 groups of 32.
  l.motionLimit19By32 = v[19] / 32;
  l.motionLimit5 = at256(v[5]);
  l.cudaKernelVariants = openCL ? 0 : 1;
  l.motionLimit22 = at256(v[22]);
  l.motionGroupSize22 = openCL ? 64 : 32;
  l.motionLimit23 = at256(v[23]);
  l.motionGroupSize23 = openCL ? 64 : 32;
  // Ownership passes to the caller, who frees the limits with deleteDeviceLimits.
  return limits.release();
}

void deleteDeviceLimits(GPUDeviceLimits* limits) { delete limits; }

GPUDeviceLimits* currentDeviceLimits() { return gpuManager ? gpuManager->getCurrentLimits() : nullptr; }

int64_t currentLargestAllocation() { return gpuManager ? gpuManager->getLargestAllocation() : 0; }
