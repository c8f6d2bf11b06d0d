#pragma once
// The graphics-processor preferences: one current copy governs the running
// system. A plain record, copied whole.
#include <cstdint>
#include <string>
#include <vector>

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

  // Writes the defaults of every field except deviceNumbers.
  static void setDefaults(GPUSettings& settings);
  // Equal in the switches and counts that govern the workers and, for every
  // usable device, in its enabled flag and percentage. The per-interface
  // counts and the device numbers are detection's and are not compared.
  static bool equals(const GPUSettings& a, const GPUSettings& b);
};

// Written by detection and under the GPU manager's lock; read without it.
extern GPUSettings currentGPUSettings;

// The "GPUDevices" text: one entry per usable device, "name=F,P" with F the
// enabled flag (1 or 0) and P the memory percentage, entries joined by ";";
// in names ";", "=" and "\" are escaped by a "\". deviceNames holds the
// display names of the usable devices in device order (same-named devices
// carry their " #n" suffix); missing names count as empty.
std::string settingsToString(const GPUSettings& settings, const std::vector<std::string>& deviceNames);

// Reads the "GPUDevices" text into settings: every usable device starts
// disabled at its default percentage (defaultPercent[i]); an entry naming it
// enables it when its flag is "1" and sets a percentage of 5..100. Unknown
// names and malformed entries are ignored. Counts the enabled devices.
void settingsFromString(const std::string& text, GPUSettings& settings, const int64_t* defaultPercent,
                        const std::vector<std::string>& deviceNames);

// Display names of the usable devices of this run in device order, as the
// "GPUDevices" text names them; detection fills it, empty before.
std::vector<std::string>& detectedDeviceNames();
