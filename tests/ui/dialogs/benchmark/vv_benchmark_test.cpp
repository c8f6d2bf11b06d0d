// The filter speed test: test frames and pattern, real 64 x 64 passes
// through the host-render road, and the result texts.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/support/fake_gpu_layer.h"
#include "tests/ui/dialogs/benchmark/scripted_benchmark.h"
#include "ui/dialogs/benchmark/vv_benchmark.h"

using namespace benchtest;

namespace {

// Runs the real filter speed test on small frames and checks its inputs, its measurements and its
// texts. The frame size and sample type come from the global testFrameDefaults, which this guard
// replaces for its lifetime, so it is created before the benchmark that uses them. The test
// pattern comes from a generator with global state, which goes on from image to image unless it is
// reset. Tests of real passes check only that a rate is finite or positive, since timings differ
// between machines; pattern and texts are compared exactly.
class SmallFrame {
 public:
  SmallFrame(int64_t w = 64, int64_t h = 64, int depth = stUInt8) : saved_(testFrameDefaults) {
    testFrameDefaults.width = w;
    testFrameDefaults.height = h;
    testFrameDefaults.bitDepth = depth;
    testFrameDefaults.interlaced = false;
  }
  ~SmallFrame() { testFrameDefaults = saved_; }

 private:
  TestFrameDefaults saved_;
};

// Rows follow each other without padding, so the index is y * width + x in samples, not bytes. T
// must match the image's sample type, and nothing checks the bounds.
template <class T>
T sampleAt(const Image& image, int plane, int64_t x, int64_t y) {
  return static_cast<const T*>(image.planes[plane])[y * image.width + x];
}

TEST(TestPattern, GeneratorTileAndSampleTypes) {
  // Other tests may have moved the generator on, so the exact values below hold only after this
  // reset.
  setTestPatternState(kTestPatternSeed);
  Image bytes;
  // Just larger than the 389 x 389 tile: the columns from 389 to 399 and the last row, 389, show
  // the repetition.
  ASSERT_TRUE(bytes.allocate(400, 390, stUInt8, false, false, true));
  fillTestPattern(bytes);
  // The first values of the generator from 326194621, row by row.
  const int first[] = {113, 65, 73, 231, 174, 161};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(sampleAt<uint8_t>(bytes, 0, i, 0), first[i]) << i;
  EXPECT_EQ(sampleAt<uint8_t>(bytes, 0, 0, 1), 182);  // value 389 starts the tile's second row
  EXPECT_EQ(sampleAt<uint8_t>(bytes, 1, 0, 0), 12);   // the second plane follows the first
  EXPECT_EQ(sampleAt<uint8_t>(bytes, 1, 2, 0), 76);
  for (int p = 0; p < 3; ++p) {
    for (int64_t x : {0, 5, 10}) {
      // The largest x, 10, reaches column 399, the last one of the image.
      EXPECT_EQ(sampleAt<uint8_t>(bytes, p, x + 389, 0), sampleAt<uint8_t>(bytes, p, x, 0));
      EXPECT_EQ(sampleAt<uint8_t>(bytes, p, x, 389), sampleAt<uint8_t>(bytes, p, x, 0));
    }
  }
  EXPECT_GT(bytes.signature, 1u);
  // The generator goes on: the next image differs.
  Image next;
  ASSERT_TRUE(next.allocate(400, 390, stUInt8, false, false, true));
  fillTestPattern(next);
  EXPECT_NE(next.signature, bytes.signature);

  setTestPatternState(kTestPatternSeed);
  Image words, floats;
  ASSERT_TRUE(words.allocate(8, 2, stUInt16, false, false, true));
  fillTestPattern(words);
  // A second reset, so that the float image draws the same values as the 16-bit one and both can
  // be compared with the same list.
  setTestPatternState(kTestPatternSeed);
  ASSERT_TRUE(floats.allocate(8, 2, stFloat, false, false, true));
  fillTestPattern(floats);
  for (int i = 0; i < 6; ++i) {
    // The factor 257 spreads 0 to 255 over the full 16-bit range, 255 * 257 = 65535; the first
    // sample is 113 * 257 = 29041. Floats keep the 0 to 255 scale.
    EXPECT_EQ(sampleAt<uint16_t>(words, 0, i, 0), 257 * first[i]);
    EXPECT_EQ(sampleAt<float>(floats, 0, i, 0), static_cast<float>(first[i]));
  }
  // The image is only 8 samples wide, yet its second row starts with value 389 of the generator,
  // as in the large image. The tile is drawn at full size and then cut, so the pattern does not
  // depend on the image width.
  EXPECT_EQ(sampleAt<uint16_t>(words, 0, 0, 1), 257 * 182);
}

TEST(VVBenchmark, PreparesTheWindowAndProfilesASmallFrameWhole) {
  BenchmarkScope scope;
  SmallFrame frame(100, 80);
  VVBenchmark b(1, true);
  FilterSettings s = factoryFilterSettings;
  s.temporalRadius = 2;
  b.setFilterSettings(s);
  b.prepare(nullptr, nullptr);
  // Radius 2 needs two frames on either side of the current one: 2 * 2 + 1 = 5. The look-ahead
  // frame is held apart from these.
  ASSERT_EQ(b.frameCount, 5);
  for (int64_t i = 0; i < 5; ++i) {
    EXPECT_EQ(b.frames[i]->width, 100);
    EXPECT_EQ(b.frames[i]->height, 80);
    EXPECT_TRUE(b.frames[i]->hasBuffers);
  }
  ASSERT_NE(b.lookAheadFrame, nullptr);
  // The generator runs on between the frames, so they differ in content; a reset for every frame
  // would make these two signatures equal.
  EXPECT_NE(b.lookAheadFrame->signature, b.frames[0]->signature);
  EXPECT_EQ(b.profile.ready, 1);
  EXPECT_EQ(b.profile.areaWidth, 100);
  EXPECT_EQ(b.profile.areaHeight, 80);
  // Cleanup must leave the count at 0 and the pointers null, not only free the frames.
  b.cleanup();
  EXPECT_EQ(b.frameCount, 0);
  EXPECT_EQ(b.frames, nullptr);
  EXPECT_EQ(b.lookAheadFrame, nullptr);
}

// ScriptedBenchmark repeats these four counts, and the search tests build their totals on them, so
// a change here has to be made there too. The totals include the warm-up passes: 11 - 7 leaves 4
// timed device passes, and the processor times all 3.
TEST(VVBenchmark, PassCounts) {
  app();
  VVBenchmark b(0, true);
  EXPECT_EQ(b.warmUpPasses(false), 0);
  EXPECT_EQ(b.totalPasses(false), 3);
  EXPECT_EQ(b.warmUpPasses(true), 7);
  EXPECT_EQ(b.totalPasses(true), 11);
  EXPECT_EQ(b.settings.temporalRadius, 1);
  EXPECT_EQ(b.settings.temporalFilterOn, 0);
  EXPECT_EQ(b.profile.colorSpace, 0);
}

// Real passes on the processor, 8-bit on 1 core and 16-bit on 2: a finite
// rate, the worker count back afterwards.
TEST(VVBenchmark, RealProcessorMeasurements) {
  // No BenchmarkScope here: the passes are timed by the real clock and the machine's own worker
  // count is the one to be restored.
  for (int depth : {stUInt8, stUInt16}) {
    {
      const int64_t threads = depth == stUInt8 ? 1 : 2;
      SCOPED_TRACE(depth);
      app();
      SmallFrame frame(64, 64, depth);
      const int64_t workers = processorInfo.cpuWorkerCount;
      VVBenchmark b(1, true);
      FilterSettings s = factoryFilterSettings;  // temporal filter on, radius 2
      b.setFilterSettings(s);
      PerformanceParams params;
      params.threadCount = threads;
      // Keeps devices out of the measurement, so it depends on the thread count alone.
      params.gpuSettings.enabledDeviceCount = 0;
      b.setPerformanceParams(params);
      b.measure();
      EXPECT_TRUE(std::isfinite(b.resultRate.load()));
      EXPECT_GT(b.resultRate.load(), 0.0f);
      EXPECT_FALSE(b.gpuErrorOccurred.load());
      EXPECT_EQ(processorInfo.cpuWorkerCount, workers);
      // The measurement prepares and cleans up by itself; no frames remain after it.
      EXPECT_EQ(b.frameCount, 0);
    }
  }
}

// A real search on a stand-in device: the engine takes device slots, the
// device passes fall back to the processor; settings restored.
TEST(VVBenchmark, RealSearchWithAStandInDevice) {
  BenchmarkScope scope(1);
  // The scope has installed the test clock, which only scripted passes move. Real passes would
  // seem to take no time on it, so the real clock is put back.
  setBenchmarkClock(nullptr);
  SmallFrame frame;
  vvtest::FakeGpuLayer layer({vvtest::FakeDevice("Stand-in A")}, {});
  layer.start();
  const GPUSettings before = currentGPUSettings;
  VVBenchmark b(1, true);
  LogLines log;
  b.detectBestParameters(LogLines::log, nullptr, smAll);
  ASSERT_FALSE(log.lines.empty());
  // One core and one device give three combinations. Which of them wins depends on the timing, so
  // only the start of the line is fixed.
  EXPECT_EQ(log.lines.back().rfind("Best combination: ", 0), 0u) << log.lines.back();
  EXPECT_GT(b.resultRate.load(), 0.0f);
  EXPECT_TRUE(GPUSettings::equals(currentGPUSettings, before));
}

// Rates keep three significant digits, so 1234.5 turns to exponent form. Sample types 0, 1 and 2
// print as 8, 16 and 32 bits, and an unknown one such as 7 prints a question mark instead of
// failing.
TEST(VVBenchmarkTexts, RateAndSettingsLine) {
  VVBenchmark b(1, true);
  EXPECT_EQ(b.rateText(12.5f), "12.5 frames/sec");
  EXPECT_EQ(b.rateText(1234.5f), "1.23e+03 frames/sec");
  EXPECT_EQ(b.settingsLine(b.rateText(12.5f), 1920, 1080, false, 0, 2), "12.5 frames/sec (1920x1080 p, 8 bits, radius: 2)");
  EXPECT_EQ(b.settingsLine("t", 720, 576, true, 1, 1), "t (720x576 i, 16 bits, radius: 1)");
  EXPECT_EQ(b.settingsLine("t", 64, 64, false, 2, 0), "t (64x64 p, 32 bits, radius: 0)");
  EXPECT_EQ(b.settingsLine("t", 64, 64, false, 7, 0), "t (64x64 p, ? bits, radius: 0)");
}

// The members are built in order: frame_ sets the 64 x 64 defaults before b_ exists, and restores
// them after b_ is gone. The settings switch on optional rows so that the tests can see which of
// them each form drops.
class SettingsHtml : public ::testing::Test {
 protected:
  SettingsHtml() : frame_(64, 64), b_(1, true) {
    FilterSettings s = factoryFilterSettings;  // temporal on at radius 2, 3 bands
    s.dustAndScratchesOn = 1;
    s.dustAndScratchesMode = 1;
    s.slowShutterOn = 1;
    s.slowShutterMode = 0;
    s.slowShutterFrameRate = 0.5f;
    s.mixWithOriginalOn = 1;  // amount 0.75
    b_.setFilterSettings(s);
  }
  // Sets the markup flag on every call, because it stays in the benchmark between calls.
  std::string html(bool markup, bool full, bool brief) {
    b_.useMarkup = markup;
    return b_.settingsHtml(full, brief);
  }
  SmallFrame frame_;
  VVBenchmark b_;
};

TEST_F(SettingsHtml, PlainFullAndBrief) {
  EXPECT_EQ(html(false, true, false),
            "Frame Size:\t64x64 progressive\n"
            "Bitdepth:\t8 bits per channel\n"
            "Mix with Original:\tAll channels\n"
            "Temporal Filter:\tEnabled\n"
            "    Quality Mode:\tNormal\n"
            "    Radius:\t2 frames\n"
            "    Dust and Scratches:\tAggressive\n"
            "    Slow Shutter:\t50% of repeated frames\n"
            "Spatial Filter:\tEnabled\n"
            "    Quality Mode:\tNormal\n"
            "    Frequencies\tHigh, Mid, Low\n"
            "    Artifact Removal:\tEnabled\n"
            "    Edge Smoothing:\tDisabled\n"
            "    Sharpening:\tDisabled\n"
            "\n");
  // Brief wins over full: the mix row, quality modes, slow shutter and all spatial details go,
  // while radius and dust removal stay. The closing blank line remains.
  EXPECT_EQ(html(false, true, true),
            "Frame Size:\t64x64 progressive\n"
            "Bitdepth:\t8 bits per channel\n"
            "Temporal Filter:\tEnabled\n"
            "    Radius:\t2 frames\n"
            "    Dust and Scratches:\tAggressive\n"
            "Spatial Filter:\tEnabled\n"
            "\n");
  // Not full: no mix row, no edge smoothing or sharpening.
  const std::string shortList = html(false, false, false);
  EXPECT_EQ(shortList.find("Mix with Original"), std::string::npos);
  EXPECT_EQ(shortList.find("Edge Smoothing"), std::string::npos);
  EXPECT_NE(shortList.find("    Slow Shutter:\t50% of repeated frames\n"), std::string::npos);
}

TEST_F(SettingsHtml, MarkupTemporalOffAndBrief) {
  // Starts from the fixture's settings and changes three values. With the overall amount at 1,
  // only channel 1 with its own 0.5 is still mixed, so the row names Cr instead of all channels. A
  // filter that is off keeps its heading row but loses its detail rows.
  FilterSettings s = b_.settings;
  s.temporalFilterOn = 0;
  s.channelMixAmounts[1] = 0.5f;
  s.mixAmount = 1.0f;
  b_.setFilterSettings(s);
  const std::string grey = "<span style=\"color: grey;\">Disabled</span>";
  const std::string in = "<tr><td>&nbsp;&nbsp;&nbsp;&nbsp;<nobr>";
  EXPECT_EQ(html(true, true, false),
            "<div style=\"font-size: 11px\"><table border=0 cellspacing=0 cellpadding=1>"
            "<tr><td><nobr>Frame Size:  </nobr></td><td>64x64 progressive</td></tr>"
            "<tr><td><nobr>Bitdepth:  </nobr></td><td>8 bits per channel</td></tr>"
            "<tr><td><nobr>Mix with Original:  </nobr></td><td>Cr</td></tr>"
            "<tr><td><nobr>Temporal Filter:  </nobr></td><td>" + grey + "</td></tr>"
            "<tr><td><nobr>Spatial Filter:  </nobr></td><td>Enabled</td></tr>" +
            in + "Quality Mode:  </nobr></td><td>Normal</td></tr>" +
            in + "Frequencies  </nobr></td><td><nobr>High</nobr>, <nobr>Mid</nobr>, <nobr>Low</nobr></td></tr>" +
            in + "Artifact Removal:  </nobr></td><td>Enabled</td></tr>" +
            in + "Edge Smoothing:  </nobr></td><td>" + grey + "</td></tr>" +
            in + "Sharpening:  </nobr></td><td>" + grey + "</td></tr>"
            "</table></div>");
  // The mix settings are still those from above, so the missing mix row below is the effect of the
  // brief form.
  s.temporalFilterOn = 1;
  b_.setFilterSettings(s);
  EXPECT_EQ(html(true, true, true),
            "<div style=\"font-size: 11px\"><table border=0 cellspacing=0 cellpadding=1>"
            "<tr><td><nobr>Frame Size:  </nobr></td><td>64x64 progressive</td></tr>"
            "<tr><td><nobr>Bitdepth:  </nobr></td><td>8 bits per channel</td></tr>"
            "<tr><td><nobr>Temporal Filter:  </nobr></td><td>Enabled</td></tr>" +
            in + "Radius:  </nobr></td><td>2 frames</td></tr>" +
            in + "Dust and Scratches:  </nobr></td><td>Aggressive</td></tr>"
            "<tr><td><nobr>Spatial Filter:  </nobr></td><td>Enabled</td></tr>"
            "</table></div>");
}

}  // namespace
