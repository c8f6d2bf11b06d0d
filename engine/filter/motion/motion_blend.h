#pragma once
// Motion-compensated blending of one colour plane and the neighbour's
// brightness gain (MotionState::blendPlane and its helpers).
//
// Every level-0 block (x, y) with vector (vx, vy) takes the 32 x 32 window of
// the neighbour at (x - 8 + vx, y - 8 + vy), multiplies it by the tent table of
// BlendWeightFuncs and adds it into a 32-row ring of accumulators at
// (x - 8, y - 8). Rows are normalised with the frame cache's reciprocal weight
// sums and written as soon as no later block touches them.
//
// Windows inside the frame are read directly; windows reaching at most 16
// samples beyond an edge are reflected at the edge; windows further outside
// are replaced by a flat block of the centre's block mean when fill-outside is
// set, and otherwise taken from the nearest position that can be reflected, so
// that every window adds its full weight and the reciprocal weight plane
// stays exact (dropping them would darken the frame edges).
#include <cstdint>

#include "engine/filter/motion/motion_search.h"

// Bytes between ring rows: a row of width accumulators with 8 on either side,
// 2 bytes each for 8-bit frames, 4 for 16-bit and float frames, rounded up to
// 16 bytes.
int64_t blendRingStride(int64_t width, int32_t sampleType);
// Bytes of a ring buffer: 32 rows plus the alignment.
int64_t blendRingBytes(int64_t width, int32_t sampleType);
// Entries of the ring row table: height + 16.
inline int64_t blendRingRowCount(int64_t height) { return height + 16; }
// Fills the ring row table for a ring buffer of blendRingBytes at ringBuffer:
// entry k + 8 (frame row k = -8 .. height + 7) is the address of column 0 of
// ring row (k + 8) mod 32. Returns the 16-byte aligned start of the ring.
void* setupBlendRing(void* ringBuffer, void** ringRows, int64_t width, int64_t height, int32_t sampleType);

// The blending of MotionState::blendPlane with its two inputs from the motion
// state made explicit: weightRows (height entries) holds for every frame row
// the address of column 0 of the weight-plane row to normalise it with
// (uint16 65664 / sum for 8-bit frames, uint32 (2147483712 / sum) x 2 for
// 16-bit frames, float 1 / sum for float frames), fillOutside the
// "Dust and Scratches" setting. p.ringRows must have been set up by
// setupBlendRing for p.ring; p.neighbourMeans receives each block's measured
// neighbour mean (-1 where not measured). Throws std::invalid_argument for a
// frame narrower or lower than 16 samples, an unknown sample type, block counts
// other than ceil(side / 16) or a missing buffer.
void blendPlaneWithWeights(const BlendPlaneParams& p, const uint8_t* const* weightRows, bool fillOutside);

// Gain of one channel from the measured block means (blocks with a neighbour
// mean of -1 are skipped); see MotionState::blendPlane.
NeighbourChannelGain measureChannelGain(const float* centreMeans, const float* neighbourMeans,
                                        int64_t blockCount);
