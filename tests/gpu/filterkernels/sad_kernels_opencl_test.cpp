// The block-matching kernels on PoCL through their front ends against the
// processor filter's steps: SADs, sector and ring selections exactly, the
// pattern mean, the score, the agreement and the blend to float rounding,
// on odd sizes, at corners and with blocks displaced outside the usable
// area.
#include "tests/gpu/filterkernels/sad_test_support.h"

namespace {

using namespace sad_filter_detail;
using vvtest::HostPlane;
using vvtest::SadOnPocl;

// Uploads the search tables of default parameters before each test. The kernels run on the device
// stack of the base fixture, and the same parameters serve the processor's side.
class SadKernels : public SadOnPocl {
 protected:
  void SetUp() override {
    SadOnPocl::SetUp();
    resetSADFilterParams(&params);
    tableScope = std::make_unique<GpuMemoryStackScope>(deviceStack.get());
    // The three parameter pointers stand for planes 0, 1 and 2; the pattern mean test passes its
    // own offsets as the third and reads them as plane 2.
    sadUploadSearchTables(&params, &params, &params, &tables, &hostStack, tableScope.get());
  }
  void TearDown() override {
    // The table scope refers to the base fixture's device stack, so it has to go before the base
    // tears down.
    tableScope.reset();
    SadOnPocl::TearDown();
  }

  // A device byte plane holding the host plane's whole buffer.
  GPUPaddedPlane deviceCopy(const HostPlane& host, GpuMemoryStackScope& scope) {
    GPUPaddedPlane plane;
    if (host.plane.bytesPerSample == 1)
      plane.initBytes(host.plane.width, host.plane.height, host.plane.border);
    else
      plane.initFloat(host.plane.width, host.plane.height, host.plane.border);
    // The buffer is copied as one block, borders included, so both layouts must have the same size
    // and, as checked below, the same distance from base to origin.
    EXPECT_EQ(plane.totalBytes, host.plane.totalBytes);
    scope.take(0, &plane.base, plane.totalBytes, nullptr);
    // Follows take, which fills in the base. The memory belongs to the caller's scope, so the
    // returned plane must not outlive it.
    plane.attach();
    api->copyToBuffer(host.plane.base, plane.base, static_cast<uint32_t>(plane.totalBytes));
    // Indices count samples, and the shift turns them into bytes: with shift 2, index 10 is byte
    // 40. The host side is already a byte distance.
    EXPECT_EQ((plane.origin.index << plane.origin.shift) - (plane.base.index << plane.base.shift),
              host.plane.origin - host.plane.base);
    return plane;
  }

  SADFilterParams params;
  SADGpuTables tables;
  GrowingMemoryStack hostStack;
  std::unique_ptr<GpuMemoryStackScope> tableScope;
};

// The 8-bit match plane of a patterned plane, as the processor makes it.
HostPlane bytePlane(int64_t w, int64_t h, uint32_t seed) {
  HostPlane Q(w, h, 8, 1);
  const std::vector<float> g = vvtest::patternedPlane(w, h, seed);
  // The source rows are packed floats, hence a stride of w * 4 bytes.
  quantizePlane(g.data(), w * 4, &Q.plane);
  return Q;
}

// Runs the three search kernels for each size and round that fits, then repeats the steps on the
// processor and compares block by block. All values are integers, so the comparison is exact.
TEST_F(SadKernels, BlockSadsSectorsAndRingsEqualTheProcessors) {
  const std::pair<int64_t, int64_t> sizes[] = {{17, 9}, {20, 12}, {37, 29}, {45, 40}, {33, 17}};
  int64_t invalidSads = 0, lonelyBlocks = 0, paddedRings = 0;
  for (auto [w, h] : sizes)
    for (int64_t round = 0; round < kSADRoundCount; ++round) {
      const SADRoundConfig& config = sadRoundConfigs[round];
      const RoundGrid grid = roundGrid(config, w, h);
      if (!grid.fits) continue;
      SCOPED_TRACE(testing::Message() << w << "x" << h << " round " << round);
      const SADSearchPattern& table = roundTable(config);
      const int64_t count = grid.count(), n = table.firstCount;
      HostPlane Q = bytePlane(w, h, static_cast<uint32_t>(w * 31 + h + round));

      GpuMemoryStackScope scope(deviceStack.get());
      // Copied before the host plane's borders are mirrored, so the device has to mirror its own
      // below. The SADs of blocks reaching into the border therefore test that step too.
      const GPUPaddedPlane dq = deviceCopy(Q, scope);
      GPUBufferRef sads{0, 0, 2}, dx{0, 0, 2}, dy{0, 0, 2}, dir{0, 0, 2}, rdx{0, 0, 2}, rdy{0, 0, 2},
          best{0, 0, 2}, worst{0, 0, 2};
      const int64_t lists = count * kSadListEntries * 4;
      // Sizes are in bytes and follow their references; the null pointer ends the list. Each block
      // owns a fixed stretch of kSadListCapacity SADs and kSadListEntries pairs, whatever the
      // round uses of it.
      scope.take(0, &sads, count * kSadListCapacity * 4, &dx, lists, &dy, lists, &dir, count * 4, &rdx, lists, &rdy,
                 lists, &best, count * 4, &worst, count * 4, nullptr);
      sadGpuMirrorBytes(dq, grid.m);
      runSadBlockSads(dq.origin, w, h, dq.stride, grid.B, n, tables.list[round], sads);
      const std::vector<uint32_t> deviceSads = download<uint32_t>(sads, count * kSadListCapacity);
      // The candidate count is passed less one, since the block itself at (0, 0) takes the last
      // place in a list.
      runSadSectorSelect(sads, grid.B, static_cast<int32_t>(config.searchTable), config.sectorCount,
                         config.firstCandidates - 1, table.maxSectorCount32, table.maxSectorPow2, w, h,
                         tables.list[round], tables.sectorLists[round], dx, dy, dir);
      runSadRingSelect(sads, grid.B, config.secondCandidates - 1, config.worstCount, table.secondCount,
                       table.listPow2, w, h, tables.list[round], rdx, rdy, best, worst);
      const auto gotDx = download<int32_t>(dx, count * kSadListEntries);
      const auto gotDy = download<int32_t>(dy, count * kSadListEntries);
      const auto gotDir = download<int32_t>(dir, count);
      const auto gotRdx = download<int32_t>(rdx, count * kSadListEntries);
      const auto gotRdy = download<int32_t>(rdy, count * kSadListEntries);
      const auto gotBest = download<uint32_t>(best, count);
      const auto gotWorst = download<uint32_t>(worst, count);

      // The processor: SADs per block, the directional search, the ring selection.
      Q.plane.mirrorBorders(grid.m);
      std::vector<int8_t> firstLists(count * kListBytes), ring(kListBytes);
      std::vector<int32_t> directions(count);
      // Working space for the directional search first, then refilled for each block with the SADs
      // that the comparison and the ring selection read.
      std::vector<uint32_t> hostSads(n);
      sadDirectionalSearch(config, grid, &Q.plane, firstLists.data(), directions.data(), hostSads.data(), nullptr);
      for (int64_t j = 0; j < grid.ny; ++j)
        for (int64_t i = 0; i < grid.nx; ++i) {
          const int64_t b = j * grid.nx + i;
          blockSads(config.blockSad, grid.B, Q.plane, grid.startX(i), grid.startY(j), table.firstDx(),
                    table.firstDy(), n, config.firstMargin, hostSads.data());
          for (int64_t k = 0; k < n; ++k) {
            ASSERT_EQ(deviceSads[b * kSadListCapacity + k], hostSads[k]) << "block " << b << " offset " << k;
            // Only counted here; the comparison above already demands that the device marks the
            // same offsets invalid.
            invalidSads += hostSads[k] == kInvalidSad;
          }
          ASSERT_EQ(gotDir[b], directions[b]) << "block " << b;
          // A negative direction means that the block found no sector.
          lonelyBlocks += directions[b] < 0;
          for (int64_t k = 0; k < config.firstCandidates; ++k) {
            // The processor stores a list as interleaved signed bytes, dx then dy, while the
            // device keeps two arrays of 32-bit integers. Pair 3 is therefore at bytes 6 and 7 on
            // one side and at entry 3 of each array on the other.
            ASSERT_EQ(gotDx[b * kSadListEntries + k], firstLists[b * kListBytes + 2 * k]) << b << " pair " << k;
            ASSERT_EQ(gotDy[b * kSadListEntries + k], firstLists[b * kListBytes + 2 * k + 1]) << b << " pair " << k;
          }
          const int64_t K = config.secondCandidates - 1;
          // Works on the first secondCount entries of the same SADs, just as the ring kernel
          // reuses the buffer of the SAD kernel.
          const CandidateSums sums = sadSelectCandidates(hostSads.data(), table.secondDx(), table.secondDy(),
                                                         table.secondCount, K, config.worstCount, 1,
                                                         config.secondMargin, ring.data(), nullptr);
          // The selection is asked for K pairs, so the closing (0, 0) for the block itself is
          // written here before pairs 0 to K are compared.
          ring[2 * K] = ring[2 * K + 1] = 0;
          ASSERT_EQ(gotBest[b], sums.sumBest) << "block " << b;
          ASSERT_EQ(gotWorst[b], sums.sumWorst) << "block " << b;
          for (int64_t k = 0; k <= K; ++k) {
            ASSERT_EQ(gotRdx[b * kSadListEntries + k], ring[2 * k]) << b << " pair " << k;
            ASSERT_EQ(gotRdy[b * kSadListEntries + k], ring[2 * k + 1]) << b << " pair " << k;
          }
          // Looks at the last selected pair, K - 1; for K = 15 that is bytes 28 and 29. When it is
          // (0, 0) the list counts as padded.
          paddedRings += ring[2 * K - 2] == 0 && ring[2 * K - 1] == 0;
        }
    }
  // The cases reach displaced blocks outside the usable area, blocks without
  // a sector and ring lists padded with (0, 0).
  EXPECT_GT(invalidSads, 0);
  // Without these counts the test could pass on data that never reaches the special cases.
  EXPECT_GT(lonelyBlocks, 0);
  EXPECT_GT(paddedRings, 0);
}

// The pass mean: over the offsets whose sample lies in the plane (the
// processor's border regions amount to that for offsets within +-24).
TEST_F(SadKernels, PatternMeanFollowsThePassRegionsAtEverySize) {
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> d(-24, 24);
  SADFilterParams offsets;
  resetSADFilterParams(&offsets);
  for (auto& level : offsets.passOffsets)
    for (auto& pass : level)
      for (int k = 0; k < 24; ++k) pass[k][0] = static_cast<int8_t>(d(rng)), pass[k][1] = static_cast<int8_t>(d(rng));
  // Pins both ends of the offset range in the tested pass, level 2 and pass 3, so they are covered
  // whatever the generator drew.
  offsets.passOffsets[2][3][0][0] = 24;
  offsets.passOffsets[2][3][1][1] = -24;
  GpuMemoryStackScope tableCopies(deviceStack.get());
  SADGpuTables again;
  // runSadPatternMean takes no table argument, so this upload is what puts the random offsets
  // within its reach.
  sadUploadSearchTables(&params, &params, &offsets, &again, &hostStack, &tableCopies);
  // 20 x 10 is smaller than the largest offset both ways, so many samples fall outside, and 300 x
  // 3 needs two groups of 256 per row.
  for (auto [w, h] : {std::pair<int64_t, int64_t>{61, 53}, {30, 20}, {20, 10}, {300, 3}}) {
    SCOPED_TRACE(testing::Message() << w << "x" << h);
    const std::vector<float> src = vvtest::noisePlane(w, h, static_cast<uint32_t>(w + h));
    const GPUBufferRef s = upload(src, 0, 7);
    // Filled with -1 so that a sample the kernel fails to write does not pass for a result.
    const GPUBufferRef out = upload(std::vector<float>(w * h, -1.0f), 0, 3);
    runSadPatternMean(s, w, h, 3, 24, 2, 2, out);
    const std::vector<float> got = download<float>(out, w * h);
    const auto& pass = offsets.passOffsets[2][3];
    for (int64_t y = 0; y < h; ++y)
      for (int64_t x = 0; x < w; ++x) {
        double sum = 0.0;
        int used = 0;
        for (int k = 0; k < 24; ++k) {
          const int64_t xx = x + pass[k][0], yy = y + pass[k][1];
          // An offset outside the plane is left out of both the sum and the count, so a sample
          // near the edge is the mean of fewer values.
          if (xx < 0 || xx >= w || yy < 0 || yy >= h) continue;
          sum += src[yy * w + xx];
          ++used;
        }
        // With no offset inside the plane the mean is defined as 0, which avoids dividing by zero.
        const double want = used ? sum / used : 0.0;
        ASSERT_NEAR(got[y * w + x], want, 2e-5 * 130.0) << x << "," << y;
      }
  }
}

TEST_F(SadKernels, ScoresBecomeFractionsAndAnEmptyRangeGivesZero) {
  // The first pair is 0 over 0, where the 1e-5 added to the divisor gives 0 instead of NaN. The
  // others fall below, inside and above the range 0.3 to 2.
  const std::vector<uint32_t> best = {0, 100, 5000, 300, 7, 0xFFFFFFu, 12, 900};
  const std::vector<uint32_t> worst = {0, 700, 6000, 9000, 7000, 1, 4000, 950};
  const GPUBufferRef b = upload(best, 0, 1), w = upload(worst, 0, 2);
  const GPUBufferRef frac = upload(std::vector<float>(8, -5.0f), 0, 3);
  // The inverse of the factor in the processor's formula: 64 / 15 * 1.25 is about 5.333. Sums 700
  // and 100 give 7 / 5.333 = 1.3125, and the range 0.3 to 2 turns that into 1.0125 / 1.7, about
  // 0.596.
  const float scale = 64.0f / 15.0f * 1.25f;
  // The second range is empty and the third reversed; both must give exactly 0 and never divide by
  // t1 - t0.
  for (auto [t0, t1] : {std::pair<float, float>{0.3f, 2.0f}, {1.0f, 1.0f}, {2.0f, 1.0f}}) {
    runSadBlockScore(b, w, 4, 2, frac, scale, t0, t1);
    const std::vector<float> got = download<float>(frac, 8);
    for (size_t i = 0; i < best.size(); ++i) {
      if (!(t1 > t0)) {
        EXPECT_EQ(got[i], 0.0f) << i;
        continue;
      }
      // The processor's order: K sumWorst / (sumBest + 1e-5) / M / divisor.
      const float score = 15.0f * float(worst[i]) / (float(best[i]) + 1e-5f) / 64.0f / 1.25f;
      const float want = (std::fmin(std::fmax(score, t0), t1) - t0) / (t1 - t0);
      EXPECT_NEAR(got[i], want, 1e-6f) << i;
    }
  }
}

TEST_F(SadKernels, ALoneBlockAgreesWithNobodyAndNoThresholdKeepsTheFractions) {
  const GPUBufferRef frac = upload(std::vector<float>{0.3f}, 0, 2);
  const GPUBufferRef dir = upload(std::vector<int32_t>{-1}, 0, 1);
  const GPUBufferRef weight = upload(std::vector<float>{-7.0f}, 0, 3);
  // A = 0.3 remapped from [0.2, 0.4] is 0.5; D = 0 (no neighbours).
  runSadAgreement(frac, dir, 1, 1, 2.0f, 4.0f, 0.4f, 8.0f, weight);
  // The weight is the fraction times the remapped agreement: 0.3 * 0.5 = 0.15.
  EXPECT_NEAR(download<float>(weight, 1)[0], 0.15f, 1e-6f);
  const std::vector<float> many = {0.1f, 0.9f, 0.0f, 0.5f, 0.7f, 0.2f};
  const GPUBufferRef f6 = upload(many), d6 = upload(std::vector<int32_t>{0, 1, 2, 3, -1, 5});
  const GPUBufferRef w6 = upload(std::vector<float>(6, -7.0f));
  // A threshold of 0 switches the agreement off, so the fractions must come back bit for bit,
  // including that of the block with direction -1.
  runSadAgreement(f6, d6, 3, 2, 2.0f, 4.0f, 0.0f, 8.0f, w6);
  EXPECT_EQ(download<float>(w6, 6), many);
}

// Gives the processor and the kernel the same random candidate lists and compares the blended
// planes, with and without block weights.
TEST_F(SadKernels, BlendsEqualTheProcessorsNormalisedBlends) {
  GrowingMemoryStack stack;
  for (auto [w, h] : {std::pair<int64_t, int64_t>{37, 29}, {17, 9}, {64, 40}})
    for (int64_t round = 0; round < kSADRoundCount; ++round) {
      const SADRoundConfig& config = sadRoundConfigs[round];
      const RoundGrid grid = roundGrid(config, w, h);
      if (!grid.fits) continue;
      SCOPED_TRACE(testing::Message() << w << "x" << h << " round " << round);
      SADFilterContext context;
      sadFilterPrepare(&context, w, h, &stack);
      // Round 0 blends the longer lists of the directional search and round 1 those of the ring
      // selection; the plane weights passed to the processor below follow the same choice.
      const int64_t count = grid.count(), K = round == 0 ? config.firstCandidates : config.secondCandidates;
      std::mt19937 rng(static_cast<uint32_t>(w * h + round));
      // Candidates that stay in the usable area, some blocks weighted 0.
      std::vector<int8_t> lists(count * kListBytes, 0);
      std::vector<int32_t> dx(count * kSadListEntries, 0), dy(count * kSadListEntries, 0);
      std::vector<float> weights(count);
      for (int64_t j = 0; j < grid.ny; ++j)
        for (int64_t i = 0; i < grid.nx; ++i) {
          const int64_t b = j * grid.nx + i, x0 = grid.startX(i), y0 = grid.startY(j);
          // The displaced block must stay within the plane widened by m on each side. If m were 8,
          // a block of 16 at x0 = 16 in a width of 37 could move by -24 to 13, which is then cut
          // to -8 to 8. The range holds 0 as long as the block itself lies inside, and the
          // distribution needs low <= high.
          const int64_t loX = -grid.m - x0, hiX = w + grid.m - grid.B - x0;
          const int64_t loY = -grid.m - y0, hiY = h + grid.m - grid.B - y0;
          // Stops one short of K, so the last pair keeps its initial (0, 0) and the block itself
          // takes part in the blend.
          for (int64_t k = 0; k + 1 < K; ++k) {
            const int ox = std::uniform_int_distribution<int>(int(std::max<int64_t>(loX, -8)),
                                                              int(std::min<int64_t>(hiX, 8)))(rng);
            const int oy = std::uniform_int_distribution<int>(int(std::max<int64_t>(loY, -8)),
                                                              int(std::min<int64_t>(hiY, 8)))(rng);
            lists[b * kListBytes + 2 * k] = static_cast<int8_t>(ox);
            lists[b * kListBytes + 2 * k + 1] = static_cast<int8_t>(oy);
            dx[b * kSadListEntries + k] = ox;
            dy[b * kSadListEntries + k] = oy;
          }
          // Blocks 2, 7, 12 and so on get weight 0, so the weighted blend also covers blocks that
          // contribute nothing.
          weights[b] = b % 5 == 2 ? 0.0f : std::uniform_real_distribution<float>(0.0f, 1.0f)(rng);
        }
      HostPlane src(w, h, 8, 4), dst(w, h, 8, 4);
      const std::vector<float> values = vvtest::patternedPlane(w, h, 3);
      src.plane.copyRowsIn(values.data());
      // Mirrored before the device copy is made, so here the borders travel with the buffer and
      // displaced blocks read the same samples on both sides.
      src.plane.mirrorBorders(grid.m);
      // For the unweighted case the processor takes a null pointer and the front end a reference
      // to buffer 0.
      for (const bool weighted : {false, true}) {
        blendCandidates(config, grid, src.plane, &dst.plane, lists.data(), K, weighted ? weights.data() : nullptr,
                        round == 0 ? context.planeWeightA[round] : context.planeWeightB[round]);
        std::vector<float> want(w * h);
        dst.plane.copyRowsOut(want.data());

        GpuMemoryStackScope scope(deviceStack.get());
        GPUPaddedPlane ds = deviceCopy(src, scope), dd = deviceCopy(dst, scope);
        const GPUBufferRef gdx = upload(dx), gdy = upload(dy), gw = upload(weights);
        const GPUBufferRef window = tables.window[config.searchTable];
        // Round 0 blends the first lists' K1 candidates, round 1 the second lists' K2.
        runSadBlockBlend(dd.origin, w, h, dd.strideSamples(), grid.B, K, weighted ? gw : GPUBufferRef{0, 0, 2}, gdx,
                         gdy, window, ds.origin);
        const GPUBufferRef packed = upload(std::vector<float>(w * h, 0.0f));
        // The device plane has padded rows; this packs it to w * h floats so that it lines up with
        // the processor's rows.
        sadGpuCopyOut(dd, packed);
        // The tolerance below grows with the value and stays absolute near zero: for 99 it is
        // 0.002.
        const std::vector<float> got = download<float>(packed, w * h);
        for (int64_t i = 0; i < w * h; ++i)
          ASSERT_NEAR(got[i], want[i], 2e-5f * (std::fabs(want[i]) + 1.0f)) << "sample " << i << " weighted "
                                                                           << weighted;
      }
      // The context is prepared only after the check that the grid fits, so a skipped round has
      // nothing to release. The empty stack at the end confirms that each prepare was matched.
      sadFilterRelease(&context);
    }
  EXPECT_EQ(stack.groupCount, 0);
}

}  // namespace
