/*
 * Picks the CUDA image slot for a device's compute version, and raises kernel-set failures as
 * thrown GPUError codes.
 */
#include "gpu/filterkernels/kernel_set.h"

int chooseCudaImageSlot(int32_t version) {
  // Exact architectures first, then the nearest older family.
  if (version == 700) return 5;
  if (version == 610) return 4;
  if (version == 600) return 3;
  if (version == 500) return 2;
  if (version == 350) return 1;
  if (version == 300) return 0;
  if (version > 700) return 5;
  // 620 gets slot 3 here, because slot 4 serves exactly 610.
  if (version > 600) return 3;
  if (version > 500) return 2;
  if (version > 350) return 1;
  // Versions below 300 and from 301 to 349, such as 320, end here.
  return -1;
}

void throwKernelSetError(uint32_t code, const char* operation, const char* tag) {
  reportGPUError(code, operation, tag);
  throw GPUError{code};
}
