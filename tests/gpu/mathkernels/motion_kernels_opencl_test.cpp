// The motion kernels on PoCL, launched through their front ends: the search
// kernels' edge cases as one table, a pair shifted by (3, -2) with SADs equal
// to the host's, border mirroring and halving against the processor's
// padded planes, the blending against the processor's float blend, and the
// exact sums of kernel 18.
#include <algorithm>
#include <cmath>
#include <functional>
#include <random>

#include "engine/filter/motion/blend_weights.h"
#include "engine/filter/motion/motion_blend.h"
#include "engine/runtime/image.h"
#include "tests/engine/filter/motion/motion_fixtures.h"
#include "tests/gpu/mathkernels/motion_test_support.h"

namespace {

using vvtest::HostBytePlane;
using vvtest::MotionOnPocl;

using MotionKernels = MotionOnPocl;

// Runs the motion kernels on PoCL and compares the downloaded buffers with values worked out on
// the host. The search cases upload two byte planes and per-block arrays, then chain kernels as
// the search does: start positions, start SADs, step SADs, choice of the best. The plane, blending
// and summing tests compare with the padded planes, the processor's blend and plain loops. Buffers
// are mostly preset to a recognisable value, so that entries a kernel must leave alone can be
// checked. The constant here is the SAD of an area that was not measured.
constexpr int32_t kInvalid = -1;

// src is read at the moved position and dst at the block's own. Bytes promote to int, so the
// difference can be negative before abs. Positions may lie outside the plane only as far as its
// border reaches. A 16 x 16 area gives at most 256 x 255 = 65280.
uint32_t hostSad(HostBytePlane& src, HostBytePlane& dst, int sx, int sy, int dx, int dy, int size) {
  uint32_t sum = 0;
  for (int r = 0; r < size; ++r)
    for (int c = 0; c < size; ++c)
      sum += static_cast<uint32_t>(std::abs(src.at(sx + c, sy + r) - dst.at(dx + c, dy + r)));
  return sum;
}

// Fills the whole storage, borders and row padding included, so areas that reach outside the plane
// compare the same bytes on host and device.
void fillRandom(HostBytePlane& p, uint32_t seed) {
  std::mt19937 rng(seed);
  for (uint8_t& b : p.storage) b = static_cast<uint8_t>(rng() & 0xFF);
}

// The eight neighbours row by row with the centre left out: 0 is up-left, 3 left, 4 right and 7
// down-right. Step SADs are stored as 8 values a block in this order, so the index of direction d
// of block b is 8 b + d.
const int kDirX[8] = {-1, 0, 1, -1, 1, -1, 0, 1};
const int kDirY[8] = {-1, -1, -1, 0, 0, 1, 1, 1};

// ---- the search kernels' edge cases

struct EdgeCase {
  const char* name;
  std::function<void(MotionKernels&)> run;
};

// A 64 x 32 pair (4 x 2 blocks) of random bytes with borders, and the block
// arrays of kernels 5, 7, 9 and 13 for vectors given per block.
struct Search {
  static constexpr int kW = 64, kH = 32, kN = 8;
  HostBytePlane src{kW, kH}, dst{kW, kH};
  GPURef srcRef, dstRef, marks, dstX, dstY, startX, startY, startSAD, stepSAD, bestSAD, bestX, bestY, dx, dy;
  Search(MotionKernels& t, const std::vector<int32_t>& vx, const std::vector<int32_t>& vy, uint32_t seed = 5) {
    // The second seed differs so that the two planes are unlike and the SADs do not all come out
    // as zero.
    fillRandom(src, seed);
    fillRandom(dst, seed + 1);
    srcRef = t.upload(src);
    dstRef = t.upload(dst);
    // Starts as 0, which the search kernels take as a block to skip; kernel 5 at the end of the
    // constructor has to mark the blocks before startAndStep can measure anything.
    marks = t.upload(std::vector<uint8_t>(kN, 0));
    for (GPURef* r : {&dstX, &dstY, &startX, &startY, &startSAD, &bestSAD, &bestX, &bestY})
      *r = t.upload(std::vector<int32_t>(kN, 12345));
    stepSAD = t.upload(std::vector<int32_t>(8 * kN, 12345));
    dx = t.upload(vx);
    dy = t.upload(vy);
    runMotionKernel5(kW, kH, dx, dy, 0, 4, 2, marks, dstX, dstY, startX, startY);
  }
  // One search round. Kernel 7 measures the start, kernels 9 and 10 the eight positions step
  // pixels away, and kernel 13 needs both results to choose among the nine. The choice goes to the
  // best arrays and the start arrays stay as they were, so a second call would search from the
  // same starts.
  void startAndStep(int step) {
    runMotionKernel7(marks, srcRef, dstRef, kW, static_cast<int32_t>(src.plane.stride), kH, kN, dstX, dstY, startX,
                     startY, startSAD);
    runMotionKernels9and10(marks, srcRef, dstRef, kW, static_cast<int32_t>(src.plane.stride), kH, step, kN, dstX, dstY,
                           startX, startY, stepSAD);
    runMotionKernel13(marks, step, kN, startSAD, startX, startY, stepSAD, bestSAD, bestX, bestY);
  }
};

// Built once, on first use. The cases capture nothing and get the fixture as an argument, so each
// sets up its own buffers.
const std::vector<EdgeCase>& edgeCases() {
  static const std::vector<EdgeCase> cases = {
      {"a start 9 outside the left edge measures nothing and keeps its position",
       [](MotionKernels& t) {
         Search s(t, {-9, 0, 0, 0, 0, 0, 0, 0}, std::vector<int32_t>(8, 0));
         // Block 0 starts at x = -9, one pixel past the 8-pixel border. Its rightward neighbours
         // at x = -8 would lie inside, yet they are expected as -1 too: a start that cannot be
         // measured rules out its whole step.
         s.startAndStep(1);
         EXPECT_EQ(t.download<int32_t>(s.startSAD, 1)[0], kInvalid);
         EXPECT_EQ(t.download<int32_t>(s.stepSAD, 8), std::vector<int32_t>(8, kInvalid));
         EXPECT_EQ(t.download<int32_t>(s.bestSAD, 1)[0], kInvalid);
         EXPECT_EQ(t.download<int32_t>(s.bestX, 1)[0], -9);
         EXPECT_EQ(t.download<int32_t>(s.bestY, 1)[0], 0);
       }},
      {"starts at -8 and width - 8 are measured, width - 7 is not",
       [](MotionKernels& t) {
         // Block 0 at x 0 moved to -8; block 3 at x 48 moved to 56 (width - 8),
         // block 7 (second row) to 57.
         Search s(t, {-8, 0, 0, 8, 0, 0, 0, 9}, std::vector<int32_t>(8, 0));
         // The allowed range lets a 16-pixel area end exactly with the border: 56 + 16 = 72 = 64 +
         // 8. Starting at 57 it would need one column more.
         s.startAndStep(1);
         const std::vector<int32_t> sad = t.download<int32_t>(s.startSAD, 8);
         EXPECT_EQ(sad[0], static_cast<int32_t>(hostSad(s.src, s.dst, -8, 0, 0, 0, 16)));
         EXPECT_EQ(sad[3], static_cast<int32_t>(hostSad(s.src, s.dst, 56, 0, 48, 0, 16)));
         EXPECT_EQ(sad[7], kInvalid);
         EXPECT_EQ(sad[5], static_cast<int32_t>(hostSad(s.src, s.dst, 16, 16, 16, 16, 16)));
         // Every step SAD of block 5 (inside) equals the host's; block 0's leftward ones are -1.
         const std::vector<int32_t> step = t.download<int32_t>(s.stepSAD, 64);
         // Block 5 sits at (16, 16), and its eight values begin at 8 x 5 = 40. Block 0 already
         // starts at -8, so a step to the left lands on -9 and is refused.
         for (int d = 0; d < 8; ++d) {
           EXPECT_EQ(step[40 + d],
                     static_cast<int32_t>(hostSad(s.src, s.dst, 16 + kDirX[d], 16 + kDirY[d], 16, 16, 16)))
               << d;
           if (kDirX[d] < 0) {
             EXPECT_EQ(step[d], kInvalid) << d;
           }
         }
       }},
      {"on equal SADs the centre wins, and direction 0 over direction 7",
       [](MotionKernels& t) {
         // Blocks 0 to 2 are searched; block 3 is unmarked and must keep the preset 77 in the
         // three result arrays.
         const GPURef marks = t.upload(std::vector<uint8_t>{1, 1, 1, 0});
         const GPURef startSAD = t.upload(std::vector<int32_t>{5, 9, kInvalid, 1});
         const GPURef startX = t.upload(std::vector<int32_t>{10, 10, 10, 10});
         const GPURef startY = t.upload(std::vector<int32_t>{20, 20, 20, 20});
         std::vector<int32_t> step(32, 100);
         for (int d = 0; d < 8; ++d) step[d] = 5;    // all equal to the centre
         // Block 1 starts with 9, so both 3s beat it. Direction 0 is the first of them and with
         // step 2 gives (10 - 2, 20 - 2) = (8, 18).
         step[8 + 0] = 3, step[8 + 7] = 3;           // 0 and 7 tie below it
         // As a signed number -1 would be the smallest, so it has to be passed over both as the
         // start and in direction 3. The 7 in direction 5 then wins and gives (10 - 2, 20 + 2) =
         // (8, 22).
         step[16 + 3] = kInvalid, step[16 + 5] = 7;  // only 5 measured
         const GPURef stepSAD = t.upload(step);
         const GPURef bestSAD = t.upload(std::vector<int32_t>(4, 77)), bestX = t.upload(std::vector<int32_t>(4, 77)),
                      bestY = t.upload(std::vector<int32_t>(4, 77));
         runMotionKernel13(marks, 2, 4, startSAD, startX, startY, stepSAD, bestSAD, bestX, bestY);
         EXPECT_EQ(t.download<int32_t>(bestSAD, 4), (std::vector<int32_t>{5, 3, 7, 77}));
         EXPECT_EQ(t.download<int32_t>(bestX, 4), (std::vector<int32_t>{10, 8, 8, 77}));
         EXPECT_EQ(t.download<int32_t>(bestY, 4), (std::vector<int32_t>{20, 18, 22, 77}));
       }},
      {"a candidate within 3 pixels is not measured, one 4 pixels apart is; candidate 0 wins ties",
       [](MotionKernels& t) {
         // Every block has the stored vector (1, -1), so a candidate of (1, -1) is a repeat and
         // needs no measuring.
         Search s(t, std::vector<int32_t>(8, 1), std::vector<int32_t>(8, -1));
         // Block 5 (x 16, y 16), stored vector (1, -1): candidates (4, 2), (5, -1), (1, 3), (-2, -4).
         std::vector<int32_t> cx(32, 1), cy(32, -1);
         // Differences from (1, -1) are (3, 3), (4, 0), (0, 4) and (-3, -3). The limit applies to
         // each axis, so the first and last are skipped, while one axis at 4 is enough to have the
         // other two measured.
         const int32_t tx[4] = {4, 5, 1, -2}, ty[4] = {2, -1, 3, -4};
         // Each block owns four candidates, so those of block 5 begin at 4 x 5 = 20.
         for (int c = 0; c < 4; ++c) cx[20 + c] = tx[c], cy[20 + c] = ty[c];
         const GPURef dxTest = t.upload(cx), dyTest = t.upload(cy), testSAD = t.upload(std::vector<int32_t>(32, 9));
         const int32_t pitch = static_cast<int32_t>(s.src.plane.stride);
         runMotionKernel14(s.srcRef, s.dstRef, Search::kW, pitch, Search::kH, s.dx, s.dy, dxTest, dyTest, 0, 8, s.dstX,
                           s.dstY, testSAD);
         const std::vector<int32_t> sad = t.download<int32_t>(testSAD, 32);
         EXPECT_EQ(sad[20], kInvalid);
         // The block at (16, 16) moved by (5, -1) is read at (21, 15); the next candidate, (1, 3),
         // is read at (17, 19).
         EXPECT_EQ(sad[21], static_cast<int32_t>(hostSad(s.src, s.dst, 21, 15, 16, 16, 16)));
         EXPECT_EQ(sad[22], static_cast<int32_t>(hostSad(s.src, s.dst, 17, 19, 16, 16, 16)));
         EXPECT_EQ(sad[23], kInvalid);
         for (int c = 0; c < 4; ++c) EXPECT_EQ(sad[c], kInvalid) << c;  // all equal to the stored vector
         // Kernel 15: block 0 none measured, block 1 four equal SADs, block 5 the smaller measured one.
         std::vector<int32_t> tests(32, kInvalid);
         // Four equal SADs for block 1, so the position shows which candidate a tie falls to.
         for (int c = 0; c < 4; ++c) tests[4 + c] = 50;
         tests[21] = sad[21], tests[22] = sad[22];
         const GPURef kept = t.upload(tests), bestSAD = t.upload(std::vector<int32_t>(8, 0)),
                      bestX = t.upload(std::vector<int32_t>(8, 7)), bestY = t.upload(std::vector<int32_t>(8, 7));
         std::vector<int32_t> c1(32, 0), c2(32, 0);
         // Candidate i has the vector (i, -i), so the winner's index can be read straight from the
         // resulting position.
         for (int i = 0; i < 32; ++i) c1[i] = i, c2[i] = -i;
         const GPURef testX = t.upload(c1), testY = t.upload(c2);
         runMotionKernel15(Search::kW, Search::kH, testX, testY, 0, 8, s.dstX, s.dstY, kept, s.marks, bestSAD, bestX,
                           bestY);
         const std::vector<int32_t> best = t.download<int32_t>(bestSAD, 8), bx = t.download<int32_t>(bestX, 8),
                                    by = t.download<int32_t>(bestY, 8);
         const std::vector<uint8_t> marks = t.download<uint8_t>(s.marks, 8);
         // With nothing measured the block gets SAD -1, mark 0 and position 0, replacing the
         // preset 7s.
         EXPECT_EQ(best[0], kInvalid);
         EXPECT_EQ(bx[0], 0);
         EXPECT_EQ(by[0], 0);
         EXPECT_EQ(marks[0], 0);
         EXPECT_EQ(best[1], 50);
         EXPECT_EQ(bx[1], 16 + 4);  // block 1 at (16, 0) plus candidate 0 (4, -4)
         EXPECT_EQ(by[1], 0 - 4);
         EXPECT_EQ(marks[1], 1);
         // The comparison includes equality so that the host breaks a tie as the kernel does, in
         // favour of the lower candidate.
         const int win = sad[21] <= sad[22] ? 21 : 22;
         EXPECT_EQ(best[5], std::min(sad[21], sad[22]));
         EXPECT_EQ(bx[5], 16 + win);
         EXPECT_EQ(by[5], 16 - win);
       }},
      {"kernel 16 keeps the inherited vector within 15 %, refines with windows only from 32 pixels",
       [](MotionKernels& t) {
         // Blocks: old 100 / best 90; old 100 / best 80; best -1; a candidate
         // result 50 below 1.15 x 45 and below 60, then against old 200.
         const GPURef bestTestSAD = t.upload(std::vector<int32_t>{0, 0, 0, 50});
         const GPURef bestTestX = t.upload(std::vector<int32_t>{0, 0, 0, 31}),
                      bestTestY = t.upload(std::vector<int32_t>{0, 0, 0, 32});
         const GPURef startTestSAD = t.upload(std::vector<int32_t>{0, 0, 0, 45});
         const GPURef oldSAD = t.upload(std::vector<int32_t>{100, 100, 100, 200});
         // The kernel overwrites marks, bestSAD and the positions, so these are uploaded afresh
         // for both widths; the inputs above are shared.
         for (int32_t width : {64, 31}) {
           const GPURef marks = t.upload(std::vector<uint8_t>{0, 0, 0, 1});
           const GPURef bestSAD = t.upload(std::vector<int32_t>{90, 80, kInvalid, 60});
           const GPURef bx = t.upload(std::vector<int32_t>{1, 2, 3, 4}),
                        by = t.upload(std::vector<int32_t>{5, 6, 7, 8});
           // Block 0 keeps its old 100, as 1.15 x 90 = 103.5 is not exceeded. Block 1 gives it up,
           // as 1.15 x 80 = 92 is. Block 2 measured nothing and gets mark 2. Block 3 takes the
           // candidate's 50, below both 1.15 x 45 = 51.75 and 60, with its position (31, 32); the
           // old 200 is then above 57.5, so its mark goes to 0.
           runMotionKernel16(width, 64, 4, bestTestSAD, bestTestX, bestTestY, startTestSAD, oldSAD, marks, bestSAD, bx,
                             by);
           SCOPED_TRACE(width);
           EXPECT_EQ(t.download<int32_t>(bestSAD, 4), (std::vector<int32_t>{100, 80, kInvalid, 50}));
           // A block that keeps its inherited vector gets mark 1, to be refined with windows, at
           // width 64, but mark 2 at width 31.
           EXPECT_EQ(t.download<uint8_t>(marks, 4), (std::vector<uint8_t>{uint8_t(width == 64 ? 1 : 2), 0, 2, 0}));
           EXPECT_EQ(t.download<int32_t>(bx, 4), (std::vector<int32_t>{1, 2, 3, 31}));
           EXPECT_EQ(t.download<int32_t>(by, 4), (std::vector<int32_t>{5, 6, 7, 32}));
         }
       }},
      {"kernel 17 scales window SADs, keeps mark-2 vectors and a window that measured nothing",
       [](MotionKernels& t) {
         const GPURef marks = t.upload(std::vector<uint8_t>{1, 0, 0, 2, 1});
         const GPURef dstX = t.upload(std::vector<int32_t>{10, 10, 10, 10, 10}),
                      dstY = t.upload(std::vector<int32_t>{20, 20, 20, 20, 20});
         const GPURef bestSAD = t.upload(std::vector<int32_t>{1000, 1000, kInvalid, 640, kInvalid});
         const GPURef bestX = t.upload(std::vector<int32_t>{13, 8, 11, 99, 12}),
                      bestY = t.upload(std::vector<int32_t>{21, 19, 20, 99, 18});
         const GPURef chosen = t.upload(std::vector<int32_t>{0, 0, 0, 0, 321});
         // Nine entries with results written from index 4 for 5 blocks, so the first four must
         // stay 55.
         std::vector<int32_t> field(9, 55);
         const GPURef sad = t.upload(field), vx = t.upload(field), vy = t.upload(field);
         runMotionKernel17(marks, dstX, dstY, bestSAD, bestX, bestY, sad, vx, vy, 4, 5, chosen);
         // The window SAD of block 0, marked 1, is divided by four: 1000 / 4 = 250. Block 3,
         // marked 2, passes its 640 on unscaled. Block 4 was to use a window but measured nothing,
         // so its cost comes from chosen, 321.
         EXPECT_EQ(t.download<int32_t>(sad, 9), (std::vector<int32_t>{55, 55, 55, 55, 250, 1000, kInvalid, 640, 321}));
         // Vectors are the best position less the block's own: 13 - 10 = 3, 8 - 10 = -2, 11 - 10 =
         // 1. Blocks 3 and 4 keep the 55 already in the field.
         EXPECT_EQ(t.download<int32_t>(vx, 9), (std::vector<int32_t>{55, 55, 55, 55, 3, -2, 1, 55, 55}));
         EXPECT_EQ(t.download<int32_t>(vy, 9), (std::vector<int32_t>{55, 55, 55, 55, 1, -1, 0, 55, 55}));
       }},
      {"kernel 19 doubles the coarse vectors; columns past the coarse grid take its last",
       [](MotionKernels& t) {
         // Coarse 2 x 2 at base 3, fine 5 x 3 at base 10.
         std::vector<int32_t> vx(40, 0), vy(40, 0);
         const int32_t cvx[4] = {3, -5, 7, 2}, cvy[4] = {-1, 4, 6, -7};
         for (int i = 0; i < 4; ++i) vx[3 + i] = cvx[i], vy[3 + i] = cvy[i];
         const GPURef dx = t.upload(vx), dy = t.upload(vy), tx = t.upload(std::vector<int32_t>(160, 0)),
                      ty = t.upload(std::vector<int32_t>(160, 0));
         runMotionKernel19(dx, dy, tx, ty, 3, 2, 2, 10, 5, 3);
         const std::vector<int32_t> fx = t.download<int32_t>(dx, 40), fy = t.download<int32_t>(dy, 40),
                                    cx = t.download<int32_t>(tx, 160), cy = t.download<int32_t>(ty, 160);
         for (int y = 0; y < 3; ++y)
           for (int x = 0; x < 5; ++x) {
             // Two fine blocks share a coarse one in each direction. Fine column 4 would give
             // coarse column 2, past the 2 x 2 grid, so it is held at 1.
             const int c = std::min(x / 2, 1), r = std::min(y / 2, 1);
             // The second coarse column lies on the side the fine block leans to: left for an even
             // x, right for an odd one, held inside the grid. Rows work the same way.
             const int n = x % 2 == 0 ? std::max(c - 1, 0) : std::min(c + 1, 1);
             const int m = y % 2 == 0 ? std::max(r - 1, 0) : std::min(r + 1, 1);
             // Candidate order is the block's own coarse cell, the horizontal neighbour, the
             // vertical one and the diagonal one; the weights 9, 3, 3 and 1 below depend on it.
             const int cells[4] = {r * 2 + c, r * 2 + n, m * 2 + c, m * 2 + n};
             const int f = 10 + y * 5 + x;
             int ex[4], ey[4];
             for (int k = 0; k < 4; ++k) {
               ex[k] = 2 * cvx[cells[k]];
               ey[k] = 2 * cvy[cells[k]];
               EXPECT_EQ(cx[4 * f + k], ex[k]) << x << "," << y << " candidate " << k;
               EXPECT_EQ(cy[4 * f + k], ey[k]) << x << "," << y << " candidate " << k;
             }
             // The weights add up to 16. Integer division cuts towards zero, so an arithmetic
             // shift in its place would differ for negative sums that are not multiples of 16.
             EXPECT_EQ(fx[f], (9 * ex[0] + 3 * (ex[1] + ex[2]) + ex[3]) / 16) << x << "," << y;
             EXPECT_EQ(fy[f], (9 * ey[0] + 3 * (ey[1] + ey[2]) + ey[3]) / 16) << x << "," << y;
           }
         EXPECT_EQ(fx[10], 6);  // fine (0, 0): exactly twice coarse (0, 0)
         EXPECT_EQ(fy[10], -2);
         EXPECT_EQ(cx[4 * 14 + 0], -10);  // fine column 4 uses coarse column 1
       }},
      {"kernels 22 and 23 leave the items past the blocks and the sections idle",
       [](MotionKernels& t) {
         constexpr int kN = 5;  // sections of 64 on OpenCL
         std::vector<int32_t> packed(10 * kN);
         // For 5 blocks the packed order is 5 x values, 5 y values, 20 candidate x values from
         // index 10 and 20 candidate y values from index 30, which is what the offsets 2 kN and 6
         // kN below express.
         for (int i = 0; i < 10 * kN; ++i) packed[i] = 1000 + i;
         const GPURef in = t.upload(packed), dx = t.upload(std::vector<int32_t>(16, -7)),
                      dy = t.upload(std::vector<int32_t>(16, -7)), tx = t.upload(std::vector<int32_t>(64, -7)),
                      ty = t.upload(std::vector<int32_t>(64, -7));
         runMotionKernel22(in, dx, dy, tx, ty, 2, kN);
         const std::vector<int32_t> vx = t.download<int32_t>(dx, 16), cx = t.download<int32_t>(tx, 64),
                                    cy = t.download<int32_t>(ty, 64);
         for (int i = 0; i < 16; ++i) EXPECT_EQ(vx[i], i >= 2 && i < 2 + kN ? 1000 + i - 2 : -7) << i;
         for (int i = 0; i < 64; ++i) {
           // With base 2 the candidates start at 4 x 2 = 8 and run for 4 x 5 = 20 entries.
           const bool mine = i >= 8 && i < 8 + 4 * kN;
           EXPECT_EQ(cx[i], mine ? 1000 + 2 * kN + i - 8 : -7) << i;
           EXPECT_EQ(cy[i], mine ? 1000 + 6 * kN + i - 8 : -7) << i;
         }
         const GPURef out = t.upload(std::vector<int32_t>(8 * kN, -9));
         std::vector<GPURef> five;
         for (int s = 0; s < 5; ++s) {
           std::vector<int32_t> v(kN);
           for (int i = 0; i < kN; ++i) v[i] = 100 * s + i;
           five.push_back(t.upload(v));
         }
         runMotionKernel23(five[0], five[1], five[2], five[3], five[4], out, kN);
         const std::vector<int32_t> result = t.download<int32_t>(out, 8 * kN);
         // The five inputs are packed back to back without gaps: index 7 is item 2 of input 1, so
         // 102. The last 15 entries lie past the 25 packed values and must still be -9.
         for (int i = 0; i < 8 * kN; ++i) EXPECT_EQ(result[i], i < 5 * kN ? 100 * (i / kN) + i % kN : -9) << i;
       }},
      {"unmarked blocks keep their earlier values",
       [](MotionKernels& t) {
         Search s(t, std::vector<int32_t>(8, 0), std::vector<int32_t>(8, 0));
         std::vector<uint8_t> marks(8, 1);
         marks[2] = 0;
         // Has to come after the constructor, whose kernel 5 writes the marks, and before the
         // search that reads them.
         t.api->memcpyHtoD(marks.data(), s.marks.buffer, 0, 8);
         s.startAndStep(2);
         EXPECT_EQ(t.download<int32_t>(s.startSAD, 3)[2], 12345);
         EXPECT_EQ(t.download<int32_t>(s.bestSAD, 3)[2], 12345);
         EXPECT_EQ(t.download<int32_t>(s.bestX, 3)[2], 12345);
         const std::vector<int32_t> step = t.download<int32_t>(s.stepSAD, 24);
         for (int d = 0; d < 8; ++d) EXPECT_EQ(step[16 + d], 12345) << d;
         EXPECT_NE(t.download<int32_t>(s.startSAD, 3)[1], 12345);
       }},
  };
  return cases;
}

TEST_F(MotionKernels, SearchKernelEdgeCases) {
  for (const EdgeCase& c : edgeCases()) {
    SCOPED_TRACE(c.name);
    c.run(*this);
  }
}

// A textured pair in which the neighbour shows the centre moved by (3, -2):
// the step searches from zero vectors find (3, -2) where the areas stay
// inside, and every SAD they measure equals the host's on the mirrored planes.
TEST_F(MotionKernels, AShiftedPairGivesItsShiftWithHostSads) {
  constexpr int kW = 128, kH = 64, kAcross = 8, kDown = 4, kN = kAcross * kDown;
  const motion_fixtures::Texture texture = motion_fixtures::makeTexture(kW, kH, 16, 21);
  HostBytePlane src(kW, kH), dst(kW, kH);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      dst.at(x, y) = static_cast<uint8_t>(std::lround(texture.at(x, y)));
      // src(x, y) is the texture at (x - 3, y + 2), so dst(x, y) equals src(x + 3, y - 2) and the
      // vector to find is (3, -2).
      src.at(x, y) = static_cast<uint8_t>(std::lround(texture.at(x - 3, y + 2)));
    }
  // Uploaded before the host planes are mirrored, so the comparison below tests the borders the
  // device itself has written.
  const GPURef srcRef = upload(src), dstRef = upload(dst);  // borders still zero on the device
  src.plane.mirrorBorders(8);
  dst.plane.mirrorBorders(8);
  const int32_t pitch = static_cast<int32_t>(src.plane.stride);
  mirrorBordersGpu(srcRef, kW, kH, pitch, 8);
  mirrorBordersGpu(dstRef, kW, kH, pitch, 8);
  EXPECT_EQ(download(srcRef, src), src.storage);

  const GPURef zero = upload(std::vector<int32_t>(kN, 0)), marks = upload(std::vector<uint8_t>(kN, 0));
  GPURef dX = upload(std::vector<int32_t>(kN)), dY = upload(std::vector<int32_t>(kN)),
         sX = upload(std::vector<int32_t>(kN)), sY = upload(std::vector<int32_t>(kN)),
         sSAD = upload(std::vector<int32_t>(kN)), step = upload(std::vector<int32_t>(8 * kN)),
         bSAD = upload(std::vector<int32_t>(kN)), bX = upload(std::vector<int32_t>(kN)),
         bY = upload(std::vector<int32_t>(kN));
  runMotionKernel5(kW, kH, zero, zero, 0, kAcross, kDown, marks, dX, dY, sX, sY);
  // From zero, a step of 2 and then one of 1 can reach (3, -2) in a single way: (2, -2) followed
  // by (1, 0).
  for (int stepSize : {2, 1}) {
    runMotionKernel7(marks, srcRef, dstRef, kW, pitch, kH, kN, dX, dY, sX, sY, sSAD);
    runMotionKernels9and10(marks, srcRef, dstRef, kW, pitch, kH, stepSize, kN, dX, dY, sX, sY, step);
    // Read before kernel 13 and the swaps, while sX and sY still hold the starts that these SADs
    // belong to.
    const std::vector<int32_t> px = download<int32_t>(dX, kN), py = download<int32_t>(dY, kN),
                               x0 = download<int32_t>(sX, kN), y0 = download<int32_t>(sY, kN),
                               start = download<int32_t>(sSAD, kN), steps = download<int32_t>(step, 8 * kN);
    for (int b = 0; b < kN; ++b) {
      EXPECT_EQ(start[b], static_cast<int32_t>(hostSad(src, dst, x0[b], y0[b], px[b], py[b], 16))) << b;
      for (int d = 0; d < 8; ++d)
        EXPECT_EQ(steps[8 * b + d], static_cast<int32_t>(hostSad(src, dst, x0[b] + stepSize * kDirX[d],
                                                                 y0[b] + stepSize * kDirY[d], px[b], py[b], 16)))
            << b << " direction " << d;
    }
    runMotionKernel13(marks, stepSize, kN, sSAD, sX, sY, step, bSAD, bX, bY);
    // Swaps the handles, not the device data: this round's best becomes the next round's start,
    // and the old start buffers are free to be overwritten. After the loop the final result is
    // therefore in sX, sY and sSAD.
    std::swap(sX, bX);
    std::swap(sY, bY);
    std::swap(sSAD, bSAD);
  }
  const std::vector<int32_t> px = download<int32_t>(dX, kN), py = download<int32_t>(dY, kN),
                             fx = download<int32_t>(sX, kN), fy = download<int32_t>(sY, kN),
                             cost = download<int32_t>(sSAD, kN);
  int inside = 0;
  for (int b = 0; b < kN; ++b) {
    // Drops the top row of 8 blocks and the right column, where 112 + 19 = 131 exceeds 128. That
    // leaves 32 - 8 - 3 = 21 blocks, just above the 20 asked for below.
    if (py[b] < 2 || px[b] + 3 + 16 > kW) continue;  // the shifted area reaches the border
    ++inside;
    EXPECT_EQ(fx[b] - px[b], 3) << b;
    EXPECT_EQ(fy[b] - py[b], -2) << b;
    EXPECT_EQ(cost[b], 0) << b;
  }
  EXPECT_GE(inside, 20);
}

// ---- planes

TEST_F(MotionKernels, MirroringEqualsThePaddedPlanesAndHalvingTakesWholePairs) {
  // 8-bit planes as the motion search keeps them, and a narrow one whose
  // reflection is clamped into the plane.
  for (auto size : {std::pair<int, int>{100, 50}, std::pair<int, int>{17, 9}}) {
    SCOPED_TRACE(size.first);
    HostBytePlane p(size.first, size.second);
    fillRandom(p, 3);
    const GPURef ref = upload(p);
    mirrorBordersGpu(ref, size.first, size.second, static_cast<int32_t>(p.plane.stride), 8);
    p.plane.mirrorBorders(8);
    // Compares the whole storage, so row padding that neither side should touch is covered along
    // with the borders.
    EXPECT_EQ(download(ref, p), p.storage);
    // The edge pixel itself is not repeated: -1 mirrors to 1, and the column at the width mirrors
    // to the width less 2.
    EXPECT_EQ(p.at(-1, -1), p.at(1, 1));
    EXPECT_EQ(p.at(size.first, -1), p.at(size.first - 2, 1));
  }
  {
    // Smaller than its 8-pixel border, so a plain reflection would leave the plane.
    HostBytePlane p(5, 4);
    fillRandom(p, 4);
    const std::vector<uint8_t> before = p.storage;
    const GPURef ref = upload(p);
    mirrorBordersGpu(ref, 5, 4, static_cast<int32_t>(p.plane.stride), 8);
    const std::vector<uint8_t> after = download(ref, p);
    auto clampedMirror = [](int i, int n) {
      // For n = 5, -8 reflects to 8 and is clamped to 4, while 12 reflects to 8 - 12 = -4 and is
      // clamped to 0.
      int j = i < 0 ? -i : (i >= n ? 2 * n - 2 - i : i);
      return std::clamp(j, 0, n - 1);
    };
    for (int y = -8; y < 12; ++y)
      for (int x = -8; x < 13; ++x) {
        const size_t at = static_cast<size_t>(p.originOffset() + y * p.plane.stride + x);
        const uint8_t expected = p.at(clampedMirror(x, 5), clampedMirror(y, 4));
        EXPECT_EQ(after[at], expected) << x << "," << y;
      }
    // Nothing outside the padded area was written.
    for (size_t i = 0; i < after.size(); ++i) {
      const int64_t rel = static_cast<int64_t>(i) - p.originOffset();
      // Turns a storage index into a row by division that rounds down, since bytes ahead of the
      // origin have a negative offset and C++ division would round them towards zero.
      const int64_t y = rel >= 0 ? rel / p.plane.stride : -((-rel + p.plane.stride - 1) / p.plane.stride);
      int64_t x = rel - y * p.plane.stride, row = y;
      // The last 8 bytes of a stride are the left border of the row below: x = stride - 1 in row 0
      // is column -1 of row 1.
      if (x >= p.plane.stride - 8) x -= p.plane.stride, ++row;  // a left border column of the next row
      const int64_t yy = row;
      if (yy >= -8 && yy < 12 && x >= -8 && x < 13) continue;
      EXPECT_EQ(after[i], before[i]) << i;
    }
  }
  // A float plane: rows of 4-byte samples, pitch in bytes.
  {
    constexpr int kW = 37, kH = 21;
    PaddedPlane p;
    p.init(kW, kH, 8, 4, 4);
    std::vector<uint8_t> storage(static_cast<size_t>(p.totalBytes), 0);
    p.attach(storage.data());
    std::mt19937 rng(9);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) p.row<float>(y)[x] = static_cast<float>(rng() % 1000) * 0.25f;
    GPURef ref = upload(storage);
    ref.shift = 2;
    // The origin's byte distance from the start of the storage, turned into 4-byte elements to
    // match the shift of 2; the pitch passed below stays in bytes.
    ref.index = (p.origin - p.base) / 4;
    mirrorBorders8Gpu(ref, kW, kH, static_cast<int32_t>(p.stride), 8);
    p.mirrorBorders(8);
    std::vector<uint8_t> back(storage.size());
    api->memcpyDtoH(ref.buffer, 0, back.data(), static_cast<uint32_t>(back.size()));
    EXPECT_EQ(back, storage);
  }
  // Halving: a source 7 wide gives 3 columns; column 6 is not read.
  {
    // Rows of 8 bytes in and 4 out. The preset 0xEE in the fourth output column must survive, as 7
    // source columns hold just three pairs.
    std::vector<uint8_t> source(8 * 4, 0), expected(4 * 2, 0xEE);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 7; ++x) source[y * 8 + x] = static_cast<uint8_t>(x == 6 ? 255 : 10 * x + 3 * y + (x * y) % 4);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x) {
        const int s = source[2 * y * 8 + 2 * x] + source[2 * y * 8 + 2 * x + 1] + source[(2 * y + 1) * 8 + 2 * x] +
                      source[(2 * y + 1) * 8 + 2 * x + 1];
        // The mean is cut, not rounded: the first four samples are 0, 10, 3 and 14, whose sum 27
        // gives 6.
        expected[y * 4 + x] = static_cast<uint8_t>(s >> 2);
      }
    const GPURef src = upload(source), dst = upload(std::vector<uint8_t>(8, 0xEE));
    // Launches 4 x 2 items for 3 x 2 results, so the item of the last column has to write nothing.
    motion->motionKernel0(GPUDim3{1, 2, 1}, GPUDim3{4, 1, 1}, src.buffer, 0, dst.buffer, 0, 7, 4, 8, 4);
    EXPECT_EQ(download<uint8_t>(dst, 8), expected);
  }
}

// ---- blending

struct BlendFrame {
  int32_t w, h, across, down;
  std::vector<float> source;
  std::vector<int32_t> vx, vy;
};

// The processor's float blend of one plane (no fill outside).
std::vector<float> processorBlend(const BlendFrame& f) {
  // Builds the inputs that the processor's blend expects from the same vectors and samples the
  // kernel gets, so both work on one description of the frame.
  std::vector<MotionBlock> blocks(static_cast<size_t>(f.across * f.down));
  for (int by = 0; by < f.down; ++by)
    for (int bx = 0; bx < f.across; ++bx) {
      MotionBlock& b = blocks[by * f.across + bx];
      b = MotionBlock{};
      // The last block is moved in to end at the plane's edge: at width 72 the fifth starts at 56
      // instead of 64. The plane must be at least 16 wide and high, or this goes negative.
      b.x = std::min(16 * bx, f.w - 16);
      b.y = std::min(16 * by, f.h - 16);
      b.vx = f.vx[by * f.across + bx];
      b.vy = f.vy[by * f.across + bx];
    }
  std::vector<float> sums(static_cast<size_t>(f.w * f.h), 0.0f);
  for (const MotionBlock& b : blocks)
    for (int i = 0; i < 32; ++i)
      for (int j = 0; j < 32; ++j) {
        // A block's 32 x 32 window starts 8 pixels before it, so neighbouring windows overlap and
        // a pixel's weights must be summed over the blocks that cover it.
        const int x = b.x - 8 + j, y = b.y - 8 + i;
        if (x >= 0 && x < f.w && y >= 0 && y < f.h)
          sums[y * f.w + x] += static_cast<float>(BlendWeightFuncs::weight(i, j));
      }
  std::vector<float> reciprocal(sums.size());
  // Needs a non-zero weight sum at each pixel; the 16-pixel block grid with windows of 32 covers
  // the plane, moved-in blocks included.
  for (size_t k = 0; k < sums.size(); ++k) reciprocal[k] = 1.0f / sums[k];
  std::vector<const uint8_t*> rows;
  for (int y = 0; y < f.h; ++y) rows.push_back(reinterpret_cast<const uint8_t*>(reciprocal.data() + y * f.w));
  std::vector<uint8_t> ring(static_cast<size_t>(blendRingBytes(f.w, stFloat)));
  std::vector<void*> ringRows(static_cast<size_t>(blendRingRowCount(f.h)));
  std::vector<float> output(sums.size()), means(blocks.size(), 100.0f), neighbourMeans(blocks.size());
  NeighbourChannelGain gain{};
  BlendPlaneParams p;
  p.source = f.source.data();
  p.destination = output.data();
  p.width = f.w;
  p.height = f.h;
  p.sampleType = stFloat;
  p.blocks = blocks.data();
  p.blocksAcross = f.across;
  p.blocksDown = f.down;
  p.ring = setupBlendRing(ring.data(), ringRows.data(), f.w, f.h, stFloat);
  p.ringRows = ringRows.data();
  p.centreMeans = means.data();
  p.neighbourMeans = neighbourMeans.data();
  p.channel = &gain;
  blendPlaneWithWeights(p, rows.data(), false);
  return output;
}

BlendFrame blendFrame(int32_t w, int32_t h, int reach, uint32_t seed) {
  // Rounds up to whole blocks: 72 x 40 gives 5 x 3.
  BlendFrame f{w, h, (w + 15) / 16, (h + 15) / 16, {}, {}, {}};
  std::mt19937 rng(seed);
  f.source.resize(static_cast<size_t>(w * h));
  for (float& v : f.source) v = static_cast<float>(rng() % 25500) * 0.01f;
  std::uniform_int_distribution<int> vector(-reach, reach);
  for (int i = 0; i < f.across * f.down; ++i) {
    // A reach of 0 draws nothing and gives zero vectors.
    f.vx.push_back(reach ? vector(rng) : 0);
    f.vy.push_back(reach ? vector(rng) : 0);
  }
  return f;
}

// Kernel 20 on the device; kernel 21 on three planes gives each plane's kernel 20 result.
std::vector<float> deviceBlend(MotionKernels& t, const BlendFrame& f) {
  const GPURef src = t.upload(f.source), dst = t.upload(std::vector<float>(f.source.size(), -1.0f));
  const GPURef dx = t.upload(f.vx), dy = t.upload(f.vy);
  // Groups of 16 x 8 items rounded up to cover the plane; at height 33 that is 5 groups or 40
  // rows, so some items fall outside it.
  const GPUDim3 block{16, 8, 1}, grid{(f.w + 15) / 16, (f.h + 7) / 8, 1};
  t.motion->motionKernel20(grid, block, src.buffer, 0, dst.buffer, 0, dx.buffer, 0, dy.buffer, 0, f.across, f.down, f.w,
                           f.h);
  std::vector<float> one = t.download<float>(dst, f.source.size());
  std::vector<float> second(f.source), third(f.source);
  // The other two planes get different contents, so a plane read from or written to the wrong
  // buffer would change a result.
  for (float& v : second) v = 255.0f - v;
  for (float& v : third) v *= 0.5f;
  const GPURef s2 = t.upload(second), s3 = t.upload(third);
  const GPURef d1 = t.upload(std::vector<float>(f.source.size())), d2 = t.upload(std::vector<float>(f.source.size())),
               d3 = t.upload(std::vector<float>(f.source.size()));
  t.motion->motionKernel21(grid, block, src.buffer, 0, s2.buffer, 0, s3.buffer, 0, d1.buffer, 0, d2.buffer, 0,
                           d3.buffer, 0, dx.buffer, 0, dy.buffer, 0, f.across, f.down, f.w, f.h);
  // Exact equality is asked for here, unlike against the processor, because both kernels run on
  // the same device with the same vectors.
  EXPECT_EQ(t.download<float>(d1, f.source.size()), one);
  const GPURef s2only = t.upload(second), d2only = t.upload(std::vector<float>(f.source.size()));
  t.motion->motionKernel20(grid, block, s2only.buffer, 0, d2only.buffer, 0, dx.buffer, 0, dy.buffer, 0, f.across,
                           f.down, f.w, f.h);
  EXPECT_EQ(t.download<float>(d2, f.source.size()), t.download<float>(d2only, f.source.size()));
  return one;
}

// The tolerance against the processor: it multiplies by a reciprocal weight
// sum where the kernel divides, so results may differ by a few units in the
// last place: |a - b| <= 4e-7 max(|a|, 1).
void expectNear(const std::vector<float>& a, const std::vector<float>& b, int32_t w) {
  ASSERT_EQ(a.size(), b.size());
  for (size_t k = 0; k < a.size(); ++k)
    EXPECT_LE(std::fabs(a[k] - b[k]), 4e-7f * std::max(std::fabs(b[k]), 1.0f))
        << "pixel " << k % w << "," << k / w << ": " << a[k] << " vs " << b[k];
}

TEST_F(MotionKernels, BlendingReproducesTheSourceAndMatchesTheProcessor) {
  // Zero vectors: the source, normalised by the full weight.
  const BlendFrame still = blendFrame(72, 40, 0, 1);
  expectNear(deviceBlend(*this, still), still.source, still.w);
  // Random vectors up to 24 pixels, windows far outside included, on a plane
  // whose last blocks are moved in, and on one of 16 pixels.
  for (auto [w, h, reach] : {std::tuple{72, 40, 24}, std::tuple{16, 16, 30}, std::tuple{48, 33, 12}}) {
    SCOPED_TRACE(testing::Message() << w << "x" << h);
    const BlendFrame moving = blendFrame(w, h, reach, 7);
    expectNear(deviceBlend(*this, moving), processorBlend(moving), w);
  }
  // Pixel (0, 0) lies in block (0, 0)'s window only: it is that block's sample.
  BlendFrame one = blendFrame(72, 40, 0, 3);
  // The next block's window begins at 16 - 8 = 8, so pixel 0 takes its whole weight from block 0,
  // and the vector (5, 3) makes it the sample at index 3 x 72 + 5 = 221.
  one.vx[0] = 5;
  one.vy[0] = 3;
  EXPECT_EQ(deviceBlend(*this, one)[0], one.source[3 * 72 + 5]);
  // Windows far beyond the edges darken nothing.
  BlendFrame flat = blendFrame(64, 48, 0, 4);
  std::fill(flat.source.begin(), flat.source.end(), 100.0f);
  // Vectors of 60 sideways and 45 down on a 64 x 48 plane put many samples outside. On a flat 100,
  // any of them counted as zero would pull the result below 100.
  for (size_t i = 0; i < flat.vx.size(); ++i) flat.vx[i] = (i % 2 ? 1 : -1) * 60, flat.vy[i] = 45;
  for (float v : deviceBlend(*this, flat)) ASSERT_NEAR(v, 100.0f, 1e-4f);
}

// ---- kernel 18

TEST_F(MotionKernels, ValidSadSumsAndCountsAreExact) {
  for (auto [count, groups] : {std::pair{100, 1}, std::pair{1300, 2}, std::pair{700, 1}}) {
    SCOPED_TRACE(count);
    std::mt19937 rng(static_cast<uint32_t>(count));
    // Three entries more than are summed, since the kernel is told to start at index 3.
    std::vector<int32_t> sads(count + 3);
    // About one in seven is invalid; the others go from 0 to 65280, the largest SAD a 16 x 16
    // block of bytes can have.
    for (int32_t& v : sads) v = rng() % 7 == 0 ? kInvalid : static_cast<int32_t>(rng() % 65281);
    const GPURef in = upload(sads), sums = upload(std::vector<int32_t>(groups, -5)),
                 counts = upload(std::vector<int32_t>(groups, -5));
    motion->motionKernel18(GPUDim3{groups, 1, 1}, GPUDim3{256, 1, 1}, in.buffer, 0, 3, count, sums.buffer, 0,
                           counts.buffer, 0);
    const std::vector<int32_t> s = download<int32_t>(sums, groups), n = download<int32_t>(counts, groups);
    uint32_t totalSum = 0;
    int32_t totalCount = 0;
    for (int g = 0; g < groups; ++g) {
      uint32_t sum = 0;
      int32_t valid = 0;
      // Groups take turns at runs of 512 entries. With 1300 entries and 2 groups, group 0 sums 0
      // to 511 and 1024 to 1299, group 1 sums 512 to 1023; a single group takes the runs one after
      // another.
      for (int64_t i0 = 512 * g; i0 < count; i0 += 512 * groups)
        for (int64_t i = i0; i < std::min<int64_t>(i0 + 512, count); ++i)
          if (sads[i + 3] != kInvalid) sum += static_cast<uint32_t>(sads[i + 3]), ++valid;
      EXPECT_EQ(static_cast<uint32_t>(s[g]), sum) << g;
      EXPECT_EQ(n[g], valid) << g;
      totalSum += static_cast<uint32_t>(s[g]);
      totalCount += n[g];
    }
    // Sums the range again without regard to groups, so an entry skipped or counted twice by the
    // split shows up even if the per-group loop above shared the mistake.
    uint32_t expected = 0;
    int32_t expectedCount = 0;
    for (int i = 0; i < count; ++i)
      if (sads[i + 3] != kInvalid) expected += static_cast<uint32_t>(sads[i + 3]), ++expectedCount;
    EXPECT_EQ(totalSum, expected);
    EXPECT_EQ(totalCount, expectedCount);
  }
}

}  // namespace
