// The spatial and temporal passes with a PoCL device slot against the
// processor: every tile on the device under "Use only GPU" (whole-frame and
// leaf-sized tiles), byte and 32-bit direction indices, two streams forced,
// grey sources and band images; and a failure at a tile's first, a middle or
// its last launch, an upload, a download or an allocation, which leaves the
// frame to the processor bit for bit with one fall-back line per failed tile;
// frames made of device and processor tiles agree with the processor's at
// tile borders too.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "engine/filter/engine/channel_params.h"
#include "engine/filter/engine/filter_engine.h"
#include "engine/runtime/processor_info.h"
#include "gpu/device/gpu_call_counters.h"
#include "tests/engine/filter/engine/filter_engine_fixtures.h"
#include "tests/engine/filter/engine/filter_video_fixtures.h"
#include "tests/gpu/filterpasses/pocl_pass_layer.h"
#include "tests/support/alert_sinks.h"

namespace {

using engine_fixtures::attach;
using engine_fixtures::makeNoisyFrame;
using engine_fixtures::samePixels;
using vvtest::CLCall;
using vvtest::compareImages;
using vvtest::PoclPassLayer;

constexpr const char* kFallBackLine = "Continuing processing this frame using CPU only...";

NoiseProfile& profile() { return engine_fixtures::sharedProfile(); }

int64_t count(const std::string& text, const std::string& what) {
  int64_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

FilterSettings spatialSettings(int32_t qualityMode) {
  FilterSettings s = engine_fixtures::fullAmountSettings();
  s.spatialQualityMode = qualityMode;
  return s;
}

// One spatial-only render of frame into a fresh output.
struct SpatialRun {
  std::shared_ptr<Image> output = std::make_shared<Image>();
  bool ok = false;
  float progress = 0.0f;
};
SpatialRun renderSpatial(const Image& frame, const FilterSettings& settings, int32_t outputType) {
  SpatialRun run;
  FilterEngine engine;
  attach(engine, profile(), settings);
  run.ok = engine.filterImageSpatial(frame, (*run.output), outputType);
  run.progress = engine.progress();
  return run;
}

class DevicePasses : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_fixtures::useVectorPaths();
    savedWorkers_ = processorInfo.cpuWorkerCount;
    processorInfo.cpuWorkerCount = 2;
  }
  void TearDown() override {
    processorInfo.cpuWorkerCount = savedWorkers_;
    engineTestHooks = EngineTestHooks{};
  }
  int64_t savedWorkers_ = 1;
};

TEST_F(DevicePasses, SpatialTilesOnTheDeviceMatchTheProcessor) {
  struct Case {
    const char* name;
    int32_t sampleType;
    int32_t qualityMode;
    bool leafTiles;
    bool grey;
  };
  const Case cases[] = {
      {"8-bit, Normal, whole frame", stUInt8, 0, false, false},
      {"float, Highest, whole frame", stFloat, 2, false, false},
      {"8-bit, Normal, leaf tiles", stUInt8, 0, true, false},
      {"16-bit, High, leaf tiles", stUInt16, 1, true, false},
      {"grey 8-bit, Normal, whole frame", stUInt8, 0, false, true},
  };
  vvtest::RecordingLog log;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Image frame;
    makeNoisyFrame(frame, c.leafTiles ? 267 : 203, c.leafTiles ? 185 : 141, c.sampleType, 21);
    if (c.grey) {
      Image grey;
      grey.allocate(frame.width, frame.height, c.sampleType, true, false, false);
      std::memcpy(grey.planes[0], frame.planes[1], static_cast<size_t>(frame.planeBytes()));
      frame.copyFrom(grey);
    }
    const FilterSettings settings = spatialSettings(c.qualityMode);
    PoclPassLayer layer;
    if (c.leafTiles) engineTestHooks.deviceMemoryBudget = 1;
    SpatialRun cpu;
    layer.onProcessor([&] { cpu = renderSpatial(frame, settings, c.sampleType); });
    const int64_t before = deviceTileCounters.spatialTiles.load();
    const SpatialRun gpu = renderSpatial(frame, settings, c.sampleType);
    const int64_t tiles = deviceTileCounters.spatialTiles.load() - before;
    ASSERT_TRUE(cpu.ok && gpu.ok);
    EXPECT_GT(tiles, c.leafTiles ? 1 : 0);
    EXPECT_EQ(layer.errors(), 0);
    EXPECT_NEAR(gpu.progress, 1.0f, 1e-3f);
    EXPECT_TRUE(layer.scratchGivenBack());
    EXPECT_EQ(gpu.output->grey, cpu.output->grey);
    const vvtest::ImageDifference d = compareImages((*gpu.output), (*cpu.output));
    std::printf("%s: %lld device tiles, largest difference %.4f, %.4f%% within 1, PSNR %.1f dB\n", c.name,
                static_cast<long long>(tiles), d.maxDifference, 100.0 * d.withinOneLevel, d.psnr);
    // Both filter the grid's leaves, each level packed to the leaf's inner
    // rectangle plus the same margin: the frames differ by rounding (and the
    // two sides' dither), at tile borders too.
    EXPECT_GE(d.withinOneLevel, 0.9999);
    EXPECT_GE(d.psnr, 50.0);
  }
  EXPECT_EQ(count(log.text(), kFallBackLine), 0);
}

TEST_F(DevicePasses, LeavesInOneBatchGiveTheOneAtATimeOutput) {
  // A budget of one leaf makes tiles of one leaf, each run alone; a budget of
  // the whole frame puts the frame's leaves in one tile and one batch, every
  // step of all of them in one launch. The frames are the same bit for bit.
  struct Case {
    const char* name;
    int32_t sampleType;
    int32_t qualityMode;
  };
  const Case cases[] = {{"8-bit, Normal", stUInt8, 0}, {"float, High", stFloat, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Image frame;
    makeNoisyFrame(frame, 320, 240, c.sampleType, 5);
    FilterSettings settings = engine_fixtures::spatialFactorySettings();
    settings.spatialQualityMode = c.qualityMode;
    PoclPassLayer layer;
    engineTestHooks.deviceMemoryBudget = 1;
    const SpatialRun alone = renderSpatial(frame, settings, c.sampleType);
    engineTestHooks.deviceMemoryBudget = int64_t{1} << 40;
    const SpatialRun together = renderSpatial(frame, settings, c.sampleType);
    ASSERT_TRUE(alone.ok && together.ok);
    EXPECT_TRUE(samePixels((*alone.output), (*together.output)));
    EXPECT_NEAR(together.progress, 1.0f, 1e-3f);
    EXPECT_EQ(layer.errors(), 0);
    EXPECT_TRUE(layer.scratchGivenBack());
  }
}

TEST_F(DevicePasses, ATilesLaunchesDoNotGrowWithItsLeaves) {
  // Frames of one tile: its leaves' steps run in one launch each, so a tile
  // of twelve leaves (four by three) or of 48 makes no more launches and as
  // many transfers as a tile of two. A frame of one leaf has no cut, so no
  // level regions to pack: it makes fewer. With every frequency filtered in
  // High quality the leaves' scratch is more than the tile's area times its
  // bytes per sample (their borders): a budget that holds it still runs them
  // as one batch.
  Image probe, probeOut;
  makeNoisyFrame(probe, 64, 64, stUInt8, 6);
  int64_t side = 0;
  {
    FilterEngine engine;
    attach(engine, profile(), engine_fixtures::spatialFactorySettings());
    ASSERT_TRUE(engine.filterImageSpatial(probe, probeOut, stUInt8));
    side = engine.spatialTileSide;
  }
  ASSERT_GT(side, 16);
  PoclPassLayer layer;
  engineTestHooks.deviceMemoryBudget = int64_t{1} << 40;
  struct Counted {
    int64_t launches, uploads, downloads, tiles;
  };
  for (const FilterSettings& settings : {engine_fixtures::spatialFactorySettings(), spatialSettings(1)}) {
    SCOPED_TRACE(settings.spatialQualityMode);
    auto run = [&](int64_t columns, int64_t rows) {
      Image frame;
      makeNoisyFrame(frame, columns * side, rows * side, stUInt8, 7);
      const int64_t tiles = deviceTileCounters.spatialTiles.load();
      const GPUCallCounts before = gpuCallCounts();
      EXPECT_TRUE(renderSpatial(frame, settings, stUInt8).ok);
      const GPUCallCounts c = gpuCallCounts() - before;
      return Counted{c.launches, c.uploads, c.downloads, deviceTileCounters.spatialTiles.load() - tiles};
    };
    run(2, 1);  // the kernels built
    const Counted one = run(1, 1), two = run(2, 1), twelve = run(4, 3), many = run(8, 6);
    for (const Counted& c : {one, two, twelve, many}) EXPECT_EQ(c.tiles, 1);
    EXPECT_GT(two.launches, 100);
    // (Two leaves cut on different sides share fewer steps than twelve do.)
    EXPECT_LE(twelve.launches, two.launches);
    EXPECT_LE(many.launches, two.launches);
    EXPECT_LE(one.launches, two.launches);
    for (const Counted& c : {one, twelve, many}) {
      EXPECT_EQ(c.uploads, two.uploads);
      EXPECT_EQ(c.downloads, two.downloads);
    }
  }
  EXPECT_EQ(layer.errors(), 0);
}

TEST_F(DevicePasses, ByteAndWordDirectionIndicesAgree) {
  Image frame;
  makeNoisyFrame(frame, 160, 120, stFloat, 5);
  const FilterSettings settings = spatialSettings(2);
  PoclPassLayer layer;
  const SpatialRun bytes = renderSpatial(frame, settings, stFloat);
  layer.editLimits([](GPUDeviceLimits& limits) { limits.byteIndexKernels = !limits.byteIndexKernels; });
  const SpatialRun words = renderSpatial(frame, settings, stFloat);
  ASSERT_TRUE(bytes.ok && words.ok);
  EXPECT_TRUE(samePixels((*bytes.output), (*words.output)));
}

TEST_F(DevicePasses, BandImagesAndMixingMatchTheProcessor) {
  FilterSettings settings = spatialSettings(0);
  settings.mixWithOriginalOn = 1;
  settings.mixAmount = 0.75f;
  PoclPassLayer layer;
  for (bool grey : {false, true}) {
    Image frame;
    makeNoisyFrame(frame, 150, 110, stFloat, 8);
    if (grey) {
      Image one;
      one.allocate(frame.width, frame.height, stFloat, true, false, false);
      std::memcpy(one.planes[0], frame.planes[0], static_cast<size_t>(frame.planeBytes()));
      frame.copyFrom(one);
    }
    for (uint8_t mode : {uint8_t{0}, uint8_t{1}}) {
      SCOPED_TRACE(testing::Message() << (grey ? "grey, " : "") << "band mode " << int(mode));
      Image out[2], bands[2][3];
      for (int device = 0; device < 2; ++device) {
        auto run = [&] {
          FilterEngine engine;
          attach(engine, profile(), settings);
          ASSERT_TRUE(engine.filterFrameSpatial(frame, frame, out[device], stFloat, nullptr, &bands[device][0],
                                                &bands[device][1], &bands[device][2], mode));
        };
        if (device)
          run();
        else
          layer.onProcessor(run);
      }
      EXPECT_GE(compareImages(out[1], out[0]).psnr, 50.0);
      // Band image i holds converted channel i, one plane per band.
      for (int i = 0; i < 3; ++i) {
        const int64_t n = frame.width * frame.height;
        int64_t close = 0, samples = 0;
        double worst = 0.0, largest = 0.0;
        for (int j = 0; j < (mode == 1 ? 1 : 3); ++j)
          for (int64_t s = 0; s < n; ++s, ++samples) {
            const float d = static_cast<const float*>(bands[1][i].planes[j])[s];
            const double e = std::fabs(d - static_cast<const float*>(bands[0][i].planes[j])[s]);
            worst = std::max(worst, e);
            largest = std::max(largest, double(std::fabs(d)));
            if (e < 0.05) ++close;
          }
        if (!grey) {
          EXPECT_LT(worst, 0.05) << "band image " << i;
        } else if (i == 0) {
          // A grey source's luma bands differ at its strongest edges (the
          // outputs stay within the bound above); the rest agree.
          EXPECT_GE(double(close) / double(samples), 0.7) << "band image 0";
        } else {
          // No chroma detail in a grey source: only the mixed-in original's
          // rounding remains.
          EXPECT_LT(largest, 1e-5) << "band image " << i;
        }
      }
    }
  }
}

TEST_F(DevicePasses, StoredQualityModesOutOfRangeAreClamped) {
  // Records read from projects may carry any mode; the tables they index
  // have three (spatial) and two (temporal) entries.
  PoclPassLayer layer;
  Image frame;
  makeNoisyFrame(frame, 120, 90, stFloat, 6);
  FilterSettings wild = spatialSettings(0);
  wild.spatialQualityMode = 77;
  FilterSettings highest = spatialSettings(2);
  const int64_t spatialBefore = deviceTileCounters.spatialTiles.load();
  const SpatialRun device = renderSpatial(frame, wild, stFloat);
  EXPECT_GT(deviceTileCounters.spatialTiles.load(), spatialBefore);
  SpatialRun processor;
  layer.onProcessor([&] { processor = renderSpatial(frame, highest, stFloat); });
  ASSERT_TRUE(device.ok && processor.ok);
  EXPECT_GE(compareImages(*device.output, *processor.output).psnr, 50.0);
  EXPECT_EQ(layer.errors(), 0);

  using namespace filter_video_fixtures;
  FilterSettings wildVideo = temporalSettings(2, false);
  wildVideo.temporalQualityMode = 9;
  wildVideo.temporalRadius = 40;
  FilterSettings video = temporalSettings(2, false);
  video.temporalQualityMode = 1;
  video.temporalRadius = kEngineMaxNeighbours / 2;
  Ring ring = staticRing(kEngineMaxNeighbours / 2, 96, 80, stUInt8);
  Image out[2];
  const int64_t before = deviceTileCounters.temporalTiles.load();
  for (int device = 0; device < 2; ++device) {
    auto run = [&] {
      FilterEngine engine;
      attach(engine, profile(), device ? wildVideo : video);
      out[device].allocateLike(ring.centre(), false);
      EXPECT_EQ(driveAsHost(engine, ring, out[device]), 1);
    };
    if (device)
      run();
    else
      layer.onProcessor(run);
  }
  EXPECT_GT(deviceTileCounters.temporalTiles.load(), before);
  EXPECT_GE(compareImages(out[1], out[0]).psnr, 50.0);
  EXPECT_EQ(layer.errors(), 0);
  EXPECT_TRUE(layer.scratchGivenBack());
}

// Launches, uploads, downloads and allocations of one clean device render.
struct CallCounts {
  int64_t launches = 0, writes = 0, reads = 0, creates = 0;
};

TEST_F(DevicePasses, AFailedSpatialTileIsTheProcessorsBitForBit) {
  Image frame;
  makeNoisyFrame(frame, 176, 120, stUInt8, 3);
  const FilterSettings settings = spatialSettings(2);
  SpatialRun reference;
  CallCounts clean;
  {
    PoclPassLayer layer;
    layer.onProcessor([&] { reference = renderSpatial(frame, settings, stUInt8); });
    vvtest::CLCalls calls;
    ASSERT_TRUE(renderSpatial(frame, settings, stUInt8).ok);
    clean = {calls.uses(CLCall::clEnqueueNDRangeKernel), calls.uses(CLCall::clEnqueueWriteBuffer),
             calls.uses(CLCall::clEnqueueReadBuffer), calls.uses(CLCall::clCreateBuffer)};
  }
  ASSERT_GT(clean.launches, 10);
  ASSERT_GT(clean.creates, 0);
  struct Case {
    const char* name;
    CLCall call;
    int64_t nth;
  };
  const Case cases[] = {
      {"first launch", CLCall::clEnqueueNDRangeKernel, 1},
      {"a middle launch", CLCall::clEnqueueNDRangeKernel, clean.launches / 2},
      {"a block-matching launch", CLCall::clEnqueueNDRangeKernel, clean.launches * 3 / 4},
      {"last launch", CLCall::clEnqueueNDRangeKernel, clean.launches},
      {"an upload", CLCall::clEnqueueWriteBuffer, clean.writes},
      {"a download", CLCall::clEnqueueReadBuffer, clean.reads},
      {"an allocation", CLCall::clCreateBuffer, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PoclPassLayer layer;
    vvtest::RecordingLog log;
    vvtest::CLCalls calls;
    calls.failAt(c.call, c.nth);
    const int64_t failedBefore = deviceTileCounters.failedTiles.load();
    const SpatialRun run = renderSpatial(frame, settings, stUInt8);
    ASSERT_TRUE(run.ok);
    EXPECT_TRUE(samePixels((*run.output), (*reference.output)));
    EXPECT_EQ(count(log.text(), kFallBackLine), 1);
    EXPECT_EQ(layer.errors(), 1);
    EXPECT_NEAR(run.progress, 1.0f, 1e-3f);
    EXPECT_TRUE(layer.scratchGivenBack());
    // An allocation fails before any tile is taken.
    EXPECT_EQ(deviceTileCounters.failedTiles.load() - failedBefore, c.call == CLCall::clCreateBuffer ? 0 : 1);
  }
}

TEST_F(DevicePasses, UploadsOnlyWhatTheFrameNeeds) {
  // A float destination needs no dither table, a channel without block
  // matching no search tables: the curves, the three planes and the leaf
  // table of the frame's one batch of leaves are all.
  Image frame;
  makeNoisyFrame(frame, 96, 80, stUInt8, 4);
  PoclPassLayer layer;
  for (int32_t outputType : {stFloat, stUInt8}) {
    SCOPED_TRACE(outputType);
    vvtest::CLCalls calls;
    ASSERT_TRUE(renderSpatial(frame, spatialSettings(0), outputType).ok);
    EXPECT_EQ(calls.uses(CLCall::clEnqueueWriteBuffer), 3 + 3 + 1 + (outputType == stUInt8 ? 1 : 0));
  }
}

TEST_F(DevicePasses, TheDeviceLayerCountsWhatItAsksOfTheDriver) {
  // The layer's own counts of a spatial frame and a host frame are the
  // driver calls the frames made: the benchmark's figures hold.
  Image frame;
  makeNoisyFrame(frame, 120, 96, stUInt8, 5);
  PoclPassLayer layer;
  auto check = [](const std::function<void()>& work) {
    vvtest::CLCalls calls;
    const GPUCallCounts before = gpuCallCounts();
    work();
    const GPUCallCounts c = gpuCallCounts() - before;
    EXPECT_GT(c.launches, 10);
    EXPECT_EQ(c.launches, calls.uses(CLCall::clEnqueueNDRangeKernel));
    EXPECT_EQ(c.uploads, calls.uses(CLCall::clEnqueueWriteBuffer));
    EXPECT_EQ(c.downloads, calls.uses(CLCall::clEnqueueReadBuffer));
    EXPECT_EQ(c.calls, calls.usesOfAll());
  };
  check([&] { ASSERT_TRUE(renderSpatial(frame, spatialSettings(2), stUInt8).ok); });
  check([&] {
    using namespace filter_video_fixtures;
    const FilterSettings settings = temporalSettings(1, true);
    Ring ring = staticRing(1, 120, 96, stUInt8);
    FilterEngine engine;
    attach(engine, profile(), settings);
    Image out;
    out.allocateLike(ring.centre(), false);
    ASSERT_EQ(driveAsHost(engine, ring, out), 1);
  });
}

// ---- the temporal pass, through the host render job

struct VideoRun {
  std::shared_ptr<Image> output = std::make_shared<Image>();
  uint8_t result = 0;
};

VideoRun renderVideo(int32_t sampleType, bool spatialOn, int64_t w = 144, int64_t h = 112) {
  using namespace filter_video_fixtures;
  static NoiseProfile* videoProfile = [] {
    auto* p = new NoiseProfile;
    engine_fixtures::makeProfile(*p);
    return p;
  }();
  const FilterSettings settings = temporalSettings(2, spatialOn);
  Ring ring = staticRing(2, w, h, sampleType);
  FilterEngine engine;
  attach(engine, *videoProfile, settings);
  VideoRun run;
  run.output->allocateLike(ring.centre(), false);
  run.result = driveAsHost(engine, ring, (*run.output));
  return run;
}

TEST_F(DevicePasses, TemporalTilesOnTheDeviceMatchTheProcessor) {
  for (int32_t type : {stUInt8, stFloat}) {
    for (bool leafTiles : {false, true}) {
      SCOPED_TRACE(testing::Message() << "type " << type << (leafTiles ? ", leaf tiles" : ", whole frame"));
      PoclPassLayer layer;
      if (leafTiles) engineTestHooks.deviceMemoryBudget = 1;
      VideoRun cpu;
      layer.onProcessor([&] { cpu = renderVideo(type, false); });
      const int64_t before = deviceTileCounters.temporalTiles.load();
      const VideoRun gpu = renderVideo(type, false);
      ASSERT_EQ(cpu.result, 1);
      ASSERT_EQ(gpu.result, 1);
      EXPECT_GT(deviceTileCounters.temporalTiles.load() - before, leafTiles ? 1 : 0);
      EXPECT_EQ(layer.errors(), 0);
      EXPECT_TRUE(layer.scratchGivenBack());
      const vvtest::ImageDifference d = compareImages((*gpu.output), (*cpu.output));
      std::printf("temporal, type %d%s: largest difference %.4f, PSNR %.1f dB\n", type,
                  leafTiles ? ", leaf tiles" : "", d.maxDifference, d.psnr);
      EXPECT_GE(d.withinOneLevel, 0.999);
      EXPECT_GE(d.psnr, 50.0);
    }
  }
}

TEST_F(DevicePasses, TwoStreamsGiveTheOneQueueOutput) {
  for (int32_t type : {stUInt8, stFloat}) {
    SCOPED_TRACE(type);
    PoclPassLayer layer;
    const VideoRun queue = renderVideo(type, false);
    layer.editLimits([](GPUDeviceLimits& limits) { limits.tilePassMode = 2; });
    const VideoRun streams = renderVideo(type, false);
    ASSERT_EQ(streams.result, 1);
    EXPECT_TRUE(samePixels((*queue.output), (*streams.output)));
    EXPECT_EQ(layer.errors(), 0);
    EXPECT_TRUE(layer.scratchGivenBack());
  }
}

TEST_F(DevicePasses, TemporalLeavesInOneBatchGiveTheOneAtATimeOutput) {
  // As for the spatial pass: tiles of one leaf against the frame's leaves in
  // one tile and one batch.
  for (int32_t type : {stUInt8, stFloat}) {
    SCOPED_TRACE(type);
    PoclPassLayer layer;
    engineTestHooks.deviceMemoryBudget = 1;
    const VideoRun alone = renderVideo(type, false, 560, 320);
    engineTestHooks.deviceMemoryBudget = int64_t{1} << 40;
    const VideoRun together = renderVideo(type, false, 560, 320);
    engineTestHooks = EngineTestHooks{};
    ASSERT_EQ(alone.result, 1);
    ASSERT_EQ(together.result, 1);
    EXPECT_TRUE(samePixels((*alone.output), (*together.output)));
    EXPECT_EQ(layer.errors(), 0);
    EXPECT_TRUE(layer.scratchGivenBack());
  }
}

TEST_F(DevicePasses, AFailedTemporalTileIsTheProcessorsBitForBit) {
  // Temporal filter only: the motion search on the device gives the
  // processor's vectors, so a frame whose temporal tile failed is the frame
  // of a temporal pass on the processor; the spatial pass after it (nothing
  // to filter, the conversion) still runs on the device. Launches, uploads
  // and downloads come in that order: motion search, temporal, spatial.
  VideoRun reference;
  CallCounts motion, withoutTemporal, clean;
  {
    PoclPassLayer layer;
    auto countOf = [](const vvtest::CLCalls& calls) {
      CallCounts n;
      n.launches = calls.uses(CLCall::clEnqueueNDRangeKernel);
      n.writes = calls.uses(CLCall::clEnqueueWriteBuffer);
      n.reads = calls.uses(CLCall::clEnqueueReadBuffer);
      return n;
    };
    {
      vvtest::CLCalls calls;
      engineTestHooks.deviceTiles = [](GPUMemoryStack*) {};
      renderVideo(stUInt8, false);
      engineTestHooks = EngineTestHooks{};
      motion = countOf(calls);
    }
    {
      vvtest::CLCalls calls;
      engineTestHooks.temporalTilesOnProcessor = true;
      reference = renderVideo(stUInt8, false);
      engineTestHooks = EngineTestHooks{};
      withoutTemporal = countOf(calls);
    }
    vvtest::CLCalls calls;
    renderVideo(stUInt8, false);
    clean = countOf(calls);
  }
  const int64_t launches = clean.launches - withoutTemporal.launches;
  const int64_t writes = clean.writes - withoutTemporal.writes;
  const int64_t reads = clean.reads - withoutTemporal.reads;
  ASSERT_GT(launches, 10);
  ASSERT_GT(writes, 0);
  ASSERT_GT(reads, 0);
  struct Case {
    const char* name;
    CLCall call;
    int64_t nth;
  };
  const Case cases[] = {
      {"first tile launch", CLCall::clEnqueueNDRangeKernel, motion.launches + 1},
      {"a middle tile launch", CLCall::clEnqueueNDRangeKernel, motion.launches + launches / 2},
      {"last tile launch", CLCall::clEnqueueNDRangeKernel, motion.launches + launches},
      {"the last upload", CLCall::clEnqueueWriteBuffer, motion.writes + writes},
      {"the last download", CLCall::clEnqueueReadBuffer, motion.reads + reads},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PoclPassLayer layer;
    vvtest::RecordingLog log;
    vvtest::CLCalls calls;
    calls.failAt(c.call, c.nth);
    const int64_t failedBefore = deviceTileCounters.failedTiles.load();
    const VideoRun run = renderVideo(stUInt8, false);
    ASSERT_EQ(run.result, 1);
    EXPECT_EQ(deviceTileCounters.failedTiles.load() - failedBefore, 1);
    EXPECT_EQ(count(log.text(), kFallBackLine), 1);
    EXPECT_EQ(layer.errors(), 1);
    EXPECT_TRUE(layer.scratchGivenBack());
    EXPECT_TRUE(samePixels((*run.output), (*reference.output)));
  }
}

// ---- a device that caps the size of one buffer

// PoCL's device as one of 1 GiB whose largest buffer is 256 MiB (what
// POCL_MEMORY_LIMIT=1 makes of it, and what many cards report): its queries
// answer so and it refuses a larger buffer as such a device does.
constexpr cl_ulong kCappedMemory = cl_ulong{1} << 30, kCappedBuffer = cl_ulong{256} << 20;
cl_ulong gCappedBuffer = kCappedBuffer;  // the cap the device answers and keeps to
std::atomic<size_t> gLargestBufferAsked{0};

cl_int cappedDeviceInfo(cl_device_id device, cl_device_info what, size_t size, void* value, size_t* used) {
  if (what == CL_DEVICE_GLOBAL_MEM_SIZE || what == CL_DEVICE_MAX_MEM_ALLOC_SIZE) {
    const cl_ulong answer = what == CL_DEVICE_GLOBAL_MEM_SIZE ? kCappedMemory : gCappedBuffer;
    if (value && size < sizeof answer) return CL_INVALID_VALUE;
    if (value) std::memcpy(value, &answer, sizeof answer);
    if (used) *used = sizeof answer;
    return CL_SUCCESS;
  }
  return vvtest::CLCalls::real().clGetDeviceInfo(device, what, size, value, used);
}

cl_mem cappedCreateBuffer(cl_context context, cl_mem_flags flags, size_t size, void* host, cl_int* result) {
  for (size_t seen = gLargestBufferAsked.load(); size > seen && !gLargestBufferAsked.compare_exchange_weak(seen, size);) {
  }
  if (size > gCappedBuffer) {
    if (result) *result = CL_INVALID_BUFFER_SIZE;
    return nullptr;
  }
  return vvtest::CLCalls::real().clCreateBuffer(context, flags, size, host, result);
}

TEST_F(DevicePasses, ADeviceThatCapsOneBufferRendersWholeFramesOnTheDevice) {
  // A 1080p frame (radius 2 and the spatial pass) at 100 % and 40 % of the
  // capped device's memory: every tile on the device, no fall-back and no
  // disabled device, and the frame of the device without the cap bit for
  // bit. The leaves of a whole-frame tile take more scratch than one buffer
  // may hold.
  constexpr int64_t kW = 1920, kH = 1080;
  VideoRun unlimited;
  {
    PoclPassLayer layer;
    ASSERT_TRUE(layer.ready());
    unlimited = renderVideo(stUInt8, true, kW, kH);
    ASSERT_EQ(unlimited.result, 1);
    EXPECT_EQ(layer.errors(), 0);
  }
  for (int64_t percent : {100, 40}) {
    SCOPED_TRACE(testing::Message() << percent << " %");
    vvtest::CLCalls calls;
    openCL.clGetDeviceInfo = cappedDeviceInfo;
    openCL.clCreateBuffer = cappedCreateBuffer;
    gLargestBufferAsked = 0;
    vvtest::RecordingLog log;
    PoclPassLayer layer;
    ASSERT_TRUE(layer.ready());
    for (int d = 0; d < currentGPUSettings.deviceCount; ++d) currentGPUSettings.memoryPercent[d] = percent;
    const int64_t temporalBefore = deviceTileCounters.temporalTiles.load();
    const VideoRun capped = renderVideo(stUInt8, true, kW, kH);
    ASSERT_EQ(capped.result, 1);
    EXPECT_EQ(layer.errors(), 0);
    EXPECT_EQ(count(log.text(), kFallBackLine), 0) << log.text();
    EXPECT_EQ(count(log.text(), "disabling GPU device"), 0);
    EXPECT_EQ(currentGPUSettings.deviceEnabled[0], 1);
    EXPECT_TRUE(layer.scratchGivenBack());
    EXPECT_LE(gLargestBufferAsked.load(), gCappedBuffer);
    // 40 % of 1 GiB holds less than the frame: the budget was the capped one.
    const int64_t temporalTiles = deviceTileCounters.temporalTiles.load() - temporalBefore;
    if (percent == 100) EXPECT_EQ(temporalTiles, 1);
    else EXPECT_GE(temporalTiles, 2);
    EXPECT_TRUE(samePixels(*capped.output, *unlimited.output));
  }
}

TEST_F(DevicePasses, ASmallLargestAllocationSplitsTilesAndBatchesAlone) {
  // A largest buffer of 1 MiB, far below a tenth of the memory (yet above
  // any one leaf's buffer): the tiles' planes keep to it (smaller tiles), a
  // depth of the leaves' scratch is split between arenas and its steps
  // between launches; the frame is still the one without the cap, and
  // nothing falls back.
  constexpr int64_t kW = 640, kH = 480;
  constexpr cl_ulong kCap = cl_ulong{1} << 20;
  VideoRun unlimited;
  {
    PoclPassLayer layer;
    ASSERT_TRUE(layer.ready());
    unlimited = renderVideo(stUInt8, true, kW, kH);
    ASSERT_EQ(unlimited.result, 1);
  }
  vvtest::CLCalls calls;
  openCL.clGetDeviceInfo = cappedDeviceInfo;
  openCL.clCreateBuffer = cappedCreateBuffer;
  gCappedBuffer = kCap;
  gLargestBufferAsked = 0;
  vvtest::RecordingLog log;
  PoclPassLayer layer;
  const int64_t temporalBefore = deviceTileCounters.temporalTiles.load();
  const VideoRun capped = renderVideo(stUInt8, true, kW, kH);
  gCappedBuffer = kCappedBuffer;
  ASSERT_EQ(capped.result, 1);
  EXPECT_EQ(layer.errors(), 0);
  EXPECT_EQ(count(log.text(), kFallBackLine), 0) << log.text();
  EXPECT_TRUE(layer.scratchGivenBack());
  EXPECT_LE(gLargestBufferAsked.load(), kCap);
  EXPECT_GE(deviceTileCounters.temporalTiles.load() - temporalBefore, 2);
  EXPECT_TRUE(samePixels(*capped.output, *unlimited.output));
}

// ---- frames of device and processor tiles

// The largest difference (on the 0..255 scale) within 4 samples of the lines
// of the spatial (96) and temporal (80) tile grids, and away from them.
struct BorderDifference {
  double atBorders = 0.0, away = 0.0;
  int64_t aboveOne = 0, count = 0;
};
BorderDifference compareAtBorders(const Image& a, const Image& b) {
  auto onLine = [](int64_t v, int64_t length) {
    for (int64_t side : {80, 96}) {
      const int64_t m = v % side;
      if (v >= 4 && v < length - 4 && (m < 4 || m >= side - 4)) return true;
    }
    return false;
  };
  BorderDifference d;
  for (int c = 0; c < 3; ++c)
    for (int64_t y = 0; y < a.height; ++y)
      for (int64_t x = 0; x < a.width; ++x) {
        const int64_t i = y * a.width + x;
        const double e = std::fabs(engine_fixtures::loadSample(a, c, i) - engine_fixtures::loadSample(b, c, i));
        double& largest = onLine(x, a.width) || onLine(y, a.height) ? d.atBorders : d.away;
        largest = std::max(largest, e);
        if (e > 1.0) ++d.aboveOne;
        ++d.count;
      }
  return d;
}

TEST_F(DevicePasses, FramesOfDeviceAndProcessorTilesMatchTheProcessor) {
  // 3 x 3 spatial and 4 x 3 temporal tiles of a moving texture; a memory
  // budget of about a third of the frame makes the device take several
  // tiles, and a device launch in the middle of the frame fails, so that the
  // processor filters that tile and the rest of its pass. ("Use both" makes
  // frames of the same kind, its mix left to the threads' timing.)
  using namespace filter_video_fixtures;
  static NoiseProfile* videoProfile = [] {
    auto* p = new NoiseProfile;
    engine_fixtures::makeProfile(*p);
    return p;
  }();
  const MovingScene scene(288, 240, 1, 0, 2, 17);
  struct Case {
    const char* name;
    int32_t sampleType;
    int32_t radius;  // 0: the spatial filter alone
    double failAt;   // the failing launch, as a share of a clean frame's launches
  };
  const Case cases[] = {
      {"8-bit, radius 3", stUInt8, 3, 0.85},
      {"8-bit, spatial only", stUInt8, 0, 0.5},
      {"16-bit, radius 1", stUInt16, 1, 0.3},
      {"float, spatial only", stFloat, 0, 0.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FilterSettings settings = temporalSettings(std::max(c.radius, 1), true);
    settings.temporalFilterOn = c.radius > 0 ? 1 : 0;
    Ring ring = scene.ring(std::max(c.radius, 1), c.sampleType, 2.0f * kSigma, 40);
    struct Run {
      std::shared_ptr<Image> output = std::make_shared<Image>();
      uint8_t result = 0;
      float progress = 0.0f;
    };
    auto render = [&] {
      Run run;
      FilterEngine engine;
      attach(engine, *videoProfile, settings);
      run.output->allocateLike(ring.centre(), false);
      run.result = driveAsHost(engine, ring, *run.output);
      run.progress = engine.progress();
      return run;
    };
    PoclPassLayer layer;
    Run cpu;
    layer.onProcessor([&] { cpu = render(); });
    engineTestHooks.deviceMemoryBudget = 400 * 30000;
    int64_t launches = 0;
    Run clean;
    {
      vvtest::CLCalls calls;
      clean = render();
      launches = calls.uses(CLCall::clEnqueueNDRangeKernel);
    }
    vvtest::RecordingLog log;
    vvtest::CLCalls calls;
    calls.failAt(CLCall::clEnqueueNDRangeKernel, static_cast<int64_t>(c.failAt * double(launches)));
    const int64_t tiles = deviceTileCounters.spatialTiles.load() + deviceTileCounters.temporalTiles.load();
    const int64_t failed = deviceTileCounters.failedTiles.load();
    const Run mixed = render();
    ASSERT_EQ(cpu.result, 1);
    ASSERT_EQ(mixed.result, 1);
    const int64_t deviceTiles =
        deviceTileCounters.spatialTiles.load() + deviceTileCounters.temporalTiles.load() - tiles;
    EXPECT_GT(deviceTiles, 0);
    EXPECT_EQ(deviceTileCounters.failedTiles.load() - failed, 1);
    EXPECT_EQ(count(log.text(), kFallBackLine), 1);
    // The leaves the device finished before the failure are not counted twice.
    EXPECT_NEAR(mixed.progress, clean.progress, 1e-3f);
    EXPECT_TRUE(layer.scratchGivenBack());
    const BorderDifference d = compareAtBorders(*mixed.output, *cpu.output);
    std::printf("%s: %lld device tiles, largest difference %.4f at tile borders, %.4f away from them, %lld "
                "samples more than 1 apart\n",
                c.name, static_cast<long long>(deviceTiles), d.atBorders, d.away, static_cast<long long>(d.aboveOne));
    // Within 1 level but for isolated samples where two directions of the
    // spatial filter have nearly the same energy and the two sides' orders
    // of summation choose differently.
    EXPECT_LE(d.aboveOne, d.count / 20000);
    EXPECT_LE(std::max(d.atBorders, d.away), 4.0);
  }
}

TEST_F(DevicePasses, AFailedMotionSearchResumesOnTheProcessorWithoutALine) {
  // 640 x 360 gives the motion search a device level; its launches come
  // first. The frame is the clean device frame, and no fall-back is logged.
  PoclPassLayer layer;
  const VideoRun clean = renderVideo(stUInt8, false, 640, 360);
  vvtest::RecordingLog log;
  vvtest::CLCalls calls;
  calls.failAt(CLCall::clEnqueueNDRangeKernel, 1);
  const VideoRun run = renderVideo(stUInt8, false, 640, 360);
  ASSERT_EQ(run.result, 1);
  EXPECT_EQ(count(log.text(), kFallBackLine), 0);
  EXPECT_TRUE(samePixels(*run.output, *clean.output));
  EXPECT_TRUE(layer.scratchGivenBack());
}

}  // namespace
