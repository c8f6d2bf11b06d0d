#pragma once
// The motion stage of the temporal filter: matches every frame of a temporal
// window against the window's centre and builds motion-compensated copies of
// the neighbours. One MotionState belongs to a FilterEngine.
//
// Each frame it has seen is kept in a per-field frame cache, keyed by the
// frame's content signature: a pyramid of 8-bit structure images (brightness
// minus its local 17 x 17 mean, 128 = flat) on which the block search runs,
// and the mean of every 16 x 16 block of each colour channel. A frame that
// stays in the window is analysed once, and the host's thread may push the
// frame after the window while the engine still searches the current one.
//
// Where each member is defined:
//   motion_state.cpp    the object, cache preparation, pushFrame / fetchFrame
//   motion_search.cpp   compensateNeighbours, the neighbour loop, the block search
//   motion_search_gpu.cpp  searchLevelsGpu (the finer levels on a graphics device)
//   motion_blend.cpp    blendPlane (compensated blending and brightness gain)
#include <atomic>
#include <cstdint>

#include "engine/filter/motion/motion_search.h"
#include "engine/filter/spatial/padded_plane.h"
#include "engine/runtime/critical_section.h"
#include "engine/runtime/gpu_memory_stack.h"
#include "engine/runtime/growing_memory_stack.h"

class FilterEngine;
class Image;
class TerminateNotifier;

inline constexpr int64_t kMotionCacheSlots = 12;    // window of 11 frames + the look-ahead frame
inline constexpr int64_t kMotionMaxLevels = 16;
inline constexpr int64_t kMotionPlaneBorder = 8;    // border of level planes and the weight plane
inline constexpr int64_t kMotionDeviceLocks = 16;   // one per graphics-processor device index
inline constexpr int64_t kMotionBlockSide = 16;
// Engine progress of one whole motion stage: in the host render job, and in
// the temporal preview (which has no spatial pass).
inline constexpr float kHostMotionProgressShare = 0.25f;
inline constexpr float kPreviewMotionProgressShare = 0.5f;

// The frame cache of one field (the first serves whole frames and first
// fields, the second serves second fields).
struct MotionFrameCache {
  // Level planes of every slot: bytes, border 8, rows aligned to 16 bytes;
  // level 0 has the frame's size, each further level half of it.
  PaddedPlane levels[kMotionCacheSlots][kMotionMaxLevels];
  // Block means of level 0 by channel and slot (blocks across x blocks down, 0..255 scale).
  float* blockMeans[3][kMotionCacheSlots] = {};
  uint32_t frameIds[kMotionCacheSlots] = {};     // content signature held; 0 = never filled
  int64_t useCounts[kMotionCacheSlots] = {};     // 0 = may be taken by a new frame
  std::atomic<uint8_t> busy[kMotionCacheSlots] = {};  // 1 while the slot's pyramid is built
  VICommonCriticalSection slotLock;              // guards frame ids, use counts and busy flags
  uint8_t pinned = 0;                            // level planes are page-locked
  std::atomic<int32_t> frameRequested{0};        // the look-ahead request flag
  int64_t pushedFrames = 0;                      // look-ahead frames taken since the last preparation
  GrowingMemoryStack scratch;                    // working memory of pushFrame
  int64_t width = 0;                             // size of the cached frames; 0 = empty
  int64_t height = 0;
  int64_t slotCount = 0;                         // neighbour count + 2
  int64_t neighbourCount = 0;
  int64_t levelCount = 0;                        // 1..16
  int32_t sampleType = 0;                        // ImageSampleType of the cached frames
  int64_t blocksAcross[kMotionMaxLevels] = {};   // ceil(level width / 16)
  int64_t blocksDown[kMotionMaxLevels] = {};     // ceil(level height / 16)
  // Reciprocal of the summed blend weights at every pixel: uint16 (16.16 fixed
  // point, 65664 / sum) for 8-bit frames, uint32 ((2147483712 / sum) x 2, 0.32)
  // for 16-bit frames, float (1 / sum) for float frames.
  PaddedPlane weightPlane;
  // For every frame row y the address of the first weight-plane row (0..y)
  // whose samples equal row y's; height entries.
  uint8_t** weightRows = nullptr;
};

class MotionState {
 public:
  // Both caches empty; progressShare is the engine progress of one whole motion stage.
  MotionState(FilterEngine* owner, float progressShare);
  ~MotionState();
  MotionState(const MotionState&) = delete;
  MotionState& operator=(const MotionState&) = delete;

  // Stops the running search after each thread's current neighbour. Any thread.
  void abort() { abortFlag.store(1); }
  // Both look-ahead request flags to 0.
  void clearFrameRequests();
  // The request flag of the second cache for field 2, else of the first.
  int32_t isFrameRequested(int field) const;
  // Puts a frame (field 0 or 1: first cache; 2: second) into the cache; a
  // frame of another geometry than the cache's is ignored.
  void pushFrame(const Image& frame, int field);
  // The slot's 16 level planes of the frame, putting it into the cache first
  // when it is not there; the slot's block-mean arrays go to the non-null
  // pointers. stack: the calling thread's scratch.
  PaddedPlane* fetchFrame(MotionFrameCache* cache, const Image& frame, float** means0, float** means1,
                          float** means2, GrowingMemoryStack* stack);

  // The motion stage (motion_search.cpp). neighbours in window order (+1, -1,
  // +2, -2, ...); outputs[i] receives the compensated copy of neighbours[i];
  // field is the centre's field layout (0 whole frame, 1 or 2 a field);
  // stacks: the engine's per-worker scratch stacks (0 for the calling thread).
  // True unless aborted or cancelled.
  bool compensateNeighbours(Image** neighbours, Image** outputs, const Image* centre, int field,
                            int64_t neighbourCount, bool fillOutside, NeighbourMotionRecord* records,
                            GrowingMemoryStack* stacks);
  // Coarse-to-fine search from fromLevel down to toLevel; levels[L] is level L's block array.
  void searchLevelsCpu(const PaddedPlane* neighbourSlot, const PaddedPlane* centreSlot, MotionBlock** levels,
                       int64_t neighbourIndex, int64_t fromLevel, int64_t toLevel, GrowingMemoryStack* stacks);
  // Mode-1 work: block indices by atomic fetch-and-add on blockCounter.
  void searchBlocks(const PaddedPlane* neighbourLevel, const PaddedPlane* centreLevel, int64_t blockCount,
                    int64_t* blockCounter, MotionBlock* blocks);
  using SadFunction = uint32_t (*)(const uint8_t* a, const uint8_t* b, int64_t pitch);
  // Local descent from (startX, startY) with the given step, halving it;
  // positions in [-8, width - size + 8] x [-8, height - size + 8]. Returns the
  // cost at the start (kInvalidMotionCost when the start is outside).
  static uint32_t stepSearch(const PaddedPlane* neighbourLevel, const uint8_t* centreBlock, int64_t blockSize,
                             SadFunction sad, int64_t startX, int64_t startY, int64_t step, int64_t* outX,
                             int64_t* outY, uint32_t* outCost);
  // The search of levels m..0 on the calling thread's device (which it
  // holds, with the motion set of its interface): the same vectors and costs
  // as searchLevelsCpu from level m down to 0, written into the level-0
  // blocks. Level m starts from zero vectors when it is the coarsest level,
  // else from levels[m]'s predictions. centreLevels: the centre's levels
  // 0..m on the device (uploadLevelsToDevice). The device and host scratch
  // come from deviceStack and stack and are given back before returning. A
  // GPUError sets gpuErrorFlag and gives false (nothing written); other
  // exceptions pass through. The caller holds the device lock.
  bool searchLevelsGpu(const PaddedPlane* neighbourSlot, const PaddedPlane* centreSlot, MotionBlock** levels,
                       int64_t neighbourIndex, const GPUBufferRef* centreLevels, int64_t m, GrowingMemoryStack* stack,
                       GPUMemoryStack* deviceStack);
  // Levels 0..m of a slot into one new group of deviceStack (one element of
  // totalBytes per level, refs[L] at the plane's origin, the inner rows
  // copied); throws GPUError with no group left open.
  static void uploadLevelsToDevice(const PaddedPlane* slot, int64_t m, GPUMemoryStack* deviceStack,
                                   GPUBufferRef* refs);
  // Byte offset of a level plane's origin in its device element: the host
  // plane's origin offset rounded up to 16 bytes.
  static int64_t deviceLevelOrigin(const PaddedPlane& plane);
  // Mode-0 work: the per-neighbour loop of one motion thread.
  void runNeighbourLoop(GrowingMemoryStack* stack, Image** neighbours, Image** outputs, const Image* centre,
                        NeighbourMotionRecord* records);

  // Compensated blending of one colour plane and its brightness gain
  // (motion_blend.cpp). ring: 32 accumulator rows, each the stride of a
  // PaddedPlane of width samples, border 8, rows aligned to 16 bytes, with
  // accumulators of 2, 4, 4 bytes by sample type; ringRows: height + 16
  // entries, entry k + 8 (frame row k = -8 .. height + 7) is the address of
  // column 0 of ring row (k + 8) mod 32. Writes destination and the channel's
  // gain record.
  void blendPlane(const BlendPlaneParams& p);

  // Device lock of a graphics-processor device index; null for an index
  // outside 0..15 (such a device is not used for the motion search).
  VICommonCriticalSection* deviceLock(int64_t deviceIndex);

  // Empties one cache: slot buffers, weight plane, weight rows, scratch blocks.
  static void emptyCache(MotionFrameCache& cache);

  // ---- state (flags polled across threads are atomics)
  std::atomic<uint8_t> abortFlag{0};
  TerminateNotifier* cancelCallback = nullptr;  // the engine's cancel query, may be null
  FilterEngine* engine;                         // owner; its progress advances
  float progressShare;
  MotionFrameCache caches[2];
  MotionFrameCache* currentCache = nullptr;
  uint8_t fillOutside = 0;                      // "Dust and Scratches" of the running call
  const float* centreMeans[3] = {};             // centre slot's block means of the running call
  int64_t nextNeighbour = 0;                    // atomicAdd
  int64_t motionThreadCount = 0;                // atomicAdd
  VICommonCriticalSection deviceLocks[kMotionDeviceLocks];
  std::atomic<uint8_t> gpuErrorFlag{0};

 private:
  // Cache preparation of compensateNeighbours (geometry, slot reservation,
  // request flag, centre fetch).
  void prepareCache(Image** neighbours, const Image* centre, int field, int64_t neighbourCount,
                    GrowingMemoryStack* stack);
  // Empties the cache and builds it for the centre's geometry; left empty when that fails.
  void rebuildCache(MotionFrameCache& cache, const Image& centre, int64_t neighbourCount, uint8_t pinned);
  void fillCache(MotionFrameCache& cache, const Image& centre, int64_t neighbourCount, uint8_t pinned);
  // Shared steps of fetchFrame and pushFrame; the slot index.
  // lookAhead: a push of the host's thread (geometry checked, at most one per
  // preparation, -1 when not taken).
  int64_t putFrame(MotionFrameCache& cache, const Image& frame, GrowingMemoryStack* stack, bool lookAhead);
  void buildSlot(MotionFrameCache& cache, int64_t slot, const Image& frame, GrowingMemoryStack* stack);
  // Whether to stop: the abort flag, or the cancel callback answering yes (latched).
  bool stopRequested();
  int64_t runningNeighbourCount = 0;  // neighbours of the running call
  GrowingMemoryStack* runningStacks = nullptr;
  friend class MotionSearchThread;
};
