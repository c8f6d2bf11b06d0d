#pragma once
// The context of every engine operation. The caller hands the engine three
// inputs by pointer (the noise profile, the filter settings and the channel
// parameter template); the engine derives everything else from them and keeps
// it between calls: channel parameters and noise curves, tile grids and their
// split tuners, the adaptive noise state, the worker threads of the running
// pass and one scratch stack per worker. It also carries the operation's
// progress and its cancellation.
//
// One operation runs on an engine at a time. Its caller owns the engine for
// the operation; other threads may only call abort, progress and
// resetProgress.
//
// Where each member is defined:
//   filter_engine.cpp            context, state, progress, cancellation
//   engine_worker_thread.cpp     host render job (start, offer, finish)
//   filter_engine_frame.cpp      per-frame filtering, the temporal pass, the spatial tile worker
//   filter_engine_spatial.cpp    spatial filtering of whole images and frames
//   filter_engine_estimates.cpp  work estimates
//   channel_params.cpp           channel parameters, tile size, noise curves
//   adaptive_noise.cpp           block noise measurement, fine-tuning, gains
//   temporal_preview.cpp         temporal preview
#include <atomic>
#include <cstdint>

#include "engine/filter/engine/channel_filter_params.h"
#include "engine/filter/motion/motion_search.h"
#include "engine/filter/engine/terminate_notifier.h"
#include "engine/filter/engine/tile_split_tuner.h"
#include "engine/profiles/noise_profile.h"
#include "engine/runtime/growing_memory_stack.h"

class EngineWorkerThread;
class Image;
class MotionState;
class TileGrid;
class TemporalTileGrid;
class SpatialTileGrid;
struct FilterSettings;
class GPUMemoryStack;

inline constexpr int64_t kEngineMaxWorkers = 128;     // worker slots and scratch stacks
inline constexpr int64_t kEngineMaxNeighbours = 10;   // frames around the centre, +1, -1, ..., +5, -5
inline constexpr int64_t kNoiseCurveLevels = 5;
inline constexpr int64_t kNoiseCurvePoints = 257;     // brightness 0..256
inline constexpr int64_t kMinFilterSide = 48;         // smallest frame side the filters work on

// The noise state that follows the footage from frame to frame; callers copy
// it out and back in around operations.
struct AdaptiveNoiseState {
  int64_t countdown = 1;                 // frames until the next measurement; 1 = the next one
  int64_t lastFrameIndex = INT64_MAX;    // last frame filtered for the host; INT64_MAX = none
  float gains[3] = {1.0f, 1.0f, 1.0f};   // per-channel factor on the profile's noise level
  float referenceDistance = 1.0f;        // frames to the nearest distinct frame

  // Countdown 1, no last frame, gains 1.0; the reference distance stays.
  void resetKeepDistance() {
    countdown = 1;
    lastFrameIndex = INT64_MAX;
    gains[0] = gains[1] = gains[2] = 1.0f;
  }
};

// One scratch-block sample list of the block noise measurement.
struct BlockSampleList {
  int64_t count = 0;
  float* values = nullptr;
};

// One block of the block noise measurement.
struct NoiseBlockRect {
  int64_t x, y, width, height;
};

// What the block noise measurement found in one block, written by the
// thread that measured it.
struct NoiseBlockOutcome {
  float values[3];  // the sample of each channel (kind taken)
  uint8_t points[3];  // brightness point of each channel (not for kind clipped)
  uint8_t kind;       // NoiseBlockKind
};
enum NoiseBlockKind : uint8_t { nbkPending = 0, nbkClipped, nbkRejected, nbkTaken, nbkFull };

struct NoiseBlockTally;

// The built-in channel parameter template every caller hands to
// setChannelTemplate (channel_params.cpp).
extern const ChannelFilterParams builtInChannelTemplate;

class FilterEngine {
 public:
  // ---- filter_engine.cpp
  FilterEngine();
  ~FilterEngine();
  FilterEngine(const FilterEngine&) = delete;
  FilterEngine& operator=(const FilterEngine&) = delete;

  // Deletes the grids, the motion state, the temporal output, the compensated
  // neighbours and the scratch stacks; every pointer becomes null. Harmless
  // when repeated; later operations recreate what they need.
  void releaseBuffers();

  // Store the pointer; nothing is copied or derived.
  void setNoiseProfile(NoiseProfile* p) { profile = p; }
  void setChannelTemplate(const ChannelFilterParams* t) { channelTemplate = t; }
  void setFilterSettings(const FilterSettings* s) { settings = s; }
  void setTerminateNotifier(TerminateNotifier* n) { cancelCallback = n; }

  void saveAdaptiveState(AdaptiveNoiseState* out) const;
  void restoreAdaptiveState(const AdaptiveNoiseState& in);

  // Deep copies of the current profile into the backup and back.
  void backupProfile();
  void restoreProfile();

  // Cancelled flag = 1 (and the motion state's abort). Any thread.
  void abort();
  void resetProgress();  // any thread
  float progress() const { return progressValue.load(std::memory_order_relaxed); }
  // Adds a worker's share without losing concurrent additions.
  void addProgress(float share) { progressValue.fetch_add(share, std::memory_order_relaxed); }
  void clearGpuErrorFlag();
  // The motion state, created with the given progress share when missing.
  MotionState* ensureMotionState(float progressShare);
  // Asks the cancel callback (a yes latches the flag); returns the flag.
  bool isCancelled();
  void clearCancelled() { cancelled.store(0); }
  // 128 scratch stacks, made in one allocation on first use.
  void ensureScratchStacks();
  GrowingMemoryStack* scratchStack(int64_t index) { return scratchStacks + index; }

  // Graphics-processor slots seen by the passes and the split tuners
  // (honouring the test hooks below): all slots of enabled devices, and the
  // free ones at the configured workers per device. 0 without a device layer.
  static int64_t totalDeviceSlots();
  static int64_t freeDeviceSlots();
  // The processor worker count of the passes: the preference, at least 1, at most 128.
  static int64_t processorWorkerCount();
  // Worker count N of a pass: the free device slots when the
  // graphics-processor-only preference is set and a slot is free, else the
  // processor worker count.
  static int64_t passWorkerCount();

  // ---- engine_worker_thread.cpp: the host render job
  // ring: the 2r+1 window frames (centre at r), then the look-ahead slot.
  void startFilterVideo(Image** ring, Image* output, int64_t frameIndex);
  void offerLookAheadFrame(Image* frame);
  // Joins the job; 1 when the output holds the frame to show.
  uint8_t finishFilterVideo();

  // ---- filter_engine_frame.cpp
  // frames: the window in engine order, centre first, then +1, -1, ...
  uint8_t filterFrame(Image** frames, Image* output, int64_t frameIndex, GrowingMemoryStack* stack);
  // The calling thread's share of a spatial pass: device first, then the
  // processor. 1 when done, 0 when cancelled.
  uint8_t runSpatialTileWorker(const Image* spatialSource, const Image* centre, Image* output,
                               const float* residualMap, Image* band0, Image* band1, Image* band2,
                               uint8_t bandMode, TileGrid* grid, GrowingMemoryStack* stack);
  // Temporal stage pieces, shared with the temporal preview. frames: centre
  // first, then +1, -1, ...; records and skip flags in the same order.
  //
  // The temporal pass over the grid into output (float), on the caller and
  // N - 1 workers; output gets an alpha plane (left for the caller to fill)
  // when withAlpha is set and the centre has one. 1 when done, 0 when cancelled.
  uint8_t runTemporalPass(const Image* centre, Image* output, float* residualMap, TemporalTileGrid* grid,
                          GrowingMemoryStack* stack, bool withAlpha);
  // Skips neighbours whose content repeats the centre or an earlier neighbour.
  void markRepeatedFrames(Image** frames, uint8_t* skip, int64_t r);
  // Skips neighbours that match far worse than the best ones; true when the
  // previous frame matches far worse than the next one (a cut before the centre).
  uint8_t rejectPoorMatches(const NeighbourMotionRecord* records, uint8_t* skip, int64_t r);
  // Frames between distinct frames (1..2) from the static differences;
  // flags (2r bytes, time order -r..-1, +1..+r, may be null) mark repeats.
  float estimateFrameDistance(Image** frames, const NeighbourMotionRecord* records, uint8_t* flags, int64_t r);

  // ---- filter_engine_spatial.cpp
  // Spatial filter of a whole image into output of sampleType. False when cancelled.
  bool filterImageSpatial(const Image& source, Image& output, int32_t sampleType);
  // The same with a blend source, a residual map and optional band images;
  // false, nothing written, for a source below 48 samples on a side.
  bool filterFrameSpatial(const Image& source, const Image& unfiltered, Image& output, int32_t sampleType,
                          const float* residualMap, Image* band0, Image* band1, Image* band2,
                          uint8_t bandMode);

  // ---- filter_engine_estimates.cpp (progress units of 1024 samples;
  // settings null = the engine's)
  int64_t estimateTemporalPreviewWork(const Image& image, const FilterSettings* s) const;
  int64_t estimateFilterWork(const Image& image, const FilterSettings* s) const;
  int64_t estimateAutoFineTuneWork(const Image& image) const;
  int64_t estimateAreaProfileWork(const Image& image) const;
  int64_t estimateBuildProfileWork(const Image& image) const;
  int64_t estimateUniformAreaSearchWork(const Image& image) const;

  // ---- channel_params.cpp
  // Rebuilds the three channel blocks, the spatial tile size and border.
  void deriveChannelParams(uint8_t forceFiveLevels);
  // The spatial tile size as deriveChannelParams computes it; stored and returned.
  int64_t spatialTileSize(uint8_t forceFiveLevels);
  // Rebuilds the noise curves from the profile's level records, with the
  // adaptive gains when withGains is 1.
  void buildNoiseCurves(uint8_t withGains);

  // ---- adaptive_noise.cpp: noise measured on 32 x 32 blocks
  // mode 0: fine-tune the profile's levels on its own frame; 1: the same on
  // another frame (stricter); 2: per-channel gains against the profile (-1
  // for a channel without usable blocks), nothing merged. stack: null or the
  // first of 128 stacks. 1 when every block was looked at, 0 when cancelled
  // or without a profile or image.
  uint8_t autoFineTune(const Image* image, int32_t mode, const Image* reference, float* gain0, float* gain1,
                       float* gain2, GrowingMemoryStack* stack);
  // The block loop of autoFineTune on the calling thread (a worker or the caller).
  uint8_t measureNoiseBlocks(const Image* image, const Image* reference, int32_t mode, GrowingMemoryStack* stack);
  // Adaptive state reset; with "Adapt to Changing Noise" on, gains measured
  // on the image unless it and the profile are the ones last measured.
  void resetAdaptiveState(const Image& image);

  // ---- temporal_preview.cpp
  // The temporal half of the video filter on a window of 2r + 1 frames in
  // time order (centre at r). 1 when the output is valid.
  uint8_t temporalPreview(Image** window, Image* output, float* residualPlane, uint8_t* repeatedFlags,
                          float* effectiveFrameRate);

  // ---- area_uniformity.cpp: flags per profile colour-space channel; all 1, magnitude 0, below 16 a side
  void inspectArea(const Image& area, uint8_t* uniform0, uint8_t* uniform1, uint8_t* uniform2, float* noiseMagnitude);
  // ---- frequency_images.cpp: false when cancelled or below 48 a side; levels of three float planes
  bool computeFrequencyImages(const Image& source, Image* band0, Image* band1, Image* band2, uint8_t bandMode,
                              uint8_t normalize);
  void computeDisplayLevels(const Image& image, float* low, float* high, uint8_t mode);

  // ---- profiling operations (noise_calibration.cpp, profile_building.cpp,
  // profile_fine_tune.cpp, uniform_area_search.cpp)
  // Rebuilds the profile's analysis (models, corrections, area facts,
  // sample, and with resetEqualizer 1 the equalizer) from an area image of
  // any sample type; larger areas give their centred 512 x 512 part. False
  // when cancelled: the profile is then untouched.
  bool buildProfile(const Image& area, uint8_t resetEqualizer);
  // buildProfile of the top-left 256 x 256 part of the stored sample,
  // equalizer kept. False when cancelled or without a sample.
  bool rebuildProfileFromSample();
  // Merges the area's noise against the profile's into the equalizer at the
  // area's brightness. False, the profile unchanged, when cancelled or when
  // the area is below 16 samples on a side.
  bool fineTuneProfile(const Image& area, GrowingMemoryStack* stack);
  // The rectangle of the frame that best shows only noise; the result code
  // of UniformAreaResult (uniform_area_search.h). The rectangle is written
  // whenever a better candidate is found.
  int32_t findUniformArea(const Image& frame, int64_t* x, int64_t* y, int64_t* width, int64_t* height);
  // Fills the curve (a LinearInterpolator<double>) with the frame's typical
  // local noise at eight brightness points. False when cancelled.
  template <class Curve>
  bool measureBrightnessNoiseCurve(const Image& frame, Curve* curve);

  // ---- state (shared fields are atomics)
  std::atomic<float> progressValue{0.0f};
  float passWeight = 0.0f;               // share of a frame's progress of the running pass
  uint8_t hostRender = 1;                // 1 for engines that render for the host
  std::atomic<uint8_t> cancelled{0};
  TerminateNotifier* cancelCallback = nullptr;  // borrowed, may be null
  EngineWorkerThread* workers[kEngineMaxWorkers] = {};  // slot i uses scratch stack i+1
  float noiseCurves[3][kNoiseCurveLevels][kNoiseCurvePoints] = {};
  ChannelFilterParams channelParams[3] = {};
  int64_t spatialTileSide = 0;
  int64_t spatialTileBorder = 0;
  NoiseProfile* profile = nullptr;       // borrowed
  NoiseProfile backup;                   // owned
  const ChannelFilterParams* channelTemplate = nullptr;  // borrowed
  const FilterSettings* settings = nullptr;              // borrowed
  AdaptiveNoiseState adaptive;
  EngineWorkerThread* jobThread = nullptr;  // mode-5 worker of a running host render job
  // 1 when the host render job's caller never reads ring frame 0 (the frame
  // leaving the window) again once a job has run: the job may then keep the
  // temporal output of a float frame in that frame's buffers instead of
  // buffers of its own. The host glue sets it; other callers keep their rings.
  uint8_t leavingFrameSpent = 0;
  // Set by the job for the per-frame filter: the window frame (time offset
  // -r) whose buffers may be reused after the motion stage, or null.
  Image* spentFrame = nullptr;
  // Owned; created on first use by the temporal stage (ensureMotionState).
  // Atomic because abort reaches it from other threads.
  std::atomic<MotionState*> motionState{nullptr};
  TemporalTileGrid* temporalGrid = nullptr; // owned, created on first use
  SpatialTileGrid* spatialGrid = nullptr;   // owned, created on first use
  NeighbourMotionRecord neighbourRecords[kEngineMaxNeighbours] = {};  // window order
  GrowingMemoryStack* scratchStacks = nullptr;  // 128, owned; 0 the caller's, i+1 worker i's
  Image* compensated[kEngineMaxNeighbours] = {};  // owned, window order
  uint8_t skipFlags[kEngineMaxNeighbours] = {};
  Image* temporalOutput = nullptr;          // owned, float samples
  int64_t lastWidth = 0;
  int64_t lastHeight = 0;
  int64_t lastSampleType = 0;
  uint32_t lastProfileSignature = 0;
  uint32_t lastLevelsKey = 0;               // hashBytes of the profile's levels at the last curve build
  uint32_t settingsHash = 0;
  TileSplitTuner spatialTuner;
  int64_t spatialStopwatch = 0;
  TileSplitTuner temporalTuner;
  int64_t temporalStopwatch = 0;
  uint32_t lastAdaptiveKey = 0;
  BlockSampleList blockSamples[3][9] = {};
  NoiseBlockRect* blockList = nullptr;
  int64_t blockCount = 0;
  int64_t nextBlock = 0;                    // taken by atomicAdd
  NoiseBlockTally* blockTally = nullptr;    // the running measurement's outcomes in block order
  int64_t blockEdge = 32;
  std::atomic<uint8_t> deviceError{0};      // any graphics-processor attempt failed
  std::atomic<int32_t> jobState{0};         // 0 idle, 1 started, 2 accepting the look-ahead frame
  // A thread of the host render job ran out of memory with nobody to make
  // more available (OutOfMemoryError, or any std::bad_alloc); cleared when
  // the next job starts.
  std::atomic<uint8_t> outOfMemory{0};
};

// The engine's cancel query for the filters: asks the engine's callback,
// latches the engine's flag on a yes, answers the flag.
class VETerminateNotifier : public TerminateNotifier {
 public:
  explicit VETerminateNotifier(FilterEngine* engine) : engine(engine) {}
  bool isTerminated() override { return engine->isCancelled(); }
  ~VETerminateNotifier() override {}
  FilterEngine* engine;
};

// Test hooks: this machine has no graphics processors, so tests stand in for
// device slots and pin the tile split to show how work is shared and that the
// output never depends on it. The counts only change what the passes and
// tuners see; deviceTiles runs on a worker holding a device slot in place of
// the device tile loops, so stand-in devices can fail under a real pass (a
// GPUError it throws takes the pass's device error path).
struct EngineTestHooks {
  int64_t deviceSlots = -1;      // >= 0: total slots of enabled devices
  int64_t freeDeviceSlots = -1;  // >= 0: free slots; else all deviceSlots are free
  int64_t splitCount = 0;        // > 0: start split count of every spatial-pass grid layout
  void (*deviceTiles)(GPUMemoryStack* stack) = nullptr;
  bool noBufferSharing = false;  // true: every frame buffer of the per-frame filter is its own
  int64_t deviceMemoryBudget = -1;  // >= 0: the memory budget of the device tile passes, in bytes
  bool temporalTilesOnProcessor = false;  // true: the temporal pass leaves every tile to the processor
  void (*processorTiles)() = nullptr;     // called on each thread of a pass before its processor tile loop
};
extern EngineTestHooks engineTestHooks;

// Tiles the device passes finished and device tile attempts that failed
// (handed back to the processor), since the process started.
struct DeviceTileCounters {
  std::atomic<int64_t> spatialTiles{0};
  std::atomic<int64_t> temporalTiles{0};
  std::atomic<int64_t> failedTiles{0};
};
extern DeviceTileCounters deviceTileCounters;
