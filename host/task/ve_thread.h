#pragma once
// One engine operation of the editing window on a thread of its own. The
// thread works on private copies of the noise profile and the filter
// settings with an engine of its own, reports progress in two phases
// (analysis, filtering) that the interface polls, can be cancelled at any
// time, and holds editorFilterLock only while it filters, so that the
// editor's filtering steps (task, preview, frequency images) take turns.
// Host renders never take that lock, nor the editor's steps the host's.
//
// Use: construct, call one starter, and on finished() read the results,
// take the profile where it is wanted and delete the thread. Starters,
// cancel, stopAndWait and the progress readers belong to the interface
// thread; the polled fields are relaxed atomics (a slightly stale value is
// fine), the results are read only after the thread has ended.
#include <QThread>
#include <atomic>
#include <cstdint>
#include <memory>

#include "engine/filter/engine/filter_engine.h"
#include "engine/filter/engine/terminate_notifier.h"
#include "engine/runtime/critical_section.h"
#include "engine/runtime/vi_static.h"

class Image;
class ImageIO;
class OutputImage;
struct FilterSettings;
struct NoiseProfile;

// Serialises the filtering steps of the editor's engine threads.
extern VIStatic<VICriticalSectionChecked> editorFilterLock;

// A field that the interface thread polls while the operation writes it.
template <class T>
class PolledValue {
 public:
  constexpr PolledValue(T initial) : value_(initial) {}
  T load() const { return value_.load(std::memory_order_relaxed); }
  operator T() const { return load(); }
  PolledValue& operator=(T v) {
    value_.store(v, std::memory_order_relaxed);
    return *this;
  }
  PolledValue& operator+=(T v) {
    value_.store(load() + v, std::memory_order_relaxed);  // one writer
    return *this;
  }

 private:
  std::atomic<T> value_;
};

class VEThread : public QThread {
  Q_OBJECT

 public:
  enum Funcs : int32_t {
    funcFilter = 0,                   // filter a frame for the task, optionally preparing the profile first
    funcSpatialPreview = 1,           // spatial pass of the preview (the filter routine)
    funcTemporalPreview = 2,          // temporal pass of the preview
    funcFineTune = 3,                 // fine-tune the profile on an area
    funcBuildProfile = 4,             // build the profile from an area
    funcAutoFineTune = 5,             // automatic fine-tune over a frame
    funcBuildAndTuneProfile = 6,      // build from an area, then tune on the frame
    funcFindBuildAndTuneProfile = 7,  // find a uniform area, build from it, then tune
    funcFreqImages = 8,               // frequency images and their display levels
  };

  static constexpr uint32_t kStackBytes = 1179648;
  static constexpr int64_t kWaitWithoutLimit = INT64_MAX;
  static constexpr int64_t kMaxTemporalRadius = kEngineMaxNeighbours / 2;
  static constexpr int64_t kMinSearchSide = 64;  // smallest frame side the filter's area search runs on

  // Copies profile (deeply) and settings; adaptiveState (the creator's, may
  // be null) is copied into the engine before the operation and back after.
  VEThread(Funcs func, const NoiseProfile& profile, const FilterSettings& settings,
           AdaptiveNoiseState* adaptiveState, QObject* parent = nullptr);
  // Waits for a thread still running (after cancelling it).
  ~VEThread() override;

  virtual void setWorkTotals(int64_t analysis, int64_t filtering);
  virtual int64_t analysisWorkTotal() const;
  virtual int64_t filteringWorkTotal() const;

  // Starters: store the arguments (borrowed until the thread ends), reset the
  // engine's progress and start the thread with `priority`.
  void startFilter(const ImageIO* image, OutputImage* output, int32_t sampleType, bool findAndBuildStep,
                   bool autoFineTuneStep, bool filterStep, int64_t lockTimeoutMs);
  // The preview's spatial pass: filters source into output (sampleType),
  // blending with unfiltered, reading the residual map, writing the
  // frequency images of the requested channels into the band slots.
  void startSpatialPreview(const Image* source, const Image* unfiltered, Image* output, int32_t sampleType,
                           const float* residualMap, Image* band0, Image* band1, Image* band2, bool colourBands,
                           int64_t lockTimeoutMs);
  // window: 2r + 1 frames in time order, r the radius of the settings.
  void startTemporalPreview(Image* const* window, Image* output, int32_t sampleType, float* residualMap,
                            int64_t lockTimeoutMs);
  void startFineTune(const Image* area);
  void startBuildProfile(const Image* area);
  void startAutoFineTune(const Image* frame);
  void startBuildAndTuneProfile(const Image* area, const Image* frame);
  void startFindBuildAndTuneProfile(const Image* frame, int32_t searchOption);
  void startFrequencyImages(const Image* source, Image* component0, Image* component1, Image* component2,
                            bool colourFlag, bool detailFlag, float* lowLevels, float* highLevels);

  // Asks a running engine to stop, then marks the thread cancelled; before
  // the start it only marks it, and run then ends at once.
  void cancel();
  // Cancels a VEThread, waits for the thread without limit and discards the
  // queued calls addressed to receiver, so that no slot connected to
  // finished() runs for it. Nothing for a null pointer; the thread is neither
  // deleted nor the pointer cleared.
  template <class T>
  static void stopAndWait(T*& thread, QObject* receiver) {
    stopThreadAndWait(thread, receiver);
  }
  static void stopThreadAndWait(QThread* thread, QObject* receiver);

  // Done share of each phase (0..1): 0 before the start and for a phase
  // without work.
  float analysisProgress() const;
  float filteringProgress() const;

  // Shares of a preview's spatial and temporal passes in its whole work,
  // from the engine's estimates for the given sizes and these settings.
  void previewWorkSplit(int64_t spatialWidth, int64_t spatialHeight, int64_t temporalWidth, int64_t temporalHeight,
                        bool singlePlane, float* spatialShare, float* temporalShare) const;

  // ---- state; the fields the interface thread polls are relaxed atomics
  std::unique_ptr<NoiseProfile> profile;
  std::unique_ptr<FilterSettings> settings;
  AdaptiveNoiseState* adaptiveState;
  int64_t filterLockTimeoutMs = kWaitWithoutLimit;
  bool filterLockTaken = false;
  PolledValue<int32_t> phase{0};  // 0 none, 1 analysis, 2 filtering
  PolledValue<int64_t> stepUnits{0};
  PolledValue<int64_t> unitsDone{0};
  PolledValue<int64_t> analysisUnitsDone{0};
  PolledValue<int64_t> filteringUnitsDone{0};
  PolledValue<int64_t> analysisUnitsTotal{0};
  PolledValue<int64_t> filteringUnitsTotal{0};
  Funcs func;
  PolledValue<bool> notStarted{true};
  PolledValue<bool> cancelled{false};
  std::unique_ptr<FilterEngine> engine;

  // Operation arguments (borrowed).
  const Image* image = nullptr;
  const Image* secondImage = nullptr;
  const ImageIO* outputSource = nullptr;  // the image the output image filters
  OutputImage* outputImage = nullptr;
  struct SpatialPreviewArgs {
    const Image* source = nullptr;
    const Image* unfiltered = nullptr;
    Image* output = nullptr;
    const float* residualMap = nullptr;
    Image* bands[3] = {nullptr, nullptr, nullptr};
    bool colourBands = false;
  } spatialPreview;
  Image* temporalWindow[2 * kMaxTemporalRadius + 1] = {};
  Image* temporalOutput = nullptr;
  float* temporalBuffer = nullptr;
  int32_t sampleType = 0;
  Image* components[3] = {nullptr, nullptr, nullptr};
  float* lowLevels = nullptr;
  float* highLevels = nullptr;
  bool colourFlag = false;
  bool detailFlag = false;
  int32_t searchOption = 0;  // kept for the creator; the engine's search takes none

  // Steps of funcFilter.
  bool findAndBuild = false;
  bool autoFineTuneInBG = false;
  bool filter = true;

  // Results.
  bool result = false;
  int32_t foundArea[4] = {0, 0, -1, -1};  // left, top, right, bottom (inclusive)
  int32_t priority = QThread::NormalPriority;
  int32_t findResult = 0;  // UniformAreaResult of the search
  int32_t resultCode = 1;

 Q_SIGNALS:
  // The profile preparation of funcFilter is done (emitted from this thread).
  void finishedPreparingProfileInBG();

 protected:
  void run() override;

 private:
  // The engine's cancel query: answers the thread's cancelled flag, since
  // most engine operations clear the engine's own flag as they start.
  class CancelQuery : public TerminateNotifier {
   public:
    explicit CancelQuery(const VEThread* thread) : thread_(thread) {}
    bool isTerminated() override { return thread_->cancelled.load(); }

   private:
    const VEThread* thread_;
  };

  void startWithPriority();
  // The operation of func between the adaptive state's restore and save.
  void runOperation();
  void startOn(const Image* first);  // image, then startWithPriority
  // The sample type, the three steps and the lock time-out, then startOn.
  void startFiltering(const Image* first, int32_t outputSampleType, bool findAndBuildStep, bool autoFineTuneStep,
                      bool filterStep, int64_t lockTimeoutMs);
  // One step of progress accounting around one engine operation: the
  // operation runs only when run is set (a skipped step still counts its
  // units), phase 2 under editorFilterLock. The operation's answer; false
  // when skipped or when the engine threw.
  template <class Operation>
  bool step(int32_t stepPhase, int64_t units, bool run, Operation&& operation);
  bool buildFromArea(const Image& frame, int64_t x, int64_t y, int64_t width, int64_t height);
  float phaseProgress(int32_t which, int64_t done, int64_t total) const;

  void runFilter();
  void runTemporalPreview();
  void runFineTune();
  void runBuildProfile();
  void runAutoFineTune();
  void runBuildAndTuneProfile();
  void runFindBuildAndTuneProfile();
  void runFrequencyImages();

  CancelQuery cancelQuery_{this};
};
