/*
 * Blends one plane by moving a 32-row accumulator ring down the frame, one block row at a time.
 * blendPlaneWithWeights checks the parameters and picks the sample type; blendTyped then clears
 * the ring rows that come into reach, adds one window per block, and normalises and writes the
 * rows that later blocks no longer touch. Along the way it collects neighbour block means, from
 * which measureChannelGain derives the channel's gain at the end. setupBlendRing has to fill the
 * row table beforehand. Ring and mean arrays belong to the caller, so planes with separate buffers
 * can be blended at the same time.
 */
#include "engine/filter/motion/motion_blend.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "engine/filter/motion/blend_weights.h"
#include "engine/filter/motion/motion_state.h"
#include "engine/runtime/image.h"
#include "engine/runtime/vector_kernels.h"
#include "engine/runtime/window_kernels.h"

namespace {

constexpr int64_t kWindow = 32;      // window side
constexpr int64_t kBlock = 16;       // block side
constexpr int64_t kReach = 8;        // window margin around its block
constexpr int64_t kRingRows = 32;
constexpr int64_t kRingAlignment = 16;
constexpr float kMeanLow = 16.0f;    // block means at or below are too dark to measure
constexpr float kMeanHigh = 240.0f;  // block means at or above are too bright to measure

// Must agree with the Acc types in BlendTraits: the ring is sized and its row addresses are laid
// out with this value, while blendTyped steps through it in units of Acc.
int64_t accumulatorBytes(int32_t sampleType) { return sampleType == stUInt8 ? 2 : 4; }

// Reflection at the edge without repeating the edge sample; the clamp only
// matters for planes shorter than 17 samples, where a second reflection
// would be needed.
inline int64_t reflectIndex(int64_t i, int64_t n) {
  // With n = 100, index -3 maps to 3 and index 102 maps to 2 * 99 - 102 = 96.
  if (i < 0) i = -i;
  if (i >= n) i = 2 * (n - 1) - i;
  return std::clamp<int64_t>(i, 0, n - 1);
}

// Per sample type: the sample, its accumulator, table, kernels and the scale
// of block means.
template <int32_t Type>
struct BlendTraits;

template <>
struct BlendTraits<stUInt8> {
  using Sample = uint8_t;
  using Acc = int16_t;
  static const int16_t* table(const BlendWeightFuncs& f) { return f.weights16; }
  static void accumulate(const Sample* source, int64_t pitch, const int16_t* weights, Acc* const* rows,
                         int64_t column) {
    accumulateWeightedBlock32Bytes(source, pitch, weights, rows, column);
  }
  static float blockMean(const Sample* block, int64_t pitch) {
    return static_cast<float>(sumBlock16x16Bytes(block, pitch)) / 256.0f;
  }
  static Sample flatValue(float mean) { return static_cast<Sample>(std::clamp(mean, 0.0f, 255.0f)); }
  static void normalise(const Acc* acc, const uint8_t* reciprocal, Sample* target, int64_t n) {
    // The int16 sums are reread as unsigned, so a sum above 32767, which has its sign bit set,
    // still counts as a large positive value.
    mulHighWordsToBytes(reinterpret_cast<const uint16_t*>(acc), reinterpret_cast<const uint16_t*>(reciprocal),
                        target, n);
  }
};

template <>
struct BlendTraits<stUInt16> {
  using Sample = uint16_t;
  using Acc = int32_t;
  static const int32_t* table(const BlendWeightFuncs& f) { return f.weights32; }
  static void accumulate(const Sample* source, int64_t pitch, const int32_t* weights, Acc* const* rows,
                         int64_t column) {
    accumulateWeightedBlock32Words(source, pitch, weights, rows, column);
  }
  static float blockMean(const Sample* block, int64_t pitch) {
    // Dividing by 256 samples and by another 256 puts 16-bit means on the 8-bit scale of kMeanLow
    // and kMeanHigh. A block of 25600 throughout gives 100, and flatValue multiplies by 256 to get
    // 25600 back.
    return static_cast<float>(sumBlock16x16Words(block, pitch)) / 65536.0f;
  }
  static Sample flatValue(float mean) { return static_cast<Sample>(std::clamp(mean * 256.0f, 0.0f, 65535.0f)); }
  static void normalise(const Acc* acc, const uint8_t* reciprocal, Sample* target, int64_t n) {
    fixedScaleToWords(reinterpret_cast<const uint32_t*>(acc), reinterpret_cast<const uint32_t*>(reciprocal),
                      target, n);
  }
};

template <>
struct BlendTraits<stFloat> {
  using Sample = float;
  using Acc = float;
  static const float* table(const BlendWeightFuncs& f) { return f.weightsFloat; }
  static void accumulate(const Sample* source, int64_t pitch, const float* weights, Acc* const* rows,
                         int64_t column) {
    accumulateWeightedBlock32Floats(source, pitch, weights, rows, column);
  }
  static float blockMean(const Sample* block, int64_t pitch) { return sumBlock16x16Floats(block, pitch) / 256.0f; }
  static Sample flatValue(float mean) { return mean; }
  static void normalise(const Acc* acc, const uint8_t* reciprocal, Sample* target, int64_t n) {
    multiplyArrays(acc, reinterpret_cast<const float*>(reciprocal), target, n);
  }
};

// A block row at y uses frame rows y - 8 to y + 23, exactly the 32 rows of the ring, so a newly
// cleared row takes the memory of one that is already finished. For a height of 40 the block rows
// lie at y = 0, 16 and 24, and output is complete up to rows 8, 16 and 40 after them.
template <int32_t Type>
void blendTyped(const BlendPlaneParams& p, const uint8_t* const* weightRows, bool fillOutside) {
  using T = BlendTraits<Type>;
  using Sample = typename T::Sample;
  using Acc = typename T::Acc;

  const int64_t width = p.width;
  const int64_t height = p.height;
  const int64_t pitch = width * static_cast<int64_t>(sizeof(Sample));
  const auto* source = static_cast<const Sample*>(p.source);
  auto* destination = static_cast<Sample*>(p.destination);
  Acc* const* ringRows = reinterpret_cast<Acc* const*>(p.ringRows);  // entry k + 8 is frame row k
  // Covers the 8 columns on either side as well, because the windows of edge blocks spill into
  // them. Those margin sums are not written to the destination.
  const int64_t clearBytes = (width + 2 * kReach) * static_cast<int64_t>(sizeof(Acc));
  const auto* weights = T::table(blendWeightFuncs());

  // Scratch for windows that are not read in place.
  alignas(16) Sample window[kWindow * kWindow];
  int64_t columns[kWindow];

  auto copyReflected = [&](int64_t sx, int64_t sy) {
    for (int64_t j = 0; j < kWindow; ++j) columns[j] = reflectIndex(sx + j, width);
    for (int64_t i = 0; i < kWindow; ++i) {
      const Sample* row = source + reflectIndex(sy + i, height) * width;
      Sample* out = window + i * kWindow;
      for (int64_t j = 0; j < kWindow; ++j) out[j] = row[columns[j]];
    }
  };

  int64_t nextClear = -kReach;  // first ring row not yet cleared (frame row)
  int64_t nextWrite = 0;        // first frame row not yet written
  Acc* rows[kWindow];
  const int64_t blockCount = p.blocksAcross * p.blocksDown;
  // -1 marks a block as not measured. A measured mean is above kMeanLow, so the two cannot be
  // confused.
  for (int64_t b = 0; b < blockCount; ++b) p.neighbourMeans[b] = -1.0f;

  for (int64_t by = 0; by < p.blocksDown; ++by) {
    const int64_t y = std::min(kBlock * by, height - kBlock);
    // Has to run before this block row adds its windows, since each row still holds the sums of
    // the frame row 32 above it. The row pointers address column 0, hence the step back by 8.
    for (; nextClear <= y + kWindow - kReach - 1; ++nextClear)
      std::memset(ringRows[nextClear + kReach] - kReach, 0, static_cast<size_t>(clearBytes));
    for (int64_t i = 0; i < kWindow; ++i) rows[i] = ringRows[y + i];  // frame rows y - 8 .. y + 23

    for (int64_t bx = 0; bx < p.blocksAcross; ++bx) {
      const int64_t index = by * p.blocksAcross + bx;
      const MotionBlock& block = p.blocks[index];
      // The last block is moved inwards to end at the frame edge and may overlap the one before
      // it: a width of 40 gives x = 0, 16 and 24.
      const int64_t x = std::min(kBlock * bx, width - kBlock);
      const int64_t column = x - kReach;
      int64_t sx = column + block.vx;
      int64_t sy = y - kReach + block.vy;

      if (sx >= 0 && sx <= width - kWindow && sy >= 0 && sy <= height - kWindow) {
        T::accumulate(source + sy * width + sx, pitch, weights, rows, column);
        const float centreMean = p.centreMeans[index];
        // Both means must lie strictly between the limits, which also keeps the divisor in
        // measureChannelGain away from zero. Reflected and filled windows do not get here, so
        // invented samples cannot influence the gain.
        if (block.reliable && centreMean > kMeanLow && centreMean < kMeanHigh) {
          const float mean = T::blockMean(source + (sy + kReach) * width + sx + kReach, pitch);
          if (mean > kMeanLow && mean < kMeanHigh) p.neighbourMeans[index] = mean;
        }
        continue;
      }
      // At sx = -16 the window covers columns -16 to 15, so half of it is mirrored and index 16 is
      // the furthest one needed.
      const bool reflectable = sx >= -kBlock && sx <= width - kBlock && sy >= -kBlock && sy <= height - kBlock;
      if (!reflectable && fillOutside) {
        std::fill(window, window + kWindow * kWindow, T::flatValue(p.centreMeans[index]));
      } else {
        // A window further outside is taken from the nearest position that can
        // be reflected: every window must add its full weight, since the
        // reciprocal weight sums assume all of them.
        sx = std::clamp(sx, -kBlock, width - kBlock);
        sy = std::clamp(sy, -kBlock, height - kBlock);
        copyReflected(sx, sy);
      }
      T::accumulate(window, kWindow * static_cast<int64_t>(sizeof(Sample)), weights, rows, column);
    }

    // Rows from the next block row's y - 8 onwards still receive weight, so only the rows above
    // are final. After the last block row everything left is written.
    const int64_t limit =
        by + 1 < p.blocksDown ? std::min(kBlock * (by + 1), height - kBlock) - kReach : height;
    for (; nextWrite < limit; ++nextWrite)
      T::normalise(ringRows[nextWrite + kReach], weightRows[nextWrite], destination + nextWrite * width, width);
  }

  *p.channel = measureChannelGain(p.centreMeans, p.neighbourMeans, blockCount);
}

}  // namespace

int64_t blendRingStride(int64_t width, int32_t sampleType) {
  const int64_t bytes = (width + 2 * kReach) * accumulatorBytes(sampleType);
  return (bytes + kRingAlignment - 1) & ~(kRingAlignment - 1);
}

int64_t blendRingBytes(int64_t width, int32_t sampleType) {
  return kRingRows * blendRingStride(width, sampleType) + kRingAlignment;
}

void* setupBlendRing(void* ringBuffer, void** ringRows, int64_t width, int64_t height, int32_t sampleType) {
  const auto address = reinterpret_cast<uintptr_t>(ringBuffer);
  auto* ring = reinterpret_cast<uint8_t*>((address + kRingAlignment - 1) & ~uintptr_t(kRingAlignment - 1));
  const int64_t stride = blendRingStride(width, sampleType);
  const int64_t margin = kReach * accumulatorBytes(sampleType);
  // The margin puts column -8 on the aligned start of a ring row. Frame rows 32 apart share
  // memory: rows -8 and 24 both use ring row 0.
  for (int64_t k = -kReach; k < height + kReach; ++k)
    ringRows[k + kReach] = ring + ((k + kReach) % kRingRows) * stride + margin;
  return ring;
}

NeighbourChannelGain measureChannelGain(const float* centreMeans, const float* neighbourMeans,
                                        int64_t blockCount) {
  double ratioSum = 0.0;
  int64_t count = 0;
  for (int64_t b = 0; b < blockCount; ++b)
    if (neighbourMeans[b] >= 0.0f) {
      // Averages the ratios, not the means, so dark and bright blocks count alike. Centre means
      // 100 and 50 with neighbour means 110 and 60 give ratios 1.1 and 1.2, hence a gain of 1.15;
      // the mean difference is 10 before the gain and about 3.26 after it.
      ratioSum += static_cast<double>(neighbourMeans[b]) / centreMeans[b] - 1.0;
      ++count;
    }
  // Without a measured block the gain is neutral, and the division by count below is avoided.
  if (count == 0) return NeighbourChannelGain{1.0f, 0.0f, 0.0f};
  const double gain = std::clamp(ratioSum / static_cast<double>(count) + 1.0, 0.3, 3.0);
  double before = 0.0, after = 0.0;
  for (int64_t b = 0; b < blockCount; ++b)
    if (neighbourMeans[b] >= 0.0f) {
      before += std::fabs(static_cast<double>(neighbourMeans[b]) - centreMeans[b]);
      after += std::fabs(static_cast<double>(neighbourMeans[b]) / gain - centreMeans[b]);
    }
  return NeighbourChannelGain{static_cast<float>(gain), static_cast<float>(before / static_cast<double>(count)),
                              static_cast<float>(after / static_cast<double>(count))};
}

void blendPlaneWithWeights(const BlendPlaneParams& p, const uint8_t* const* weightRows, bool fillOutside) {
  // This check comes first because blendTyped places the last blocks at width - 16 and height -
  // 16, which must not be negative.
  if (p.width < kBlock || p.height < kBlock)
    throw std::invalid_argument("blendPlane: the frame is smaller than one block");
  if (p.blocksAcross != (p.width + kBlock - 1) / kBlock || p.blocksDown != (p.height + kBlock - 1) / kBlock)
    throw std::invalid_argument("blendPlane: block counts do not match the frame");
  if (!p.source || !p.destination || !p.blocks || !p.ringRows || !p.centreMeans || !p.neighbourMeans ||
      !p.channel || !weightRows)
    throw std::invalid_argument("blendPlane: missing buffer");
  switch (p.sampleType) {
    case stUInt8:
      blendTyped<stUInt8>(p, weightRows, fillOutside);
      break;
    case stUInt16:
      blendTyped<stUInt16>(p, weightRows, fillOutside);
      break;
    case stFloat:
      blendTyped<stFloat>(p, weightRows, fillOutside);
      break;
    default:
      throw std::invalid_argument("blendPlane: unknown sample type");
  }
}

void MotionState::blendPlane(const BlendPlaneParams& p) {
  // Both values are set up by compensateNeighbours before its threads start, and the blending only
  // reads them, so several planes can share them.
  blendPlaneWithWeights(p, currentCache->weightRows, fillOutside != 0);
}
