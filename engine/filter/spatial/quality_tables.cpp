/*
 * Holds the constant settings of the directional stage by quality index, and small helpers that
 * choose the inner part of a map, poll for cancellation and apply a linear ramp to an array. The
 * table is read-only data, and the helpers keep no state between calls.
 */
#include "engine/filter/spatial/quality_tables.h"

#include "engine/filter/engine/terminate_notifier.h"
#include "engine/runtime/vector_kernels.h"

namespace {

// Angles of the slopes 0, 1/4, 1/2, 3/4, 1, 4/3, 2 and 4 and their mirror images.
constexpr float kA0 = 0.0f;
// Radians. The kM values are pi minus their kA partners, for example kM4 = 3.1416 - 1.3258 =
// 1.8158, so the directions cover a half turn from 0 up to but excluding pi.
constexpr float kA14 = 0.24497867f;
constexpr float kA12 = 0.4636476f;
constexpr float kA34 = 0.6435011f;
constexpr float kA1 = 0.7853982f;
constexpr float kA43 = 0.9272952f;
constexpr float kA2 = 1.1071488f;
constexpr float kA4 = 1.3258177f;
constexpr float kA90 = 1.5707964f;
constexpr float kM4 = 1.815775f;
constexpr float kM2 = 2.0344439f;
constexpr float kM43 = 2.2142975f;
constexpr float kM1 = 2.3561945f;
constexpr float kM34 = 2.4980915f;
constexpr float kM12 = 2.6779451f;
constexpr float kM14 = 2.896614f;

using Record = DirectionalQualityRecord;

constexpr Record::Scale kScaleOff{0, 0, 0, 0.0f};
constexpr Record::Scale kFine{4, 1, 8, 0.08f};
constexpr Record::Scale kMiddle{6, 2, 12, 0.053f};
constexpr Record::Scale kCoarse{12, 2, 24, 0.026f};
constexpr Record::Region kRegionOff{0, 0};

}  // namespace

// The last number of a record equals its count of listed angles. Shorter lists leave zeros behind
// them, and zero is also the valid angle kA0, so entries past that count can't be recognised by
// value.
const DirectionalQualityRecord directionalQualityTable[kQualityIndexCount + 1] = {
    // Quality 0: no directional stage.
    {false, 1.0f, {}, {}, {}, {kScaleOff, kScaleOff, kScaleOff}, {kRegionOff, kRegionOff, kRegionOff}, 0},
    // Quality 1: the two axes and the two diagonals.
    {false,
     1.0f,
     {kA0, kA90, kA1, kM1},
     {-1, -1, -1, -1},
     {1, 1, 1, 1},
     {kFine, kScaleOff, kScaleOff},
     {{6, 4}, kRegionOff, kRegionOff},
     4},
    // Quality 2: adds the slopes 1/2 and 2 and their mirror images.
    {false,
     1.0f,
     {kA0, kA90, kA1, kM1, kA12, kM2, kA2, kM12},
     {-1, -1, -1, -1, 0, 1, 1, 0},
     {1, 1, 1, 1, 1, 1, 1, 1},
     {kFine, kScaleOff, kScaleOff},
     {{8, 4}, kRegionOff, kRegionOff},
     8},
    // Quality 3: sixteen directions in angle order and the middle scale.
    {true,
     0.5f,
     {kA0, kA14, kA12, kA34, kA1, kA43, kA2, kA4, kA90, kM4, kM2, kM43, kM1, kM34, kM12, kM14},
     {0, 0, 0, 4, 4, 4, 8, 8, 8, 8, 8, 12, 12, 12, 0, 0},
     {2, 2, 1, 2, 2, 2, 1, 2, 2, 2, 1, 2, 2, 2, 1, 2},
     {kFine, kMiddle, kScaleOff},
     {{16, 4}, {24, 6}, kRegionOff},
     16},
    // Quality 4: as quality 3, with the coarse scale.
    {true,
     0.5f,
     {kA0, kA14, kA12, kA34, kA1, kA43, kA2, kA4, kA90, kM4, kM2, kM43, kM1, kM34, kM12, kM14},
     {0, 0, 0, 4, 4, 4, 8, 8, 8, 8, 8, 12, 12, 12, 0, 0},
     {2, 2, 1, 2, 2, 2, 1, 2, 2, 2, 1, 2, 2, 2, 1, 2},
     {kFine, kMiddle, kCoarse},
     {{16, 4}, {24, 6}, {48, 12}},
     16},
    // End record: no directions, every radius 0.
    {false, 0.0f, {}, {}, {}, {kScaleOff, kScaleOff, kScaleOff}, {kRegionOff, kRegionOff, kRegionOff}, 0},
};

// Trims the margin from all sides, then gives it back one sample per side until the area holds 8 *
// block samples. For a 20 x 20 map, margin 8 and block 4, the 4 x 4 centre has 16 of the 32
// needed; one step gives 6 x 6 at (7, 7), which is enough.
void selectInnerRegion(InnerRegion* region, int64_t width, int64_t height, int64_t margin, int64_t block) {
  if (margin < 0) margin = 0;  // a margin never widens the plane
  // Capping at (height - 1) / 2 leaves at least one row of a non-empty map: 7 rows allow margin 3
  // and keep 1, 8 rows allow 3 and keep 2.
  int64_t mv = margin < (height - 1) / 2 ? margin : (height - 1) / 2;
  int64_t mh = margin < (width - 1) / 2 ? margin : (width - 1) / 2;
  if (mv < 0) mv = 0;  // empty maps
  if (mh < 0) mh = 0;
  bool reduced = mv < margin || mh < margin;
  bool wholePlane = false;
  int64_t iw = width - 2 * mh;
  int64_t ih = height - 2 * mv;
  const int64_t needed = 8 * block;
  while (iw * ih < needed) {
    // Every pass shrinks at least one margin or leaves the loop, so it ends. With mh used up but
    // mv left, neither branch applies and the rows alone grow.
    if (mh > 0) {
      --mh;
      iw += 2;
      reduced = true;
    } else if (mv == 0) {
      // Set only if the map without margins is still too small; a region that grew to the full map
      // with enough samples leaves it false.
      wholePlane = true;
      break;
    }
    if (mv > 0) {
      --mv;
      ih += 2;
      reduced = true;
    }
  }
  region->row = mv;
  region->column = mh;
  region->width = iw;
  region->height = ih;
  region->count = iw * ih;
  region->wholePlane = wholePlane;
  region->reduced = reduced;
}

// A null slot means that no one can cancel, so the answer is false.
bool isCancelRequested(TerminateNotifier* slot) { return slot != nullptr && slot->isTerminated(); }

// The ramp's second end is a multiple of the first: threshold 2 and factor 3 place the ends at 2
// and 6.
void rampArray(const float* src, float* dst, int64_t n, float threshold, float factor, float valueAtThreshold,
               float valueAtMultiple) {
  remapRangeClampArray(src, dst, n, threshold, threshold * factor, valueAtThreshold, valueAtMultiple);
}
