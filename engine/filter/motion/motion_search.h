#pragma once
// Records of the block motion search: the per-block search state of one
// pyramid level, the per-neighbour results the temporal filter reads, and the
// threads of the motion stage.
#include <cstdint>
#include <exception>

#include "engine/runtime/vi_thread.h"

class Image;
class MotionState;
class GrowingMemoryStack;
struct PaddedPlane;

// Cost of a block without a valid match.
inline constexpr uint32_t kInvalidMotionCost = 0xFFFFFFFFu;
// Static difference of a neighbour that was not measured.
inline constexpr uint64_t kStaticDifferenceNotMeasured = ~uint64_t{0};

// One 16 x 16 block of one pyramid level (arrays row-major, blocks across x
// blocks down of the level).
struct MotionBlock {
  int32_t x, y;            // top-left corner: min(16 bx, width - 16), min(16 by, height - 16)
  int32_t vx, vy;          // displacement (neighbour position - block position); prediction on entry
  int32_t candidateX[4];   // further start vectors predicted from the coarser level
  int32_t candidateY[4];
  uint32_t cost;           // SAD of the chosen displacement; kInvalidMotionCost = no valid match
  uint8_t reliable;        // level 0 only, set after the search
};

// Brightness gain of one colour channel of a neighbour against the centre,
// written by the blending and then blended towards 1 by the search.
struct NeighbourChannelGain {
  float gain;                  // neighbour / centre brightness
  float differenceBeforeGain;  // mean absolute block-mean difference before the gain
  float differenceAfterGain;   // the same after dividing by the gain
};

// Results of one neighbour of the temporal window, in window order.
struct NeighbourMotionRecord {
  NeighbourChannelGain channels[3];
  float meanBlockCost;           // integer mean of the valid level-0 costs / 256
  int64_t meanVectorX;           // integer means of the reliable level-0 vectors (0 when none)
  int64_t meanVectorY;
  uint8_t measureStaticDifference;  // input: 1 = also measure the static difference
  uint64_t staticDifference;        // mean zero-motion 16 x 16 SAD to the next frame towards the centre
};

// Parameters of the blending of one colour plane (mode 2); see MotionState::blendPlane.
struct BlendPlaneParams {
  const void* source = nullptr;         // neighbour plane, unpadded rows of width samples
  void* destination = nullptr;          // output plane, same layout
  int64_t width = 0;
  int64_t height = 0;
  int32_t sampleType = 0;               // ImageSampleType
  const MotionBlock* blocks = nullptr;  // level-0 blocks
  int64_t blocksAcross = 0;
  int64_t blocksDown = 0;
  void* ring = nullptr;                 // 32 accumulator rows (see MotionState::blendPlane)
  void** ringRows = nullptr;            // height + 16 row addresses
  const float* centreMeans = nullptr;   // centre block means of this channel
  float* neighbourMeans = nullptr;      // scratch: one float per block
  NeighbourChannelGain* channel = nullptr;  // the channel's three record floats, written at the end
};

// A thread of the motion stage.
//   mode 0: the per-neighbour loop (MotionState::runNeighbourLoop)
//   mode 1: block search of one level, sharing the level's blocks (MotionState::searchBlocks)
//   mode 2: blending of one colour plane (MotionState::blendPlane)
class MotionSearchThread : public VIThread {
 public:
  explicit MotionSearchThread(MotionState* state, int32_t mode) : mode(mode), state(state) {}
  void run() override;
  ~MotionSearchThread() override {}

  int32_t mode;
  MotionState* state;
  // mode 0
  GrowingMemoryStack* stack = nullptr;
  Image** neighbours = nullptr;
  Image** outputs = nullptr;
  const Image* centre = nullptr;
  NeighbourMotionRecord* records = nullptr;
  // mode 1
  int64_t* blockCounter = nullptr;
  MotionBlock* blocks = nullptr;
  int64_t blockCount = 0;
  const PaddedPlane* neighbourLevel = nullptr;
  const PaddedPlane* centreLevel = nullptr;
  // mode 2
  BlendPlaneParams blend;
  // What ended the thread's work early (out of memory), for its joiner.
  std::exception_ptr failure;
};
