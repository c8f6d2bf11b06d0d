/*
 * Runs one engine operation on a background thread with its own copies of the profile and
 * settings. A start method stores the arguments and launches the thread; run checks for an early
 * cancel and runOperation picks the method that belongs to func. An operation sets its work totals
 * and then works through step, which keeps the counters behind the progress methods and asks for
 * editorFilterLock in phase 2. The outcome is left in fields such as result, resultCode and
 * foundArea. Images are held by pointer only, so the caller must keep them alive until the thread
 * has ended.
 */
#include "host/task/ve_thread.h"

#include <QCoreApplication>
#include <QEvent>
#include <algorithm>

#include "engine/filter/analysis/uniform_area_search.h"
#include "engine/filter/engine/filter_engine_estimates.h"
#include "engine/imagefiles/image_io.h"
#include "engine/profiles/filter_settings.h"
#include "engine/profiles/noise_profile.h"
#include "engine/runtime/growing_memory_stack.h"
#include "engine/runtime/image.h"
#include "host/task/output_image.h"

// One lock for all threads of this class, so that their phase 2 steps take turns.
VIStatic<VICriticalSectionChecked> editorFilterLock{1000, 0x3E1D7A95B40C2F68ull};

namespace {

// Result codes of a profile built from a found area that count as success.
bool isUsableAreaCode(int32_t code) { return code == 1 || code == 8 || code == 16 || code == 32; }

}  // namespace

// The engine is given the thread's own profile and settings, so the caller may go on editing its
// originals. The adaptive state is not copied: it stays the caller's object, is read when the
// operation begins and written when it ends, and must live that long.
VEThread::VEThread(Funcs funcValue, const NoiseProfile& sourceProfile, const FilterSettings& sourceSettings,
                   AdaptiveNoiseState* adaptive, QObject* parent)
    : QThread(parent),
      profile(std::make_unique<NoiseProfile>()),
      settings(std::make_unique<FilterSettings>(sourceSettings)),
      adaptiveState(adaptive),
      func(funcValue),
      engine(std::make_unique<FilterEngine>()) {
  profile->copyFrom(sourceProfile);
  engine->setNoiseProfile(profile.get());
  engine->setChannelTemplate(&builtInChannelTemplate);
  engine->setFilterSettings(settings.get());
  engine->setTerminateNotifier(&cancelQuery_);
  engine->hostRender = 0;
  // QThread applies the stack size only to a start that comes after it.
  setStackSize(kStackBytes);
}

VEThread::~VEThread() {
  // A creator that lets go of a running thread must not leave it working on
  // freed fields.
  if (isRunning()) {
    // This cannot be left to the base class, because the members are destroyed before the QThread
    // destructor runs. Cancelling first keeps the wait from lasting as long as the whole
    // operation.
    cancel();
    wait();
  }
}

// The totals are the denominators of the two progress values, so an operation sets them before its
// first step.
void VEThread::setWorkTotals(int64_t analysis, int64_t filtering) {
  analysisUnitsTotal = analysis;
  filteringUnitsTotal = filtering;
}

int64_t VEThread::analysisWorkTotal() const { return analysisUnitsTotal; }

int64_t VEThread::filteringWorkTotal() const { return filteringUnitsTotal; }

// ---- starters

void VEThread::startWithPriority() {
  // Done before the start, while the worker is not yet using the engine.
  engine->resetProgress();
  start(static_cast<QThread::Priority>(priority));
}

void VEThread::startFiltering(const Image* first, int32_t outputSampleType, bool findAndBuildStep,
                              bool autoFineTuneStep, bool filterStep, int64_t lockTimeoutMs) {
  sampleType = outputSampleType;
  findAndBuild = findAndBuildStep;
  autoFineTuneInBG = autoFineTuneStep;
  filter = filterStep;
  filterLockTimeoutMs = lockTimeoutMs;
  startOn(first);
}

void VEThread::startFilter(const ImageIO* frame, OutputImage* output, int32_t outputSampleType, bool findAndBuildStep,
                           bool autoFineTuneStep, bool filterStep, int64_t lockTimeoutMs) {
  outputSource = frame;
  outputImage = output;
  startFiltering(frame, outputSampleType, findAndBuildStep, autoFineTuneStep, filterStep, lockTimeoutMs);
}

void VEThread::startSpatialPreview(const Image* source, const Image* unfiltered, Image* output,
                                   int32_t outputSampleType, const float* residualMap, Image* band0, Image* band1,
                                   Image* band2, bool colourBands, int64_t lockTimeoutMs) {
  // Does not set outputImage: the filter step in runFilter uses these arguments unless both
  // outputImage and outputSource are set.
  spatialPreview = SpatialPreviewArgs{source, unfiltered, output, residualMap, {band0, band1, band2}, colourBands};
  startFiltering(source, outputSampleType, false, false, true, lockTimeoutMs);
}

void VEThread::startTemporalPreview(Image* const* window, Image* output, int32_t outputSampleType,
                                    float* residualMap, int64_t lockTimeoutMs) {
  // A radius of 2 fills indexes 0 to 4 with the centre frame at 2, so a given window must hold 2 *
  // r + 1 pointers. runTemporalPreview repeats this clamp to find the same centre.
  const int64_t r = std::clamp<int64_t>(settings->temporalRadius, 0, kMaxTemporalRadius);
  for (int64_t i = 0; i < 2 * r + 1; ++i) temporalWindow[i] = window ? window[i] : nullptr;
  temporalOutput = output;
  temporalBuffer = residualMap;
  // No first image is passed, because the temporal operation reads its frames from temporalWindow.
  startFiltering(nullptr, outputSampleType, false, false, false, lockTimeoutMs);
}

void VEThread::startOn(const Image* first) {
  image = first;
  startWithPriority();
}

void VEThread::startFineTune(const Image* area) { startOn(area); }

void VEThread::startBuildProfile(const Image* area) { startOn(area); }

void VEThread::startAutoFineTune(const Image* frame) { startOn(frame); }

void VEThread::startBuildAndTuneProfile(const Image* area, const Image* frame) {
  // Stored before startOn, as the new thread may read it at once. The profile is built from the
  // area and tuned on this frame.
  secondImage = frame;
  startOn(area);
}

void VEThread::startFindBuildAndTuneProfile(const Image* frame, int32_t option) {
  searchOption = option;
  startOn(frame);
}

void VEThread::startFrequencyImages(const Image* source, Image* component0, Image* component1, Image* component2,
                                    bool colour, bool detail, float* low, float* high) {
  image = source;
  components[0] = component0;
  components[1] = component1;
  components[2] = component2;
  colourFlag = colour;
  detailFlag = detail;
  lowLevels = low;
  highLevels = high;
  startWithPriority();
}

// ---- control and progress

void VEThread::cancel() {
  // Before run has begun there is no engine work to abort; the flag is enough, since run returns
  // when it finds it set.
  if (!notStarted) engine->abort();
  cancelled = true;
}

void VEThread::stopThreadAndWait(QThread* thread, QObject* receiver) {
  if (!thread) return;
  // A thread of another class is not cancelled, only waited for.
  if (auto* operation = qobject_cast<VEThread*>(thread)) operation->cancel();
  thread->wait();
  // Comes after the wait, when the thread can queue nothing more. The removal goes by receiver and
  // event type, so calls queued for it by other senders are dropped too.
  if (receiver) QCoreApplication::removePostedEvents(receiver, QEvent::MetaCall);
}

// The finished units plus the running step's share, if that step belongs to the asked phase. With
// a total of 100, 40 done and a step of 30 units at engine progress 0.5, the result is (40 + 15) /
// 100 = 0.55. A total of 0 gives 0 instead of a division by zero.
float VEThread::phaseProgress(int32_t which, int64_t done, int64_t total) const {
  if (notStarted || total == 0) return 0.0f;
  float units = static_cast<float>(done);
  if (phase == which) units += static_cast<float>(stepUnits.load()) * engine->progress();
  return units / static_cast<float>(total);
}

float VEThread::analysisProgress() const { return phaseProgress(1, analysisUnitsDone, analysisUnitsTotal); }

float VEThread::filteringProgress() const { return phaseProgress(2, filteringUnitsDone, filteringUnitsTotal); }

// Tells how much of a combined progress display each preview should fill. The cost of adapting to
// noise counts as temporal: estimates of 60, 30 and 10 give shares of 0.6 and 0.4. Either output
// may be null.
void VEThread::previewWorkSplit(int64_t spatialWidth, int64_t spatialHeight, int64_t temporalWidth,
                                int64_t temporalHeight, bool singlePlane, float* spatialShare,
                                float* temporalShare) const {
  const auto f = static_cast<float>(::estimateFilterWork(spatialWidth, spatialHeight, singlePlane ? 1 : 0, *settings));
  const auto g = static_cast<float>(::estimateTemporalPreviewWork(temporalWidth, temporalHeight, *settings));
  const auto l = static_cast<float>(
      settings->adaptToChangingNoise ? ::estimateAutoFineTuneWork(temporalWidth, temporalHeight) : 0);
  const float whole = f + g + l;
  if (spatialShare) *spatialShare = f / whole;
  if (temporalShare) *temporalShare = (g + l) / whole;
}

// ---- the operation

template <class Operation>
bool VEThread::step(int32_t stepPhase, int64_t units, bool run, Operation&& operation) {
  // One weighted part of an operation. The units are added to the done sums even when run is false
  // or the operation fails, so an operation that passes through all its steps ends with sums equal
  // to its totals. Callers therefore pass a condition as run instead of leaving the call out.
  phase = stepPhase;
  stepUnits = units;
  bool ok = false;
  if (run) {
    // The operation runs even if the lock is not obtained within the timeout. filterLockTaken
    // remembers the outcome, so that leave is called only after a successful enter.
    if (stepPhase == 2) filterLockTaken = editorFilterLock->enter(filterLockTimeoutMs);
    try {
      ok = operation();
    } catch (...) {
      // A refused input or an allocation failure inside the engine fails the step.
      ok = false;
    }
  }
  // The step's share leaves the running part before it joins the done sums,
  // so that a reader in between sees too little rather than too much.
  stepUnits = 0;
  phase = 0;
  unitsDone += units;
  if (stepPhase == 1) {
    analysisUnitsDone += units;
  } else {
    filteringUnitsDone += units;
  }
  // Exceptions were caught above, so a lock that was taken is given back on every path.
  if (stepPhase == 2 && filterLockTaken) {
    editorFilterLock->leave();
    filterLockTaken = false;
  }
  return ok;
}

void VEThread::run() {
  // Cleared before the flag is tested: from here on cancel also aborts the engine.
  notStarted = false;
  if (cancelled) {
    result = false;
    return;
  }
  try {
    runOperation();
  } catch (...) {
    // Out of memory (or another engine failure) outside a step: the profile
    // backup and restore, the work estimates, the area's copy. The operation
    // fails as a refused one does; the thread's private profile is not taken.
    result = false;
  }
}

void VEThread::runOperation() {
  if (adaptiveState) engine->restoreAdaptiveState(*adaptiveState);
  switch (func) {
    case funcFilter:
    case funcSpatialPreview:
      runFilter();
      break;
    case funcTemporalPreview:
      runTemporalPreview();
      break;
    case funcFineTune:
      runFineTune();
      break;
    case funcBuildProfile:
      runBuildProfile();
      break;
    case funcAutoFineTune:
      runAutoFineTune();
      break;
    case funcBuildAndTuneProfile:
      runBuildAndTuneProfile();
      break;
    case funcFindBuildAndTuneProfile:
      runFindBuildAndTuneProfile();
      break;
    case funcFreqImages:
      runFrequencyImages();
      break;
  }
  // Also reached after a failed or cancelled step. Only an exception that leaves the operation
  // skips it, and the caller's state is then not written.
  if (adaptiveState) engine->saveAdaptiveState(adaptiveState);
}

// The extracted copy lives only for this call. Callers run it inside a step, so an allocation
// failure here fails that step.
bool VEThread::buildFromArea(const Image& frame, int64_t x, int64_t y, int64_t width, int64_t height) {
  Image area;
  frame.extractRegion(x, y, width, height, area, frame.sampleType);
  return engine->buildProfile(area, 1);
}

// Optionally finds an area and builds a profile from it, optionally fine-tunes, then optionally
// filters, each part needing the success of those before it. Parts that are switched off are
// estimated at 0 units and so take no share of the progress.
void VEThread::runFilter() {
  if (!image) return;  // nothing was given to filter
  const Image& frame = *image;
  const int64_t s = findAndBuild ? engine->estimateUniformAreaSearchWork(frame) : 0;
  const int64_t p = findAndBuild ? engine->estimateAreaProfileWork(frame) : 0;
  const int64_t t = autoFineTuneInBG ? engine->estimateAutoFineTuneWork(frame) : 0;
  const int64_t f = filter ? ::estimateFilterWork(frame.width, frame.height, 0, *settings) : 0;
  setWorkTotals(s + p + t, f);
  result = true;

  bool built = false;
  if (findAndBuild) {
    int64_t x = 0, y = 0, w = 0, h = 0;
    const bool searched = step(1, s, true, [&] {
      if (frame.width < kMinSearchSide || frame.height < kMinSearchSide) {
        // Too small a frame is treated like one without a usable area. The step succeeds, but code
        // 4 holds back the build and is refused by isUsableAreaCode, so the run ends with result
        // false.
        resultCode = 4;
        return true;
      }
      findResult = engine->findUniformArea(frame, &x, &y, &w, &h);
      if (findResult == uarNoArea) resultCode = 4;
      return true;
    });
    const bool buildRuns = searched && resultCode != 4 && findResult != uarCancelled;
    built = step(1, p, buildRuns, [&] { return buildFromArea(frame, x, y, w, h); });
    if (buildRuns) resultCode = built ? uniformAreaResultCode(findResult) : (cancelled ? 1 : 2);
    result = searched && !cancelled && findResult != uarCancelled && isUsableAreaCode(resultCode) && result;
    // Leaves before foundArea is written and before the signal, so neither reports a failed search
    // or build.
    if (!result) return;
    foundArea[0] = static_cast<int32_t>(x);
    foundArea[1] = static_cast<int32_t>(y);
    // Inclusive corners: x = 10 and w = 50 give a right edge of 59.
    foundArea[2] = static_cast<int32_t>(x + w - 1);
    foundArea[3] = static_cast<int32_t>(y + h - 1);
  }
  if (autoFineTuneInBG) {
    // Mode 0 goes with a profile just built from this frame, mode 1 with one that was there
    // before. runAutoFineTune makes the same choice by comparing signatures.
    const int32_t mode = built ? 0 : 1;
    const bool tuned = step(1, t, true, [&] {
      return engine->autoFineTune(&frame, mode, nullptr, nullptr, nullptr, nullptr, nullptr) != 0;
    });
    if (!tuned) {
      result = false;
      return;
    }
  }
  // Reached only when the requested preparation succeeded, and emitted from the worker thread
  // before filtering begins.
  if (findAndBuild || autoFineTuneInBG) Q_EMIT finishedPreparingProfileInBG();
  if (filter) {
    result = step(2, f, result, [&] {
      // Arguments from startFilter render through the output image; those from startSpatialPreview
      // go straight to the engine.
      if (outputImage && outputSource) return outputImage->filter(engine.get(), *outputSource, sampleType);
      const SpatialPreviewArgs& a = spatialPreview;
      if (!a.source || !a.unfiltered || !a.output) return false;
      return engine->filterFrameSpatial(*a.source, *a.unfiltered, *a.output, sampleType, a.residualMap, a.bands[0],
                                        a.bands[1], a.bands[2], a.colourBands ? 1 : 0);
    });
  }
  // The flag overrules whatever the steps returned, since a cancel may arrive after the last one
  // has succeeded.
  if (cancelled) result = false;
}

void VEThread::runTemporalPreview() {
  const int64_t r = std::clamp<int64_t>(settings->temporalRadius, 0, kMaxTemporalRadius);
  const Image* centre = temporalWindow[r];
  if (!centre) return;
  const bool adaptive = settings->adaptToChangingNoise != 0;
  // A radius of 0 leaves only the centre frame, so there is nothing to filter over time. If
  // adaptation is off as well, no step runs and result is true with temporalOutput untouched.
  const bool temporal = settings->temporalFilterOn != 0 && r > 0;
  const int64_t a = adaptive ? engine->estimateAutoFineTuneWork(*centre) : 0;
  const int64_t b = temporal ? engine->estimateTemporalPreviewWork(*centre, nullptr) : 0;
  setWorkTotals(a, b);
  bool ok = true;
  if (adaptive) {
    ok = step(1, a, true, [&] {
      engine->resetAdaptiveState(*centre);
      return true;
    });
  }
  if (temporal) {
    // A failed adaptation is passed on as run, which skips the filtering but still counts its
    // units.
    const bool filtered = step(2, b, ok, [&] {
      return temporalOutput && temporalBuffer &&
             engine->temporalPreview(temporalWindow, temporalOutput, temporalBuffer, nullptr, nullptr) != 0;
    });
    ok = ok && filtered;
  }
  result = ok && !cancelled;
}

void VEThread::runFineTune() {
  // With a single step the weight does not matter: 1 of 1 makes the progress equal to the engine's
  // own.
  setWorkTotals(1, 0);
  result = step(1, 1, image != nullptr, [&] {
    GrowingMemoryStack stack;
    const bool ok = engine->fineTuneProfile(*image, &stack);
    stack.releaseAll();
    return ok;
  });
}

void VEThread::runBuildProfile() {
  const int64_t a = image ? engine->estimateBuildProfileWork(*image) : 0;
  setWorkTotals(a, 0);
  // Without an image the step gets run = false, so the lambda never dereferences the null pointer
  // and the result is false.
  result = step(1, a, image != nullptr, [&] { return engine->buildProfile(*image, 1); });
}

void VEThread::runAutoFineTune() {
  const int64_t b = image ? engine->estimateAutoFineTuneWork(*image) : 0;
  setWorkTotals(b, 0);
  result = step(1, b, image != nullptr, [&] {
    // Mode 1 when the profile's source signature differs from this image's, mode 0 when they
    // match.
    const int32_t mode = profile->sourceSignature != image->signature ? 1 : 0;
    return engine->autoFineTune(image, mode, nullptr, nullptr, nullptr, nullptr, nullptr) != 0;
  });
}

void VEThread::runBuildAndTuneProfile() {
  const int64_t a = image ? engine->estimateBuildProfileWork(*image) : 0;
  const int64_t c = secondImage ? engine->estimateAutoFineTuneWork(*secondImage) : 0;
  setWorkTotals(a + c, 0);
  // Building changes the profile in place, so it is saved first. A failed or cancelled run puts it
  // back, and no profile that was built but not tuned remains.
  engine->backupProfile();
  const bool built = step(1, a, image != nullptr, [&] { return engine->buildProfile(*image, 1); });
  result = step(1, c, built && !cancelled && secondImage != nullptr, [&] {
    return engine->autoFineTune(secondImage, 0, nullptr, nullptr, nullptr, nullptr, nullptr) != 0;
  });
  if (cancelled) result = false;
  if (!result) engine->restoreProfile();
}

void VEThread::runFindBuildAndTuneProfile() {
  // Set first, so that a run without an image leaves definite values: result false, findResult 0
  // and resultCode 1.
  result = false;
  findResult = 0;
  resultCode = 1;
  if (!image) return;
  const Image& frame = *image;
  const int64_t s = engine->estimateUniformAreaSearchWork(frame);
  const int64_t p = engine->estimateAreaProfileWork(frame);
  const int64_t t = engine->estimateAutoFineTuneWork(frame);
  setWorkTotals(s + p + t, 0);
  engine->backupProfile();

  int64_t x = 0, y = 0, w = 0, h = 0;
  const bool searched = step(1, s, true, [&] {
    findResult = engine->findUniformArea(frame, &x, &y, &w, &h);
    return true;
  });
  // Written whatever the search returned, unlike in runFilter. If the four values are still 0, the
  // area reads 0, 0, -1, -1, which is empty.
  foundArea[0] = static_cast<int32_t>(x);
  foundArea[1] = static_cast<int32_t>(y);
  foundArea[2] = static_cast<int32_t>(x + w - 1);
  foundArea[3] = static_cast<int32_t>(y + h - 1);
  bool skip = true;
  if (searched && !cancelled) {
    // Finding no area is not a failure here: result is true while skip holds back the build and
    // the tuning. The profile is then left as it was, and findResult tells this case from a full
    // success.
    result = findResult != uarCancelled;
    skip = findResult == uarNoArea || findResult == uarCancelled;
  }

  const bool buildRuns = !skip && result;
  const bool built = step(1, p, buildRuns, [&] { return buildFromArea(frame, x, y, w, h); });
  if (buildRuns) {
    if (built) {
      resultCode = uniformAreaResultCode(findResult);
      result = isUsableAreaCode(resultCode);
    } else {
      // Code 1 marks a build stopped by a cancel, 2 one that failed by itself.
      resultCode = cancelled ? 1 : 2;
      result = false;
    }
  }
  const bool tuneRuns = !skip && result;
  const bool tuned = step(1, t, tuneRuns, [&] {
    return engine->autoFineTune(&frame, 0, nullptr, nullptr, nullptr, nullptr, nullptr) != 0;
  });
  // Taken over only if the tuning ran; otherwise the false of a skipped step would replace the
  // true of a search that found no area.
  if (tuneRuns) result = tuned;
  if (cancelled) result = false;
  if (!result) engine->restoreProfile();
}

void VEThread::runFrequencyImages() {
  // Counted as phase 2, so the work shows in filteringProgress and asks for the editor lock.
  setWorkTotals(0, 1);
  result = step(2, 1, image != nullptr, [&] {
    if (!engine->computeFrequencyImages(*image, components[0], components[1], components[2], colourFlag ? 1 : 0,
                                        detailFlag ? 1 : 0)) {
      return false;
    }
    // The component images are already made at this point; only the display levels are left out.
    if (cancelled) return true;
    if (colourFlag) {
      // Colour needs all three components, because the levels are computed over them together.
      // Without colour the first one that is not null is enough.
      if (!components[0] || !components[1] || !components[2]) return false;
      // The first plane of each component as the three planes of one image.
      Image joined;
      joined.attach(components[0]->planes[0], components[1]->planes[0], components[2]->planes[0], nullptr,
                    image->width, image->height, stFloat, false);
      engine->computeDisplayLevels(joined, lowLevels, highLevels, 1);
    } else {
      const Image* first = components[0] ? components[0] : (components[1] ? components[1] : components[2]);
      if (!first) return false;
      engine->computeDisplayLevels(*first, lowLevels, highLevels, 0);
    }
    return true;
  });
}
