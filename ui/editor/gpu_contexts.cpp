// The device layer has a member named slots: this file is compiled without
// the toolkit's keywords.
#include "ui/editor/gpu_contexts.h"

#include "gpu/device/gpu_manager.h"

void releaseParkedGpuContexts() {
  if (gpuManager) gpuManager->releaseAllContexts(true);
}
