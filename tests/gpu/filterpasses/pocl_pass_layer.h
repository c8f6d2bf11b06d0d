#pragma once
// The device layer of the pass tests: PoCL's device with one worker slot
// per device unless asked otherwise and "Use only GPU"; the engine's test
// hooks are reset as well when it goes.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "engine/filter/engine/filter_engine.h"
#include "engine/runtime/image.h"
#include "tests/gpu/opencl/opencl_test_support.h"
#include "tests/support/pocl_device_layer.h"

namespace vvtest {

class PoclPassLayer : public PoclDeviceLayer {
 public:
  explicit PoclPassLayer(int64_t workersPerDevice = 1) : PoclDeviceLayer("H", workersPerDevice, true) {}
  ~PoclPassLayer() { engineTestHooks = EngineTestHooks{}; }

  // No slot holds a scratch group or element, and every slot is free.
  bool scratchGivenBack() const {
    if (manager->freeSlotCount != manager->slotCount) return false;
    for (uint64_t i = 0; i < manager->slotCount; ++i)
      if (manager->slots[i].memoryStack.groupCount != 0 || manager->slots[i].memoryStack.elementCount != 0)
        return false;
    return true;
  }
  // Changes the limits of every slot built so far (a pass must have run).
  template <class F>
  void editLimits(F edit) {
    for (uint64_t i = 0; i < manager->slotCount; ++i)
      if (manager->slots[i].limits) edit(*manager->slots[i].limits);
  }
  // Runs f with the layer out of sight: the processor path.
  template <class F>
  void onProcessor(F f) {
    gpuManager = nullptr;
    f();
    gpuManager = manager;
  }
};

// How far two images of one size and type lie apart, on the 0..255 scale.
struct ImageDifference {
  double maxDifference = 0.0;
  double withinOneLevel = 1.0;  // share of samples at most 1 apart
  double psnr = INFINITY;       // dB, against a peak of 255
};

inline ImageDifference compareImages(const Image& a, const Image& b) {
  ImageDifference d;
  const int64_t n = a.width * a.height;
  int64_t within = 0, count = 0;
  double squares = 0.0;
  for (int c = 0; c < 3; ++c) {
    for (int64_t i = 0; i < n; ++i) {
      auto value = [&](const Image& im) -> double {
        switch (im.sampleType) {
          case stUInt8: return static_cast<const uint8_t*>(im.planes[c])[i];
          case stUInt16: return static_cast<const uint16_t*>(im.planes[c])[i] / 257.0;
          default: return static_cast<const float*>(im.planes[c])[i];
        }
      };
      const double diff = std::fabs(value(a) - value(b));
      d.maxDifference = std::max(d.maxDifference, diff);
      if (diff <= 1.0) ++within;
      squares += diff * diff;
      ++count;
    }
  }
  d.withinOneLevel = static_cast<double>(within) / static_cast<double>(count);
  const double mse = squares / static_cast<double>(count);
  d.psnr = mse > 0.0 ? 10.0 * std::log10(255.0 * 255.0 / mse) : INFINITY;
  return d;
}

}  // namespace vvtest
