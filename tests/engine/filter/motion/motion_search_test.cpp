/*
 * Runs the motion search and compensation on synthetic frames whose true displacement is known.
 * Window builds a centre and its shifted, noisy neighbours and hands them to MotionState, which
 * fills one output image and one record per neighbour. The tests then compare vectors, pixels,
 * records and engine progress with what the shifts predict. Where the block vectors themselves are
 * needed, searchLevelZero repeats the search on the cache that the run left behind. The worker
 * count is global state, so each test sets its own before it runs.
 */
#include "engine/filter/motion/motion_search.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

#include "engine/filter/engine/filter_engine.h"
#include "engine/filter/motion/motion_state.h"
#include "engine/filter/engine/terminate_notifier.h"
#include "engine/runtime/image.h"
#include "engine/runtime/processor_info.h"
#include "engine/runtime/window_kernels.h"
#include "motion_fixtures.h"

using namespace motion_fixtures;

namespace {

constexpr int64_t kW = 256, kH = 192;
constexpr float kSigma = 3.0f;

// A window of neighbours shifted against the centre by known vectors, each
// with its own noise.
struct Window {
  // The margin of 16 bounds the usable shifts: makeFrame reads the texture at x - shift without a
  // range check, so a shift beyond 16 on either axis would leave the texture.
  Texture texture = makeTexture(kW, kH, 16, 11);
  std::unique_ptr<Image> centre;
  std::vector<std::unique_ptr<Image>> neighbours;
  // Sized once in the constructor and never resized, because outputList keeps pointers to the
  // elements.
  std::vector<Image> outputs;
  std::vector<NeighbourMotionRecord> records;
  std::vector<Image*> neighbourList, outputList;
  Stacks stacks;

  Window(const std::vector<std::pair<int, int>>& shifts, int32_t type = stUInt8, float sigma = kSigma)
      : outputs(shifts.size()), records(shifts.size()) {
    // The centre takes noise seed 1 and the neighbours 10, 11 and so on, so no two frames share
    // their noise and a perfect match still leaves a difference.
    centre = makeFrame(texture, kW, kH, type, 0, 0, sigma, 1);
    for (size_t i = 0; i < shifts.size(); ++i) {
      neighbours.push_back(makeFrame(texture, kW, kH, type, shifts[i].first, shifts[i].second, sigma,
                                     static_cast<uint32_t>(10 + i)));
      neighbourList.push_back(neighbours.back().get());
      outputList.push_back(&outputs[i]);
    }
  }
  bool run(MotionState& state, bool fillOutside = false) {
    return state.compensateNeighbours(neighbourList.data(), outputList.data(), centre.get(), 0,
                                      static_cast<int64_t>(neighbours.size()), fillOutside, records.data(),
                                      stacks.get());
  }
};

// Level-0 vectors as the last search left them, recomputed through a
// dedicated search so that the test sees the blocks the blending used.
struct LevelZero {
  std::vector<MotionBlock> blocks;
};

// Needs a finished run on the same state, since it works on currentCache. It also leaves
// motionThreadCount at 1 in the state.
LevelZero searchLevelZero(MotionState& state, Window& w, int64_t index) {
  MotionFrameCache& cache = *state.currentCache;
  const PaddedPlane* c = state.fetchFrame(&cache, *w.centre, nullptr, nullptr, nullptr, w.stacks.get());
  const PaddedPlane* n =
      state.fetchFrame(&cache, *w.neighbours[index], nullptr, nullptr, nullptr, w.stacks.get());
  std::vector<std::vector<MotionBlock>> levels(cache.levelCount);
  // Only the first levelCount pointers are set. The count is read after both frames are fetched,
  // and the search goes from the coarsest level, levelCount - 1, down to 0.
  MotionBlock* pointers[kMotionMaxLevels];
  for (int64_t L = 0; L < cache.levelCount; ++L) {
    levels[L].assign(cache.blocksAcross[L] * cache.blocksDown[L], MotionBlock{});
    pointers[L] = levels[L].data();
  }
  state.motionThreadCount = 1;
  state.searchLevelsCpu(n, c, pointers, index, cache.levelCount - 1, 0, w.stacks.get());
  return LevelZero{levels[0]};
}

// Stops a run at a chosen poll, so a test can decide how far the work gets. The counter is atomic
// because polls may come from worker threads.
class CountingNotifier : public TerminateNotifier {
 public:
  explicit CountingNotifier(int yesAfter, MotionState* abortTarget = nullptr)
      : yesAfter(yesAfter), abortTarget(abortTarget) {}
  bool isTerminated() override {
    // Counting starts at 1, so yesAfter = 1 stops at the very first poll, and every later poll
    // gives the same reaction.
    const int n = ++calls;
    if (n < yesAfter) return false;
    if (abortTarget) {  // stops through MotionState::abort instead of answering yes
      abortTarget->abort();
      return false;
    }
    return true;
  }
  std::atomic<int> calls{0};
  int yesAfter;
  MotionState* abortTarget;
};

}  // namespace

TEST(MotionSearchTest, RecoversKnownShiftsOnReliableBlocks) {
  useVectorPaths(4);
  const std::vector<std::pair<int, int>> shifts = {{7, 0}, {-7, 3}, {0, -7}, {5, 7}, {-6, -6}, {1, -2}, {0, 0}, {-3, 6}};
  Window w(shifts);
  FilterEngine engine;
  MotionState state(&engine, 0.25f);
  ASSERT_TRUE(w.run(state));
  // The 0.25 given to the state is the progress the whole call adds to the engine, however many
  // neighbours it handles.
  EXPECT_NEAR(engine.progress(), 0.25f, 1e-5f);
  for (size_t i = 0; i < shifts.size(); ++i) {
    const LevelZero z = searchLevelZero(state, w, static_cast<int64_t>(i));
    int64_t reliable = 0, exact = 0, sumX = 0, sumY = 0;
    uint64_t costs = 0, valid = 0;
    for (const MotionBlock& b : z.blocks) {
      if (b.cost != kInvalidMotionCost) {
        costs += b.cost;
        ++valid;
      }
    }
    // The mean is an integer division over blocks with a valid cost; with no valid block it is 0
    // and no block passes the filter below.
    const uint64_t t = valid ? costs / valid : 0;
    for (const MotionBlock& b : z.blocks) {
      // A reliable block costs less than the mean but more than an eighth of it: with t = 800,
      // costs from 101 to 799 count. The 64-bit factor keeps 8 * cost from overflowing.
      if (!(b.cost != kInvalidMotionCost && b.cost < t && t < 8ull * b.cost)) continue;
      ++reliable;
      sumX += b.vx;
      sumY += b.vy;
      exact += b.vx == shifts[i].first && b.vy == shifts[i].second;
    }
    SCOPED_TRACE(testing::Message() << "shift " << shifts[i].first << "," << shifts[i].second);
    EXPECT_GE(reliable, static_cast<int64_t>(z.blocks.size()) / 3);
    // At least 95 percent of the reliable blocks must hit the shift exactly, written in integers
    // to avoid rounding.
    EXPECT_GE(exact * 100, reliable * 95) << exact << " of " << reliable;
    const NeighbourMotionRecord& r = w.records[i];
    // Integer division truncates towards zero, and the record must agree with that, also for
    // negative sums.
    EXPECT_EQ(r.meanVectorX, sumX / reliable);
    EXPECT_EQ(r.meanVectorY, sumY / reliable);
    // The expected value comes from the already truncated mean t, so the fraction lost there must
    // be missing from the record too.
    EXPECT_FLOAT_EQ(r.meanBlockCost, static_cast<float>(t) / 256.0f);
    EXPECT_EQ(r.staticDifference, kStaticDifferenceNotMeasured);
  }
}

TEST(MotionSearchTest, CompensatedNeighboursMatchTheCentreWithinTheNoise) {
  const std::vector<std::pair<int, int>> shifts = {{4, -3}, {-6, 2}};
  for (int32_t type : {stUInt8, stUInt16, stFloat}) {
    for (int64_t workers : {1, 4}) {
      useVectorPaths(workers);
      Window w(shifts, type);
      MotionState state(nullptr, 0.5f);
      ASSERT_TRUE(w.run(state));
      for (size_t i = 0; i < shifts.size(); ++i) {
        const Image& out = w.outputs[i];
        ASSERT_EQ(out.width, kW);
        ASSERT_EQ(out.sampleType, type);
        EXPECT_GT(out.signature, 1u);
        double sq = 0, sqRaw = 0;
        int64_t n = 0;
        for (int c = 0; c < 3; ++c) {
          // Leaving out 16 samples on each side keeps every compared sample's match inside the
          // neighbour, as the shifts are at most 6.
          for (int64_t y = 16; y < kH - 16; ++y) {
            for (int64_t x = 16; x < kW - 16; ++x) {
              const double d = sampleAt(out, c, x, y) - sampleAt(*w.centre, c, x, y);
              const double e = sampleAt(*w.neighbours[i], c, x, y) - sampleAt(*w.centre, c, x, y);
              sq += d * d;
              sqRaw += e * e;
              ++n;
            }
          }
        }
        // Two independent noises: sigma x sqrt(2) when the blocks line up.
        const double rms = std::sqrt(sq / n);
        // For sigma 3 the pure noise difference is about 4.24, and the limit is about 5.09.
        // sampleAt brings 16-bit samples back to the 0..255 scale, so one limit serves all types.
        EXPECT_LT(rms, 1.2 * kSigma * std::sqrt(2.0)) << "type " << type << " workers " << workers;
        // Without compensation the error must be over three times larger, which proves that the
        // texture has enough detail for the first check to mean something.
        EXPECT_GT(std::sqrt(sqRaw / n), 3 * rms);
        for (const NeighbourChannelGain& g : w.records[i].channels) EXPECT_NEAR(g.gain, 1.0f, 0.02f);
      }
    }
  }
}

TEST(MotionSearchTest, StaticDifferenceComparesWithTheNextFrameTowardsTheCentre) {
  useVectorPaths(2);
  // Window order +1, -1, +2, -2: +2 equals +1 and -2 equals -1, so they have
  // no static difference, while +-1 differ from the centre by their noise.
  Window w({{0, 0}, {3, 0}, {0, 0}, {3, 0}});
  w.neighbours[2]->copyFrom(*w.neighbours[0]);
  w.neighbours[2]->signature = 77;  // another frame with the same pixels
  w.neighbours[3]->copyFrom(*w.neighbours[1]);
  w.neighbours[3]->signature = 78;
  for (auto& r : w.records) r.measureStaticDifference = 1;
  w.records[1].measureStaticDifference = 0;
  MotionState state(nullptr, 0.25f);
  ASSERT_TRUE(w.run(state));
  // Record 0 must hold a real measurement: above zero because of the noise, and below the marker
  // for a difference that was not measured, which record 1 keeps because its request is switched
  // off.
  EXPECT_GT(w.records[0].staticDifference, 0u);
  EXPECT_LT(w.records[0].staticDifference, kStaticDifferenceNotMeasured);
  EXPECT_EQ(w.records[1].staticDifference, kStaticDifferenceNotMeasured);
  EXPECT_EQ(w.records[2].staticDifference, 0u);
  EXPECT_EQ(w.records[3].staticDifference, 0u);
}

TEST(MotionSearchTest, CancelAndAbortStopTheSearch) {
  useVectorPaths(1);  // one motion thread takes the neighbours in order
  const std::vector<std::pair<int, int>> shifts = {{1, 0}, {2, 0}, {3, 0}, {4, 0}};
  struct Case {
    int yesAfter;
    bool viaAbort;
    int done;  // neighbours finished before the stop
  } cases[] = {{1, false, 0}, {2, false, 0}, {3, false, 1}, {5, false, 2}, {3, true, 1}, {100, false, 4}};
  // The cases follow from two polls per neighbour: polls 1 and 2 belong to the first, 3 and 4 to
  // the second. Stopping at poll 2 therefore finishes none, at 3 one and at 5 two, while 100 is
  // never reached. Stopping through abort at poll 3 must give the same count as answering yes
  // there.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "yes after " << c.yesAfter << (c.viaAbort ? " via abort" : ""));
    Window w(shifts);
    for (auto& r : w.records) r.staticDifference = 5;  // untouched marker
    FilterEngine engine;
    MotionState state(&engine, 0.25f);
    CountingNotifier notifier(c.yesAfter, c.viaAbort ? &state : nullptr);
    state.cancelCallback = &notifier;
    const bool finished = w.run(state);
    EXPECT_EQ(finished, c.done == 4);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(w.outputs[i].hasBuffers, i < c.done) << i;
      // A finished neighbour overwrites the marker 5, whereas a neighbour cut short must leave its
      // record and its output untouched.
      EXPECT_EQ(w.records[i].staticDifference == 5, i >= c.done) << i;
    }
    // Progress is added per finished neighbour: one of four gives 0.0625.
    EXPECT_NEAR(engine.progress(), 0.25f * c.done / 4, 1e-6f);
  }
  // The abort flag is cleared by the next call.
  Window w(shifts);
  MotionState state(nullptr, 0.25f);
  state.abort();
  EXPECT_TRUE(w.run(state));
}

TEST(MotionSearchTest, SmallFramesAndNoMatch) {
  useVectorPaths(2);
  // A 16 x 16 frame: one level, one block, no 32 x 32 refinement.
  Texture t = makeTexture(16, 16, 8, 3);
  // The neighbour is shifted by (1, 1), yet the record reports a zero mean vector, because a
  // block's cost cannot be below a mean made of that cost alone.
  auto centre = makeFrame(t, 16, 16, stUInt8, 0, 0, 1.0f, 1);
  auto neighbour = makeFrame(t, 16, 16, stUInt8, 1, 1, 1.0f, 2);
  Image out;
  Image* n[1] = {neighbour.get()};
  Image* o[1] = {&out};
  NeighbourMotionRecord record{};
  Stacks stacks;
  MotionState state(nullptr, 0.25f);
  ASSERT_TRUE(state.compensateNeighbours(n, o, centre.get(), 0, 1, false, &record, stacks.get()));
  EXPECT_EQ(state.caches[0].levelCount, 1);
  EXPECT_EQ(out.width, 16);
  // A single block is never below the mean cost: no reliable block, mean vector 0.
  EXPECT_EQ(record.meanVectorX, 0);
  EXPECT_EQ(record.meanVectorY, 0);

  // Step search: a start more than 8 samples outside finds nothing.
  const PaddedPlane& level = state.caches[0].levels[0][0];
  int64_t x, y;
  uint32_t cost;
  // With the start out of range, both the return value and the cost output carry the invalid
  // marker; x and y are not checked here.
  EXPECT_EQ(MotionState::stepSearch(&level, level.origin, 16, sad16x16, -9, 0, 2, &x, &y, &cost),
            kInvalidMotionCost);
  EXPECT_EQ(cost, kInvalidMotionCost);
  // The block is taken from the very plane being searched, so the zero vector matches perfectly
  // and the search must stay there.
  EXPECT_EQ(MotionState::stepSearch(&level, level.origin, 16, sad16x16, 0, 0, 2, &x, &y, &cost), 0u);
  EXPECT_EQ(cost, 0u);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);
  // From (3, -3) the descent (step 2, then 1) reaches the exact match.
  EXPECT_GT(MotionState::stepSearch(&level, level.origin, 16, sad16x16, 3, -3, 2, &x, &y, &cost), 0u);
  // The start (3, -3) is 3 + 3 = 6 steps from the match at (0, 0), so this demands that the search
  // does not end farther away than it began.
  EXPECT_LE(std::abs(x) + std::abs(y), 6);

  // Bad input is refused before anything is touched.
  auto small = makeFrame(t, 15, 16, stUInt8, 0, 0, 0.0f, 1);
  // Three refusals follow: a centre narrower than one block, a neighbour whose size differs from
  // the centre's, and a count of 11.
  Image* ns[1] = {small.get()};
  EXPECT_THROW(state.compensateNeighbours(ns, o, small.get(), 0, 1, false, &record, stacks.get()),
               std::invalid_argument);
  EXPECT_THROW(state.compensateNeighbours(ns, o, centre.get(), 0, 1, false, &record, stacks.get()),
               std::invalid_argument);
  // The arrays hold one entry each, so the count has to be refused before any entry past the first
  // is read.
  EXPECT_THROW(state.compensateNeighbours(n, o, centre.get(), 0, 11, false, &record, stacks.get()),
               std::invalid_argument);
}

TEST(MotionSearchTest, PredictionAndCandidatesFromTheCoarserLevel) {
  useVectorPaths(1);
  // One neighbour shifted by 6 to the right: the coarsest level finds 3 (or
  // less), and the finer levels refine the doubled prediction to 6.
  Window w({{6, -4}});
  MotionState state(nullptr, 0.25f);
  ASSERT_TRUE(w.run(state));
  // Given the truncated mean, the horizontal average must lie from 6 up to but not including 7, so
  // even a few blocks short of 6 with none above would fail.
  EXPECT_EQ(w.records[0].meanVectorX, 6);
  EXPECT_EQ(w.records[0].meanVectorY, -4);
}
