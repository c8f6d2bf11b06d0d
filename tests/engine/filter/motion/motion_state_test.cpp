/*
 * Exercises the frame caches behind neighbour motion compensation by running a stage on small
 * synthetic frames and then reading the state's internals directly. Most tests build a fixture
 * whose constructor runs one stage; that run gives a cache its geometry, fills slots for centre
 * and neighbour and sets the request flag that a later push depends on. Expected pixels come from
 * slow reference code in the tests, so cached pyramids, weights and block means are checked
 * against independent arithmetic. Pushes and fetches meet in the same slots, which are identified
 * by frame signature. The last two tests cover the lock table and the engine's handling of its
 * motion state.
 */
#include "engine/filter/motion/motion_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "engine/filter/engine/filter_engine.h"
#include "engine/runtime/image.h"
#include "engine/runtime/processor_info.h"
#include "motion_fixtures.h"

using namespace motion_fixtures;

namespace {

// Runs one motion stage of a single neighbour so that the first (or, for
// field 2, the second) cache takes the frames' geometry.
struct Prepared {
  Texture texture;
  std::unique_ptr<Image> centre, neighbour;
  Image output;
  NeighbourMotionRecord record{};
  Stacks stacks;
  // There is no engine behind this state, so the stages run with a null engine pointer.
  MotionState state{nullptr, 0.25f};

  // The order matters: both frames must exist before the stage runs, because the stage sizes the
  // cache and stores them. The stage's result is not looked at here; tests that need a successful
  // stage call run again and assert it.
  Prepared(int64_t w, int64_t h, int32_t type = stUInt8, int field = 0) : texture(makeTexture(w, h, 8, 7)) {
    useVectorPaths(2);
    centre = makeFrame(texture, w, h, type, 0, 0, 2.0f, 1);
    neighbour = makeFrame(texture, w, h, type, 1, 0, 2.0f, 2);
    run(field, 1);
  }
  // The pointer arrays hold one entry each, so count must not exceed 1. The two-neighbour case
  // further down builds its own arrays and calls the state directly.
  bool run(int field, int64_t count) {
    Image* n[1] = {neighbour.get()};
    Image* o[1] = {&output};
    return state.compensateNeighbours(n, o, centre.get(), field, count, false, &record, stacks.get());
  }
  // A slot with frame id 0 counts as empty, so test frames need nonzero signatures to be seen
  // here.
  int64_t usedSlots(int cacheIndex = 0) const {
    const MotionFrameCache& c = state.caches[cacheIndex];
    int64_t used = 0;
    for (int64_t s = 0; s < c.slotCount; ++s) used += c.frameIds[s] != 0;
    return used;
  }
};

// The structure of one level by the definition: 128 + mean of the mirrored
// 17 x 17 neighbourhood (horizontal mean first, both truncated) - sample.
std::vector<uint8_t> referenceStructure(const std::vector<uint8_t>& b, int64_t w, int64_t h) {
  // Reflects about the edge sample without repeating it: with n = 40, index -1 gives 1 and index
  // 40 gives 38. It reflects once only, so with a reach of 8 each side must be at least 9 samples
  // long.
  auto mirror = [](int64_t i, int64_t n) { return i < 0 ? -i : (i >= n ? 2 * (n - 1) - i : i); };
  std::vector<uint8_t> horizontal(w * h), out(w * h);
  for (int64_t y = 0; y < h; ++y) {
    for (int64_t x = 0; x < w; ++x) {
      uint32_t s = 0;
      for (int64_t k = -8; k <= 8; ++k) s += b[y * w + mirror(x + k, w)];
      // Multiplying by 3855 and shifting by 16 stands in for a division by 17, and it falls just
      // short because 17 * 3855 is 65535. A flat row of 100 sums to 1700 and yields 99, not 100.
      // The reference has to keep this truncation to match the pyramid byte for byte.
      horizontal[y * w + x] = static_cast<uint8_t>((s * 3855u) >> 16);
    }
  }
  for (int64_t y = 0; y < h; ++y) {
    for (int64_t x = 0; x < w; ++x) {
      uint32_t s = 0;
      for (int64_t k = -8; k <= 8; ++k) s += horizontal[mirror(y + k, h) * w + x];
      // Signed arithmetic is needed since the difference can leave the byte range both ways. On a
      // flat area of 100 the two truncated means give 98, so the result is 128 + 98 - 100 = 126.
      const int32_t v = 128 + static_cast<int32_t>((s * 3855u) >> 16) - b[y * w + x];
      out[y * w + x] = static_cast<uint8_t>(std::clamp(v, 0, 255));
    }
  }
  return out;
}

}  // namespace

TEST(MotionStateTest, LevelsFollowTheFrameSize) {
  // The expected counts fit halving the shorter side for as long as it stays at 16 or more: 64,
  // 32, 16 makes three levels, 40, 20 makes two, and 31 would drop to 15, so it keeps one.
  struct Case {
    int64_t w, h, levels;
  } cases[] = {{16, 16, 1}, {31, 64, 1}, {64, 64, 3}, {100, 40, 2}, {40, 100, 2}};
  for (const Case& c : cases) {
    Prepared p(c.w, c.h);
    const MotionFrameCache& cache = p.state.caches[0];
    EXPECT_EQ(cache.levelCount, c.levels) << c.w << "x" << c.h;
    // One neighbour gives three slots, one more than the centre and neighbour occupy, which leaves
    // room for a pushed frame. Two neighbours give four in the rebuild test below.
    EXPECT_EQ(cache.slotCount, 3);
    // Block counts round up, so a width of 100 needs 7 blocks and a width of 31 needs 2.
    EXPECT_EQ(cache.blocksAcross[0], (c.w + 15) / 16);
    EXPECT_EQ(cache.blocksDown[0], (c.h + 15) / 16);
    for (int64_t l = 1; l < cache.levelCount; ++l) {
      EXPECT_EQ(cache.levels[0][l].width, cache.levels[0][l - 1].width / 2);
      EXPECT_EQ(cache.levels[0][l].border, 8);
    }
  }
}

TEST(MotionStateTest, WeightPlaneHoldsReciprocalWeightSums) {
  Prepared p(64, 48);
  const MotionFrameCache& cache = p.state.caches[0];
  const PaddedPlane& wp = cache.weightPlane;
  // The element size is asserted first because the rows below are read as 16-bit values.
  ASSERT_EQ(wp.bytesPerSample, 2);
  // A corner is reached by one window at weight w(8, 8) = 4.
  EXPECT_EQ(wp.row<uint16_t>(0)[0], 65664 / 4);
  // Inside, away from the last block row and column, four windows add up to 14..16.
  for (int64_t y = 8; y < 24; ++y) {
    for (int64_t x = 8; x < 40; ++x) {
      const uint16_t r = wp.row<uint16_t>(y)[x];
      // The stored value falls as the weight sum grows, so a sum of 16 gives the lower bound 4104
      // and a sum of 14 the upper bound 4690.
      EXPECT_GE(r, 65664 / 16) << x << "," << y;
      EXPECT_LE(r, 65664 / 14) << x << "," << y;
    }
  }
  // Every row points at the first row of equal contents.
  for (int64_t y = 0; y < wp.height; ++y) {
    const uint8_t* shared = cache.weightRows[y];
    EXPECT_EQ(std::memcmp(shared, wp.row<uint8_t>(y), static_cast<size_t>(wp.rowBytes)), 0);
    // Walks down from row 0 to the shared row and requires each row passed on the way to differ,
    // which proves the shared one is the first match. The assertion on k also ends the loop if the
    // pointer matches no row before y.
    for (int64_t k = 0; wp.row<uint8_t>(k) != shared; ++k) {
      ASSERT_LT(k, y);
      EXPECT_NE(std::memcmp(wp.row<uint8_t>(k), wp.row<uint8_t>(y), static_cast<size_t>(wp.rowBytes)), 0);
    }
  }
  EXPECT_EQ(cache.weightRows[24], wp.row<uint8_t>(8));  // the block pattern repeats every 16 rows

  Prepared p16(64, 48, stUInt16);
  // Dividing before doubling keeps the constant within 32 bits; 2147483712 * 2 would wrap. The
  // expected value is 1073741856.
  EXPECT_EQ(p16.state.caches[0].weightPlane.row<uint32_t>(0)[0], (2147483712u / 4) * 2);
  // Float weights are plain reciprocals, so the corner weight of 4 becomes 0.25.
  Prepared pf(64, 48, stFloat);
  EXPECT_EQ(pf.state.caches[0].weightPlane.row<float>(0)[0], 0.25f);
}

TEST(MotionStateTest, BlockMeansOfTheLastColumnOverlap) {
  Prepared p(40, 40);
  float* means[3];
  // The centre is already cached from the preparation, so this fetch serves to obtain the three
  // mean arrays.
  p.state.fetchFrame(&p.state.caches[0], *p.centre, &means[0], &means[1], &means[2], p.stacks.get());
  for (int c = 0; c < 3; ++c) {
    for (int64_t k = 0; k < 3; ++k) {
      // A width of 40 needs three blocks, but a third one starting at 32 would run past the edge.
      // It is moved back to 24 and shares columns 24 to 31 with the second block; the last block
      // row is moved in the same way.
      const int64_t left = std::min<int64_t>(16 * k, 24);
      const int64_t top = 24;  // last block row
      double sum = 0;
      for (int64_t y = top; y < top + 16; ++y)
        for (int64_t x = left; x < left + 16; ++x) sum += sampleAt(*p.centre, c, x, y);
      // Means are stored row by row, three per block row, so the last row starts at index 6.
      EXPECT_FLOAT_EQ(means[c][2 * 3 + k], static_cast<float>(sum / 256.0)) << c << " " << k;
    }
  }
}

TEST(MotionStateTest, PyramidLevelsHoldTheStructureImage) {
  for (int32_t type : {stUInt8, stUInt16, stFloat}) {
    Prepared p(72, 40, type);
    const PaddedPlane* levels = p.state.fetchFrame(&p.state.caches[0], *p.centre, nullptr, nullptr, nullptr,
                                                   p.stacks.get());
    const int64_t w = 72, h = 40;
    std::vector<uint8_t> b(w * h);
    for (int64_t y = 0; y < h; ++y) {
      for (int64_t x = 0; x < w; ++x) {
        // The planes are indexed with the frame width as row stride, so this reference relies on
        // rows without padding.
        const int64_t i = y * w + x;
        if (type == stUInt8) {
          auto* q = reinterpret_cast<uint8_t* const*>(p.centre->planes);
          b[i] = static_cast<uint8_t>((q[0][i] + 2 * q[1][i] + q[2][i]) >> 2);
        } else if (type == stUInt16) {
          auto* q = reinterpret_cast<uint16_t* const*>(p.centre->planes);
          // The shift by 10 combines the division by 4 with the reduction from 16 to 8 bits: three
          // samples of 25600 sum to 102400 and give 100.
          b[i] = static_cast<uint8_t>((q[0][i] + 2 * q[1][i] + q[2][i]) >> 10);
        } else {
          auto* q = reinterpret_cast<float* const*>(p.centre->planes);
          // Float input is rounded to the nearest integer, unlike the truncated integer types, and
          // clamped before the cast because a float sample may lie outside the byte range.
          b[i] = static_cast<uint8_t>(std::clamp(std::nearbyint((2 * q[1][i] + q[0][i] + q[2][i]) * 0.25f), 0.0f, 255.0f));
        }
      }
    }
    // Level 1 is the truncated 2 x 2 mean of level 0's brightness.
    std::vector<uint8_t> b1((w / 2) * (h / 2));
    for (int64_t y = 0; y < h / 2; ++y)
      for (int64_t x = 0; x < w / 2; ++x)
        b1[y * (w / 2) + x] = static_cast<uint8_t>(
            (b[2 * y * w + 2 * x] + b[2 * y * w + 2 * x + 1] + b[(2 * y + 1) * w + 2 * x] + b[(2 * y + 1) * w + 2 * x + 1]) >> 2);
    // Each level's structure is computed from that level's own brightness. Shrinking the structure
    // of level 0 instead would give different bytes.
    const std::vector<uint8_t> s0 = referenceStructure(b, w, h);
    const std::vector<uint8_t> s1 = referenceStructure(b1, w / 2, h / 2);
    ASSERT_EQ(p.state.caches[0].levelCount, 2);
    for (int64_t y = 0; y < h; ++y)
      for (int64_t x = 0; x < w; ++x) ASSERT_EQ(levels[0].row<uint8_t>(y)[x], s0[y * w + x]) << type << " " << x << "," << y;
    for (int64_t y = 0; y < h / 2; ++y)
      for (int64_t x = 0; x < w / 2; ++x) ASSERT_EQ(levels[1].row<uint8_t>(y)[x], s1[y * (w / 2) + x]) << x << "," << y;
    // Borders are mirrored.
    EXPECT_EQ(levels[0].row<uint8_t>(-3)[-5], levels[0].row<uint8_t>(3)[5]);
    // Row 41 of 40 reflects to row 37 and column 72 of 72 to column 70.
    EXPECT_EQ(levels[0].row<uint8_t>(h + 1)[w], levels[0].row<uint8_t>(h - 3)[w - 2]);
  }
}

TEST(MotionStateTest, PushTakesOneSlotPerSignatureAndChecksGeometry) {
  Prepared p(64, 48);
  EXPECT_EQ(p.usedSlots(), 2);  // centre and neighbour
  Texture t = makeTexture(64, 48, 8, 9);
  auto lookAhead = makeFrame(t, 64, 48, stUInt8, 0, 0, 2.0f, 3);
  // Only a requested frame is taken: the flag is 1 from the preparation on.
  p.state.clearFrameRequests();
  p.state.pushFrame(*lookAhead, 0);
  EXPECT_EQ(p.usedSlots(), 2);
  ASSERT_TRUE(p.run(0, 1));
  EXPECT_EQ(p.state.isFrameRequested(0), 1);
  p.state.pushFrame(*lookAhead, 0);
  EXPECT_EQ(p.usedSlots(), 3);
  p.state.pushFrame(*lookAhead, 0);  // already cached
  EXPECT_EQ(p.usedSlots(), 3);
  // This frame differs in width and the next one in sample type, though its size matches. After
  // both pushes the cache still counts three frames.
  auto other = makeFrame(makeTexture(48, 48, 8, 1), 48, 48, stUInt8, 0, 0, 2.0f, 4);
  p.state.pushFrame(*other, 0);
  auto deep = makeFrame(t, 64, 48, stUInt16, 0, 0, 2.0f, 5);
  p.state.pushFrame(*deep, 0);
  EXPECT_EQ(p.usedSlots(), 3);

  // The pushed frame is found during the next stage and keeps its pyramid.
  const MotionFrameCache& cache = p.state.caches[0];
  const int64_t slot = std::find(cache.frameIds, cache.frameIds + 3, lookAhead->signature) - cache.frameIds;
  // Remembers the plane's address so that the check after the next stage can tell a reused pyramid
  // from one moved or built elsewhere.
  const uint8_t* plane = cache.levels[slot][0].base;
  // Steps the window forward by one frame. The old neighbour must move to the centre first, or the
  // second assignment would destroy it.
  p.centre = std::move(p.neighbour);
  p.neighbour = std::move(lookAhead);
  ASSERT_TRUE(p.run(0, 1));
  EXPECT_EQ(cache.frameIds[slot], p.neighbour->signature);
  EXPECT_EQ(cache.levels[slot][0].base, plane);
  EXPECT_EQ(cache.useCounts[slot], 1);
}

TEST(MotionStateTest, ConcurrentPushAndFetchShareOneSlot) {
  for (int round = 0; round < 8; ++round) {
    Prepared p(128, 96);
    auto lookAhead = makeFrame(p.texture, 128, 96, stUInt8, 2, 1, 2.0f, 100 + round);
    const PaddedPlane* fetched = nullptr;
    // The preparation stage has set the request flag, so this push is accepted and competes with
    // the fetch for the same signature. Thread timing varies, hence the repeated rounds.
    std::thread host([&] { p.state.pushFrame(*lookAhead, 0); });
    std::thread motion([&] {
      fetched = p.state.fetchFrame(&p.state.caches[0], *lookAhead, nullptr, nullptr, nullptr, &p.stacks.get()[1]);
    });
    // Both joins must come before the checks, since fetched and the slot ids are plain data
    // written by the threads.
    host.join();
    motion.join();
    EXPECT_EQ(p.usedSlots(), 3);
    const MotionFrameCache& cache = p.state.caches[0];
    int64_t slot = std::find(cache.frameIds, cache.frameIds + 3, lookAhead->signature) - cache.frameIds;
    ASSERT_LT(slot, 3);
    EXPECT_EQ(fetched, cache.levels[slot]);
    EXPECT_EQ(cache.busy[slot].load(), 0);
    // The fetch returned a finished pyramid: the same one another state builds alone.
    Prepared q(128, 96);
    const PaddedPlane* fresh =
        q.state.fetchFrame(&q.state.caches[0], *lookAhead, nullptr, nullptr, nullptr, q.stacks.get());
    // Compares whole rows including the 8-sample border on all sides: rows -8 to 103, each 128 +
    // 16 bytes.
    for (int64_t y = -8; y < 96 + 8; ++y)
      ASSERT_EQ(std::memcmp(fresh[0].row<uint8_t>(y) - 8, fetched[0].row<uint8_t>(y) - 8, 128 + 16), 0);
  }
}

TEST(MotionStateTest, RebuildsAndEmptiesCaches) {
  Prepared p(64, 48);
  const uint32_t neighbourId = p.neighbour->signature;
  // Same geometry: the window's slots are kept.
  ASSERT_TRUE(p.run(0, 1));
  EXPECT_EQ(p.usedSlots(), 2);
  // Fields use the second cache; the first keeps its frames.
  ASSERT_TRUE(p.run(2, 1));
  EXPECT_EQ(p.state.currentCache, &p.state.caches[1]);
  EXPECT_EQ(p.usedSlots(1), 2);
  EXPECT_EQ(p.state.isFrameRequested(2), 1);
  // No stage here ran with field 1, so this answer comes from the stages for fields 0 and 2.
  EXPECT_EQ(p.state.isFrameRequested(1), 1);
  p.state.clearFrameRequests();
  EXPECT_EQ(p.state.isFrameRequested(0), 0);
  EXPECT_EQ(p.state.isFrameRequested(2), 0);
  // A whole frame frees the second cache.
  ASSERT_TRUE(p.run(0, 1));
  EXPECT_EQ(p.state.caches[1].width, 0);
  EXPECT_EQ(p.state.caches[1].levels[0][0].base, nullptr);
  EXPECT_EQ(p.state.caches[1].weightRows, nullptr);
  // Another neighbour count rebuilds the first cache and drops its frames.
  Image* n[2] = {p.neighbour.get(), p.neighbour.get()};
  Image out2[2];
  Image* o[2] = {&out2[0], &out2[1]};
  NeighbourMotionRecord records[2] = {};
  ASSERT_TRUE(p.state.compensateNeighbours(n, o, p.centre.get(), 0, 2, false, records, p.stacks.get()));
  EXPECT_EQ(p.state.caches[0].slotCount, 4);
  EXPECT_EQ(p.usedSlots(), 2);
  EXPECT_NE(std::find(p.state.caches[0].frameIds, p.state.caches[0].frameIds + 4, neighbourId),
            p.state.caches[0].frameIds + 4);
}

TEST(MotionStateTest, DeviceLocksAreBoundsChecked) {
  MotionState state(nullptr, 0.5f);
  // Valid indices run from 0 to 15; one step outside at either end gives null, so callers can test
  // the result.
  EXPECT_EQ(state.deviceLock(-1), nullptr);
  EXPECT_EQ(state.deviceLock(16), nullptr);
  EXPECT_EQ(state.deviceLock(0), &state.deviceLocks[0]);
  EXPECT_EQ(state.deviceLock(15), &state.deviceLocks[15]);
}

TEST(MotionStateTest, EngineOwnsAndAbortsTheMotionState) {
  FilterEngine engine;
  EXPECT_EQ(engine.motionState.load(), nullptr);
  MotionState* m = engine.ensureMotionState(0.25f);
  // A second call returns the existing state and ignores the new share, which is why progressShare
  // stays at 0.25.
  EXPECT_EQ(engine.ensureMotionState(0.5f), m);
  EXPECT_EQ(m->progressShare, 0.25f);
  EXPECT_EQ(m->engine, &engine);
  engine.abort();
  EXPECT_EQ(m->abortFlag.load(), 1);
  m->gpuErrorFlag.store(1);
  engine.clearGpuErrorFlag();
  EXPECT_EQ(m->gpuErrorFlag.load(), 0);
  // The pointer m must not be used from here on, as the engine has dropped the state. The repeated
  // release below checks that having none is accepted.
  engine.releaseBuffers();
  EXPECT_EQ(engine.motionState.load(), nullptr);
  engine.releaseBuffers();
  EXPECT_EQ(engine.neighbourRecords[9].staticDifference, 0u);
}
