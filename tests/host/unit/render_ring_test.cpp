/*
 * Checks the bookkeeping by which a render can reuse frames from the one before it. Images sit in
 * a ring of pointers that is rotated by one time step, a slot counts only if it matches the
 * current frame, and a record for each ring tells whether two renders were consecutive. The
 * temporal radius from the clip's block is limited so that the window and its look-ahead slot fit
 * into the ring.
 */
#include "host/render_ring.h"

#include <gtest/gtest.h>

#include "engine/runtime/image.h"
#include "host/sequence_data.h"
#include "host/sequence_runtime_state.h"

namespace {

TEST(RenderRing, RotationKeepsEveryFrameOnItsTimeAfterAConsecutiveRender) {
  for (int64_t r = 0; r <= kMaxTemporalRadius; ++r) {
    SCOPED_TRACE(r);
    Image images[kRingSlots];
    Image* ring[kRingSlots];
    for (int i = 0; i < kRingSlots; ++i) ring[i] = &images[i];
    // Only pointers move. With r = 2, slots 0 to 4 then hold images 1 to 5, and image 0 goes to
    // slot 5 to be refilled. The largest radius thus needs 2 * r + 2 slots.
    rotateRing(ring, r);
    if (r == 0) {
      for (int i = 0; i < kRingSlots; ++i) EXPECT_EQ(ring[i], &images[i]);
      continue;
    }
    // The frame at offset k + 1 of the last render is at offset k now; the
    // old first slot waits in the look-ahead slot, slots past it stay.
    for (int64_t k = 0; k <= 2 * r; ++k) EXPECT_EQ(ring[k], &images[k + 1]);
    EXPECT_EQ(ring[2 * r + 1], &images[0]);
    EXPECT_EQ(images[0].signature, 1u);  // stale until the look-ahead frame arrives
    for (int64_t k = 2 * r + 2; k < kRingSlots; ++k) EXPECT_EQ(ring[k], &images[k]);
  }
}

TEST(RenderRing, SlotUsability) {
  Image current;
  current.allocate(16, 8, stUInt16, false, true, false);
  current.fillZero();
  current.updateSignature();
  struct Case {
    const char* what;
    int64_t width, height;
    int32_t type;
    bool buffers;
    uint32_t signature;
    bool usable;
  } cases[] = {
      {"same", 16, 8, stUInt16, true, 0x1234, true},     {"no buffers", 16, 8, stUInt16, false, 0x1234, false},
      {"stale", 16, 8, stUInt16, true, 1, false},       {"other type", 16, 8, stFloat, true, 0x1234, false},
      {"other width", 17, 8, stUInt16, true, 0x1234, false}, {"other height", 16, 9, stUInt16, true, 0x1234, false},
  };
  for (const Case& c : cases) {
    Image slot;
    if (c.buffers) slot.allocate(c.width, c.height, c.type, false, true, false);
    // Set by hand after the allocation, so each row fails for its named reason alone; the slot
    // without buffers has a valid signature.
    slot.signature = c.signature;
    EXPECT_EQ(slotUsable(slot, current), c.usable) << c.what;
  }
}

TEST(RenderRing, ConsecutiveRendersPerRing) {
  SequenceRuntimeState state;
  // The arguments after the state are ring, time, step and radius. A render is consecutive if its
  // ring's last time plus the step gives the new time and the radius is unchanged; a first render
  // never is.
  EXPECT_FALSE(recordRender(state, 0, 10, 1, 2));
  EXPECT_TRUE(recordRender(state, 0, 11, 1, 2));
  EXPECT_FALSE(recordRender(state, 0, 13, 1, 2));  // a jump
  EXPECT_FALSE(recordRender(state, 0, 14, 1, 3));  // a new radius
  EXPECT_TRUE(recordRender(state, 0, 16, 2, 3));   // field renders step by 2
  EXPECT_FALSE(recordRender(state, 1, 17, 1, 3));  // the lower-field ring keeps its own history
  EXPECT_EQ(state.lastTime[0], 16);
  EXPECT_EQ(state.lastTime[1], 17);
  forgetRender(state, 0);  // a render that ended early
  // 18 is 16 + 2 with the same radius and would have counted as consecutive, had the ring not been
  // forgotten.
  EXPECT_FALSE(recordRender(state, 0, 18, 2, 3));
  EXPECT_TRUE(recordRender(state, 1, 18, 1, 3));
  EXPECT_EQ(ringIndexForField(2), 1);
  EXPECT_EQ(ringIndexForField(1), 0);
  EXPECT_EQ(ringIndexForField(0), 0);
}

TEST(RenderRing, RadiusFromTheBlockStaysWithinTheRing) {
  SequenceData* block = new SequenceData{};
  SequenceRuntimeState state(block);
  const struct {
    uint8_t on;
    int32_t stored;
    int64_t radius;
  } cases[] = {{1, 2, 2}, {1, 5, 5}, {1, 6, 5}, {1, 1000000, 5}, {1, 0, 1}, {1, -3, 1}, {0, 40, 0}};
  // With the filter on, the stored radius is held within 1 to 5: 6 gives 5 and -3 gives 1. With it
  // off the render radius is 0, yet the setting itself is still limited.
  for (const auto& c : cases) {
    block->clipSettings = factoryFilterSettings;
    block->clipSettings.temporalFilterOn = c.on;
    block->clipSettings.temporalRadius = c.stored;
    refreshStateSettings(state, *block);
    EXPECT_EQ(renderRadius(*state.settings), c.radius) << c.stored;
    EXPECT_GE(state.settings->temporalRadius, 1);
    EXPECT_LE(state.settings->temporalRadius, kMaxTemporalRadius);
  }
  delete block;
}

}  // namespace
