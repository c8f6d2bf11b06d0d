/*
 * Holds the registered filter sets, both null until registration fills them.
 */
#include "gpu/filterkernels/gpu_filter_api.h"

GPUFilterAPI* filterKernelSets[2] = {nullptr, nullptr};
