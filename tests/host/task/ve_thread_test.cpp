/*
 * Drives VEThread on small synthetic frames and compares what it leaves behind with a shared
 * measured profile. A case fills an Inputs, makes a thread for one function, calls the matching
 * start method, waits for the end and only then reads the results, usually through an Outcome.
 * Later cases cover cancellation, inputs the engine refuses, the shared filtering lock, the split
 * of preview progress, the finished() signal and the stack size. The inputs, the adaptive state
 * and the output image belong to the test and are lent by pointer, so they have to outlive the
 * run.
 */
#include "host/task/ve_thread.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "engine/filter/engine/filter_engine_estimates.h"
#include "engine/imagefiles/image_io.h"
#include "host/task/output_image.h"
#include "tests/host/task/task_test_fixtures.h"

namespace {

using namespace engine_fixtures;
using namespace profiling_fixtures;
using namespace task_fixtures;

// Everything a case may hand to a thread; each case fills what it uses.
struct Inputs {
  ImageIO frame;     // noisy flat blocks
  ImageIO textured;  // texture with one flat patch
  Image area;        // a flat noisy area
  Image quiet;       // a flat frame with half the profile's noise
  Image flatFrame;   // a flat frame with the profile's noise
  Image output;
  // Targets for the frequency bands. The cases pass the first one and null for the other two, so a
  // single band is asked for.
  Image bands[3];
  // Owns the frames of the temporal window, while windowPointers holds their addresses in the same
  // order for the thread. Each frame sits on the heap, so its address stays valid when this vector
  // grows.
  std::vector<std::unique_ptr<Image>> window;
  std::vector<Image*> windowPointers;
  // One float per pixel of the window's frames, sized by the case before it hands out data().
  std::vector<float> residual;
  // Starts equal to high, so a run that writes neither array fails the later check that low is
  // below high.
  float low[3] = {0, 0, 0};
  float high[3] = {0, 0, 0};
  OutputImage outputImage;
};

// The sanitizer builds' debug analyses are slow: smaller frames and areas there.
#ifdef VV_SANITIZER_BUILD
constexpr Patch kPatch{40, 15, 150};
constexpr int64_t kTexturedWidth = 240, kTexturedHeight = 180, kAreaSide = 96;
#else
// Position and side of the flat patch. It has to lie inside the textured frame and be at least 128
// a side, the smallest find expectInsidePatch accepts: columns 60 to 259 and rows 20 to 219 fit
// 320 by 240.
constexpr Patch kPatch{60, 20, 200};
constexpr int64_t kTexturedWidth = 320, kTexturedHeight = 240, kAreaSide = 128;
#endif

// Compares bytes with no tolerance, so even a tiny change of one level counts as a change.
bool sameLevels(const NoiseProfile& a, const NoiseProfile& b) {
  return std::memcmp(a.levels, b.levels, sizeof a.levels) == 0;
}

// Leaves out the profile's other fields, such as sourceSignature. Two profiles that differ only
// there count as the same.
bool sameProfile(const NoiseProfile& a, const NoiseProfile& b) {
  return a.signature == b.signature && a.ready == b.ready && sameLevels(a, b) &&
         std::memcmp(a.models, b.models, sizeof a.models) == 0;
}

// A thread run to its end, with the progress it reports at the end.
struct Outcome {
  bool result;
  // Not a success flag by itself: an unknown function ends with code 1 and result false. Code 4
  // means the frame was too small to search.
  int32_t resultCode;
  // 0 also stands when no search ran, and 1 means a search found no uniform area. Read it together
  // with area.
  int32_t findResult;
  // Left, top, right and bottom, the last two inclusive. No area is 0, 0, -1, -1, which gives a
  // width of -1 - 0 + 1 = 0.
  int32_t area[4];
  float analysis;
  float filtering;
  int64_t analysisTotal;
  int64_t filteringTotal;
  // True when the thread's profile still equals the measured one. This says something only for
  // threads built by make(), which start from that profile.
  bool profileKept;
};

// Waits first, because the worker writes these fields while it runs. The area starts zeroed in the
// initializer and is copied afterwards, since an array member cannot be initialized from another
// array.
Outcome runToEnd(VEThread& thread) {
  finish(thread);
  Outcome o{thread.result, thread.resultCode, thread.findResult, {}, thread.analysisProgress(),
            thread.filteringProgress(), thread.analysisWorkTotal(), thread.filteringWorkTotal(),
            sameProfile(*thread.profile, measuredProfile())};
  std::memcpy(o.area, thread.foundArea, sizeof o.area);
  return o;
}

// The right and bottom edges are inclusive, hence the strict comparison: a patch at 60 with side
// 200 ends at column 259, below 260. The added 1 has the same cause, so columns 60 to 187 count as
// 128.
void expectInsidePatch(const int32_t* area) {
  EXPECT_GE(area[0], kPatch.x);
  EXPECT_GE(area[1], kPatch.y);
  EXPECT_LT(area[2], kPatch.x + kPatch.side);
  EXPECT_LT(area[3], kPatch.y + kPatch.side);
  EXPECT_GE(area[2] - area[0] + 1, 128);
  EXPECT_GE(area[3] - area[1] + 1, 128);
}

class VEThreadTest : public ::testing::Test {
 protected:
  void SetUp() override { (void)measuredProfile(); }

  // Returns a thread that is not started yet, so a case can connect spies or cancel it first. The
  // thread changes a profile of its own, which is why the measured one can serve as the reference
  // after the run. A state passed as adaptive must outlive the thread.
  static std::unique_ptr<VEThread> make(VEThread::Funcs func, const FilterSettings& settings,
                                        AdaptiveNoiseState* adaptive = nullptr) {
    return std::make_unique<VEThread>(func, measuredProfile(), settings, adaptive);
  }

  // New for each test, but shared by the cases of a table inside one test, so buffers and flags
  // carry over from case to case.
  Inputs in;
};

// Each function on small frames: the results, the profile, and each phase's
// progress at the end (1 with work, 0 for a phase without any).
TEST_F(VEThreadTest, NineFunctionsOnSmallFrames) {
  makeNoisyFrame(in.frame, 160, 120, stUInt8, 5);
  makeTexturedFrame(in.textured, kTexturedWidth, kTexturedHeight, stUInt8, kPatch, 6);
  makeFlatArea(in.area, kAreaSide, kAreaSide, stUInt8, 110.0f, kSigma, 7);
  makeFlatArea(in.flatFrame, 320, 240, stUInt8, 110.0f, kSigma, 8);

  // One row of the table. An empty adjust keeps the spatial settings; start gets the inputs as a
  // parameter because its lambdas capture nothing.
  struct Case {
    const char* name;
    VEThread::Funcs func;
    std::function<void(FilterSettings&)> adjust;
    std::function<void(VEThread&, Inputs&)> start;
    bool result;
    int32_t resultCode;
    int32_t findResult;
    bool areaFound;
    bool profileKept;
  };
  // The three flags of startFilter ask for search and build, for tuning, and for filtering, in
  // that order. The number after them is the wait for the filtering lock in milliseconds.
  const Case cases[] = {
      {"filter only", VEThread::funcFilter, nullptr,
       [](VEThread& t, Inputs& i) { t.startFilter(&i.frame, &i.outputImage, stUInt8, false, false, true, 0); }, true,
       1, 0, false, true},
      {"find, build, tune and filter", VEThread::funcFilter, nullptr,
       [](VEThread& t, Inputs& i) { t.startFilter(&i.textured, &i.outputImage, stUInt8, true, true, true, 0); },
       true, 1, 0, true, false},
      {"spatial preview", VEThread::funcSpatialPreview, nullptr,
       [](VEThread& t, Inputs& i) {
         t.startSpatialPreview(&i.frame, &i.frame, &i.output, stUInt8, nullptr, &i.bands[0], nullptr, nullptr, false,
                               0);
       },
       true, 1, 0, false, true},
      {"temporal preview", VEThread::funcTemporalPreview,
       [](FilterSettings& s) {
         // Radius 1 needs a window of 2 * 1 + 1 = 3 frames, which the start function below builds.
         // Adaptation adds analysis work to the preview, so both phases have a total above 0 in
         // this case.
         s.temporalFilterOn = 1;
         s.temporalRadius = 1;
         s.adaptToChangingNoise = 1;
       },
       [](VEThread& t, Inputs& i) {
         for (uint32_t k = 0; k < 3; ++k) {
           i.window.push_back(std::make_unique<Image>());
           makeNoisyFrame(*i.window.back(), 320, 240, stUInt8, 20 + k);
           i.windowPointers.push_back(i.window.back().get());
         }
         i.residual.assign(320 * 240, 0.0f);
         // Comes after the loop because windowPointers may move its storage while it grows; data()
         // is stable only once the last frame is in.
         t.startTemporalPreview(i.windowPointers.data(), &i.output, stFloat, i.residual.data(), 0);
       },
       true, 1, 0, false, true},
      {"fine-tune", VEThread::funcFineTune, nullptr, [](VEThread& t, Inputs& i) { t.startFineTune(&i.area); }, true,
       1, 0, false, false},
      {"build", VEThread::funcBuildProfile, nullptr, [](VEThread& t, Inputs& i) { t.startBuildProfile(&i.area); },
       true, 1, 0, false, false},
      // Not the profile's frame: the stricter measurement, which no block of
      // this frame passes (the merge-mode test shows both modes).
      {"automatic fine-tune", VEThread::funcAutoFineTune, nullptr,
       [](VEThread& t, Inputs& i) { t.startAutoFineTune(&i.flatFrame); }, true, 1, 0, false, true},
      {"build and tune", VEThread::funcBuildAndTuneProfile, nullptr,
       [](VEThread& t, Inputs& i) { t.startBuildAndTuneProfile(&i.area, &i.frame); }, true, 1, 0, false, false},
      {"find, build and tune", VEThread::funcFindBuildAndTuneProfile, nullptr,
       [](VEThread& t, Inputs& i) { t.startFindBuildAndTuneProfile(&i.textured, 1); }, true, 1, 0, true, false},
      {"frequency images", VEThread::funcFreqImages, nullptr,
       [](VEThread& t, Inputs& i) {
         t.startFrequencyImages(&i.frame, &i.bands[0], nullptr, nullptr, false, false, i.low, i.high);
       },
       true, 1, 0, false, true},
      {"no such function", static_cast<VEThread::Funcs>(9), nullptr,
       [](VEThread& t, Inputs& i) { t.startBuildProfile(&i.area); }, false, 1, 0, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FilterSettings s = spatialSettings();
    if (c.adjust) c.adjust(s);
    // Declared before the thread, so it is destroyed after it and the pointer stays valid for the
    // thread's whole life.
    AdaptiveNoiseState adaptive;
    auto thread = make(c.func, s, &adaptive);
    c.start(*thread, in);
    const Outcome o = runToEnd(*thread);
    EXPECT_EQ(o.result, c.result);
    EXPECT_EQ(o.resultCode, c.resultCode);
    EXPECT_EQ(o.findResult, c.findResult);
    if (c.areaFound) {
      expectInsidePatch(o.area);
    } else {
      EXPECT_EQ(o.area[0], 0);
      EXPECT_EQ(o.area[1], 0);
      EXPECT_EQ(o.area[2], -1);
      EXPECT_EQ(o.area[3], -1);
    }
    EXPECT_EQ(o.profileKept, c.profileKept);
    // Exact comparison is meant: a phase with work has to end on 1 and not just near it. A phase
    // whose total is 0 reports 0 instead of dividing by that total.
    EXPECT_EQ(o.analysis, o.analysisTotal > 0 ? 1.0f : 0.0f);
    EXPECT_EQ(o.filtering, o.filteringTotal > 0 ? 1.0f : 0.0f);
    if (c.func == VEThread::funcFreqImages) {
      for (int k = 0; k < 3; ++k) EXPECT_LT(in.low[k], in.high[k]);
    }
    if (c.func == VEThread::funcTemporalPreview) {
      EXPECT_GT(o.analysisTotal, 0);
      EXPECT_GT(o.filteringTotal, 0);
    }
  }
  // The task's filter went into its output image.
  EXPECT_TRUE(in.outputImage.filtered);
}

// Mode 0 on the profile's own frame, the stricter mode 1 on another: blocks
// with half the profile's noise count only in mode 0.
TEST_F(VEThreadTest, AutomaticFineTuneMergeModeFollowsTheSourceFrame) {
  // Same size, level and last argument as flatFrame, but half the noise. The table's automatic
  // fine-tune leaves the profile alone, and here the choice of mode alone decides whether the
  // levels move.
  makeFlatArea(in.quiet, 320, 240, stUInt8, 110.0f, kSigma / 2, 8);
  for (bool ownFrame : {true, false}) {
    SCOPED_TRACE(ownFrame ? "own frame" : "other frame");
    NoiseProfile profile;
    profile.copyFrom(measuredProfile());
    // The thread compares this with the signature of the frame it is given. Adding 1 makes a
    // certain mismatch while the pixels stay the same.
    profile.sourceSignature = ownFrame ? in.quiet.signature : in.quiet.signature + 1;
    VEThread thread(VEThread::funcAutoFineTune, profile, spatialSettings(), nullptr);
    thread.startAutoFineTune(&in.quiet);
    finish(thread);
    ASSERT_TRUE(thread.result);
    // Holds in both modes: the run succeeds and leaves a valid snapshot even when no block was
    // merged.
    EXPECT_EQ(thread.profile->snapshotValid, 1);
    // On its own frame the quiet blocks are merged and the levels move. On another frame they stay
    // identical byte for byte.
    EXPECT_EQ(sameLevels(*thread.profile, profile), !ownFrame);
  }
}

TEST_F(VEThreadTest, CancelledBeforeStartRunsNothing) {
  makeNoisyFrame(in.frame, 160, 120, stUInt8, 5);
  AdaptiveNoiseState adaptive;
  // Marker values: a run that counted down, stored a frame index or reset the gains would show in
  // the byte comparison with the copy taken below.
  adaptive.countdown = 7;
  adaptive.lastFrameIndex = 42;
  adaptive.gains[1] = 0.5f;
  const AdaptiveNoiseState before = adaptive;
  auto thread = make(VEThread::funcFilter, spatialSettings(), &adaptive);
  // The request has to survive the start call, which must not clear it. Asking for search, tuning
  // and filtering afterwards gives each step a chance to leave a trace.
  thread->cancel();
  EXPECT_EQ(thread->analysisProgress(), 0.0f);
  thread->startFilter(&in.frame, &in.outputImage, stUInt8, true, true, true, 0);
  const Outcome o = runToEnd(*thread);
  EXPECT_FALSE(o.result);
  EXPECT_EQ(std::memcmp(&adaptive, &before, sizeof adaptive), 0);
  EXPECT_FALSE(in.outputImage.holdsImage());
  EXPECT_TRUE(o.profileKept);
}

// The search needs 64 samples a side: a 63-wide frame gives code 4 and no
// filtering; the skipped build still counts, so the analysis ends at 1.
TEST_F(VEThreadTest, SearchOnANarrowFrameFiltersNothing) {
  makeNoisyFrame(in.frame, 63, 100, stUInt8, 5);
  auto thread = make(VEThread::funcFilter, spatialSettings());
  // The spies are connected before the start, since signals sent earlier in the run would be lost
  // to them.
  QSignalSpy prepared(thread.get(), &VEThread::finishedPreparingProfileInBG);
  QSignalSpy imageChanged(&in.outputImage, &OutputImage::imageChanged);
  thread->startFilter(&in.frame, &in.outputImage, stUInt8, true, false, true, 0);
  const Outcome o = runToEnd(*thread);
  EXPECT_FALSE(o.result);
  // The refusal shows in this code and in result, while findResult keeps its 0. A search that runs
  // but finds nothing is the opposite: code 1, findResult 1 and success.
  EXPECT_EQ(o.resultCode, 4);
  EXPECT_EQ(o.findResult, 0);
  EXPECT_EQ(o.analysis, 1.0f);
  EXPECT_EQ(o.analysisTotal, 2 * estimateAutoFineTuneWork(63, 100) + 300);  // search and area profile
  EXPECT_TRUE(o.profileKept);
  EXPECT_FALSE(in.outputImage.holdsImage());
  EXPECT_EQ(imageChanged.count(), 0);
  EXPECT_EQ(prepared.count(), 0);
}

TEST_F(VEThreadTest, PreparedProfileIsAnnouncedBeforeFiltering) {
  makeTexturedFrame(in.textured, kTexturedWidth, kTexturedHeight, stUInt8, kPatch, 6);
  auto thread = make(VEThread::funcFilter, spatialSettings());
  QSignalSpy prepared(thread.get(), &VEThread::finishedPreparingProfileInBG);
  // Search and build without tuning or filtering. The signal belongs to the preparation, so it
  // comes once even though no filter step follows.
  thread->startFilter(&in.textured, &in.outputImage, stUInt8, true, false, false, 0);
  const Outcome o = runToEnd(*thread);
  EXPECT_TRUE(o.result);
  EXPECT_EQ(prepared.count(), 1);
  EXPECT_FALSE(in.outputImage.holdsImage());  // the filter step was not asked for
  EXPECT_EQ(o.filteringTotal, 0);
  EXPECT_EQ(thread->profile->ready, 1);
}

TEST_F(VEThreadTest, SearchWithoutAUniformAreaKeepsTheProfile) {
  Image clipped;
  clipped.allocate(400, 300, stUInt8, false, false, false);
  // One byte per sample, so a plane takes 400 * 300 = 120,000 bytes. The frame is perfectly even,
  // yet each sample sits at 255, the top of the 8-bit range, and the search accepts no area in it.
  for (void* plane : clipped.planes) std::memset(plane, 255, 400 * 300);
  // The planes were written directly, so the signature is renewed by hand before the frame is
  // used.
  clipped.updateSignature();
  auto thread = make(VEThread::funcFindBuildAndTuneProfile, spatialSettings());
  thread->startFindBuildAndTuneProfile(&clipped, 0);
  const Outcome o = runToEnd(*thread);
  // Finding no area is a valid answer, not a failure. Callers have to look at findResult to tell
  // the two apart.
  EXPECT_TRUE(o.result);
  EXPECT_EQ(o.findResult, 1);
  EXPECT_EQ(o.resultCode, 1);
  EXPECT_TRUE(o.profileKept);
  EXPECT_EQ(o.area[2], -1);
  EXPECT_EQ(o.area[3], -1);
  EXPECT_EQ(o.analysis, 1.0f);  // build and tune skipped, still counted
}

TEST_F(VEThreadTest, FailedTuneAfterABuildRestoresTheProfile) {
  makeFlatArea(in.area, kAreaSide, kAreaSide, stUInt8, 110.0f, kSigma, 7);
  // Has no buffers. The build from the flat area works and changes the profile, then the tune
  // fails on this image, and the thread must put back the profile it began with.
  Image noPixels;
  auto thread = make(VEThread::funcBuildAndTuneProfile, spatialSettings());
  thread->startBuildAndTuneProfile(&in.area, &noPixels);
  const Outcome o = runToEnd(*thread);
  EXPECT_FALSE(o.result);
  EXPECT_TRUE(o.profileKept);
  EXPECT_EQ(o.analysis, 1.0f);
}

TEST_F(VEThreadTest, TemporalPreviewAtRadiusZeroFiltersNothing) {
  FilterSettings s = spatialSettings();
  s.temporalFilterOn = 1;
  // Overrides temporalFilterOn: the window shrinks to 2 * 0 + 1 = 1 frame and there is nothing to
  // average.
  s.temporalRadius = 0;
  Image frame;
  makeNoisyFrame(frame, 96, 64, stUInt8, 3);
  Image* window[1] = {&frame};
  // -3 is a marker that shows whether the preview wrote to the map. With no filtering work the
  // operation still succeeds, and filtering progress stays at 0 instead of jumping to 1.
  std::vector<float> residual(96 * 64, -3.0f);
  auto thread = make(VEThread::funcTemporalPreview, s);
  thread->startTemporalPreview(window, &in.output, stFloat, residual.data(), 0);
  const Outcome o = runToEnd(*thread);
  EXPECT_TRUE(o.result);
  EXPECT_FALSE(in.output.hasBuffers);
  EXPECT_EQ(residual[0], -3.0f);
  EXPECT_EQ(o.filteringTotal, 0);
  EXPECT_EQ(o.filtering, 0.0f);
}

// Inputs the engine refuses fail the operation instead of ending the process.
TEST_F(VEThreadTest, EngineRefusalsFailTheOperation) {
  Image empty;
  Image tiny;
  // 40 a side is below the 48 the frequency images need, but the frame has valid pixels, so the
  // size alone is what gets refused.
  makeNoisyFrame(tiny, 40, 40, stUInt8, 1);
  struct Case {
    const char* name;
    VEThread::Funcs func;
    std::function<void(VEThread&)> start;
  };
  // The lambdas capture the images by reference. These are locals of the test and outlive each
  // thread made in the loop.
  const Case cases[] = {
      {"build from nothing", VEThread::funcBuildProfile, [&](VEThread& t) { t.startBuildProfile(&empty); }},
      {"fine-tune on nothing", VEThread::funcFineTune, [&](VEThread& t) { t.startFineTune(&empty); }},
      {"search in nothing", VEThread::funcFindBuildAndTuneProfile,
       [&](VEThread& t) { t.startFindBuildAndTuneProfile(&empty, 0); }},
      {"frequency images below 48", VEThread::funcFreqImages,
       [&](VEThread& t) {
         t.startFrequencyImages(&tiny, &in.bands[0], nullptr, nullptr, false, false, in.low, in.high);
       }},
      {"filter without a target", VEThread::funcSpatialPreview,
       [&](VEThread& t) {
         t.startSpatialPreview(&tiny, &tiny, nullptr, stUInt8, nullptr, nullptr, nullptr, nullptr, false, 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto thread = make(c.func, spatialSettings());
    c.start(*thread);
    const Outcome o = runToEnd(*thread);
    // Only failure and the untouched profile are common to these cases, so no particular result
    // code is expected.
    EXPECT_FALSE(o.result);
    EXPECT_TRUE(o.profileKept);
  }
}

// Another editor thread holds the filtering lock: after 100 ms the step runs
// without it, succeeds, and leaves the other thread's hold as it was.
TEST_F(VEThreadTest, FilteringStepRunsWhenTheLockTimesOut) {
  makeNoisyFrame(in.frame, 160, 120, stUInt8, 5);
  std::atomic<bool> holding{false}, release{false};
  std::atomic<pthread_t> holder{};
  // Until this thread is joined, use EXPECT and not ASSERT: an early return would destroy a
  // joinable std::thread, and that ends the process.
  std::thread other([&] {
    editorFilterLock->enter(0);
    // Stored before holding is set, so the test sees the right id once its wait on holding is
    // over.
    holder = pthread_self();
    holding = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Left by the same thread that entered, as the lock records its owner.
    editorFilterLock->leave();
  });
  while (!holding) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  auto thread = make(VEThread::funcFilter, spatialSettings());
  thread->startFilter(&in.frame, &in.outputImage, stUInt8, false, false, true, 100);
  const Outcome o = runToEnd(*thread);
  EXPECT_TRUE(o.result);
  EXPECT_TRUE(in.outputImage.filtered);
  // Tells the thread that it has nothing to give back. Leaving a lock it did not enter would
  // release the other thread's hold.
  EXPECT_FALSE(thread->filterLockTaken);
  VICriticalSectionChecked* lock = editorFilterLock.get();
  EXPECT_EQ(atomicLoad(&lock->lockWord), 1);
  EXPECT_EQ(lock->owner.load(), holder.load());
  // A single hold has depth 0, so a stray entry or exit by the step would change this number or
  // the lock word.
  EXPECT_EQ(lock->depth, 0);

  // Comes after the checks, which need the lock still held. The join makes sure the other thread
  // has left before the lock word is read again.
  release = true;
  other.join();
  EXPECT_EQ(atomicLoad(&lock->lockWord), 0);
}

// With the lock free the step takes it and gives it back.
TEST_F(VEThreadTest, FilteringStepLeavesTheLockFree) {
  makeNoisyFrame(in.frame, 160, 120, stUInt8, 5);
  auto thread = make(VEThread::funcFilter, spatialSettings());
  // Waits as long as needed, so a timeout cannot be the reason for success here.
  thread->startFilter(&in.frame, &in.outputImage, stUInt8, false, false, true, VEThread::kWaitWithoutLimit);
  EXPECT_TRUE(runToEnd(*thread).result);
  VICriticalSectionChecked* lock = editorFilterLock.get();
  EXPECT_EQ(atomicLoad(&lock->lockWord), 0);
  EXPECT_EQ(lock->owner.load(), pthread_t{});
}

// The thread is not started; the split comes from the sizes passed in and the settings it was made
// with.
TEST_F(VEThreadTest, PreviewWorkSplitFollowsTheEstimates) {
  struct Case {
    // Size of the area for the spatial pass, then size of the whole frame for the temporal pass.
    int64_t sw, sh, tw, th;
    bool singlePlane;
    uint8_t adaptive;
    int32_t radius;
  };
  const Case cases[] = {
      {200, 100, 1920, 1080, false, 0, 2}, {200, 100, 1920, 1080, true, 1, 2}, {48, 48, 640, 480, false, 1, 5},
      {1920, 1080, 1920, 1080, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " adaptive " << int(c.adaptive));
    FilterSettings s = spatialSettings();
    s.adaptToChangingNoise = c.adaptive;
    s.temporalRadius = c.radius;
    auto thread = make(VEThread::funcTemporalPreview, s);
    // -1 is outside the range of a share, so an output left unwritten fails the checks.
    float spatial = -1, temporal = -1;
    thread->previewWorkSplit(c.sw, c.sh, c.tw, c.th, c.singlePlane, &spatial, &temporal);
    const double f = double(estimateFilterWork(c.sw, c.sh, c.singlePlane ? 1 : 0, s));
    const double g = double(estimateTemporalPreviewWork(c.tw, c.th, s));
    // Analysis work counts only with adaptation on, and it goes to the temporal share. With f =
    // 30, g = 50 and l = 20 the spatial share is 0.3 and the temporal share 0.7.
    const double l = c.adaptive ? double(estimateAutoFineTuneWork(c.tw, c.th)) : 0.0;
    EXPECT_NEAR(spatial, f / (f + g + l), 1e-6);
    EXPECT_NEAR(temporal, (g + l) / (f + g + l), 1e-6);
    EXPECT_NEAR(spatial + temporal, 1.0, 1e-6);
    thread->previewWorkSplit(c.sw, c.sh, c.tw, c.th, c.singlePlane, nullptr, &temporal);  // either may be null
    thread->previewWorkSplit(c.sw, c.sh, c.tw, c.th, c.singlePlane, &spatial, nullptr);
  }
}

// The creator's finished() slot runs for a thread that ended on its own,
// but never after stopAndWait.
TEST_F(VEThreadTest, NoFinishedSlotRunsAfterStopAndWait) {
  makeNoisyFrame(in.frame, 320, 240, stUInt8, 5);
  for (bool stop : {false, true}) {
    SCOPED_TRACE(stop ? "stopped" : "waited");
    QObject receiver;
    int finishedSlots = 0;
    auto thread = make(VEThread::funcFilter, spatialSettings());
    // The signal comes from the ending worker and the receiver lives in the test's thread, so the
    // slot is queued and runs only when events are processed below. That gap is what stopAndWait
    // has to cover.
    QObject::connect(thread.get(), &QThread::finished, &receiver, [&] { ++finishedSlots; });
    thread->startFilter(&in.frame, &in.outputImage, stUInt8, false, true, true, 0);
    if (stop) {
      VEThread* pointer = thread.get();
      VEThread::stopAndWait(pointer, &receiver);
      // stopAndWait neither deletes the thread nor clears the pointer, so the unique_ptr remains
      // the owner.
      EXPECT_EQ(pointer, thread.get());
      EXPECT_TRUE(thread->cancelled);
    } else {
      ASSERT_TRUE(thread->wait(120000));
    }
    // Delivers a queued slot if one is left. Without it the count would be 0 in both rounds and
    // prove nothing.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(finishedSlots, stop ? 0 : 1);
  }
  // A null thread and a null receiver are accepted, and the call just returns.
  VEThread* none = nullptr;
  VEThread::stopAndWait(none, nullptr);
}

// The two routines with the most steps on a full HD frame, on the thread's
// own 1,179,648-byte stack. The sanitizer builds' frames are smaller (their
// debug search would take minutes).
TEST_F(VEThreadTest, FullFrameOperationsFitTheThreadStack) {
#ifdef VV_SANITIZER_BUILD
  constexpr int64_t kWidth = 320, kHeight = 240;
  constexpr Patch kBig{60, 20, 200};
#else
  constexpr int64_t kWidth = 1920, kHeight = 1080;
  // Columns 700 to 1119 and rows 300 to 719, well inside the frame, so the search has to cross
  // plenty of texture to find it.
  constexpr Patch kBig{700, 300, 420};
#endif
  makeTexturedFrame(in.textured, kWidth, kHeight, stUInt8, kBig, 9);
  {
    auto thread = make(VEThread::funcFilter, spatialSettings());
    // Checked before the start, because a stack size has no effect on a thread that is already
    // running.
    EXPECT_EQ(thread->stackSize(), VEThread::kStackBytes);
    thread->startFilter(&in.textured, &in.outputImage, stUInt8, true, true, true, 0);
    const Outcome o = runToEnd(*thread);
    EXPECT_TRUE(o.result);
    EXPECT_EQ(o.resultCode, 1);
    EXPECT_TRUE(in.outputImage.filtered);
    EXPECT_EQ(in.outputImage.outputFrame.width, kWidth);
  }
  {
    // A fresh thread for the second routine; the first one is already destroyed at the end of its
    // block, while the frame is reused.
    auto thread = make(VEThread::funcFindBuildAndTuneProfile, spatialSettings());
    EXPECT_EQ(thread->stackSize(), VEThread::kStackBytes);
    thread->startFindBuildAndTuneProfile(&in.textured, 0);
    const Outcome o = runToEnd(*thread);
    EXPECT_TRUE(o.result);
    EXPECT_EQ(o.findResult, 0);
    EXPECT_GE(o.area[0], kBig.x);
    EXPECT_LT(o.area[2], kBig.x + kBig.side);
  }
}

}  // namespace
