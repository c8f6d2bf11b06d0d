// The device block-matching filter on PoCL against the processor filter:
// both pattern passes and the block matching at every level on noisy,
// patterned, constant, small and single-round planes, with offsets beyond
// +-24 and equal score bounds; the copies of a switched-off level; a cancel
// in round 0; a device failure at any launch, copy or allocation passing out
// with every device group given back.
#include "engine/filter/engine/terminate_notifier.h"
#include "tests/gpu/filterkernels/sad_test_support.h"

namespace {

using namespace sad_filter_detail;
using vvtest::CLCall;
using vvtest::SadOnPocl;
using Plane = std::vector<float>;

// Root mean square of the difference, summed in double. b must be at least as long as a, and a
// must not be empty. A NaN in either plane makes the result NaN, which fails the EXPECT_LE checks
// instead of slipping through.
double rmsDiff(const Plane& a, const Plane& b) {
  double s = 0.0;
  for (size_t i = 0; i < a.size(); ++i) s += double(a[i] - b[i]) * double(a[i] - b[i]);
  return std::sqrt(s / double(a.size()));
}

// Spread of a non-empty plane, used to scale tolerances. The floor of 1 keeps a constant plane
// from asking for an exact match: its tolerance becomes 1e-3 instead of 0.
double range(const Plane& a) {
  const auto [lo, hi] = std::minmax_element(a.begin(), a.end());
  return std::max(double(*hi - *lo), 1.0);
}

// Notifier that reports termination from the n-th question on: with n = 2 the first answer is
// false and all later ones are true. asked_ is public so a test can see how often the filter
// asked.
class StopAt : public TerminateNotifier {
 public:
  explicit StopAt(int64_t n) : n_(n) {}
  bool isTerminated() override { return ++asked_ >= n_; }
  int64_t asked_ = 0;

 private:
  int64_t n_;
};

// Runs the processor filter and the device filter on the same planes and parameters. measured()
// fills params, upload() puts the search tables on the device, and the cpu and gpu helpers each
// open a context, run one operation and release it. The upload() here hides the base's function
// for planes, which is why that one is called as SadOnPocl::upload.
class SadFilter : public SadOnPocl {
 protected:
  void SetUp() override {
    SadOnPocl::SetUp();
    params = measured();
    upload();
  }
  void TearDown() override {
    // The scope was opened on deviceStack, so it has to close before the base class tears down.
    tableScope.reset();
    SadOnPocl::TearDown();
  }
  void upload() {
    // The old scope is closed in a step of its own. With the assignment alone, the new scope would
    // open before the old one closed, which breaks the stack's last-in, first-out order.
    tableScope.reset();
    tableScope = std::make_unique<GpuMemoryStackScope>(deviceStack.get());
    sadUploadSearchTables(&params, &params, &params, &tables, &hostStack, tableScope.get());
  }

  // Noise statistics of level 0 for every level, patterned passes at level
  // 1 (the second pass with an offset beyond +-24), none elsewhere.
  SADFilterParams measured() {
    SADFilterParams p;
    resetSADFilterParams(&p);
    const Plane sample = vvtest::noisePlane(96, 96, 11, 8.0f, 0.0f);
    SADFilterContext measure;
    sadFilterPrepare(&measure, 96, 96, &hostStack);
    sadFilterAnalyseCPU(&measure, sample.data(), sample.data(), 96, 96, 0, &p);
    sadFilterRelease(&measure);
    for (int64_t level = 0; level < kSADLevelCount; ++level) {
      for (int64_t r = 0; r < kSADRoundCount; ++r) {
        // Score bounds are indexed round first, then level, while passWeight and passOffsets are
        // indexed level first.
        p.scoreLow[r][level] = p.scoreLow[r][0];
        p.scoreHigh[r][level] = p.scoreHigh[r][0];
      }
      p.passWeight[level][0] = 0.0f;
    }
    // Twelve shifts, each followed by its opposite, all multiples of 6 and none beyond 24 in
    // either direction.
    const int shifts[24][2] = {{6, 0},  {-6, 0}, {0, 6},   {0, -6},  {12, 0}, {-12, 0}, {0, 12},  {0, -12},
                               {6, 6},  {-6, -6}, {6, -6}, {-6, 6},  {18, 0}, {-18, 0}, {0, 18},  {0, -18},
                               {12, 6}, {-12, -6}, {6, 12}, {-6, -12}, {24, 0}, {-24, 0}, {0, 24}, {0, -24}};
    for (int pass = 0; pass < 3; ++pass) {
      p.passWeight[1][pass] = 0.4f;
      for (int k = 0; k < 24; ++k) {
        // Each pass takes the same 24 shifts, rotated by 5 places: entry 20 of pass 2 uses (20 +
        // 10) % 24 = 6, the shift {0, 12}. The values fit int8_t.
        p.passOffsets[1][pass][k][0] = static_cast<int8_t>(shifts[(k + 5 * pass) % 24][0]);
        p.passOffsets[1][pass][k][1] = static_cast<int8_t>(shifts[(k + 5 * pass) % 24][1]);
      }
    }
    // Must follow the loop, which would overwrite it. Entry 7 of pass 1 was shifts[12], {18, 0},
    // and becomes {30, 0}.
    p.passOffsets[1][1][7][0] = 30;  // from a file: beyond the pass's reach
    return p;
  }

  // Without accumulation both helpers return accumulator as zeros, so the tests can compare it in
  // either case.
  struct Passes {
    Plane dst, accumulator;
  };
  Passes cpuPasses(const Plane& src, int64_t w, int64_t h, int64_t level, bool accumulate) {
    SADFilterContext c;
    sadFilterPrepare(&c, w, h, &hostStack);
    Passes out{Plane(w * h), Plane(w * h)};
    Plane scratch(w * h);
    sadFilterApplyPassesCPU(&c, src.data(), out.dst.data(), level, accumulate ? out.accumulator.data() : nullptr,
                            scratch.data(), &params);
    sadFilterRelease(&c);
    return out;
  }
  Passes gpuPasses(const Plane& src, int64_t w, int64_t h, int64_t level, bool accumulate) {
    SADGpuContext c;
    sadGpuContextInit(&c, w, h, &tables, deviceStack.get());
    // Every device plane starts with its own filler, so samples the filter fails to write stand
    // out in the comparison.
    const GPUBufferRef s = SadOnPocl::upload(src, 0, 3), d = SadOnPocl::upload(Plane(w * h, -1.0f), 0, 1);
    const GPUBufferRef x = SadOnPocl::upload(Plane(w * h, -2.0f), 0, 2);
    // The accumulator starts at 5 here but at 0 on the processor side. The results agree only if
    // the passes overwrite it and do not add to what was there. Buffer 0 means that no accumulator
    // is wanted.
    const GPUBufferRef a = accumulate ? SadOnPocl::upload(Plane(w * h, 5.0f)) : GPUBufferRef{0, 0, 2};
    sadFilterApplyPassesGPU(&c, s, d, level, a, x, &params, 1);
    sadGpuContextRelease(&c);
    return Passes{download<float>(d, w * h), accumulate ? download<float>(a, w * h) : Plane(w * h)};
  }
  Plane cpuDenoise(const Plane& p, const Plane& q, int64_t w, int64_t h, int64_t level, float sd, float mix) {
    SADFilterContext c;
    sadFilterPrepare(&c, w, h, &hostStack);
    Plane r(w * h);
    sadFilterDenoiseCPU(&c, p.data(), q.data(), r.data(), level, &params, sd, mix);
    sadFilterRelease(&c);
    return r;
  }
  Plane gpuDenoise(const Plane& p, const Plane& q, int64_t w, int64_t h, int64_t level, float sd, float mix,
                   TerminateNotifier* cancel = nullptr) {
    SADGpuContext c;
    sadGpuContextInit(&c, w, h, &tables, deviceStack.get());
    c.cancel = cancel;
    const GPUBufferRef gp = SadOnPocl::upload(p, 0, 3), gq = SadOnPocl::upload(q, 0, 5);
    // The -3 filler is also what the cancel test looks for as the sign of an untouched output.
    const GPUBufferRef gr = SadOnPocl::upload(Plane(w * h, -3.0f), 0, 1);
    sadFilterDenoiseGPU(&c, gp, gq, gr, level, &params, sd, mix);
    sadGpuContextRelease(&c);
    return download<float>(gr, w * h);
  }

  GrowingMemoryStack hostStack;
  SADFilterParams params;
  SADGpuTables tables;
  // Scope handed to the upload of the search tables. It stays open for the whole test because
  // tables is used by every device context.
  std::unique_ptr<GpuMemoryStackScope> tableScope;
};

// A named plane size with the function that builds its w * h samples. The makers capture nothing,
// so they convert to plain function pointers.
struct Case {
  const char* name;
  int64_t w, h;
  Plane (*make)(int64_t, int64_t);
};
const Case kCases[] = {
    {"noisy", 64, 48, [](int64_t w, int64_t h) { return vvtest::noisePlane(w, h, 1, 8.0f, 100.0f); }},
    {"patterned", 61, 47, [](int64_t w, int64_t h) { return vvtest::patternedPlane(w, h, 2); }},
    {"constant", 40, 32, [](int64_t w, int64_t h) { return Plane(w * h, 42.0f); }},
    {"17x9", 17, 9, [](int64_t w, int64_t h) { return vvtest::patternedPlane(w, h, 3); }},
    {"single round", 40, 12, [](int64_t w, int64_t h) { return vvtest::patternedPlane(w, h, 4); }},
};

TEST_F(SadFilter, PatternPassesMatchTheProcessor) {
  for (const Case& c : kCases)
    for (const bool accumulate : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.name << (accumulate ? " with accumulator" : ""));
      const Plane src = c.make(c.w, c.h);
      // Level 1 is the only level to which measured() gives nonzero pass weights.
      const Passes want = cpuPasses(src, c.w, c.h, 1, accumulate);
      const Passes got = gpuPasses(src, c.w, c.h, 1, accumulate);
      const double tolerance = 1e-3 * range(src);
      EXPECT_LE(rmsDiff(got.dst, want.dst), tolerance);
      EXPECT_LE(rmsDiff(got.accumulator, want.accumulator), tolerance);
      // Guards against an empty success, in which both sides merely copy the source and so agree.
      EXPECT_GT(rmsDiff(want.dst, src), tolerance);  // the passes remove something
      // No pass at level 0: a copy.
      EXPECT_EQ(gpuPasses(src, c.w, c.h, 0, false).dst, src);
    }
}

TEST_F(SadFilter, BlockMatchingMatchesTheProcessorAtEveryLevel) {
  int changed = 0;
  for (const Case& c : kCases) {
    const Plane p = c.make(c.w, c.h);
    const Plane noise = vvtest::noisePlane(c.w, c.h, 9, 2.0f, 0.0f);
    Plane q(p);
    // q is p with weak noise added, so the two inputs of the block matching differ.
    for (size_t i = 0; i < q.size(); ++i) q[i] += noise[i];
    for (int64_t level = 0; level < kSADLevelCount; ++level) {
      // Levels 3 and 4 have equal score bounds (factors 0): weights 0.
      SCOPED_TRACE(testing::Message() << c.name << " level " << level);
      // Levels 1 and 2 depart from the common values, so that mix and sd are each also tried at a
      // second setting.
      const float sd = level == 2 ? 0.6f : 1.3f, mix = level == 1 ? 0.7f : 1.0f;
      const Plane want = cpuDenoise(p, q, c.w, c.h, level, sd, mix);
      const Plane got = gpuDenoise(p, q, c.w, c.h, level, sd, mix);
      EXPECT_LE(rmsDiff(got, want), 1e-3 * range(p));
      for (float v : got) ASSERT_TRUE(std::isfinite(v));
      // Where there is structure the filter changes the plane (at the coarse
      // levels the weights are 0 and both leave it as it is).
      if (level < 3 && std::string(c.name) != "constant") changed += rmsDiff(want, p) > 1e-3 * range(p);
    }
  }
  EXPECT_GE(changed, 6);
}

TEST_F(SadFilter, ASwitchedOffLevelCopiesOnceOrNotAtAll) {
  // A negative weight switches the level off. The 0 that other levels carry only leaves out the
  // pattern passes; their block matching still runs.
  params.passWeight[4][0] = -1.0f;
  const int64_t w = 20, h = 10, n = w * h;
  const Plane p = vvtest::noisePlane(w, h, 4);
  SADGpuContext c;
  sadGpuContextInit(&c, w, h, &tables, deviceStack.get());
  const GPUBufferRef gp = SadOnPocl::upload(p), r = SadOnPocl::upload(Plane(n, -3.0f));
  // Counted after the uploads, so the differences below belong to the filter calls alone.
  const int64_t launches = calls.uses(CLCall::clEnqueueNDRangeKernel), copies = calls.uses(CLCall::clEnqueueCopyBuffer);
  // Output and source are the same buffer, so there is nothing to copy. The next call has a
  // separate output and needs exactly one copy.
  sadFilterDenoiseGPU(&c, gp, gp, gp, 4, &params, 1.0f, 1.0f);
  EXPECT_EQ(calls.uses(CLCall::clEnqueueCopyBuffer), copies);
  sadFilterDenoiseGPU(&c, gp, gp, r, 4, &params, 1.0f, 1.0f);
  EXPECT_EQ(calls.uses(CLCall::clEnqueueCopyBuffer) - copies, 1);
  EXPECT_EQ(calls.uses(CLCall::clEnqueueNDRangeKernel), launches);
  EXPECT_EQ(download<float>(r, n), p);
  sadGpuContextRelease(&c);
}

TEST_F(SadFilter, ACancelInRoundZeroLeavesTheOutputUntouched) {
  const int64_t w = 40, h = 32;
  const Plane p = vvtest::patternedPlane(w, h, 6);
  // Stops at the first, second and third question. All three must fall before the output is first
  // written, or the -3 filler would not survive.
  for (int64_t at : {1, 2, 3}) {
    StopAt stop(at);
    EXPECT_EQ(gpuDenoise(p, p, w, h, 0, 1.0f, 1.0f, &stop), Plane(w * h, -3.0f)) << at;
    // Equality shows both that the filter got as far as question number at and that it did not ask
    // again after being told to stop.
    EXPECT_EQ(stop.asked_, at);
  }
}

TEST_F(SadFilter, ADeviceFailureAnywherePassesOutAndGivesEveryGroupBack) {
  const int64_t w = 17, h = 9, n = w * h;
  const Plane p = vvtest::patternedPlane(w, h, 8);
  SADGpuContext c;
  sadGpuContextInit(&c, w, h, &tables, deviceStack.get());
  const GPUBufferRef gp = SadOnPocl::upload(p), r = SadOnPocl::upload(Plane(n)), x = SadOnPocl::upload(Plane(n));
  const GPUBufferRef acc = SadOnPocl::upload(Plane(n));
  // The passes write r, which the block matching then reads and overwrites in place, so a single
  // call covers the launches and copies of both operations.
  auto both = [&] {
    sadFilterApplyPassesGPU(&c, gp, r, 1, acc, x, &params, 1);
    sadFilterDenoiseGPU(&c, r, gp, r, 0, &params, 1.0f, 1.0f);
  };
  const int64_t groups = deviceStack->groupCount;
  int64_t launches = calls.uses(CLCall::clEnqueueNDRangeKernel), copies = calls.uses(CLCall::clEnqueueCopyBuffer);
  // An undisturbed run comes first to count the launches and copies. The two variables hold the
  // starting counts until then and the differences afterwards.
  both();
  launches = calls.uses(CLCall::clEnqueueNDRangeKernel) - launches;
  copies = calls.uses(CLCall::clEnqueueCopyBuffer) - copies;
  // Makes sure that the loops below have something to fail; with a count of 0 they would pass
  // without testing anything.
  ASSERT_GT(launches, 30);
  ASSERT_GT(copies, 0);
  for (int64_t k = 1; k <= launches; ++k) {
    // k counts from this point and does not exceed the launches of a full run, so every round hits
    // its failure, each time one launch later.
    calls.failAt(CLCall::clEnqueueNDRangeKernel, k);
    EXPECT_EQ(GPUError{vvtest::thrownBy(both).code}.kind(), gekNativeError) << "launch " << k;
    calls.clearFailures();
    // An ASSERT, because a group left open would also upset the comparison in all later rounds.
    ASSERT_EQ(deviceStack->groupCount, groups) << "launch " << k;
  }
  for (int64_t k = 1; k <= copies; ++k) {
    calls.failAt(CLCall::clEnqueueCopyBuffer, k);
    EXPECT_EQ(GPUError{vvtest::thrownBy(both).code}.kind(), gekNativeError) << "copy " << k;
    calls.clearFailures();
    ASSERT_EQ(deviceStack->groupCount, groups) << "copy " << k;
  }
  // A stack that must grow: its device allocation fails.
  const int64_t big = 1500;
  SADGpuContext large;
  sadGpuContextInit(&large, big, big, &tables, deviceStack.get());
  // Uploaded before the failure is armed; otherwise this buffer's own creation would be the one
  // that fails. A plane of 1500 x 1500 floats takes 9,000,000 bytes, far more than the 17 x 9
  // planes above.
  const GPUBufferRef bp = SadOnPocl::upload(Plane(big * big, 1.0f));
  calls.failAt(CLCall::clCreateBuffer, 1);
  // Only a nonzero code is required here, not a particular kind as for launches and copies.
  EXPECT_NE(vvtest::thrownBy([&] { sadFilterDenoiseGPU(&large, bp, bp, bp, 0, &params, 1.0f, 1.0f); }).code, 0u);
  calls.clearFailures();
  EXPECT_EQ(deviceStack->groupCount, groups);
  sadGpuContextRelease(&large);
  sadGpuContextRelease(&c);
}

}  // namespace
