#pragma once
// The graphics-processor preferences: one current copy governs the running
// system. A plain record, copied whole.
#include <cstdint>

struct GPUSettings {
  uint8_t enabled = 1;             // graphics processors may be used at all
  uint8_t deviceCount = 0;         // usable devices found by detection, CUDA ones first
  uint8_t cudaDeviceCount = 0;     // usable CUDA devices
  uint8_t openclDeviceCount = 0;   // usable OpenCL devices
  uint8_t deviceNumbers[16] = {};  // native device number of each usable device
  uint8_t deviceEnabled[16] = {};  // 1 when the device may be given to workers
  int64_t memoryPercent[16] = {100, 100, 100, 100, 100, 100, 100, 100,
                               100, 100, 100, 100, 100, 100, 100, 100};
  uint8_t enabledDeviceCount = 0;
  int64_t workersPerDevice = 1;    // worker slots of each device that may be handed out
  uint8_t trimMemoryOnRelease = 1; // trim a slot's device stack whenever it is released
  uint8_t useOnlyGPU = 0;          // process on graphics processors only, when slots are free
};

// Written by detection and under the GPU manager's lock; read without it.
extern GPUSettings currentGPUSettings;
