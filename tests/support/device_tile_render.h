#pragma once
// The render the device failure tables repeat while device calls fail: a
// static 8-bit clip (radius 1, temporal filter on) driven as the host drives
// it, on a set number of processor workers (restored on destruction).
#include "engine/filter/engine/filter_engine.h"
#include "engine/runtime/processor_info.h"
#include "tests/engine/filter/engine/filter_video_fixtures.h"

namespace vvtest {

class DeviceTileRender {
 public:
  DeviceTileRender(int workers, int width, int height)
      : width_(width), height_(height), savedWorkers_(processorInfo.cpuWorkerCount) {
    engine_fixtures::useVectorPaths();
    engine_fixtures::makeProfile(profile());
    settings_ = filter_video_fixtures::temporalSettings(1, true);
    processorInfo.cpuWorkerCount = workers;
  }
  ~DeviceTileRender() { processorInfo.cpuWorkerCount = savedWorkers_; }
  DeviceTileRender(const DeviceTileRender&) = delete;
  DeviceTileRender& operator=(const DeviceTileRender&) = delete;

  // Renders the clip's centre frame into output; the host render's result.
  int operator()(Image& output) const {
    using namespace filter_video_fixtures;
    Ring ring = staticRing(1, width_, height_, stUInt8);
    FilterEngine engine;
    engine_fixtures::attach(engine, profile(), settings_);
    output.allocateLike(ring.centre(), false);
    return driveAsHost(engine, ring, output);
  }

 private:
  static NoiseProfile& profile() {
    static NoiseProfile p;
    return p;
  }
  int width_;
  int height_;
  int64_t savedWorkers_;
  FilterSettings settings_;
};

}  // namespace vvtest
