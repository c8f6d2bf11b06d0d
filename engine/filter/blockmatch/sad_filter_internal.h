#pragma once
// Steps shared by the block-matching filter's entry points (passes, block
// matching, measurement). Internal to the filter's source files.
#include <cstdint>

#include "engine/filter/spatial/padded_plane.h"
#include "engine/filter/blockmatch/sad_filter.h"
#include "engine/filter/blockmatch/sad_filter_statics.h"

namespace sad_filter_detail {

// A SAD that was not computed because the displaced block would leave the
// usable area; compares as the largest value.
inline constexpr uint32_t kInvalidSad = 0xFFFFFFFFu;
// Storage of one block's candidate list: 32 (dx, dy) signed-byte pairs.
inline constexpr int64_t kListPairs = 32;
inline constexpr int64_t kListBytes = 2 * kListPairs;
// Border of the work planes of the block matching and the measurement.
inline constexpr int64_t kWorkBorder = 8;
// Alignment exponent of the work planes (16-byte rows).
inline constexpr int64_t kWorkAlignment = 4;

inline constexpr uint32_t kNormalisationCode = 0x5AD70201u;
inline constexpr uint32_t kPassCode = 0x5AD70202u;
inline constexpr uint32_t kDenoiseCode = 0x5AD70203u;
inline constexpr uint32_t kDenoiseRoundCode = 0x5AD70204u;
inline constexpr uint32_t kAnalyseCode = 0x5AD70205u;
inline constexpr uint32_t kAnalyseRoundCode = 0x5AD70206u;

// Block grid of one round over a width x height plane: nx x ny blocks of B x B
// samples, anchored every s = B / 2 samples (the last one at size - s), each
// starting m = B / 4 samples above and left of its anchor.
struct RoundGrid {
  int64_t B = 0;
  int64_t s = 0;
  int64_t m = 0;
  int64_t nx = 0;
  int64_t ny = 0;
  int64_t width = 0;
  int64_t height = 0;
  // The plane holds at least one cell in both directions; a round that does
  // not fit is skipped (its blocks would start outside the work planes).
  bool fits = false;

  int64_t count() const { return nx * ny; }
  int64_t startX(int64_t i) const { return (i * s < width - s ? i * s : width - s) - m; }
  int64_t startY(int64_t j) const { return (j * s < height - s ? j * s : height - s) - m; }
};

RoundGrid roundGrid(const SADRoundConfig& config, int64_t width, int64_t height);

// Throws std::invalid_argument for a level outside 0..4.
void checkLevel(int64_t level);

// The search table of a round.
const SADSearchPattern& roundTable(const SADRoundConfig& config);

// True when the context has a notifier that asks to stop.
bool cancelRequested(const SADFilterContext* context);

// G = q + 3 x 3 box mean of q (rows then columns, zero beyond the plane), packed
// width x height; temp holds width x height floats.
void guidePlane(const float* q, float* g, float* temp, int64_t width, int64_t height);

// The 8-bit version of a float plane (rows `sourceStride` bytes apart) into the
// inner area of `plane`: (v - min) * 255 / (max - min), rounded and clamped;
// a plane without spread (none beyond 1e-5 of its largest magnitude, which
// is rounding) fills the whole buffer, border included, with 128.
void quantizePlane(const float* source, int64_t sourceStride, PaddedPlane* plane);

// SADs of the B x B block of `plane` at (x0, y0) against the blocks displaced
// by the n offsets (dx, dy). A displaced block whose start leaves
// [-B/4, size + B/4 - B] gets kInvalidSad; when the block lies at least
// `margin` inside these bounds no offset is tested.
void blockSads(uint32_t (*blockSad)(const uint8_t*, const uint8_t*, int64_t), int64_t B, const PaddedPlane& plane,
               int64_t x0, int64_t y0, const int32_t* dx, const int32_t* dy, int64_t n, int64_t margin,
               uint32_t* sads);

// SADs of the blocks of a round grid against the displaced blocks of a table
// list, with the validity and fast path of blockSads. 32 x 32 blocks on their
// grid are summed from the SADs of their four 16 x 16 quarters, each quarter
// computed once and shared with the neighbouring blocks (the same integers as
// sad32x32); blocks off the grid (the last ones of a size that is not a
// multiple of 16) are computed whole. Best taken row by row in block order.
class RoundSads {
 public:
  // Bytes of the quarter cache for a grid and a list of n offsets (0 when
  // blocks are computed whole).
  static int64_t cacheBytes(const SADRoundConfig& config, const RoundGrid& grid, int64_t n);
  // cache: cacheBytes(...) bytes, or null to compute every block whole.
  RoundSads(const SADRoundConfig& config, const RoundGrid& grid, const PaddedPlane& plane, const int32_t* dx,
            const int32_t* dy, int64_t n, int64_t margin, uint32_t* cache);
  void block(int64_t i, int64_t j, uint32_t* sads);

 private:
  void fillRow(int64_t r, uint32_t* row) const;

  const SADRoundConfig& config;
  const RoundGrid& grid;
  const PaddedPlane& plane;
  const int32_t* dx;
  const int32_t* dy;
  int64_t n;
  int64_t margin;
  int64_t columns = 0;  // quarter columns kept per row
  uint32_t* top = nullptr;
  uint32_t* bottom = nullptr;
  int64_t topRow = -2;  // quarter row held in top (bottom holds topRow + 1); none yet
};

struct CandidateSums {
  uint32_t sumBest = 0;   // sum of the SADs of the listed offsets
  uint32_t sumWorst = 0;  // sum of the M largest valid SADs
};

// Picks K offsets out of n SADs into `list` ((dx, dy) pairs). Mode 1: the K
// smallest valid SADs in table order; offsets whose SAD is invalid are never
// listed, missing pairs become (0, 0). Mode b >= 2: K times the smallest valid
// SAD whose cell of the occupancy grid is free (the first table offset when
// none is), marking (2b - 1)^2 cells around it; `grid` holds
// (2a + 2b - 1)^2 bytes. a is the largest offset component.
CandidateSums sadSelectCandidates(const uint32_t* sads, const int32_t* dx, const int32_t* dy, int64_t n,
                                  int64_t K, int64_t M, int64_t mode, int64_t a, int8_t* list, uint8_t* grid);

// First search of a round on Q (border mirrored here by B/4): for every block
// the K1 - 1 best offsets of its best direction sector and (0, 0); the
// sector, or -1 when none has enough valid offsets (the list is then all
// (0, 0)). `sads` holds the table's first count, `cache` is null or holds
// RoundSads::cacheBytes for the first list.
void sadDirectionalSearch(const SADRoundConfig& config, const RoundGrid& grid, PaddedPlane* Q, int8_t* lists,
                          int32_t* directions, uint32_t* sads, uint32_t* cache);

// dst = 0 (whole buffer); for every block (weight w[b] != 0, weight 1
// without an array) its K candidates of src times the window times the weight
// are added into dst at the block's start; then every inner row of dst is
// multiplied by the normaliser. src's border must be mirrored by B/4.
void blendCandidates(const SADRoundConfig& config, const RoundGrid& grid, const PaddedPlane& src, PaddedPlane* dst,
                     const int8_t* lists, int64_t K, const float* weights, const PaddedPlane& normaliser);

// The second estimate: src's second candidates with the block weights,
// normalised by planeWeightB of the round.
void sadWeightedBlend(const SADFilterContext* context, int64_t round, const RoundGrid& grid, const PaddedPlane& src,
                      PaddedPlane* dst, const int8_t* lists, const float* weights);

// Scores the blocks of a round on S (border mirrored by B/4) against the
// second list: per block the K2 - 1 best offsets and (0, 0) into `lists`
// and (K2 - 1) * sumWorst / (sumBest + 1e-5) / M / divisor into scores. The
// nx x ny blocks are anchored every `step` samples (the last at size - B/2)
// and start B/4 above and left of their anchors. `lists` holds 64 bytes per
// block, or a single list reused for every block (listStride 0).
// With step B/2 (the round's own grid) `cache` may hold RoundSads::cacheBytes
// for the second list; otherwise it must be null.
void scoreBlocks(const SADRoundConfig& config, const PaddedPlane& S, int64_t step, int64_t nx, int64_t ny,
                 int8_t* lists, int64_t listStride, float* scores, float divisor, uint32_t* sads, uint32_t* cache);

// Pattern passes with the offsets checked (a pass with a component beyond
// +-24 removes nothing).
bool passOffsetsValid(const int8_t* offsets, int64_t count);

}  // namespace sad_filter_detail
