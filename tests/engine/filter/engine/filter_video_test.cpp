// The host render job driven as the host drives it: start on the render
// thread, the look-ahead frame offered from a second thread, finish.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/filter/engine/filter_engine.h"
#include "engine/filter/motion/motion_state.h"
#include "engine/filter/engine/terminate_notifier.h"
#include "engine/runtime/error_log.h"
#include "engine/runtime/image.h"
#include "engine/runtime/processor_info.h"
#include "tests/engine/filter/engine/filter_engine_fixtures.h"
#include "tests/engine/filter/engine/profile_suite_fixtures.h"
#include "tests/engine/filter/engine/filter_video_fixtures.h"

namespace {

using namespace engine_fixtures;
using namespace filter_video_fixtures;

class FilterVideo : public SharedProfileTest {
 protected:
  void SetUp() override {
    SharedProfileTest::SetUp();
    useVectorPaths();
    processorInfo.cpuWorkerCount = 3;
    processorInfo.analysisWorkerCount = 2;
  }
};

// Waits for a condition polled across threads; false after a few seconds.
template <class Condition>
bool waitFor(Condition condition) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::yield();
  }
  return true;
}

TEST_F(FilterVideo, StaticSceneNoiseFallsToHalfWithTheTemporalFilterAlone) {
  const FilterSettings settings = temporalSettings(2, false);
  const MovingScene scene(192, 144, 0, 0, 0, 31);  // a textured scene that does not move
  for (int32_t type : {stUInt8, stFloat}) {
    Ring ring = scene.ring(2, type, kSigma, 5);
    FilterEngine engine;
    attach(engine, *profile_, settings);
    Image output;
    ASSERT_EQ(driveAsHost(engine, ring, output), 1) << "type " << type;
    EXPECT_EQ(engine.jobState.load(), 0);
    EXPECT_EQ(engine.jobThread, nullptr);
    ASSERT_EQ(output.sampleType, type);
    const double before = rmsError(ring.centre(), scene);
    const double after = rmsError(output, scene);
    // A weighted mean over five frames leaves at least 1 / sqrt(5) = 0.447
    // of the noise, reached when every neighbour has weight 1.
    EXPECT_LE(after, 0.5 * before) << "type " << type << ": " << after << " of " << before;
    EXPECT_GE(after, 0.42 * before) << "type " << type;
    EXPECT_NEAR(engine.progress(), 1.0f, 0.02f);
  }
}

// Asks the test to wait at the first cancel query made while the job accepts
// the look-ahead frame, until that frame is in the motion cache.
struct LookAheadGate : TerminateNotifier {
  bool isTerminated() override {
    // The first query after the motion stage has asked for the frame.
    MotionState* m = engine->motionState.load();
    if (engine->jobState.load() == 2 && m && m->isFrameRequested(1) && !waited.exchange(true)) {
      delivered = waitFor([&] { return cached(); });
    }
    return false;
  }
  bool cached() {
    MotionState* m = engine->motionState.load();
    if (!m) return false;
    MotionFrameCache& cache = m->caches[0];
    cache.slotLock.enter();
    bool found = false;
    for (int64_t s = 0; s < kMotionCacheSlots; ++s) found = found || cache.frameIds[s] == signature;
    cache.slotLock.leave();
    return found;
  }
  FilterEngine* engine = nullptr;
  uint32_t signature = 0;
  std::atomic<bool> waited{false};
  std::atomic<bool> delivered{false};
};

TEST_F(FilterVideo, LookAheadFrameReachesTheMotionCacheWhileTheJobRuns) {
  const FilterSettings settings = temporalSettings(2, false);
  Ring ring = staticRing(2, 128, 96, stUInt8);
  FilterEngine engine;
  attach(engine, *profile_, settings);
  Image output;
  // The first job makes the motion state; the offer of a job is only taken
  // by a motion state that exists when the offer begins.
  ASSERT_EQ(driveAsHost(engine, ring, output), 1);
  MotionState* motion = engine.motionState.load();
  ASSERT_NE(motion, nullptr);
  for (uint32_t& id : motion->caches[0].frameIds) id = 0;  // forget what the first job pushed

  LookAheadGate gate;
  gate.engine = &engine;
  gate.signature = ring.lookAhead()->signature;
  engine.setTerminateNotifier(&gate);
  ASSERT_EQ(driveAsHost(engine, ring, output), 1);
  EXPECT_TRUE(gate.waited.load());
  EXPECT_TRUE(gate.delivered.load());
  engine.setTerminateNotifier(nullptr);

  // With the temporal filter off the offer returns at once.
  FilterSettings off = settings;
  off.temporalFilterOn = 0;
  engine.setFilterSettings(&off);
  const auto start = std::chrono::steady_clock::now();
  engine.offerLookAheadFrame(ring.lookAhead());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
}

TEST_F(FilterVideo, OneAndEightWorkersGiveTheSameFrame) {
  FilterSettings settings = temporalSettings(2, true);
  Ring ring = staticRing(2, 224, 160, stUInt8);
  Image outputs[2];
  const int64_t counts[2] = {1, 8};
  for (int k = 0; k < 2; ++k) {
    processorInfo.cpuWorkerCount = counts[k];
    processorInfo.analysisWorkerCount = counts[k];
    FilterEngine engine;
    attach(engine, *profile_, settings);
    ASSERT_EQ(driveAsHost(engine, ring, outputs[k]), 1) << counts[k] << " workers";
  }
  EXPECT_TRUE(samePixels(outputs[0], outputs[1]));
  EXPECT_LT(flatAreaNoise(outputs[0]), 0.3 * flatAreaNoise(ring.centre()));
}

TEST_F(FilterVideo, GammaMismatchIsLoggedOnceAndTheCentreShown) {
  struct Log : LogSink {
    void write(const char* entry) override { entries.emplace_back(entry); }
    std::vector<std::string> entries;
  } log;
  LogSink* previous = setLogSink(&log);
  const FilterSettings settings = temporalSettings(2, true);
  Ring ring = staticRing(2, 128, 96, stFloat);
  ring.frames[4]->gammaMode = gmSquareRootCoded;
  FilterEngine engine;
  attach(engine, *profile_, settings);
  Image output;
  const uint8_t result = driveAsHost(engine, ring, output);
  setLogSink(previous);
  EXPECT_EQ(result, 1);
  ASSERT_EQ(log.entries.size(), 1u);
  EXPECT_EQ(log.entries[0].find("Filter Video: Incorrect Input Data."), 0u) << log.entries[0];
  EXPECT_NE(log.entries[0].find("4: X=128, Y=96, BD=2, Field=0, Gamma=2"), std::string::npos) << log.entries[0];
  EXPECT_TRUE(samePixels(output, ring.centre()));
}

TEST_F(FilterVideo, OddHeightStackedFieldsAreFilteredFieldByField) {
  const FilterSettings settings = temporalSettings(2, true);
  const int64_t w = 128, h = 193, half = 96;
  Ring ring = staticRing(2, w, h, stUInt8, 1.0f, 700);
  for (auto& f : ring.frames) f->fieldLayout = flStackedFields;
  FilterEngine engine;
  attach(engine, *profile_, settings);
  Image output;
  ASSERT_EQ(driveAsHost(engine, ring, output), 1);
  EXPECT_EQ(output.fieldLayout, flStackedFields);

  // Each half equals the job on a window of that field's halves alone.
  for (int32_t k = 1; k <= 2; ++k) {
    Ring fields;
    for (auto& f : ring.frames) {
      auto field = std::make_unique<Image>();
      f->extractRegion(0, (k - 1) * half, w, half, *field, stUInt8);
      field->fieldLayout = k;
      field->updateSignature();
      fields.add(std::move(field));
    }
    FilterEngine reference;
    attach(reference, *profile_, settings);
    Image expected;
    ASSERT_EQ(driveAsHost(reference, fields, expected), 1);
    for (int c = 0; c < 3; ++c) {
      EXPECT_EQ(std::memcmp(static_cast<uint8_t*>(output.planes[c]) + (k - 1) * half * w, expected.planes[c],
                            static_cast<size_t>(half * w)),
                0)
          << "field " << k << " plane " << c;
    }
  }
  const Image& centre = ring.centre();
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(std::memcmp(static_cast<uint8_t*>(output.planes[c]) + (h - 1) * w,
                          static_cast<uint8_t*>(centre.planes[c]) + (h - 1) * w, static_cast<size_t>(w)),
              0);
  }
}

// Holds the first cancel query of the pass with the given weight until
// another thread has cancelled the engine.
struct PassGate : TerminateNotifier {
  bool isTerminated() override {
    if (engine->passWeight == passWeight && !reached.exchange(true)) waitFor([&] { return cancelled.load(); });
    return false;
  }
  FilterEngine* engine = nullptr;
  float passWeight = 0.0f;
  std::atomic<bool> reached{false};
  std::atomic<bool> cancelled{false};
};

TEST_F(FilterVideo, CancelFromAnotherThreadDuringAPassFailsTheFrame) {
  const FilterSettings settings = temporalSettings(2, true);
  Ring ring = staticRing(2, 160, 128, stUInt8);
  for (float weight : {0.25f, 0.5f}) {  // the temporal pass, the spatial pass after it
    FilterEngine engine;
    attach(engine, *profile_, settings);
    PassGate gate;
    gate.engine = &engine;
    gate.passWeight = weight;
    engine.setTerminateNotifier(&gate);
    Image output;
    engine.startFilterVideo(ring.data(), &output, 3);
    std::thread canceller([&] {
      waitFor([&] { return gate.reached.load(); });
      engine.abort();
      gate.cancelled.store(true);
    });
    engine.offerLookAheadFrame(ring.lookAhead());
    const uint8_t result = engine.finishFilterVideo();
    canceller.join();
    EXPECT_TRUE(gate.reached.load()) << weight;
    EXPECT_EQ(result, 0) << weight;
    EXPECT_EQ(engine.jobState.load(), 0);

    // The next job starts afresh.
    engine.setTerminateNotifier(nullptr);
    EXPECT_EQ(driveAsHost(engine, ring, output), 1) << weight;
  }
}

TEST_F(FilterVideo, StoredRadiusAndQualityModeBeyondTheirRangesReadAsTheLimits) {
  Ring ring = staticRing(5, 128, 96, stUInt8);
  FilterSettings limit = temporalSettings(5, false);
  limit.temporalQualityMode = 1;
  FilterSettings beyond = limit;
  beyond.temporalRadius = 9;
  beyond.temporalQualityMode = 7;
  Image outputs[2];
  const FilterSettings* both[2] = {&limit, &beyond};
  for (int k = 0; k < 2; ++k) {
    FilterEngine engine;
    attach(engine, *profile_, *both[k]);
    ASSERT_EQ(driveAsHost(engine, ring, outputs[k]), 1) << k;
  }
  EXPECT_TRUE(samePixels(outputs[0], outputs[1]));
}

// The job keeps the compensated copy of the frame at -r in the output's
// colour planes and, for float frames whose caller gives up the leaving
// frame, the temporal output in that frame's buffers. Played as the host
// plays a clip (the ring rotated, the look-ahead frame loaded into the freed
// slot), every frame comes out as it does with buffers of their own.
TEST_F(FilterVideo, SharedFrameBuffersLeaveEveryFrameAsItWas) {
  struct Case {
    int32_t sampleType;
    int32_t fieldLayout;
  };
  const Case cases[] = {{stUInt8, flProgressive}, {stFloat, flProgressive}, {stFloat, flStackedFields}};
  const MovingScene scene(224, 160, 2, 1, 3, 41);
  const int64_t r = 2;
  const int frames = 3;
  FilterSettings settings = temporalSettings(static_cast<int32_t>(r), true);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "sample type " << c.sampleType << ", field layout " << c.fieldLayout);
    Image outputs[2][frames];
    for (int shared = 0; shared < 2; ++shared) {
      engineTestHooks.noBufferSharing = shared == 0;
      FilterEngine engine;
      attach(engine, *profile_, settings);
      engine.leavingFrameSpent = static_cast<uint8_t>(shared);
      std::vector<std::unique_ptr<Image>> slots;
      std::vector<Image*> ring;
      // Host frames carry an alpha plane.
      auto load = [&](Image& slot, int64_t t) {
        const auto frame = scene.frame(t, c.sampleType, kSigma, 900u + static_cast<uint32_t>(t + 10));
        slot.allocate(frame->width, frame->height, frame->sampleType, false, true, false);
        for (int p = 0; p < 3; ++p) std::memcpy(slot.planes[p], frame->planes[p], static_cast<size_t>(slot.planeBytes()));
        std::memset(slot.alpha, 0x3F, static_cast<size_t>(slot.planeBytes()));
        slot.fieldLayout = c.fieldLayout;
        slot.updateSignature();
      };
      for (int64_t t = -r; t <= r + 1; ++t) {
        slots.push_back(std::make_unique<Image>());
        load(*slots.back(), t);
        ring.push_back(slots.back().get());
      }
      for (int f = 0; f < frames; ++f) {
        engine.startFilterVideo(ring.data(), &outputs[shared][f], 17 + f);
        ASSERT_EQ(engine.finishFilterVideo(), 1) << "frame " << f;
        if (shared) {
          EXPECT_EQ(ring[0]->signature, kSignatureStale);
          EXPECT_FALSE(engine.compensated[2 * r - 1]->hasBuffers) << "a compensated copy kept buffers of its own";
          if (c.sampleType == stFloat) {
            EXPECT_FALSE(engine.temporalOutput->hasBuffers) << "the temporal output kept buffers of its own";
          }
        }
        // The host's rotation: slot 0 leaves, the next frame after the window arrives in it.
        Image* leaving = ring[0];
        ring.erase(ring.begin());
        load(*leaving, r + 2 + f);
        ring.push_back(leaving);
      }
    }
    engineTestHooks.noBufferSharing = false;
    for (int f = 0; f < frames; ++f) {
      EXPECT_TRUE(samePixels(outputs[0][f], outputs[1][f])) << "frame " << f;
      EXPECT_EQ(std::memcmp(outputs[0][f].alpha, outputs[1][f].alpha, static_cast<size_t>(outputs[0][f].planeBytes())), 0);
    }
  }
}

// Levels set by hand keep the profile's signature; an engine that goes on
// rendering (its buffers never released) still filters the next frame with
// them, exactly as an engine that had them from the start.
TEST_F(FilterVideo, LevelsSetOnARunningEngineTakeEffectOnTheNextFrame) {
  FilterSettings settings = spatialFactorySettings();
  settings.adaptToChangingNoise = 0;
  const MovingScene scene(160, 128, 0, 0, 0, 37);
  Ring ring = scene.ring(0, stUInt8, kSigma, 9);

  NoiseProfile held;
  held.copyFrom(*profile_);
  FilterEngine engine;
  attach(engine, held, settings);
  Image first;
  ASSERT_EQ(driveAsHost(engine, ring, first), 1);

  const uint32_t signature = held.signature;
  for (auto& channel : held.levels)
    for (NoiseLevelRecord& record : channel) record.init(2.5f * record.value);
  ASSERT_EQ(held.signature, signature);
  Image second;
  ASSERT_EQ(driveAsHost(engine, ring, second), 1);

  NoiseProfile raised;
  raised.copyFrom(held);
  FilterEngine fresh;
  attach(fresh, raised, settings);
  Image warmUp, expected;
  ASSERT_EQ(driveAsHost(fresh, ring, warmUp), 1);
  ASSERT_EQ(driveAsHost(fresh, ring, expected), 1);

  EXPECT_FALSE(samePixels(first, second));
  EXPECT_TRUE(samePixels(second, expected));
}

}  // namespace
