#pragma once
// The block-matching (SAD) filter of one pyramid level of one colour plane,
// on the processor: pattern passes that remove components repeating at
// measured offsets, two block-matching rounds (16 x 16 and 32 x 32 blocks)
// that subtract the block-matched estimate of what is found, and the
// measurement of the statistics both use from a plane of pure noise.
//
// Planes are packed float arrays of width x height samples (row stride =
// width). Every buffer comes from the context's GrowingMemoryStack; each call
// gives back exactly what it took, also when it returns early or throws.
// One context per thread; the only shared data are the search tables.
#include <cstdint>

#include "engine/filter/spatial/padded_plane.h"
#include "engine/filter/blockmatch/sad_filter_params.h"

class GrowingMemoryStack;
class MemoryStackScope;
class TerminateNotifier;

// Fixed configuration of one block-matching round (round 0: 16 x 16 blocks and
// search table A, round 1: 32 x 32 blocks and table B).
struct SADRoundConfig {
  uint8_t enabled;            // the block matching runs the round when non-zero
  int64_t firstCandidates;    // K1: candidates of the directional search, the last (0, 0)
  int64_t secondCandidates;   // K2: candidates of the ring search, the last (0, 0)
  int64_t worstCount;         // M: largest SADs summed into the match score
  int64_t firstMargin;        // largest offset component of the first list
  int64_t secondMargin;       // largest offset component of the second list
  int64_t blockSize;          // B: block side; cells of B / 2, block margin B / 4
  // SAD of two B x B byte blocks with one row stride in bytes.
  uint32_t (*blockSad)(const uint8_t* a, const uint8_t* b, int64_t pitch);
  // target += source * window * k over a B x B float block (pitches in bytes).
  void (*blendBlock)(const float* source, int64_t sourcePitch, float* target, int64_t targetPitch,
                     const float* window, float k);
  // Copies a (B / 2) x (B / 2) float cell between strided planes (pitches in bytes).
  void (*copyCell)(const uint8_t* source, int64_t sourcePitch, uint8_t* target, int64_t targetPitch);
  int64_t sectorCount;        // direction sectors of the round's table
  float quantileLow;          // quantile stored as scoreLow
  float quantileHigh;         // quantile stored as scoreHigh
  float lowFactor[kSADLevelCount];   // per level: t0 = lo + factor * (hi - lo)
  float highFactor[kSADLevelCount];  // per level: t1 = lo + factor * (hi - lo)
  int64_t consistencyRadius;         // R: (2R + 1)^2 blocks of the agreement step
  float sectorDistanceScale;         // sector difference at which a neighbour stops counting
  float agreementLow;                // lower end of the agreement remap, / ((2R + 1)^2 - 1)
  float agreementHigh;               // upper end of the agreement remap, / ((2R + 1)^2 - 1)
  float consistencyThreshold;        // c: agreement step runs when > 0
  int64_t searchTable;               // 0 = table A, 1 = table B
};

// The two rounds, in the order they run.
extern const SADRoundConfig sadRoundConfigs[kSADRoundCount];

// Working context of one thread and level loop; owned by the caller (usually
// on its stack). Prepare it, set cancel, use it, release it (also when an
// exception passes). Its planes lie on the stack below every call's scratch:
// groups the caller takes after preparing must be given back before a call
// that changes the size (the measurement of a plane under 89 samples) and
// before the release.
struct SADFilterContext {
  TerminateNotifier* cancel = nullptr;  // asked at the cancel points when non-null
  int64_t width = -1;                   // size the normalisation planes were built for
  int64_t height = -1;
  GrowingMemoryStack* stack = nullptr;  // scratch of the calling thread
  MemoryStackScope* scope = nullptr;    // holds the four normalisation planes
  int64_t scopeTop = 0;                 // stack groups open once the planes were taken
  // Per round: 1 / (K1 * sum of windows) and 1 / (K2 * sum of windows).
  PaddedPlane planeWeightA[kSADRoundCount];
  PaddedPlane planeWeightB[kSADRoundCount];
};

// Sets up the context for width x height planes on the given stack (no cancel
// notifier) and builds its normalisation planes.
void sadFilterPrepare(SADFilterContext* context, int64_t width, int64_t height, GrowingMemoryStack* stack);
// Gives back everything the context took; prepare again before further use.
void sadFilterRelease(SADFilterContext* context);

// Releases a prepared context however the enclosing scope ends.
struct SADContextRelease {
  SADFilterContext* context;
  ~SADContextRelease() { sadFilterRelease(context); }
};
// Builds the normalisation planes for a size; nothing when the size is the
// stored one. Throws std::logic_error when groups taken after the planes are
// still open.
void sadSetPlaneSize(SADFilterContext* context, int64_t width, int64_t height);

// The level's pattern passes from src into dst (planes of the context's
// size; dst and scratch distinct, src may be dst only when no pass runs).
// The accumulator, when given, is cleared and receives the sum of what the
// passes removed. Passes with offsets beyond +-24 are skipped.
void sadFilterApplyPassesCPU(SADFilterContext* context, const float* src, float* dst, int64_t level,
                             float* accumulator, float* scratch, const SADFilterParams* params);
// One pattern pass with `count` (dx, dy) signed-byte offset pairs.
void sadPatternPass(SADFilterContext* context, const float* src, float* dst, float* accumulator,
                    const int8_t* offsets, int64_t count);

// Block matching of p guided by q at a level; r (may be p) receives
// (1 - mix) * p + mix * filtered. A level whose first pass weight is below 0
// is copied. r is not written when the call is cancelled.
void sadFilterDenoiseCPU(SADFilterContext* context, const float* p, const float* q, float* r, int64_t level,
                         const SADFilterParams* params, float strengthDivisor, float mix);

// Measures the pattern passes and the match-score statistics of a level from
// a noise plane p and its guide q into params. Planes under 28 samples in
// either direction leave params unchanged.
void sadFilterAnalyseCPU(SADFilterContext* context, const float* p, const float* q, int64_t width,
                         int64_t height, int64_t level, SADFilterParams* params);
